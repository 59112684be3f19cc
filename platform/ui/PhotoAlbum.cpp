/*
 * Saves images as PNG files into a pictures folder: a process-wide override when one is set,
 * otherwise the platform's standard pictures location. saveImage encodes the image in memory, then
 * makes sure the folder exists, builds a unique file name and writes the bytes atomically. Any
 * failing step returns an empty path, with an Error that names the step.
 */
#include "platform/ui/PhotoAlbum.h"

#include "platform/foundation/AtomicFile.h"
#include "platform/foundation/Paths.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QStandardPaths>
#include <QUuid>

namespace platform {
namespace {
// A function-local static, created on first use and shared by directory() and setDirectory();
// empty means no override.
QString& overrideDirectory()
{
    static QString dir;
    return dir;
}

// Fills error only when the caller passed one, and returns an empty string so callers can return
// its result directly.
QString failWith(Error* error, const QString& why)
{
    if (error)
        *error = Error(QStringLiteral("ALAssetsLibraryErrorDomain"), -1, {{Error::LocalizedDescriptionKey, why}});
    return QString();
}
} // namespace

QString PhotoAlbum::directory()
{
    if (!overrideDirectory().isEmpty())
        return overrideDirectory();
    return QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
}

void PhotoAlbum::setDirectory(const QString& directory) { overrideDirectory() = directory; }

QString PhotoAlbum::saveImage(const QImage& image, Error* error)
{
    if (image.isNull())
        return failWith(error, QStringLiteral("There is no image to save."));
    // Encoding into memory first means nothing is written to disk when PNG encoding fails.
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        return failWith(error, QStringLiteral("The image could not be encoded as PNG."));
    const QString dir = directory();
    if (dir.isEmpty() || !Paths::ensureDirectory(dir))
        return failWith(error, QStringLiteral("The pictures folder cannot be created."));
    // The timestamp has one-second resolution, so the first 8 hex digits of a random UUID are
    // appended to keep two saves in the same second from sharing a name.
    const QString name = QStringLiteral("Picture %1 %2.png")
                             .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH.mm.ss")),
                                  QUuid::createUuid().toString(QUuid::Id128).left(8));
    const QString path = QDir(dir).filePath(name);
    QString why;
    if (!writeFileAtomically(path, png, &why))
        return failWith(error, why);
    return path;
}

} // namespace platform
