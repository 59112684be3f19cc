/*
 * Decodes a stored crash report made of the seven letters rvcrash, a version byte and a protobuf-c
 * message. decodeCrashData unpacks the message, checks it section by section, and copies it into
 * the report's optional and list members. An Extractor carries the caller's error pointer through
 * the nested processor, symbol and frame sections, returning empty optionals so each level can
 * stop and return false. System, application, signal, at least one thread and at least one binary
 * image are required, while machine, process and exception are optional. imageForAddress looks
 * addresses up in the decoded image list.
 */
#include "crashreporter/DuzezuRVCrashReport.h"
#include "crashreporter/DuzezuRVCrashReporter.h"

#include "crashreporter/rvcrash.pb-c.h"

#include <QCoreApplication>

#include <cstring>

namespace {

using Report = Rvcrash__CrashReport;

// protobuf-c keeps an enum value as it came off the wire, negative ones
// included, which its C enum types cannot hold: the stored int is read.
template <class Enum>
int storedEnum(const Enum& field)
{
    // The memcpy below copies exactly an int's size, so the enum must be that size.
    static_assert(sizeof(Enum) == sizeof(int));
    int value = 0;
    // Copies the bytes instead of converting the enum, so the value comes back as stored; a wire
    // value of -1 reads as -1.
    std::memcpy(&value, &field, sizeof value);
    return value;
}

// Texts of this reader go through the application's translations.
QString localized(const char* text)
{
    return QCoreApplication::translate("DuzezuRVCrashReport", text);
}

// Fills the error only when the caller gave one, with the invalid-report code, and returns false
// so callers can return its result directly.
bool fail(platform::Error* error, const QString& text)
{
    if (error != nullptr)
        *error = rvcrash_make_error(RVCrashReporterErrorCrashReportInvalid, text);
    return false;
}

// A null C string means the field was absent; an empty one still gives an empty QString.
std::optional<QString> optionalString(const char* s)
{
    if (s == nullptr)
        return std::nullopt;
    return QString::fromUtf8(s);
}

struct Extractor {
    // The caller's error slot, so a failure deep in a nested section lands where decodeCrashData's
    // caller looks.
    platform::Error* error;

    std::optional<DuzezuRVCrashReportProcessorInfo> processor(const Rvcrash__CrashReport__Processor* p)
    {
        if (p == nullptr) {
            fail(error, localized("Crash report is missing processor info section"));
            return std::nullopt;
        }
        // The encoding is read as its stored int, while type and subtype are copied as they are.
        return DuzezuRVCrashReportProcessorInfo(storedEnum(p->encoding), p->type, p->subtype);
    }

    std::optional<DuzezuRVCrashReportSymbolInfo> symbol(const Rvcrash__CrashReport__Symbol* s)
    {
        // A symbol without a name counts as missing, and a missing end address becomes 0.
        if (s == nullptr || s->name == nullptr) {
            fail(error, localized("Crash report is missing symbol information"));
            return std::nullopt;
        }
        return DuzezuRVCrashReportSymbolInfo(QString::fromUtf8(s->name), s->start_address, s->has_end_address ? s->end_address : 0);
    }

    std::optional<DuzezuRVCrashReportStackFrameInfo> frame(const Rvcrash__CrashReport__Thread__StackFrame* f)
    {
        if (f == nullptr) {
            fail(error, localized("Crash report is missing stack frame information"));
            return std::nullopt;
        }
        std::optional<DuzezuRVCrashReportSymbolInfo> info;
        // A frame may lack a symbol, but a present symbol that is invalid fails the whole frame.
        if (f->symbol != nullptr) {
            info = symbol(f->symbol);
            if (!info)
                return std::nullopt;
        }
        return DuzezuRVCrashReportStackFrameInfo(f->pc, info);
    }

    // All or nothing: the first bad frame drops the list collected so far, and a count of zero
    // gives an empty list.
    std::optional<QList<DuzezuRVCrashReportStackFrameInfo>> frames(size_t count, Rvcrash__CrashReport__Thread__StackFrame** list)
    {
        QList<DuzezuRVCrashReportStackFrameInfo> out;
        for (size_t i = 0; i < count; ++i) {
            auto f = frame(list[i]);
            if (!f)
                return std::nullopt;
            out.append(*f);
        }
        return out;
    }
};

} // namespace

std::shared_ptr<DuzezuRVCrashReport> DuzezuRVCrashReport::initWithData(const QByteArray& data, platform::Error* error)
{
    // The report is returned only when decoding succeeds; on failure the partly filled object is
    // dropped and error holds the reason.
    std::shared_ptr<DuzezuRVCrashReport> report(new DuzezuRVCrashReport());
    if (!report->decodeCrashData(data, error))
        return nullptr;
    return report;
}

bool DuzezuRVCrashReport::decodeCrashData(const QByteArray& data, platform::Error* error)
{
    // A size of 8 or less leaves no message after the prefix, so even a bare 8-byte header is
    // refused.
    if (data.size() <= 8)
        return fail(error, localized("Could not decode truncated crash log"));
    if (!data.startsWith("rvcrash"))
        return fail(error, localized("Could not decode invalid crash log header"));
    // Byte 7, right after the seven-letter magic, holds the version and is read unsigned, so 0xFF
    // reads as 255 rather than -1.
    int version = static_cast<uint8_t>(data.at(7));
    if (version != 1)
        return fail(error, localized("Could not decode unsupported crash report version: %1").arg(version));

    // The message starts after the 8-byte prefix, and a null allocator makes protobuf-c use its
    // default one.
    Report* message = rvcrash__crash_report__unpack(nullptr, static_cast<size_t>(data.size() - 8),
                                                    reinterpret_cast<const uint8_t*>(data.constData() + 8));
    if (message == nullptr)
        return fail(error, localized("An unknown error occured decoding the crash report"));
    // Frees the unpacked message on every return below; each string is copied into a Qt type
    // before then.
    struct Free {
        Report* m;
        ~Free() { rvcrash__crash_report__free_unpacked(m, nullptr); }
    } freeLater { message };

    Extractor x { error };

    // System.
    const auto* sys = message->system_info;
    if (sys == nullptr)
        return fail(error, localized("Crash report is missing System Information section"));
    if (sys->os_version == nullptr)
        return fail(error, localized("Crash report is missing System Information OS version field"));
    std::optional<QDateTime> timestamp;
    // A zero timestamp is treated as absent rather than as the epoch.
    if (sys->timestamp != 0)
        timestamp = QDateTime::fromSecsSinceEpoch(sys->timestamp, Qt::UTC);
    _systemInfo.emplace(storedEnum(sys->operating_system), QString::fromUtf8(sys->os_version), optionalString(sys->os_build),
                        storedEnum(sys->architecture), timestamp);

    // Machine.
    if (const auto* machine = message->machine_info) {
        std::optional<DuzezuRVCrashReportProcessorInfo> processor;
        // A machine section may lack a processor, but one that is present must be valid.
        if (machine->processor != nullptr) {
            processor = x.processor(machine->processor);
            if (!processor)
                return false;
        }
        _machineInfo.emplace(optionalString(machine->model), processor, machine->processor_count, machine->logical_processor_count);
    }

    // Application.
    const auto* app = message->application_info;
    if (app == nullptr)
        return fail(error, localized("Crash report is missing Application Information section"));
    if (app->identifier == nullptr)
        return fail(error, localized("Crash report is missing Application Information app identifier field"));
    if (app->version == nullptr)
        return fail(error, localized("Crash report is missing Application Information app version field"));
    _applicationInfo.emplace(QString::fromUtf8(app->identifier), QString::fromUtf8(app->version));

    // Process.
    if (const auto* p = message->process_info) {
        _processInfo.emplace(optionalString(p->process_name), p->process_id, optionalString(p->process_path),
                             optionalString(p->parent_process_name), p->parent_process_id, p->native);
    }

    // Signal.
    const auto* sig = message->signal;
    if (sig == nullptr)
        return fail(error, localized("Crash report is missing Signal Information section"));
    if (sig->name == nullptr)
        return fail(error, localized("Crash report is missing signal name field"));
    if (sig->code == nullptr)
        return fail(error, localized("Crash report is missing signal code field"));
    _signalInfo.emplace(QString::fromUtf8(sig->name), QString::fromUtf8(sig->code), sig->address);

    // Threads.
    if (message->n_threads == 0)
        return fail(error, localized("Crash report is missing thread state information"));
    for (size_t i = 0; i < message->n_threads; ++i) {
        const auto* t = message->threads[i];
        // Any bad frame in any thread fails the whole report.
        auto frames = x.frames(t->n_frames, t->frames);
        if (!frames)
            return false;
        QList<DuzezuRVCrashReportRegisterInfo> registers;
        for (size_t r = 0; r < t->n_registers; ++r) {
            // A register without a name fails the report, and its value is copied as it is.
            if (t->registers[r]->name == nullptr)
                return fail(error, QStringLiteral("Missing register name in register value"));
            registers.append(DuzezuRVCrashReportRegisterInfo(QString::fromUtf8(t->registers[r]->name), t->registers[r]->value));
        }
        _threads.append(DuzezuRVCrashReportThreadInfo(t->thread_number, *frames, t->crashed, registers));
    }

    // Images.
    if (message->n_binary_images == 0)
        return fail(error, localized("Crash report is missing binary image information"));
    for (size_t i = 0; i < message->n_binary_images; ++i) {
        const auto* image = message->binary_images[i];
        // Every image needs a name; its code type, when present, must be valid like a processor
        // section.
        if (image->name == nullptr)
            return fail(error, QStringLiteral("Missing image name in image record"));
        std::optional<DuzezuRVCrashReportProcessorInfo> codeType;
        if (image->code_type != nullptr) {
            codeType = x.processor(image->code_type);
            if (!codeType)
                return false;
        }
        std::optional<QByteArray> uuid;
        // The UUID bytes are copied only when the field is present; a present UUID of zero length
        // gives an empty array.
        if (image->has_uuid)
            uuid = QByteArray(reinterpret_cast<const char*>(image->uuid.data), static_cast<qsizetype>(image->uuid.len));
        _images.append(DuzezuRVCrashReportBinaryImageInfo(codeType, image->base_address, image->size, QString::fromUtf8(image->name), uuid));
    }

    // Exception.
    if (const auto* e = message->exception) {
        if (e->name == nullptr)
            return fail(error, localized("Crash report is missing exception name field"));
        if (e->reason == nullptr)
            return fail(error, localized("Crash report is missing exception reason field"));
        // An exception without frames is stored with no frame list rather than an empty one.
        if (e->n_frames > 0) {
            auto frames = x.frames(e->n_frames, e->frames);
            if (!frames)
                return false;
            _exceptionInfo.emplace(QString::fromUtf8(e->name), QString::fromUtf8(e->reason), frames);
        } else {
            _exceptionInfo.emplace(QString::fromUtf8(e->name), QString::fromUtf8(e->reason));
        }
    }
    return true;
}

std::optional<DuzezuRVCrashReportBinaryImageInfo> DuzezuRVCrashReport::imageForAddress(uint64_t address) const
{
    for (const auto& image : _images) {
        // Subtracting before comparing avoids overflow in base plus size. With base 0x1000 and
        // size 0x100, address 0x10FF matches, while 0x1100 gives an offset of 0x100, which is not
        // below the size; the first image that contains the address wins.
        if (image.imageBaseAddress() <= address && address - image.imageBaseAddress() < image.imageSize())
            return image;
    }
    return std::nullopt;
}
