#pragma once
#include "platform/ui/Image.h"

#include <QRectF>
#include <QSizeF>

// Image helpers: crop, three kinds of scaling, rotation about the centre.
// Each returns a new image and leaves the receiver unchanged. Scaled and
// rotated images are drawn at one pixel per point (scale 1).

float DegreesToRadians(float degrees);
float RadiansToDegrees(float radians);

namespace CS_Extensions {

// The rectangle (in bitmap pixels) cut out as a new image of scale 1; a
// rectangle not wholly inside the bitmap gives a null image.
platform::Image imageAtRect(const platform::Image& image, const QRectF& rect);

// Where the receiver is drawn inside a target of the given size.
QRectF aspectFillRect(const QSizeF& imageSize, const QSizeF& target);
QRectF aspectFitRect(const QSizeF& imageSize, const QSizeF& target);

// Aspect fill, aspect fit and stretch into a new image of the target size;
// null (with the console line "could not scale image") for an empty target.
platform::Image imageByScalingProportionallyToMinimumSize(const platform::Image& image, const QSizeF& target);
platform::Image imageByScalingProportionallyToSize(const platform::Image& image, const QSizeF& target);
platform::Image imageByScalingToSize(const platform::Image& image, const QSizeF& target);

// The bounding box of the turned image is the new size.
platform::Image imageRotatedByRadians(const platform::Image& image, float radians);
platform::Image imageRotatedByDegrees(const platform::Image& image, float degrees);

} // namespace CS_Extensions
