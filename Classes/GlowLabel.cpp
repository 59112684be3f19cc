#include "Classes/GlowLabel.h"

#include "platform/ui/Drawing.h"
#include "platform/ui/Font.h"

#include <QPainter>

GlowLabel::GlowLabel(const QRectF& frame, QWidget* parent) : platform::Label(frame, parent) {}

double GlowLabel::outlineWidth() const { return platform::Font::pointSize(font()) / 60.0; }
double GlowLabel::glowBlur() const { return platform::Font::pointSize(font()) / 6.0; }

void GlowLabel::drawRect(QPainter& p, const QRectF&)
{
    if (text().isEmpty() || textColor().isNull())
        return;
    const QSizeF size = bounds().size();
    // Rendered at the pixels a point covers here, so a scaled screen stays sharp.
    const double scale = platform::pixelsPerUnit(p);
    // The blur is the costly part: render once per content and size.
    if (cache_.isNull() || cache_.deviceIndependentSize() != size || cache_.devicePixelRatio() != scale) {
        const QColor c = textColor().toQColor();
        platform::TextStyle style;
        style.font = font();
        style.fill = c;
        style.stroke = c;
        style.lineWidth = outlineWidth();
        style.alignment = qtAlignment();
        style.shadowBlur = glowBlur();
        style.shadowColor = c;
        cache_ = platform::renderText(size, scale, text(), style);
        ++renders_;
    }
    p.drawImage(QPointF(0, 0), cache_);
}
