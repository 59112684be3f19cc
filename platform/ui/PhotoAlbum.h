#pragma once
#include "platform/foundation/Error.h"

#include <QImage>
#include <QString>

namespace platform {

// The user's saved pictures: PNG files under generated names in the XDG
// pictures folder (tests point it elsewhere).
class PhotoAlbum {
public:
    static QString directory();
    // Empty restores the XDG pictures folder.
    static void setDirectory(const QString& directory);
    // Writes the image as a new PNG file, atomically; the path it got, or
    // empty with the reason in error.
    static QString saveImage(const QImage& image, Error* error = nullptr);
};

} // namespace platform
