/*
 * Draws text as filled and stroked outlines with an optional blurred shadow, blurs images with
 * repeated box passes, and draws images flipped vertically. drawText builds the outline with
 * textPath, paints the shadow into an offscreen image at the device pixel ratio, blurs it with
 * blurred (three boxPass calls), and draws it at the shadow offset before the fill and stroke.
 * renderText runs drawText into a transparent image that can be cached.
 */
#include "platform/ui/Drawing.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <vector>

namespace platform {
namespace {

// One horizontal then vertical box pass of the given radius, in place.
void boxPass(QImage& img, int r)
{
    // A radius below 1 leaves the image as it is.
    if (r < 1)
        return;
    const int w = img.width(), h = img.height();
    // One buffer long enough for a row or a column holds the source pixels, so reads are not
    // affected by values already written back.
    std::vector<quint32> line(std::max(w, h));
    auto run = [&](auto get, auto set, int n) {
        // Running sums per channel (alpha, red, green, blue, from the high byte down) over the
        // window i-r..i+r. Pixels past the edge count as zero while the divisor stays 2r+1, so
        // edges fade toward transparent.
        int sum[4] = {0, 0, 0, 0};
        auto add = [&](quint32 p, int s) {
            sum[0] += s * int(p >> 24);
            sum[1] += s * int((p >> 16) & 0xFF);
            sum[2] += s * int((p >> 8) & 0xFF);
            sum[3] += s * int(p & 0xFF);
        };
        for (int i = 0; i < n; ++i)
            line[i] = get(i);
        // Primes the window for position 0 with those of pixels 0..r that exist.
        for (int i = -r; i <= r; ++i)
            if (i >= 0 && i < n)
                add(line[i], 1);
        const int div = 2 * r + 1;
        // Each output is the window average, and then the window slides by one, dropping i-r and
        // adding i+r+1. Example r=1: out[0]=(p0+p1)/3 and out[1]=(p0+p1+p2)/3.
        for (int i = 0; i < n; ++i) {
            set(i, (quint32(sum[0] / div) << 24) | (quint32(sum[1] / div) << 16) | (quint32(sum[2] / div) << 8) |
                       quint32(sum[3] / div));
            const int out = i - r, in = i + r + 1;
            if (out >= 0)
                add(line[out], -1);
            if (in < n)
                add(line[in], 1);
        }
    };
    // Rows first, then columns, each pass reading the result of the one before.
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<quint32*>(img.scanLine(y));
        run([&](int i) { return row[i]; }, [&](int i, quint32 v) { row[i] = v; }, w);
    }
    for (int x = 0; x < w; ++x)
        run([&](int i) { return reinterpret_cast<const quint32*>(img.constScanLine(i))[x]; },
            [&](int i, quint32 v) { reinterpret_cast<quint32*>(img.scanLine(i))[x] = v; }, h);
}

// Places the outline in rect with its baseline at rect.top() plus the ascent and x set by the
// alignment from the stretched advance. Example: stretch 60 gives sx 0.6, so an advance of 100
// becomes 60, and centred in a rect 200 wide at left 0 it starts at x 70.
QPainterPath textPath(const QRectF& rect, const QString& text, const TextStyle& style)
{
    // Outlines ignore a font's stretch: draw unstretched and scale.
    QFont base = style.font;
    const double sx = style.font.stretch() > 0 ? style.font.stretch() / 100.0 : 1.0;
    base.setStretch(QFont::Unstretched);
    const QFontMetricsF fm(base);
    QPainterPath raw;
    raw.addText(QPointF(0, fm.ascent()), base, text);
    const double width = fm.horizontalAdvance(text) * sx;
    double x = rect.left();
    if (style.alignment & Qt::AlignHCenter)
        x = rect.left() + (rect.width() - width) / 2.0;
    else if (style.alignment & Qt::AlignRight)
        x = rect.right() - width;
    // The translation comes before the scale, so the scale acts on the raw outline about its own
    // origin and does not stretch x.
    QTransform t;
    t.translate(x, rect.top());
    t.scale(sx, 1.0);
    return t.map(raw);
}

} // namespace

QImage blurred(const QImage& image, double radius)
{
    // Works on a premultiplied ARGB32 copy, which boxPass reads as 32-bit words.
    QImage img = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Three box passes of this size approximate a gaussian of sigma radius / 2.
    const double sigma = radius / 2.0;
    // Example: radius 4 gives sigma 2 and sqrt(17)/2 ≈ 2.06, so r = 2 (windows of 5 pixels).
    const int r = int(std::lround(std::sqrt(4.0 * sigma * sigma + 1.0) / 2.0));
    for (int i = 0; i < 3; ++i)
        boxPass(img, r);
    return img;
}

void drawText(QPainter& painter, const QRectF& rect, const QString& text, const TextStyle& style)
{
    // Empty text draws nothing, shadow included.
    if (text.isEmpty())
        return;
    const QPainterPath path = textPath(rect, text, style);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    if (style.shadowBlur > 0.0 && style.shadowColor.alpha() > 0) {
        // The shadow is rendered in device pixels so that it stays sharp on dense screens; with no
        // device the ratio is 1.
        const double scale = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
        // The padding keeps the blurred spread from being cut off at the image edge. Example: a
        // blur of 4 gives ceil(6)+2 = 8.
        const int pad = int(std::ceil(style.shadowBlur * 1.5)) + 2;
        const QRectF area = path.boundingRect().adjusted(-pad, -pad, pad, pad);
        QImage shadow((area.size() * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
        shadow.fill(Qt::transparent);
        {
            QPainter sp(&shadow);
            sp.setRenderHint(QPainter::Antialiasing, true);
            sp.scale(scale, scale);
            // Moves the path so that the padded area's top-left lands at the image origin.
            sp.translate(-area.topLeft());
            sp.fillPath(path, style.shadowColor);
            if (style.lineWidth > 0)
                sp.strokePath(path, QPen(style.shadowColor, style.lineWidth));
        }
        // The radius is scaled because the image is in device pixels, and restoring the ratio
        // makes drawImage place the image in logical units.
        shadow = blurred(shadow, style.shadowBlur * scale);
        shadow.setDevicePixelRatio(scale);
        painter.drawImage(area.topLeft() + style.shadowOffset, shadow);
    }
    painter.fillPath(path, style.fill);
    if (style.lineWidth > 0)
        painter.strokePath(path, QPen(style.stroke, style.lineWidth));
    painter.restore();
}

QImage renderText(const QSizeF& size, double scale, const QString& text, const TextStyle& style)
{
    // Rounded to pixels and kept at least 1x1, so an empty size still gives a usable image.
    QImage img((size * scale).toSize().expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
    img.setDevicePixelRatio(scale);
    img.fill(Qt::transparent);
    QPainter p(&img);
    drawText(p, QRectF(QPointF(0, 0), size), text, style);
    return img;
}

double pixelsPerUnit(const QPainter& painter)
{
    const QTransform& t = painter.deviceTransform();
    // Length of the transformed x unit vector, so rotation does not shrink it: a scale of 2 gives
    // 2, even when rotated. Values below 1 are clamped to 1.
    return std::max(1.0, std::hypot(t.m11(), t.m12()));
}

void drawImageBottomUp(QPainter& painter, const QRectF& rect, const QImage& image)
{
    if (image.isNull())
        return;
    painter.save();
    // Mirrors about the rect's horizontal centre line: y maps to 2·top+height−y, so top and bottom
    // swap and the rect maps onto itself.
    painter.translate(0, 2 * rect.top() + rect.height());
    painter.scale(1, -1);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.drawImage(rect, image);
    painter.restore();
}

} // namespace platform
