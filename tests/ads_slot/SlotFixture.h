/*
 * Supplies the shared harness for the slot tests. EventLog and Owner stand in for a slot's two
 * delegates and record what they are told or asked. CorePage reads back the scripts the fake core
 * web view evaluated and plays the page's replies as vmsg navigations. SlotFixture installs fakes
 * and overrides before each test and removes them afterwards. CorePage always works on whichever
 * core web view the shared controller holds at that moment, so it only makes sense after SetUp has
 * reset the controller and the page has been created.
 */
#pragma once
#include "tests/ads_slot/AdEvents.h"
#include "tests/common/TestSupport.h"

#include "ads/core/VODMRAIDInterceptor.h"
#include "ads/core/VODRequest.h"
#include "ads/core/VODRequestError.h"
#include "ads/core/VODSDKCoreController.h"
#include "ads/core/VODSDKCoreWebView.h"
#include "ads/core/VODSlot.h"
#include "ads/web/VODWebView.h"

#include "platform/foundation/Config.h"
#include "platform/foundation/MonotonicClock.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/web/FakeWebView.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <QUrlQuery>

#include <memory>
#include <optional>

namespace slottest {

using adevents::nothingMoreWithin;

inline bool onMainThread() { return QThread::currentThread() == QCoreApplication::instance()->thread(); }

// What an ad view hears from its slot.
struct EventLog : VODSlotAdEventDelegate {
    // Success count; failures keep each error in arrival order so lastCode can read the newest
    // one.
    int received = 0;
    QList<platform::Error> failures;
    int willPresent = 0, willDismiss = 0, didDismiss = 0, willLeave = 0;
    void slotFinishedLoadingAdContent(VODSlot&) override { ++received; }
    void slotDidFailToLoadAdContentWithError(VODSlot&, const platform::Error& e) override { failures.append(e); }
    void slotWillPresentScreen(VODSlot&) override { ++willPresent; }
    void slotWillDismissScreen(VODSlot&) override { ++willDismiss; }
    void slotDidDismissScreen(VODSlot&) override { ++didDismiss; }
    void slotWillLeaveApplication(VODSlot&) override { ++willLeave; }
    // Successes plus failures, so a test can wait for "one report of either kind" and then check
    // that no second report follows.
    int reports() const { return received + int(failures.size()); }
    // Gives -1 when no failure was recorded, a value no error code checked here uses.
    int lastCode() const { return failures.isEmpty() ? -1 : failures.last().code; }
};

// An owner that answers the reload question (or not).
struct Owner : VODSlotDelegate {
    // An empty optional is the owner giving no answer; slotShouldReloadCurrentRequest returns
    // reload unchanged, so leaving it unset is how a test makes the owner stay silent.
    std::optional<bool> reload;
    std::optional<QRectF> frame;
    std::optional<QList<VODAdSize>> sizes;
    // Counts every time the slot asks, including the times the owner gives no answer.
    int reloadAsked = 0;
    std::optional<bool> slotShouldReloadCurrentRequest(VODSlot&) override
    {
        ++reloadAsked;
        return reload;
    }
    std::optional<QRectF> slotFrame() const override { return frame; }
    std::optional<QList<VODAdSize>> validAdSizes() const override { return sizes; }
};

// The parts of the core page a test plays: it reads the calls the page got
// and sends the page's answers as message navigations of an iframe.
class CorePage {
public:
    // Gives null if the active core web view has no VODWebView yet or its inner view is not a
    // FakeWebView; calls and send use the result directly, so the page must already exist.
    static platform::FakeWebView* fake()
    {
        VODWebView* view = VODSDKCoreController::sharedInstance().activeSDKCoreWebView()->webView();
        return view ? qobject_cast<platform::FakeWebView*>(view->webView()) : nullptr;
    }
    // The arguments of every call of the function, oldest first.
    static QList<QVariantMap> calls(const QString& function)
    {
        // Keeps only scripts shaped exactly as "<function>(<json>);". For example,
        // "VURE_buildAdURL({\"request_id\":\"1\"});" yields {request_id: "1"}. A body that is not
        // a JSON object still adds an empty map, so the count of entries matches the count of
        // calls.
        QList<QVariantMap> out;
        const QString prefix = function + QLatin1Char('(');
        for (const QString& s : fake()->evaluatedScripts()) {
            if (!s.startsWith(prefix) || !s.endsWith(QLatin1String(");")))
                continue;
            // The length drops both the prefix and the trailing two characters ");".
            const QString json = s.mid(prefix.size(), s.size() - prefix.size() - 2);
            out.append(QJsonDocument::fromJson(json.toUtf8()).object().toVariantMap());
        }
        return out;
    }
    static QList<QVariantMap> buildCalls() { return calls(QStringLiteral("VURE_buildAdURL")); }
    // The scripts the page ran, but for the orientation every loaded page
    // is told.
    static QStringList commands(platform::FakeWebView* page)
    {
        QStringList out;
        // Every loaded page gets an orientation getter script, so leaving it out lets a test
        // compare only the commands it cares about.
        for (const QString& s : page->evaluatedScripts())
            if (!s.startsWith(QLatin1String("window.__defineGetter__('orientation'")))
                out << s;
        return out;
    }
    static QUrl message(const QString& name, const QVariantMap& parameters)
    {
        QUrl url(QStringLiteral("vmsg://sdk/") + name);
        QUrlQuery query;
        for (auto it = parameters.cbegin(); it != parameters.cend(); ++it)
            query.addQueryItem(it.key(), QString::fromUtf8(QUrl::toPercentEncoding(it.value().toString())));
        url.setQuery(query);
        return url;
    }
    static void send(const QString& name, const QVariantMap& parameters)
    {
        // The fake delivers this navigation to the core page's handlers as if the page had
        // navigated there itself.
        fake()->navigate(message(name, parameters), platform::WebViewNavigationTypeOther, false);
    }
    // Tests compare the result against VODSDKCoreWebView state values such as Loaded.
    static int state() { return VODSDKCoreController::sharedInstance().activeSDKCoreWebView()->state(); }
};

// Each test gets fake web views, a fake monotonic clock, a fresh core
// controller and an ad server that is no real host.
class SlotFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The clock and the ad server overrides are installed before the controller is reset. The
        // interceptor counter and the listed user defaults are cleared, so an earlier test's
        // requests or stored settings cannot carry over.
        platform::MonotonicClock::setShared(&clock);
        platform::Config::setOverride(QStringLiteral("ad_server_scheme"), QStringLiteral("http"));
        platform::Config::setOverride(QStringLiteral("ad_server_host"), QStringLiteral("ads.example.test"));
        VODSDKCoreController::resetSharedInstance();
        VODMRAIDInterceptor::resetCanInitWithRequestCounter();
        for (const char* key : {"as_domains", "dudidi_vod_use_https", "bad_ad_report_path", "native_ad_support_url",
                                "vod_web_view_cache_max_capacity"})
            platform::UserDefaults::standard().removeObjectForKey(QString::fromLatin1(key));
    }
    void TearDown() override
    {
        // The controller is torn down first and pending events are flushed next. That way, any
        // work it queued still runs while the fake clock and overrides are in place, and only then
        // are those removed.
        VODSDKCoreController::resetSharedInstance();
        testsupport::flushEvents();
        platform::MonotonicClock::setShared(nullptr);
        platform::Config::clearOverrides();
        VODMRAIDInterceptor::resetCanInitWithRequestCounter();
    }

    // The core page, loaded (the fake loads it by itself once asked).
    static bool waitForCorePage(int state = VODSDKCoreWebView::Loaded)
    {
        // True once the core page reaches the wanted state within testsupport's wait limit; false
        // if it never does.
        return testsupport::waitUntil([state] { return CorePage::state() == state; });
    }

    static std::shared_ptr<VODAd> htmlAd(const QString& html = QStringLiteral("<p>ad</p>"))
    {
        // The same two keys the tests' adJSON builds: the HTML and the base URL the creative is
        // loaded against.
        return std::make_shared<VODAd>(QVariantMap{{QStringLiteral("ad_html"), html},
                                                   {QStringLiteral("ad_base_url"), QStringLiteral("http://creative.example.test/ad")}});
    }

    // Lives as long as the fixture, so each web view the test creates comes from the fake factory.
    platform::FakeWebView::FactoryScope fakes;
    // The fake monotonic clock starts at 1000.0, and tests advance it by hand.
    platform::FakeMonotonicClock clock{1000.0};
};

} // namespace slottest
