#include "platform/foundation/DataDirectoryLock.h"

#include "platform/foundation/Paths.h"

#include <QDateTime>
#include <QFileInfo>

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
    if (lock_.tryLock(0) || takeOverUnreadableLock()) {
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

bool DataDirectoryLock::takeOverUnreadableLock()
{
    // A lock file that names no holder (left empty by a power cut, or
    // written over) would otherwise keep every start out for good. A live
    // holder keeps its file locked, so the removal fails under it; a file
    // made a moment ago may still be on its way to being locked and written.
    if (lock_.error() != QLockFile::LockFailedError || holderPid() != 0)
        return false;
    const QFileInfo file(lockFilePath());
    const QDateTime changed = file.lastModified();
    if (!file.exists() || !changed.isValid() || qAbs(changed.msecsTo(QDateTime::currentDateTime())) < kSettlingMs)
        return false;
    return lock_.removeStaleLockFile() && lock_.tryLock(0);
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
