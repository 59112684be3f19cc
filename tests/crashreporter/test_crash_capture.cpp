// Real crashes in a child process: each fatal signal, an uncaught exception
// and a crash while another thread holds the malloc lock.

#include "CrashTestSupport.h"
#include "crashreporter/DuzezuRVCrashReport.h"

#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>

namespace {

// Returns the first thread marked crashed, or null.
const DuzezuRVCrashReportThreadInfo* crashedThread(const DuzezuRVCrashReport& report)
{
    for (const auto& t : report.threads()) {
        if (t.crashed())
            return &t;
    }
    return nullptr;
}

// Frames without symbol information are skipped.
bool framesName(const QList<DuzezuRVCrashReportStackFrameInfo>& frames, const QString& function)
{
    for (const auto& f : frames) {
        if (f.symbolInfo() && f.symbolInfo()->symbolName() == function)
            return true;
    }
    return false;
}

// One fatal-signal run: the child's mode argument, the signal expected to end it, the name and
// code expected in the log, and a function expected among the crashed frames, or null when none is
// checked.
struct SignalCase {
    const char* mode;
    int signo;
    const char* name;
    const char* code;
    const char* function;
};

class FatalSignalTest : public ::testing::TestWithParam<SignalCase> {};

} // namespace

TEST_P(FatalSignalTest, LeavesADecodableLogNamingTheCrashingFunction)
{
    const SignalCase c = GetParam();
    QTemporaryDir dir;
    // Runs the crash child with the mode argument and writes its log into the temporary directory.
    ChildRun run = runCrashChild({ QString::fromLatin1(c.mode) }, dir.path());

    ASSERT_TRUE(run.finished) << "the child hung";
    // The handler must re-raise the signal after writing the log, so the child dies of the same
    // signal.
    EXPECT_EQ(run.termSignal, c.signo) << "the re-raised signal ends the process";
    ASSERT_TRUE(run.reportExists) << qPrintable(run.reportPath);
    ASSERT_GT(run.report.size(), 8);
    // The log starts with an eight-byte magic and version header.
    EXPECT_EQ(run.report.left(8), QByteArray("rvcrash\x01", 8));

    QString raw;
    // The body after the header is checked on its own; the whole log, header included, is then
    // parsed.
    EXPECT_TRUE(protocDecodesRaw(run.report.mid(8), &raw));

    platform::Error error;
    auto report = DuzezuRVCrashReport::initWithData(run.report, &error);
    ASSERT_TRUE(report) << qPrintable(error.description());
    EXPECT_EQ(report->signalInfo().name(), QString::fromLatin1(c.name));
    EXPECT_EQ(report->signalInfo().code(), QString::fromLatin1(c.code));
    EXPECT_EQ(report->applicationInfo().applicationIdentifier(), QStringLiteral("test.example.CrashChild"));
    EXPECT_EQ(report->applicationInfo().applicationVersion(), QStringLiteral("1.2.3"));
    // Both the operating system and architecture are compared with fixed expectations, so this
    // test assumes an x86-64 host.
    EXPECT_EQ(report->systemInfo().operatingSystem(), DuzezuRVCrashReportOperatingSystemUnknown);
    EXPECT_EQ(report->systemInfo().architecture(), DuzezuRVCrashReportArchitectureX86_64);
    EXPECT_FALSE(report->hasExceptionInfo());
    ASSERT_TRUE(report->hasMachineInfo());
    ASSERT_TRUE(report->machineInfo()->processorInfo());
    EXPECT_EQ(report->machineInfo()->processorInfo()->type(), 0x01000007u);

    const auto* crashed = crashedThread(*report);
    ASSERT_NE(crashed, nullptr);
    ASSERT_FALSE(crashed->stackFrames().isEmpty());
    // Twenty-one registers are recorded. The one at index 16 must be rip, and its value must equal
    // the first frame's instruction pointer.
    ASSERT_EQ(crashed->registers().size(), 21);
    EXPECT_EQ(crashed->registers().at(16).registerName(), QStringLiteral("rip"));
    EXPECT_EQ(crashed->registers().at(16).registerValue(), crashed->stackFrames().first().instructionPointer());
    // With a named function, both it and main must appear in the walked frames.
    if (c.function != nullptr) {
        EXPECT_TRUE(framesName(crashed->stackFrames(), QString::fromLatin1(c.function))) << "no frame names " << c.function;
        EXPECT_TRUE(framesName(crashed->stackFrames(), QStringLiteral("main")));
    } else {
        // abort() dies inside the C library, which keeps no frame pointers:
        // the first frame is there, in that library.
        auto image = report->imageForAddress(crashed->stackFrames().first().instructionPointer());
        ASSERT_TRUE(image);
        EXPECT_TRUE(image->imageName().contains(QStringLiteral("libc.so"))) << qPrintable(image->imageName());
    }
}

// Each mode string names its instance, so results read as FatalSignalTest with segv, bus and so
// on.
INSTANTIATE_TEST_SUITE_P(
    SixSignals, FatalSignalTest,
    ::testing::Values(SignalCase { "segv", SIGSEGV, "SIGSEGV", "SEGV_MAPERR", "crashchild_crash_segv" },
                      SignalCase { "bus", SIGBUS, "SIGBUS", "BUS_ADRERR", "crashchild_crash_bus" },
                      SignalCase { "fpe", SIGFPE, "SIGFPE", "FPE_INTDIV", "crashchild_crash_fpe" },
                      SignalCase { "ill", SIGILL, "SIGILL", "ILL_ILLOPN", "crashchild_crash_ill" },
                      SignalCase { "trap", SIGTRAP, "SIGTRAP", "#128", "crashchild_crash_trap" },
                      SignalCase { "abrt", SIGABRT, "SIGABRT", "#-6", nullptr }),
    [](const auto& info) { return std::string(info.param.mode); });

// The child's printed base addresses are the truth against which the log's image list is compared.
TEST(CrashImages, TheLogListsExactlyTheImagesLoadedAtTheCrash)
{
    QTemporaryDir dir;
    // Loads the dropped library, enables, loads the kept one, unloads the
    // dropped one, prints what is loaded and crashes inside the kept one.
    ChildRun run = runCrashChild({ QStringLiteral("images"), QStringLiteral(PLUGIN_KEPT_PATH), QStringLiteral(PLUGIN_DROPPED_PATH) },
                                 dir.path());
    ASSERT_TRUE(run.finished) << "the child hung";
    // The child's output is shown on failure because the test depends on its printed lines.
    EXPECT_EQ(run.termSignal, SIGSEGV) << qPrintable(run.output);
    ASSERT_TRUE(run.reportExists) << qPrintable(run.output);
    ASSERT_TRUE(run.output.contains(QStringLiteral("dropped unloaded\n"))) << qPrintable(run.output);

    QSet<uint64_t> loaded;
    uint64_t crashAddress = 0;
    // Lines "loaded <hex>" give base addresses and "crash <hex>" gives the address inside the kept
    // library. The prefix lengths 7 and 6 are skipped before parsing as hex.
    for (const QString& line : run.output.split(QLatin1Char('\n'))) {
        if (line.startsWith(QStringLiteral("loaded ")))
            loaded.insert(line.mid(7).toULongLong(nullptr, 16));
        else if (line.startsWith(QStringLiteral("crash ")))
            crashAddress = line.mid(6).toULongLong(nullptr, 16);
    }

    platform::Error error;
    auto report = DuzezuRVCrashReport::initWithData(run.report, &error);
    ASSERT_TRUE(report) << qPrintable(error.description());
    QSet<uint64_t> listed;
    // Collects every listed base address and requires that the unloaded library is not among them.
    for (const auto& image : report->images()) {
        listed.insert(image.imageBaseAddress());
        EXPECT_FALSE(image.imageName().endsWith(QStringLiteral("libcrashreporter_plugin_dropped.so")));
    }
    // The two sets must match exactly: no image missing and none extra.
    EXPECT_EQ(listed, loaded);

    auto kept = report->imageForAddress(crashAddress);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->imageName(), QStringLiteral(PLUGIN_KEPT_PATH));
    EXPECT_GT(kept->imageSize(), 0u);
    const auto* crashed = crashedThread(*report);
    ASSERT_NE(crashed, nullptr);
    ASSERT_FALSE(crashed->stackFrames().isEmpty());
    // The crashing instruction itself must resolve to the kept library.
    auto pcImage = report->imageForAddress(crashed->stackFrames().first().instructionPointer());
    ASSERT_TRUE(pcImage);
    EXPECT_EQ(pcImage->imageName(), QStringLiteral(PLUGIN_KEPT_PATH));
}
