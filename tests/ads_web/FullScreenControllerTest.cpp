// The full-screen view controller over a real window and root controller.
#include "ads/core/VODAd.h"
#include "ads/core/VODSlot.h"
#include "ads/core/VODStatisticDictionary.h"
#include "ads/web/VODViewController.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using platform::Application;

// Dismissed controllers are deleted later; processing events alone does not
// run deferred deletions.
template <class T>
bool goneSoon(const QPointer<T>& p)
{
    // Each poll first sends the posted DeferredDelete events for every receiver (the nullptr
    // argument), then checks the QPointer, which Qt clears once its object is destroyed; the
    // result is whatever waitUntil reports, and the tests ASSERT on it.
    return testsupport::waitUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return p.isNull();
    });
}

// Counts each of the three screen callbacks, so a test can check that an episode reports each step
// exactly once and that a screen opened on top of another reports none.
class CountingSlot : public VODSlot {
public:
    // The counters start at zero in every test, because gtest builds a new fixture, and so a new
    // slot, for each test.
    int willPresent = 0, willDismiss = 0, didDismiss = 0;
    void adWillPresentScreen() override { ++willPresent; }
    void adWillDismissScreen() override { ++willDismiss; }
    void adDidDismissScreen() override { ++didDismiss; }
};

class FullScreenControllerTest : public ::testing::Test {
protected:
    // Application::shared() is one object for the whole process, so the status bar and idle timer
    // flags are reset here to a known state before any controller is shown.
    void SetUp() override
    {
        platform::View::setAnimationsEnabled(false);
        Application& app = Application::shared();
        app.setStatusBarHidden(false);
        app.setIdleTimerDisabled(false);
        window = std::make_unique<platform::Window>();
        root = new platform::ViewController;
        window->setRootViewController(root);
        window->makeKeyAndVisible();
        auto& center = platform::NotificationCenter::defaultCenter();
        // Both notifications append their name to posted, so a test can compare which ones arrived
        // and in what order; the fixture itself is the observer token, so one removeObserver call
        // drops both.
        for (const QString& name : {VODViewController::kAdModalViewControllerWillPresentFullScreen,
                                    VODViewController::kAdModalViewControllerDidDismissFullScreen})
            center.addObserver(this, name, [this](const platform::Notification& n) { posted << n.name; });
    }
    // The observer goes first: its lambda captures this, and a notification posted after the
    // fixture is destroyed would otherwise write into freed memory.
    void TearDown() override
    {
        platform::NotificationCenter::defaultCenter().removeObserver(this);
        window.reset();
        // Runs the events left over from tearing down the window before the next test starts.
        testsupport::flushEvents();
        platform::View::setAnimationsEnabled(true);
        Application::shared().setStatusBarHidden(false);
        Application::shared().setIdleTimerDisabled(false);
    }

    std::unique_ptr<platform::Window> window;
    platform::ViewController* root = nullptr;
    QStringList posted;
    CountingSlot slot;
};

// code is passed to setSupportedOrientations, mask is what supportedInterfaceOrientations must
// then return, and allowed lists which of orientations 1 to 4
// shouldAutorotateToInterfaceOrientation must accept.
struct FullScreenOrientationCase {
    int code;
    int mask;
    QList<int> allowed;
};

class OrientationAnswers : public ::testing::TestWithParam<FullScreenOrientationCase> {};

TEST_P(OrientationAnswers, FromTheOrientationCode)
{
    VODViewController c;
    // A new controller reports code 1 before any setter runs.
    EXPECT_EQ(c.supportedOrientations(), 1);
    c.setSupportedOrientations(GetParam().code);
    EXPECT_EQ(c.supportedInterfaceOrientations(), GetParam().mask);
    // Each of the four orientations is checked both ways: one listed in allowed must be accepted,
    // and any other must be refused.
    for (int o = 1; o <= 4; ++o)
        EXPECT_EQ(c.shouldAutorotateToInterfaceOrientation(o), GetParam().allowed.contains(o)) << "orientation " << o;
    EXPECT_TRUE(c.shouldAutorotate());
    EXPECT_TRUE(c.prefersStatusBarHidden());
}

// Code 7 gives the same mask and orientations as code 1 (30 and all four), so this case pins down
// the answer for a code outside 1 to 3.
INSTANTIATE_TEST_SUITE_P(Codes, OrientationAnswers,
                         ::testing::Values(FullScreenOrientationCase{1, 30, {1, 2, 3, 4}}, FullScreenOrientationCase{2, 2, {1}},
                                           FullScreenOrientationCase{3, 24, {3, 4}}, FullScreenOrientationCase{7, 30, {1, 2, 3, 4}}));

TEST(OrientationCode, ZeroKeepsTheEarlierCode)
{
    VODViewController c;
    c.setSupportedOrientations(3);
    // The setter ignores zero, so the code set just before it (3) is still reported.
    c.setSupportedOrientations(0);
    EXPECT_EQ(c.supportedOrientations(), 3);
}

TEST_F(FullScreenControllerTest, PresentingFromNothingOnlyLogs)
{
    testsupport::ConsoleCapture console;
    auto c = std::make_unique<VODViewController>();
    c->setSlot(&slot);
    // Taken after setSlot, so the count can change only through the presentation itself.
    const std::size_t observers = platform::NotificationCenter::defaultCenter().observerCount();
    // With no controller to present from, the call only logs; every check below confirms that
    // nothing else happened, from the retain cycle to the keep-awake claim.
    c->presentFromViewController(nullptr);
    EXPECT_TRUE(console.contains(QStringLiteral("<Dudidi> No UIViewController supplied to the ad. Cannot continue.")));
    EXPECT_FALSE(c->retainCycle());
    EXPECT_TRUE(posted.isEmpty());
    EXPECT_EQ(slot.willPresent, 0);
    EXPECT_EQ(platform::NotificationCenter::defaultCenter().observerCount(), observers);
    EXPECT_FALSE(Application::shared().isStatusBarHidden());
    EXPECT_EQ(Application::shared().keepAwakeClaimCount(), 0u);
    // Giving back a screen never taken does nothing either.
    c->relinquishScreen();
    EXPECT_TRUE(posted.isEmpty());
    EXPECT_EQ(slot.willDismiss, 0);
    // Destroying a controller that never presented does not report didDismiss either.
    c.reset();
    EXPECT_EQ(slot.didDismiss, 0);
}

TEST_F(FullScreenControllerTest, OneEpisodeTellsTheSlotEachStepOnce)
{
    Application& app = Application::shared();
    // The test does not own the controller; after dismissal it is deleted through a deferred
    // delete, which goneSoon waits for.
    QPointer<VODViewController> c = new VODViewController;
    c->setSlot(&slot);
    c->presentFromViewController(root);
    EXPECT_TRUE(c->retainCycle());
    EXPECT_EQ(root->presentedViewController(), c.data());
    EXPECT_EQ(posted, QStringList{VODViewController::kAdModalViewControllerWillPresentFullScreen});
    EXPECT_EQ(slot.willPresent, 1);
    EXPECT_TRUE(app.isStatusBarHidden());
    // The ad keeps the screen on with a claim of its own; the app's flag is
    // untouched.
    EXPECT_FALSE(app.isIdleTimerDisabled());
    // isIdleTimerEffectivelyDisabled reports true while isIdleTimerDisabled stays false.
    EXPECT_TRUE(app.isIdleTimerEffectivelyDisabled());
    EXPECT_TRUE(c->isViewAppeared());
    EXPECT_TRUE(c->view()->isUserInteractionEnabled());

    // A second presentation while up changes nothing.
    c->presentFromViewController(root);
    EXPECT_EQ(slot.willPresent, 1);

    c->relinquishScreen();
    // The second call is a no-op: there is still just one willDismiss and one DidDismiss
    // notification.
    c->relinquishScreen();
    EXPECT_EQ(slot.willDismiss, 1);
    EXPECT_EQ(posted, (QStringList{VODViewController::kAdModalViewControllerWillPresentFullScreen,
                                   VODViewController::kAdModalViewControllerDidDismissFullScreen}));
    EXPECT_FALSE(app.isStatusBarHidden());
    EXPECT_FALSE(app.isIdleTimerEffectivelyDisabled());
    EXPECT_EQ(root->presentedViewController(), nullptr);
    // didDismiss is checked only once the controller is gone, after the deferred deletion has run.
    ASSERT_TRUE(goneSoon(c));
    EXPECT_EQ(slot.didDismiss, 1);
}

TEST_F(FullScreenControllerTest, ThePublishersStatusBarAndScreenLockStayAsTheyWere)
{
    Application& app = Application::shared();
    app.setStatusBarHidden(true);
    app.setIdleTimerDisabled(true);
    QPointer<VODViewController> c = new VODViewController;
    c->presentFromViewController(root);
    // The publisher's settings are recorded at presentation, before the ad changes anything.
    EXPECT_TRUE(c->statusBarWasHidden());
    EXPECT_TRUE(c->publisherIdleTimerDisabled());
    // The app turns its own flag off while the ad is up: the ad still keeps
    // the screen on, and closing it does not bring the old flag back.
    app.setIdleTimerDisabled(false);
    EXPECT_TRUE(app.isIdleTimerEffectivelyDisabled());
    c->relinquishScreen();
    // The publisher's hidden status bar is kept; the idle timer flag stays at the false value the
    // app set last, and the ad's own claim is gone.
    EXPECT_TRUE(app.isStatusBarHidden());
    EXPECT_FALSE(app.isIdleTimerDisabled());
    EXPECT_FALSE(app.isIdleTimerEffectivelyDisabled());
}

TEST_F(FullScreenControllerTest, WithAPageSheetStyleTheStatusBarIsNotTouched)
{
    QPointer<VODViewController> c = new VODViewController;
    c->setModalPresentationStyle(1);
    // Style 1 leaves the status bar alone both when presenting and when dismissing.
    c->presentFromViewController(root);
    EXPECT_FALSE(Application::shared().isStatusBarHidden());
    c->relinquishScreen();
    EXPECT_FALSE(Application::shared().isStatusBarHidden());
}

TEST_F(FullScreenControllerTest, AScreenOpenedFromAnAdScreenLeavesTheSlotAndStatusBarToIt)
{
    QPointer<VODViewController> ad = new VODViewController;
    ad->setSlot(&slot);
    ad->presentFromViewController(root);
    QPointer<VODViewController> browser = new VODViewController;
    browser->setSlot(&slot);
    browser->presentFromViewController(ad);
    // Only the controller presented from a non-ad controller is the first one; the one presented
    // from the ad is not.
    EXPECT_FALSE(browser->isFirstVODViewController());
    EXPECT_TRUE(ad->isFirstVODViewController());
    EXPECT_EQ(ad->presentedViewController(), browser.data());
    EXPECT_EQ(slot.willPresent, 1);
    // The nested screen adds no second keep-awake claim.
    EXPECT_EQ(Application::shared().keepAwakeClaimCount(), 1u);

    // Closing the nested screen tells the slot nothing, keeps the status bar hidden, and leaves
    // the ad presented from root.
    browser->relinquishScreen();
    EXPECT_EQ(slot.willDismiss, 0);
    EXPECT_TRUE(Application::shared().isStatusBarHidden());
    EXPECT_EQ(root->presentedViewController(), ad.data());
    ASSERT_TRUE(goneSoon(browser));
    EXPECT_EQ(slot.didDismiss, 0);

    ad->relinquishScreen();
    EXPECT_EQ(slot.willDismiss, 1);
    ASSERT_TRUE(goneSoon(ad));
    EXPECT_EQ(slot.didDismiss, 1);
}

TEST_F(FullScreenControllerTest, ReturningFromTheBackgroundGivesTheScreenBackOnALaterTurn)
{
    QPointer<VODViewController> c = new VODViewController;
    c->setSlot(&slot);
    c->presentFromViewController(root);
    // The foreground notification does not relinquish the screen during the post; the check right
    // after it proves that, and the wait then shows it happens on a later turn of the event loop.
    platform::NotificationCenter::defaultCenter().post(Application::WillEnterForegroundNotification);
    EXPECT_EQ(slot.willDismiss, 0);
    ASSERT_TRUE(testsupport::waitUntil([&] { return slot.willDismiss == 1; }));
    EXPECT_EQ(root->presentedViewController(), nullptr);
    // Once given back, a later return does nothing more.
    platform::NotificationCenter::defaultCenter().post(Application::WillEnterForegroundNotification);
    testsupport::flushEvents();
    EXPECT_EQ(slot.willDismiss, 1);
}

TEST_F(FullScreenControllerTest, TheDismissalTimeGoesIntoTheAdsStatistics)
{
    auto ad = std::make_shared<VODAd>();
    // This hands the ad to the slot, so the controller reaches the ad's statistics through its
    // slot.
    slot.finishedLoadingAdResponse(ad);
    // A preset click time is needed here, since dismissal pairs it with the dismissal time.
    ad->statistics()->setObject(vod_decimalNumber(1234), QStringLiteral("tclickcurr"), false);
    QPointer<VODViewController> c = new VODViewController;
    c->setSlot(&slot);
    c->presentFromViewController(root);
    c->relinquishScreen();
    const QVariant dismissed = ad->statistics()->objectForKey(QStringLiteral("tlanding_page_load_dismiss"));
    EXPECT_TRUE(dismissed.isValid());
    // Dismissal appends one pair to tclick: the preset tclickcurr value first, then the same value
    // that was stored under tlanding_page_load_dismiss.
    const QVariantList clicks = ad->statistics()->objectForKey(QStringLiteral("tclick")).toList();
    ASSERT_EQ(clicks.size(), 1);
    const QVariantList pair = clicks.first().toList();
    ASSERT_EQ(pair.size(), 2);
    EXPECT_EQ(pair[0].toLongLong(), 1234);
    EXPECT_EQ(pair[1], dismissed);
}

} // namespace
