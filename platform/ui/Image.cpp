#include "platform/ui/Image.h"

#include "platform/foundation/Resources.h"
#include "platform/ui/View.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QScreen>

#include <optional>

namespace platform {

struct Image::Named {
    QString path1x, path2x; // empty: no such file
    std::optional<Image> oneX, twoX;

    const Image& file(bool twice)
    {
        std::optional<Image>& slot = twice ? twoX : oneX;
        if (!slot) {
            const QString& path = twice ? path2x : path1x;
            slot = path.isEmpty() ? Image() : imageWithContentsOfFile(path);
        }
        return *slot;
    }
    // The file the scale wants, else the other one.
    const Image& forScale(double scale)
    {
        const bool twice = scale >= 1.5;
        const Image& wanted = file(twice);
        return wanted.isNull() ? file(!twice) : wanted;
    }
};

namespace {

struct Cache {
    QHash<QString, Image> images;
    double forcedScale = 0.0;
    quint64 generation = 0;
};

Cache& cache()
{
    static Cache c;
    return c;
}

} // namespace

Image::Image(QImage bitmap, double scale) : bitmap_(std::move(bitmap)), scale_(scale > 0 ? scale : 1.0) {}

const Image& Image::current() const { return named_ ? named_->forScale(screenScale()) : *this; }

QSizeF Image::size() const
{
    const Image& c = current();
    return QSizeF(c.bitmap_.width() / c.scale_, c.bitmap_.height() / c.scale_);
}

double Image::screenScale()
{
    if (cache().forcedScale > 0)
        return cache().forcedScale;
    // A point may be drawn over several pixels: the device's own ratio
    // times the window's scaling of its screen of points.
    double device = 1.0;
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) && QGuiApplication::primaryScreen())
        device = QGuiApplication::primaryScreen()->devicePixelRatio();
    return device * View::pointScale();
}

void Image::setScreenScale(double scale)
{
    if (cache().forcedScale != scale)
        clearCache();
    cache().forcedScale = scale;
}

void Image::clearCache()
{
    cache().images.clear();
    ++cache().generation;
}

quint64 Image::cacheGeneration() { return cache().generation; }

Image Image::imageWithContentsOfFile(const QString& path)
{
    QImage img(path);
    if (img.isNull())
        return Image();
    const QString base = QFileInfo(path).completeBaseName();
    const double scale = base.endsWith(QLatin1String("@2x")) ? 2.0 : 1.0;
    // A bitmap without alpha stays opaque: it is copied, not blended, and a
    // view it backs can hide what lies beneath.
    const QImage::Format format = img.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    if (img.format() != format)
        img = img.convertToFormat(format);
    // Qt's reader gives "@2x" files a pixel ratio of 2 of its own; here the
    // bitmap stays in pixels and the Image carries the scale, once.
    img.setDevicePixelRatio(1.0);
    return Image(std::move(img), scale);
}

Image Image::imageNamed(const QString& name)
{
    Cache& c = cache();
    auto it = c.images.constFind(name);
    if (it != c.images.cend())
        return *it;
    QString stem = name;
    QString ext = QStringLiteral("png");
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot > 0) {
        stem = name.left(dot);
        ext = name.mid(dot + 1);
    }
    auto named = std::make_shared<Named>();
    named->path1x = Resources::pathForResource(stem, ext);
    named->path2x = Resources::pathForResource(stem + QStringLiteral("@2x"), ext);
    Image found;
    if (!named->forScale(screenScale()).isNull())
        found.named_ = std::move(named);
    c.images.insert(name, found);
    return found;
}

Image Image::croppedToPixelRect(const QRect& rect) const
{
    const Image& c = current();
    if (c.bitmap_.isNull() || rect.isEmpty() || !c.bitmap_.rect().contains(rect))
        return Image();
    return Image(c.bitmap_.copy(rect), c.scale_);
}

} // namespace platform
