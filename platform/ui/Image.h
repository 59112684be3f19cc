#pragma once
#include <QImage>
#include <QRect>
#include <QSizeF>
#include <QString>

#include <memory>

namespace platform {

// A bitmap with the scale factor it was made for: a 2x image of 20 x 20
// points holds 40 x 40 pixels. Cheap to copy (the bitmap is shared).
class Image {
public:
    Image() = default;
    Image(QImage bitmap, double scale);

    // "name.png" from the resource bundle through a process-wide cache. On a
    // screen of scale 1.5 or more "name@2x.png" is preferred when present.
    // The image follows the screen: when its scale crosses 1.5 (the window
    // grew or shrank) every copy reads the other file from then on, so what
    // is drawn next is as sharp as the screen. Only one file present: that
    // one at any scale. A missing image gives a null image (and is
    // remembered as missing).
    static Image imageNamed(const QString& name);
    static Image imageWithContentsOfFile(const QString& path);
    static void clearCache();
    // Rises whenever named images may load anew (cache cleared, scale
    // changed): whoever keeps one from imageNamed can tell it went stale.
    static quint64 cacheGeneration();
    // The scale imageNamed chooses for; by default the primary screen's.
    static double screenScale();
    static void setScreenScale(double scale); // 0 = back to the screen's

    bool isNull() const { return current().bitmap_.isNull(); }
    QSizeF size() const; // points
    double scale() const { return current().scale_; }
    const QImage& image() const { return current().bitmap_; }

    // The pixels inside rect (in pixels), as a new image of the same scale.
    // A rectangle not wholly inside the bitmap gives a null image.
    Image croppedToPixelRect(const QRect& rect) const;

private:
    struct Named; // the files of a bundled image, read when first wanted
    const Image& current() const;

    QImage bitmap_;
    double scale_ = 1.0;
    std::shared_ptr<Named> named_;
};

} // namespace platform
