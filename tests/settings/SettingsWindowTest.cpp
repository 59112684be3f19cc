/*
 * Checks how the settings controller builds, shows and dismisses its pages. It covers frame sizes
 * per device, tab order and titles, what reselecting a tab does to a pushed picker, how the close
 * notification and the Close button end the window, and when a multiple-choice list reports its
 * choices. Each test either opens the window through the fixture or presents it from the clock
 * screen's info button.
 */
#include "SettingsFixture.h"

#include "engine/AppNotifications.h"
#include "Classes/ClockSettingsViewController.h"
#include "Classes/HelpSettingsViewController.h"
#include "Classes/MiscSettingsViewController.h"
#include "Classes/OptionSelectionViewController.h"
#include "Classes/WeatherSettingsViewController.h"

#include "analytics/DuzezuPageViewDelegate.h"

using platform::IndexPath;

TEST_F(SettingsTest, PagesSitInTabOrderEachInAFreshNavigationControllerOfTheScreensHeight)
{
    struct Case {
        bool tall;
        QString version;
        double height;
    };
    // Expected page heights: a tall screen adds 88, and each 6.x version sits 20 below the other
    // version with the same screen size, 411 against 431 short and 499 against 519 tall.
    for (const Case& c : {Case{false, "8.1.0", 431}, Case{true, "7.0", 519}, Case{false, "6.1.4", 411}, Case{true, "6.0", 499}}) {
        SCOPED_TRACE(c.version.toStdString());
        device.version = c.version;
        platform::Application::shared().setTallScreen(c.tall);
        // Dropping the window first means every case measures a controller built from scratch.
        window.reset();
        openWindow();
        EXPECT_EQ(SettingsManagerViewController::me(), settings.data());
        EXPECT_EQ(nav()->view()->frame(), QRectF(0, 0, 320, c.height));
        EXPECT_EQ(nav()->navigationBar()->frame(), QRectF(0, 0, 320, 44));
    }
    launch();
    const QStringList titles{"Clock", "Alarms", "Weather", "Misc", "Help"};
    // Walks the tabs backwards. Each tab must show its own page at the top of a visible navigation
    // controller, with its title and a Close button, placed above the tab bar.
    for (int i = 4; i >= 0; --i) {
        selectTab(i);
        EXPECT_EQ(nav()->topViewController(), settings->allSettingsVC()[i]);
        EXPECT_EQ(nav()->navigationBar()->titleText(), titles[i]);
        EXPECT_EQ(nav()->navigationBar()->leftButton()->titleForState(0), "Close");
        EXPECT_TRUE(nav()->view()->isVisible());
        EXPECT_LT(nav()->view()->y(), settings->tabBar()->y()) << "the page lies behind the tab bar";
    }
    // The containers are adoptable by the page counter.
    EXPECT_NE(dynamic_cast<DuzezuNavigationContainer*>(nav()), nullptr);
}

TEST_F(SettingsTest, ReselectingATabPopsAnOpenPickerAndThePageComesBackAtItsRoot)
{
    launch();
    openWindow();
    selectTab(3);
    auto* misc = page<MiscSettingsViewController>(3);
    misc->tableView()->userSelectRowAtIndexPath({0, 1});
    ASSERT_NE(qobject_cast<OptionSelectionViewController*>(nav()->topViewController()), nullptr);
    QPointer<platform::NavigationController> before = nav();
    // Reselecting the tab swaps in a new navigation controller, deletes the old one along with the
    // picker, and leaves only the Misc page.
    selectTab(3);
    EXPECT_NE(nav(), before.data());
    EXPECT_TRUE(before.isNull());
    EXPECT_EQ(nav()->viewControllers(), (QList<platform::ViewController*>{misc}));
    EXPECT_TRUE(misc->view()->isVisible());
}

TEST_F(SettingsTest, TheCloseNotificationDismissesTheWindowOnceAndNothingWithoutAWindow)
{
    platform::NotificationCenter::defaultCenter().post(NOTIFICATION_CLOSE_SETTINGS_WINDOW); // no window: nothing
    launch();
    ClockManagerViewController* root = delegate->clockManagerViewController();
    root->btnInfo_Tapped();
    auto* shown = qobject_cast<SettingsManagerViewController*>(root->presentedViewController());
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->modalTransitionStyle(), platform::ModalTransitionStyleFlipHorizontal);
    ASSERT_TRUE(shown->selectedNavCon());
    EXPECT_EQ(shown->selectedNavCon()->topViewController(), shown->allSettingsVC()[0]);
    EXPECT_FALSE(shown->shouldAutorotateToInterfaceOrientation(3));

    // Close from the page's bar button.
    shown->selectedNavCon()->navigationBar()->leftButton()->sendActionsForControlEvents(platform::Button::TouchUpInside);
    EXPECT_EQ(root->presentedViewController(), nullptr);
    QPointer<SettingsManagerViewController> gone(shown);
    // Runs pending deleteLater calls, so the guarded pointer shows whether the controller was
    // really freed.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(gone.isNull());
    platform::NotificationCenter::defaultCenter().post(NOTIFICATION_CLOSE_SETTINGS_WINDOW);

    // A window that was closed but still lives hears no second close.
    launch();
    openWindow();
    const std::size_t observers = platform::NotificationCenter::defaultCenter().observerCount();
    // The handler drops its observer, so the post below reaches no closed window.
    settings->closeSettingsWindowNotification_Handler();
    EXPECT_EQ(platform::NotificationCenter::defaultCenter().observerCount(), observers - 1);
    platform::NotificationCenter::defaultCenter().post(NOTIFICATION_CLOSE_SETTINGS_WINDOW);
}

TEST_F(SettingsTest, AnOpenMultipleChoiceListReportsWhenTheWindowCloses)
{
    struct Days : MultipleOptionSelectionViewControllerDelegate {
        int calls = 0;
        QList<bool> last;
        void didSelectItems(const QList<bool>& s) override { ++calls, last = s; }
    } days;
    launch();
    openWindow();
    auto* list = new MultipleOptionSelectionViewController;
    list->title = "Repeat";
    list->allItems = {"Monday", "Tuesday", "Wednesday"};
    // Row 0 is picked once and row 2 twice, so the states go from false, true, false to true,
    // true, false. They are reported as one call, and only when the window disappears.
    list->allItemsSelectionState = {false, true, false};
    list->delegate = &days;
    nav()->pushViewController(list, true);
    EXPECT_EQ(nav()->navigationBar()->titleText(), "Repeat");
    list->tableView()->userSelectRowAtIndexPath({0, 0});
    list->tableView()->userSelectRowAtIndexPath({0, 2});
    list->tableView()->userSelectRowAtIndexPath({0, 2});
    EXPECT_EQ(days.calls, 0) << "nothing until the list leaves";
    EXPECT_EQ(list->tableView()->cellForRowAtIndexPath({0, 0})->accessoryType(), platform::TableViewCell::AccessoryCheckmark);
    settings->viewWillDisappear(false);
    settings->viewDidDisappear(false);
    EXPECT_EQ(days.calls, 1);
    EXPECT_EQ(days.last, (QList<bool>{true, true, false}));
}
