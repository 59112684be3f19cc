/*
 * An on/off control fixed at 51 by 31 points that paints a rounded track with a knob at the end
 * for its state. A touch sequence presses the knob when it begins and decides on lift whether to
 * flip. The activation keys flip it too. Both routes go through toggleByUser, the only method here
 * that sends EventValueChanged; setOn just repaints.
 */
#include "platform/ui/Switch.h"

#include "platform/ui/KeyboardNavigation.h"

#include <QKeyEvent>

#include <QPainter>
#include <QPainterPath>

namespace platform {

Switch::Switch(QWidget* parent) : Switch(QRectF(), parent) {}

Switch::Switch(const QRectF& frame, QWidget* parent) : Control(parent)
{
    // Only the frame's position is used; the size is always Width by Height.
    setFrame(QRectF(frame.topLeft(), QSizeF(Width, Height)));
}

void Switch::setOn(bool on, bool)
{
    if (on == on_)
        return;
    on_ = on;
    update();
}

void Switch::toggleByUser()
{
    if (!isEnabled())
        return;
    on_ = !on_;
    update();
    sendActionsForControlEvents(EventValueChanged);
}

void Switch::keyPressEvent(QKeyEvent* e)
{
    if (!isActivationKey(e)) {
        Control::keyPressEvent(e);
        return;
    }
    e->accept();
    // Auto-repeated key presses are accepted but ignored, so holding the key flips the switch
    // once.
    if (!e->isAutoRepeat())
        toggleByUser();
}

void Switch::touchesBegan(const TouchSet& touches)
{
    if (!isEnabled() || touches.isEmpty())
        return;
    tracking_ = true;
    pressed_ = true;
    start_ = touches.first().locationInView(this);
    update();
}

void Switch::touchesMoved(const TouchSet&) {}

void Switch::touchesEnded(const TouchSet& touches)
{
    if (!tracking_)
        return;
    tracking_ = false;
    pressed_ = false;
    update();
    if (touches.isEmpty())
        return;
    const QPointF p = touches.first().locationInView(this);
    // A drag that ends on the side the switch already shows changes nothing.
    const double dx = p.x() - start_.x();
    // For example, a switch that is on and lifts 20 points right of where the touch began does
    // nothing, while the same drag on a switch that is off flips it on. Moves within 10 points
    // either way count as taps.
    if ((dx > 10 && on_) || (dx < -10 && !on_))
        return;
    // The lift must land within 40 points outside the bounds; farther away, the touch is dropped.
    if (bounds().adjusted(-40, -40, 40, 40).contains(p))
        toggleByUser();
}

void Switch::touchesCancelled(const TouchSet&)
{
    tracking_ = false;
    pressed_ = false;
    update();
}

void Switch::drawRect(QPainter& p, const QRectF&)
{
    p.setRenderHint(QPainter::Antialiasing, true);
    const QRectF track = bounds().adjusted(0.5, 0.5, -0.5, -0.5);
    const double r = track.height() / 2.0;
    QColor trackColor = on_ ? QColor(76, 217, 100) : QColor(229, 229, 229);
    // A disabled switch draws its track at half opacity.
    if (!isEnabled())
        trackColor.setAlphaF(0.5);
    p.setPen(QPen(on_ ? trackColor : QColor(210, 210, 210), 1.0));
    p.setBrush(on_ ? trackColor : QColor(255, 255, 255));
    p.drawRoundedRect(track, r, r);
    const double d = track.height() - 2.0 - (pressed_ ? 0.0 : 0.0);
    // A pressed knob is 6 points wider; when the switch is on, x is measured from the right end,
    // so the knob grows leftward. With a height of 31 the track is 30 high and d is 28, so a
    // pressed knob is 34 wide.
    const double knobWidth = pressed_ ? d + 6.0 : d;
    const double x = on_ ? track.right() - 1.0 - knobWidth : track.left() + 1.0;
    const QRectF knob(x, track.top() + 1.0, knobWidth, d);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 40));
    // The shadow is the same knob shape, shifted down 1.5 points in translucent black.
    p.drawRoundedRect(knob.translated(0, 1.5), d / 2, d / 2);
    p.setBrush(Qt::white);
    p.setPen(QPen(QColor(0, 0, 0, 30), 0.5));
    p.drawRoundedRect(knob, d / 2, d / 2);
}

} // namespace platform
