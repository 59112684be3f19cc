/*
 * Builds the settings window. The constructor makes the five pages, taking the alarm page from a
 * replaceable factory or using a placeholder. loadView builds a tab bar whose item tags 0 to 4
 * index those pages. switchToViewControllerAtIndex wraps the chosen page in a new
 * AppNavigationController and deletes the previous one. appearance_ tracks the window's own
 * appearance so the page's controller gets only the matching callbacks. Closing goes through a
 * notification: the Close button posts it, and the observer registered in viewDidLoad removes
 * itself and dismisses the window.
 */
#include "Classes/SettingsManagerViewController.h"

#include "Classes/AlarmModernSettingsViewController.h"

#include "Classes/AppContainers.h"
#include "engine/AppNotifications.h"
#include "Classes/ClockSettingsViewController.h"
#include "Classes/HelpSettingsViewController.h"
#include "Classes/MiscSettingsViewController.h"
#include "Classes/SettingsImages.h"
#include "Classes/WeatherSettingsViewController.h"

#include "platform/foundation/Application.h"
#include "platform/foundation/DeviceInfo.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/TableViewController.h"

#include <QVersionNumber>

namespace {

QPointer<SettingsManagerViewController>& current()
{
    // A QPointer, so me() returns null once that window is destroyed.
    static QPointer<SettingsManagerViewController> me;
    return me;
}

SettingsManagerViewController::PageFactory& alarmListFactory()
{
    // The default factory makes the modern alarm settings page.
    static SettingsManagerViewController::PageFactory f = []() -> platform::ViewController* {
        return new AlarmModernSettingsViewController;
    };
    return f;
}

// Tab 1 until the alarm list is plugged in.
class EmptyAlarmsPage : public platform::TableViewController {
public:
    explicit EmptyAlarmsPage(QObject* parent) : TableViewController(platform::TableView::StylePlain, parent) {}
    void viewDidLoad() override
    {
        TableViewController::viewDidLoad();
        navigationItem()->setTitle(QStringLiteral("Alarms"));
        SettingsManagerViewController::installCloseButton(this);
    }
};

// An unparsable version string gives a null version, which compares below 7. "7.0" compares above
// 7 and counts as seven or later, while "6.1" does not.
bool systemSevenOrLater()
{
    const QVersionNumber v = QVersionNumber::fromString(platform::DeviceInfo::shared().systemVersion());
    return QVersionNumber::compare(v, QVersionNumber(7)) >= 0;
}

} // namespace

// Only windows constructed afterwards are affected, since the constructor calls the factory.
void SettingsManagerViewController::setAlarmListPageFactory(PageFactory factory) { alarmListFactory() = std::move(factory); }

SettingsManagerViewController* SettingsManagerViewController::me() { return current().data(); }

void SettingsManagerViewController::installCloseButton(platform::ViewController* page)
{
    // The button posts a notification instead of calling the window, so pages need no pointer to
    // it.
    platform::NavigationItem::forController(page)->setLeftBarButtonItem(
        new platform::BarButtonItem(QStringLiteral("Close"), platform::BarButtonItem::StyleBordered,
                                    [] { platform::NotificationCenter::defaultCenter().post(NOTIFICATION_CLOSE_SETTINGS_WINDOW); }));
}

SettingsManagerViewController::SettingsManagerViewController(QObject* parent) : ViewController(parent)
{
    current() = this;
    const QSize screen = platform::Application::shared().mainScreenSize();
    // A 568-point screen on either axis adds 88 points (568 − 480) to the heights used in loadView
    // and switchToViewControllerAtIndex.
    iphoneOffsetAdder_ = screen.height() == 568 || screen.width() == 568 ? 88 : 0;
    // An empty factory or a null result falls back to the placeholder. A factory page is
    // re-parented so it is destroyed with the window.
    platform::ViewController* alarms = alarmListFactory() ? alarmListFactory()() : nullptr;
    if (alarms)
        alarms->setParent(this);
    else
        alarms = new EmptyAlarmsPage(this);
    // Order matters: the index here equals the tab item's tag set in loadView.
    allSettingsVC_ = {new ClockSettingsViewController(this), alarms, new WeatherSettingsViewController(this),
                      new MiscSettingsViewController(this), new HelpSettingsViewController(this)};
}

SettingsManagerViewController::~SettingsManagerViewController()
{
    // Also removes the observer when the window is destroyed without going through close.
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    // Deletes the current navigation controller explicitly; if it is already gone the QPointer is
    // null and the delete does nothing.
    delete selectedNavCon_.data();
}

platform::TabBar* SettingsManagerViewController::tabBar()
{
    // Calling view() makes the view load if it has not yet, so tabBar_ is set before it is
    // returned.
    view();
    return tabBar_;
}

void SettingsManagerViewController::loadView()
{
    const double h = 480 + iphoneOffsetAdder_;
    auto* v = new platform::View(QRectF(0, 0, 320, h));
    v->setBackgroundColor(platform::Color::whiteColor());
    tabBar_ = new platform::TabBar(v);
    // Pins the bar to the bottom of a 480- or 568-point-tall view.
    tabBar_->setFrame(QRectF(0, h - platform::TabBar::Height, 320, platform::TabBar::Height));
    QList<platform::TabBarItem*> items;
    const QStringList titles{QStringLiteral("Clock"), QStringLiteral("Alarms"), QStringLiteral("Weather"),
                             QStringLiteral("Misc"), QStringLiteral("Help")};
    for (int i = 0; i < titles.size(); ++i)
        items.append(new platform::TabBarItem(titles[i], SettingsImages::tabIcon(i), i));
    tabBar_->setItems(items);
    tabBar_->setDelegate(this);
    setView(v);
}

void SettingsManagerViewController::viewDidLoad()
{
    ViewController::viewDidLoad();
    // These flags make the first appearance build page 0 instead of forwarding to a controller
    // that does not exist yet.
    callingViewWillAppearForFirstTime_ = true;
    callingViewDidAppearForFirstTime_ = true;
    QPointer<SettingsManagerViewController> self(this);
    // The handler checks the QPointer, so it does nothing if the window is already gone.
    platform::NotificationCenter::defaultCenter().addObserver(this, NOTIFICATION_CLOSE_SETTINGS_WINDOW, [self](const platform::Notification&) {
        if (self)
            self->closeSettingsWindowNotification_Handler();
    });
    tabBar_->setTranslucent(false);
    tabBar_->setSelectedItem(tabBar_->items().value(0));
}

void SettingsManagerViewController::viewWillAppear(bool animated)
{
    ViewController::viewWillAppear(animated);
    appearance_ = Appearing;
    if (callingViewWillAppearForFirstTime_) {
        callingViewWillAppearForFirstTime_ = false;
        // With appearance_ now Appearing, the switch sends the new controller viewWillAppear
        // itself.
        switchToViewControllerAtIndex(0);
    } else if (selectedNavCon_) {
        selectedNavCon_->viewWillAppear(animated);
    }
}

void SettingsManagerViewController::viewDidAppear(bool animated)
{
    ViewController::viewDidAppear(animated);
    appearance_ = Shown;
    if (callingViewDidAppearForFirstTime_) {
        callingViewDidAppearForFirstTime_ = false;
        // Builds page 0 again in a fresh navigation controller. Because appearance_ is now Shown,
        // the switch sends it both viewWillAppear and viewDidAppear.
        switchToViewControllerAtIndex(0);
    } else if (selectedNavCon_) {
        selectedNavCon_->viewDidAppear(animated);
    }
}

// The page on screen hears the window leave, so an open picker reports.
void SettingsManagerViewController::viewWillDisappear(bool animated)
{
    ViewController::viewWillDisappear(animated);
    if (selectedNavCon_)
        selectedNavCon_->viewWillDisappear(animated);
}

void SettingsManagerViewController::viewDidDisappear(bool animated)
{
    ViewController::viewDidDisappear(animated);
    appearance_ = Hidden;
    if (selectedNavCon_)
        selectedNavCon_->viewDidDisappear(animated);
}

void SettingsManagerViewController::tabBarDidSelectItem(platform::TabBar*, platform::TabBarItem* item)
{
    if (item)
        switchToViewControllerAtIndex(item->tag());
}

void SettingsManagerViewController::switchToViewControllerAtIndex(int index)
{
    // A tag outside the pages is a layout mistake: nothing to show.
    if (index < 0 || index >= allSettingsVC_.size()) {
        qWarning("Settings window: no page at index %d", index);
        return;
    }
    platform::ViewController* page = allSettingsVC_[index];
    platform::View* window = view();
    auto* nav = new AppNavigationController(page, this);
    // 411 points, plus 88 on tall screens, plus 20 on system 7 or later; for example, 411 + 88 +
    // 20 = 519.
    const double height = 411 + iphoneOffsetAdder_ + (systemSevenOrLater() ? 20 : 0);
    nav->view()->setFrame(QRectF(0, 0, 320, height));
    nav->navigationBar()->setFrame(QRectF(0, 0, 320, 44));
    // The old controller gets disappear calls only when the window is not hidden, mirroring the
    // appear calls it was sent.
    if (platform::NavigationController* old = selectedNavCon_) {
        if (appearance_ != Hidden)
            old->viewWillDisappear(false);
        old->view()->removeFromSuperview();
        if (appearance_ != Hidden)
            old->viewDidDisappear(false);
        delete old;
    }
    window->addSubview(nav->view());
    // Sent behind the other subviews so the tab bar stays on top.
    window->sendSubviewToBack(nav->view());
    nav->layoutContent();
    selectedNavCon_ = nav;
    // Appearing sends only viewWillAppear, Shown sends both, and Hidden sends neither; the
    // window's own later appear methods forward them.
    if (appearance_ != Hidden)
        nav->viewWillAppear(false);
    if (appearance_ == Shown)
        nav->viewDidAppear(false);
}

void SettingsManagerViewController::closeSettingsWindowNotification_Handler()
{
    // Removing the observer first means a second post cannot dismiss the window twice.
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    dismissViewController(true);
}
