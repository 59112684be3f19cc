/*
 * Renders a decoded crash report as classic crash log text and encodes it to bytes.
 * stringValueForCrashReport builds the text in a fixed order: process and application identity,
 * date and OS, signal and crashed thread, an optional exception backtrace, the frames of each
 * thread, the crashed thread's registers, then the binary images sorted by base address.
 * codeTypeName works out the code type and pointer width once. Each frame and register line gets
 * that width, so 64-bit reports use 16 hex digits and others 8. formatStackFrame resolves each
 * frame through the report's imageForAddress, and formatReport passes the finished text through
 * the configured string encoder.
 */
#include "crashreporter/DuzezuRVCrashReportTextFormatter.h"

#include "platform/foundation/Log.h"

#include <QFileInfo>
#include <QStringEncoder>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>

namespace {

// Placeholder printed wherever a value is missing.
const QString kUnknown = QStringLiteral("???");

QString cformat(const char* format, ...) __attribute__((format(printf, 1, 2)));
// printf-style formatting into a 512-byte stack buffer; vsnprintf cuts longer output to 511 bytes
// plus the terminator, and the result is read as UTF-8.
QString cformat(const char* format, ...)
{
    char buffer[512];
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    return QString::fromUtf8(buffer);
}

QString orUnknown(const std::optional<QString>& s)
{
    return s ? *s : kUnknown;
}

// True only for a present processor record with the Mach encoding; the switches below read type
// and subtype only after this test.
bool isMach(const std::optional<DuzezuRVCrashReportProcessorInfo>& p)
{
    return p && p->typeEncoding() == DuzezuRVCrashReportProcessorTypeEncodingMach;
}

// The code type's name and pointer width.
QString codeTypeName(const DuzezuRVCrashReport& report, bool* lp64)
{
    // The first image whose Mach code type is one of the listed values decides. Images with other
    // encodings or unlisted types are skipped, and only if none match does the system architecture
    // decide.
    for (const auto& image : report.images()) {
        const auto& ct = image.codeType();
        if (!isMach(ct))
            continue;
        switch (ct->type()) {
        case 0x1000007: *lp64 = true; return QStringLiteral("X86-64");
        case 7: *lp64 = false; return QStringLiteral("X86");
        case 12: *lp64 = false; return QStringLiteral("ARM");
        case 18: *lp64 = false; return QStringLiteral("PPC");
        }
    }
    int arch = report.systemInfo().architecture();
    switch (arch) {
    case DuzezuRVCrashReportArchitectureX86_32: *lp64 = false; return QStringLiteral("X86");
    case DuzezuRVCrashReportArchitectureX86_64: *lp64 = true; return QStringLiteral("X86-64");
    case DuzezuRVCrashReportArchitectureARMv6:
    case DuzezuRVCrashReportArchitectureARMv7: *lp64 = false; return QStringLiteral("ARM");
    case DuzezuRVCrashReportArchitecturePPC: *lp64 = false; return QStringLiteral("PPC");
    }
    *lp64 = true;
    return QStringLiteral("Unknown (%1)").arg(arch);
}

QString archName(const std::optional<DuzezuRVCrashReportProcessorInfo>& ct)
{
    if (!isMach(ct))
        return kUnknown;
    switch (ct->type()) {
    case 0x1000007: return QStringLiteral("x86_64");
    case 7: return QStringLiteral("i386");
    case 18: return QStringLiteral("powerpc");
    case 12:
        switch (ct->subtype()) {
        case 6: return QStringLiteral("armv6");
        case 9: return QStringLiteral("armv7");
        case 11: return QStringLiteral("armv7s");
        }
        return QStringLiteral("arm-unknown");
    }
    return kUnknown;
}

QString osName(int os)
{
    switch (os) {
    case DuzezuRVCrashReportOperatingSystemiPhoneOS: return QStringLiteral("iPhone OS");
    case DuzezuRVCrashReportOperatingSystemMacOSX:
    case DuzezuRVCrashReportOperatingSystemiPhoneSimulator: return QStringLiteral("Mac OS X");
    }
    return QStringLiteral("Unknown (%1)").arg(os);
}

QString lastComponent(const QString& path)
{
    // Keeps the part after the last slash, e.g. "/usr/lib/libc.so" gives "libc.so".
    return QFileInfo(path).fileName();
}

// C++ names are stored mangled; show them as written.
QString readableSymbol(const QString& name)
{
    // Only names starting with _Z are handed to the demangler; others pass through unchanged.
    if (!name.startsWith(QLatin1String("_Z")))
        return name;
    int status = 0;
    QByteArray mangled = name.toUtf8();
    char* text = abi::__cxa_demangle(mangled.constData(), nullptr, nullptr, &status);
    // On any demangler failure the original name is kept; free also accepts the null returned in
    // that case.
    QString result = status == 0 && text != nullptr ? QString::fromUtf8(text) : name;
    free(text);
    return result;
}

} // namespace

// Three-way comparison on base address alone, so images with equal bases compare as 0 and the
// stable sort keeps their report order.
int DuzezuRVCrashReportTextFormatter::binaryImageSort(const DuzezuRVCrashReportBinaryImageInfo& a, const DuzezuRVCrashReportBinaryImageInfo& b)
{
    if (a.imageBaseAddress() < b.imageBaseAddress())
        return -1;
    if (a.imageBaseAddress() > b.imageBaseAddress())
        return 1;
    return 0;
}

QString DuzezuRVCrashReportTextFormatter::formatStackFrame(const DuzezuRVCrashReportStackFrameInfo& frame, long frameIndex,
                                                           const DuzezuRVCrashReport& report, bool lp64)
{
    uint64_t pc = frame.instructionPointer();
    // The lookup decides both the printed image name and the base used when the frame has no
    // symbol.
    auto image = report.imageForAddress(pc);
    QString imageName = image ? lastComponent(image->imageName()) : kUnknown;
    // With no matching image the base is 0, so the fallback location prints 0x0 plus the full pc.
    uint64_t base = image ? image->imageBaseAddress() : 0;

    QString location;
    if (const auto& symbol = frame.symbolInfo()) {
        QString name = symbol->symbolName();
        int os = report.systemInfo().operatingSystem();
        // On the three known OSes one leading underscore is dropped, e.g. "_main" becomes "main"
        // while a lone "_" stays; any other OS gets demangling instead.
        if (os == DuzezuRVCrashReportOperatingSystemMacOSX || os == DuzezuRVCrashReportOperatingSystemiPhoneOS
            || os == DuzezuRVCrashReportOperatingSystemiPhoneSimulator) {
            if (name.startsWith(QLatin1Char('_')) && name.size() > 1)
                name = name.mid(1);
        } else {
            // Static flag, so the warning is logged once per process rather than once per frame.
            static bool warned = false;
            if (!warned) {
                warned = true;
                platform::consoleLog(QStringLiteral("Symbol prefix rules are unknown for this OS!"));
            }
            name = readableSymbol(name);
        }
        // Offset into the symbol, e.g. pc 0x1010 in a symbol starting at 0x1000 prints "name +
        // 16". The difference is computed unsigned and cast to signed, so a pc below the start
        // prints negative.
        location = QStringLiteral("%1 + %2").arg(name).arg(static_cast<long long>(pc - symbol->startAddress()));
    } else {
        // Image-relative fallback, e.g. base 0x1000 and pc 0x1234 print "0x1000 + 564".
        location = cformat("0x%llx + %lld", static_cast<unsigned long long>(base), static_cast<long long>(pc - base));
    }
    // Negative width left-aligns and pads to 36 characters so the address columns line up; longer
    // names are not cut.
    QString padded = QStringLiteral("%1").arg(imageName, -36);
    // Index left-aligned in 4 columns, then the pc zero-padded to 16 or 8 hex digits by pointer
    // width, e.g. 0x00000000004005d0 on 64-bit.
    return cformat("%-4ld", frameIndex) + padded
        + cformat("0x%0*llx ", lp64 ? 16 : 8, static_cast<unsigned long long>(pc)) + location + QLatin1Char('\n');
}

// The text format argument is ignored; every report uses the same layout.
QString DuzezuRVCrashReportTextFormatter::stringValueForCrashReport(const DuzezuRVCrashReport& report, int)
{
    QString text;
    // codeTypeName sets lp64 on every return path, so this initial value is always overwritten.
    bool lp64 = true;
    const QString codeType = codeTypeName(report, &lp64);

    text += QStringLiteral("Incident Identifier: TODO\n");
    text += QStringLiteral("CrashReporter Key:   TODO\n");
    text += QStringLiteral("Hardware Model:      %1\n").arg(report.hasMachineInfo() ? orUnknown(report.machineInfo()->modelName()) : kUnknown);

    const auto& process = report.processInfo();
    text += QStringLiteral("Process:         %1 [%2]\n")
                .arg(process ? orUnknown(process->processName()) : kUnknown, process ? QString::number(process->processID()) : kUnknown);
    text += QStringLiteral("Path:            %1\n").arg(process ? orUnknown(process->processPath()) : kUnknown);
    text += QStringLiteral("Identifier:      %1\n").arg(report.applicationInfo().applicationIdentifier());
    text += QStringLiteral("Version:         %1\n").arg(report.applicationInfo().applicationVersion());
    text += QStringLiteral("Code Type:       %1\n").arg(codeType);
    text += QStringLiteral("Parent Process:  %1 [%2]\n")
                .arg(process ? orUnknown(process->parentProcessName()) : kUnknown,
                     process ? QString::number(process->parentProcessID()) : kUnknown);
    text += QLatin1Char('\n');

    const auto& sys = report.systemInfo();
    // The timestamp is converted to UTC before formatting, which is why the offset can be a fixed
    // +0000.
    QString date = sys.timestamp() ? sys.timestamp()->toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss +0000")) : kUnknown;
    text += QStringLiteral("Date/Time:       %1\n").arg(date);
    text += QStringLiteral("OS Version:      %1 %2 (%3)\n").arg(osName(sys.operatingSystem()), sys.operatingSystemVersion(), orUnknown(sys.operatingSystemBuild()));
    text += QStringLiteral("Report Version:  104\n");
    text += QLatin1Char('\n');

    text += QStringLiteral("Exception Type:  %1\n").arg(report.signalInfo().name());
    text += QStringLiteral("Exception Codes: %1 at ").arg(report.signalInfo().code())
        + cformat("0x%llx\n", static_cast<unsigned long long>(report.signalInfo().address()));
    // Only the first thread marked crashed is named here; with none, the line is left out
    // entirely.
    for (const auto& thread : report.threads()) {
        if (thread.crashed()) {
            text += QStringLiteral("Crashed Thread:  %1\n").arg(thread.threadNumber());
            break;
        }
    }
    text += QLatin1Char('\n');

    if (const auto& exception = report.exceptionInfo()) {
        text += QStringLiteral("Application Specific Information:\n");
        text += QStringLiteral("*** Terminating app due to uncaught exception '%1', reason: '%2'\n")
                    .arg(exception->exceptionName(), exception->exceptionReason());
        text += QLatin1Char('\n');
        if (exception->stackFrames() && !exception->stackFrames()->isEmpty()) {
            text += QStringLiteral("Last Exception Backtrace:\n");
            // Frame numbering starts at 0 for the backtrace, independent of the thread numbering
            // below.
            long index = 0;
            for (const auto& frame : *exception->stackFrames())
                text += formatStackFrame(frame, index++, report, lp64);
            text += QLatin1Char('\n');
        }
    }

    const DuzezuRVCrashReportThreadInfo* crashed = nullptr;
    // Every thread is printed. crashed ends up pointing at the last thread marked crashed, into
    // the report's own list, which stays valid for the rest of this call.
    for (const auto& thread : report.threads()) {
        if (thread.crashed()) {
            text += QStringLiteral("Thread %1 Crashed:\n").arg(thread.threadNumber());
            crashed = &thread;
        } else {
            text += QStringLiteral("Thread %1:\n").arg(thread.threadNumber());
        }
        long index = 0;
        for (const auto& frame : thread.stackFrames())
            text += formatStackFrame(frame, index++, report, lp64);
        text += QLatin1Char('\n');
    }

    if (crashed != nullptr) {
        text += QStringLiteral("Thread %1 crashed with %2 Thread State:\n").arg(crashed->threadNumber()).arg(codeType);
        bool arm = false;
        if (report.hasMachineInfo()) {
            const auto& p = report.machineInfo()->processorInfo();
            // ARM is judged from the machine's processor type with only its low 24 bits compared,
            // not from the image code types that codeTypeName reads.
            arm = isMach(p) && (p->type() & 0xffffff) == 12;
        }
        int column = 0;
        for (const auto& reg : crashed->registers()) {
            QByteArray name = reg.registerName().toUtf8();
            // On ARM, r12 is printed under the name ip.
            if (arm && name == "r12")
                name = "ip";
            // Names are right-aligned in 6 columns and four registers share a line.
            text += lp64 ? cformat("%6s: 0x%016llx ", name.constData(), static_cast<unsigned long long>(reg.registerValue()))
                         : cformat("%6s: 0x%08llx ", name.constData(), static_cast<unsigned long long>(reg.registerValue()));
            if (++column == 4) {
                text += QLatin1Char('\n');
                column = 0;
            }
        }
        // Ends a partly filled last row, e.g. 6 registers leave column at 2 and need this newline.
        if (column != 0)
            text += QLatin1Char('\n');
        text += QLatin1Char('\n');
    }

    text += QStringLiteral("Binary Images:\n");
    // A copy is sorted, so the report's own image order, which imageForAddress depends on, stays
    // untouched.
    QList<DuzezuRVCrashReportBinaryImageInfo> images = report.images();
    std::stable_sort(images.begin(), images.end(), [](const auto& a, const auto& b) { return binaryImageSort(a, b) < 0; });
    // An absent process path becomes empty, which turns the + marker off for every image.
    QString processPath = report.hasProcessInfo() ? report.processInfo()->processPath().value_or(QString()) : QString();
    for (const auto& image : images) {
        uint64_t base = image.imageBaseAddress();
        // Inclusive end address, e.g. base 0x1000 and size 0x200 give 0x11ff; a zero size prints
        // the base twice instead of underflowing.
        uint64_t end = image.imageSize() == 0 ? base : base + image.imageSize() - 1;
        QByteArray plus = !processPath.isEmpty() && image.imageName() == processPath ? "+" : " ";
        QByteArray file = lastComponent(image.imageName()).toUtf8();
        QByteArray arch = archName(image.codeType()).toUtf8();
        QByteArray uuid = image.imageUUID().value_or(kUnknown).toUtf8();
        QByteArray path = image.imageName().toUtf8();
        // %#18llx prints 0x-prefixed hex right-aligned in 18 columns; under the # flag a zero
        // value prints as plain 0 without the prefix.
        text += lp64 ? cformat("%#18llx - %#18llx %s%s %s  <%s> %s\n", static_cast<unsigned long long>(base),
                               static_cast<unsigned long long>(end), plus.constData(), file.constData(), arch.constData(),
                               uuid.constData(), path.constData())
                     : cformat("%#10llx - %#10llx %s%s %s  <%s> %s\n", static_cast<unsigned long long>(base),
                               static_cast<unsigned long long>(end), plus.constData(), file.constData(), arch.constData(),
                               uuid.constData(), path.constData());
    }
    return text;
}

QByteArray DuzezuRVCrashReportTextFormatter::formatReport(const DuzezuRVCrashReport& report, platform::Error*)
{
    // Encodes with the encoding chosen at construction; the error argument is never written.
    QStringEncoder encoder(_stringEncoding);
    return encoder.encode(stringValueForCrashReport(report, _textFormat));
}
