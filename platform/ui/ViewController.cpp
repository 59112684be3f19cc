/*
 * Runs a screen's controller: it makes the view lazily, reports appearances of a root window's
 * view through an event filter, and performs modal presentation and dismissal.
 * presentViewController and dismissViewController link the two controllers through presented_ and
 * presenting_, send the appearance callbacks, and hand the finish to runTransition. runTransition
 * either calls the finish at once, hands it to a transitioning delegate's animator, or animates
 * snapshots on an overlay. transitioning_ on both controllers blocks a second presentation,
 * dismissal or set-aside until the finish runs. The set-aside and rotation code read that chain to
 * find the screen on top, and turn the interface through Application's status-bar orientation.
 */
#include "platform/ui/ViewController.h"

#include "platform/foundation/Application.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/ViewControllerTransitioning.h"
#include "platform/ui/Window.h"

#include <QEvent>
#include <QPainter>
#include <QTimer>
#include <QTransform>
#include <QVariantAnimation>

namespace platform {
namespace {

// Dynamic property on a controller's view that holds the controller; view() sets it and forView
// reads it, so a controller can be found from a bare QWidget.
const char* const kControllerProperty = "platformViewController";

// Paints a modal transition between snapshots of the two views.
class TransitionOverlay : public QWidget {
public:
    // Covers the whole window as its top child, so the screens beneath are hidden while it
    // animates. With WA_OpaquePaintEvent, Qt does not clear it before each paint.
    TransitionOverlay(QWidget* window, QPixmap from, QPixmap to, int style, bool forward)
        : QWidget(window), from_(std::move(from)), to_(std::move(to)), style_(style), forward_(forward)
    {
        setGeometry(window->rect());
        setAttribute(Qt::WA_OpaquePaintEvent);
        show();
        raise();
    }
    // t runs from 0 to 1, following the eased animation value; each step schedules a repaint.
    void setProgress(double t)
    {
        t_ = t;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        // The black shows where the turned snapshot no longer covers the window, such as when it
        // is edge-on.
        p.fillRect(rect(), Qt::black);
        p.setRenderHint(QPainter::SmoothPixmapTransform, true);
        const double w = width(), h = height();
        switch (style_) {
        case ModalTransitionStyleFlipHorizontal: {
            // First half turns the old view edge-on, second half the new one
            // back to face the viewer.
            const bool firstHalf = t_ < 0.5;
            // At t = 0.25 the old view is at 45°; at t = 0.5 the new one starts at -90°, so it is
            // edge-on; at t = 0.75 it is at -45°; at t = 1 it is at 0°. Going backward mirrors the
            // direction of the turn.
            const double angle = firstHalf ? t_ * 180.0 : (t_ - 1.0) * 180.0;
            QTransform tr;
            tr.translate(w / 2, h / 2);
            tr.rotate(forward_ ? angle : -angle, Qt::YAxis);
            tr.translate(-w / 2, -h / 2);
            p.setTransform(tr);
            p.drawPixmap(0, 0, firstHalf ? from_ : to_);
            break;
        }
        // The new snapshot fades in over the old one, at opacity t.
        case ModalTransitionStyleCrossDissolve:
            p.drawPixmap(0, 0, from_);
            p.setOpacity(t_);
            p.drawPixmap(0, 0, to_);
            break;
        // Cover vertical. Presenting, the new screen slides up from the bottom: with h = 480 and t
        // = 0.25 its top is at y = 360. Dismissing, the presented screen slides down off the one
        // beneath it.
        default:
            if (forward_) {
                p.drawPixmap(0, 0, from_);
                p.drawPixmap(0, int(h * (1.0 - t_)), to_);
            } else {
                p.drawPixmap(0, 0, to_);
                p.drawPixmap(0, int(h * t_), from_);
            }
            break;
        }
    }

private:
    QPixmap from_, to_;
    int style_;
    bool forward_;
    double t_ = 0.0;
};

// Null when there is no key window or it is not a Window.
Window* keyWindow() { return qobject_cast<Window*>(Application::shared().keyWindow()); }

// Declared here because applyAside and dismissal use it before its definition in the later
// anonymous namespace.
bool followDevice();

} // namespace

ViewController::ViewController(QObject* parent) : QObject(parent) {}

// Only while the presenter still points at this controller is the presentation undone. The
// presenter's view is shown again unless its own hidden flag is set.
ViewController::~ViewController()
{
    // A presented controller that its keeper deletes gives the screen back,
    // and its view, which the presentation put on the screen, goes with it.
    bool presented = false;
    if (presenting_ && presenting_->presented_ == this) {
        presented = true;
        ViewController* p = presenting_;
        p->presented_ = nullptr;
        p->transitioning_ = false;
        if (p->view_)
            p->view_->QWidget::setVisible(!p->view_->isHidden());
    }
    if (rootWindow_)
        rootWindow_->removeEventFilter(this);
    // A presented view is parented to the window, so it is deleted here; a view with no parent has
    // no other owner; a view sitting inside another view is left to that parent.
    if (view_ && (presented || !view_->parent()))
        delete view_.data();
}

// Makes the view on first call. An overriding loadView that leaves view_ unset gets a plain View.
// The links to the controller are set both ways before viewDidLoad, which therefore runs once,
// with a view.
View* ViewController::view()
{
    if (!view_) {
        loadView();
        if (!view_)
            view_ = new View;
        view_->setViewController(this);
        view_->setProperty(kControllerProperty, QVariant::fromValue(static_cast<QObject*>(this)));
        viewDidLoad();
    }
    return view_;
}

// Default view: sized to the screen in the current interface orientation, so 320x480 in points
// becomes 480x320 when landscape.
void ViewController::loadView()
{
    auto* v = new View;
    v->setFrame(QRectF(QPointF(0, 0), screenSizeForOrientation(interfaceOrientation())));
    view_ = v;
}

// Null for a null widget, or for one without the controller property.
ViewController* ViewController::forView(const QWidget* view)
{
    if (!view)
        return nullptr;
    return qobject_cast<ViewController*>(view->property(kControllerProperty).value<QObject*>());
}

// The interface orientation is the status bar's, not the device's; the two differ until
// followDevice turns the interface.
int ViewController::interfaceOrientation() const { return Application::shared().statusBarOrientation(); }

// Passed on to the view's superview; dropped when the view is not loaded or has no superview.
void ViewController::touchesBegan(const TouchSet& t)
{
    if (view_ && view_->superview())
        view_->superview()->touchesBegan(t);
}
void ViewController::touchesMoved(const TouchSet& t)
{
    if (view_ && view_->superview())
        view_->superview()->touchesMoved(t);
}
void ViewController::touchesEnded(const TouchSet& t)
{
    if (view_ && view_->superview())
        view_->superview()->touchesEnded(t);
}
void ViewController::touchesCancelled(const TouchSet& t)
{
    if (view_ && view_->superview())
        view_->superview()->touchesCancelled(t);
}

// ------------------------------------------------------------------ root

void ViewController::attachAsRootOf(QWidget* window)
{
    // Calling it again moves the filter to the new window; a null window only detaches.
    if (rootWindow_)
        rootWindow_->removeEventFilter(this);
    rootWindow_ = window;
    if (!window)
        return;
    window->installEventFilter(this);
    // If the window is already showing, it appears at once. viewDidAppear is queued to the next
    // event-loop pass, after viewWillAppear.
    if (window->isVisible() && !appeared_) {
        appeared_ = true;
        viewWillAppear(false);
        QTimer::singleShot(0, this, [this] { viewDidAppear(false); });
    }
}

bool ViewController::eventFilter(QObject* watched, QEvent* event)
{
    // The window system's own show and hide (minimise, restore) are not
    // appearances: the app goes to the background instead.
    if (watched == rootWindow_ && !event->spontaneous()) {
        if (event->type() == QEvent::Show && !appeared_) {
            appeared_ = true;
            viewWillAppear(false);
            // If the window is hidden again before the timer fires, appeared_ is false by then and
            // viewDidAppear is skipped.
            QTimer::singleShot(0, this, [this] {
                if (appeared_)
                    viewDidAppear(false);
            });
        } else if (event->type() == QEvent::Hide && appeared_) {
            appeared_ = false;
            viewWillDisappear(false);
            viewDidDisappear(false);
        }
    }
    // The event is only watched, never consumed.
    return QObject::eventFilter(watched, event);
}

// ------------------------------------------------------------------ modal

void ViewController::runTransition(ViewController* from, ViewController* to, bool forward, bool animated,
                                   std::function<void()> done, std::function<void()> undone)
{
    // Without animation the finish runs before this returns. That covers: animation not asked for,
    // disabled globally, no window, or the window hidden.
    QWidget* window = screenOf(view());
    if (!animated || !View::areAnimationsEnabled() || !window || !window->isVisible()) {
        done();
        return;
    }
    if (runCustomTransition(window, from, to, forward, done, undone))
        return;
    // The style is always the presented controller's: `to` when presenting, `from` when
    // dismissing.
    const int style = forward ? to->transitionStyle_ : from->transitionStyle_;
    // The snapshots are taken now, after the caller has shown and raised the views; the live views
    // stay hidden under the overlay until done.
    const QPixmap a = from->view()->grab();
    const QPixmap b = to->view()->grab();
    auto* overlay = new TransitionOverlay(window, a, b, style, forward);
    auto* anim = new QVariantAnimation(overlay);
    anim->setStartValue(0.0);
    anim->setEndValue(1.0);
    // A flip lasts 750 ms, the other styles 400 ms.
    anim->setDuration(style == ModalTransitionStyleFlipHorizontal ? 750 : 400);
    anim->setEasingCurve(QEasingCurve::InOutQuad);
    QObject::connect(anim, &QVariantAnimation::valueChanged, overlay, [overlay](const QVariant& v) { overlay->setProgress(v.toDouble()); });
    // The animation is the overlay's child, so deleting the overlay also deletes it; done runs
    // after the overlay is hidden.
    QObject::connect(anim, &QVariantAnimation::finished, overlay, [overlay, done = std::move(done)] {
        overlay->hide();
        overlay->deleteLater();
        done();
    });
    anim->start();
}

void ViewController::setTransitioningDelegate(ViewControllerTransitioningDelegate* d) { transitioningDelegate_.set(d); }

// The delegate asked is the presented controller's, in both directions. It returns false while
// done and undone are still untouched, so runTransition can fall back to the snapshots.
bool ViewController::runCustomTransition(QWidget* window, ViewController* from, ViewController* to, bool forward,
                                         std::function<void()>& done, std::function<void()>& undone)
{
    ViewController* moving = forward ? to : from;
    ViewControllerTransitioningDelegate* d = moving->transitioningDelegate();
    if (!d)
        return false;
    ViewControllerAnimatedTransitioning* animator =
        forward ? d->animationControllerForPresentedController(to, from, from) : d->animationControllerForDismissedController(from);
    if (!animator)
        return false;
    ViewControllerInteractiveTransitioning* interaction =
        forward ? d->interactionControllerForPresentation(animator) : d->interactionControllerForDismissal(animator);
    // Only here are done and undone moved into the context's completion: completed calls done,
    // cancelled calls undone if there is one. The context is given the window as its last
    // argument.
    auto* context = new ViewControllerTransitionContext(
        window, from, to, interaction != nullptr,
        [done = std::move(done), undone = std::move(undone)](bool completed) {
            if (completed)
                done();
            else if (undone)
                undone();
        },
        window);
    // The animator is started before any interaction controller, so the interaction can drive an
    // animation that is already set up.
    animator->animateTransition(*context);
    if (interaction)
        interaction->startInteractiveTransition(*context);
    return true;
}

// Setting aside during a presentation is deferred: presentation's done calls applyAside if
// asideWanted_ is still set. Giving back takes effect at once.
void ViewController::setPresentedSetAside(bool aside, QWidget* focus)
{
    asideWanted_ = aside;
    asideFocus_ = focus;
    if (!aside)
        endAside();
    else if (!transitioning_)
        applyAside();
}

// screen is the view's parent widget. Its children are in stacking order, bottom to top, so the
// list comes out in that order too.
QList<ViewController*> ViewController::screensPresentedOver() const
{
    QList<ViewController*> over;
    QWidget* screen = view_ ? view_->parentWidget() : nullptr;
    if (!screen)
        return over;
    // The screen a controller lies in: its own, or the one whose view holds
    // it (the top of a navigation stack presents too: the songs picker).
    const auto holder = [screen](ViewController* c) -> ViewController* {
        QWidget* w = c->view_;
        while (w && w->parentWidget() != screen)
            w = w->parentWidget();
        return forView(w);
    };
    // In the screen's stacking order, bottom to top.
    for (QObject* o : screen->children()) {
        ViewController* c = o->isWidgetType() ? forView(static_cast<QWidget*>(o)) : nullptr;
        if (!c || c == this)
            continue;
        // holder maps each presenter to the controller whose view lies directly in the screen. For
        // example, this presents N, and N's top screen T presents S: S's chain goes T, then
        // holder(T) = N, then N's presenter is this, so S is counted.
        for (ViewController* p = c->presenting_; p; p = p->presenting_) {
            p = holder(p);
            if (p == this) {
                over << c;
                break;
            }
            if (!p)
                break;
        }
    }
    return over;
}

void ViewController::applyAside()
{
    // No-op if it is already applied, if nothing is presented, or during a transition;
    // presentation's done calls it again.
    if (asideApplied_ || !presented_ || transitioning_)
        return;
    const QList<ViewController*> over = screensPresentedOver();
    // The focus of the topmost screen is kept, so endAside can give it back there.
    if (!over.isEmpty())
        asideKept_ = keepKeyboardFocus(over.last()->view());
    // Only screens visible now are hidden and recorded, so endAside shows again just those and no
    // screen hidden for another reason.
    for (ViewController* c : over)
        if (c->view_ && c->view_->isVisible()) {
            asideHidden_ << c->view_;
            c->view_->QWidget::setVisible(false);
        }
    asideApplied_ = true;
    viewWillAppear(false);
    View* mine = view();
    mine->QWidget::setVisible(!mine->isHidden());
    mine->raise();
    viewDidAppear(false);
    // This screen is now on top (topController stops here), so the interface may turn to the
    // device.
    followDevice();
    if (asideFocus_ && asideFocus_->isVisible())
        focusByKeyboard(asideFocus_);
}

void ViewController::endAside()
{
    if (!asideApplied_)
        return;
    asideApplied_ = false;
    // The state is taken and emptied first, so it is cleared even on the early return below, where
    // the kept focus is dropped.
    const QList<QPointer<View>> hidden = std::exchange(asideHidden_, {});
    const KeptFocus kept = std::exchange(asideKept_, {});
    const QList<ViewController*> over = screensPresentedOver();
    if (!presented_ || over.isEmpty())
        return;
    // Back in a shape the screen on top takes.
    turnToSupportedOrientationFor(over.last());
    viewWillDisappear(false);
    // Raised in stacking order, so they lie above this view as before.
    for (ViewController* c : over)
        if (c->view_ && hidden.contains(c->view_)) {
            c->view_->QWidget::setVisible(!c->view_->isHidden());
            c->view_->raise();
        }
    view()->QWidget::setVisible(false);
    viewDidDisappear(false);
    restoreKeyboardFocus(kept);
}

void ViewController::presentViewController(ViewController* controller, bool animated, std::function<void()> completion)
{
    // Ignored for a null controller, for this controller itself, while one is already presented,
    // or mid-transition.
    if (!controller || presented_ || transitioning_ || controller == this)
        return;
    // A screen that cannot show in the current orientation turns the
    // interface to one it supports first, as the phone does.
    turnToSupportedOrientationFor(controller);
    QWidget* window = screenOf(view());
    coveredFocus_ = keepKeyboardFocus(view());
    presented_ = controller;
    controller->presenting_ = this;
    // Parenting to the presenter makes deleting the presenter also delete the presented
    // controller.
    if (controller->ownedByPresenter_)
        controller->setParent(this);
    controller->transitioning_ = transitioning_ = true;
    View* v = controller->view();
    // The presented view lies on the window over the presenter's, sized to the screen in the
    // turned orientation.
    v->setParent(window);
    v->setFrame(screenBounds());
    viewWillDisappear(animated);
    controller->viewWillAppear(animated);
    // Shown and raised before runTransition, so it exists on screen for the snapshot and the
    // delegate.
    v->QWidget::setVisible(!v->isHidden());
    v->raise();
    QPointer<ViewController> self(this), other(controller);
    runTransition(
        this, controller, true, animated,
        [self, other, animated, completion = std::move(completion)] {
            // The transition may end after either controller has been deleted, so each is reached
            // through a QPointer.
            if (!self || !other)
                return;
            self->view()->QWidget::setVisible(false);
            self->transitioning_ = other->transitioning_ = false;
            other->viewDidAppear(animated);
            self->viewDidDisappear(animated);
            if (completion)
                completion();
            // self is checked again because completion may delete it.
            if (self && self->asideWanted_)
                self->applyAside();
        },
        // A cancelled presentation: the screen goes again, as if dismissed.
        [self, other, animated] {
            if (self) {
                self->transitioning_ = false;
                self->presented_ = nullptr;
            }
            if (other) {
                other->transitioning_ = false;
                other->presenting_ = nullptr;
                other->viewWillDisappear(animated);
            }
            if (self)
                self->viewWillAppear(animated);
            if (other) {
                other->view()->QWidget::setVisible(false);
                other->view()->setParent(nullptr);
                other->viewDidDisappear(animated);
            }
            if (self)
                self->viewDidAppear(animated);
            if (other && other->ownedByPresenter_)
                other->deleteLater();
        });
}

void ViewController::dismissViewController(bool animated, std::function<void()> completion)
{
    // Called on the presented controller (nothing presented): the call goes to its presenter.
    if (!presented_) {
        if (presenting_)
            presenting_->dismissViewController(animated, std::move(completion));
        return;
    }
    if (transitioning_)
        return;
    ViewController* controller = presented_;
    controller->transitioning_ = transitioning_ = true;
    controller->viewWillDisappear(animated);
    viewWillAppear(animated);
    View* mine = view();
    // The presenter's view is shown beneath, and the presented one is raised, so the transition
    // reveals the presenter.
    mine->QWidget::setVisible(!mine->isHidden());
    controller->view()->raise();
    QPointer<ViewController> self(this), other(controller);
    runTransition(
        controller, this, false, animated,
        [self, other, animated, completion = std::move(completion)] {
            if (!self)
                return;
            self->transitioning_ = false;
            self->presented_ = nullptr;
            if (other) {
                other->transitioning_ = false;
                other->presenting_ = nullptr;
                other->view()->QWidget::setVisible(false);
            }
            self->viewDidAppear(animated);
            if (other) {
                other->viewDidDisappear(animated);
                // The view leaves the window but lives on with a controller that is kept, to be
                // presented again.
                other->view()->setParent(nullptr);
                if (other->ownedByPresenter_)
                    other->deleteLater();
            }
            // The focus saved when this screen was covered goes back, and the saved value is
            // emptied.
            restoreKeyboardFocus(std::exchange(self->coveredFocus_, {}));
            // Back on a screen that may turn: follow the device again.
            followDevice();
            if (completion)
                completion();
        },
        // A cancelled dismissal: the presented screen stays.
        [self, other, animated] {
            if (!self)
                return;
            self->transitioning_ = false;
            self->viewWillDisappear(animated);
            if (other) {
                other->transitioning_ = false;
                other->viewWillAppear(animated);
            }
            self->view()->QWidget::setVisible(false);
            self->viewDidDisappear(animated);
            if (other)
                other->viewDidAppear(animated);
        });
}

// ------------------------------------------------------------------ screen

QSize screenSizeForOrientation(int orientation)
{
    const QSize s = Application::shared().mainScreenSize();
    // Landscape swaps the sides: 320x480 becomes 480x320.
    return isLandscape(orientation) ? s.transposed() : s;
}

QRectF screenBounds() { return QRectF(QPointF(0, 0), QSizeF(screenSizeForOrientation(Application::shared().statusBarOrientation()))); }

void setStatusBarHidden(bool hidden, bool /*animated*/) { Application::shared().setStatusBarHidden(hidden); }

namespace {

// The screen on top: the one whose view shows over the rest.
ViewController* topController(ViewController* root)
{
    // Stops at a controller that has set aside its presented screens, because its own view then
    // shows over them.
    ViewController* top = root;
    while (top && top->presentedViewController() && !top->isPresentedSetAside())
        top = top->presentedViewController();
    return top;
}

// Turns the interface; `told` hears the rotation callbacks.
void turnInterface(Window* window, ViewController* told, int orientation)
{
    // Order: willRotate, then the status bar orientation changes, the window is refitted and laid
    // out, and didRotate gets the old orientation. The notification is posted last.
    Application& app = Application::shared();
    const int old = app.statusBarOrientation();
    if (told)
        told->willRotateToInterfaceOrientation(orientation, 0.3);
    app.setStatusBarOrientation(orientation);
    window->fitToOrientation();
    window->layoutScreen();
    if (told) {
        told->shouldAutorotateToInterfaceOrientation(orientation);
        told->didRotateFromInterfaceOrientation(old);
    }
    NotificationCenter::defaultCenter().post(Application::DidChangeStatusBarFrameNotification, &app);
}

// Turns to the device's orientation when the screen on top allows it.
bool followDevice()
{
    // False when there is no key Window or its root has no controller, and when the screen on top
    // refuses or is mid-transition.
    Window* window = keyWindow();
    ViewController* root = window ? ViewController::forView(window->rootViewController()) : nullptr;
    if (!root)
        return false;
    const int device = Application::shared().deviceOrientation();
    if (Application::shared().statusBarOrientation() == device)
        return true;
    ViewController* top = topController(root);
    // The orientation must be in the mask: device 3 needs bit 8, which the default portrait mask 2
    // lacks, so the interface stays.
    if (top->isBeingPresentedOrDismissed() || !top->shouldAutorotate() ||
        !(top->supportedInterfaceOrientations() & (1 << device)))
        return false;
    turnInterface(window, top, device);
    return true;
}

} // namespace

bool rotateInterfaceOrientation(int orientation)
{
    // Only orientations 1 to 4 are accepted.
    if (orientation < 1 || orientation > 4)
        return false;
    Application& app = Application::shared();
    // Compared before the new device orientation is stored, so the notification is posted only on
    // a real change.
    const bool turned = app.deviceOrientation() != orientation;
    app.setDeviceOrientation(orientation);
    const bool followed = followDevice();
    // Told after the interface has turned, so listeners see the new layout.
    if (turned)
        NotificationCenter::defaultCenter().post(Application::DeviceOrientationDidChangeNotification, &app);
    return followed;
}

void ViewController::turnToSupportedOrientationFor(ViewController* presented)
{
    // Returns early if the current orientation is allowed, if there is no Window, or if the mask
    // holds none of bits 1 to 4 (mask all is 2+4+8+16 = 30).
    const int mask = presented->supportedInterfaceOrientations();
    const int now = Application::shared().statusBarOrientation();
    Window* window = qobject_cast<Window*>(view()->window());
    if (!window || (mask & (1 << now)) || !(mask & InterfaceOrientationMaskAll))
        return;
    // Portrait first, then the side the device is on.
    for (int o : {int(InterfaceOrientationPortrait), Application::shared().deviceOrientation(), int(InterfaceOrientationPortraitUpsideDown),
                  int(InterfaceOrientationLandscapeRight), int(InterfaceOrientationLandscapeLeft)})
        if (mask & (1 << o)) {
            turnInterface(window, this, o);
            return;
        }
}

} // namespace platform
