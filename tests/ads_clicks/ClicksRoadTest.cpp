// Clicks end to end: a banner in a shown window, in the real web engine,
// served by the test ad server; its creatives send page messages and make
// navigations when clicked. Fakes only at the desktop and the store.
#include "ClicksSupport.h"

#include "tests/ads_slot_web/WebRoadFixture.h"

#include "ads/core/VODAd.h"
#include "ads/core/VODBannerView.h"
#include "ads/core/VODStatisticDictionary.h"
#include "ads/mediation/VODInAppPurchase.h"
#include "ads/web/VODBrowserViewController.h"
#include "ads/web/VODViewController.h"
#include "ads/web/VODWebView.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Payments.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Toolbar.h"
#include "platform/web/WebView.h"

#include "tests/ads_web/WebTestSupport.h"
#include "tests/common/LoopbackServer.h"

#include <gtest/gtest.h>

#include <QTest>

namespace {

using namespace webroad;

// Counts each delegate callback; load errors are kept as text so showBanner can print them with
// the SDK log.
struct BannerRecord : VODBannerViewDelegate {
    int received = 0, willPresent = 0, willDismiss = 0, didDismiss = 0, leaves = 0;
    QStringList failures;
    void adViewDidReceiveAd(VODBannerView&) override { ++received; }
    void adViewDidFailToReceiveAdWithError(VODBannerView&, const platform::Error& e) override { failures << e.description(); }
    void adViewWillPresentScreen(VODBannerView&) override { ++willPresent; }
    void adViewWillDismissScreen(VODBannerView&) override { ++willDismiss; }
    void adViewDidDismissScreen(VODBannerView&) override { ++didDismiss; }
    void adViewWillLeaveApplication(VODBannerView&) override { ++leaves; }
};

// Delivers the goods of a paid purchase at once.
struct Shop : VODDefaultInAppPurchaseDelegate {
    int paid = 0;
    void userDidPayForPurchase(const std::shared_ptr<VODDefaultInAppPurchase>& purchase) override
    {
        ++paid;
        // Finishing here is what puts "gems" in the store's finished list; only purchases that
        // reach this delegate are finished.
        purchase->finishTransaction();
    }
};

class ClicksRoad : public ::testing::Test, protected SDKOnTestServer {
protected:
    void SetUp() override
    {
        emptyWebViewCache();
        httplib::Server& s = pages.server();
        // The landing page returns real HTML. The click-tracking and report routes answer 204, so
        // their hits are counted through pages.requests().
        s.Get("/landing", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("<html><body><p>landing</p></body></html>", "text/html");
        });
        for (const char* path : {R"(/click/(\w+))", "/report"})
            s.Get(path, [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
        pages.start();
        auto& center = platform::NotificationCenter::defaultCenter();
        // The observers are registered under this, so TearDown removes both with one call.
        center.addObserver(this, VODViewController::kAdModalViewControllerWillPresentFullScreen,
                           [this](const platform::Notification&) { ++presented; });
        center.addObserver(this, VODViewController::kAdModalViewControllerDidDismissFullScreen,
                           [this](const platform::Notification&) { ++dismissed; });
    }
    void TearDown() override
    {
        platform::NotificationCenter::defaultCenter().removeObserver(this);
        // Alerts left open are dismissed, such as the one the purchase test asserts on.
        for (platform::AlertView* alert : platform::AlertView::visibleAlerts())
            alert->dismissWithClickedButtonIndex(0);
        // banner is a QPointer, so if the view is already gone, data() is null and the delete does
        // nothing.
        delete banner.data();
        // Waits for pending work to settle before clearing the cache, so nothing leaks into the
        // next test.
        testsupport::waitUntilQuiet();
        emptyWebViewCache();
    }

    // A creative that, on each armed click, sends the next of its
    // navigations (script expressions giving URLs), and optionally one by
    // itself soon after it loaded. Its clicks are tracked at /click/<name>.
    void serveCreative(const std::string& name, const QStringList& onClicks, const QString& byItself = QString())
    {
        // window.clicks counts every click, armed or not. Arming is spent by a single click, so
        // each armed click triggers at most the next navigation in order; clicks past the end of
        // the list navigate nowhere.
        QString script = "var next = [" + onClicks.join(",") + "]; var i = 0; window.clicks = 0; window.armed = false;"
                         "document.addEventListener('click', function () {"
                         "  window.clicks++;"
                         "  if (!window.armed) return;"
                         "  window.armed = false;"
                         "  if (i < next.length) location.href = next[i++];"
                         "});";
        if (!byItself.isEmpty())
            script += "setTimeout(function () { location.href = " + byItself + "; }, 300);";
        AdServer::Ad ad;
        ad.body = "<html><body style='margin:0;height:100%;background:#0a0'><script>" + script.toStdString() +
                  "</script></body></html>";
        // The tracking URL points at /click/<name> on the local page server, so requestsTo can
        // count the tracking hits.
        ad.headers.emplace("X-Vure-Click-Tracking-Urls", pages.url(QString::fromStdString("/click/" + name)).toString().toStdString());
        server.setAd(name, ad);
    }
    // A banner of the unit on the root screen, loaded (callers assert that
    // no fatal failure came, so a failed load ends the test).
    void showBanner(const QString& unit)
    {
        banner = VODBannerView::initWithAdSize(kVODAdSizeBanner, QPointF(0, 430));
        screen.root->view()->addSubview(banner);
        banner->setRootViewController(screen.root);
        banner->setAdUnitID(unit);
        banner->setDelegate(&events);
        banner->loadRequest(VODRequest::request());
        // Waits for either outcome, then asserts separately so a failure prints its errors and the
        // SDK log.
        ASSERT_TRUE(testsupport::waitUntil([&] { return events.received == 1 || !events.failures.isEmpty(); }, kDeadline));
        ASSERT_TRUE(events.failures.isEmpty()) << qPrintable(events.failures.join('\n'))
                                               << "\nThe SDK said:\n" << qPrintable(log->lines.join('\n'));
        ASSERT_EQ(events.received, 1);
        // Input reaches a page once it has been drawn.
        ASSERT_TRUE(testsupport::waitUntil([&] { return banner->webView()->webView()->inputTarget() != nullptr; }, kDeadline));
    }
    // The page's answer to a script.
    QVariant pageValue(const QString& script) { return testsupport::evaluated(*banner->webView(), script, kDeadline); }
    // A click on the ad, past the click rule's 0.15 s after the load. A page
    // takes clicks a little after it first shows (earlier ones are lost or
    // come late): the page ignores clicks until the test arms it, so the
    // test first clicks until one arrives, then arms the page and clicks.
    void click()
    {
        QWidget* target = banner->webView()->webView()->inputTarget();
        ASSERT_TRUE(testsupport::waitUntil(
            [&] {
                // Each poll first checks whether the page counted a click; if not, it clicks
                // again. Early clicks can be lost, which is why this repeats.
                if (pageValue("window.clicks").toInt() > 0)
                    return true;
                QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(160, 25));
                return false;
            },
            kDeadline));
        // With no recorded load time the value is 0, and the wait below passes at once.
        const quint64 loaded = banner->slot()->timeLastLoaded().value_or(0);
        // Waits until 200 ms past the load, clearing the 0.15 s click rule with margin.
        ASSERT_TRUE(testsupport::waitUntil([&] { return VODAbsoluteTime::absoluteTimeInMilliseconds() > loaded + 200; },
                                           kDeadline));
        // The count is read before arming, so the armed click shows up as an increase.
        const int before = pageValue("window.clicks").toInt();
        pageValue("window.armed = true");
        QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(160, 25));
        ASSERT_TRUE(testsupport::waitUntil([&] { return pageValue("window.clicks").toInt() > before; }, kDeadline));
    }
    // Percent-encodes the whole absolute URL so it can sit inside the u= or report_urls parameter
    // of a message.
    QString encoded(const QString& path) const { return QUrl::toPercentEncoding(pages.url(path).toString()); }
    int requestsTo(const std::string& prefix) const
    {
        int n = 0;
        for (const auto& r : pages.requests())
            n += r.path.rfind(prefix, 0) == 0 ? 1 : 0;
        return n;
    }

    testsupport::LoopbackServer pages;
    clicks::Desktop desktop;
    clicks::Screen screen;
    QPointer<VODBannerView> banner;
    BannerRecord events;
    int presented = 0, dismissed = 0;
};

TEST_F(ClicksRoad, ABrowserMessageShowsTheLandingPageInTheApp)
{
    // The single armed click sends a message asking to open the landing page in the in-app
    // browser.
    serveCreative("browse", {"'vmsg://ad/open?a=browser&u=" + encoded("/landing") + "'"});
    server.answerWithAd("browse-unit", "browse");
    ASSERT_NO_FATAL_FAILURE(showBanner("browse-unit"));
    ASSERT_NO_FATAL_FAILURE(click());
    ASSERT_TRUE(testsupport::waitUntil([&] { return qobject_cast<VODBrowserViewController*>(screen.top()); }, kDeadline));
    auto* browser = qobject_cast<VODBrowserViewController*>(screen.top());
    ASSERT_TRUE(testsupport::waitUntil([&] { return requestsTo("/landing") == 1; }, kDeadline));
    // The landing page's server learns the ad's origin, nothing of its path.
    const auto landing = pages.requests();
    // Guaranteed found, because the wait above saw exactly one request to /landing.
    const auto it = std::find_if(landing.begin(), landing.end(), [](const auto& r) { return r.path == "/landing"; });
    // The Referer must be the ad server's root alone, so the ad's path is withheld.
    EXPECT_EQ(it->header("Referer"), server.url("/").toStdString());
    EXPECT_EQ(presented, 1);
    EXPECT_EQ(events.willPresent, 1);
    EXPECT_TRUE(testsupport::waitUntil([&] { return requestsTo("/click/browse") == 1; }, kDeadline));

    // "View in Safari" once the page is in.
    ASSERT_TRUE(testsupport::waitUntil([&] { return browser->safariButton()->isEnabled(); }, kDeadline));
    browser->safariButton()->trigger();
    ASSERT_TRUE(testsupport::waitUntil([&] { return !desktop.opened.isEmpty(); }, kDeadline));
    // The Safari button hands the landing URL to the fake desktop instead of a real browser.
    EXPECT_EQ(desktop.opened, QList<QUrl>{pages.url("/landing")});

    // "Done": the screen goes, each step heard once.
    QPointer<VODBrowserViewController> gone(browser);
    browser->doneButton()->trigger();
    ASSERT_TRUE(clicks::goneSoon(gone));
    ASSERT_TRUE(testsupport::waitUntil([&] { return events.didDismiss == 1; }, kDeadline));
    EXPECT_EQ(events.willDismiss, 1);
    EXPECT_EQ(dismissed, 1);
    // After things settle, the counts must stay unchanged: no second presentation and no reload of
    // the landing page.
    ASSERT_TRUE(testsupport::waitUntilQuiet());
    EXPECT_EQ(presented, 1);
    EXPECT_EQ(events.willPresent, 1);
    EXPECT_EQ(requestsTo("/landing"), 1);
}

TEST_F(ClicksRoad, AppsOpenOnlyThroughTheDesktopsAllowList)
{
    // Six navigations in click order. The first two reach tel: through a message and directly; the
    // other four (javascript:, file: and an unknown scheme, in both forms) must be refused.
    serveCreative("apps", {"'vmsg://ad/open?a=app&u=tel%3A%2B15551234'", "'tel:+15550000'",
                           "'vmsg://ad/open?a=app&u=javascript%3Aalert(1)'", "'vmsg://ad/open?a=app&u=file%3A%2F%2F%2Fetc%2Fpasswd'",
                           "'vmsg://ad/open?a=app&u=foo%3Abar'", "'foo:bar'"});
    server.answerWithAd("apps-unit", "apps");
    ASSERT_NO_FATAL_FAILURE(showBanner("apps-unit"));
    const std::shared_ptr<VODAd> ad = banner->slot()->ad();
    ASSERT_NE(ad, nullptr);

    ASSERT_NO_FATAL_FAILURE(click());
    ASSERT_TRUE(testsupport::waitUntil([&] { return desktop.opened.size() == 1; }, kDeadline));
    EXPECT_EQ(desktop.opened.first(), QUrl("tel:+15551234"));
    EXPECT_EQ(events.leaves, 1);
    // The ad's statistics must hold pclb as true after the first leave.
    EXPECT_EQ(ad->statistics()->objectForKey("pclb"), QVariant(true));
    ASSERT_NO_FATAL_FAILURE(click());
    ASSERT_TRUE(testsupport::waitUntil([&] { return desktop.opened.size() == 2; }, kDeadline));
    EXPECT_EQ(desktop.opened.last(), QUrl("tel:+15550000"));
    EXPECT_EQ(events.leaves, 2);
    // Only the two allowed opens produce click-tracking hits.
    ASSERT_TRUE(testsupport::waitUntil([&] { return requestsTo("/click/apps") == 2; }, kDeadline));

    for (int i = 0; i < 4; ++i)
        ASSERT_NO_FATAL_FAILURE(click());
    // Waits for at least four refusals in the SDK log, then checks that nothing else opened, was
    // tracked or was presented.
    ASSERT_TRUE(testsupport::waitUntil([&] { return log->lines.filter("Refused").size() >= 4; }, kDeadline));
    ASSERT_TRUE(testsupport::waitUntilQuiet());
    EXPECT_EQ(desktop.opened.size(), 2);
    EXPECT_EQ(events.leaves, 2);
    EXPECT_EQ(requestsTo("/click/apps"), 2);
    EXPECT_EQ(screen.top(), screen.root.data());
}

TEST_F(ClicksRoad, WithProtectionAnUntouchedAdOpensNothingAndTheCorePageHears)
{
    // No click list: the only navigation is the automatic one 300 ms after load.
    serveCreative("eager", {}, "'vmsg://ad/open?a=app&u=tel%3A%2B15559999'");
    // A raw answer that enables auto-click protection through the extra map.
    server.setAnswer("eager-unit", QVariantMap{{"kind", "url"},
                                               {"url", server.url("/ad/eager")},
                                               {"extra", QVariantMap{{"enable_auto_click_protection", "1"}}}});
    ASSERT_NO_FATAL_FAILURE(showBanner("eager-unit"));
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            for (const QVariantMap& m : server.messages())
                if (m.value("name") == "navigationBlocked")
                    return true;
            return false;
        },
        kDeadline));
    QVariantMap blocked;
    // Keeps the info of the last navigationBlocked message the server received.
    for (const QVariantMap& m : server.messages())
        if (m.value("name") == "navigationBlocked")
            blocked = m.value("info").toMap();
    EXPECT_TRUE(blocked.value("navigationURL").toString().startsWith("vmsg://ad/open")) << qPrintable(blocked.value("navigationURL").toString());
    ASSERT_TRUE(testsupport::waitUntilQuiet());
    // Blocking means no open, no leave callback and no click tracking.
    EXPECT_TRUE(desktop.opened.isEmpty());
    EXPECT_EQ(events.leaves, 0);
    EXPECT_EQ(requestsTo("/click/eager"), 0);
}

TEST_F(ClicksRoad, APurchaseMessageCompletesThroughTheStoreAndIsReported)
{
    // Shared payment singletons are reset before and after the test so no queue or observer state
    // crosses tests.
    VODPaymentTransactionObserver::resetSharedInstance();
    platform::PaymentQueue::resetSharedInstance();
    platform::FakeStore store;
    store.addProduct({QStringLiteral("gems"), QStringLiteral("Gems"), QStringLiteral("0.99")});
    // "gems" succeeds and "coins" is cancelled by the store; "unknown" is not registered at all.
    store.addProduct({QStringLiteral("coins"), QStringLiteral("Coins"), QStringLiteral("0.99")}, platform::FakeStore::Cancel);
    Shop shop;
    VODDefaultInAppPurchase::enableDefaultPurchaseFlowWithDelegate(&shop);
    // The report URL carries @sku@, @quantity@ and @status@ placeholders, percent-encoded a second
    // time so they survive inside the message URL.
    const QString report = encoded("/report") + "%3Fsku%3D%40sku%40%26q%3D%40quantity%40%26s%3D%40status%40";
    auto purchase = [&](const char* product) {
        return "'vmsg://ad/open?a=in_app_purchase&product_id=" + QString(product) + "&quantity=2&report_urls=" + report + "'";
    };
    serveCreative("shop", {purchase("gems"), purchase("coins"), purchase("unknown")});
    server.answerWithAd("shop-unit", "shop");
    ASSERT_NO_FATAL_FAILURE(showBanner("shop-unit"));
    auto reports = [&] { return clicks::purchaseReports(pages); };
    ASSERT_NO_FATAL_FAILURE(click());
    ASSERT_TRUE(testsupport::waitUntil([&] { return reports().size() == 1; }, kDeadline));
    EXPECT_EQ(shop.paid, 1);
    EXPECT_EQ(store.finishedTransactions(), QStringList{"gems"});
    ASSERT_NO_FATAL_FAILURE(click());
    ASSERT_TRUE(testsupport::waitUntil([&] { return reports().size() == 2; }, kDeadline));
    ASSERT_NO_FATAL_FAILURE(click());
    ASSERT_TRUE(testsupport::waitUntil([&] { return reports().size() == 3; }, kDeadline));
    // One report per click in click order, each with the product, the quantity 2 and a status that
    // differs for success, cancellation and an unknown product.
    EXPECT_EQ(reports(), (QStringList{"gems/2/1", "coins/2/2", "unknown/2/3"}));
    // Exactly one alert is left open; TearDown dismisses it.
    ASSERT_EQ(platform::AlertView::visibleAlerts().size(), 1);
    EXPECT_EQ(platform::AlertView::visibleAlerts().first()->title(), "Whoops!");
    // Still 1: the cancelled and unknown purchases never reach the delegate.
    EXPECT_EQ(shop.paid, 1);
    // Turns the default flow off again so later tests run without it.
    VODDefaultInAppPurchase::disableDefaultPurchaseFlow();
    VODPaymentTransactionObserver::resetSharedInstance();
    platform::PaymentQueue::resetSharedInstance();
}

} // namespace
