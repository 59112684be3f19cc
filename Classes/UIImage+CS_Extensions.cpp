/*
 * Image cropping, scaling and rotation, each producing a fresh bitmap at scale 1. The three
 * scaling functions differ only in the destination rectangle they pass to `drawScaled`. That
 * rectangle is the whole target for stretch, `aspectFillRect` for fill and `aspectFitRect` for
 * fit. Rotation sizes its canvas from the rotated bounding box and draws the image centred in it.
 */
#include "Classes/UIImage+CS_Extensions.h"

#include "platform/ui/Drawing.h"
#include "platform/foundation/Log.h"

#include <QPainter>
#include <QTransform>

#include <cmath>

namespace {
constexpr double kPi = 3.141592653589793;

platform::Image drawScaled(const platform::Image& image, const QSizeF& target, const QRectF& drawn)
{
    // The target is rounded to whole pixels, so 99.6 × 50.4 becomes 100 × 50. A side that rounds
    // to zero or below counts as empty.
    const QSize pixels(int(std::lround(target.width())), int(std::lround(target.height())));
    if (pixels.isEmpty() || image.isNull()) {
        platform::consoleLog(QStringLiteral("could not scale image"));
        return platform::Image();
    }
    QImage out(pixels, QImage::Format_ARGB32_Premultiplied);
    // A transparent start keeps the bands an aspect fit leaves uncovered clear; for aspect fill,
    // overflow past the canvas is clipped.
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    p.drawImage(drawn, image.image());
    p.end();
    return platform::Image(out, 1.0);
}
} // namespace

// Computed in double and narrowed to float at the end.
float DegreesToRadians(float degrees) { return float(double(degrees) * kPi / 180.0); }
float RadiansToDegrees(float radians) { return float(double(radians) * 180.0 / kPi); }

namespace CS_Extensions {

platform::Image imageAtRect(const platform::Image& image, const QRectF& rect)
{
    // toRect rounds the rectangle's coordinates to whole pixels before cropping.
    const platform::Image cut = image.croppedToPixelRect(rect.toRect());
    return cut.isNull() ? cut : platform::Image(cut.image(), 1.0);
}

QRectF aspectFillRect(const QSizeF& s, const QSizeF& t)
{
    // An exact size match skips the division and keeps the rectangle exact.
    if (s == t)
        return QRectF(QPointF(0, 0), t);
    const double fw = t.width() / s.width(), fh = t.height() / s.height();
    // The larger factor makes both sides cover the target. For 200 × 100 into 100 × 100, fw = 0.5
    // and fh = 1, so the factor is 1 and x = (100 − 200) / 2 = −50, giving (−50, 0, 200, 100).
    // Equal factors leave the origin at 0.
    const double factor = fw > fh ? fw : fh;
    QPointF origin(0, 0);
    if (fw > fh)
        origin.setY((t.height() - s.height() * factor) * 0.5);
    else if (fw < fh)
        origin.setX((t.width() - s.width() * factor) * 0.5);
    return QRectF(origin, s * factor);
}

QRectF aspectFitRect(const QSizeF& s, const QSizeF& t)
{
    if (s == t)
        return QRectF(QPointF(0, 0), t);
    const double fw = t.width() / s.width(), fh = t.height() / s.height();
    // The smaller factor keeps the whole image inside. For 200 × 100 into 100 × 100, the factor is
    // 0.5 and y = (100 − 50) / 2 = 25, giving (0, 25, 100, 50).
    const double factor = fw < fh ? fw : fh;
    QPointF origin(0, 0);
    if (fw < fh)
        origin.setY((t.height() - s.height() * factor) * 0.5);
    else if (fw > fh)
        origin.setX((t.width() - s.width() * factor) * 0.5);
    return QRectF(origin, s * factor);
}

platform::Image imageByScalingProportionallyToMinimumSize(const platform::Image& image, const QSizeF& target)
{
    return drawScaled(image, target, aspectFillRect(image.size(), target));
}

platform::Image imageByScalingProportionallyToSize(const platform::Image& image, const QSizeF& target)
{
    return drawScaled(image, target, aspectFitRect(image.size(), target));
}

platform::Image imageByScalingToSize(const platform::Image& image, const QSizeF& target)
{
    return drawScaled(image, target, QRectF(QPointF(0, 0), target));
}

platform::Image imageRotatedByRadians(const platform::Image& image, float radians)
{
    return imageRotatedByDegrees(image, RadiansToDegrees(radians));
}

platform::Image imageRotatedByDegrees(const platform::Image& image, float degrees)
{
    if (image.isNull())
        return platform::Image();
    const QSizeF s = image.size();
    const double radians = DegreesToRadians(degrees);
    QTransform turn;
    turn.rotateRadians(radians);
    // The canvas is the rotated rectangle's bounding box: 100 × 50 turned 90° gives 50 × 100. Each
    // side is at least one pixel.
    const QSizeF box = turn.mapRect(QRectF(QPointF(0, 0), s)).size();
    const QSize pixels(std::max(1, int(std::lround(box.width()))), std::max(1, int(std::lround(box.height()))));
    QImage out(pixels, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    p.setRenderHint(QPainter::Antialiasing, true);
    // Moving the origin to the canvas centre, with the image rectangle centred on it, makes the
    // turn happen about the image's centre.
    p.translate(box.width() / 2, box.height() / 2);
    p.rotate(double(degrees));
    // Flips the y axis, so the rectangle below is given in y-up coordinates around the origin.
    p.scale(1, -1);
    platform::drawImageBottomUp(p, QRectF(-s.width() / 2, -s.height() / 2, s.width(), s.height()), image.image());
    p.end();
    return platform::Image(out, 1.0);
}

} // namespace CS_Extensions
