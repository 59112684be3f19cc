/*
 * Checks the platform's container controllers: push and pop on a navigation stack, switching on a
 * tab bar, and the edit button of a table controller. Each Screen appends its lifecycle calls to
 * the shared g_log. Recorder appends both containers' delegate calls to the same list, so one
 * joined string shows the exact interleaving. The fixture turns animations off and empties g_log
 * before each test, and turns animations back on afterwards. One test turns them on itself to
 * check a sliding push on a shown window.
 */
#include "UiTestSupport.h"

#include "tests/common/TestSupport.h"

#include "platform/ui/Button.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TabBarController.h"
#include "platform/ui/TableViewController.h"

#include <gtest/gtest.h>

#include <QPointer>

using namespace platform;

namespace {

// Shared by every Screen and Recorder so calls across objects form one sequence. Tests clear it
// between steps so each comparison covers only the step just taken.
QStringList g_log;

// A controller that logs each lifecycle call as "<name>.<event>" and uses its name as its
// navigation title, which Recorder and the back button read.
class Screen : public ViewController {
public:
    explicit Screen(QString name, QObject* parent = nullptr) : ViewController(parent), name_(std::move(name))
    {
        // Set at construction so the bar and Recorder's entries can name the screen before its
        // view ever loads.
        NavigationItem::forController(this)->setTitle(name_);
    }
    void viewDidLoad() override { g_log << name_ + ".load"; }
    void viewWillAppear(bool) override { g_log << name_ + ".willAppear"; }
    void viewDidAppear(bool) override { g_log << name_ + ".didAppear"; }
    void viewWillDisappear(bool) override { g_log << name_ + ".willDisappear"; }
    void viewDidDisappear(bool) override { g_log << name_ + ".didDisappear"; }

private:
    QString name_;
};

// Logs navigation show events and tab selections into g_log. The field allow is the answer given
// when the tab bar asks whether a selection may go ahead.
class Recorder : public NavigationControllerDelegate, public TabBarControllerDelegate {
public:
    void navigationControllerWillShowViewController(NavigationController*, ViewController* vc, bool) override
    {
        g_log << "nav.willShow " + NavigationItem::forController(vc)->title();
    }
    void navigationControllerDidShowViewController(NavigationController*, ViewController* vc, bool) override
    {
        g_log << "nav.didShow " + NavigationItem::forController(vc)->title();
    }
    // When false, the user's tab change is vetoed; the tab test flips it to check that nothing
    // then happens.
    bool allow = true;
    bool tabBarControllerShouldSelectViewController(TabBarController*, ViewController*) override { return allow; }
    void tabBarControllerDidSelectViewController(TabBarController*, ViewController* vc) override
    {
        g_log << "tab.didSelect " + NavigationItem::forController(vc)->title();
    }
};

class NavigationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Off, so transitions finish inside the call and the log is complete right after each push
        // or pop.
        View::setAnimationsEnabled(false);
        g_log.clear();
    }
    void TearDown() override { View::setAnimationsEnabled(true); }
};

} // namespace

TEST_F(NavigationTest, PushAndPopCallTheLifeCycleInThePlatformsOrder)
{
    auto* a = new Screen("A");
    auto nav = std::make_unique<NavigationController>(a);
    Recorder rec;
    nav->setDelegate(&rec);
    // A 320x480 frame lets the pushed screen's layout be checked: below the 44-point bar it gets
    // 0,44,320,436, since 480 minus 44 is 436.
    nav->view()->setFrame(QRectF(0, 0, 320, 480));
    // of() finds the stack holding a screen, and it is already set once the root is handed to the
    // constructor.
    EXPECT_EQ(NavigationController::of(a), nav.get());
    // Appearance is driven by hand because no window shows the stack; the first willAppear also
    // loads the root, which is why A.load leads the log.
    nav->viewWillAppear(false);
    nav->viewDidAppear(false);
    EXPECT_EQ(g_log.join(", "), (QStringList{"A.load", "A.willAppear", "nav.willShow A", "A.didAppear", "nav.didShow A"}).join(", "));

    g_log.clear();
    QPointer<Screen> b = new Screen("B");
    nav->pushViewController(b, true);
    EXPECT_EQ(g_log.join(", "), (QStringList{"B.load", "A.willDisappear", "B.willAppear", "nav.willShow B", "A.didDisappear",
                                  "B.didAppear", "nav.didShow B"}).join(", "));
    EXPECT_EQ(nav->topViewController(), b.data());
    EXPECT_EQ(nav->navigationBar()->titleText(), "B");
    // ASSERT so leftButton() below is not used when there is no back button.
    ASSERT_TRUE(nav->navigationBar()->isShowingBackButton());
    EXPECT_TRUE(nav->navigationBar()->leftButton()->titleForState(Button::StateNormal).contains("A"));
    EXPECT_EQ(b->view()->frame(), QRectF(0, 44, 320, 436));

    g_log.clear();
    // Pops B through the back button's own action, the path a user's tap takes.
    nav->navigationBar()->leftButton()->sendActionsForControlEvents(Button::TouchUpInside);
    EXPECT_EQ(g_log.join(", "), (QStringList{"B.willDisappear", "A.willAppear", "nav.willShow A", "B.didDisappear", "A.didAppear",
                                  "nav.didShow A"}).join(", "));
    EXPECT_EQ(nav->viewControllers(), (QList<ViewController*>{a}));
    // With only the root left, the pop returns null and leaves the stack unchanged.
    EXPECT_EQ(nav->popViewControllerAnimated(true), nullptr) << "the root stays";
    // B had no parent, so the stack owned it and releases it by deferred delete; flushing those
    // events lets the QPointer see the deletion.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(b.isNull()) << "a popped screen the stack owned is deleted";
}

TEST_F(NavigationTest, OffScreenStacksChangeSilentlyAndScreensOwnedElsewhereOutliveTheStack)
{
    QObject owner; // the page belongs to someone else, as the settings pages do
    Screen page("Page", &owner);
    // The page has a QObject parent, so destroying the stack must leave it alive.
    auto nav = std::make_unique<NavigationController>(&page);
    // Touching view() loads the stack while it is off screen, so the pushes that follow log only
    // loads and no appearance calls.
    nav->view();
    auto* picker = new Screen("Picker");
    nav->pushViewController(picker, false);
    nav->pushViewController(new Screen("Deeper"), false);
    EXPECT_EQ(g_log.join(", "), (QStringList{"Page.load", "Picker.load", "Deeper.load"}).join(", ")) << "the root loads with the stack; no appearance off screen";

    g_log.clear();
    nav->viewWillAppear(false);
    nav->viewDidAppear(false);
    // Both screens above the root come back. Only Deeper ever appeared, so the middle screen,
    // Picker, gets no callbacks at all.
    const QList<ViewController*> popped = nav->popToRootViewControllerAnimated(false);
    EXPECT_EQ(popped.size(), 2);
    EXPECT_EQ(g_log.join(", "), (QStringList{"Deeper.willAppear", "Deeper.didAppear", "Deeper.willDisappear", "Page.willAppear",
                                  "Deeper.didDisappear", "Page.didAppear"}).join(", "));

    QPointer<View> pageView = page.view();
    EXPECT_EQ(pageView->parentWidget(), nav->view());
    // Destroying the stack detaches the page's view and clears the lookup from of(), but the
    // parented page and its view survive.
    nav.reset();
    ASSERT_FALSE(pageView.isNull()) << "the page keeps its view when the stack goes";
    EXPECT_EQ(pageView->parentWidget(), nullptr);
    EXPECT_EQ(NavigationController::of(&page), nullptr);
}

TEST_F(NavigationTest, AnimatedPushOnAVisibleWindowFinishesAfterTheSlide)
{
    // SetUp turned animations off, and this test needs the real slide.
    View::setAnimationsEnabled(true);
    // A raw pointer deleted at the end by hand; the parentless root is owned by the stack.
    auto* nav = new NavigationController(new Screen("A"));
    QWidget window;
    window.resize(320, 480);
    // Placed in a real window that is shown and exposed before pushing, so the push runs on a
    // visible window.
    nav->view()->setParent(&window);
    nav->view()->setFrame(QRectF(0, 0, 320, 480));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    nav->viewWillAppear(false);
    nav->viewDidAppear(false);
    g_log.clear();
    auto* b = new Screen("B");
    nav->pushViewController(b, true);
    // Checked at once while the slide is still running; waitUntil then polls until the slide's end
    // logs B.didAppear.
    EXPECT_FALSE(g_log.contains("B.didAppear")) << "not before the slide ends";
    ASSERT_TRUE(testsupport::waitUntil([] { return g_log.contains("B.didAppear"); }));
    EXPECT_EQ(b->view()->frame(), QRectF(0, 44, 320, 436));
    // A second push during a slide finishes the first one at once.
    nav->pushViewController(new Screen("C"), true);
    nav->pushViewController(new Screen("D"), true);
    EXPECT_TRUE(g_log.contains("C.didAppear"));
    ASSERT_TRUE(testsupport::waitUntil([] { return g_log.contains("D.didAppear"); }));
    delete nav;
}

TEST_F(NavigationTest, TabsSwitchScreensAndAskTheDelegate)
{
    TabBarController tabs;
    Recorder rec;
    tabs.setDelegate(&rec);
    auto* one = new Screen("One");
    auto* two = new Screen("Two");
    // The second list gives the tab item titles, one per controller in the same order.
    tabs.setViewControllers({one, two}, {"One", "Two"});
    tabs.view()->setFrame(QRectF(0, 0, 320, 480));
    tabs.viewWillAppear(false);
    tabs.viewDidAppear(false);
    // The selected screen fills the area above the tab bar, 480 minus TabBar::Height tall.
    EXPECT_EQ(one->view()->frame(), QRectF(0, 0, 320, 480 - TabBar::Height));
    g_log.clear();
    // Goes through the delegate's should-select with allow true. Two loads on its first selection,
    // and tab.didSelect comes after both screens' transitions.
    tabs.tabBar()->userSelectItem(tabs.tabBar()->items()[1]);
    EXPECT_EQ(g_log.join(", "), (QStringList{"Two.load", "One.willDisappear", "Two.willAppear", "One.didDisappear", "Two.didAppear",
                                  "tab.didSelect Two"}).join(", "));
    EXPECT_EQ(tabs.selectedIndex(), 1);
    rec.allow = false;
    g_log.clear();
    // With allow false, the veto stops the change before any callback, so the log stays empty and
    // item 1 stays selected.
    tabs.tabBar()->userSelectItem(tabs.tabBar()->items()[0]);
    EXPECT_TRUE(g_log.isEmpty());
    EXPECT_EQ(tabs.tabBar()->selectedItem(), tabs.tabBar()->items()[1]);
}

TEST_F(NavigationTest, EditButtonTogglesTheTableControllersEditing)
{
    TableViewController tvc(TableView::StyleGrouped);
    // Each trigger flips editing on the controller and its table view and swaps the item's title
    // between Edit and Done.
    BarButtonItem* edit = tvc.editButtonItem();
    EXPECT_EQ(edit->title(), "Edit");
    edit->trigger();
    EXPECT_TRUE(tvc.isEditing());
    EXPECT_TRUE(tvc.tableView()->isEditing());
    EXPECT_EQ(edit->title(), "Done");
    edit->trigger();
    EXPECT_FALSE(tvc.tableView()->isEditing());
}
