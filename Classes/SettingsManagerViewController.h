#pragma once
#include "platform/ui/NavigationController.h"
#include "platform/ui/TabBarController.h"
#include "platform/ui/ViewController.h"

#include <QList>
#include <QPointer>

#include <functional>

// The modal settings window: a tab bar over five pages (clock, alarms,
// weather, misc, help), the selected page inside a fresh navigation
// controller so it has a bar with its title and "Close" and can push
// pickers. Any page closes the window by posting
// NOTIFICATION_CLOSE_SETTINGS_WINDOW.
class SettingsManagerViewController : public platform::ViewController, public platform::TabBarDelegate {
    Q_OBJECT
public:
    // Makes the alarm list page (tab 1); the window owns what it returns.
    // Without one the tab shows an empty "Alarms" page.
    using PageFactory = std::function<platform::ViewController*()>;
    static void setAlarmListPageFactory(PageFactory factory);

    // The window most recently made (null once it is gone).
    static SettingsManagerViewController* me();
    // The "Close" button every page has on the left of its bar.
    static void installCloseButton(platform::ViewController* page);

    explicit SettingsManagerViewController(QObject* parent = nullptr);
    ~SettingsManagerViewController() override;

    platform::TabBar* tabBar();
    const QList<platform::ViewController*>& allSettingsVC() const { return allSettingsVC_; }
    platform::NavigationController* selectedNavCon() const { return selectedNavCon_; }
    int iphoneOffsetAdder() const { return iphoneOffsetAdder_; }

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    void tabBarDidSelectItem(platform::TabBar* tabBar, platform::TabBarItem* item) override;
    void switchToViewControllerAtIndex(int index);
    void closeSettingsWindowNotification_Handler();

    bool prefersStatusBarHidden() override { return false; }
    bool shouldAutorotate() override { return false; }
    bool shouldAutorotateToInterfaceOrientation(int orientation) override { return orientation == 1; }
    int supportedInterfaceOrientations() override { return platform::InterfaceOrientationMaskPortrait; }

private:
    enum Appearance { Hidden, Appearing, Shown };

    platform::TabBar* tabBar_ = nullptr;
    QList<platform::ViewController*> allSettingsVC_;
    QPointer<platform::NavigationController> selectedNavCon_;
    bool callingViewWillAppearForFirstTime_ = false;
    bool callingViewDidAppearForFirstTime_ = false;
    int iphoneOffsetAdder_ = 0;
    Appearance appearance_ = Hidden;
};
