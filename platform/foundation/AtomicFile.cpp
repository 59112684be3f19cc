#include "platform/foundation/AtomicFile.h"

#include <QFile>
#include <QRandomGenerator>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

mode_t modeOf(QFileDevice::Permissions p)
{
    mode_t m = 0;
    if (p & (QFileDevice::ReadOwner | QFileDevice::ReadUser))
        m |= S_IRUSR;
    if (p & (QFileDevice::WriteOwner | QFileDevice::WriteUser))
        m |= S_IWUSR;
    if (p & (QFileDevice::ExeOwner | QFileDevice::ExeUser))
        m |= S_IXUSR;
    if (p & QFileDevice::ReadGroup)
        m |= S_IRGRP;
    if (p & QFileDevice::WriteGroup)
        m |= S_IWGRP;
    if (p & QFileDevice::ExeGroup)
        m |= S_IXGRP;
    if (p & QFileDevice::ReadOther)
        m |= S_IROTH;
    if (p & QFileDevice::WriteOther)
        m |= S_IWOTH;
    if (p & QFileDevice::ExeOther)
        m |= S_IXOTH;
    return m;
}

QString failureText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

bool writeAll(int fd, const char* data, qsizetype size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

} // namespace

bool writeFileAtomically(const QString& path, const QByteArray& data, QString* error,
                         std::optional<QFileDevice::Permissions> permissions)
{
    auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    const QByteArray name = QFile::encodeName(path);
    // A link at the name is never followed: whatever it points to is some
    // other file, which a write here must not replace nor change the mode of.
    struct stat old {};
    const bool exists = ::lstat(name.constData(), &old) == 0;
    if (exists && S_ISLNK(old.st_mode))
        return fail(QStringLiteral("%1 is a symbolic link").arg(path));
    std::optional<mode_t> mode;
    if (permissions)
        mode = modeOf(*permissions);
    else if (exists && S_ISREG(old.st_mode))
        mode = old.st_mode & 07777;

    // The temporary is new and ours: made here, never found.
    QByteArray temporary;
    int fd = -1;
    for (int tries = 0; fd < 0 && tries < 100; ++tries) {
        temporary = name + '.' + QByteArray::number(QRandomGenerator::global()->generate(), 36);
        fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode ? 0600 : 0666);
        if (fd < 0 && errno != EEXIST)
            return fail(failureText(errno));
    }
    if (fd < 0)
        return fail(failureText(EEXIST));
    auto abandon = [&](int why) {
        ::close(fd);
        ::unlink(temporary.constData());
        return fail(failureText(why));
    };
    // The mode first, before any byte is in the file.
    if (mode && ::fchmod(fd, *mode) != 0)
        return abandon(errno);
    if (!writeAll(fd, data.constData(), data.size()))
        return abandon(errno);
    // A file system that reports lost writes only at sync time still keeps
    // the old file.
    if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS)
        return abandon(errno);
    if (::close(fd) != 0) {
        const int why = errno;
        ::unlink(temporary.constData());
        return fail(failureText(why));
    }
    // The name itself is replaced, a link planted meanwhile too.
    if (::rename(temporary.constData(), name.constData()) != 0) {
        const int why = errno;
        ::unlink(temporary.constData());
        return fail(failureText(why));
    }
    return true;
}

} // namespace platform
