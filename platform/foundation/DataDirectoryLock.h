#pragma once
#include <QString>

#include <functional>

namespace platform {

// The lock that lets one process at a time use a data directory: the app
// while it runs, and any helper that stands in for it while it does not.
// It is an flock on the directory itself, so taking it writes nothing: a
// full disk or a read-only file system still lets the one holder in. The
// kernel lets go of it when its holder ends, however it ends. The holder's
// process id is also written to a file in the directory where it can be,
// for people to read. The holder is the process the kernel's list of locks
// or the lock records of the processes this user may read name, while its
// own records show that it still has the lock.
// Released when the holder releases it or the object goes away.
class DataDirectoryLock {
public:
    static inline const QString FileName = QStringLiteral(".instance.lock");

    // The lock of the directory; by default the app's data directory.
    explicit DataDirectoryLock(const QString& directory = QString());
    ~DataDirectoryLock();
    DataDirectoryLock(const DataDirectoryLock&) = delete;
    DataDirectoryLock& operator=(const DataDirectoryLock&) = delete;

    // Takes the lock at once, or says false: when another process holds it
    // (see holderPid) or the directory cannot be had (see errorString).
    bool tryLock();
    // The same, but a holder that is ending (processIsEnding: its main
    // thread has ended, or it is being killed) is waited for, however long
    // its threads take to end, and the lock tried again once it has let go:
    // a start is not refused for a copy that is on its way out. `waiting` is
    // called with each such holder's id as the wait for it begins. A holder
    // that is not ending is not waited for.
    bool tryLockAfterEndingHolders(const std::function<void(qint64 holder)>& waiting);
    void release();
    bool isLocked() const { return fd_ >= 0; }

    // The process that holds the lock, 0 when none does or it is unknown.
    qint64 holderPid() const;
    // Where the kernel's list of locks is read (empty: the kernel's own);
    // tests give one that misses the holder, as a read of the real one can.
    static void setLockListForTests(const QString& path);
    const QString& directory() const { return directory_; }
    QString lockFilePath() const { return directory_ + QLatin1Char('/') + FileName; }
    // Why the last tryLock failed.
    const QString& errorString() const { return error_; }
    // The last tryLock failed because another process holds the lock.
    bool isHeldElsewhere() const { return heldElsewhere_; }

private:
    // Where the directory itself cannot be locked (some network file
    // systems), the lock file is; it is then kept, never removed, so that
    // no two holders lock two files of one name.
    bool lockFileInstead();
    void writeHolder();

    QString directory_;
    QString error_;
    int fd_ = -1;
    bool onFile_ = false;
    bool wroteHolder_ = false;
    bool heldElsewhere_ = false;
};

} // namespace platform
