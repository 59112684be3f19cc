// The facade: paths, pending reports, live reports, and crashes in a child
// that the facade turns into logs.

#include "CrashTestSupport.h"
#include "crashreporter/DuzezuRVCrashReport.h"
#include "crashreporter/DuzezuRVCrashReporter.h"
#include "crashreporter/RVFrameCursor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <future>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Returns the first thread flagged as crashed in the report's thread order, or null when no thread
// carries the flag.
const DuzezuRVCrashReportThreadInfo* crashedThread(const DuzezuRVCrashReport& report)
{
    for (const auto& t : report.threads())
        if (t.crashed())
            return &t;
    return nullptr;
}

bool namesFunction(const QList<DuzezuRVCrashReportStackFrameInfo>& frames, const QString& part)
{
    // Frames without symbol info are skipped, and the match is a substring test, so a name like
    // "liveReportFromHere" still matches inside a longer symbol.
    for (const auto& f : frames)
        if (f.symbolInfo() && f.symbolInfo()->symbolName().contains(part))
            return true;
    return false;
}

// Sets TMPDIR to a fresh directory for one test.
struct TempDirScope {
    // The temporary directory is declared first, so it exists before the constructor body points
    // TMPDIR at it.
    QTemporaryDir dir;
    // Captured during member initialisation, before the constructor body overwrites TMPDIR.
    QByteArray saved = qgetenv("TMPDIR");
    TempDirScope() { qputenv("TMPDIR", QFile::encodeName(dir.path())); }
    // The destructor body runs before the directory member is destroyed, so TMPDIR is restored
    // first; a variable that was empty or unset before the test ends up unset.
    ~TempDirScope() { saved.isEmpty() ? qunsetenv("TMPDIR") : qputenv("TMPDIR", saved); }
};

} // namespace

TEST(CrashReporter, DirectoryNameReplacesSlashes)
{
    DuzezuRVCrashReporter reporter(QStringLiteral("com/example/clock"), QStringLiteral("1.0"));
    QFileInfo dir(reporter.crashReportDirectory());
    EXPECT_EQ(dir.fileName(), QStringLiteral("com_example_clock"));
    // The per-application folder must sit directly inside the shared data folder.
    EXPECT_EQ(QFileInfo(dir.path()).fileName(), QStringLiteral("com.duzezu.crashreporter.data"));
    EXPECT_EQ(reporter.crashReportPath(), reporter.crashReportDirectory() + QStringLiteral("/live_report.rvcrash"));
    EXPECT_EQ(reporter.queuedCrashReportDirectory(), reporter.crashReportDirectory() + QStringLiteral("/queued_reports"));
}

TEST(CrashReporter, PendingReportIsLoadedAndPurged)
{
    DuzezuRVCrashReporter reporter(QStringLiteral("com.example.pending"), QStringLiteral("1.0"));
    // With nothing on disk, the test expects a failed load with the operating-system error code,
    // and a purge that reports false.
    EXPECT_FALSE(reporter.hasPendingCrashReport());
    platform::Error error;
    EXPECT_FALSE(reporter.loadPendingCrashReportDataAndReturnError(&error));
    EXPECT_EQ(error.domain, QStringLiteral("RVCrashReporterErrorDomain"));
    EXPECT_EQ(error.code, RVCrashReporterErrorOperatingSystem);
    EXPECT_FALSE(reporter.purgePendingCrashReport());

    ASSERT_TRUE(QDir().mkpath(reporter.crashReportDirectory()));
    QFile file(reporter.crashReportPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The explicit length of 15 (7 bytes, then the \x01 byte, then 7 bytes) writes every byte, so
    // the load must return them unchanged.
    file.write("rvcrash\x01payload", 15);
    file.close();
    EXPECT_TRUE(reporter.hasPendingCrashReport());
    EXPECT_EQ(reporter.loadPendingCrashReportData().value_or(QByteArray()), QByteArray("rvcrash\x01payload", 15));
    EXPECT_TRUE(reporter.purgePendingCrashReportAndReturnError(&error));
    EXPECT_FALSE(reporter.hasPendingCrashReport());
}

TEST(CrashReporter, OnlyARegularFileWithinTheLogLimitIsAPendingReport)
{
    QTemporaryDir elsewhere;
    const QString secret = elsewhere.path() + QStringLiteral("/secret.txt");
    {
        QFile f(secret);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("another file's bytes");
    }
    DuzezuRVCrashReporter reporter(QStringLiteral("com.example.hostile"), QStringLiteral("1.0"));
    ASSERT_TRUE(QDir().mkpath(reporter.crashReportDirectory()));
    const QString path = reporter.crashReportPath();
    const QByteArray nativePath = QFile::encodeName(path);

    struct Case {
        const char* name;
        std::function<void()> place;
    };
    // Each case puts something other than a plain, small file at the report path; the loop removes
    // it afterwards so the next case starts from an empty path.
    const Case cases[] = {
        {"a link to another file", [&] { ASSERT_TRUE(QFile::link(secret, path)); }},
        {"a pipe", [&] { ASSERT_EQ(mkfifo(nativePath.constData(), 0600), 0); }},
        {"a file larger than any crash log", [&] {
             QFile f(path);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             // One byte more than the 65536-byte log read at the end, so the test expects the size
             // limit to sit exactly between the two.
             f.write(QByteArray(65537, 'x'));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.place();
        EXPECT_FALSE(reporter.hasPendingCrashReport());
        // A pipe with no writer must not hold the reader: read on a thread.
        auto read = std::async(std::launch::async, [&] {
            platform::Error error;
            auto data = reporter.loadPendingCrashReportDataAndReturnError(&error);
            return std::make_pair(data, error);
        });
        if (read.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            // Opening the write end without blocking succeeds only while a reader waits in open;
            // closing it at once lets that reader see end of file and return.
            const int unblock = ::open(nativePath.constData(), O_WRONLY | O_NONBLOCK);
            ::close(unblock);
            read.wait();
            ADD_FAILURE() << "the reader waited on what is at the path";
        }
        const auto [data, error] = read.get();
        EXPECT_FALSE(data.has_value());
        EXPECT_EQ(error.domain, QStringLiteral("RVCrashReporterErrorDomain"));
        // QFile::remove on a link removes only the link, so the check below still finds the linked
        // file's bytes.
        ASSERT_TRUE(QFile::remove(path));
    }
    QFile f(secret);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("another file's bytes"));

    // The largest log the writer makes is still read.
    {
        QFile log(path);
        ASSERT_TRUE(log.open(QIODevice::WriteOnly));
        log.write(QByteArray(65536, 'r'));
    }
    EXPECT_TRUE(reporter.hasPendingCrashReport());
    EXPECT_EQ(reporter.loadPendingCrashReportData().value_or(QByteArray()).size(), 65536);
}

TEST(CrashCapture, ACrashReplacesALinkAtTheReportPathInsteadOfWritingThroughIt)
{
    QTemporaryDir dir;
    // The first crash only creates the report directory and reveals reportPath; its contents are
    // then swapped for a link.
    ChildRun first = runCrashChild({QStringLiteral("segv")}, dir.path());
    ASSERT_TRUE(first.reportExists);
    const QString victim = dir.path() + QStringLiteral("/victim.txt");
    {
        QFile f(victim);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("keep me");
    }
    ASSERT_TRUE(QFile::remove(first.reportPath));
    // The second crash must replace this link with a fresh report, leaving the linked file as
    // "keep me".
    ASSERT_TRUE(QFile::link(victim, first.reportPath));

    ChildRun second = runCrashChild({QStringLiteral("segv")}, dir.path());
    ASSERT_TRUE(second.finished);
    EXPECT_EQ(second.termSignal, SIGSEGV);
    QFile f(victim);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("keep me"));
    EXPECT_FALSE(QFileInfo(second.reportPath).isSymLink());
    platform::Error error;
    // The report that replaced the link must still parse as a complete log.
    EXPECT_TRUE(DuzezuRVCrashReport::initWithData(second.report, &error)) << qPrintable(error.description());
}

TEST(CrashReporter, SharedReporterIsMadeOnceFromTheApplication)
{
    // Reset before and after, so this test creates the shared instance itself and leaves none
    // behind for later tests.
    DuzezuRVCrashReporter::resetSharedInstance();
    auto* first = DuzezuRVCrashReporter::sharedReporter();
    EXPECT_EQ(first, DuzezuRVCrashReporter::sharedReporter());
    EXPECT_FALSE(first->applicationIdentifier().isEmpty());
    DuzezuRVCrashReporter::resetSharedInstance();
}

// noinline keeps this function as a separate frame, so the crashed thread's stack can name it at
// the check further down.
__attribute__((noinline)) std::optional<QByteArray> liveReportFromHere(DuzezuRVCrashReporter& reporter, platform::Error* error)
{
    auto data = reporter.generateLiveReportAndReturnError(error);
    asm volatile("" ::: "memory"); // keeps this frame out of tail calls
    return data;
}

TEST(CrashReporter, LiveReportOfTheCallingThreadNamesSigtrapAndLeavesNoFile)
{
    // TMPDIR points at an empty directory, so any temporary file left by generating the live
    // report would show up in the emptiness check.
    TempDirScope tmp;
    DuzezuRVCrashReporter reporter(QStringLiteral("com.example.live"), QStringLiteral("2.0"));
    platform::Error error;
    auto data = liveReportFromHere(reporter, &error);
    ASSERT_TRUE(data) << qPrintable(error.description());
    EXPECT_TRUE(QDir(tmp.dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());

    auto report = DuzezuRVCrashReport::initWithData(*data, &error);
    ASSERT_TRUE(report) << qPrintable(error.description());
    // A live report has no real signal, so the test expects it to be labelled SIGTRAP with code
    // TRAP_TRACE.
    EXPECT_EQ(report->signalInfo().name(), QStringLiteral("SIGTRAP"));
    EXPECT_EQ(report->signalInfo().code(), QStringLiteral("TRAP_TRACE"));
    EXPECT_EQ(report->applicationInfo().applicationVersion(), QStringLiteral("2.0"));
    const auto* crashed = crashedThread(*report);
    ASSERT_NE(crashed, nullptr);
    EXPECT_TRUE(namesFunction(crashed->stackFrames(), QStringLiteral("liveReportFromHere")));
    EXPECT_FALSE(crashed->registers().isEmpty());
    EXPECT_GE(report->threads().size(), 1);
}

TEST(CrashReporter, LiveReportOfAnotherThreadSkipsTheCaller)
{
    DuzezuRVCrashReporter reporter(QStringLiteral("com.example.other"), QStringLiteral("1"));
    rvframe_test_thread_t parked;
    // The spawned thread stays parked while the report is taken from it, and is stopped only after
    // generation returns.
    rvframe_test_thread_spawn(&parked);
    platform::Error error;
    auto data = reporter.generateLiveReportWithThread(parked.tid, &error);
    rvframe_test_thread_stop(&parked);
    ASSERT_TRUE(data) << qPrintable(error.description());
    auto report = DuzezuRVCrashReport::initWithData(*data, &error);
    ASSERT_TRUE(report) << qPrintable(error.description());

    int crashedCount = 0;
    for (const auto& t : report->threads()) {
        if (t.crashed()) {
            ++crashedCount;
            // Only the target thread is marked crashed, and it must carry the full
            // RVFRAME_REG_COUNT registers.
            EXPECT_EQ(t.registers().size(), RVFRAME_REG_COUNT);
            EXPECT_FALSE(t.stackFrames().isEmpty());
        }
        // Checked on every thread, so the caller's frames may appear on none of them, not only on
        // the crashed one.
        EXPECT_FALSE(namesFunction(t.stackFrames(), QStringLiteral("LiveReportOfAnotherThreadSkipsTheCaller")))
            << "the calling thread is not in the log";
    }
    EXPECT_EQ(crashedCount, 1);
}

TEST(CrashReporter, SetCrashCallbacksRejectsOtherVersions)
{
    DuzezuRVCrashReporter reporter(QStringLiteral("com.example.cb"), QStringLiteral("1"));
    RVCrashReporterCallbacks callbacks { 1, nullptr, nullptr };
    // An empty pattern matches any output, so only the process dying counts.
    EXPECT_DEATH(reporter.setCrashCallbacks(&callbacks), "");
}

TEST(CrashCapture, UncaughtExceptionLeavesTheExceptionRecordAndSigabrt)
{
    QTemporaryDir dir;
    ChildRun run = runCrashChild({ QStringLiteral("exception") }, dir.path());
    ASSERT_TRUE(run.finished);
    // The exception escaping main must end the child with SIGABRT, while the log still records the
    // exception's type, message and throw-site stack.
    EXPECT_EQ(run.termSignal, SIGABRT);
    platform::Error error;
    auto report = DuzezuRVCrashReport::initWithData(run.report, &error);
    ASSERT_TRUE(report) << qPrintable(error.description());
    EXPECT_EQ(report->signalInfo().name(), QStringLiteral("SIGABRT"));
    ASSERT_TRUE(report->hasExceptionInfo());
    EXPECT_EQ(report->exceptionInfo()->exceptionName(), QStringLiteral("std::runtime_error"));
    EXPECT_EQ(report->exceptionInfo()->exceptionReason(), QStringLiteral("the alarm exploded"));
    ASSERT_TRUE(report->exceptionInfo()->stackFrames());
    EXPECT_TRUE(namesFunction(*report->exceptionInfo()->stackFrames(), QStringLiteral("crashchild_throw")));
    EXPECT_TRUE(namesFunction(*report->exceptionInfo()->stackFrames(), QStringLiteral("main")));
}

TEST(CrashCapture, EveryThreadIsWalkedAndOneIsCrashed)
{
    QTemporaryDir dir;
    // With the argument 5, the test expects at least six threads in the log.
    ChildRun run = runCrashChild({ QStringLiteral("segv"), QStringLiteral("5") }, dir.path());
    ASSERT_TRUE(run.finished);
    platform::Error error;
    auto report = DuzezuRVCrashReport::initWithData(run.report, &error);
    ASSERT_TRUE(report) << qPrintable(error.description());
    ASSERT_GE(report->threads().size(), 6);
    int crashed = 0;
    for (int i = 0; i < report->threads().size(); ++i) {
        const auto& t = report->threads().at(i);
        // Thread numbers must run 0, 1, 2, … in list order, with no gaps.
        EXPECT_EQ(t.threadNumber(), i);
        EXPECT_FALSE(t.stackFrames().isEmpty()) << "thread " << i << " was parked with its state";
        crashed += t.crashed() ? 1 : 0;
        if (!t.crashed()) {
            // Registers are recorded only for the crashed thread; every other thread has an empty
            // register list.
            EXPECT_TRUE(t.registers().isEmpty());
        }
    }
    EXPECT_EQ(crashed, 1);
}

TEST(CrashCapture, CrashWhileAnotherThreadHoldsTheMallocLockStillWritesTheLog)
{
#ifdef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "the address sanitizer's allocator replaces the C library's, whose lock this holds";
#endif
    QTemporaryDir dir;
    ChildRun run = runCrashChild({ QStringLiteral("malloclock") }, dir.path(), 15000);
    ASSERT_TRUE(run.finished) << "the crash path blocked: it must not allocate or lock";
    EXPECT_EQ(run.termSignal, SIGSEGV);
    platform::Error error;
    auto report = DuzezuRVCrashReport::initWithData(run.report, &error);
    ASSERT_TRUE(report) << qPrintable(error.description());
    EXPECT_EQ(report->signalInfo().name(), QStringLiteral("SIGSEGV"));
    // At least two threads are expected: the one that crashed and the one holding the allocator
    // lock while the log was written.
    EXPECT_GE(report->threads().size(), 2) << "the crashed thread and the one holding the lock";
    EXPECT_FALSE(report->images().isEmpty());
}
