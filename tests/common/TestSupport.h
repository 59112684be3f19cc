#pragma once
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QVariant>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <vector>

#include <sys/resource.h>

namespace testsupport {

// How long a wait may last on a busy machine (two busy cores, other suites
// beside them) before it counts as failed: it only ends a wait that fails.
constexpr int kBusyMs = 180000;

// The app program the process tests launch (CTest names it).
inline QString appProgram() { return QString::fromLocal8Bit(qgetenv("ALARMCLOCK_APP")); }

// The environment for a child copy of this test program that runs one test
// by name: CTest's share of the tests is not the child's, which would
// otherwise run nothing.
inline QProcessEnvironment childTestEnvironment(QProcessEnvironment env)
{
    for (const char* sharding : {"GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX", "GTEST_SHARD_STATUS_FILE"})
        env.remove(QString::fromLatin1(sharding));
    return env;
}

// The arguments that run tests of this program (a GoogleTest filter) in a
// child copy. A test that is only a child's part of another test is named
// DISABLED_...: a run of its own leaves it out, the child runs it by name.
inline QStringList childTestArguments(const QString& filter)
{
    return {QStringLiteral("--gtest_also_run_disabled_tests"), QStringLiteral("--gtest_filter=") + filter};
}

// One test of this program (a GoogleTest filter) run in a child process with
// the environment given, under a wrapper command when one is given
// ("unshare", "-n"): what it printed, and whether it ended well (by itself,
// in time, with status 0).
struct ChildTest {
    QString output;
    bool endedWell = false;
};
inline ChildTest runChildTest(const QProcessEnvironment& env, const QString& filter, int timeoutMs = 60000,
                              const QStringList& wrapper = {})
{
    QProcess child;
    child.setProcessEnvironment(childTestEnvironment(env));
    child.setProcessChannelMode(QProcess::MergedChannels);
    const QStringList command = wrapper + QStringList{QCoreApplication::applicationFilePath()} + childTestArguments(filter);
    child.start(command.first(), command.mid(1));
    const bool ended = child.waitForFinished(timeoutMs);
    ChildTest run{QString::fromLocal8Bit(child.readAll()), ended && child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0};
    if (!ended)
        child.kill();
    return run;
}

// Runs the event loop until pred holds or the time is up; returns pred().
// The deadline only ends a failing wait: make it generous.
bool waitUntil(const std::function<bool()>& pred, int timeoutMs = 30000);

// Threads, and open file descriptors, of this process now.
int threadCount();
int descriptorCount();

// Delivers what is already queued for this thread (posted events, queued
// calls, main-queue blocks), and what those queue in turn.
void flushEvents();

// Waits until no load is in flight and nothing is left queued for this
// thread. From then on only something new can report: a test that checks
// that nothing more came checks it after this, never after a sleep.
bool waitUntilQuiet(int timeoutMs = 30000);

// The result of a script in a web view's page, waited for (an invalid
// variant when none came in time). Any view with evaluate(script, context,
// callback) will do.
template <class View>
QVariant evaluated(View& view, const QString& script, int timeoutMs = 30000)
{
    QVariant result;
    bool done = false;
    QObject context;
    view.evaluate(script, &context, [&](const QVariant& v) {
        result = v;
        done = true;
    });
    waitUntil([&] { return done; }, timeoutMs);
    return result;
}

// Collects console lines while alive.
class ConsoleCapture {
public:
    ConsoleCapture();
    ~ConsoleCapture();
    QStringList lines() const;
    bool contains(const QString& text) const;

private:
    int id_;
    struct Shared;
    Shared* shared_;
};

// A temporary data directory installed as the app's data directory.
class DataDir {
public:
    DataDir();
    ~DataDir();
    QString path() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
};

// While alive, every write that would make a file longer than `bytes`
// fails (EFBIG), in the whole process, the way a full disk fails it.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit saved_{};
    void (*savedHandler_)(int) = nullptr;
};

// What may be found in place of a file the app wrote: each damage names
// itself and applies to the path, true when done.
struct FileDamage {
    const char* name;
    std::function<bool(const QString& path)> apply;
};
// Random bytes, cut in half, emptied, deleted, a folder, 100 MB (sparse)
// and, with pipe, a FIFO.
std::vector<FileDamage> fileDamages(bool pipe);

} // namespace testsupport
