/*
 * Supplies the settings window's pictures. imageNamed prefers a bundled image; otherwise it paints
 * one with QPainter at twice the point size and wraps it as an Image of scale 2, so drawn and
 * bundled pictures share point sizes. Painted results, including null ones for unknown names, are
 * cached by name in a function-local static hash, so each name is drawn at most once. tabIcon
 * paints a fresh icon on every call and caches nothing.
 */
#include "Classes/SettingsImages.h"

#include "platform/ui/Font.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>

namespace SettingsImages {
namespace {

// Two pixels per point: canvas(120, 120) makes a 240 by 240 pixel image.
constexpr double kScale = 2.0;

QImage canvas(double w, double h)
{
    QImage img(int(w * kScale), int(h * kScale), QImage::Format_ARGB32_Premultiplied);
    // A newly constructed QImage has uninitialised pixels, so it is cleared to transparent before
    // painting.
    img.fill(Qt::transparent);
    return img;
}

// A small picture of a clock face: LCD digits or flip cards.
QImage clockPicture(bool flip, bool selected)
{
    QImage img = canvas(120, 120);
    QPainter p(&img);
    // After scaling, every coordinate below is in points.
    p.scale(kScale, kScale);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QRectF frame(6, 6, 108, 108);
    // Selected uses a blue 4-point border, unselected a grey 2-point one.
    p.setPen(QPen(selected ? QColor(0, 122, 255) : QColor(190, 190, 190), selected ? 4 : 2));
    p.setBrush(QColor(20, 20, 24));
    p.drawRoundedRect(frame, 14, 14);
    if (flip) {
        for (int i = 0; i < 2; ++i) {
            // Two 40-point cards at x 18 and x 62 with a 4-point gap between them. They span 18 to
            // 102 inside the frame's 6 to 114.
            const QRectF card(18 + i * 44, 34, 40, 52);
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(58, 58, 62));
            p.drawRoundedRect(card, 5, 5);
            p.setPen(QPen(QColor(20, 20, 24), 1.5));
            // A dark line across each card's middle draws the split of a flip card.
            p.drawLine(QPointF(card.left(), card.center().y()), QPointF(card.right(), card.center().y()));
            p.setPen(QColor(235, 235, 235));
            p.setFont(platform::Font::boldSystemFontOfSize(34));
            p.drawText(card, int(Qt::AlignCenter), i == 0 ? QStringLiteral("1") : QStringLiteral("2"));
        }
    } else {
        p.setPen(QColor(80, 200, 255));
        p.setFont(platform::Font::fontWithName(QStringLiteral("DS-Digital"), 30));
        p.drawText(frame, int(Qt::AlignCenter), QStringLiteral("12:34"));
    }
    p.setPen(selected ? QColor(0, 122, 255) : QColor(150, 150, 150));
    p.setFont(platform::Font::boldSystemFontOfSize(11));
    // The label sits in a strip from y 92 to 110, under the face.
    p.drawText(QRectF(6, 92, 108, 18), int(Qt::AlignCenter), flip ? QStringLiteral("FLIP") : QStringLiteral("LCD"));
    return img;
}

QImage socialPicture(const QString& letter, const QColor& colour)
{
    QImage img = canvas(100, 100);
    QPainter p(&img);
    p.scale(kScale, kScale);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawRoundedRect(QRectF(10, 10, 80, 80), 18, 18);
    p.setPen(Qt::white);
    p.setFont(platform::Font::boldSystemFontOfSize(48));
    p.drawText(QRectF(10, 10, 80, 80), int(Qt::AlignCenter), letter);
    return img;
}

} // namespace

platform::Image imageNamed(const QString& name)
{
    const platform::Image bundled = platform::Image::imageNamed(name);
    // A bundled image is returned without touching the cache.
    if (!bundled.isNull())
        return bundled;
    static QHash<QString, platform::Image> drawn;
    if (auto it = drawn.constFind(name); it != drawn.cend())
        return *it;
    QImage img;
    // "_Selected" anywhere picks the highlighted look. For example,
    // "ClockSettingsFlipClock_Selected.png" matches the flip prefix and gives clockPicture(true,
    // true).
    const bool selected = name.contains(QLatin1String("_Selected"));
    if (name.startsWith(QLatin1String("ClockSettingsLCDClock")))
        img = clockPicture(false, selected);
    else if (name.startsWith(QLatin1String("ClockSettingsFlipClock")))
        img = clockPicture(true, selected);
    else if (name == QLatin1String("BtnFacebook.png"))
        img = socialPicture(QStringLiteral("f"), QColor(59, 89, 152));
    else if (name == QLatin1String("BtnTwitter.png"))
        img = socialPicture(QStringLiteral("t"), QColor(29, 161, 242));
    // An unknown name leaves img null. The resulting null Image is cached too, so later calls
    // return it without repainting.
    const platform::Image made = img.isNull() ? platform::Image() : platform::Image(img, kScale);
    drawn.insert(name, made);
    return made;
}

// Indexes 0 to 3 get their own drawings; any other value, negative included, gets a question mark.
platform::Image tabIcon(int index)
{
    QImage img = canvas(30, 30);
    QPainter p(&img);
    p.scale(kScale, kScale);
    p.setRenderHint(QPainter::Antialiasing, true);
    // Round caps and joins soften line ends at this small size.
    const QPen pen(Qt::black, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    switch (index) {
    case 0: // clock
        p.drawEllipse(QPointF(15, 15), 11, 11);
        p.drawLine(QPointF(15, 15), QPointF(15, 8));
        p.drawLine(QPointF(15, 15), QPointF(20, 18));
        break;
    case 1: { // bell
        QPainterPath bell;
        bell.moveTo(7, 22);
        bell.cubicTo(9, 18, 8, 6, 15, 6);
        bell.cubicTo(22, 6, 21, 18, 23, 22);
        bell.closeSubpath();
        p.drawPath(bell);
        p.drawEllipse(QPointF(15, 25), 2, 2);
        break;
    }
    case 2: // sun and cloud
        p.drawEllipse(QPointF(11, 11), 5, 5);
        // The brush is set only after the sun is drawn, so the sun stays an outline and the cloud
        // is filled.
        p.setBrush(Qt::black);
        p.drawRoundedRect(QRectF(10, 16, 16, 8), 4, 4);
        break;
    case 3: // sliders
        for (int i = 0; i < 3; ++i) {
            const double y = 8 + i * 7;
            p.drawLine(QPointF(5, y), QPointF(25, y));
            p.setBrush(Qt::black);
            // Knobs sit at x 9, 15 and 21 on lines at y 8, 15 and 22.
            p.drawEllipse(QPointF(9 + i * 6, y), 2.5, 2.5);
        }
        break;
    default: // question mark
        p.drawEllipse(QPointF(15, 15), 11, 11);
        p.setFont(platform::Font::boldSystemFontOfSize(15));
        p.drawText(QRectF(4, 4, 22, 22), int(Qt::AlignCenter), QStringLiteral("?"));
        break;
    }
    return platform::Image(img, kScale);
}

} // namespace SettingsImages
