#include "platform/foundation/DataDirectoryLock.h"
#include "platform/foundation/OtherProcess.h"

#include "tests/common/LockHolder.h"
#include "tests/common/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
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

// What the calls that name a file (and the descriptors' paths with them)
// of this process's main thread were while it was traced, as strace saw
// them; empty, with a failure, when strace could not watch.
class TracedFileCalls {
public:
    explicit TracedFileCalls(const QString& traceFile)
        : file_(traceFile)
    {
        const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
        if (strace.isEmpty()) {
            ADD_FAILURE() << "strace is needed (scripts/deps.sh test installs it)";
            return;
        }
        // Its tracer is its child: allowed where only ancestors may trace.
        ::prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY);
        strace_.setProcessChannelMode(QProcess::MergedChannels);
        strace_.start(strace, {QStringLiteral("-qq"), QStringLiteral("-y"), QStringLiteral("-e"), QStringLiteral("trace=%file"),
                               QStringLiteral("-o"), file_, QStringLiteral("-p"), QString::number(::getpid())});
        watching_ = testsupport::waitUntil([&] { return tracer() != 0 || strace_.state() == QProcess::NotRunning; }, testsupport::kBusyMs) &&
            tracer() == strace_.processId();
        if (!watching_)
            ADD_FAILURE() << "strace did not attach: " << strace_.readAll().toStdString();
    }
    ~TracedFileCalls()
    {
        if (strace_.state() != QProcess::NotRunning) {
            strace_.kill();
            strace_.waitForFinished();
        }
        ::prctl(PR_SET_PTRACER, 0);
    }

    QByteArray end()
    {
        if (!watching_)
            return {};
        ::kill(pid_t(strace_.processId()), SIGINT); // it lets go and writes what it saw
        EXPECT_TRUE(strace_.waitForFinished(testsupport::kBusyMs));
        QFile f(file_);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return f.readAll();
    }

private:
    static qint64 tracer()
    {
        QFile status(QStringLiteral("/proc/self/status"));
        if (!status.open(QIODevice::ReadOnly))
            return 0;
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("TracerPid:"))
                return line.mid(10).trimmed().toLongLong();
        return 0;
    }

    QString file_;
    QProcess strace_;
    bool watching_ = false;
};

// One byte on a socket, with room for a descriptor beside it.
struct DescriptorMessage {
    char data = 'L';
    iovec io {&data, 1};
    alignas(cmsghdr) char room[CMSG_SPACE(sizeof(int))] = {};
    msghdr msg {};
    DescriptorMessage()
    {
        msg.msg_iov = &io;
        msg.msg_iovlen = 1;
        msg.msg_control = room;
        msg.msg_controllen = sizeof room;
    }
    DescriptorMessage(const DescriptorMessage&) = delete;
    DescriptorMessage& operator=(const DescriptorMessage&) = delete;
};

// Takes the directory's lock in a process of its own and hands its locked
// descriptor over on the socket: until it is received, the child alone
// holds the lock; after, this process shares it. Ends with the test.
pid_t lockInAChild(const QString& directory, int handOver)
{
    const QByteArray path = QFile::encodeName(directory);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    // Only calls that are safe after a fork.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent)
        ::_exit(1);
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0)
        ::_exit(1);
    DescriptorMessage m;
    cmsghdr* c = CMSG_FIRSTHDR(&m.msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    if (::sendmsg(handOver, &m.msg, MSG_NOSIGNAL) != 1)
        ::_exit(1);
    for (;;)
        ::pause();
}

int receiveDescriptor(int socket)
{
    DescriptorMessage m;
    if (::recvmsg(socket, &m.msg, MSG_CMSG_CLOEXEC) != 1)
        return -1;
    const cmsghdr* c = CMSG_FIRSTHDR(&m.msg);
    if (!c || c->cmsg_type != SCM_RIGHTS)
        return -1;
    int fd = -1;
    std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
    return fd;
}

// The holder named throughout, whatever the lock file says, with the
// kernel's list read from where it is given: the child that took the lock,
// while it holds it alone and while this process shares its descriptor (and
// is met first); this process, once the child is gone; nobody, after. No
// descriptor's target is ever looked at: a stat of one on a hung network or
// FUSE mount hangs.
void holderNamedAsItChanges(const QString& lockList)
{
    platform::DataDirectoryLock::setLockListForTests(lockList);
    const auto kernelsList = qScopeGuard([] { platform::DataDirectoryLock::setLockListForTests({}); });
    QTemporaryDir dir;
    const QString data = dir.path() + QStringLiteral("/data");
    ASSERT_TRUE(QDir().mkpath(data));

    int sockets[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets), 0);
    pid_t child = lockInAChild(data, sockets[1]);
    int shared = -1;
    const auto end = qScopeGuard([&] {
        if (child > 0) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
        for (const int fd : {sockets[0], sockets[1], shared})
            if (fd >= 0)
                ::close(fd);
    });
    ASSERT_GT(child, 0);
    pollfd sent {sockets[0], POLLIN, 0};
    ASSERT_EQ(::poll(&sent, 1, testsupport::kBusyMs), 1) << "the child locked the directory";

    const QString path = data + QStringLiteral("/") + platform::DataDirectoryLock::FileName;
    const QList<std::pair<const char*, std::function<void()>>> lockFiles = {
        {"no lock file", [&] { QFile::remove(path); }},
        {"junk", [&] { QFile f(path); f.open(QIODevice::WriteOnly); f.write("junk"); }},
        {"this process's id", [&] { QFile f(path); f.open(QIODevice::WriteOnly); f.write(QByteArray::number(::getpid()) + '\n'); }},
    };
    const platform::DataDirectoryLock second(data);
    const auto askEach = [&](qint64 expected) {
        for (const auto& [what, make] : lockFiles) {
            SCOPED_TRACE(what);
            make();
            EXPECT_EQ(second.holderPid(), expected);
        }
    };
    TracedFileCalls traced(dir.path() + QStringLiteral("/trace"));
    {
        SCOPED_TRACE("the child alone holds it");
        askEach(child);
    }
    shared = receiveDescriptor(sockets[0]);
    ASSERT_GE(shared, 0);
    {
        SCOPED_TRACE("this process shares the child's descriptor");
        askEach(child);
    }
    ::kill(child, SIGKILL);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    const pid_t gone = std::exchange(child, 0);
    {
        SCOPED_TRACE("the child is gone, this process still shares its lock");
        askEach(::getpid());
    }
    ::close(std::exchange(shared, -1));
    {
        SCOPED_TRACE("nobody holds it");
        askEach(0);
    }
    const QByteArray calls = traced.end();
    EXPECT_TRUE(calls.contains("/proc/" + QByteArray::number(gone) + "/fdinfo")) << "the child's records were read";
    static const QRegularExpression descriptors(QStringLiteral("/proc/\\d+/fd[/\">]"));
    const QRegularExpressionMatch looked = descriptors.match(QString::fromLatin1(calls));
    EXPECT_FALSE(looked.hasMatch()) << "a descriptor was looked at: "
                                    << calls.mid(calls.lastIndexOf('\n', looked.capturedStart()) + 1, 200).toStdString();
}

// Where the kernel's list of locks does not name the holder (a read of it
// can miss a line while other programs lock and unlock), the processes'
// own lock records do.
TEST(DataDirectoryLock, AHolderTheKernelsListMissesIsNamedByTheLockRecordsAlone)
{
    QTemporaryDir dir;
    const QString noLocks = dir.path() + QStringLiteral("/no-locks");
    ASSERT_TRUE(QFile(noLocks).open(QIODevice::WriteOnly));
    holderNamedAsItChanges(noLocks);
}

// The kernel's list names the process that took the lock for as long as
// the lock is held, by it or by a process it handed its descriptor to: the
// one it names is a holder only while its own records say it has the lock.
TEST(DataDirectoryLock, TheOneTheKernelsListNamesIsTheHolderOnlyWhileItStillHasTheLock)
{
    holderNamedAsItChanges(QString());
}

// A list that names a live process as the taker, one that holds no lock
// (the taker's id, used again): the holder is the one that has the lock.
TEST(DataDirectoryLock, ALiveProcessTheListNamesThatHasNoLockIsNoHolder)
{
    QTemporaryDir dir;
    platform::DataDirectoryLock app(dir.path() + QStringLiteral("/data"));
    ASSERT_TRUE(app.tryLock()) << app.errorString().toStdString();
    QProcess other;
    other.start(QStringLiteral("sleep"), {QStringLiteral("600")});
    ASSERT_TRUE(other.waitForStarted());
    const auto end = qScopeGuard([&] {
        other.kill();
        other.waitForFinished();
    });
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(app.directory()).constData(), &st), 0);
    const QString list = dir.path() + QStringLiteral("/locks");
    {
        QFile f(list);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QStringLiteral("1: FLOCK  ADVISORY  WRITE %1 %2:%3:%4 0 EOF\n")
                    .arg(other.processId())
                    .arg(major(st.st_dev), 2, 16, QLatin1Char('0'))
                    .arg(minor(st.st_dev), 2, 16, QLatin1Char('0'))
                    .arg(qulonglong(st.st_ino))
                    .toLatin1());
    }
    platform::DataDirectoryLock::setLockListForTests(list);
    const auto kernelsList = qScopeGuard([] { platform::DataDirectoryLock::setLockListForTests({}); });
    EXPECT_EQ(platform::DataDirectoryLock(app.directory()).holderPid(), QCoreApplication::applicationPid());
}

// A holder whose main thread has ended while another of its threads keeps
// the lock (a process in its exit, as a copy that is closed or killed on a
// starved machine) is named, with the kernel's list read or missing it:
// the main thread's table of descriptors is empty then, the others' hold
// the lock.
TEST(DataDirectoryLock, AHolderWhoseMainThreadHasEndedIsNamed)
{
    QTemporaryDir dir;
    const QString noLocks = dir.filePath(QStringLiteral("no-locks"));
    ASSERT_TRUE(QFile(noLocks).open(QIODevice::WriteOnly));
    const struct {
        const char* name;
        QString lockList;
    } cases[] = {
        {"the kernel's list of locks", QString()},
        {"a list that misses it", noLocks},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        platform::DataDirectoryLock::setLockListForTests(c.lockList);
        const auto kernelsList = qScopeGuard([] { platform::DataDirectoryLock::setLockListForTests({}); });
        const QString data = dir.filePath(QString::fromLatin1(c.name));
        ASSERT_TRUE(QDir().mkpath(data));
        LockHolder holder(data, LockHolder::MainThread::Ends);
        ASSERT_GT(holder.pid(), 0);

        platform::DataDirectoryLock second(data);
        EXPECT_FALSE(second.tryLock());
        EXPECT_TRUE(second.isHeldElsewhere());
        EXPECT_EQ(second.holderPid(), holder.pid());
        holder.end();
        EXPECT_EQ(second.holderPid(), 0);
        EXPECT_TRUE(second.tryLock());
    }
}

// A lock held by a process on its way out is waited for, once told, and
// taken as soon as it lets go; one held by a process whose main thread
// lives, running or stopped (as a copy that does not answer), is not
// waited for: it is named, and the lock is not taken.
TEST(DataDirectoryLock, AHolderThatIsEndingIsWaitedForAndNoOtherIs)
{
    const struct {
        const char* name;
        LockHolder::MainThread main;
        bool stopped;
        bool ending;
    } cases[] = {
        {"its main thread ended", LockHolder::MainThread::Ends, false, true},
        {"its main thread lives", LockHolder::MainThread::Lives, false, false},
        {"its main thread lives, stopped", LockHolder::MainThread::Lives, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        LockHolder holder(dir.path(), c.main);
        ASSERT_GT(holder.pid(), 0);
        if (c.stopped) {
            ASSERT_EQ(::kill(pid_t(holder.pid()), SIGSTOP), 0);
        }
        // Before the holder is asked to end.
        const auto resume = qScopeGuard([&] {
            if (c.stopped)
                ::kill(pid_t(holder.pid()), SIGCONT);
        });
        EXPECT_EQ(platform::processIsEnding(holder.pid()), c.ending);

        platform::DataDirectoryLock lock(dir.path());
        QList<qint64> waitedFor;
        const bool locked = lock.tryLockAfterEndingHolders([&](qint64 pid) {
            waitedFor << pid;
            holder.letGo(); // it ends while waited for
        });
        EXPECT_EQ(locked, c.ending);
        EXPECT_EQ(lock.isLocked(), c.ending);
        EXPECT_EQ(waitedFor, c.ending ? QList<qint64>{holder.pid()} : QList<qint64>{});
        EXPECT_EQ(platform::DataDirectoryLock(dir.path()).holderPid(), c.ending ? QCoreApplication::applicationPid() : holder.pid());
    }
}

} // namespace
