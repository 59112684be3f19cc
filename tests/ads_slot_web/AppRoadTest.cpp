// The app's two ad set-ups on the real SDK, in the real web engine against
// the test ad server: the interstitial policy with the SDK's interstitial,
// and the root controller's banner in a shown window.
#include "WebRoadFixture.h"

#include "tests/common/AppFixture.h"

#include "engine/InterstitialAdManager.h"

#include "ads/core/NSTimer+VODWeakTargetAdditions.h"
#include "ads/core/VODBannerView.h"
#include "ads/core/VODSlot.h"
#include "ads/web/VODViewController.h"
#include "ads/web/VODWebAppViewController.h"
#include "ads/web/VODWebView.h"
#include "platform/web/WebView.h"

#include "platform/foundation/Application.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"

#include <QImage>
#include <QTest>

using namespace webroad;

namespace {

// What one interstitial told its owner and the states its slot passed;
// kept by the test, so it outlives the ad the policy replaces.
struct AdRecord {
    QList<int> states;
    int received = 0, willPresent = 0, willDismiss = 0, didDismiss = 0;
    QList<int> failures;
};

// The real SDK interstitial, with what it tells its owner recorded on the
// way.
class RecordedAd final : public InterstitialAd, public InterstitialAdDelegate {
public:
    explicit RecordedAd(std::shared_ptr<AdRecord> record)
        : inner_(InterstitialAd::createSDKInterstitial()), record_(std::move(record))
    {
        VODSlot* slot = InterstitialAd::sdkInterstitialOf(inner_.get())->slot();
        record_->states << slot->state();
        QObject::connect(slot, &VODSlot::stateChanged, slot, [r = record_](int s) { r->states << s; });
    }
    void setAdUnitID(const QString& id) override { inner_->setAdUnitID(id); }
    void setDelegate(InterstitialAdDelegate* d) override
    {
        owner_ = d;
        inner_->setDelegate(d ? this : nullptr);
    }
    void loadRequest(const std::shared_ptr<VODRequest>& r) override { inner_->loadRequest(r); }
    bool hasBeenUsed() const override { return inner_->hasBeenUsed(); }
    void presentFromRootViewController(platform::ViewController* c) override { inner_->presentFromRootViewController(c); }

    void interstitialDidReceiveAd(InterstitialAd&) override
    {
        ++record_->received;
        if (owner_)
            owner_->interstitialDidReceiveAd(*this);
    }
    void interstitialDidFailToReceiveAdWithError(InterstitialAd&, const platform::Error& e) override
    {
        record_->failures << int(e.code);
        if (owner_)
            owner_->interstitialDidFailToReceiveAdWithError(*this, e);
    }
    void interstitialWillPresentScreen(InterstitialAd&) override { ++record_->willPresent; }
    void interstitialWillDismissScreen(InterstitialAd&) override
    {
        ++record_->willDismiss;
        if (owner_)
            owner_->interstitialWillDismissScreen(*this);
    }
    void interstitialDidDismissScreen(InterstitialAd&) override
    {
        ++record_->didDismiss;
        if (owner_)
            owner_->interstitialDidDismissScreen(*this);
    }

private:
    std::unique_ptr<InterstitialAd> inner_;
    std::shared_ptr<AdRecord> record_;
    InterstitialAdDelegate* owner_ = nullptr;
};

// A launched app (fresh data directory, window shown, first-run alert
// answered) whose ads go to the test ad server.
class AppRoad : public LaunchedAppTest, protected SDKOnTestServer {
protected:
    void SetUp() override
    {
        LaunchedAppTest::SetUp();
        launch();
        InterstitialAdManager::setAlertCountProvider([] { return 0; });
        platform::NotificationCenter::defaultCenter().addObserver(
            this, VODViewController::kAdModalViewControllerWillPresentFullScreen,
            [this](const platform::Notification&) { ++fullScreenPresented; });
    }
    void TearDown() override
    {
        platform::NotificationCenter::defaultCenter().removeObserver(this);
        InterstitialAd::setFactory(nullptr);
        InterstitialAdManager::setAlertCountProvider(nullptr);
        InterstitialAdManager::resetSharedInstance();
        LaunchedAppTest::TearDown();
    }
    int fullScreenPresented = 0;
};

TEST_F(AppRoad, ALaunchAndItsActivationsAskNothingAndMakeNoWebView)
{
    InterstitialAd::setFactory(&InterstitialAd::createSDKInterstitial);
    server.answerWithAd("*", "any");
    const int webViewsBefore = platform::WebView::liveCount();
    platform::Application& app = platform::Application::shared();
    for (int i = 0; i < 3; ++i) {
        app.resignActive();
        app.becomeActive();
    }
    EXPECT_TRUE(nothingMoreWithin([&] { return server.pageRequests() > 0; }, kSilenceMs));
    EXPECT_EQ(InterstitialAdManager::sharedInstance().interstitialObj(), nullptr);
    EXPECT_EQ(root()->adView(), nullptr);
    EXPECT_LE(platform::WebView::liveCount(), webViewsBefore);
}

TEST_F(AppRoad, TheFirstInterstitialOfALaunchIsShownOverTheTopScreenAndClosesOnce)
{
    const QString unit = QStringLiteral("c81e9d07fa3b6624");
    server.setHTMLAd("interstitial");
    server.answerWithAd(unit, "interstitial");
    std::vector<std::shared_ptr<AdRecord>> made;
    InterstitialAd::setFactory([&made] {
        made.push_back(std::make_shared<AdRecord>());
        return std::make_unique<RecordedAd>(made.back());
    });
    InterstitialAdManager& manager = InterstitialAdManager::sharedInstance();
    ASSERT_TRUE(manager.isFirstLaunch());
    platform::UserDefaults::standard().removeObjectForKey(InterstitialAdManager::InterstitialsAdTimeKey);

    // What the policy does once an interstitial is asked for.
    manager.preLoadInterstitial();
    ASSERT_EQ(made.size(), 1u);
    AdRecord& ad = *made.front();
    ASSERT_TRUE(testsupport::waitUntil([&] { return ad.received == 1; }, kDeadline));
    EXPECT_EQ(ad.states, (QList<int>{0, 2, 3, 0, 4, 5, 6}));
    EXPECT_EQ(server.buildsFor(unit), 1);
    EXPECT_EQ(server.builds().front().value("format"), "interstitial_mb");

    // Shown at once over the top screen, the impression counted once.
    auto* screen = qobject_cast<VODWebAppViewController*>(InterstitialAdManager::topMostController());
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(ad.willPresent, 1);
    EXPECT_EQ(fullScreenPresented, 1);
    EXPECT_TRUE(platform::UserDefaults::standard().objectForKey(InterstitialAdManager::InterstitialsAdTimeKey).isValid());
    EXPECT_TRUE(testsupport::waitUntil([&] { return server.impressions("interstitial") == 1; }, kDeadline));
    EXPECT_EQ(screen->webView()->parentWidget(), static_cast<QWidget*>(screen->view()));
    EXPECT_FALSE(screen->webView()->isHidden());
    // The ad's own pixels fill the screen (its page is red).
    EXPECT_TRUE(testsupport::waitUntil(
        [&] {
            const QImage shown = screen->webView()->webView()->renderImage();
            return !shown.isNull() && shown.pixelColor(shown.rect().center()) == QColor(0xcc, 0, 0);
        },
        kDeadline));

    // Presenting the spent ad again: code 6, once.
    manager.interstitialObj()->presentFromRootViewController(root());
    EXPECT_EQ(ad.failures, QList<int>{kVODErrorInterstitialAlreadyUsed});
    EXPECT_EQ(ad.willPresent, 1);

    // "Close Advertisement" takes it down, each callback once.
    platform::Button* close = screen->closeButton();
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->accessibleName(), "Close Advertisement");
    ASSERT_TRUE(testsupport::waitUntil([&] { return screen->view()->isUserInteractionEnabled(); }, kDeadline));
    QTest::mouseClick(close, Qt::LeftButton, {}, close->rect().center());
    // The screen goes once the main loop deletes it.
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return ad.didDismiss == 1;
        },
        kDeadline));
    EXPECT_EQ(ad.willDismiss, 1);
    EXPECT_EQ(InterstitialAdManager::topMostController(), static_cast<platform::ViewController*>(root()));
    // The dismissed ad is replaced by a new one that loads; it is not shown.
    ASSERT_TRUE(testsupport::waitUntil([&] { return made.size() == 2 && made.back()->received == 1; }, kDeadline));
    EXPECT_TRUE(nothingMoreWithin(
        [&] {
            return fullScreenPresented > 1 || made.back()->willPresent > 0 || server.impressions("interstitial") > 1 ||
                   ad.didDismiss > 1;
        },
        kSilenceMs));
}

// A reload that fires while a page still loads does nothing and sets no
// timer after it, so a refresh time the test waited out raced the page's
// load on a busy machine. The refresh time here is longer than the test:
// the test fires the banner's reload timer itself, each time once the last
// load has ended.
TEST_F(AppRoad, TheRootBannerLoadsRefreshesAndRestsWhileItCannotBeSeen)
{
    const QString unit = QStringLiteral("banner-e2e");
    constexpr int kRefreshSeconds = 3600;
    platform::Config::setOverride(QStringLiteral("banner_ad_unit_id"), unit);
    server.setHTMLAd("banner", kRefreshSeconds);
    server.answerWithAd(unit, "banner");
    testsupport::ConsoleCapture console;
    auto received = [&console] { return int(console.lines().count(QStringLiteral("did recieved adds"))); };

    root()->loadRazavMediation_Ads();
    VODBannerView* banner = root()->adView();
    ASSERT_NE(banner, nullptr);
    EXPECT_EQ(banner->parentWidget(), static_cast<QWidget*>(root()->view()));
    ASSERT_TRUE(testsupport::waitUntil([&] { return received() == 1; }, kDeadline));
    EXPECT_EQ(banner->frame(), QRectF(0, 430 + root()->iphoneOffsetAdder(), 320, 50));
    EXPECT_FALSE(banner->webView()->isHidden());
    EXPECT_TRUE(testsupport::waitUntil([&] { return server.impressions("banner") == 1; }, kDeadline));
    const QVariantMap first = server.builds().front();
    EXPECT_EQ(first.value("sz"), QVariant());
    EXPECT_EQ(first.value("ad_frame").toMap().value("w"), 320);

    // The reload timer as its time is up: false when there is none.
    VODSlot* slot = banner->slot();
    auto timeIsUp = [slot] {
        testsupport::flushEvents();
        const std::shared_ptr<VODTimer> timer = slot->reloadTimer();
        if (!timer || !timer->isValid())
            return false;
        timer->fire();
        return true;
    };

    // The refresh header's time brings a second request and callback.
    ASSERT_TRUE(slot->hasReloadTimer());
    EXPECT_EQ(slot->reloadTimer()->timeInterval(), kRefreshSeconds);
    ASSERT_TRUE(timeIsUp());
    ASSERT_TRUE(testsupport::waitUntil([&] { return received() == 2; }, kDeadline));
    EXPECT_EQ(server.buildsFor(unit), 2);
    EXPECT_TRUE(testsupport::waitUntil([&] { return server.impressions("banner") == 2; }, kDeadline));

    // Inactive: no reload; active again: one.
    platform::Application& app = platform::Application::shared();
    app.resignActive();
    EXPECT_FALSE(timeIsUp());
    app.becomeActive();
    ASSERT_TRUE(timeIsUp());
    ASSERT_TRUE(testsupport::waitUntil([&] { return received() == 3; }, kDeadline));

    // Under a full-screen ad: no reload; after its dismissal: one.
    auto* screen = new VODViewController;
    screen->presentFromViewController(root());
    EXPECT_FALSE(timeIsUp());
    screen->relinquishScreen();
    ASSERT_TRUE(timeIsUp());
    ASSERT_TRUE(testsupport::waitUntil([&] { return received() == 4; }, kDeadline));

    // Its ad view hidden: no reload.
    banner->webView()->setHidden(true);
    ASSERT_TRUE(timeIsUp());
    EXPECT_FALSE(slot->isMakingRequest());
    EXPECT_EQ(server.buildsFor(unit), 4);
    EXPECT_EQ(received(), 4);

    // The ad view in its place decides, not the banner's own: a banner
    // taken out of the screen refreshes from the next activation on.
    banner->webView()->setHidden(false);
    banner->removeFromSuperview();
    app.resignActive();
    app.becomeActive();
    ASSERT_TRUE(timeIsUp());
    ASSERT_TRUE(testsupport::waitUntil([&] { return received() == 5; }, kDeadline));
    EXPECT_EQ(server.buildsFor(unit), 5);
}

} // namespace
