/*
 * Recognizes a drag by mouse or touch over a view and everything inside it, watching all pointer
 * events through one application-wide event filter. eventFilter screens out and de-duplicates
 * events, maps their points into the attached view in points, and hands them to the base class's
 * handle methods. The touches methods keep the press point, the latest point and a short timed
 * sample history, from which translation and velocity are derived. Once the pan begins it takes
 * the sequence away from the widget that got the press, and the filter then swallows the rest of
 * that sequence.
 */
#include "platform/ui/PanGestureRecognizer.h"

#include "platform/foundation/MonotonicClock.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewControllerTransitioning.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QPointingDevice>
#include <QTouchEvent>

#include <cmath>

namespace platform {
namespace {

// Moves older than this tell nothing of the speed; a finger still for
// longer has none.
constexpr double kVelocityWindow = 0.1;
// The span of the latest moves the speed is measured over.
constexpr double kVelocitySpan = 0.03;

} // namespace

PanGestureRecognizer::PanGestureRecognizer(QObject* parent) : GestureRecognizer(parent) {}

PanGestureRecognizer::~PanGestureRecognizer()
{
    // The filter is removed only if attachToView installed it.
    if (filtering_)
        QCoreApplication::instance()->removeEventFilter(this);
}

void PanGestureRecognizer::attachToView(QWidget* view)
{
    GestureRecognizer::attachToView(view);
    // The events of the view and of everything inside it come through the
    // application's filter, once each.
    if (view)
        view->removeEventFilter(this);
    if (view && !filtering_ && QCoreApplication::instance()) {
        QCoreApplication::instance()->installEventFilter(this);
        filtering_ = true;
    } else if (!view && filtering_) {
        QCoreApplication::instance()->removeEventFilter(this);
        filtering_ = false;
    }
    // A pan in progress is cancelled, with its action sent, when the view changes or goes away.
    if (state() == Began || state() == Changed) {
        setState(Cancelled);
        sendAction();
    }
}

void PanGestureRecognizer::setEnabled(bool enabled)
{
    enabled_ = enabled;
    if (enabled)
        return;
    // Disabling cancels an active pan with an action, but fails a pending one silently.
    if (state() == Began || state() == Changed) {
        setState(Cancelled);
        sendAction();
    } else if (state() == Possible) {
        setState(Failed);
    }
}

QPointF PanGestureRecognizer::locationInView(const QWidget* view) const
{
    return convertPoint(current_, this->view(), view);
}

// The view argument is ignored: the result is in the attached view's points, from the press to the
// latest sample.
QPointF PanGestureRecognizer::translationInView(const QWidget*) const { return current_ - start_; }

QPointF PanGestureRecognizer::velocityInView(const QWidget*) const
{
    if (samples_.size() < 2)
        return QPointF();
    const double now = MonotonicClock::now();
    const Sample& last = samples_.last();
    if (now - last.time > kVelocityWindow)
        return QPointF();
    // The latest moves only: a finger that turned goes the new way.
    qsizetype i = samples_.size() - 2;
    // first is always at least the sample before last. Example: samples at 0.00, 0.02, 0.04, 0.06
    // s; i starts at 2, and sample 1 is 0.04 s before the last, more than kVelocitySpan, so the
    // speed is taken from 0.04 to 0.06 with dt 0.02.
    while (i > 0 && last.time - samples_.at(i - 1).time <= kVelocitySpan)
        --i;
    const Sample& first = samples_.at(i);
    // Moves within one clock reading still say where the finger goes.
    const double dt = std::max(last.time - first.time, 1e-3);
    return (last.location - first.location) / dt;
}

void PanGestureRecognizer::reset()
{
    // Only the history is cleared; start_ and current_ stay until the next press sets them.
    samples_.clear();
}

void PanGestureRecognizer::addSample(const QPointF& location)
{
    current_ = location;
    const double now = MonotonicClock::now();
    // Example: samples at 0.00, 0.05, 0.20 s: sample 1 is 0.15 s old, so 0.00 is dropped and the
    // loop stops at two samples.
    samples_.append(Sample{now, location});
    // One sample older than the window stays, so a slow move has a speed.
    while (samples_.size() > 2 && now - samples_.at(1).time > kVelocityWindow)
        samples_.removeFirst();
}

void PanGestureRecognizer::touchesBegan(const QList<Touch>& touches)
{
    // A disabled recognizer or an empty touch list fails at once.
    if (!enabled_ || touches.isEmpty()) {
        setState(Failed);
        return;
    }
    // The history starts fresh on each press, so velocity never mixes two drags.
    samples_.clear();
    start_ = touches.first().location;
    addSample(start_);
}

void PanGestureRecognizer::touchesMoved(const QList<Touch>& touches)
{
    if (touches.isEmpty())
        return;
    addSample(touches.first().location);
    if (state() == Possible) {
        const QPointF d = current_ - start_;
        // Below kHysteresis the motion may still be a tap or click, so nothing is reported.
        if (std::hypot(d.x(), d.y()) < kHysteresis)
            return;
        setState(Began);
        sendAction();
        // A pan its owner refused (it cancelled it) leaves the touches to
        // the widgets.
        if (state() == Began)
            takeOverSequence();
        return;
    }
    setState(Changed);
    sendAction();
}

void PanGestureRecognizer::takeOverSequence()
{
    ownsSequence_ = true;
    QWidget* target = sequenceTarget_;
    // With no target nobody is told, but ownership is still taken.
    if (!target)
        return;
    // Touch sequences are ended with TouchCancel, mouse ones with UngrabMouse, telling the pressed
    // widget its sequence is gone.
    if (touchSequence_) {
        QTouchEvent cancel(QEvent::TouchCancel);
        QCoreApplication::sendEvent(target, &cancel);
    } else {
        QEvent lost(QEvent::UngrabMouse);
        QCoreApplication::sendEvent(target, &lost);
    }
}

void PanGestureRecognizer::touchesEnded(const QList<Touch>& touches)
{
    if (!touches.isEmpty())
        current_ = touches.first().location;
    // A release before the pan began fails it rather than ending it.
    setState(state() == Began || state() == Changed ? Ended : Failed);
}

void PanGestureRecognizer::touchesCancelled(const QList<Touch>&)
{
    if (state() == Began || state() == Changed) {
        setState(Cancelled);
        sendAction();
    } else {
        setState(Failed);
    }
}

bool PanGestureRecognizer::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    // Only press, move, release and touch events matter; all others pass through.
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseMove:
    case QEvent::MouseButtonRelease:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
        break;
    default:
        return false;
    }
    QWidget* v = view();
    auto* w = qobject_cast<QWidget*>(watched);
    // Events for widgets outside the attached view pass through untouched.
    if (!v || !w || (w != v && !v->isAncestorOf(w)))
        return false;
    auto* e = static_cast<QPointerEvent*>(event);
    if (e->points().isEmpty())
        return false;
    // Mouse moves with no button held are hovering, not dragging.
    if (type == QEvent::MouseMove && static_cast<QMouseEvent*>(e)->buttons() == Qt::NoButton)
        return false;
    // Mice made up from touches: the touches came already.
    if (event->type() >= QEvent::MouseButtonPress && event->type() <= QEvent::MouseMove && e->pointingDevice() &&
        e->pointingDevice()->type() == QInputDevice::DeviceType::TouchScreen)
        return false;
    const QEventPoint& first = e->points().first();
    // A mouse event a widget ignores goes on to its parent, and the application filter sees each
    // delivery; the same type, timestamp and global point marks such a repeat.
    if (type == lastType_ && e->timestamp() == lastTimestamp_ && first.globalPosition() == lastGlobal_)
        return false;
    lastType_ = type;
    lastTimestamp_ = e->timestamp();
    lastGlobal_ = first.globalPosition();

    const bool starts = type == QEvent::MouseButtonPress || type == QEvent::TouchBegin;
    const bool ends = type == QEvent::MouseButtonRelease || type == QEvent::TouchEnd || type == QEvent::TouchCancel;
    // Each press starts a sequence the pan does not own yet.
    if (starts) {
        sequenceTarget_ = w;
        touchSequence_ = type == QEvent::TouchBegin;
        ownsSequence_ = false;
    }
    QList<Touch> touches;
    for (const QEventPoint& p : e->points()) {
        // Points are mapped from the receiving child into the attached view, then from pixels to
        // points.
        const QPointF at = View::pointsFromPixels(w->mapTo(v, p.position()));
        const QPointF before = View::pointsFromPixels(w->mapTo(v, p.lastPosition()));
        touches.append(Touch{at, before});
    }
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::TouchBegin:
        handleTouchesBegan(touches);
        break;
    case QEvent::MouseMove:
    case QEvent::TouchUpdate:
        handleTouchesMoved(touches);
        break;
    case QEvent::MouseButtonRelease:
    case QEvent::TouchEnd:
        handleTouchesEnded(touches);
        break;
    default:
        handleTouchesCancelled(touches);
        break;
    }
    // Ownership is read before an end clears it, so the release that ends an owned sequence is
    // still swallowed; returning true keeps the event from the widgets.
    const bool owned = ownsSequence_;
    if (ends) {
        ownsSequence_ = false;
        sequenceTarget_ = nullptr;
    }
    return owned;
}

} // namespace platform
