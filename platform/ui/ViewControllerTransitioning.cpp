/*
 * Implements custom view-controller transitions: helpers that convert coordinates between widgets
 * in points, snapshot views, a frame animator, a transition context and a percent-driven
 * interaction controller. The context makes one TransitionAnimator per animateFrames call, as its
 * QObject child, and passes interactive progress, finish and cancel on to every animator it still
 * has. An animator either shows a given fraction or runs on a timer toward 1 or 0, easing each
 * tracked view's frame between start and end, and calls its completion once. The interaction
 * controller holds the context weakly and drops it on finish or cancel, so later calls do nothing.
 */
#include "platform/ui/ViewControllerTransitioning.h"

#include "platform/foundation/MonotonicClock.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

#include <QEasingCurve>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace platform {
namespace {

// A progress in [0, 1]; anything else (not a number too) is clamped, NaN
// giving 0.
double clampedFraction(double f) { return f >= 0.0 ? std::min(f, 1.0) : 0.0; }

// Interpolates x, y, width and height separately; k = 0.5 between (0,0,10,10) and (10,0,30,10)
// gives (5,0,20,10).
QRectF between(const QRectF& a, const QRectF& b, double k)
{
    return QRectF(a.x() + (b.x() - a.x()) * k, a.y() + (b.y() - a.y()) * k, a.width() + (b.width() - a.width()) * k,
                  a.height() + (b.height() - a.height()) * k);
}

} // namespace

// ------------------------------------------------------------ geometry

QRectF boundsInPoints(const QWidget* widget)
{
    if (!widget)
        return QRectF();
    // Platform Views report their own bounds; any other widget has its pixel rect converted to
    // points.
    if (auto* v = qobject_cast<const View*>(widget))
        return v->bounds();
    return View::pointsFromPixels(QRectF(widget->rect()));
}

QPointF convertPoint(const QPointF& point, const QWidget* from, const QWidget* to)
{
    // A null end stands for the screen widget of the other one's window; with both null the point
    // is returned unchanged.
    if (!from && !to)
        return point;
    if (!from)
        from = screenOf(const_cast<QWidget*>(to));
    if (!to)
        to = screenOf(const_cast<QWidget*>(from));
    const double s = View::pointScale();
    // Points are scaled to pixels, mapped through global coordinates, then scaled back: at scale
    // 2, point (10, 5) is mapped as pixel (20, 10).
    return to->mapFromGlobal(from->mapToGlobal(point * s)) / s;
}

QRectF convertRect(const QRectF& rect, const QWidget* from, const QWidget* to)
{
    // Only the origin is converted; the size is returned unchanged.
    return QRectF(convertPoint(rect.topLeft(), from, to), rect.size());
}

void addSubviewTo(QWidget* container, QWidget* view)
{
    if (!container || !view || view == container)
        return;
    // The view may be nested deeper than a direct child, so each ancestor below the container is
    // raised too.
    if (container->isAncestorOf(view)) {
        // Brought to the front at every level up to the container.
        for (QWidget* w = view; w && w != container; w = w->parentWidget())
            w->raise();
    } else {
        view->setParent(container);
        view->raise();
    }
    auto* v = qobject_cast<View*>(view);
    // Reparenting hides a widget in Qt, so visibility is set again: a platform View keeps its own
    // hidden flag, any other widget is shown.
    view->setVisible(v ? !v->isHidden() : true);
}

// ------------------------------------------------------------ snapshots

SnapshotView* SnapshotView::snapshotOf(QWidget* widget)
{
    if (!widget)
        return nullptr;
    auto* snapshot = new SnapshotView(widget->grab());
    // Placed at the origin with the widget's size in points; the caller positions it.
    snapshot->setFrame(QRectF(QPointF(0, 0), boundsInPoints(widget).size()));
    return snapshot;
}

void SnapshotView::drawRect(QPainter& painter, const QRectF&)
{
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    // The whole pixmap is stretched over the view's bounds, smoothed when scaled.
    painter.drawPixmap(bounds(), picture_, QRectF(picture_.rect()));
}

// ------------------------------------------------------------ animator

TransitionAnimator::TransitionAnimator(double duration, const QList<FrameChange>& changes, Completion completion,
                                       QObject* parent)
    : QObject(parent), duration_(duration > 0.0 ? duration : 0.0), completion_(std::move(completion))
{
    // Null views are skipped; each track takes the view's frame at construction as its start.
    for (const FrameChange& c : changes)
        if (c.view)
            tracks_.append(Track{c.view, c.view->frame(), c.endFrame});
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &TransitionAnimator::tick);
}

TransitionAnimator::~TransitionAnimator() = default;

void TransitionAnimator::setFractionComplete(double fraction)
{
    // Ignored while a run is under way or after completion, so scrubbing cannot fight a run.
    if (running_ || completed_)
        return;
    fraction_ = clampedFraction(fraction);
    apply(fraction_);
}

void TransitionAnimator::runTo(double target)
{
    if (completed_)
        return;
    target_ = target;
    runFrom_ = fraction_;
    runStart_ = MonotonicClock::now();
    // Run time is proportional to the distance left: with duration 0.4 s at fraction 0.25, running
    // to the end takes 0.3 s and back to the start 0.1 s.
    runSeconds_ = duration_ * std::abs(target - fraction_);
    running_ = true;
    // With no time to run or animations off, a 0 ms timer lets the first tick land on the target
    // on the next pass of the event loop.
    timer_.start(runSeconds_ > 0.0 && View::areAnimationsEnabled() ? 16 : 0);
}

void TransitionAnimator::tick()
{
    double share = 1.0;
    // Share of the run elapsed so far; it stays 1 when there is no time to run or animations are
    // off.
    if (runSeconds_ > 0.0 && View::areAnimationsEnabled())
        share = clampedFraction((MonotonicClock::now() - runStart_) / runSeconds_);
    fraction_ = runFrom_ + (target_ - runFrom_) * share;
    // Snaps exactly to the target so rounding leaves no gap at the end.
    if (share >= 1.0)
        fraction_ = target_;
    apply(fraction_);
    if (share < 1.0)
        return;
    // Stopped and marked not running before the completion runs.
    timer_.stop();
    running_ = false;
    complete(true);
}

void TransitionAnimator::apply(double fraction)
{
    static const QEasingCurve curve(QEasingCurve::InOutQuad);
    // The eased value, not the raw fraction, places the frames.
    const double k = curve.valueForProgress(fraction);
    for (const Track& t : tracks_)
        if (t.view)
            t.view->setFrame(between(t.from, t.to, k));
}

void TransitionAnimator::complete(bool finished)
{
    completed_ = true;
    // Marked completed and cleared before the call, so a completion that calls back in finds
    // nothing left to run.
    Completion c = std::move(completion_);
    completion_ = nullptr;
    if (c)
        c(finished);
}

// ------------------------------------------------------------ context

ViewControllerTransitionContext::ViewControllerTransitionContext(QWidget* container, ViewController* from,
                                                                 ViewController* to, bool interactive,
                                                                 std::function<void(bool)> onComplete, QObject* parent)
    : QObject(parent), container_(container), from_(from), to_(to), interactive_(interactive),
      onComplete_(std::move(onComplete))
{
}

ViewControllerTransitionContext::~ViewControllerTransitionContext() = default;

ViewController* ViewControllerTransitionContext::viewControllerForKey(TransitionContextKey key) const
{
    // Any key other than the from key gives the to controller; a destroyed controller reads as
    // null.
    return key == TransitionContextFromViewController ? from_.data() : to_.data();
}

void ViewControllerTransitionContext::animateFrames(double duration, const QList<FrameChange>& changes,
                                                    TransitionAnimator::Completion completion)
{
    // Parented to the context, so every animator is destroyed with it.
    auto* animator = new TransitionAnimator(duration, changes, std::move(completion), this);
    animators_.append(animator);
    // An animation added late joins the transition's current state: a live interaction shows the
    // current percent, and one already ended runs forward or back by whether it was cancelled.
    if (!interactive_)
        animator->continueToEnd();
    else if (!interactionEnded_)
        animator->setFractionComplete(percent_);
    else if (cancelled_)
        animator->reverseToStart();
    else
        animator->continueToEnd();
}

void ViewControllerTransitionContext::updateInteractiveTransition(double percentComplete)
{
    if (!interactive_ || interactionEnded_ || completed_)
        return;
    // Kept so an animation added later starts at this progress.
    percent_ = clampedFraction(percentComplete);
    for (const auto& a : animators_)
        if (a)
            a->setFractionComplete(percent_);
}

void ViewControllerTransitionContext::finishInteractiveTransition()
{
    if (!interactive_ || interactionEnded_ || completed_)
        return;
    // The interaction ends only once; later updates, finishes and cancels are ignored.
    interactionEnded_ = true;
    for (const auto& a : animators_)
        if (a)
            a->continueToEnd();
}

void ViewControllerTransitionContext::cancelInteractiveTransition()
{
    if (!interactive_ || interactionEnded_ || completed_)
        return;
    interactionEnded_ = true;
    cancelled_ = true;
    for (const auto& a : animators_)
        if (a)
            a->reverseToStart();
}

void ViewControllerTransitionContext::completeTransition(bool didComplete)
{
    // Reported at most once; repeated calls do nothing.
    if (completed_)
        return;
    completed_ = true;
    std::function<void(bool)> done = std::move(onComplete_);
    onComplete_ = nullptr;
    if (done)
        done(didComplete);
    // Deferred deletion lets the caller, such as an animator's completion, return before this
    // context and its child animators are destroyed.
    deleteLater();
}

// ------------------------------------------------------------ interaction

void PercentDrivenInteractiveTransition::startInteractiveTransition(ViewControllerContextTransitioning& context)
{
    // Held weakly; progress starts over at zero for the new transition.
    context_.set(&context);
    percent_ = 0.0;
}

void PercentDrivenInteractiveTransition::updateInteractiveTransition(double percentComplete)
{
    ViewControllerContextTransitioning* c = context_.get();
    if (!c)
        return;
    percent_ = clampedFraction(percentComplete);
    c->updateInteractiveTransition(percent_);
}

void PercentDrivenInteractiveTransition::finishInteractiveTransition()
{
    if (ViewControllerContextTransitioning* c = context_.get()) {
        // Cleared before forwarding, so the interaction ends once and hasInteractiveTransition is
        // false even if the call comes back here.
        context_.set(nullptr);
        c->finishInteractiveTransition();
    }
}

void PercentDrivenInteractiveTransition::cancelInteractiveTransition()
{
    if (ViewControllerContextTransitioning* c = context_.get()) {
        context_.set(nullptr);
        c->cancelInteractiveTransition();
    }
}

} // namespace platform
