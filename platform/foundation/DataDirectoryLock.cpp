#include "platform/foundation/DataDirectoryLock.h"

#include "platform/foundation/Paths.h"

#include <QByteArray>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace platform {
namespace {

QString systemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

int flockNow(int fd)
{
    int r;
    do
        r = ::flock(fd, LOCK_EX | LOCK_NB);
    while (r != 0 && errno == EINTR);
    return r == 0 ? 0 : errno;
}

// "major:minor:inode" as the kernel's list of locks names a file.
QByteArray lockKey(const QByteArray& path)
{
    struct stat st {};
    if (::stat(path.constData(), &st) != 0)
        return {};
    char key[64];
    std::snprintf(key, sizeof key, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    return key;
}

bool isRegularFile(int fd)
{
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

bool alive(qint64 pid) { return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM); }

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

enum class Holds { Yes, No, Unknown };

// Whether the process holds an exclusive flock on one of the files, as its
// own descriptors say; Unknown where this user may not read them.
Holds holdsFlockOn(qint64 pid, const QList<struct stat>& files)
{
    const QByteArray fdDir = "/proc/" + QByteArray::number(pid) + "/fd";
    DIR* d = ::opendir(fdDir.constData());
    if (!d)
        return Holds::Unknown;
    Holds holds = Holds::No;
    while (const dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        struct stat st {};
        if (::stat((fdDir + '/' + e->d_name).constData(), &st) != 0 ||
            std::none_of(files.begin(), files.end(), [&](const struct stat& f) { return sameFile(f, st); }))
            continue;
        QFile info(QString::fromLatin1("/proc/%1/fdinfo/%2").arg(pid).arg(QLatin1String(e->d_name)));
        if (!info.open(QIODevice::ReadOnly))
            continue;
        // "lock:\t1: FLOCK  ADVISORY  WRITE 1234 fe:00:5316797 0 EOF"
        for (const QByteArray& line : info.readAll().split('\n')) {
            const QList<QByteArray> f = line.simplified().split(' ');
            if (f.size() >= 5 && f[0] == "lock:" && f[2] == "FLOCK" && f[4] == "WRITE")
                holds = Holds::Yes;
        }
        if (holds == Holds::Yes)
            break;
    }
    ::closedir(d);
    return holds;
}

} // namespace

DataDirectoryLock::DataDirectoryLock(const QString& directory)
    : directory_(directory.isEmpty() ? Paths::dataDirectory() : directory)
{
}

DataDirectoryLock::~DataDirectoryLock() { release(); }

bool DataDirectoryLock::tryLock()
{
    if (isLocked())
        return true;
    heldElsewhere_ = false;
    if (!Paths::ensureDirectory(directory_)) {
        error_ = QStringLiteral("the directory %1 cannot be created").arg(directory_);
        return false;
    }
    const int fd = ::open(QFile::encodeName(directory_).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error_ = QStringLiteral("the directory %1 cannot be opened: %2").arg(directory_, systemError(errno));
        return false;
    }
    const int why = flockNow(fd);
    if (why == 0) {
        fd_ = fd;
        onFile_ = false;
    } else {
        ::close(fd);
        if (why == EWOULDBLOCK) {
            error_ = QStringLiteral("another process holds the lock");
            heldElsewhere_ = true;
            return false;
        }
        if (!lockFileInstead())
            return false;
    }
    error_.clear();
    writeHolder();
    return true;
}

bool DataDirectoryLock::lockFileInstead()
{
    const QByteArray path = QFile::encodeName(lockFilePath());
    int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error_ = QStringLiteral("the lock file %1 cannot be made: %2").arg(lockFilePath(), systemError(errno));
        return false;
    }
    const int why = flockNow(fd);
    if (why != 0) {
        ::close(fd);
        heldElsewhere_ = why == EWOULDBLOCK;
        error_ = why == EWOULDBLOCK ? QStringLiteral("another process holds the lock")
                                    : QStringLiteral("the lock file %1 cannot be locked: %2").arg(lockFilePath(), systemError(why));
        return false;
    }
    fd_ = fd;
    onFile_ = true;
    return true;
}

void DataDirectoryLock::writeHolder()
{
    // For people only: the lock holds without it, on a full disk too. A
    // write past a file size limit fails here rather than ending the
    // process (the program ignores SIGXFSZ).
    const QByteArray text = QByteArray::number(qint64(::getpid())) + '\n';
    wroteHolder_ = false;
    if (onFile_) {
        if (::ftruncate(fd_, 0) == 0)
            wroteHolder_ = ::pwrite(fd_, text.constData(), size_t(text.size()), 0) == text.size();
        return;
    }
    const int fd = ::open(QFile::encodeName(lockFilePath()).constData(),
                          O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    if (fd < 0)
        return;
    if (isRegularFile(fd) && ::ftruncate(fd, 0) == 0)
        wroteHolder_ = ::write(fd, text.constData(), size_t(text.size())) == text.size();
    ::close(fd);
}

void DataDirectoryLock::release()
{
    if (!isLocked())
        return;
    // The name goes while the lock still keeps others out.
    if (onFile_) {
        if (wroteHolder_)
            (void)::ftruncate(fd_, 0);
    } else {
        ::unlink(QFile::encodeName(lockFilePath()).constData());
    }
    ::close(fd_);
    fd_ = -1;
    wroteHolder_ = false;
}

qint64 DataDirectoryLock::holderPid() const
{
    QList<struct stat> files;
    for (const QString& path : {directory_, lockFilePath()}) {
        struct stat st {};
        if (::stat(QFile::encodeName(path).constData(), &st) == 0)
            files << st;
    }
    const QByteArray dirKey = lockKey(QFile::encodeName(directory_));
    const QByteArray fileKey = lockKey(QFile::encodeName(lockFilePath()));
    // Lines like "1: FLOCK  ADVISORY  WRITE 1234 fe:00:5316797 0 EOF"; a
    // waiter's line has "->" after the number. The list is read a page at a
    // time and other programs' locks come and go between pages, so one read
    // can miss the holder's line; another read seldom misses it too.
    bool listed = false;
    QList<qint64> flockHolders;
    for (int read = 0; read < 3; ++read) {
        QFile locks(QStringLiteral("/proc/locks"));
        if (!locks.open(QIODevice::ReadOnly))
            break;
        listed = true;
        for (const QByteArray& line : locks.readAll().split('\n')) {
            const QList<QByteArray> f = line.simplified().split(' ');
            if (f.size() < 6 || f[1] != "FLOCK" || f[3] != "WRITE")
                continue;
            const qint64 pid = f[4].toLongLong();
            if ((!dirKey.isEmpty() && f[5] == dirKey) || (!fileKey.isEmpty() && f[5] == fileKey))
                return pid;
            flockHolders << pid;
        }
    }
    // Not listed: a process's own descriptors show its locks in one read,
    // where this user may read them. The id the holder wrote is asked
    // first; the file may say anything, so then every other process is.
    const int fd = ::open(QFile::encodeName(lockFilePath()).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    qint64 written = 0;
    if (fd >= 0) {
        char text[32] = {};
        const ssize_t n = isRegularFile(fd) ? ::read(fd, text, sizeof text - 1) : -1;
        ::close(fd);
        bool ok = false;
        written = n > 0 ? QByteArray(text, n).split('\n').value(0).trimmed().toLongLong(&ok) : 0;
        if (!ok || !alive(written))
            written = 0;
    }
    const Holds writtenHolds = written > 0 ? holdsFlockOn(written, files) : Holds::No;
    if (writtenHolds == Holds::Yes)
        return written;
    if (files.isEmpty())
        return 0;
    if (DIR* proc = ::opendir("/proc")) {
        qint64 found = 0;
        while (const dirent* e = ::readdir(proc)) {
            char* end = nullptr;
            const long long pid = std::strtoll(e->d_name, &end, 10);
            if (pid > 0 && *end == '\0' && pid != written && holdsFlockOn(pid, files) == Holds::Yes) {
                found = pid;
                break;
            }
        }
        ::closedir(proc);
        if (found)
            return found;
    }
    // A holder whose descriptors this user may not read: the written id,
    // unless the list says it holds no flock at all.
    if (writtenHolds == Holds::Unknown && (!listed || flockHolders.contains(written)))
        return written;
    return 0;
}

} // namespace platform
