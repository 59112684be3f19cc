#pragma once
#include <QColor>
#include <QFont>
#include <QImage>
#include <QRectF>
#include <QString>

class QPainter;

namespace platform {

// Text drawn the way the phone's drawing context draws it in fill-then-
// stroke mode with a shadow: filled, outlined with lineWidth, and a blurred
// copy in shadowColor under it. The text starts at the top of rect; the
// horizontal alignment is Qt's (left, centre, right).
struct TextStyle {
    QFont font;
    QColor fill;
    QColor stroke;
    double lineWidth = 0.0;
    Qt::Alignment alignment = Qt::AlignLeft;
    double shadowBlur = 0.0;
    QColor shadowColor;
    QPointF shadowOffset;
};
void drawText(QPainter& painter, const QRectF& rect, const QString& text, const TextStyle& style);

// Renders drawText into an image of the rect's size at the given pixel
// scale (for views that cache what they draw).
QImage renderText(const QSizeF& size, double scale, const QString& text, const TextStyle& style);
// How many device pixels a unit of the painter covers now (the device's
// ratio times the scaling of the screen of points), at least 1: the scale
// to render a cached image at so that it stays sharp.
double pixelsPerUnit(const QPainter& painter);

// Draws a bitmap as the phone's bitmap drawing does: bottom-up, so that in a
// top-down (view) coordinate system it comes out upside down unless the
// caller flipped the context first (translate by the height, scale y by -1).
void drawImageBottomUp(QPainter& painter, const QRectF& rect, const QImage& image);

// A gaussian-like blur (three box passes) of a premultiplied ARGB image.
QImage blurred(const QImage& image, double radius);

} // namespace platform
