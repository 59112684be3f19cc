/*
 * Draws one LCD character by cutting one of 13 cells from a per-colour strip image and stretching
 * it to the view. Three caches keep the per-second redraw cheap, all shared process-wide through
 * statics: the strip for the current colour and image-cache generation, the cut cells of that
 * strip, and the scaled cells keyed by cell and pixel size. The colour is a single static name, so
 * changing it affects every view at its next draw. A view draws itself in drawRect, or its
 * superview's painter draws it through drawInParent.
 */
#include "Classes/LCDDigitView.h"

#include "platform/ui/Drawing.h"

#include <QHash>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {
// Cell width is the strip width divided by this. For a strip 390 points wide each cell is 30, so
// digit 7 spans x = 210 to 240.
constexpr int kCells = 13; // digits 0-9, unlit, colon, vertical-mode separator

// A function-local static gives every view the same name and is created on first use.
QString& sharedColor()
{
    static QString name;
    return name;
}
} // namespace

LCDDigitView::LCDDigitView(const QRectF& frame, QWidget* parent) : platform::View(frame, parent)
{
    setBackgroundColor(platform::Color::clear());
}

void LCDDigitView::setLCDColor(const QString& colorName) { sharedColor() = colorName; }
QString LCDDigitView::LCDColor() { return sharedColor(); }

platform::Image LCDDigitView::imageFromImage(const platform::Image& image, const QRectF& rect)
{
    const double s = image.scale();
    // Each edge is scaled and rounded separately. At scale 2, the rect (210, 0, 30, 40) becomes
    // pixels (420, 0, 60, 80).
    const QRect pixels(int(std::lround(rect.x() * s)), int(std::lround(rect.y() * s)), int(std::lround(rect.width() * s)),
                       int(std::lround(rect.height() * s)));
    return image.croppedToPixelRect(pixels);
}

platform::Image LCDDigitView::currentCell() const
{
    // With no colour set, nothing is drawn.
    if (sharedColor().isEmpty())
        return platform::Image();
    // The strip is looked up once per colour and its cells are cut once, not
    // on every draw of the ticking seconds.
    static QString stripColor;
    static quint64 stripGeneration = ~quint64(0);
    static platform::Image strip;
    // The strip is reloaded when the colour changes or the image cache's generation moves on.
    if (stripColor != sharedColor() || stripGeneration != platform::Image::cacheGeneration()) {
        strip = platform::Image::imageNamed(QStringLiteral("%1 Digits.png").arg(sharedColor()));
        stripColor = sharedColor();
        stripGeneration = platform::Image::cacheGeneration();
    }
    if (strip.isNull() || digit_ < 0 || digit_ >= kCells)
        return platform::Image();
    static qint64 cutFrom = 0;
    static platform::Image cells[kCells];
    // A new strip, seen as a changed pixel cache key, throws away every cut cell, so cells of an
    // old colour are never shown.
    if (cutFrom != strip.image().cacheKey()) {
        cutFrom = strip.image().cacheKey();
        std::fill(std::begin(cells), std::end(cells), platform::Image());
    }
    platform::Image& cell = cells[digit_];
    if (cell.isNull()) {
        const double cellWidth = strip.size().width() / double(kCells);
        cell = imageFromImage(strip, QRectF(cellWidth * digit_, 0, cellWidth, strip.size().height()));
    }
    return cell;
}

void LCDDigitView::paintEvent(QPaintEvent* e)
{
    if (!blinkedOff_)
        View::paintEvent(e);
}

const QImage* LCDDigitView::scaledCell(qreal ratio)
{
    const platform::Image cell = currentCell();
    if (cell.isNull())
        return nullptr;
    // Each cell is scaled to a view's size once: the seconds redraw every
    // second, and smooth scaling is the dear part of a draw.
    const QSize pixels = (frame().size() * ratio).toSize();
    if (pixels.isEmpty())
        return nullptr;
    static QHash<QPair<qint64, QSize>, QImage> scaled;
    const QPair<qint64, QSize> key(cell.image().cacheKey(), pixels);
    auto it = scaled.constFind(key);
    if (it == scaled.constEnd()) {
        // Past 64 entries the whole cache is dropped before the new image goes in.
        if (scaled.size() > 64) // another colour: the old cells go
            scaled.clear();
        QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
        // Setting the ratio makes the pixel image cover exactly the frame's size in points when
        // drawn at a point.
        image.setDevicePixelRatio(ratio);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        drawCellUpright(painter, frame().size(), cell);
        painter.end();
        it = scaled.insert(key, image);
    }
    // The pointer points into the shared hash, so use it before the next scaledCell call can
    // insert or clear entries.
    return &*it;
}

void LCDDigitView::drawRect(QPainter& p, const QRectF&)
{
    if (const QImage* image = scaledCell(platform::pixelsPerUnit(p)))
        p.drawImage(QPointF(0, 0), *image);
}

void LCDDigitView::drawInParent(QPainter& p)
{
    if (!isDrawnBySuperview() || blinkedOff_ || isHidden() || alpha() <= 0.0)
        return;
    const QImage* image = scaledCell(platform::pixelsPerUnit(p));
    if (!image)
        return;
    const qreal opacity = p.opacity();
    // The view's alpha is multiplied into the painter's current opacity, and the original opacity
    // is restored afterwards.
    p.setOpacity(opacity * alpha());
    p.drawImage(frame().topLeft(), *image);
    p.setOpacity(opacity);
}

void LCDDigitView::drawCellUpright(QPainter& p, const QSizeF& size, const platform::Image& cell)
{
    if (cell.isNull())
        return;
    const QRectF dest(QPointF(0, 0), size);
    // Moving the origin to the bottom and mirroring y makes the bottom-up bitmap draw come out
    // upright.
    p.translate(0, dest.height());
    p.scale(1, -1);
    platform::drawImageBottomUp(p, dest, cell.image());
}
