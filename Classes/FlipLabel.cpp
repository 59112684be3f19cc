#include "Classes/FlipLabel.h"

#include "platform/ui/Font.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

FlipLabel::FlipLabel(const QRectF& frame, QWidget* parent) : platform::Label(frame, parent) {}

void FlipLabel::drawRect(QPainter& p, const QRectF&)
{
    if (text().isEmpty())
        return;
    const QRectF b = bounds();
    p.save();
    QFont font = platform::Font::fontWithName(QStringLiteral("Arial"), fontSize_);
    font.setBold(true);
    // The glyph outlines become the clip; nothing of the text itself is
    // painted. Baseline 5 points above the bottom edge.
    QPainterPath glyphs;
    glyphs.addText(QPointF(0, b.height() - 5), font, text());
    p.setClipPath(glyphs);
    // White at the bottom edge to grey at half height; nothing above it.
    QLinearGradient g(QPointF(b.center().x(), b.height()), QPointF(b.center().x(), b.height() / 2));
    g.setColorAt(0.0, QColor(255, 255, 255));
    g.setColorAt(1.0, QColor(105, 105, 105));
    g.setSpread(QGradient::PadSpread);
    QPainterPath lower;
    lower.addRect(QRectF(b.left(), b.height() / 2, b.width(), b.height() / 2));
    p.fillPath(lower, g);
    p.restore();
}
