// Draws the clock faces' images: for each LCD colour a 13-cell strip of
// glowing seven-segment characters and the portrait and landscape
// backgrounds; the alarm icon, battery outline and info button masks; the
// ringing overlay's bar patterns. Each at 1x and 2x.
//
// Usage: faces_imagegen OUTPUT_DIR

#include "platform/Drawing.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <cstdio>
#include <functional>

namespace {

struct LcdColor {
    const char* name;
    int r, g, b;
};

// The face's colour table: the strips must match the labels drawn in code.
const LcdColor kColors[] = {
    {"Blue LCD", 29, 152, 255},   {"Cyan LCD", 0, 243, 255},   {"Green LCD", 171, 255, 22},
    {"Orange LCD", 255, 143, 51}, {"Pink LCD", 255, 73, 167},  {"Red LCD", 255, 25, 33},
    {"Yellow LCD", 255, 228, 50},
};

// One cell of the strip in points; the face stretches it to its views.
constexpr double kCellW = 62, kCellH = 80;
constexpr int kCells = 13;

QString outDir;
int failures = 0;

void save(const QImage& img, const QString& name, int scale)
{
    const QString file = outDir + QLatin1Char('/') + name + (scale == 2 ? QStringLiteral("@2x.png") : QStringLiteral(".png"));
    if (!img.save(file, "PNG")) {
        std::fprintf(stderr, "faces_imagegen: cannot write %s\n", qPrintable(file));
        ++failures;
    }
}

// Renders at both scales: draw paints in points.
void render(const QString& name, QSizeF points, const std::function<void(QPainter&)>& draw)
{
    for (int scale : {1, 2}) {
        QImage img((points * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.scale(scale, scale);
        draw(p);
        p.end();
        save(img, name, scale);
    }
}

// Segments a..g of a slanted seven-segment digit inside a cell.
QPainterPath segment(int index)
{
    const double w = 38, h = 64, t = 8, gap = 1.3; // digit box and stroke
    const double x0 = (kCellW - w) / 2, y0 = (kCellH - h) / 2;
    auto hseg = [&](double y) {
        QPainterPath p;
        const double l = x0 + gap + t / 2, r = x0 + w - gap - t / 2;
        p.moveTo(l, y);
        p.lineTo(l + t / 2, y - t / 2);
        p.lineTo(r - t / 2, y - t / 2);
        p.lineTo(r, y);
        p.lineTo(r - t / 2, y + t / 2);
        p.lineTo(l + t / 2, y + t / 2);
        p.closeSubpath();
        return p;
    };
    auto vseg = [&](double x, double top, double bottom) {
        QPainterPath p;
        top += gap + t / 2;
        bottom -= gap + t / 2;
        p.moveTo(x, top);
        p.lineTo(x + t / 2, top + t / 2);
        p.lineTo(x + t / 2, bottom - t / 2);
        p.lineTo(x, bottom);
        p.lineTo(x - t / 2, bottom - t / 2);
        p.lineTo(x - t / 2, top + t / 2);
        p.closeSubpath();
        return p;
    };
    const double mid = y0 + h / 2;
    QPainterPath p;
    switch (index) {
    case 0: p = hseg(y0 + t / 2); break;                       // a: top
    case 1: p = vseg(x0 + w - t / 2, y0 + t / 2, mid); break;  // b: upper right
    case 2: p = vseg(x0 + w - t / 2, mid, y0 + h - t / 2); break; // c: lower right
    case 3: p = hseg(y0 + h - t / 2); break;                   // d: bottom
    case 4: p = vseg(x0 + t / 2, mid, y0 + h - t / 2); break;  // e: lower left
    case 5: p = vseg(x0 + t / 2, y0 + t / 2, mid); break;      // f: upper left
    default: p = hseg(mid); break;                             // g: middle
    }
    // A slight italic slant, as on a real display.
    QTransform slant;
    slant.translate(kCellW / 2, kCellH / 2);
    slant.shear(-0.08, 0);
    slant.translate(-kCellW / 2, -kCellH / 2);
    return slant.map(p);
}

// Which of the segments a..g each digit lights.
const char* const kDigitSegments[10] = {"abcdef", "bc", "abdeg", "abcdg", "bcfg", "acdfg", "acdefg", "abc", "abcdefg", "abcdfg"};

void drawCell(QPainter& p, int cell, const QColor& color, int scale)
{
    QPainterPath all, lit;
    for (int s = 0; s < 7; ++s)
        all.addPath(segment(s));
    if (cell <= 9) {
        for (const char* c = kDigitSegments[cell]; *c; ++c)
            lit.addPath(segment(*c - 'a'));
    } else if (cell == 11) {
        lit.addEllipse(QPointF(kCellW / 2, kCellH / 2 - 12), 4.2, 4.2);
        lit.addEllipse(QPointF(kCellW / 2, kCellH / 2 + 12), 4.2, 4.2);
    } else if (cell == 12) {
        lit.addRoundedRect(QRectF(kCellW / 2 - 11, kCellH / 2 - 3, 22, 6), 2, 2);
    }
    QColor ghost = color;
    ghost.setAlphaF(0.09);
    if (cell <= 10)
        p.fillPath(all, ghost);
    if (lit.isEmpty())
        return;
    // The glow: a blurred copy of the lit segments under them.
    QImage glow(int(kCellW * scale), int(kCellH * scale), QImage::Format_ARGB32_Premultiplied);
    glow.fill(Qt::transparent);
    {
        QPainter gp(&glow);
        gp.setRenderHint(QPainter::Antialiasing, true);
        gp.scale(scale, scale);
        QColor g = color;
        g.setAlphaF(0.85);
        gp.fillPath(lit, g);
    }
    glow = platform::blurred(glow, 7.0 * scale);
    glow.setDevicePixelRatio(scale);
    p.drawImage(QPointF(0, 0), glow);
    p.fillPath(lit, color);
    // A lighter core makes the segments read as lit tubes.
    QColor core = color.lighter(135);
    core.setAlphaF(0.55);
    p.setPen(Qt::NoPen);
    p.fillPath(lit, core);
}

void digitStrip(const LcdColor& c)
{
    const QColor color(c.r, c.g, c.b);
    for (int scale : {1, 2}) {
        QImage strip(int(kCellW * kCells * scale), int(kCellH * scale), QImage::Format_ARGB32_Premultiplied);
        strip.fill(Qt::transparent);
        for (int cell = 0; cell < kCells; ++cell) {
            QImage img(int(kCellW * scale), int(kCellH * scale), QImage::Format_ARGB32_Premultiplied);
            img.fill(Qt::transparent);
            QPainter p(&img);
            p.setRenderHint(QPainter::Antialiasing, true);
            p.scale(scale, scale);
            drawCell(p, cell, color, scale);
            p.end();
            QPainter sp(&strip);
            sp.drawImage(int(cell * kCellW * scale), 0, img);
        }
        save(strip, QStringLiteral("%1 Digits").arg(QLatin1String(c.name)), scale);
    }
}

// Near-black with a faint tint of the colour and fine horizontal lines,
// like an unlit LCD panel.
void background(const LcdColor& c, bool landscape)
{
    const QSizeF size = landscape ? QSizeF(568, 320) : QSizeF(320, 568);
    const QString name = QStringLiteral("BG %1%2").arg(QLatin1String(c.name), landscape ? QStringLiteral("-Landscape") : QString());
    render(name, size, [&](QPainter& p) {
        p.fillRect(QRectF(QPointF(0, 0), size), QColor(0, 0, 0));
        QRadialGradient tint(QPointF(size.width() / 2, size.height() * (landscape ? 0.4 : 0.42)), size.width() * 0.75);
        tint.setColorAt(0.0, QColor(c.r, c.g, c.b, 26));
        tint.setColorAt(1.0, QColor(c.r, c.g, c.b, 0));
        p.fillRect(QRectF(QPointF(0, 0), size), tint);
        p.setPen(QPen(QColor(255, 255, 255, 6), 0.5));
        for (double y = 1.5; y < size.height(); y += 3.0)
            p.drawLine(QPointF(0, y), QPointF(size.width(), y));
    });
}

// The icons are masks: opaque black where the face's background shows and
// clear where the view's background colour (the face colour) shines through.
void maskIcon(const QString& name, QSizeF size, const std::function<void(QPainterPath&)>& shape)
{
    render(name, size, [&](QPainter& p) {
        QPainterPath outside;
        outside.addRect(QRectF(QPointF(0, 0), size));
        QPainterPath cut;
        shape(cut);
        p.fillPath(outside.subtracted(cut), Qt::black);
    });
}

void icons()
{
    maskIcon(QStringLiteral("alarmIcon"), QSizeF(18, 18), [](QPainterPath& path) {
        // A bell: dome, rim and clapper.
        QPainterPath bell;
        bell.moveTo(9, 2.2);
        bell.cubicTo(13.2, 2.2, 14.2, 6.0, 14.2, 9.5);
        bell.lineTo(14.6, 12.4);
        bell.lineTo(16.2, 13.8);
        bell.lineTo(1.8, 13.8);
        bell.lineTo(3.4, 12.4);
        bell.lineTo(3.8, 9.5);
        bell.cubicTo(3.8, 6.0, 4.8, 2.2, 9, 2.2);
        path.addPath(bell);
        path.addEllipse(QPointF(9, 15.6), 1.8, 1.5);
        path.addEllipse(QPointF(9, 1.8), 1.1, 1.1);
    });
    maskIcon(QStringLiteral("Battery"), QSizeF(26, 14), [](QPainterPath& path) {
        QPainterPath outer, inner;
        outer.addRoundedRect(QRectF(0.5, 0.5, 23, 13), 2.0, 2.0);
        inner.addRoundedRect(QRectF(2.0, 2.0, 20, 10), 1.0, 1.0);
        path.addPath(outer.subtracted(inner));
        path.addRoundedRect(QRectF(23.5, 4.0, 2.2, 6), 0.8, 0.8);
    });
    maskIcon(QStringLiteral("InfoButton"), QSizeF(28, 28), [](QPainterPath& path) {
        QPainterPath ring, hole;
        ring.addEllipse(QPointF(14, 14), 10, 10);
        hole.addEllipse(QPointF(14, 14), 8.2, 8.2);
        path.addPath(ring.subtracted(hole));
        path.addEllipse(QPointF(14, 9.2), 1.5, 1.5);
        path.addRoundedRect(QRectF(12.7, 12.0, 2.6, 8.5), 0.8, 0.8);
    });
}

void overlayBar(const QString& name, QSizeF size)
{
    render(name, size, [&](QPainter& p) {
        QLinearGradient g(0, 0, 0, size.height());
        g.setColorAt(0.0, QColor(70, 70, 74, 240));
        g.setColorAt(0.5, QColor(34, 34, 38, 240));
        g.setColorAt(1.0, QColor(18, 18, 20, 240));
        p.fillRect(QRectF(QPointF(0, 0), size), g);
        p.setPen(QPen(QColor(255, 255, 255, 50), 1));
        p.drawLine(QPointF(0, 0.5), QPointF(size.width(), 0.5));
        p.setPen(QPen(QColor(0, 0, 0, 160), 1));
        p.drawLine(QPointF(0, size.height() - 0.5), QPointF(size.width(), size.height() - 0.5));
    });
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: faces_imagegen OUTPUT_DIR\n");
        return 2;
    }
    outDir = QString::fromLocal8Bit(argv[1]);
    if (!QDir().mkpath(outDir)) {
        std::fprintf(stderr, "faces_imagegen: cannot create %s\n", argv[1]);
        return 1;
    }
    for (const LcdColor& c : kColors) {
        digitStrip(c);
        background(c, false);
        background(c, true);
    }
    icons();
    overlayBar(QStringLiteral("BGStopSnoozeButton-Portrait"), QSizeF(320, 80));
    overlayBar(QStringLiteral("BGStopSnoozeButton-Landscape"), QSizeF(568, 69));
    return failures == 0 ? 0 : 1;
}
