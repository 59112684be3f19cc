#pragma once
#include "platform/foundation/WeakDelegate.h"
#include "platform/ui/KeyboardNavigation.h"
#include "platform/ui/View.h"

#include <QObject>
#include <QPointer>

#include <functional>

namespace platform {

class ViewControllerTransitioningDelegate;

// Interface orientations: 1 and 2 portrait, 3 and 4 landscape.
enum InterfaceOrientation {
    InterfaceOrientationPortrait = 1,
    InterfaceOrientationPortraitUpsideDown = 2,
    InterfaceOrientationLandscapeRight = 3,
    InterfaceOrientationLandscapeLeft = 4,
};
inline bool isLandscape(int o) { return o == 3 || o == 4; }
inline bool isPortrait(int o) { return o == 1 || o == 2; }
// Masks of supportedInterfaceOrientations: bit (1 << orientation).
enum InterfaceOrientationMask { InterfaceOrientationMaskPortrait = 1 << 1, InterfaceOrientationMaskAll = 30 };

enum ModalTransitionStyle {
    ModalTransitionStyleCoverVertical = 0,
    ModalTransitionStyleFlipHorizontal = 1,
    ModalTransitionStyleCrossDissolve = 2,
};

// A screen's controller. Its view is made on first use (loadView, then
// viewDidLoad). Appearance callbacks come in the platform's order:
//  - as the window's root: will/did appear when the window is first shown;
//  - presenting B modally from A: A willDisappear, B willAppear, (the
//    transition), B didAppear, A didDisappear; dismissing: B willDisappear,
//    A willAppear, (the transition), A didAppear, B didDisappear.
// A controller whose view is just added to another view as a subview gets
// no callbacks: its owner tells it.
class ViewController : public QObject {
    Q_OBJECT
public:
    explicit ViewController(QObject* parent = nullptr);
    ~ViewController() override;

    View* view();
    bool isViewLoaded() const { return view_ != nullptr; }
    static ViewController* forView(const QWidget* view);

    virtual void loadView();
    virtual void viewDidLoad() {}
    virtual void viewWillAppear(bool /*animated*/) {}
    virtual void viewDidAppear(bool /*animated*/) {}
    virtual void viewWillDisappear(bool /*animated*/) {}
    virtual void viewDidDisappear(bool /*animated*/) {}
    virtual void didReceiveMemoryWarning() {}

    // Modal presentation. The presenting controller owns the presented one
    // until it is dismissed; one presented controller at a time.
    void presentViewController(ViewController* controller, bool animated, std::function<void()> completion = {});
    // On the presenting or the presented controller.
    void dismissViewController(bool animated, std::function<void()> completion = {});
    ViewController* presentedViewController() const { return presented_; }
    ViewController* presentingViewController() const { return presenting_; }
    int modalTransitionStyle() const { return transitionStyle_; }
    void setModalTransitionStyle(int style) { transitionStyle_ = style; }
    bool isBeingPresentedOrDismissed() const { return transitioning_; }
    // For something more urgent shown on this one's view (a ring): the
    // screens it presented wait hidden and untouched (no appearance calls),
    // with the keyboard focus in them, while this view shows over them,
    // appears again and turns with the device, and `focus` takes the keys.
    // Given back, they show as they were, turned as they need, and this view
    // disappears again. Asked during this one's presentation or dismissal,
    // it takes effect as that ends.
    void setPresentedSetAside(bool aside, QWidget* focus = nullptr);
    bool isPresentedSetAside() const { return asideApplied_; }
    // Off: a controller that others keep (a sheet kept for reuse) stays
    // theirs while presented, and is not deleted when dismissed.
    bool isOwnedByPresenter() const { return ownedByPresenter_; }
    void setOwnedByPresenter(bool owned) { ownedByPresenter_ = owned; }
    // Animates this controller's own animated presentation and dismissal
    // when it answers with an animator (possibly interactive; such a
    // transition may be cancelled, which undoes it). Not owned.
    ViewControllerTransitioningDelegate* transitioningDelegate() const { return transitioningDelegate_.get(); }
    void setTransitioningDelegate(ViewControllerTransitioningDelegate* d);

    // Rotation.
    int interfaceOrientation() const;
    virtual bool shouldAutorotateToInterfaceOrientation(int orientation) { return orientation == 1; }
    virtual bool shouldAutorotate() { return true; }
    virtual int supportedInterfaceOrientations() { return InterfaceOrientationMaskPortrait; }
    virtual void willRotateToInterfaceOrientation(int /*orientation*/, double /*duration*/) {}
    virtual void didRotateFromInterfaceOrientation(int /*from*/) {}
    virtual bool prefersStatusBarHidden() { return false; }

    // Touches passed on by the view; by default on to the view's superview.
    virtual void touchesBegan(const TouchSet& touches);
    virtual void touchesMoved(const TouchSet& touches);
    virtual void touchesEnded(const TouchSet& touches);
    virtual void touchesCancelled(const TouchSet& touches);

    // The window's root: appearance follows the window being shown.
    void attachAsRootOf(QWidget* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // For loadView overrides: the view this controller manages.
    void setView(View* view) { view_ = view; }

private:
    friend class NavigationController;
    // Before presenting: turns the interface when `presented` does not
    // support the current orientation.
    void turnToSupportedOrientationFor(ViewController* presented);
    // `undone` runs instead of `done` when a custom transition is cancelled.
    void runTransition(ViewController* from, ViewController* to, bool forward, bool animated, std::function<void()> done,
                       std::function<void()> undone);
    bool runCustomTransition(QWidget* window, ViewController* from, ViewController* to, bool forward,
                             std::function<void()>& done, std::function<void()>& undone);
    // The screens presented over this one, and over those, bottom to top
    // as they lie on the window.
    QList<ViewController*> screensPresentedOver() const;
    void applyAside();
    void endAside();

    QPointer<View> view_;
    QPointer<ViewController> presented_;
    QPointer<ViewController> presenting_;
    QPointer<QWidget> rootWindow_;
    int transitionStyle_ = ModalTransitionStyleCoverVertical;
    bool transitioning_ = false;
    bool appeared_ = false;
    bool ownedByPresenter_ = true;
    WeakDelegate<ViewControllerTransitioningDelegate> transitioningDelegate_;
    // Where the keyboard focus was as a screen it opened covered it; given
    // back when it shows again.
    KeptFocus coveredFocus_;
    // The presented screens set aside: wanted, and done (their views hidden
    // here, and where their focus was).
    bool asideWanted_ = false;
    bool asideApplied_ = false;
    QPointer<QWidget> asideFocus_;
    QList<QPointer<View>> asideHidden_;
    KeptFocus asideKept_;
};

// Turns the key window to an interface orientation (desktop: a keyboard
// shortcut or the command line). The top-most controller must allow it.
// Returns whether the window now has that orientation.
bool rotateInterfaceOrientation(int orientation);
// The main screen in points for an orientation (landscape swaps the sides).
QSize screenSizeForOrientation(int orientation);
// The main screen's bounds in points, turned as the interface is now.
QRectF screenBounds();
// Status bar: hidden or not; the fade is not drawn on a desktop.
void setStatusBarHidden(bool hidden, bool animated);

} // namespace platform
