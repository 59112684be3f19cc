/*
 * Reads a whole file into memory only when it is a regular file no larger than a given limit,
 * opening it without following a final link and without blocking, and reports each failure as an
 * errno-style code that regularFileError turns into a short text.
 */
#include "platform/foundation/RegularFile.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

std::optional<QByteArray> readRegularFile(const QString& path, qint64 maxBytes, int* err)
{
    int unused = 0;
    // why refers to the caller's err or to a local, so every failure path below assigns it without
    // a null check.
    int& why = err ? *err : unused;
    const QByteArray native = QFile::encodeName(path);
    // Non-blocking, or a pipe put at the path would wait for a writer.
    const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        why = errno;
        return std::nullopt;
    }
    struct stat st;
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    // A failed fstat and a file that is not regular both give EINVAL; a regular file already over
    // the limit gives EFBIG before anything is read.
    if (!regular || qint64(st.st_size) > maxBytes) {
        why = regular ? EFBIG : EINVAL;
        ::close(fd);
        return std::nullopt;
    }
    // One byte more than the limit tells a file that grew while read.
    QByteArray data(qsizetype(std::min<qint64>(qint64(st.st_size), maxBytes) + 1), Qt::Uninitialized);
    qsizetype used = 0;
    for (;;) {
        if (used == data.size()) {
            // Only a full buffer of maxBytes + 1 bytes ends the loop here, and the check after the
            // loop then gives EFBIG.
            if (used > maxBytes)
                break;
            // The buffer doubles, capped at maxBytes + 1: with a limit of 100 and a file that
            // reports 0 bytes, it grows 1, 2, 4, ..., 64, then 101.
            data.resize(qsizetype(std::min<qint64>(qint64(data.size()) * 2, maxBytes + 1)));
        }
        const ssize_t n = ::read(fd, data.data() + used, size_t(data.size() - used));
        // A read cut short by a signal is simply tried again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            why = errno;
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0)
            break;
        used += n;
    }
    ::close(fd);
    if (used > maxBytes) {
        why = EFBIG;
        return std::nullopt;
    }
    data.truncate(used);
    return data;
}

QString regularFileError(int err)
{
    switch (err) {
    case ELOOP: return QStringLiteral("it is a symbolic link");
    case EINVAL: return QStringLiteral("it is not a regular file");
    case EFBIG: return QStringLiteral("it is too large");
    default: return QString::fromLocal8Bit(std::strerror(err));
    }
}

} // namespace platform
