#pragma once
#include "platform/ui/Label.h"

#include <QImage>

// A label whose text is filled and outlined in its text colour with a soft
// glow of the same colour (outline: font size / 60, blur: font size / 6).
// The text starts at the top of the bounds. The glow properties are kept
// but play no part in the drawing.
class GlowLabel : public platform::Label {
    Q_OBJECT
public:
    explicit GlowLabel(const QRectF& frame = QRectF(), QWidget* parent = nullptr);

    QSizeF glowOffset() const { return glowOffset_; }
    void setGlowOffset(const QSizeF& o) { glowOffset_ = o; }
    const platform::Color& glowColor() const { return glowColor_; }
    void setGlowColor(const platform::Color& c) { glowColor_ = c; }
    double glowAmount() const { return glowAmount_; }
    void setGlowAmount(double a) { glowAmount_ = a; }

    double outlineWidth() const;
    double glowBlur() const;

    void drawRect(QPainter& painter, const QRectF& rect) override;
    // Times the glowing text was rendered (a label redrawn with the same
    // content reuses its last rendering).
    int renderCount() const { return renders_; }

protected:
    void contentChanged() override { cache_ = QImage(); }

private:
    QSizeF glowOffset_{0, 0};
    platform::Color glowColor_ = platform::Color::clear();
    double glowAmount_ = 0.0;
    QImage cache_;
    int renders_ = 0;
};
