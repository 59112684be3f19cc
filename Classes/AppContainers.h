/*
 * Wraps the platform's navigation and tab bar controllers so the analytics page counter can attach
 * a delegate of its own type. Each container keeps a private Bridge registered as its platform
 * delegate, and a hook_ pointer that the analytics interfaces get and set. The bridge turns each
 * platform callback into the matching hook call.
 */
#pragma once
#include "analytics/DuzezuPageViewDelegate.h"

#include "platform/ui/NavigationController.h"
#include "platform/ui/TabBarController.h"

// The app's navigation and tab containers: the platform's, adoptable by
// the analytics page counter, whose delegate hooks they pass the
// platform's callbacks on to.
class AppNavigationController : public platform::NavigationController, public DuzezuNavigationContainer {
    Q_OBJECT
public:
    explicit AppNavigationController(platform::ViewController* root, QObject* parent = nullptr);

    DuzezuNavigationControllerDelegate* navigationDelegate() const override { return hook_; }
    void setNavigationDelegate(DuzezuNavigationControllerDelegate* d) override { hook_ = d; }

private:
    // Registered with the platform controller in the constructor; owner points back at the
    // enclosing container and is read on every callback.
    struct Bridge : platform::NavigationControllerDelegate {
        AppNavigationController* owner;
        void navigationControllerWillShowViewController(platform::NavigationController*, platform::ViewController* vc, bool animated) override;
        void navigationControllerDidShowViewController(platform::NavigationController*, platform::ViewController* vc, bool animated) override;
    };
    Bridge bridge_;
    // Null until the analytics side sets it; while it is null, the bridge drops callbacks.
    DuzezuNavigationControllerDelegate* hook_ = nullptr;
};

class AppTabBarController : public platform::TabBarController, public DuzezuTabBarContainer {
    Q_OBJECT
public:
    explicit AppTabBarController(QObject* parent = nullptr);

    DuzezuTabBarControllerDelegate* tabBarDelegate() const override { return hook_; }
    void setTabBarDelegate(DuzezuTabBarControllerDelegate* d) override { hook_ = d; }

private:
    struct Bridge : platform::TabBarControllerDelegate {
        AppTabBarController* owner;
        bool tabBarControllerShouldSelectViewController(platform::TabBarController*, platform::ViewController* vc) override;
        void tabBarControllerDidSelectViewController(platform::TabBarController*, platform::ViewController* vc) override;
    };
    Bridge bridge_;
    // The bridge reads this on each call, so replacing it takes effect at the next callback.
    DuzezuTabBarControllerDelegate* hook_ = nullptr;
};
