#include "platform/foundation/DataDirectoryLock.h"

#include "platform/foundation/OtherProcess.h"
#include "platform/foundation/Paths.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace platform {
namespace {

// How often a holder that is ending is looked at while it is waited for.
constexpr int kEndingHolderLookMs = 1000;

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

QString& lockList()
{
    static QString path = QStringLiteral("/proc/locks");
    return path;
}

// A lock's record, "1: FLOCK  ADVISORY  WRITE 1234 fe:00:5316797 0 EOF"
// (after "lock:" in a process's own records), when it is an exclusive
// flock: the file's "major:minor:inode" and the id of the process that took
// it (0 where it is not to be seen from here). A waiter's record has "->"
// after its number, and is no lock.
struct Flock {
    QByteArray key;
    qint64 taker = 0;
};

std::optional<Flock> exclusiveFlock(const QByteArray& record)
{
    const QList<QByteArray> f = record.simplified().split(' ');
    if (f.size() < 6 || f[1] != "FLOCK" || f[3] != "WRITE")
        return std::nullopt;
    return Flock{f[5], std::max<qint64>(f[4].toLongLong(), 0)};
}

enum class Holds { Yes, No, Unknown };

// One table of descriptors (a thread's fdinfo folder), looked through for
// an exclusive flock on one of the files.
struct LockRecords {
    bool opened = false;
    int error = 0; // why it could not be opened
    bool empty = true; // no descriptor at all
    std::optional<qint64> taker; // of the lock, where it is there
};

LockRecords lockRecordsIn(const QByteArray& infoDir, const QList<QByteArray>& keys)
{
    LockRecords r;
    DIR* d = ::opendir(infoDir.constData());
    if (!d) {
        r.error = errno;
        return r;
    }
    r.opened = true;
    while (!r.taker) {
        const dirent* e = ::readdir(d);
        if (!e)
            break;
        if (e->d_name[0] == '.')
            continue;
        r.empty = false;
        const int fd = ::openat(::dirfd(d), e->d_name, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        // "pos:", "flags:", "mnt_id:", "ino:", then the lock records: within
        // the first page.
        char text[4096];
        const ssize_t n = ::read(fd, text, sizeof text);
        ::close(fd);
        for (const QByteArray& line : QByteArray::fromRawData(text, std::max<ssize_t>(n, 0)).split('\n')) {
            if (!line.startsWith("lock:") || r.taker)
                continue;
            if (const std::optional<Flock> lock = exclusiveFlock(line.mid(5)); lock && keys.contains(lock->key))
                r.taker = lock->taker;
        }
    }
    ::closedir(d);
    return r;
}

// Which of the process's threads' tables are looked through: every one, or
// the main thread's alone unless it has ended (each process of the machine
// looked through).
enum class ThreadTables { Every, MainUnlessEnded };

// Whether the process holds an exclusive flock on one of the files (by
// their "major:minor:inode"), as its own lock records say, and the id of
// the process that took it: No where it is gone, Unknown where this user
// may not read its records. Only the records are read, never a
// descriptor's target: a stat of one on a hung network or FUSE mount would
// hang. /proc/PID/fdinfo is the main thread's table: once that thread has
// ended while others live on (a process in its exit), it is empty, and the
// others' tables hold the lock. A thread may also have a table of its own.
Holds holdsFlockOn(qint64 pid, const QList<QByteArray>& keys, qint64* taker, ThreadTables threads = ThreadTables::Every)
{
    const QByteArray proc = "/proc/" + QByteArray::number(pid);
    const LockRecords mainTable = lockRecordsIn(proc + "/fdinfo", keys);
    if (!mainTable.opened)
        return mainTable.error == ENOENT || mainTable.error == ESRCH || !alive(pid) ? Holds::No : Holds::Unknown;
    std::optional<qint64> found = mainTable.taker;
    if (!found && (threads == ThreadTables::Every || mainTable.empty)) {
        if (DIR* tasks = ::opendir((proc + "/task").constData())) {
            const QByteArray mainThread = QByteArray::number(pid);
            while (!found) {
                const dirent* e = ::readdir(tasks);
                if (!e)
                    break;
                if (e->d_name[0] != '.' && mainThread != e->d_name)
                    found = lockRecordsIn(proc + "/task/" + e->d_name + "/fdinfo", keys).taker;
            }
            ::closedir(tasks);
        }
    }
    if (!found)
        return Holds::No;
    *taker = *found;
    return Holds::Yes;
}

// The holder, where the process holds the lock: a descriptor handed on
// (inherited, or sent) shares its lock, and the one that took it is the
// holder while it still has it.
qint64 holderBeside(qint64 pid, qint64 taker, const QList<QByteArray>& keys)
{
    qint64 unused = 0;
    return taker > 0 && taker != pid && holdsFlockOn(taker, keys, &unused) == Holds::Yes ? taker : pid;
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

bool DataDirectoryLock::tryLockAfterEndingHolders(const std::function<void(qint64)>& waiting)
{
    qint64 told = 0;
    bool askedAgain = false;
    while (!tryLock()) {
        if (!heldElsewhere_)
            return false;
        const qint64 holder = holderPid();
        // One that ended since the try has let go.
        if (!holder && !std::exchange(askedAgain, true))
            continue;
        if (!holder || !processIsEnding(holder))
            return false;
        if (holder != told)
            waiting(told = holder);
        // Tried again as it ends, and each second meanwhile: it may let go
        // before its last thread ends.
        const QDeadlineTimer look(kEndingHolderLookMs);
        if (!waitForProcessEnd(holder, kEndingHolderLookMs) && !look.hasExpired())
            QThread::msleep(qMax<qint64>(1, look.remainingTime()));
    }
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

void DataDirectoryLock::setLockListForTests(const QString& path) { lockList() = path.isEmpty() ? QStringLiteral("/proc/locks") : path; }

qint64 DataDirectoryLock::holderPid() const
{
    QList<QByteArray> keys;
    for (const QString& path : {directory_, lockFilePath()})
        if (const QByteArray key = lockKey(QFile::encodeName(path)); !key.isEmpty())
            keys << key;
    if (keys.isEmpty())
        return 0;
    // Those named as holders, each asked the same way: its own lock records
    // say whether it lives and still has the lock. The kernel's list names
    // the process that took it, and keeps that id while a descriptor it
    // handed on keeps the lock: the taker may be gone, and its id another's.
    // The list is read a page at a time and other programs' locks come and
    // go between pages, so one read can miss the holder's line; another
    // read seldom misses it too.
    QList<qint64> named;
    QList<qint64> flockTakers;
    bool listed = false;
    bool inList = false;
    for (int read = 0; read < 3 && !inList; ++read) {
        QFile locks(lockList());
        if (!locks.open(QIODevice::ReadOnly))
            break;
        listed = true;
        for (const QByteArray& line : locks.readAll().split('\n')) {
            const std::optional<Flock> lock = exclusiveFlock(line);
            if (!lock)
                continue;
            flockTakers << lock->taker;
            if (keys.contains(lock->key)) {
                inList = true;
                if (lock->taker > 0 && !named.contains(lock->taker))
                    named << lock->taker;
            }
        }
    }
    // Then the id the holder wrote; the file may say anything.
    const int fd = ::open(QFile::encodeName(lockFilePath()).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd >= 0) {
        char text[32] = {};
        const ssize_t n = isRegularFile(fd) ? ::read(fd, text, sizeof text - 1) : -1;
        ::close(fd);
        bool ok = false;
        const qint64 written = n > 0 ? QByteArray(text, n).split('\n').value(0).trimmed().toLongLong(&ok) : 0;
        if (ok && written > 0 && !named.contains(written))
            named << written;
    }
    // One whose records this user may not read is named only where nobody
    // else is found, and where the list, if any, has it holding a flock.
    qint64 unreadable = 0;
    for (const qint64 pid : named) {
        qint64 taker = 0;
        const Holds holds = holdsFlockOn(pid, keys, &taker);
        if (holds == Holds::Yes)
            return holderBeside(pid, taker, keys);
        if (holds == Holds::Unknown && !unreadable && (!listed || flockTakers.contains(pid)))
            unreadable = pid;
    }
    // Named by nobody who has it: every other process's records are read.
    if (DIR* proc = ::opendir("/proc")) {
        qint64 found = 0;
        qint64 taker = 0;
        while (!found) {
            const dirent* e = ::readdir(proc);
            if (!e)
                break;
            char* end = nullptr;
            const long long pid = std::strtoll(e->d_name, &end, 10);
            if (pid > 0 && *end == '\0' && !named.contains(pid) &&
                holdsFlockOn(pid, keys, &taker, ThreadTables::MainUnlessEnded) == Holds::Yes)
                found = pid;
        }
        ::closedir(proc);
        if (found)
            return holderBeside(found, taker, keys);
    }
    return unreadable;
}

} // namespace platform
