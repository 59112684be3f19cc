#pragma once
#include "platform/ui/Image.h"

#include <QBrush>
#include <QColor>
#include <QList>

namespace platform {

// A colour as the views use it: grey (white level, alpha), RGB (red, green,
// blue, alpha; components may leave 0..1 for extended-range colours) or a
// pattern of an image tiled from the view's origin. A default-constructed
// colour is "no colour": views draw nothing for it.
class Color {
public:
    // The colour-space models, numbered as the drawing layer numbers them.
    enum Model { ModelUnknown = -1, ModelMonochrome = 0, ModelRGB = 1, ModelCMYK = 2, ModelLab = 3,
                 ModelDeviceN = 4, ModelIndexed = 5, ModelPattern = 6 };

    Color() = default;
    static Color rgba(double r, double g, double b, double a = 1.0);
    static Color white(double w, double a = 1.0);
    static Color patternImage(const Image& image);
    static Color fromQColor(const QColor& c);

    static Color clear() { return white(0.0, 0.0); }
    static Color black() { return white(0.0, 1.0); }
    static Color whiteColor() { return white(1.0, 1.0); }
    static Color red() { return rgba(1.0, 0.0, 0.0, 1.0); }

    bool isNull() const { return model_ == ModelUnknown; }
    Model model() const { return model_; }
    // Components with alpha last: 2 for grey, 4 for RGB, none otherwise.
    const QList<double>& components() const { return components_; }
    // 1 for a pattern, 0 for no colour.
    double alpha() const;
    // Covers whatever lies beneath: a full-alpha colour, or a pattern whose
    // bitmap has no alpha channel.
    bool isOpaque() const;
    // The same colour with another alpha (patterns and no colour unchanged).
    Color withAlpha(double a) const;
    const Image& pattern() const { return pattern_; }

    QColor toQColor() const;
    // A solid or texture brush; Qt::NoBrush for no colour.
    QBrush brush() const;

    bool operator==(const Color& o) const;
    bool operator!=(const Color& o) const { return !(*this == o); }

private:
    Model model_ = ModelUnknown;
    QList<double> components_;
    Image pattern_;
};

} // namespace platform
