/*
 * Exercises the interstitial and banner ad views against the fixture's fake core page. Each test
 * builds a view and drives it through loadRequest. answerNextBuildWithAd replies to the page's
 * build call. The test then checks the adevents delegate counters, the slot state and the lines
 * captured by the publisher log. The fixture installs a fresh PublisherLog as the VODMacros log
 * checker before each test and removes it afterwards, so log checks see only that test's output.
 * Web actions reach an interstitial through the default notification center, keyed by the web view
 * that posts them.
 */
#include "AdEvents.h"
#include "SlotFixture.h"

#include "ads/core/VODAd.h"
#include "ads/core/VODBannerView.h"
#include "ads/core/VODInterstitial.h"
#include "ads/core/VODMacros.h"
#include "ads/web/VODBannerWebViewDelegate.h"
#include "ads/web/VODNotificationCenter.h"
#include "ads/web/VODWebAppViewController.h"
#include "ads/web/VODWebViewDelegateImpl.h"

#include "platform/ui/ViewController.h"

#include <QJsonDocument>

using namespace slottest;

namespace {

using namespace adevents;

class AdViews : public SlotFixture {
protected:
    // Sets the log checker after the base fixture is set up. Each test gets its own log object, so
    // contains() checks never match lines written by an earlier test.
    void SetUp() override
    {
        SlotFixture::SetUp();
        log = std::make_shared<PublisherLog>();
        VODMacros::setLogChecker(log);
    }
    void TearDown() override
    {
        // The checker is detached before the base teardown, so VODMacros stops writing to this
        // test's log before the fixture's own shutdown runs.
        VODMacros::setLogChecker(nullptr);
        SlotFixture::TearDown();
    }
    // The page answers the next build call with an ad.
    static void answerNextBuildWithAd(int calls)
    {
        // Waits until exactly `calls` build calls have reached the page, then answers the last
        // one. For example, calls = 1 answers the first build. Its request_id is echoed so the
        // reply is routed to the request the slot is waiting on.
        ASSERT_TRUE(testsupport::waitUntil([calls] { return CorePage::buildCalls().size() == calls; }));
        // The ad payload travels as compact JSON text inside the "ad" field of the loadAd message,
        // next to an empty JSON header.
        const QVariantMap ad{{"ad_html", "<p>ad</p>"}, {"ad_base_url", "http://creative.example.test/ad"}};
        CorePage::send(QStringLiteral("loadAd"),
                       {{"request_id", CorePage::buildCalls().last().value("request_id")},
                        {"header", "{}"},
                        {"ad", QString::fromUtf8(QJsonDocument::fromVariant(ad).toJson(QJsonDocument::Compact))}});
    }
    // Shared with VODMacros for the length of one test; assertions read its lines to see what the
    // views logged.
    std::shared_ptr<PublisherLog> log;
};

TEST_F(AdViews, AnInterstitialIsReadyOnlyInStateSixAndPresentsOnce)
{
    VODInterstitial interstitial;
    InterstitialEvents events;
    interstitial.setDelegate(&events);
    interstitial.setAdUnitID(QStringLiteral("unit"));
    EXPECT_EQ(interstitial.slot()->adUnitID(), "unit");
    EXPECT_TRUE(interstitial.slot()->adType()->isInterstitial());

    // Presenting before it is ready: the log line only.
    platform::ViewController root;
    // Not ready yet, so presenting only writes the log line; hasBeenUsed stays false and the ad
    // can still be presented later.
    interstitial.presentFromRootViewController(&root);
    EXPECT_TRUE(log->lines.contains("Cannot present interstitial. It is not ready."));
    EXPECT_FALSE(interstitial.hasBeenUsed());

    // isReady stays false until the page answers. Answering the first build call makes the
    // delegate's received counter reach 1 and the interstitial ready.
    interstitial.loadRequest(VODRequest::request());
    EXPECT_FALSE(interstitial.isReady());
    answerNextBuildWithAd(1);
    ASSERT_TRUE(testsupport::waitUntil([&] { return events.received == 1; }));
    EXPECT_TRUE(interstitial.isReady());
    EXPECT_EQ(interstitial.adNetworkClassName(), "VODMAdapterDudidiRaZavAds");

    // No screen to present from: the ad is neither shown nor spent.
    interstitial.presentFromRootViewController(nullptr);
    EXPECT_TRUE(log->lines.contains("No UIViewController supplied to the ad. Cannot continue."));
    EXPECT_FALSE(interstitial.hasBeenUsed());
    EXPECT_TRUE(interstitial.isReady());
    EXPECT_EQ(events.willPresent, 0);

    // With a real root the ad is spent. hasBeenUsed turns true, willPresent fires exactly once,
    // and viewController() stays null.
    interstitial.presentFromRootViewController(&root);
    EXPECT_TRUE(interstitial.hasBeenUsed());
    EXPECT_EQ(events.willPresent, 1);
    EXPECT_EQ(interstitial.viewController(), nullptr);
    // The full-screen screen took the web content over.
    EXPECT_NE(interstitial.slot()->webView()->delegate(),
              static_cast<VODWebViewDelegate*>(interstitial.slot()->webViewDelegate()));

    // A second presentation and a later load: code 6, and nothing more.
    interstitial.presentFromRootViewController(&root);
    // Once used, each further presentation and each later load reports
    // kVODErrorInterstitialAlreadyUsed. The later load still records the new request, but no
    // second build call or presentation follows within 300 ms.
    ASSERT_EQ(events.failures, QList<int>{kVODErrorInterstitialAlreadyUsed});
    auto later = VODRequest::request();
    interstitial.loadRequest(later);
    EXPECT_EQ(events.failures, (QList<int>{kVODErrorInterstitialAlreadyUsed, kVODErrorInterstitialAlreadyUsed}));
    EXPECT_EQ(interstitial.request(), later);
    EXPECT_TRUE(nothingMoreWithin([&] { return CorePage::buildCalls().size() > 1 || events.willPresent > 1; }, 300));
}

TEST_F(AdViews, TheInterstitialActsOnlyOnNamedWebActions)
{
    VODInterstitial interstitial;
    InterstitialEvents events;
    interstitial.setDelegate(&events);
    // A null request still starts a request. This puts the slot into kVODSlotStateRequestingAdURL,
    // which the actions without a name or with "close" must leave as it is.
    interstitial.loadRequest(nullptr);
    VODWebView* webView = interstitial.slot()->webView();
    VODNotificationCenter& center = VODNotificationCenter::defaultCenter();
    // Every non-message navigation posts a web action without "a".
    center.post(VODWebViewDelegateImpl::kDidReceiveWebAction, webView, {{"u", "http://creative.example.test/ad"}});
    center.post(VODWebViewDelegateImpl::kDidReceiveWebAction, webView, {{"u", "vmsg://x/close"}, {"a", "close"}});
    EXPECT_EQ(interstitial.slot()->state(), kVODSlotStateRequestingAdURL);
    EXPECT_TRUE(events.failures.isEmpty());
    // "open" while the ad still loads ends the request, reported once.
    center.post(VODWebViewDelegateImpl::kDidReceiveWebAction, webView, {{"u", "vmsg://x/open"}, {"a", "open"}});
    EXPECT_EQ(events.failures, QList<int>{kVODErrorInternalError});
    EXPECT_EQ(interstitial.slot()->state(), kVODSlotStateIdle);
    // The slot is already idle, so a second "open" adds no failure; the error stays reported once.
    center.post(VODWebViewDelegateImpl::kDidReceiveWebAction, webView, {{"u", "vmsg://x/open"}, {"a", "open"}});
    EXPECT_EQ(events.failures.size(), 1);
    // Another web view's actions are not this interstitial's.
    VODInterstitial other;
    other.loadRequest(nullptr);
    // Posted with the first interstitial's web view as sender, so the second interstitial keeps
    // requesting.
    center.post(VODWebViewDelegateImpl::kDidReceiveWebAction, webView, {{"a", "open"}});
    EXPECT_EQ(other.slot()->state(), kVODSlotStateRequestingAdURL);
}

TEST_F(AdViews, ADelegateThatAnswersOnlyTheArrivalHearsOnlyThat)
{
    // Overrides only the arrival callback and inherits the other callbacks from the base delegate,
    // yet the load must still reach this one override exactly once.
    struct OnlyArrival : VODInterstitialDelegate {
        int received = 0;
        void interstitialDidReceiveAd(VODInterstitial&) override { ++received; }
    } only;
    VODInterstitial interstitial;
    interstitial.setDelegate(&only);
    interstitial.loadRequest(nullptr);
    answerNextBuildWithAd(1);
    ASSERT_TRUE(testsupport::waitUntil([&] { return only.received == 1; }));
    // Forwarded screen events reach the app's delegate through the slot.
    InterstitialEvents all;
    // The delegate is swapped after the load. Each forwarded screen callback reaches the delegate
    // set now, once each, 3 in total.
    interstitial.setDelegate(&all);
    interstitial.slot()->adWillPresentScreen();
    interstitial.slot()->adWillDismissScreen();
    interstitial.slot()->adDidDismissScreen();
    EXPECT_EQ(all.willPresent + all.willDismiss + all.didDismiss, 3);
}

TEST_F(AdViews, BannerSizesFollowFramesAndStandardSizes)
{
    // A negative width is an invalid size, so construction returns null and the last log line
    // starts with the adSize message.
    EXPECT_EQ(VODBannerView::initWithAdSize(VODAdSize{QSizeF(-5, 10), 0}), nullptr);
    EXPECT_TRUE(log->lines.last().startsWith("Unable to set adSize property with"));
    // A zero frame makes or fails a banner as its size's validity says.
    std::unique_ptr<VODBannerView> zero(VODBannerView::init());
    // init() uses a zero size. The check ties success to IsVODAdSizeValid for that size rather
    // than fixing either outcome.
    EXPECT_EQ(zero != nullptr, IsVODAdSizeValid(VODAdSizeFromCGSize(QSizeF(0, 0))));

    // kVODAdSizeBanner at origin (0, 430) yields the frame (0, 430, 320, 50). The intrinsic size
    // and the web view both follow 320x50, and the web view stays hidden until an ad arrives.
    std::unique_ptr<VODBannerView> banner(VODBannerView::initWithAdSize(kVODAdSizeBanner, QPointF(0, 430)));
    ASSERT_TRUE(banner);
    EXPECT_EQ(banner->frame(), QRectF(0, 430, 320, 50));
    EXPECT_TRUE(VODAdSizeEqualToSize(banner->adSize(), kVODAdSizeBanner));
    EXPECT_EQ(banner->intrinsicContentSize(), QSizeF(320, 50));
    EXPECT_EQ(banner->webView()->frame().size(), QSizeF(320, 50));
    EXPECT_TRUE(banner->webView()->isHidden());

    // Re-applying the same frame or the same standard size keeps the same adType object, so an
    // unchanged size builds no new type.
    const std::shared_ptr<VODAdType> before = banner->slot()->adType();
    banner->setFrame(QRectF(0, 430, 320, 50));
    EXPECT_EQ(banner->slot()->adType(), before);
    banner->setAdSize(kVODAdSizeBanner);
    EXPECT_EQ(banner->slot()->adType(), before);

    // A new size after a load asks the slot to load again.
    platform::ViewController root;
    banner->setRootViewController(&root);
    banner->loadRequest(VODRequest::request());
    ASSERT_TRUE(testsupport::waitUntil([] { return CorePage::buildCalls().size() == 1; }));
    banner->slot()->cancelPendingActions();
    // With a build call already made, a 300x250 frame maps to kVODAdSizeMediumRectangle, puts the
    // slot back into requesting the ad URL, and resizes the web view.
    banner->setFrame(QRectF(0, 0, 300, 250));
    EXPECT_TRUE(VODAdSizeEqualToSize(banner->adSize(), kVODAdSizeMediumRectangle));
    EXPECT_EQ(banner->slot()->state(), kVODSlotStateRequestingAdURL);
    EXPECT_EQ(banner->webView()->frame().size(), QSizeF(300, 250));

    // An invalid size is ignored and the medium rectangle stays.
    banner->setAdSize(VODAdSize{QSizeF(-1, 7), 0});
    EXPECT_TRUE(VODAdSizeEqualToSize(banner->adSize(), kVODAdSizeMediumRectangle));

    // A partial alpha such as 0.5 reads back as 1.0, while 0 is kept as 0.
    banner->setAlpha(0.5);
    EXPECT_EQ(banner->alpha(), 1.0);
    banner->setAlpha(0);
    EXPECT_EQ(banner->alpha(), 0.0);
}

TEST_F(AdViews, ABannerWithoutARootViewControllerFailsWithCodeZeroAndRequestsNothing)
{
    std::unique_ptr<VODBannerView> banner(VODBannerView::initWithAdSize(kVODAdSizeBanner));
    BannerEvents events;
    banner->setDelegate(&events);
    // Without a root view controller the load fails at once with kVODErrorInvalidRequest and logs
    // the reason. The slot stays idle, and the page loads no URL and sends no second failure
    // within 300 ms.
    banner->loadRequest(VODRequest::request());
    EXPECT_EQ(events.failures, QList<int>{kVODErrorInvalidRequest});
    EXPECT_TRUE(log->lines.contains("Must set the rootViewController property of VODBannerView before calling loadRequest:"));
    EXPECT_EQ(banner->slot()->state(), kVODSlotStateIdle);
    EXPECT_TRUE(nothingMoreWithin(
        [&] { return events.failures.size() > 1 || !CorePage::fake()->loadedURLs().isEmpty(); }, 300));
}

TEST_F(AdViews, TheRootViewControllerReachesTheWebViewOnce)
{
    std::unique_ptr<VODBannerView> banner(VODBannerView::initWithAdSize(kVODAdSizeBanner));
    platform::ViewController a, b;
    // Each assignment is passed straight on to the web view, so the second one replaces the first
    // there as well as on the banner.
    banner->setRootViewController(&a);
    EXPECT_EQ(banner->webView()->viewController(), &a);
    banner->setRootViewController(&b);
    EXPECT_EQ(banner->webView()->viewController(), &b);
    EXPECT_EQ(banner->rootViewController(), &b);
}

TEST_F(AdViews, ABannerReloadsOnlyWhileItsAdViewIsShownInPlace)
{
    platform::View host(QRectF(0, 0, 320, 480));
    std::unique_ptr<VODBannerView> banner(VODBannerView::initWithAdSize(kVODAdSizeBanner));
    BannerEvents events;
    banner->setDelegate(&events);
    platform::ViewController root;
    banner->setRootViewController(&root);
    VODSlot& slot = *banner->slot();
    // Hidden until an ad is up.
    EXPECT_EQ(banner->slotShouldReloadCurrentRequest(slot), false);
    banner->loadRequest(VODRequest::request());
    answerNextBuildWithAd(1);
    ASSERT_TRUE(testsupport::waitUntil([&] { return events.received == 1; }));
    EXPECT_FALSE(banner->webView()->isHidden());
    // The ad view in the banner is in place, whether the banner is placed
    // yet or not.
    EXPECT_EQ(banner->slotShouldReloadCurrentRequest(slot), true);
    host.addSubview(banner.get());
    EXPECT_EQ(banner->slotShouldReloadCurrentRequest(slot), true);
    banner->webView()->setHidden(true);
    EXPECT_EQ(banner->slotShouldReloadCurrentRequest(slot), false);
    banner->webView()->setHidden(false);
    banner->removeFromSuperview();
    EXPECT_EQ(banner->slotShouldReloadCurrentRequest(slot), true);
    // An ad view taken out of the banner is out of place.
    banner->webView()->removeFromSuperview();
    EXPECT_FALSE(banner->webView()->isHidden());
    EXPECT_EQ(banner->slotShouldReloadCurrentRequest(slot), false);
    banner->addSubview(banner->webView());
    EXPECT_EQ(banner->slotShouldReloadCurrentRequest(slot), true);
}

} // namespace
