// The tests' own X server starts on the cores its test runs on and stays
// there: on busy cores, a server that moved onto every core of the machine
// in turn waited its turn on each and gave no display for over a minute.
#include "tests/common/PrivateX.h"

#include <QFile>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <sched.h>

namespace {

// How often the kernel has moved the process from one core to another, or
// -1 where it does not say.
long long migrations(qint64 pid)
{
    QFile sched(QStringLiteral("/proc/%1/sched").arg(pid));
    if (!sched.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : sched.readAll().split('\n')) {
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.size() == 3 && f[0] == "se.nr_migrations" && f[1] == ":")
            return f[2].toLongLong();
    }
    return -1;
}

TEST(PrivateX, StaysOnTheCoreItStartsOn)
{
    cpu_set_t given;
    ASSERT_EQ(::sched_getaffinity(0, sizeof given, &given), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &given)) {
            CPU_SET(cpu, &one);
            break;
        }
    }
    // The server inherits the core of the thread that starts it.
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
    const auto restore = qScopeGuard([&] { ::sched_setaffinity(0, sizeof given, &given); });
    testsupport::PrivateX x;
    ASSERT_TRUE(x.ok()) << qPrintable(x.failure());
    const long long moved = migrations(x.processId());
    if (moved < 0)
        GTEST_SKIP() << "the kernel does not say how often a process moved between cores";
    EXPECT_EQ(moved, 0);
}

} // namespace
