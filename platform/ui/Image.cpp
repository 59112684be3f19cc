#include "platform/ui/Image.h"

#include "platform/foundation/Resources.h"
#include "platform/ui/View.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QScreen>

namespace platform {
namespace {

struct Cache {
    QHash<QString, Image> images;
    double forcedScale = 0.0;
};

Cache& cache()
{
    static Cache c;
    return c;
}

} // namespace

Image::Image(QImage bitmap, double scale) : bitmap_(std::move(bitmap)), scale_(scale > 0 ? scale : 1.0) {}

QSizeF Image::size() const { return QSizeF(bitmap_.width() / scale_, bitmap_.height() / scale_); }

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
        cache().images.clear();
    cache().forcedScale = scale;
}

void Image::clearCache() { cache().images.clear(); }

Image Image::imageWithContentsOfFile(const QString& path)
{
    QImage img(path);
    if (img.isNull())
        return Image();
    const QString base = QFileInfo(path).completeBaseName();
    const double scale = base.endsWith(QLatin1String("@2x")) ? 2.0 : 1.0;
    if (img.format() != QImage::Format_ARGB32_Premultiplied)
        img = img.convertToFormat(QImage::Format_ARGB32_Premultiplied);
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
    Image found;
    if (screenScale() >= 1.5) {
        const QString p2 = Resources::pathForResource(stem + QStringLiteral("@2x"), ext);
        if (!p2.isEmpty())
            found = imageWithContentsOfFile(p2);
    }
    if (found.isNull()) {
        const QString p1 = Resources::pathForResource(stem, ext);
        if (!p1.isEmpty())
            found = imageWithContentsOfFile(p1);
    }
    c.images.insert(name, found);
    return found;
}

Image Image::croppedToPixelRect(const QRect& rect) const
{
    if (bitmap_.isNull() || rect.isEmpty() || !bitmap_.rect().contains(rect))
        return Image();
    return Image(bitmap_.copy(rect), scale_);
}

} // namespace platform
