#pragma once
#include "platform/ui/Control.h"

namespace platform {

// A horizontal slider between a minimum and a maximum (0 to 1 by default).
// A touch on the track moves the thumb there and dragging follows the
// finger; every change the user makes sends value-changed.
class Slider : public Control {
    Q_OBJECT
public:

    explicit Slider(const QRectF& frame = QRectF(), QWidget* parent = nullptr);

    float value() const { return value_; }
    void setValue(float value, bool animated = false); // clamped; sends nothing
    float minimumValue() const { return min_; }
    float maximumValue() const { return max_; }
    void setMinimumValue(float v);
    void setMaximumValue(float v);


    void drawRect(QPainter& painter, const QRectF& rect) override;
    void touchesBegan(const TouchSet& touches) override;
    void touchesMoved(const TouchSet& touches) override;
    void touchesEnded(const TouchSet& touches) override;

protected:
    // The arrows move the focused slider by a tenth of its range, Home and
    // End to its ends.
    void keyPressEvent(QKeyEvent* e) override;

private:
    void trackTo(double x);
    static constexpr double kThumb = 22.0;

    float value_ = 0.0f, min_ = 0.0f, max_ = 1.0f;
    bool tracking_ = false;
};

} // namespace platform
