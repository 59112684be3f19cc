#include "platform/foundation/DataDirectoryLock.h"

#include "tests/common/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST(DataDirectoryLock, OneHolderAtATimeAndTheOthersLearnWho)
{
    QTemporaryDir dir;
    const QString data = dir.path() + QStringLiteral("/data"); // made by the lock
    platform::DataDirectoryLock app(data);
    ASSERT_TRUE(app.tryLock()) << app.errorString().toStdString();
    EXPECT_TRUE(app.isLocked());
    QFile file(app.lockFilePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "the holder's id, for people to read";
    EXPECT_EQ(file.readAll().trimmed().toLongLong(), QCoreApplication::applicationPid());

    platform::DataDirectoryLock second(data);
    EXPECT_FALSE(second.tryLock());
    EXPECT_TRUE(second.isHeldElsewhere());
    EXPECT_FALSE(second.errorString().isEmpty());
    EXPECT_EQ(second.holderPid(), QCoreApplication::applicationPid());

    app.release();
    EXPECT_FALSE(QFile::exists(app.lockFilePath()));
    EXPECT_EQ(second.holderPid(), 0);
    EXPECT_TRUE(second.tryLock());
}

// Whatever is left where the holder's id is written (emptied by a power
// cut, junk, a stale id, something that is no file) keeps no start out, and
// a live holder keeps its lock whatever its file was made to say.
TEST(DataDirectoryLock, WhatTheLockFileSaysNeitherKeepsAStartOutNorLetsOneIn)
{
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/") + platform::DataDirectoryLock::FileName;
    QProcess gone;
    gone.start(QStringLiteral("true"));
    ASSERT_TRUE(gone.waitForStarted());
    const QByteArray goneId = QByteArray::number(gone.processId()) + '\n';
    ASSERT_TRUE(gone.waitForFinished());
    const QList<std::pair<const char*, std::function<void()>>> leftovers = {
        {"empty", [&] { QFile f(path); f.open(QIODevice::WriteOnly); }},
        {"junk", [&] { QFile f(path); f.open(QIODevice::WriteOnly); f.write("\x7f\x01 not a lock \xff\n\n"); }},
        {"a stale id", [&] { QFile f(path); f.open(QIODevice::WriteOnly); f.write(goneId); }},
        {"a pipe", [&] { ::mkfifo(QFile::encodeName(path).constData(), 0600); }},
    };
    for (const auto& [what, leave] : leftovers) {
        SCOPED_TRACE(what);
        QFile::remove(path);
        leave();
        platform::DataDirectoryLock app(dir.path());
        EXPECT_EQ(app.holderPid(), 0);
        EXPECT_TRUE(app.tryLock()) << app.errorString().toStdString();
        EXPECT_EQ(app.holderPid(), QCoreApplication::applicationPid());

        platform::DataDirectoryLock second(dir.path());
        QFile::remove(path);
        {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("junk");
        }
        EXPECT_FALSE(second.tryLock()) << "the holder keeps it";
        EXPECT_EQ(second.holderPid(), QCoreApplication::applicationPid());
    }
    QFile::remove(path);
}

// Taking the lock needs no room on the disk: with every write failing as
// on a full disk, it is taken all the same, and still keeps a second out.
TEST(DataDirectoryLock, AFullDiskStillLetsTheOneHolderIn)
{
    QTemporaryDir dir;
    platform::DataDirectoryLock app(dir.path());
    platform::DataDirectoryLock second(dir.path());
    {
        testsupport::FileSizeLimit full(0);
        ASSERT_TRUE(app.tryLock()) << app.errorString().toStdString();
        EXPECT_FALSE(second.tryLock());
        EXPECT_EQ(second.holderPid(), QCoreApplication::applicationPid()) << "told without the written id";
        app.release();
        EXPECT_TRUE(second.tryLock());
    }
}

// The kernel's list of locks is machine-wide and is read a page at a time:
// while other programs take and let go of locks by the hundred (another
// test run beside this one), a read can miss the holder's line. Whoever
// holds the directory is still told, every time, whatever its file says.
TEST(DataDirectoryLock, TheHolderIsToldWhileOtherProgramsLockAndUnlockBesideIt)
{
    QTemporaryDir dir;
    platform::DataDirectoryLock app(dir.path() + QStringLiteral("/data"));
    ASSERT_TRUE(app.tryLock()) << app.errorString().toStdString();
    platform::DataDirectoryLock second(app.directory());
    ASSERT_FALSE(second.tryLock());

    // Other processes with hundreds of locks each, taken and let go without
    // a pause: the list runs to several pages and changes between any two.
    const pid_t self = ::getpid();
    std::vector<pid_t> others;
    const auto end = qScopeGuard([&] {
        for (const pid_t pid : others) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    });
    for (int t = 0; t < 3; ++t) {
        std::vector<int> fds;
        for (int i = 0; i < 150; ++i) {
            const QByteArray name = QFile::encodeName(dir.path()) + "/other-" + QByteArray::number(t) + '-' + QByteArray::number(i);
            fds.push_back(::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
            ASSERT_GE(fds.back(), 0);
        }
        const pid_t pid = ::fork();
        if (pid == 0) {
            // Only calls that are safe after a fork; it ends with this test
            // however that ends.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != self)
                ::_exit(0);
            for (;;) {
                for (const int fd : fds)
                    ::flock(fd, LOCK_EX);
                for (const int fd : fds)
                    ::flock(fd, LOCK_UN);
            }
        }
        for (const int fd : fds)
            ::close(fd);
        ASSERT_GT(pid, 0);
        others.push_back(pid);
    }
    const QString path = app.lockFilePath();
    const QList<std::pair<const char*, std::function<void()>>> files = {
        {"as the holder wrote it", [] {}},
        {"junk", [&] { QFile f(path); f.open(QIODevice::WriteOnly); f.write("junk"); }},
        {"gone", [&] { QFile::remove(path); }},
    };
    for (const auto& [what, make] : files) {
        SCOPED_TRACE(what);
        make();
        constexpr int asks = 1000;
        int missed = 0;
        for (int i = 0; i < asks; ++i) {
            if (second.holderPid() != QCoreApplication::applicationPid())
                ++missed;
        }
        EXPECT_EQ(missed, 0) << "of " << asks << " asks";
    }
}

} // namespace
