/*
 * Implements a time picker with hour, minute and meridiem wheels over date_. Every change to the
 * time goes through turnWheel, which sends EventValueChanged only when the value really changed.
 * Drags, taps, mouse-wheel notches, arrow keys, typed digits and the A/P keys all become step
 * counts for turnWheel. drawRect and selectedTexts render whatever wheelText gives for each row
 * offset from the middle.
 */
#include "platform/ui/DatePicker.h"

#include "platform/foundation/Clock.h"
#include "platform/ui/Font.h"

#include <QKeyEvent>
#include <QLocale>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace platform {

// The clock style comes from the locale: a short time format with no 'a' (the AM/PM marker) means
// 24-hour.
DatePicker::DatePicker(const QRectF& frame, QWidget* parent)
    : Control(parent)
    , date_(Clock::shared().now())
    , use24_(!QLocale().timeFormat(QLocale::ShortFormat).contains(QLatin1Char('a'), Qt::CaseInsensitive))
{
    setFrame(frame);
    setBackgroundColor(Color::whiteColor());
}

void DatePicker::setDate(const QDateTime& date, bool)
{
    // An invalid date is ignored. This setter sends no EventValueChanged.
    if (!date.isValid())
        return;
    date_ = date;
    update();
}

void DatePicker::setUses24HourClock(bool use24)
{
    use24_ = use24;
    update();
}

void DatePicker::turnWheel(int wheel, int steps)
{
    // Zero steps or an unknown wheel index leave the time as it is.
    if (steps == 0 || wheel < 0 || wheel >= numberOfWheels())
        return;
    const QTime t = date_.time();
    int h = t.hour(), m = t.minute();
    switch (wheel) {
    case HourWheel:
        if (use24_) {
            // The double modulo keeps negative steps in range. With h = 1 and steps = -3 the
            // result is 22.
            h = ((h + steps) % 24 + 24) % 24;
        } else { // the hour wheel turns within the half day
            const int half = h / 12 * 12;
            // With h = 14 and steps = 11, half is 12 and h becomes 12 + (13 % 12) = 13, so it
            // stays in the afternoon.
            h = half + ((h - half + steps) % 12 + 12) % 12;
        }
        break;
    case MinuteWheel:
        m = ((m + steps) % 60 + 60) % 60;
        break;
    case MeridiemWheel:
        // A forward turn while it is already PM changes nothing. With h = 9 and steps = 1 the
        // result is 21; with h = 21 and steps = 1 it stays 21.
        if ((steps > 0) == (h < 12)) // forward turns to PM, back to AM
            h = (h + 12) % 24;
        break;
    }
    const QDateTime before = date_;
    // Seconds are set to 0 and the date part is kept.
    date_.setTime(QTime(h, m, 0));
    update();
    if (date_ != before)
        sendActionsForControlEvents(EventValueChanged);
}

QString DatePicker::wheelText(int wheel, int offset) const
{
    const QTime t = date_.time();
    switch (wheel) {
    case HourWheel: {
        if (use24_)
            return QString::number(((t.hour() + offset) % 24 + 24) % 24);
        // With hour 13 and offset -2, (1 - 2) gives -1, which wraps to 11. Hour 0 shows as 12.
        const int h12 = ((t.hour() % 12 + offset) % 12 + 12) % 12;
        return QString::number(h12 == 0 ? 12 : h12);
    }
    case MinuteWheel:
        return QStringLiteral("%1").arg(((t.minute() + offset) % 60 + 60) % 60, 2, 10, QLatin1Char('0'));
    case MeridiemWheel: {
        const bool pm = t.hour() >= 12;
        if (offset == 0)
            return pm ? QLocale().pmText() : QLocale().amText();
        // Only two meridiem rows have text: the current one, and the other one just below AM or
        // just above PM. Every other row is empty, so drawRect skips it.
        if (offset == (pm ? -1 : 1))
            return pm ? QLocale().amText() : QLocale().pmText();
        return {};
    }
    }
    return {};
}

QStringList DatePicker::selectedTexts() const
{
    QStringList out;
    for (int w = 0; w < numberOfWheels(); ++w)
        out << wheelText(w, 0);
    return out;
}

QRectF DatePicker::wheelRect(int wheel) const
{
    const QRectF b = bounds();
    const int n = numberOfWheels();
    // The wheels share the width equally.
    const double w = b.width() / n;
    return QRectF(b.left() + wheel * w, b.top(), w, b.height());
}

int DatePicker::wheelAt(const QPointF& p) const
{
    for (int w = 0; w < numberOfWheels(); ++w)
        if (wheelRect(w).contains(p))
            return w;
    return -1;
}

void DatePicker::drawRect(QPainter& p, const QRectF&)
{
    const QRectF b = bounds();
    const double mid = b.center().y();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.fillRect(QRectF(b.left(), mid - kRowHeight / 2, b.width(), kRowHeight), QColor(230, 236, 246));
    p.setPen(QColor(190, 190, 196));
    p.drawLine(QPointF(b.left(), mid - kRowHeight / 2), QPointF(b.right(), mid - kRowHeight / 2));
    p.drawLine(QPointF(b.left(), mid + kRowHeight / 2), QPointF(b.right(), mid + kRowHeight / 2));
    // Enough rows are drawn to cover half the height. A height of 5 row heights gives int(2.5) + 1
    // = 3 rows on each side.
    const int rows = int(b.height() / kRowHeight / 2) + 1;
    for (int w = 0; w < numberOfWheels(); ++w) {
        const QRectF wr = wheelRect(w);
        for (int off = -rows; off <= rows; ++off) {
            const QString text = wheelText(w, off);
            if (text.isEmpty())
                continue;
            QFont f = off == 0 ? Font::boldSystemFontOfSize(22) : Font::systemFontOfSize(20);
            p.setFont(f);
            // The row at offset 0 has alpha 1.0, ±1 has 0.7 and ±2 has 0.4. From ±3 on, the floor
            // of 0.15 applies.
            const double fade = std::max(0.15, 1.0 - std::abs(off) * 0.3);
            QColor c(0, 0, 0);
            c.setAlphaF(fade);
            p.setPen(c);
            p.drawText(QRectF(wr.left(), mid - kRowHeight / 2 + off * kRowHeight, wr.width(), kRowHeight), Qt::AlignCenter,
                       text);
        }
    }
}

void DatePicker::touchesBegan(const TouchSet& touches)
{
    if (touches.isEmpty())
        return;
    start_ = touches.first().locationInView(this);
    // A touch outside every wheel gives -1, so its moves and end are ignored.
    trackingWheel_ = wheelAt(start_);
    draggedSteps_ = 0;
}

void DatePicker::touchesMoved(const TouchSet& touches)
{
    if (trackingWheel_ < 0 || touches.isEmpty())
        return;
    // Dragging up brings later values into the middle.
    const double dy = start_.y() - touches.first().locationInView(this).y();
    // Steps count whole rows from the start point, truncated toward zero. Only the difference from
    // the steps already applied is sent, so a drag of 2.5 rows turns the wheel once at 1 row and
    // once more at 2.
    const int steps = int(dy / kRowHeight);
    if (steps != draggedSteps_) {
        turnWheel(trackingWheel_, steps - draggedSteps_);
        draggedSteps_ = steps;
    }
}

void DatePicker::touchesEnded(const TouchSet& touches)
{
    const int wheel = trackingWheel_;
    trackingWheel_ = -1;
    // A drag that turned the wheel does not also count as a tap.
    if (wheel < 0 || touches.isEmpty() || draggedSteps_ != 0)
        return;
    // The tapped row comes to the middle.
    const double y = touches.first().locationInView(this).y();
    const double mid = bounds().center().y();
    // The offset is rounded, so a tap 1.4 rows below the middle turns the wheel by 1.
    turnWheel(wheel, int(std::round((y - mid) / kRowHeight)));
}

void DatePicker::wheelEvent(QWheelEvent* e)
{
    e->accept();
    const int wheel = wheelAt(pointsFromPixels(e->position()));
    if (wheel < 0)
        return;
    // One step per notch (120 eighths of a degree); turning the mouse wheel
    // away from the user brings earlier values into the middle, as a drag
    // downwards does.
    wheelDelta_ += e->angleDelta().y();
    // Part notches carry over to the next event and are shared by all wheels. Three events of 50
    // make 150, which is one notch with 30 left; -150 makes -1 notch with -30 left.
    const int notches = wheelDelta_ / 120;
    wheelDelta_ -= notches * 120;
    turnWheel(wheel, -notches);
}

void DatePicker::touchesCancelled(const TouchSet&) { trackingWheel_ = -1; }

void DatePicker::focusWheel(int wheel)
{
    // Moving past either end stays on the end wheel, and any half-typed number is discarded.
    keyWheel_ = std::clamp(wheel, 0, numberOfWheels() - 1);
    typed_ = -1;
    typedCount_ = 0;
    update();
}

void DatePicker::focusOutEvent(QFocusEvent* e)
{
    // Leaving focus discards a half-typed number.
    typed_ = -1;
    typedCount_ = 0;
    Control::focusOutEvent(e);
}

void DatePicker::typeDigit(int digit)
{
    if (keyWheel_ == MeridiemWheel)
        return;
    const bool hour = keyWheel_ == HourWheel;
    // The ranges are 1..12 for the 12-hour hour wheel, 0..23 for the 24-hour one, and 0..59 for
    // minutes.
    const int lowest = hour && !use24_ ? 1 : 0;
    const int highest = hour ? (use24_ ? 23 : 12) : 59;
    if (typed_ < 0)
        typedCount_ = 0;
    int value = typed_ >= 0 ? typed_ * 10 + digit : digit;
    ++typedCount_;
    // Typing 4 then 5 on the minute wheel gives 45; a third digit 7 starts over at 7. On the
    // 12-hour wheel, 1 then 3 makes 13, which is over 12, so it restarts at 3.
    if (value > highest || typedCount_ > 2) { // a new number
        value = digit;
        typedCount_ = 1;
    }
    typed_ = value;
    // A typed 0 on the 12-hour wheel is not applied but is kept, so typing 0 then 9 gives 9.
    if (value >= lowest) {
        // As many steps as it takes from the value shown, within the half
        // day on the 12-hour wheel.
        const QTime t = date_.time();
        const int shown = hour ? (use24_ ? t.hour() : t.hour() % 12) : t.minute();
        // At 14:xx the shown value is 2. Typing 9 sends 7 steps, which lands on 21 and stays in
        // the afternoon. Typing 12 on the 12-hour wheel aims at 0 within the half day.
        turnWheel(keyWheel_, (hour && !use24_ ? value % 12 : value) - shown);
    }
    // Focus moves on once no further digit could fit. A minute of 7 moves on because 70 > 59, and
    // a 24-hour 3 moves on because 30 > 23, while a 12-hour 1 waits because 10 ≤ 12.
    if (typedCount_ == 2 || value * 10 > highest) {
        if (keyWheel_ + 1 < numberOfWheels())
            focusWheel(keyWheel_ + 1);
        else
            typed_ = -1;
    }
}

void DatePicker::keyPressEvent(QKeyEvent* e)
{
    // keyWheel_ is brought within the current wheel count before any key uses it.
    if (keyWheel_ >= numberOfWheels())
        keyWheel_ = numberOfWheels() - 1;
    const int key = e->key();
    if (key >= Qt::Key_0 && key <= Qt::Key_9) {
        typeDigit(key - Qt::Key_0);
    } else if (key == Qt::Key_Left || key == Qt::Key_Right) {
        focusWheel(keyWheel_ + (key == Qt::Key_Left ? -1 : 1));
    } else if (key == Qt::Key_Up || key == Qt::Key_Down) {
        typed_ = -1;
        typedCount_ = 0;
        turnWheel(keyWheel_, key == Qt::Key_Up ? 1 : -1);
    } else if ((key == Qt::Key_A || key == Qt::Key_P) && !use24_) {
        const bool pm = date_.time().hour() >= 12;
        // A or P moves to that half of the day only if the time is not already in it.
        if (pm != (key == Qt::Key_P))
            turnWheel(MeridiemWheel, pm ? -1 : 1);
    } else {
        // Other keys go to the base class and are not accepted here.
        Control::keyPressEvent(e);
        return;
    }
    e->accept();
}

} // namespace platform
