// Decoding crash logs (good and bad) and rendering them as text.

#include "crashreporter/DuzezuRVCrashReport.h"
#include "crashreporter/DuzezuRVCrashReportTextFormatter.h"
#include "crashreporter/rvcrash.pb-c.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A report message built in memory with the generated glue.
struct ReportBuilder {
    // The pointer arrays (threads, frames, imagePtrs) point into this same object, as do regPtrs
    // and the name fields. A copy of a builder would therefore still point into the original, so
    // each builder is used where it was made.
    Rvcrash__CrashReport report = RVCRASH__CRASH_REPORT__INIT;
    Rvcrash__CrashReport__SystemInfo system = RVCRASH__CRASH_REPORT__SYSTEM_INFO__INIT;
    Rvcrash__CrashReport__ApplicationInfo app = RVCRASH__CRASH_REPORT__APPLICATION_INFO__INIT;
    Rvcrash__CrashReport__Signal signal = RVCRASH__CRASH_REPORT__SIGNAL__INIT;
    Rvcrash__CrashReport__Thread thread = RVCRASH__CRASH_REPORT__THREAD__INIT;
    Rvcrash__CrashReport__Thread* threads[1] = { &thread };
    Rvcrash__CrashReport__Thread__StackFrame frame = RVCRASH__CRASH_REPORT__THREAD__STACK_FRAME__INIT;
    Rvcrash__CrashReport__Thread__StackFrame* frames[1] = { &frame };
    Rvcrash__CrashReport__Symbol symbol = RVCRASH__CRASH_REPORT__SYMBOL__INIT;
    // regPtrs holds addresses of regs elements taken after resize(17), and regNames backs their
    // name pointers. Neither vector may grow after construction.
    std::vector<Rvcrash__CrashReport__Thread__RegisterValue> regs;
    std::vector<Rvcrash__CrashReport__Thread__RegisterValue*> regPtrs;
    std::vector<std::string> regNames;
    Rvcrash__CrashReport__BinaryImage images[2] = { RVCRASH__CRASH_REPORT__BINARY_IMAGE__INIT, RVCRASH__CRASH_REPORT__BINARY_IMAGE__INIT };
    Rvcrash__CrashReport__BinaryImage* imagePtrs[2] = { &images[0], &images[1] };
    Rvcrash__CrashReport__Processor armCode = RVCRASH__CRASH_REPORT__PROCESSOR__INIT;
    // Expected back from the decoder as the lowercase hex string
    // "0123456789abcdef0011223344556677".
    uint8_t uuid[16] = { 0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77 };

    ReportBuilder()
    {
        system.has_operating_system = true;
        system.operating_system = RVCRASH__CRASH_REPORT__SYSTEM_INFO__OPERATING_SYSTEM__IPHONE_OS;
        system.os_version = const_cast<char*>("4.3");
        system.architecture = RVCRASH__ARCHITECTURE__ARMV7;
        system.timestamp = 1300000000;
        app.identifier = const_cast<char*>("com.example.clock");
        app.version = const_cast<char*>("2.1");
        signal.name = const_cast<char*>("SIGSEGV");
        signal.code = const_cast<char*>("SEGV_MAPERR");
        signal.address = 0x10;
        thread.thread_number = 0;
        thread.crashed = true;
        thread.n_frames = 1;
        thread.frames = frames;
        frame.pc = 0x1004;
        frame.symbol = &symbol;
        symbol.name = const_cast<char*>("_main");
        symbol.start_address = 0x1000;
        // Names r0 to r12 and then sp, lr, pc and cpsr, seventeen in all. Each value equals its
        // index, so r12 is 0xc and cpsr 0x10, as the formatter tests expect.
        for (int i = 0; i < 17; ++i) {
            regNames.push_back(i < 13 ? "r" + std::to_string(i) : std::vector<std::string> { "sp", "lr", "pc", "cpsr" }[i - 13]);
        }
        regs.resize(17);
        for (int i = 0; i < 17; ++i) {
            regs[i] = RVCRASH__CRASH_REPORT__THREAD__REGISTER_VALUE__INIT;
            regs[i].name = const_cast<char*>(regNames[i].c_str());
            regs[i].value = static_cast<uint64_t>(i);
            regPtrs.push_back(&regs[i]);
        }
        thread.n_registers = regPtrs.size();
        thread.registers = regPtrs.data();
        armCode.has_encoding = true;
        armCode.encoding = RVCRASH__CRASH_REPORT__PROCESSOR__TYPE_ENCODING__TYPE_ENCODING_MACH;
        armCode.type = 12;
        armCode.subtype = 9;
        images[0].base_address = 0x1000;
        images[0].size = 0x1000;
        images[0].name = const_cast<char*>("/var/mobile/Clock.app/Clock");
        images[0].has_uuid = true;
        images[0].uuid = { 16, uuid };
        images[0].code_type = &armCode;
        images[1].base_address = 0x0800;
        images[1].size = 0;
        images[1].name = const_cast<char*>("/usr/lib/libempty.dylib");
        report.system_info = &system;
        report.application_info = &app;
        report.signal = &signal;
        report.n_threads = 1;
        report.threads = threads;
        report.n_binary_images = 2;
        report.binary_images = imagePtrs;
    }

    // Packs the message and prefixes the 8-byte header: the seven letters followed by version byte
    // 1.
    QByteArray bytes()
    {
        QByteArray body(static_cast<qsizetype>(rvcrash__crash_report__get_packed_size(&report)), '\0');
        rvcrash__crash_report__pack(&report, reinterpret_cast<uint8_t*>(body.data()));
        return QByteArray("rvcrash\x01", 8) + body;
    }
};

// Every bad input must fail with code 2 in RVCrashReporterErrorDomain; the message is returned for
// comparison.
QString errorText(const QByteArray& data)
{
    platform::Error error;
    auto report = DuzezuRVCrashReport::initWithData(data, &error);
    EXPECT_FALSE(report);
    EXPECT_EQ(error.code, 2);
    EXPECT_EQ(error.domain, QStringLiteral("RVCrashReporterErrorDomain"));
    return error.localizedDescription();
}

} // namespace

TEST(CrashReportReader, RejectsBadLogsWithTheirTexts)
{
    // Both of these builders still pack into well-formed messages, so they reach the checks for
    // missing threads and missing images.
    ReportBuilder noThreads;
    noThreads.report.n_threads = 0;
    ReportBuilder noImages;
    noImages.report.n_binary_images = 0;
    struct Case {
        QByteArray data;
        const char* text;
    } cases[] = {
        { QByteArray("rvcrash\x02x", 9), "Could not decode unsupported crash report version: 2" },
        { QByteArray("rvcrash\x01", 8), "Could not decode truncated crash log" },
        { QByteArray("rvcrush\x01xyz", 11), "Could not decode invalid crash log header" },
        { QByteArray("rvcrash\x01\xff\xff\xff", 11), "An unknown error occured decoding the crash report" },
        { ReportBuilder().bytes().left(40), "An unknown error occured decoding the crash report" },
        { noThreads.bytes(), "Crash report is missing thread state information" },
        { noImages.bytes(), "Crash report is missing binary image information" },
    };
    // The bad headers are version 2, a header with no body, and a misspelled magic. Garbage after
    // a good header and a valid body cut to 40 bytes both give the generic text.
    for (const auto& c : cases)
        EXPECT_EQ(errorText(c.data), QString::fromLatin1(c.text));
}

TEST(CrashReportReader, DecodesValuesAndFindsImages)
{
    platform::Error error;
    auto report = DuzezuRVCrashReport::initWithData(ReportBuilder().bytes(), &error);
    ASSERT_TRUE(report) << qPrintable(error.description());
    // The builder sets no exception, machine or process info. Image lookup is half-open, [base,
    // base + size), so a size-0 image matches nothing. A symbol given without an end reads back 0.
    EXPECT_FALSE(report->hasExceptionInfo());
    EXPECT_FALSE(report->hasMachineInfo());
    EXPECT_FALSE(report->hasProcessInfo());
    EXPECT_EQ(report->systemInfo().timestamp()->toSecsSinceEpoch(), 1300000000);
    const auto& image = report->images().at(0);
    EXPECT_TRUE(image.hasImageUUID());
    EXPECT_EQ(*image.imageUUID(), QStringLiteral("0123456789abcdef0011223344556677"));
    EXPECT_FALSE(report->images().at(1).hasImageUUID());
    EXPECT_EQ(report->imageForAddress(0x1fff)->imageName(), image.imageName());
    EXPECT_FALSE(report->imageForAddress(0x2000)) << "base + size is outside";
    EXPECT_FALSE(report->imageForAddress(0x0800)) << "an image of size 0 holds nothing";
    EXPECT_EQ(report->threads().at(0).stackFrames().at(0).symbolInfo()->endAddress(), 0u);
}

TEST(CrashReportFormatter, LaysOutTheClassicCrashLog)
{
    platform::Error error;
    auto report = DuzezuRVCrashReport::initWithData(ReportBuilder().bytes(), &error);
    ASSERT_TRUE(report);
    DuzezuRVCrashReportTextFormatter formatter(DuzezuRVCrashReportTextFormatiOS, QStringConverter::Utf8);
    const QString text = QString::fromUtf8(formatter.formatReport(*report, nullptr));

    const QStringList expectedLines = {
        QStringLiteral("Incident Identifier: TODO\n"),
        QStringLiteral("Hardware Model:      ???\n"),
        QStringLiteral("Process:         ??? [???]\n"),
        QStringLiteral("Path:            ???\n"),
        QStringLiteral("Identifier:      com.example.clock\n"),
        QStringLiteral("Version:         2.1\n"),
        QStringLiteral("Code Type:       ARM\n"),
        QStringLiteral("Parent Process:  ??? [???]\n\n"),
        QStringLiteral("Date/Time:       2011-03-13 07:06:40 +0000\n"),
        QStringLiteral("OS Version:      iPhone OS 4.3 (?\?\?)\n"),
        QStringLiteral("Report Version:  104\n\n"),
        QStringLiteral("Exception Type:  SIGSEGV\n"),
        QStringLiteral("Exception Codes: SEGV_MAPERR at 0x10\n"),
        QStringLiteral("Crashed Thread:  0\n\n"),
        QStringLiteral("Thread 0 Crashed:\n0   Clock                               0x00001004 main + 4\n\n"),
        QStringLiteral("Thread 0 crashed with ARM Thread State:\n"
                       "    r0: 0x00000000     r1: 0x00000001     r2: 0x00000002     r3: 0x00000003 \n"),
        QStringLiteral("    r8: 0x00000008     r9: 0x00000009    r10: 0x0000000a    r11: 0x0000000b \n"
                       "   r12: 0x0000000c     sp: 0x0000000d     lr: 0x0000000e     pc: 0x0000000f \n"
                       "  cpsr: 0x00000010 \n\n"),
        QStringLiteral("Binary Images:\n"
                       "     0x800 -      0x800  libempty.dylib ?\?\?  <?\?\?> /usr/lib/libempty.dylib\n"
                       "    0x1000 -     0x1fff  Clock armv7  <0123456789abcdef0011223344556677> /var/mobile/Clock.app/Clock\n"),
    };
    for (const QString& line : expectedLines)
        EXPECT_TRUE(text.contains(line)) << "missing:\n" << qPrintable(line) << "\nin:\n" << qPrintable(text);
}

TEST(CrashReportFormatter, ArmReportsNameR12Ip)
{
    ReportBuilder builder;
    Rvcrash__CrashReport__MachineInfo machine = RVCRASH__CRASH_REPORT__MACHINE_INFO__INIT;
    // Adding machine info with the ARM processor and a model changes the register dump to label
    // the value 0xc as ip, and no r12 label appears.
    machine.processor = &builder.armCode;
    machine.model = const_cast<char*>("iPhone3,1");
    builder.report.machine_info = &machine;
    auto report = DuzezuRVCrashReport::initWithData(builder.bytes(), nullptr);
    ASSERT_TRUE(report);
    const QString text = DuzezuRVCrashReportTextFormatter::stringValueForCrashReport(*report, DuzezuRVCrashReportTextFormatiOS);
    EXPECT_TRUE(text.contains(QStringLiteral("Hardware Model:      iPhone3,1\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("    ip: 0x0000000c ")));
    EXPECT_FALSE(text.contains(QStringLiteral("r12:")));
}
