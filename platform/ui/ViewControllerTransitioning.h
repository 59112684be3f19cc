#pragma once
#include "platform/foundation/WeakDelegate.h"
#include "platform/ui/View.h"

#include <QList>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QRectF>
#include <QTimer>

#include <functional>

namespace platform {

class ViewController;

// Custom presentations: a controller's transitioning delegate may hand the
// platform an animator for its presentation and dismissal, and an
// interaction controller that drives that animator's progress (a finger
// pulling a screen in). The animator does its work in a transition
// context: the two controllers, the container they are shown in, one
// animation of view frames, and the report of how the transition ended.

// The widget's bounds, and a rectangle of one widget converted into
// another's coordinates, in points.
QRectF boundsInPoints(const QWidget* widget);
QRectF convertRect(const QRectF& rect, const QWidget* from, const QWidget* to);
QPointF convertPoint(const QPointF& point, const QWidget* from, const QWidget* to);
// Puts the view into the container on top of its other subviews (a view
// already inside it is only brought to the front) and shows it.
void addSubviewTo(QWidget* container, QWidget* view);

// A picture of the widget as it is drawn now, as a view of the widget's
// size that stretches the picture over its frame. Not in any superview.
class SnapshotView : public View {
    Q_OBJECT
public:
    static SnapshotView* snapshotOf(QWidget* widget);
    const QPixmap& picture() const { return picture_; }
    void drawRect(QPainter& painter, const QRectF& rect) override;

private:
    explicit SnapshotView(QPixmap picture) : picture_(std::move(picture)) {}
    QPixmap picture_;
};

// One view moving from the frame it has when the animation is made to an
// end frame.
struct FrameChange {
    QPointer<View> view;
    QRectF endFrame;
};

// An animation of view frames that time or a caller's progress moves. The
// frames follow the progress through an ease-in-out curve; unlike
// View::animate, the model frame is the one shown, so an animation that is
// turned back leaves every view where it began. The running parts take
// their time from the monotonic clock (a fake clock moves them in tests).
class TransitionAnimator : public QObject {
    Q_OBJECT
public:
    // Hears that the animation came to rest at its end or, turned back, at
    // its start (finished is always true: nothing stops it on the way).
    using Completion = std::function<void(bool finished)>;

    TransitionAnimator(double duration, const QList<FrameChange>& changes, Completion completion,
                       QObject* parent = nullptr);
    ~TransitionAnimator() override;

    double duration() const { return duration_; }
    double fractionComplete() const { return fraction_; }
    // Shows the frames of a progress in [0, 1]; only while not running.
    void setFractionComplete(double fraction);
    // Runs from where it is to the end, or back to the start, over the
    // matching share of the duration; then completes. Without animations
    // (View::setAnimationsEnabled) it arrives on the next pass of the loop.
    void continueToEnd() { runTo(1.0); }
    void reverseToStart() { runTo(0.0); }
    bool isRunning() const { return running_; }

private:
    struct Track {
        QPointer<View> view;
        QRectF from, to;
    };
    void runTo(double target);
    void tick();
    void apply(double fraction);
    void complete(bool finished);

    double duration_;
    QList<Track> tracks_;
    Completion completion_;
    double fraction_ = 0.0;
    bool running_ = false;
    bool completed_ = false;
    double target_ = 1.0, runFrom_ = 0.0, runStart_ = 0.0, runSeconds_ = 0.0;
    QTimer timer_;
};

enum TransitionContextKey { TransitionContextFromViewController, TransitionContextToViewController };

// What an animator of a custom transition works in.
class ViewControllerContextTransitioning {
public:
    virtual ~ViewControllerContextTransitioning() = default;
    // The widget both views are shown in during the transition.
    virtual QWidget* containerView() const = 0;
    virtual ViewController* viewControllerForKey(TransitionContextKey key) const = 0;
    virtual bool isInteractive() const = 0;
    virtual bool transitionWasCancelled() const = 0;
    // The transition's animation of frames. It runs at once, or, in an
    // interactive transition, waits for the interaction to move it.
    virtual void animateFrames(double duration, const QList<FrameChange>& changes,
                               TransitionAnimator::Completion completion) = 0;
    // The interaction's progress in [0, 1], its end (the rest of the
    // animation runs to the end) or its cancellation (it runs back).
    virtual void updateInteractiveTransition(double percentComplete) = 0;
    virtual void finishInteractiveTransition() = 0;
    virtual void cancelInteractiveTransition() = 0;
    // Told by the animator when its animation is over: the presentation or
    // dismissal took place (true) or was undone (false). Once.
    virtual void completeTransition(bool didComplete) = 0;
};

// The platform's transition context. It lives until the transition is
// completed, then goes by itself.
class ViewControllerTransitionContext : public QObject, public ViewControllerContextTransitioning {
    Q_OBJECT
public:
    ViewControllerTransitionContext(QWidget* container, ViewController* from, ViewController* to, bool interactive,
                                    std::function<void(bool didComplete)> onComplete, QObject* parent = nullptr);
    ~ViewControllerTransitionContext() override;

    QWidget* containerView() const override { return container_; }
    ViewController* viewControllerForKey(TransitionContextKey key) const override;
    bool isInteractive() const override { return interactive_; }
    bool transitionWasCancelled() const override { return cancelled_; }
    void animateFrames(double duration, const QList<FrameChange>& changes,
                       TransitionAnimator::Completion completion) override;
    void updateInteractiveTransition(double percentComplete) override;
    void finishInteractiveTransition() override;
    void cancelInteractiveTransition() override;
    void completeTransition(bool didComplete) override;

    double percentComplete() const { return percent_; }
    bool isCompleted() const { return completed_; }

private:
    QPointer<QWidget> container_;
    QPointer<ViewController> from_, to_;
    bool interactive_;
    bool cancelled_ = false;
    bool completed_ = false;
    bool interactionEnded_ = false;
    double percent_ = 0.0;
    std::function<void(bool)> onComplete_;
    QList<QPointer<TransitionAnimator>> animators_;
};

// Animates a custom transition.
class ViewControllerAnimatedTransitioning {
public:
    virtual ~ViewControllerAnimatedTransitioning() = default;
    virtual double transitionDuration(ViewControllerContextTransitioning* context) = 0;
    virtual void animateTransition(ViewControllerContextTransitioning& context) = 0;
};

// Drives an interactive transition. The platform first lets the animator
// set the transition up (animateTransition), then hands the context here.
class ViewControllerInteractiveTransitioning {
public:
    virtual ~ViewControllerInteractiveTransitioning() = default;
    virtual void startInteractiveTransition(ViewControllerContextTransitioning& context) = 0;
};

// An interaction controller whose owner reports a percentage.
class PercentDrivenInteractiveTransition : public ViewControllerInteractiveTransitioning {
public:
    void startInteractiveTransition(ViewControllerContextTransitioning& context) override;
    // Each does nothing without a running interactive transition.
    void updateInteractiveTransition(double percentComplete);
    void finishInteractiveTransition();
    void cancelInteractiveTransition();
    bool hasInteractiveTransition() const { return context_.get() != nullptr; }
    double percentComplete() const { return percent_; }

private:
    WeakDelegate<ViewControllerContextTransitioning> context_;
    double percent_ = 0.0;
};

// Set on a presented controller: the animators (and interaction
// controllers) of its presentation and dismissal. Nothing: the platform's
// own transition.
class ViewControllerTransitioningDelegate {
public:
    virtual ~ViewControllerTransitioningDelegate() = default;
    virtual ViewControllerAnimatedTransitioning* animationControllerForPresentedController(
        ViewController* /*presented*/, ViewController* /*presenting*/, ViewController* /*source*/)
    {
        return nullptr;
    }
    virtual ViewControllerAnimatedTransitioning* animationControllerForDismissedController(ViewController* /*dismissed*/)
    {
        return nullptr;
    }
    virtual ViewControllerInteractiveTransitioning* interactionControllerForPresentation(
        ViewControllerAnimatedTransitioning* /*animator*/)
    {
        return nullptr;
    }
    virtual ViewControllerInteractiveTransitioning* interactionControllerForDismissal(
        ViewControllerAnimatedTransitioning* /*animator*/)
    {
        return nullptr;
    }
};

} // namespace platform
