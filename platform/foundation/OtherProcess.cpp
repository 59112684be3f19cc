#include "platform/foundation/OtherProcess.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QFile>
#include <QList>

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {
namespace {

// The start of a file of the process's folder in /proc; empty once it is
// gone.
QByteArray procFileOf(qint64 pid, const char* name)
{
    if (pid <= 0)
        return {};
    QFile f(QStringLiteral("/proc/%1/").arg(pid) + QLatin1String(name));
    return f.open(QIODevice::ReadOnly) ? f.read(4096) : QByteArray();
}

// The fields of its main thread's "pid (name) state ppid pgrp session tty
// tpgid flags ..." after the name, which may hold spaces: the state first.
QList<QByteArray> mainThreadStat(qint64 pid)
{
    const QByteArray stat = procFileOf(pid, "stat");
    const qsizetype name = stat.lastIndexOf(')');
    return name < 0 ? QList<QByteArray>() : stat.mid(name + 2).split(' ');
}

// The kernel's mark of a thread in its exit (PF_EXITING), in the flags.
constexpr qulonglong kThreadExiting = 0x4;

} // namespace

bool processIsStopped(qint64 pid)
{
    const QByteArray state = mainThreadStat(pid).value(0);
    return state == "T" || state == "t";
}

bool processIsEnding(qint64 pid)
{
    const QList<QByteArray> stat = mainThreadStat(pid);
    if (stat.isEmpty())
        return false;
    // A main thread that has ended stays a zombie while others live on.
    const QByteArray state = stat.value(0);
    if (state == "Z" || state == "X" || (stat.value(6).toULongLong() & kThreadExiting))
        return true;
    // Killed, but not yet run to take the signal: on a starved machine
    // that took seconds. It stays among the process's pending signals
    // while its threads end.
    for (const QByteArray& line : procFileOf(pid, "status").split('\n')) {
        if ((line.startsWith("SigPnd:") || line.startsWith("ShdPnd:")) &&
            (line.mid(7).trimmed().toULongLong(nullptr, 16) & (1ULL << (SIGKILL - 1))))
            return true;
    }
    return false;
}

bool waitForProcessEnd(qint64 pid, int ms)
{
    const int fd = int(::syscall(SYS_pidfd_open, pid_t(pid), 0));
    if (fd < 0)
        return errno == ESRCH;
    pollfd p {fd, POLLIN, 0};
    int ready = 0;
    const QDeadlineTimer deadline(ms);
    do
        ready = ::poll(&p, 1, int(deadline.remainingTime()));
    while (ready < 0 && errno == EINTR);
    ::close(fd);
    return ready > 0;
}

} // namespace platform
