#pragma once
#include <QPointer>
#include <QRectF>
#include <QString>

namespace platform {
class Label;
class View;
} // namespace platform

// The line a screen shows while the sound it plays cannot be heard (the
// ringing screen under its top bar, the sound list under its own): white
// bold text on a dark see-through strip that takes no touches.
class UnheardLine {
public:
    // Built hidden, over the parent's other views.
    void build(platform::View* parent);
    void place(const QRectF& strip);
    void show(const QString& text);
    void hide();

    platform::View* strip() const { return strip_; }
    platform::Label* label() const { return label_; }

private:
    QPointer<platform::View> strip_;
    QPointer<platform::Label> label_;
};
