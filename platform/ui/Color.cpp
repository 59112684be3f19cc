/*
 * Builds colours in three models and converts them for Qt painting. Grey and RGB store their
 * components with alpha last, and a pattern stores an image instead. toQColor and brush clamp
 * every component to 0..1. Equality compares the model, the components and, for patterns, the
 * image's cache key.
 */
#include "platform/ui/Color.h"

#include <algorithm>

namespace platform {

Color Color::rgba(double r, double g, double b, double a)
{
    Color c;
    c.model_ = ModelRGB;
    c.components_ = {r, g, b, a};
    return c;
}

Color Color::white(double w, double a)
{
    Color c;
    c.model_ = ModelMonochrome;
    c.components_ = {w, a};
    return c;
}

Color Color::patternImage(const Image& image)
{
    Color c;
    // A null image gives "no colour" (ModelUnknown), not an empty pattern.
    if (image.isNull())
        return c;
    c.model_ = ModelPattern;
    c.pattern_ = image;
    return c;
}

Color Color::fromQColor(const QColor& q)
{
    if (!q.isValid())
        return Color();
    // Any valid QColor becomes RGB, even a grey one; an invalid QColor becomes no colour.
    return rgba(q.redF(), q.greenF(), q.blueF(), q.alphaF());
}

double Color::alpha() const
{
    if (model_ == ModelPattern)
        return 1.0;
    // Alpha is read from the last component.
    return components_.isEmpty() ? 0.0 : components_.last();
}

bool Color::isOpaque() const
{
    if (model_ == ModelPattern)
        return !pattern_.isNull() && !pattern_.image().hasAlphaChannel();
    return !components_.isEmpty() && components_.last() >= 1.0;
}

Color Color::withAlpha(double a) const
{
    // Patterns and no colour have no components, so they come back unchanged.
    if (components_.isEmpty())
        return *this;
    Color c = *this;
    c.components_.last() = a;
    return c;
}

QColor Color::toQColor() const
{
    auto clamp = [](double v) { return std::clamp(v, 0.0, 1.0); };
    switch (model_) {
    case ModelMonochrome:
        // A grey value is copied into red, green and blue. Clamping means an extended-range value
        // such as 1.2 is drawn as 1.0.
        return QColor::fromRgbF(clamp(components_[0]), clamp(components_[0]), clamp(components_[0]), clamp(components_[1]));
    case ModelRGB:
        return QColor::fromRgbF(clamp(components_[0]), clamp(components_[1]), clamp(components_[2]), clamp(components_[3]));
    // Patterns and no colour give an invalid QColor; only brush() handles patterns.
    default:
        return QColor();
    }
}

QBrush Color::brush() const
{
    if (model_ == ModelPattern) {
        // With scale 2, a tile 40 pixels wide paints 20 points wide.
        QBrush b(pattern_.image());
        // The bitmap is in pixels; the brush paints in points.
        if (pattern_.scale() != 1.0)
            b.setTransform(QTransform::fromScale(1.0 / pattern_.scale(), 1.0 / pattern_.scale()));
        return b;
    }
    if (isNull())
        return QBrush(Qt::NoBrush);
    return QBrush(toQColor());
}

bool Color::operator==(const Color& o) const
{
    if (model_ != o.model_ || components_ != o.components_)
        return false;
    // Two patterns are equal only if their images share a cache key, so two separately loaded but
    // identical bitmaps compare unequal.
    return model_ != ModelPattern || pattern_.image().cacheKey() == o.pattern_.image().cacheKey();
}

} // namespace platform
