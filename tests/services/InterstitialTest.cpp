/*
 * Drives InterstitialAdManager's showing policy against FakeAd objects that the fixture's factory
 * creates and records in ads in creation order. SetUp also installs a counting alert provider, a
 * fixed shared clock, and a window whose root presents top, so topMostController has a screen
 * above the root. The time of the last showing is read from the standard UserDefaults under
 * InterstitialsAdTimeKey, cleared before each test. Tests call the manager's delegate methods on
 * the ad by hand to play the ads SDK's part. TearDown resets the singleton and unhooks the
 * factory, provider, key window and clock, so no test sees another's state.
 */
#include "engine/InterstitialAdManager.h"

#include "tests/common/TestSupport.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

#include <gtest/gtest.h>

namespace {

// Stands in for the ads SDK's interstitial: records what the policy asks.
struct FakeAd final : InterstitialAd {
    void setAdUnitID(const QString& id) override { adUnitID = id; }
    void setDelegate(InterstitialAdDelegate* d) override { delegate = d; }
    // Counts only non-null requests, so a load without a request object is not recorded as one.
    void loadRequest(const std::shared_ptr<VODRequest>& r) override { requests += r ? 1 : 0; }
    bool hasBeenUsed() const override { return used; }
    void presentFromRootViewController(platform::ViewController* c) override
    {
        // Like the real one: presents only once, and only when loaded.
        if (used || !ready)
            return;
        presentedOn = c;
        used = true;
    }
    QString adUnitID;
    InterstitialAdDelegate* delegate = nullptr;
    int requests = 0;
    bool used = false;
    // Starts true so an ad presents on the first call; tests clear it to imitate an ad that is not
    // loaded yet.
    bool ready = true;
    platform::ViewController* presentedOn = nullptr;
};

class Interstitials : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The unique_ptr goes to the caller, so the raw pointers kept in ads stay valid only as
        // long as the caller holds each ad.
        InterstitialAd::setFactory([this] {
            auto ad = std::make_unique<FakeAd>();
            ads.push_back(ad.get());
            return ad;
        });
        // Every look at the alert count is counted, which lets WaitsForTheAppsAlertsToClose tell
        // one retry from several.
        InterstitialAdManager::setAlertCountProvider([this] {
            ++alertQuestions;
            return alerts;
        });
        platform::Clock::setShared(&clock);
        // Cleared so shownAt() starts invalid in every test.
        platform::UserDefaults::standard().removeObjectForKey(InterstitialAdManager::InterstitialsAdTimeKey);
        window = new platform::Window;
        root = new platform::ViewController;
        window->setRootViewController(root);
        window->makeKeyAndVisible();
        top = new platform::ViewController;
        // Presented without animation, so topMostController must walk past root to reach top.
        root->presentViewController(top, false);
    }
    void TearDown() override
    {
        InterstitialAdManager::resetSharedInstance();
        InterstitialAd::setFactory(nullptr);
        InterstitialAdManager::setAlertCountProvider(nullptr);
        platform::Application::shared().setKeyWindow(nullptr);
        delete window;
        delete root;
        platform::Clock::setShared(nullptr);
    }
    // The cast holds because every ad in these tests comes from the FakeAd factory.
    FakeAd* current() { return static_cast<FakeAd*>(manager().interstitialObj()); }
    static InterstitialAdManager& manager() { return InterstitialAdManager::sharedInstance(); }
    QVariant shownAt() { return platform::UserDefaults::standard().objectForKey(InterstitialAdManager::InterstitialsAdTimeKey); }

    std::vector<FakeAd*> ads;
    int alerts = 0;
    int alertQuestions = 0; // how often the manager looked at the alerts
    // Moves only when advanceSeconds is called, so stored show times compare exactly with
    // clock.now().
    platform::FixedClock clock{QDateTime(QDate(2024, 5, 1), QTime(7, 30), Qt::UTC)};
    platform::Window* window = nullptr;
    platform::ViewController* root = nullptr;
    platform::ViewController* top = nullptr;
};

// Five calls neither create nor load an ad, and firstLaunch stays set for the first ad that
// arrives later.
TEST_F(Interstitials, BecomingActiveNeverAsksForAnAd)
{
    manager().setFirstLaunch(true);
    for (int i = 0; i < 5; ++i)
        manager().showInterstitialAdIfRequired();
    testsupport::flushEvents();
    EXPECT_TRUE(ads.empty());
    EXPECT_EQ(manager().interstitialObj(), nullptr);
    EXPECT_TRUE(manager().firstLaunch());
}

// The first ad received in a launch presents at once over top, clears firstLaunch and stores the
// clock time; the console must report the alert count that was checked.
TEST_F(Interstitials, FirstArrivalOfALaunchIsShownOverTheTopScreenOnce)
{
    EXPECT_EQ(InterstitialAdManager::topMostController(), top);
    manager().setFirstLaunch(true);
    manager().preLoadInterstitial();
    ASSERT_EQ(ads.size(), 1u);
    FakeAd* ad = ads[0];
    // Unit ID, delegate and one request are all set by preloading, before any ad has arrived.
    EXPECT_EQ(ad->adUnitID, QStringLiteral("c81e9d07fa3b6624"));
    EXPECT_EQ(ad->delegate, &manager());
    EXPECT_EQ(ad->requests, 1);

    testsupport::ConsoleCapture console;
    ad->delegate->interstitialDidReceiveAd(*ad);
    EXPECT_FALSE(manager().firstLaunch());
    EXPECT_EQ(ad->presentedOn, top);
    EXPECT_EQ(shownAt().toDateTime(), clock.now());
    EXPECT_TRUE(console.contains(QStringLiteral("AppDelegate.totalAlertViewsCurrentlyDisplayed = 0")));

    // After the dismissal a fresh ad is loaded, and it is not shown in this launch.
    ad->delegate->interstitialWillDismissScreen(*ad);
    ad->delegate->interstitialDidDismissScreen(*ad);
    // The reload after dismissal may come on a later turn of the event loop, hence waiting for a
    // second ad.
    ASSERT_TRUE(testsupport::waitUntil([&] { return ads.size() == 2; }));
    FakeAd* next = ads[1];
    EXPECT_EQ(current(), next);
    EXPECT_EQ(next->requests, 1);
    // After 60 seconds the stored time is still the first showing, now minus 60, because with
    // firstLaunch cleared the received ad is not presented.
    clock.advanceSeconds(60);
    next->delegate->interstitialDidReceiveAd(*next);
    EXPECT_EQ(next->presentedOn, nullptr);
    EXPECT_EQ(shownAt().toDateTime(), clock.now().addSecs(-60));

    // A failure is only logged: no new request.
    next->delegate->interstitialDidFailToReceiveAdWithError(*next, platform::Error(QStringLiteral("VODErrorDomain"), 1));
    // flushEvents runs anything queued by the failure first, so a delayed new request would still
    // show up in the count.
    testsupport::flushEvents();
    EXPECT_EQ(ads.size(), 2u);
}

// With an alert up, the received ad is deferred; once the alert count drops to zero a retry
// presents it over top and only then stores the time.
TEST_F(Interstitials, WaitsForTheAppsAlertsToClose)
{
    manager().setFirstLaunch(true);
    manager().preLoadInterstitial();
    FakeAd* ad = ads[0];
    alerts = 1;
    ad->delegate->interstitialDidReceiveAd(*ad);
    EXPECT_EQ(ad->presentedOn, nullptr);
    EXPECT_TRUE(manager().isShowingDeferred());
    // Asking again while waiting keeps one retry going; the retry looks
    // again by itself and, with the alert still up, waits on.
    manager().showInterstitialsAd();
    // Taken after the repeated call, so seeing exactly one more look means that call added no
    // second retry.
    const int asked = alertQuestions;
    ASSERT_TRUE(testsupport::waitUntil([&] { return alertQuestions > asked; }));
    EXPECT_EQ(alertQuestions, asked + 1);
    EXPECT_EQ(ad->presentedOn, nullptr);
    EXPECT_TRUE(manager().isShowingDeferred());
    EXPECT_FALSE(shownAt().isValid());

    alerts = 0;
    EXPECT_TRUE(testsupport::waitUntil([&] { return ad->presentedOn != nullptr; }));
    EXPECT_EQ(ad->presentedOn, top);
    EXPECT_FALSE(manager().isShowingDeferred());
    EXPECT_TRUE(shownAt().isValid());
}

// With no ad, showing loads one but presents nothing; a time is stored only when the ad actually
// presents.
TEST_F(Interstitials, NothingToShowLoadsOneAndRecordsNoShowing)
{
    manager().showInterstitialsAd();
    ASSERT_EQ(ads.size(), 1u);
    EXPECT_EQ(ads[0]->presentedOn, nullptr);
    EXPECT_FALSE(shownAt().isValid());

    // An ad that does not present (not ready yet) is no showing either.
    ads[0]->ready = false;
    manager().showInterstitialsAd();
    EXPECT_FALSE(shownAt().isValid());

    // A used ad is not shown again.
    ads[0]->ready = true;
    manager().showInterstitialsAd();
    EXPECT_TRUE(shownAt().isValid());
    // presentedOn is cleared so a second presentation would be visible; it stays null and no new
    // ad is made because the used ad is refused.
    ads[0]->presentedOn = nullptr;
    manager().showInterstitialsAd();
    EXPECT_EQ(ads[0]->presentedOn, nullptr);
    EXPECT_EQ(ads.size(), 1u);
}

// Without a factory no ad object exists, and showing stores no time.
TEST_F(Interstitials, WithoutTheAdsSdkNothingIsLoaded)
{
    InterstitialAd::setFactory(nullptr);
    manager().preLoadInterstitial();
    EXPECT_EQ(manager().interstitialObj(), nullptr);
    manager().showInterstitialsAd();
    EXPECT_FALSE(shownAt().isValid());
}

} // namespace
