#include "platform/foundation/DataDirectoryLock.h"

#include "platform/foundation/Paths.h"

namespace platform {

DataDirectoryLock::DataDirectoryLock(const QString& directory)
    : directory_(directory.isEmpty() ? Paths::dataDirectory() : directory), lock_(lockFilePath())
{
    // Held for as long as the holder runs, however long: only a holder that
    // is gone makes the lock stale.
    lock_.setStaleLockTime(0);
}

DataDirectoryLock::~DataDirectoryLock() { release(); }

bool DataDirectoryLock::tryLock()
{
    if (lock_.isLocked())
        return true;
    if (!Paths::ensureDirectory(directory_)) {
        error_ = QStringLiteral("the directory %1 cannot be created").arg(directory_);
        return false;
    }
    if (lock_.tryLock(0)) {
        error_.clear();
        return true;
    }
    switch (lock_.error()) {
    case QLockFile::LockFailedError: error_ = QStringLiteral("another process holds the lock"); break;
    case QLockFile::PermissionError: error_ = QStringLiteral("the lock file %1 cannot be made").arg(lockFilePath()); break;
    default: error_ = QStringLiteral("the lock file %1 cannot be used").arg(lockFilePath()); break;
    }
    return false;
}

void DataDirectoryLock::release()
{
    if (lock_.isLocked())
        lock_.unlock();
}

qint64 DataDirectoryLock::holderPid() const
{
    qint64 pid = 0;
    QString host, app;
    if (!lock_.getLockInfo(&pid, &host, &app))
        return 0;
    return pid;
}

} // namespace platform
