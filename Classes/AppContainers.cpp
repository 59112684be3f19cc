/*
 * Each container registers its own Bridge as the platform delegate. The bridge forwards every
 * platform callback to the analytics hook set on that container, and passes the container itself
 * where the platform passed its controller. With no hook set, show callbacks do nothing and tab
 * selection is allowed.
 */
#include "Classes/AppContainers.h"

AppNavigationController::AppNavigationController(platform::ViewController* root, QObject* parent)
    : NavigationController(root, parent)
{
    // Set before registering, because every bridge callback reaches the hook through owner.
    bridge_.owner = this;
    setDelegate(&bridge_);
}

void AppNavigationController::Bridge::navigationControllerWillShowViewController(platform::NavigationController*,
                                                                                 platform::ViewController* vc, bool animated)
{
    if (owner->hook_)
        owner->hook_->navigationControllerWillShowViewController(owner, vc, animated);
}

void AppNavigationController::Bridge::navigationControllerDidShowViewController(platform::NavigationController*,
                                                                                platform::ViewController* vc, bool animated)
{
    if (owner->hook_)
        owner->hook_->navigationControllerDidShowViewController(owner, vc, animated);
}

AppTabBarController::AppTabBarController(QObject* parent) : TabBarController(parent)
{
    bridge_.owner = this;
    setDelegate(&bridge_);
}

bool AppTabBarController::Bridge::tabBarControllerShouldSelectViewController(platform::TabBarController*, platform::ViewController* vc)
{
    // No hook means no veto, so every tab may be selected.
    return owner->hook_ ? owner->hook_->tabBarControllerShouldSelectViewController(owner, vc) : true;
}

void AppTabBarController::Bridge::tabBarControllerDidSelectViewController(platform::TabBarController*, platform::ViewController* vc)
{
    if (owner->hook_)
        owner->hook_->tabBarControllerDidSelectViewController(owner, vc);
}
