#pragma once
#include "platform/ui/Control.h"

#include <QDateTime>

namespace platform {

// A wheel picker for the time of day (hour and minute, with an AM/PM wheel
// in the 12-hour form). A tap on a row of a wheel turns that row into the
// middle; a vertical drag turns it by a step per row, and so does each
// notch of a mouse wheel over it. Only the user's turns send value-changed;
// setDate does not.
//
// With the keyboard focus, one wheel is focused (ringed): Left and Right
// choose it, Up and Down turn it, and digits typed set it (a wheel that has
// its digits passes on to the next one); A and P set the half of the day.
class DatePicker : public Control {
    Q_OBJECT
public:
    enum Mode { ModeTime = 0 };

    explicit DatePicker(const QRectF& frame = QRectF(), QWidget* parent = nullptr);

    int datePickerMode() const { return ModeTime; }
    void setDatePickerMode(int) {}

    // The picked moment: the day of the last date set (today at first), the
    // picked hour and minute. Seconds stay as set until the user turns a wheel.
    QDateTime date() const { return date_; }
    void setDate(const QDateTime& date, bool animated = false);

    bool uses24HourClock() const { return use24_; }
    void setUses24HourClock(bool use24);


    // What the user does with a wheel (taps and drags end here too).
    enum Wheel { HourWheel = 0, MinuteWheel = 1, MeridiemWheel = 2 };
    void turnWheel(int wheel, int steps);
    int numberOfWheels() const { return use24_ ? 2 : 3; }
    // The texts shown in the middle row, one per wheel.
    QStringList selectedTexts() const;

    void drawRect(QPainter& painter, const QRectF& rect) override;
    void touchesBegan(const TouchSet& touches) override;
    void touchesMoved(const TouchSet& touches) override;
    void touchesEnded(const TouchSet& touches) override;
    void touchesCancelled(const TouchSet& touches) override;

    static constexpr double kRowHeight = 36.0;

    int focusedWheel() const { return keyWheel_; }
    QRectF focusRingRect() const override { return wheelRect(keyWheel_); }

protected:
    void wheelEvent(QWheelEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;

private:
    QRectF wheelRect(int wheel) const;
    int wheelAt(const QPointF& p) const;
    QString wheelText(int wheel, int offset) const;

    QDateTime date_;
    bool use24_;
    int trackingWheel_ = -1;
    QPointF start_;
    int draggedSteps_ = 0;
    int wheelDelta_ = 0; // eighths of a degree not yet turned
    int keyWheel_ = HourWheel;
    int typed_ = -1; // the digits typed into the focused wheel so far
    int typedCount_ = 0;

    void typeDigit(int digit);
    void focusWheel(int wheel);
};

} // namespace platform
