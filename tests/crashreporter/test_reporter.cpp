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

namespace {

const DuzezuRVCrashReportThreadInfo* crashedThread(const DuzezuRVCrashReport& report)
{
    for (const auto& t : report.threads())
        if (t.crashed())
            return &t;
    return nullptr;
}

bool namesFunction(const QList<DuzezuRVCrashReportStackFrameInfo>& frames, const QString& part)
{
    for (const auto& f : frames)
        if (f.symbolInfo() && f.symbolInfo()->symbolName().contains(part))
            return true;
    return false;
}

// Sets TMPDIR to a fresh directory for one test.
struct TempDirScope {
    QTemporaryDir dir;
    QByteArray saved = qgetenv("TMPDIR");
    TempDirScope() { qputenv("TMPDIR", QFile::encodeName(dir.path())); }
    ~TempDirScope() { saved.isEmpty() ? qunsetenv("TMPDIR") : qputenv("TMPDIR", saved); }
};

} // namespace

TEST(CrashReporter, DirectoryNameReplacesSlashes)
{
    DuzezuRVCrashReporter reporter(QStringLiteral("com/example/clock"), QStringLiteral("1.0"));
    QFileInfo dir(reporter.crashReportDirectory());
    EXPECT_EQ(dir.fileName(), QStringLiteral("com_example_clock"));
    EXPECT_EQ(QFileInfo(dir.path()).fileName(), QStringLiteral("com.duzezu.crashreporter.data"));
    EXPECT_EQ(reporter.crashReportPath(), reporter.crashReportDirectory() + QStringLiteral("/live_report.rvcrash"));
    EXPECT_EQ(reporter.queuedCrashReportDirectory(), reporter.crashReportDirectory() + QStringLiteral("/queued_reports"));
}

TEST(CrashReporter, PendingReportIsLoadedAndPurged)
{
    DuzezuRVCrashReporter reporter(QStringLiteral("com.example.pending"), QStringLiteral("1.0"));
    EXPECT_FALSE(reporter.hasPendingCrashReport());
    platform::Error error;
    EXPECT_FALSE(reporter.loadPendingCrashReportDataAndReturnError(&error));
    EXPECT_EQ(error.domain, QStringLiteral("RVCrashReporterErrorDomain"));
    EXPECT_EQ(error.code, RVCrashReporterErrorOperatingSystem);
    EXPECT_FALSE(reporter.purgePendingCrashReport());

    ASSERT_TRUE(QDir().mkpath(reporter.crashReportDirectory()));
    QFile file(reporter.crashReportPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("rvcrash\x01payload", 15);
    file.close();
    EXPECT_TRUE(reporter.hasPendingCrashReport());
    EXPECT_EQ(reporter.loadPendingCrashReportData().value_or(QByteArray()), QByteArray("rvcrash\x01payload", 15));
    EXPECT_TRUE(reporter.purgePendingCrashReportAndReturnError(&error));
    EXPECT_FALSE(reporter.hasPendingCrashReport());
}

TEST(CrashReporter, SharedReporterIsMadeOnceFromTheApplication)
{
    DuzezuRVCrashReporter::resetSharedInstance();
    auto* first = DuzezuRVCrashReporter::sharedReporter();
    EXPECT_EQ(first, DuzezuRVCrashReporter::sharedReporter());
    EXPECT_FALSE(first->applicationIdentifier().isEmpty());
    DuzezuRVCrashReporter::resetSharedInstance();
}

__attribute__((noinline)) std::optional<QByteArray> liveReportFromHere(DuzezuRVCrashReporter& reporter, platform::Error* error)
{
    auto data = reporter.generateLiveReportAndReturnError(error);
    asm volatile("" ::: "memory"); // keeps this frame out of tail calls
    return data;
}

TEST(CrashReporter, LiveReportOfTheCallingThreadNamesSigtrapAndLeavesNoFile)
{
    TempDirScope tmp;
    DuzezuRVCrashReporter reporter(QStringLiteral("com.example.live"), QStringLiteral("2.0"));
    platform::Error error;
    auto data = liveReportFromHere(reporter, &error);
    ASSERT_TRUE(data) << qPrintable(error.description());
    EXPECT_TRUE(QDir(tmp.dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());

    auto report = DuzezuRVCrashReport::initWithData(*data, &error);
    ASSERT_TRUE(report) << qPrintable(error.description());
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
            EXPECT_EQ(t.registers().size(), RVFRAME_REG_COUNT);
            EXPECT_FALSE(t.stackFrames().isEmpty());
        }
        EXPECT_FALSE(namesFunction(t.stackFrames(), QStringLiteral("LiveReportOfAnotherThreadSkipsTheCaller")))
            << "the calling thread is not in the log";
    }
    EXPECT_EQ(crashedCount, 1);
}

TEST(CrashReporter, SetCrashCallbacksRejectsOtherVersions)
{
    DuzezuRVCrashReporter reporter(QStringLiteral("com.example.cb"), QStringLiteral("1"));
    RVCrashReporterCallbacks callbacks { 1, nullptr, nullptr };
    EXPECT_DEATH(reporter.setCrashCallbacks(&callbacks), "");
}

TEST(CrashCapture, UncaughtExceptionLeavesTheExceptionRecordAndSigabrt)
{
    QTemporaryDir dir;
    ChildRun run = runCrashChild({ QStringLiteral("exception") }, dir.path());
    ASSERT_TRUE(run.finished);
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
    ChildRun run = runCrashChild({ QStringLiteral("segv"), QStringLiteral("5") }, dir.path());
    ASSERT_TRUE(run.finished);
    platform::Error error;
    auto report = DuzezuRVCrashReport::initWithData(run.report, &error);
    ASSERT_TRUE(report) << qPrintable(error.description());
    ASSERT_GE(report->threads().size(), 6);
    int crashed = 0;
    for (int i = 0; i < report->threads().size(); ++i) {
        const auto& t = report->threads().at(i);
        EXPECT_EQ(t.threadNumber(), i);
        EXPECT_FALSE(t.stackFrames().isEmpty()) << "thread " << i << " was parked with its state";
        crashed += t.crashed() ? 1 : 0;
        if (!t.crashed()) {
            EXPECT_TRUE(t.registers().isEmpty());
        }
    }
    EXPECT_EQ(crashed, 1);
}

TEST(CrashCapture, CrashWhileAnotherThreadHoldsTheMallocLockStillWritesTheLog)
{
    QTemporaryDir dir;
    ChildRun run = runCrashChild({ QStringLiteral("malloclock") }, dir.path(), 15000);
    ASSERT_TRUE(run.finished) << "the crash path blocked: it must not allocate or lock";
    EXPECT_EQ(run.termSignal, SIGSEGV);
    platform::Error error;
    auto report = DuzezuRVCrashReport::initWithData(run.report, &error);
    ASSERT_TRUE(report) << qPrintable(error.description());
    EXPECT_EQ(report->signalInfo().name(), QStringLiteral("SIGSEGV"));
    EXPECT_GE(report->threads().size(), 2) << "the crashed thread and the one holding the lock";
    EXPECT_FALSE(report->images().isEmpty());
}
