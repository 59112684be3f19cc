#pragma once
#include "platform/ui/Control.h"

namespace platform {

// An on/off switch of a fixed 51 x 31 points. A tap (or a drag across it)
// flips it and sends EventValueChanged; setOn from code sends nothing.
class Switch : public Control {
    Q_OBJECT
public:
    static constexpr double Width = 51.0;
    static constexpr double Height = 31.0;

    explicit Switch(QWidget* parent = nullptr);
    // A zero frame takes the switch's own size.
    explicit Switch(const QRectF& frame, QWidget* parent = nullptr);

    bool isOn() const { return on_; }
    void setOn(bool on, bool animated = false);
    // What a user's tap does: flips and reports the change.
    void toggleByUser();

    void drawRect(QPainter& painter, const QRectF& rect) override;
    void touchesBegan(const TouchSet& touches) override;
    void touchesMoved(const TouchSet& touches) override;
    void touchesEnded(const TouchSet& touches) override;
    void touchesCancelled(const TouchSet& touches) override;

protected:
    // Space or Return flips the focused switch.
    void keyPressEvent(QKeyEvent* e) override;

private:
    bool on_ = false;
    bool tracking_ = false;
    bool pressed_ = false;
    QPointF start_;
};

} // namespace platform
