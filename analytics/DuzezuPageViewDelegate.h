#pragma once
#include <QList>
#include <QObject>

#include <memory>


// The delegate hooks of navigation and tab containers that page counting
// needs. Containers and pages are the UI layer's view controllers, seen here
// as plain objects (analytics links no GUI library). Every callback has a default body, so a host delegate overrides
// only what it wants; shouldSelect answers yes unless overridden.
class DuzezuNavigationControllerDelegate {
public:
    virtual ~DuzezuNavigationControllerDelegate() = default;
    virtual void navigationControllerWillShowViewController(QObject* /*nav*/,
                                                            QObject* /*vc*/, bool /*animated*/) {}
    virtual void navigationControllerDidShowViewController(QObject* /*nav*/,
                                                           QObject* /*vc*/, bool /*animated*/) {}
};

class DuzezuTabBarControllerDelegate {
public:
    virtual ~DuzezuTabBarControllerDelegate() = default;
    virtual bool tabBarControllerShouldSelectViewController(QObject* /*tab*/,
                                                            QObject* /*vc*/) { return true; }
    virtual void tabBarControllerDidSelectViewController(QObject* /*tab*/,
                                                         QObject* /*vc*/) {}
    virtual void tabBarControllerWillBeginCustomizingViewControllers(QObject* /*tab*/,
                                                                     const QList<QObject*>& /*vcs*/) {}
    virtual void tabBarControllerWillEndCustomizingViewControllers(QObject* /*tab*/,
                                                                   const QList<QObject*>& /*vcs*/,
                                                                   bool /*changed*/) {}
    virtual void tabBarControllerDidEndCustomizingViewControllers(QObject* /*tab*/,
                                                                  const QList<QObject*>& /*vcs*/,
                                                                  bool /*changed*/) {}
};

// What a navigation or tab container offers so its delegate can be
// replaced. The containers of the UI layer adopt these.
class DuzezuNavigationContainer {
public:
    virtual ~DuzezuNavigationContainer() = default;
    virtual DuzezuNavigationControllerDelegate* navigationDelegate() const = 0;
    virtual void setNavigationDelegate(DuzezuNavigationControllerDelegate* d) = 0;
};

class DuzezuTabBarContainer {
public:
    virtual ~DuzezuTabBarContainer() = default;
    virtual DuzezuTabBarControllerDelegate* tabBarDelegate() const = 0;
    virtual void setTabBarDelegate(DuzezuTabBarControllerDelegate* d) = 0;
};

// Stands in as a container's delegate: passes every callback on to the
// delegate the container had before and counts a page view for each view
// shown or tab selected. Proxies live to the end of the process (a
// container does not own its delegate).
class DuzezuPageViewDelegate final : public DuzezuNavigationControllerDelegate, public DuzezuTabBarControllerDelegate {
public:
    // Installs a proxy on a navigation or tab container; anything else is
    // left alone. Returns the proxy, or null.
    static DuzezuPageViewDelegate* createDelegateOnTarget(QObject* target);
    // Tests: how many proxies were ever made.
    static int proxyCount();

    DuzezuPageViewDelegate(DuzezuNavigationControllerDelegate* navigationDelegate, DuzezuTabBarControllerDelegate* tabDelegate);

    DuzezuNavigationControllerDelegate* navigationDelegate() const { return navigationDelegate_; }
    DuzezuTabBarControllerDelegate* tabBarDelegate() const { return tabDelegate_; }

    void navigationControllerWillShowViewController(QObject* nav, QObject* vc, bool animated) override;
    void navigationControllerDidShowViewController(QObject* nav, QObject* vc, bool animated) override;
    bool tabBarControllerShouldSelectViewController(QObject* tab, QObject* vc) override;
    void tabBarControllerDidSelectViewController(QObject* tab, QObject* vc) override;
    void tabBarControllerWillBeginCustomizingViewControllers(QObject* tab,
                                                             const QList<QObject*>& vcs) override;
    void tabBarControllerWillEndCustomizingViewControllers(QObject* tab,
                                                           const QList<QObject*>& vcs, bool changed) override;
    void tabBarControllerDidEndCustomizingViewControllers(QObject* tab,
                                                          const QList<QObject*>& vcs, bool changed) override;

private:
    static void countPageView();
    DuzezuNavigationControllerDelegate* navigationDelegate_;
    DuzezuTabBarControllerDelegate* tabDelegate_;
};
