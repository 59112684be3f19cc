#include "platform/foundation/DataDirectoryLock.h"

#include <QCoreApplication>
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

} // namespace
