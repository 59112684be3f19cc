#include "platform/foundation/AtomicFile.h"

#include <QSaveFile>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace platform {

bool writeFileAtomically(const QString& path, const QByteArray& data, QString* error,
                         std::optional<QFileDevice::Permissions> permissions)
{
    // Unbuffered: a failing write is seen by the write itself, not lost in a
    // flush that the commit would not check.
    QSaveFile f(path);
    auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        f.cancelWriting();
        return false;
    };
    if (!f.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return fail(f.errorString());
    if (permissions && !f.setPermissions(*permissions))
        return fail(f.errorString());
    // A write cut short (a file size limit, a disk that fills up) reports
    // nothing; the next one fails and says why.
    for (qint64 written = 0; written < data.size();) {
        const qint64 n = f.write(data.constData() + written, data.size() - written);
        if (n <= 0 || f.error() != QFileDevice::NoError)
            return fail(f.errorString());
        written += n;
    }
    // A file system that reports lost writes only at sync time still keeps
    // the old file.
    if (::fsync(f.handle()) != 0 && errno != EINVAL && errno != EROFS)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    if (!f.commit()) {
        if (error)
            *error = f.errorString();
        return false;
    }
    return true;
}

} // namespace platform
