#pragma once
#include <QLockFile>
#include <QString>

namespace platform {

// The lock that lets one process at a time use a data directory: the app
// while it runs, and any helper that stands in for it while it does not.
// It is a lock file in the directory holding the holder's process id; a
// holder that died leaves a lock the next tryLock takes over, and so does
// a lock file that names no holder while no live process keeps it locked.
// Released when the holder releases it or the object goes away.
class DataDirectoryLock {
public:
    static inline const QString FileName = QStringLiteral(".instance.lock");

    // The lock of the directory; by default the app's data directory.
    explicit DataDirectoryLock(const QString& directory = QString());
    ~DataDirectoryLock();
    DataDirectoryLock(const DataDirectoryLock&) = delete;
    DataDirectoryLock& operator=(const DataDirectoryLock&) = delete;

    // Takes the lock at once, or says false: when another live process
    // holds it (see holderPid) or the lock file cannot be made (see
    // errorString).
    bool tryLock();
    void release();
    bool isLocked() const { return lock_.isLocked(); }

    // The process that holds the lock, 0 when none does or it is unknown.
    qint64 holderPid() const;
    const QString& directory() const { return directory_; }
    QString lockFilePath() const { return directory_ + QLatin1Char('/') + FileName; }
    // Why the last tryLock failed.
    const QString& errorString() const { return error_; }

private:
    // How long a lock file that names no holder is left alone after it was
    // last written, in case its maker is about to lock it.
    static constexpr int kSettlingMs = 5000;
    bool takeOverUnreadableLock();

    QString directory_;
    QLockFile lock_;
    QString error_;
};

} // namespace platform
