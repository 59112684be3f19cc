/*
 * Inserts a proxy between a navigation or tab-bar container and its existing delegate. Every
 * callback is logged and forwarded to the delegate that was there before. Completed navigation
 * shows and tab selections also count a page view on the analytics session. Proxies sit in a
 * static list for the life of the process, so containers can hold raw pointers to them. Each
 * callback body runs inside duzezuTrap, so a failure in logging, forwarding or counting is handled
 * there and never reaches the container.
 */
#include "analytics/DuzezuPageViewDelegate.h"

#include "analytics/DuzezuImpl.h"
#include "analytics/DuzezuUtil.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Log.h"

#include <exception>
#include <vector>

namespace {

// Every proxy ever made; used from the main thread only.
std::vector<std::unique_ptr<DuzezuPageViewDelegate>>& proxies()
{
    // Never shrunk, so every pointer handed to a container stays valid; proxyCount reports its
    // size.
    static std::vector<std::unique_ptr<DuzezuPageViewDelegate>> all;
    return all;
}

QString describe(const QObject* o)
{
    if (!o)
        return QStringLiteral("(null)");
    // For example, a QWidget named "home" is described as "QWidget home".
    return QStringLiteral("%1 %2").arg(QString::fromLatin1(o->metaObject()->className()), o->objectName());
}


} // namespace

DuzezuPageViewDelegate::DuzezuPageViewDelegate(DuzezuNavigationControllerDelegate* navigationDelegate,
                                               DuzezuTabBarControllerDelegate* tabDelegate)
    : navigationDelegate_(navigationDelegate), tabDelegate_(tabDelegate)
{
    // Logs only whether a previous delegate exists, not which one.
    DZ_LOG2(QStringLiteral("DuzezuPageViewDelegate: delegate[%1] created")
                .arg(navigationDelegate || tabDelegate ? QStringLiteral("host delegate") : QStringLiteral("(null)")));
}

DuzezuPageViewDelegate* DuzezuPageViewDelegate::createDelegateOnTarget(QObject* target)
{
    DuzezuPageViewDelegate* made = nullptr;
    // The container's current delegate is captured before the proxy replaces it, so calling this
    // again on the same container wraps the earlier proxy. A target that is neither kind of
    // container gets no proxy, and null is returned.
    if (auto* nav = dynamic_cast<DuzezuNavigationContainer*>(target)) {
        proxies().push_back(std::make_unique<DuzezuPageViewDelegate>(nav->navigationDelegate(), nullptr));
        made = proxies().back().get();
        nav->setNavigationDelegate(made);
    } else if (auto* tab = dynamic_cast<DuzezuTabBarContainer*>(target)) {
        proxies().push_back(std::make_unique<DuzezuPageViewDelegate>(nullptr, tab->tabBarDelegate()));
        made = proxies().back().get();
        tab->setTabBarDelegate(made);
    }
    return made;
}

int DuzezuPageViewDelegate::proxyCount() { return int(proxies().size()); }

// Queued through the session proxy, so the count is dropped if no session exists when the work
// runs.
void DuzezuPageViewDelegate::countPageView() { DuzezuImpl::instance().maybeIncrementPageView(); }

void DuzezuPageViewDelegate::navigationControllerWillShowViewController(QObject* nav,
                                                                        QObject* vc, bool animated)
{
    duzezuTrap([&] {
        DZ_LOG2(QStringLiteral("DuzezuPageViewDelegate: navigation controller [%1], view controller [%2], animated [%3]")
                    .arg(describe(nav), describe(vc))
                    .arg(int(animated)));
        if (navigationDelegate_)
            navigationDelegate_->navigationControllerWillShowViewController(nav, vc, animated);
    });
}

void DuzezuPageViewDelegate::navigationControllerDidShowViewController(QObject* nav,
                                                                       QObject* vc, bool animated)
{
    duzezuTrap([&] {
        // Forwarded first and counted after. The matching will-show callback only logs and
        // forwards.
        if (navigationDelegate_)
            navigationDelegate_->navigationControllerDidShowViewController(nav, vc, animated);
        DZ_LOG2(QStringLiteral("DuzezuPageViewDelegate: Navigation View [%1], incremented pageViewCount").arg(describe(nav)));
        countPageView();
    });
}

bool DuzezuPageViewDelegate::tabBarControllerShouldSelectViewController(QObject* tab,
                                                                        QObject* vc)
{
    // Stays true when there is no tab delegate or when its call throws, so selection is allowed by
    // default.
    bool answer = true;
    duzezuTrap([&] {
        DZ_LOG2(QStringLiteral("DuzezuPageViewDelegate: tabbar controller [%1] view controller [%2]").arg(describe(tab), describe(vc)));
        if (tabDelegate_)
            answer = tabDelegate_->tabBarControllerShouldSelectViewController(tab, vc);
    });
    return answer;
}

void DuzezuPageViewDelegate::tabBarControllerDidSelectViewController(QObject* tab,
                                                                     QObject* vc)
{
    duzezuTrap([&] {
        DZ_LOG2(QStringLiteral("DuzezuPageViewDelegate:  tabBarController [%1], viewController [%2], incremented pageViewCount")
                    .arg(describe(tab), describe(vc)));
        // Logged before forwarding, unlike the navigation case. The page view is counted whatever
        // the delegate answers, unless the delegate throws, which skips the count.
        if (tabDelegate_)
            tabDelegate_->tabBarControllerDidSelectViewController(tab, vc);
        countPageView();
    });
}

void DuzezuPageViewDelegate::tabBarControllerWillBeginCustomizingViewControllers(QObject* tab,
                                                                                 const QList<QObject*>& vcs)
{
    duzezuTrap([&] {
        // The second placeholder receives the number of view controllers, not their descriptions.
        DZ_LOG2(QStringLiteral("DuzezuPageViewDelegate: tabBarController [%1], viewController [%2]").arg(describe(tab)).arg(vcs.size()));
        if (tabDelegate_)
            tabDelegate_->tabBarControllerWillBeginCustomizingViewControllers(tab, vcs);
    });
}

void DuzezuPageViewDelegate::tabBarControllerWillEndCustomizingViewControllers(QObject* tab,
                                                                               const QList<QObject*>& vcs,
                                                                               bool changed)
{
    duzezuTrap([&] {
        DZ_LOG2(QStringLiteral("DuzezuPageViewDelegate: tabBarController [%1], viewController [%2], changed [%3]")
                    .arg(describe(tab))
                    .arg(vcs.size())
                    .arg(int(changed)));
        if (tabDelegate_)
            tabDelegate_->tabBarControllerWillEndCustomizingViewControllers(tab, vcs, changed);
    });
}

void DuzezuPageViewDelegate::tabBarControllerDidEndCustomizingViewControllers(QObject* tab,
                                                                              const QList<QObject*>& vcs,
                                                                              bool changed)
{
    duzezuTrap([&] {
        DZ_LOG2(QStringLiteral("DuzezuPageViewDelegate: tabBarController [%1], viewControllers [%2], changed [%3]")
                    .arg(describe(tab))
                    .arg(vcs.size())
                    .arg(int(changed)));
        if (tabDelegate_)
            tabDelegate_->tabBarControllerDidEndCustomizingViewControllers(tab, vcs, changed);
    });
}
