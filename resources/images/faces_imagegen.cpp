// Draws the clock faces' images: for each LCD colour a 13-cell strip of
// glowing seven-segment characters and the portrait and landscape
// backgrounds; the alarm icon, battery outline and info button masks; the
// ringing overlay's bar patterns; the flip face's cards, split lines,
// hinge, icons, gradients and digit sprites; the playlist's remove mark.
// Each at 1x and 2x.
//
// Usage: faces_imagegen OUTPUT_DIR

#include "platform/ui/Drawing.h"
#include "platform/ui/Font.h"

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

// Renders at both scales: draw paints in points. An opaque image (a
// backdrop) is saved without alpha, so it loads as one.
void render(const QString& name, QSizeF points, const std::function<void(QPainter&)>& draw, bool opaque = false)
{
    for (int scale : {1, 2}) {
        QImage img((points * scale).toSize(), QImage::Format_ARGB32_Premultiplied);
        img.fill(Qt::transparent);
        QPainter p(&img);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.scale(scale, scale);
        draw(p);
        p.end();
        save(opaque ? img.convertToFormat(QImage::Format_RGB32) : img, name, scale);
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
    }, true);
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

// A bell: dome, rim and clapper, in an 18-point box scaled to size.
QPainterPath bellPath(double size);

void icons()
{
    maskIcon(QStringLiteral("alarmIcon"), QSizeF(18, 18), [](QPainterPath& path) {
        path.addPath(bellPath(18));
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
        // Opaque: the bars cover the face, its info button included.
        g.setColorAt(0.0, QColor(70, 70, 74));
        g.setColorAt(0.5, QColor(34, 34, 38));
        g.setColorAt(1.0, QColor(18, 18, 20));
        p.fillRect(QRectF(QPointF(0, 0), size), g);
        p.setPen(QPen(QColor(255, 255, 255, 50), 1));
        p.drawLine(QPointF(0, 0.5), QPointF(size.width(), 0.5));
        p.setPen(QPen(QColor(0, 0, 0, 160), 1));
        p.drawLine(QPointF(0, size.height() - 0.5), QPointF(size.width(), size.height() - 0.5));
    });
}

// The playlist's remove mark on a 30-point button: a white cross on a red
// disc, as lists mark what a tap takes out.
void removeMark()
{
    render(QStringLiteral("BtnRemove"), QSizeF(30, 30), [](QPainter& p) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 59, 48));
        p.drawEllipse(QPointF(15, 15), 11, 11);
        p.setPen(QPen(Qt::white, 2.6, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(11, 11), QPointF(19, 19));
        p.drawLine(QPointF(19, 11), QPointF(11, 19));
    });
}

// ------------------------------------------------------------------ flip face

// Light text grey to mid grey, top to bottom: the small labels' pattern.
QLinearGradient greyRamp(double height, int top, int bottom)
{
    QLinearGradient g(0, 0, 0, height);
    g.setColorAt(0.0, QColor(top, top, top));
    g.setColorAt(1.0, QColor(bottom, bottom, bottom));
    return g;
}

void verticalGradient(const QString& name, double height, int top, int bottom)
{
    render(name, QSizeF(4, height), [&](QPainter& p) { p.fillRect(QRectF(0, 0, 4, height), greyRamp(height, top, bottom)); });
}

// A card: rounded, a shade lighter above its split than below, with the
// split itself as a dark line over a faint highlight.
void flipCard(QPainter& p, const QRectF& r, double splitY)
{
    const double radius = r.height() * 0.07;
    QPainterPath card;
    card.addRoundedRect(r, radius, radius);
    // Drop shadow.
    p.fillPath(card.translated(0, 2), QColor(0, 0, 0, 150));
    QLinearGradient g(0, r.top(), 0, r.bottom());
    g.setColorAt(0.0, QColor(58, 58, 60));
    g.setColorAt((splitY - r.top()) / r.height() - 0.001, QColor(38, 38, 40));
    g.setColorAt((splitY - r.top()) / r.height() + 0.001, QColor(30, 30, 32));
    g.setColorAt(1.0, QColor(20, 20, 22));
    p.fillPath(card, g);
    p.setPen(QPen(QColor(255, 255, 255, 28), 1));
    p.drawPath(card);
    p.fillRect(QRectF(r.left(), splitY - 1, r.width(), 2), QColor(0, 0, 0, 230));
    p.fillRect(QRectF(r.left(), splitY + 1, r.width(), 0.5), QColor(255, 255, 255, 20));
}

void flipBackdrop(QPainter& p, const QSizeF& size)
{
    QLinearGradient g(0, 0, 0, size.height());
    g.setColorAt(0.0, QColor(26, 26, 28));
    g.setColorAt(1.0, QColor(6, 6, 7));
    p.fillRect(QRectF(QPointF(0, 0), size), g);
    // A faint brushed texture.
    p.setPen(QPen(QColor(255, 255, 255, 5), 0.5));
    for (double y = 0.75; y < size.height(); y += 2.0)
        p.drawLine(QPointF(0, y), QPointF(size.width(), y));
}

// The cards sit behind the digit labels: the hours card spans both hour
// digits (a lone hour digit moves to its middle), the minutes card both
// minute digits.
void flipBackgrounds()
{
    render(QStringLiteral("BGFlipClock-Portrait"), QSizeF(320, 568), [](QPainter& p) {
        flipBackdrop(p, QSizeF(320, 568));
        flipCard(p, QRectF(12, 190, 142, 100), 240);
        flipCard(p, QRectF(167, 190, 142, 100), 240);
    }, true);
    struct Landscape {
        const char* name;
        double width, dx, dy;
    };
    for (const Landscape& l : {Landscape{"BGFlipClock-Landscape", 480, -8, -6}, Landscape{"BGFlipClock-Landscape-iPhone5", 568, 45, 0}}) {
        render(QString::fromLatin1(l.name), QSizeF(l.width, 320), [&](QPainter& p) {
            flipBackdrop(p, QSizeF(l.width, 320));
            flipCard(p, QRectF(l.dx + 30, l.dy + 90, 215, 136), l.dy + 158);
            flipCard(p, QRectF(l.dx + 250, l.dy + 90, 216, 136), l.dy + 158);
        }, true);
    }
}

QPainterPath bellPath(double size)
{
    const double k = size / 18.0;
    QPainterPath bell;
    bell.moveTo(9 * k, 2.2 * k);
    bell.cubicTo(13.2 * k, 2.2 * k, 14.2 * k, 6.0 * k, 14.2 * k, 9.5 * k);
    bell.lineTo(14.6 * k, 12.4 * k);
    bell.lineTo(16.2 * k, 13.8 * k);
    bell.lineTo(1.8 * k, 13.8 * k);
    bell.lineTo(3.4 * k, 12.4 * k);
    bell.lineTo(3.8 * k, 9.5 * k);
    bell.cubicTo(3.8 * k, 6.0 * k, 4.8 * k, 2.2 * k, 9 * k, 2.2 * k);
    bell.addEllipse(QPointF(9 * k, 15.6 * k), 1.8 * k, 1.5 * k);
    bell.addEllipse(QPointF(9 * k, 1.8 * k), 1.1 * k, 1.1 * k);
    return bell;
}

void flipIcons()
{
    render(QStringLiteral("FlipAlarm"), QSizeF(18, 18), [](QPainter& p) { p.fillPath(bellPath(18), greyRamp(18, 235, 160)); });
    render(QStringLiteral("FlipBattery"), QSizeF(26, 14), [](QPainter& p) {
        QPainterPath outer, inner;
        outer.addRoundedRect(QRectF(0.5, 0.5, 23, 13), 2.0, 2.0);
        inner.addRoundedRect(QRectF(2.0, 2.0, 20, 10), 1.0, 1.0);
        QPainterPath shape = outer.subtracted(inner);
        shape.addRoundedRect(QRectF(23.5, 4.0, 2.2, 6), 0.8, 0.8);
        p.fillPath(shape, greyRamp(14, 235, 160));
    });
    render(QStringLiteral("FlipInfoButton"), QSizeF(28, 28), [](QPainter& p) {
        QPainterPath ring, hole, shape;
        ring.addEllipse(QPointF(14, 14), 10, 10);
        hole.addEllipse(QPointF(14, 14), 8.2, 8.2);
        shape = ring.subtracted(hole);
        shape.addEllipse(QPointF(14, 9.2), 1.5, 1.5);
        shape.addRoundedRect(QRectF(12.7, 12.0, 2.6, 8.5), 0.8, 0.8);
        p.fillPath(shape, greyRamp(28, 220, 150));
    });
    // The split across a digit: a dark cut with a faint light edge under it.
    render(QStringLiteral("FlipLine"), QSizeF(8, 2), [](QPainter& p) {
        p.fillRect(QRectF(0, 0, 8, 1.2), QColor(8, 8, 9));
        p.fillRect(QRectF(0, 1.2, 8, 0.8), QColor(70, 70, 74, 200));
    });
    // The hinge: a small metal pin with rounded ends.
    render(QStringLiteral("FlipHandle"), QSizeF(5, 31), [](QPainter& p) {
        QLinearGradient g(0, 0, 5, 0);
        g.setColorAt(0.0, QColor(90, 90, 94));
        g.setColorAt(0.45, QColor(205, 205, 210));
        g.setColorAt(1.0, QColor(70, 70, 74));
        QPainterPath pin;
        pin.addRoundedRect(QRectF(0.2, 0.2, 4.6, 30.6), 2.2, 2.2);
        p.fillPath(pin, g);
        p.fillRect(QRectF(0.2, 14.5, 4.6, 2), QColor(30, 30, 32));
    });
}

// Ten digits on cards, for a digit view that cuts one cell per digit.
void flipDigitSprite(const QString& name, QSizeF cell, double fontSize)
{
    render(name, QSizeF(cell.width() * 10, cell.height()), [&](QPainter& p) {
        QFont font = platform::Font::fontWithName(QStringLiteral("Helvetica-Bold"), fontSize);
        for (int d = 0; d < 10; ++d) {
            const QRectF r(cell.width() * d + 2, 2, cell.width() - 4, cell.height() - 4);
            flipCard(p, r, r.center().y());
            QPainterPath glyph;
            glyph.addText(0, 0, font, QString::number(d));
            const QRectF gb = glyph.boundingRect();
            glyph.translate(r.center() - gb.center());
            p.fillPath(glyph, greyRamp(cell.height(), 250, 185));
            p.fillRect(QRectF(r.left(), r.center().y() - 1, r.width(), 2), QColor(0, 0, 0, 230));
        }
    });
}

void flipFace()
{
    flipBackgrounds();
    flipIcons();
    verticalGradient(QStringLiteral("Gradient20"), 20, 240, 165);
    verticalGradient(QStringLiteral("GradientDigits-Portrait"), 100, 255, 175);
    verticalGradient(QStringLiteral("GradientDigits-Landscape"), 140, 255, 175);
    flipDigitSprite(QStringLiteral("FlipDigits-Portrait"), QSizeF(70, 100), 80);
    flipDigitSprite(QStringLiteral("FlipDigits-Landscape"), QSizeF(100, 140), 115);
}

// The app's icon on the desktop: the face's bell in cyan on a dark tile.
void appIcon()
{
    render(QStringLiteral("AppIcon"), QSizeF(128, 128), [](QPainter& p) {
        QPainterPath tile;
        tile.addRoundedRect(QRectF(4, 4, 120, 120), 26, 26);
        QLinearGradient bg(0, 4, 0, 124);
        bg.setColorAt(0.0, QColor(28, 36, 44));
        bg.setColorAt(1.0, QColor(4, 6, 8));
        p.fillPath(tile, bg);
        p.translate(24, 22);
        p.scale(80.0 / 18.0, 80.0 / 18.0);
        p.fillPath(bellPath(18), QColor(0, 243, 255));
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
    removeMark();
    flipFace();
    appIcon();
    return failures == 0 ? 0 : 1;
}
