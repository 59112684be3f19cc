/*
 * Keeps a float value clamped between min_ and max_ and maps it to a thumb position along the
 * width minus one thumb. Touch x positions and the arrow, Home and End keys are mapped back to
 * values. User input sends EventValueChanged only when the clamped value actually changes;
 * setValue and the range setters send nothing.
 */
#include "platform/ui/Slider.h"

#include <QKeyEvent>
#include <QPainter>

#include <algorithm>

namespace platform {

Slider::Slider(const QRectF& frame, QWidget* parent) : Control(parent) { setFrame(frame); }

void Slider::setValue(float value, bool)
{
    // If the maximum is below the minimum, the upper bound is raised to the minimum so std::clamp
    // never gets lo > hi, and the value stays pinned at the minimum.
    value_ = std::clamp(value, min_, std::max(min_, max_));
    update();
}

void Slider::setMinimumValue(float v)
{
    min_ = v;
    // Re-clamps the current value into the new range.
    setValue(value_);
}

void Slider::setMaximumValue(float v)
{
    max_ = v;
    setValue(value_);
}

void Slider::trackTo(double x)
{
    // The thumb centre runs from kThumb/2 to width - kThumb/2; the floor of 1 avoids dividing by
    // zero on a narrow slider. For example, width 222 gives usable 200, and x 111 gives f = (111 -
    // 11) / 200 = 0.5.
    const double usable = std::max(1.0, bounds().width() - kThumb);
    const double f = std::clamp((x - kThumb / 2) / usable, 0.0, 1.0);
    const float before = value_;
    setValue(float(min_ + f * (max_ - min_)));
    if (value_ != before)
        sendActionsForControlEvents(EventValueChanged);
}

void Slider::keyPressEvent(QKeyEvent* e)
{
    // A tenth of the range, so with 0..1 each arrow moves 0.1; setValue clamps any overshoot.
    const float step = (max_ - min_) / 10.0f;
    float to = value_;
    switch (e->key()) {
    case Qt::Key_Left:
    case Qt::Key_Down: to -= step; break;
    case Qt::Key_Right:
    case Qt::Key_Up: to += step; break;
    case Qt::Key_Home: to = min_; break;
    case Qt::Key_End: to = max_; break;
    default:
        Control::keyPressEvent(e);
        return;
    }
    e->accept();
    // The key is accepted even when the slider is disabled, so it does not reach the parent, but
    // the value stays as it is.
    if (!isEnabled())
        return;
    const float before = value_;
    setValue(to);
    if (value_ != before)
        sendActionsForControlEvents(EventValueChanged);
}

void Slider::touchesBegan(const TouchSet& touches)
{
    if (touches.isEmpty())
        return;
    tracking_ = true;
    trackTo(touches.first().locationInView(this).x());
}

void Slider::touchesMoved(const TouchSet& touches)
{
    if (tracking_ && !touches.isEmpty())
        trackTo(touches.first().locationInView(this).x());
}

void Slider::touchesEnded(const TouchSet&) { tracking_ = false; }

void Slider::drawRect(QPainter& p, const QRectF&)
{
    const QRectF b = bounds();
    // An empty or inverted range draws the thumb at the left end.
    const double f = max_ > min_ ? (value_ - min_) / (max_ - min_) : 0.0;
    const double cx = kThumb / 2 + f * std::max(0.0, b.width() - kThumb);
    const double cy = b.center().y();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 122, 255));
    // The blue part runs from the track start to the thumb centre, and the grey part from there to
    // the far end.
    p.drawRoundedRect(QRectF(kThumb / 2, cy - 1.5, cx - kThumb / 2, 3), 1.5, 1.5);
    p.setBrush(QColor(183, 183, 183));
    p.drawRoundedRect(QRectF(cx, cy - 1.5, b.width() - kThumb / 2 - cx, 3), 1.5, 1.5);
    p.setBrush(Qt::white);
    p.setPen(QColor(160, 160, 160));
    p.drawEllipse(QPointF(cx, cy), kThumb / 2 - 1, kThumb / 2 - 1);
}

} // namespace platform
