/*
 * Turns a widget's mouse and touch events into the recogniser's touch-sequence calls. eventFilter
 * converts positions to points and calls the handle entry points, which forward to the subclass
 * hooks only while the state is Possible, Began or Changed. Ending or cancelling always runs
 * finishSequence, which fires the action for Ended, calls reset() and returns the state to
 * Possible.
 */
#include "platform/ui/GestureRecognizer.h"

#include "platform/ui/View.h"

#include <QEvent>
#include <QMouseEvent>
#include <QTouchEvent>

namespace platform {

GestureRecognizer::GestureRecognizer(QObject* parent) : QObject(parent) {}

GestureRecognizer::~GestureRecognizer()
{
    // Stops watching the widget if it still exists.
    if (view_)
        view_->removeEventFilter(this);
}

void GestureRecognizer::attachToView(QWidget* view)
{
    // Only one view is watched at a time, so the previous one is released first.
    if (view_)
        view_->removeEventFilter(this);
    view_ = view;
    if (view) {
        // Without this attribute the widget receives no touch events.
        view->setAttribute(Qt::WA_AcceptTouchEvents);
        view->installEventFilter(this);
    }
}

void GestureRecognizer::handleTouchesBegan(const QList<Touch>& touches)
{
    if (accepting())
        touchesBegan(touches);
}

void GestureRecognizer::handleTouchesMoved(const QList<Touch>& touches)
{
    if (accepting())
        touchesMoved(touches);
}

void GestureRecognizer::handleTouchesEnded(const QList<Touch>& touches)
{
    if (accepting())
        touchesEnded(touches);
    // Runs even after the recogniser has stopped accepting touches (for example Failed), so each
    // sequence ends back at Possible.
    finishSequence();
}

void GestureRecognizer::handleTouchesCancelled(const QList<Touch>& touches)
{
    if (accepting())
        touchesCancelled(touches);
    finishSequence();
}

void GestureRecognizer::finishSequence()
{
    // The state is captured before reset(), so the action fires for the outcome of the sequence
    // just ended.
    const State final = state_;
    if (final == Ended && action_)
        action_(*this);
    reset();
    state_ = Possible;
}

bool GestureRecognizer::eventFilter(QObject* watched, QEvent* event)
{
    // Events of any other object pass through untouched.
    if (watched != view_)
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        const QPointF p = View::pointsFromPixels(static_cast<QMouseEvent*>(event)->position());
        // Mouse events carry only the current position, so lastMouse_ supplies previousLocation
        // for the move and release that follow.
        lastMouse_ = p;
        handleTouchesBegan({Touch{p, p}});
        break;
    }
    case QEvent::MouseMove: {
        auto* e = static_cast<QMouseEvent*>(event);
        // Moves without a button pressed (hovering) are not part of a sequence.
        if (e->buttons() == Qt::NoButton)
            break;
        const QPointF p = View::pointsFromPixels(e->position());
        handleTouchesMoved({Touch{p, lastMouse_}});
        lastMouse_ = p;
        break;
    }
    case QEvent::MouseButtonRelease: {
        const QPointF p = View::pointsFromPixels(static_cast<QMouseEvent*>(event)->position());
        handleTouchesEnded({Touch{p, lastMouse_}});
        break;
    }
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel: {
        auto* e = static_cast<QTouchEvent*>(event);
        QList<Touch> touches;
        for (const QEventPoint& p : e->points())
            touches.append(Touch{View::pointsFromPixels(p.position()), View::pointsFromPixels(p.lastPosition())});
        if (event->type() == QEvent::TouchBegin)
            handleTouchesBegan(touches);
        else if (event->type() == QEvent::TouchUpdate)
            handleTouchesMoved(touches);
        else if (event->type() == QEvent::TouchEnd)
            handleTouchesEnded(touches);
        else
            handleTouchesCancelled(touches);
        break;
    }
    default:
        break;
    }
    // Never consumes the event, so the widget still handles it itself.
    return false;
}

} // namespace platform
