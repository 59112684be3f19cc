#include "platform/foundation/DataDirectoryLock.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(DataDirectoryLock, OneHolderAtATimeAndTheOthersLearnWho)
{
    QTemporaryDir dir;
    const QString data = dir.path() + QStringLiteral("/data"); // made by the lock
    platform::DataDirectoryLock app(data);
    ASSERT_TRUE(app.tryLock()) << app.errorString().toStdString();
    EXPECT_TRUE(app.isLocked());
    EXPECT_TRUE(QFile::exists(app.lockFilePath()));

    platform::DataDirectoryLock second(data);
    EXPECT_FALSE(second.tryLock());
    EXPECT_FALSE(second.errorString().isEmpty());
    EXPECT_EQ(second.holderPid(), QCoreApplication::applicationPid());

    app.release();
    EXPECT_FALSE(QFile::exists(app.lockFilePath()));
    EXPECT_EQ(second.holderPid(), 0);
    EXPECT_TRUE(second.tryLock());
}

// Writes the lock file over with what names no holder, last written ageSecs ago.
void overwriteLockFile(const QString& path, const QByteArray& bytes, int ageSecs)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)); // the holder's own lock on it stays
    f.write(bytes);
    f.flush();
    ASSERT_TRUE(f.setFileTime(QDateTime::currentDateTime().addSecs(-ageSecs), QFileDevice::FileModificationTime));
}

TEST(DataDirectoryLock, ALockFileThatNamesNoHolderKeepsNoStartOutForGood)
{
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/") + platform::DataDirectoryLock::FileName;
    // Left empty by a power cut, or written over with junk, long ago.
    for (const QByteArray& bytes : {QByteArray(), QByteArray("\x7f\x01 not a lock \xff\n\n")}) {
        overwriteLockFile(path, bytes, 3600);
        platform::DataDirectoryLock app(dir.path());
        EXPECT_EQ(app.holderPid(), 0);
        EXPECT_TRUE(app.tryLock()) << bytes.size() << " bytes: " << app.errorString().toStdString();
        EXPECT_EQ(app.holderPid(), QCoreApplication::applicationPid());
    }
    ASSERT_FALSE(QFile::exists(path));

    // One just made may be about to be locked and written: left alone.
    overwriteLockFile(path, QByteArray(), 0);
    {
        platform::DataDirectoryLock app(dir.path());
        EXPECT_FALSE(app.tryLock());
        EXPECT_TRUE(QFile::exists(path));
    }
    ASSERT_TRUE(QFile::remove(path));

    // A live holder keeps its lock, whatever its file was made to say.
    platform::DataDirectoryLock holder(dir.path());
    ASSERT_TRUE(holder.tryLock());
    overwriteLockFile(path, QByteArray("junk"), 3600);
    platform::DataDirectoryLock second(dir.path());
    EXPECT_FALSE(second.tryLock());
    EXPECT_TRUE(holder.isLocked());
    EXPECT_TRUE(QFile::exists(path));
}

} // namespace
