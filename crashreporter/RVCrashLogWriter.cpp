/*
 * Builds the crash log. Init gathers process, machine, OS and app facts into heap strings in
 * normal context, so the crash path only reads them. At write time the other threads are
 * suspended, the image list is synced with the loader (crashes only), and an 8-byte header is
 * followed by tagged fields: report kind, system, machine, app, process, one message per thread
 * with frames and symbols, one per binary image, an optional exception and the signal. Nested
 * messages run each section writer twice, first with a null file to measure its length. Calls go
 * init, optional set_exception, write, then free.
 */
#include "crashreporter/RVCrashLogWriter.h"
#include "crashreporter/RVCrashThreads.h"
#include "crashreporter/RVFrameCursor.h"

#include <atomic>
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <set>
#include <string>
#include <sys/utsname.h>
#include <unistd.h>
#include <utility>

// The OS goes into the log as the unknown value; architecture and CPU numbers are fixed when the
// file is built.
const uint32_t DuzezuRVCrashReportHostOperatingSystem = RVCRASH_OS_UNKNOWN;
#if defined(__x86_64__)
const uint32_t DuzezuRVCrashReportHostArchitecture = RVCRASH_ARCH_X86_64;
// The Mach CPU numbers from RVCrashImage.h, the same scheme the images report in.
static const uint64_t kHostCpuType = RVCRASH_CPU_TYPE_X86_64;
static const uint64_t kHostCpuSubtype = RVCRASH_CPU_SUBTYPE_X86_ALL;
#elif defined(__arm__)
const uint32_t DuzezuRVCrashReportHostArchitecture = RVCRASH_ARCH_ARMV7;
static const uint64_t kHostCpuType = RVCRASH_CPU_TYPE_ARM;
static const uint64_t kHostCpuSubtype = RVCRASH_CPU_SUBTYPE_ARM_V7;
#endif

// Seven bytes with no terminator; write puts the version byte after them as the eighth header
// byte.
const char RVCRASH_FILE_MAGIC[7] = { 'r', 'v', 'c', 'r', 'a', 's', 'h' };

// ---- signal names ----

namespace {

struct SignalName {
    int signo;
    const char* name;
};

// Searched in order. On Linux SIGIOT has SIGABRT's number, so that number finds "SIGABRT" first.
// SIGSTKFLT and SIGPWR are Linux names.
const SignalName kSignalNames[] = {
    { SIGHUP, "SIGHUP" }, { SIGINT, "SIGINT" }, { SIGQUIT, "SIGQUIT" }, { SIGILL, "SIGILL" },
    { SIGTRAP, "SIGTRAP" }, { SIGABRT, "SIGABRT" }, { SIGIOT, "SIGIOT" }, { SIGBUS, "SIGBUS" },
    { SIGFPE, "SIGFPE" }, { SIGKILL, "SIGKILL" }, { SIGUSR1, "SIGUSR1" }, { SIGSEGV, "SIGSEGV" },
    { SIGUSR2, "SIGUSR2" }, { SIGPIPE, "SIGPIPE" }, { SIGALRM, "SIGALRM" }, { SIGTERM, "SIGTERM" },
    { SIGSTKFLT, "SIGSTKFLT" }, { SIGCHLD, "SIGCHLD" }, { SIGCONT, "SIGCONT" }, { SIGSTOP, "SIGSTOP" },
    { SIGTSTP, "SIGTSTP" }, { SIGTTIN, "SIGTTIN" }, { SIGTTOU, "SIGTTOU" }, { SIGURG, "SIGURG" },
    { SIGXCPU, "SIGXCPU" }, { SIGXFSZ, "SIGXFSZ" }, { SIGVTALRM, "SIGVTALRM" }, { SIGPROF, "SIGPROF" },
    { SIGWINCH, "SIGWINCH" }, { SIGIO, "SIGIO" }, { SIGPWR, "SIGPWR" }, { SIGSYS, "SIGSYS" },
};

struct SignalCode {
    int signo;
    int code;
    const char* name;
};

// Rows with code 0 name a signal sent without a code. SIGABRT with code 0 gives "#0". A pair not
// listed makes the lookup return nullptr, and the caller writes the number.
const SignalCode kSignalCodes[] = {
    { SIGILL, 0, "ILL_NOOP" }, { SIGILL, ILL_ILLOPC, "ILL_ILLOPC" }, { SIGILL, ILL_ILLTRP, "ILL_ILLTRP" },
    { SIGILL, ILL_PRVOPC, "ILL_PRVOPC" }, { SIGILL, ILL_ILLOPN, "ILL_ILLOPN" }, { SIGILL, ILL_ILLADR, "ILL_ILLADR" },
    { SIGILL, ILL_PRVREG, "ILL_PRVREG" }, { SIGILL, ILL_COPROC, "ILL_COPROC" }, { SIGILL, ILL_BADSTK, "ILL_BADSTK" },
    { SIGFPE, 0, "FPE_NOOP" }, { SIGFPE, FPE_FLTDIV, "FPE_FLTDIV" }, { SIGFPE, FPE_FLTOVF, "FPE_FLTOVF" },
    { SIGFPE, FPE_FLTUND, "FPE_FLTUND" }, { SIGFPE, FPE_FLTRES, "FPE_FLTRES" }, { SIGFPE, FPE_FLTINV, "FPE_FLTINV" },
    { SIGFPE, FPE_FLTSUB, "FPE_FLTSUB" }, { SIGFPE, FPE_INTDIV, "FPE_INTDIV" }, { SIGFPE, FPE_INTOVF, "FPE_INTOVF" },
    { SIGSEGV, 0, "SEGV_NOOP" }, { SIGSEGV, SEGV_MAPERR, "SEGV_MAPERR" }, { SIGSEGV, SEGV_ACCERR, "SEGV_ACCERR" },
    { SIGBUS, 0, "BUS_NOOP" }, { SIGBUS, BUS_ADRALN, "BUS_ADRALN" }, { SIGBUS, BUS_ADRERR, "BUS_ADRERR" },
    { SIGBUS, BUS_OBJERR, "BUS_OBJERR" },
    { SIGTRAP, TRAP_BRKPT, "TRAP_BRKPT" }, { SIGTRAP, TRAP_TRACE, "TRAP_TRACE" },
    { SIGABRT, 0, "#0" },
};

// "#<n>" for numbers without a name.
void numberName(char out[16], int n)
{
    // Leaves 15 bytes after the '#' for the number.
    out[0] = '#';
    rvcrash_async_format_int(out + 1, 15, n);
}

} // namespace

// Linear search with no allocation; nullptr for numbers not in the table.
const char* rvcrash_async_signal_signame(int signo)
{
    for (const auto& row : kSignalNames) {
        if (row.signo == signo)
            return row.name;
    }
    return nullptr;
}

// Both the signal and the code must match a row; nullptr otherwise.
const char* rvcrash_async_signal_sigcode(int signo, int code)
{
    for (const auto& row : kSignalCodes) {
        if (row.signo == signo && row.code == code)
            return row.name;
    }
    return nullptr;
}

// ---- gathering at init ----

namespace {

// strdup returns nullptr on allocation failure, and callers store that as it is.
char* dupString(const std::string& s)
{
    return strdup(s.c_str());
}

// Only the first line is read. Trailing NULs, newlines and spaces are cut; a missing file or an
// empty first line gives an empty string.
std::string readFirstLine(const std::string& path)
{
    std::ifstream in(path);
    std::string line;
    if (!in || !std::getline(in, line))
        return {};
    // Device-tree strings end with a NUL.
    while (!line.empty() && (line.back() == '\0' || line.back() == '\n' || line.back() == ' '))
        line.pop_back();
    return line;
}

// The comm name of the given pid. Returns nullptr when it is unreadable or empty, and the writer
// then leaves the field out.
char* processName(pid_t pid)
{
    std::string name = readFirstLine("/proc/" + std::to_string(pid) + "/comm");
    return name.empty() ? nullptr : dupString(name);
}

// The same readlink as the image list, but terminated and copied to the heap; nullptr on failure.
char* copiedExecutablePath()
{
    char buffer[4096];
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (n <= 0)
        return nullptr;
    buffer[n] = '\0';
    return strdup(buffer);
}

// Takes the first non-empty of the device-tree model and the DMI product name; nullptr when
// neither has one.
char* machineModel()
{
    for (const char* path : { "/proc/device-tree/model", "/sys/class/dmi/id/product_name" }) {
        std::string model = readFirstLine(path);
        if (!model.empty())
            return dupString(model);
    }
    return nullptr;
}

// Counts configured processors for the logical count. Each cpuinfo line "key : value" is split at
// its first colon.
void processorCounts(uint32_t* physical, uint32_t* logical)
{
    long online = sysconf(_SC_NPROCESSORS_CONF);
    *logical = online > 0 ? static_cast<uint32_t>(online) : 0;
    // Cores are the distinct (package, core) pairs; without topology
    // information every logical processor counts as one.
    std::ifstream in("/proc/cpuinfo");
    std::set<std::pair<std::string, std::string>> cores;
    std::string line, package;
    while (std::getline(in, line)) {
        auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        // The key loses the spaces and tabs before the colon, and the value starts two characters
        // after it: "physical id\t: 0" then "core id\t\t: 1" inserts the pair ("0", "1"). Sixteen
        // logical entries over 8 distinct pairs give 8 physical processors.
        std::string key = line.substr(0, line.find_last_not_of(" \t", colon - 1) + 1);
        std::string value = colon + 2 <= line.size() ? line.substr(colon + 2) : std::string();
        if (key == "physical id")
            package = value;
        else if (key == "core id")
            cores.insert({ package, value });
    }
    *physical = cores.empty() ? *logical : static_cast<uint32_t>(cores.size());
}

} // namespace

// Zeroing first means free is valid whatever is filled in later. Null app strings become empty
// strings. Always returns success.
int rvcrash_log_writer_init(rvcrash_log_writer* writer, const char* app_identifier, const char* app_version, bool user_requested)
{
    memset(writer, 0, sizeof(*writer));
    writer->user_requested = user_requested;
    writer->application_info.app_identifier = strdup(app_identifier != nullptr ? app_identifier : "");
    writer->application_info.app_version = strdup(app_version != nullptr ? app_version : "");

    pid_t pid = getpid();
    pid_t ppid = getppid();
    writer->process_info.process_id = static_cast<uint32_t>(pid);
    writer->process_info.process_name = processName(pid);
    writer->process_info.process_path = copiedExecutablePath();
    writer->process_info.parent_process_id = static_cast<uint32_t>(ppid);
    writer->process_info.parent_process_name = processName(ppid);
    // Linux runs the binary as built; there is no translation layer to report.
    writer->process_info.native = true;

    writer->machine_info.model = machineModel();
    writer->machine_info.cpu_type = kHostCpuType;
    writer->machine_info.cpu_subtype = kHostCpuSubtype;
    processorCounts(&writer->machine_info.processor_count, &writer->machine_info.logical_processor_count);

    utsname host {};
    if (uname(&host) == 0) {
        writer->system_info.version = strdup(host.release);
        writer->system_info.build = strdup(host.version);
    } else {
        // `build` stays null, and write_system_info then leaves field 5 out.
        writer->system_info.version = strdup("");
    }

    // Makes all gathered fields visible before a handler on another thread reads them.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    return RVCRASH_ESUCCESS;
}

void rvcrash_log_writer_set_exception(rvcrash_log_writer* writer, const char* name, const char* reason,
                                      const uint64_t* callstack, size_t count)
{
    // One exception per writer: a second call aborts even when asserts are compiled out.
    assert(!writer->uncaught_exception.has_exception);
    if (writer->uncaught_exception.has_exception)
        abort();
    writer->uncaught_exception.has_exception = true;
    writer->uncaught_exception.name = strdup(name != nullptr ? name : "");
    writer->uncaught_exception.reason = strdup(reason != nullptr ? reason : "");
    // The call stack is copied. A count of 0 or a failed calloc leaves it null with count 0, so
    // the exception is written without frames.
    if (count > 0) {
        auto* frames = static_cast<uint64_t*>(calloc(count, sizeof(uint64_t)));
        if (frames != nullptr) {
            memcpy(frames, callstack, count * sizeof(uint64_t));
            writer->uncaught_exception.callstack = frames;
            writer->uncaught_exception.callstack_count = count;
        }
    }
    std::atomic_thread_fence(std::memory_order_seq_cst);
}

// Nothing to close; always succeeds.
int rvcrash_log_writer_close(rvcrash_log_writer*)
{
    return RVCRASH_ESUCCESS;
}

void rvcrash_log_writer_free(rvcrash_log_writer* writer)
{
    free(writer->system_info.version);
    free(writer->system_info.build);
    free(writer->machine_info.model);
    free(writer->application_info.app_identifier);
    free(writer->application_info.app_version);
    free(writer->process_info.process_name);
    free(writer->process_info.process_path);
    free(writer->process_info.parent_process_name);
    if (writer->uncaught_exception.has_exception) {
        free(writer->uncaught_exception.name);
        free(writer->uncaught_exception.reason);
        free(writer->uncaught_exception.callstack);
    }
    // Zeroing after freeing makes a second free call pass only null pointers.
    memset(writer, 0, sizeof(*writer));
}

// ---- section writers ----

namespace {

// Writes a nested message: key, measured length, then the content.
template <typename Section>
size_t writeMessage(rvcrash_async_file* file, uint32_t field, Section&& section)
{
    // The section runs twice: first with a null file to get the length for the prefix, then for
    // real. It must produce the same bytes both times. The return value includes the key and the
    // length prefix.
    uint64_t length = section(nullptr);
    size_t rv = rvcrash_writer_pack(file, field, RVCRASH_PB_MESSAGE, &length);
    rv += section(file);
    return rv;
}

// Filled by copySymbol. The fixed buffer keeps the name after the reading mark is cleared.
struct SymbolResult {
    char name[256];
    uint64_t start;
    bool found;
};

// Copies by hand, cut at 255 characters and always terminated.
void copySymbol(uint64_t address, const char* name, void* ctx)
{
    auto* result = static_cast<SymbolResult*>(ctx);
    size_t i = 0;
    for (; i < sizeof(result->name) - 1 && name[i] != '\0'; ++i)
        result->name[i] = name[i];
    result->name[i] = '\0';
    result->start = address;
    result->found = true;
}

} // namespace

// Field 5 comes before 3 and 4; each pack call carries its field number, so order in the file does
// not matter.
size_t rvcrash_writer_write_system_info(rvcrash_async_file* file, rvcrash_log_writer* writer, int64_t timestamp)
{
    size_t rv = 0;
    uint32_t os = DuzezuRVCrashReportHostOperatingSystem;
    rv += rvcrash_writer_pack(file, 1, RVCRASH_PB_ENUM, &os);
    rv += rvcrash_writer_pack(file, 2, RVCRASH_PB_STRING, writer->system_info.version);
    if (writer->system_info.build != nullptr)
        rv += rvcrash_writer_pack(file, 5, RVCRASH_PB_STRING, writer->system_info.build);
    uint32_t arch = DuzezuRVCrashReportHostArchitecture;
    rv += rvcrash_writer_pack(file, 3, RVCRASH_PB_ENUM, &arch);
    rv += rvcrash_writer_pack(file, 4, RVCRASH_PB_INT64, &timestamp);
    return rv;
}

size_t rvcrash_writer_write_processor_info(rvcrash_async_file* file, uint64_t cpu_type, uint64_t cpu_subtype)
{
    size_t rv = 0;
    uint32_t encoding = 1; // Mach CPU type numbers
    rv += rvcrash_writer_pack(file, 1, RVCRASH_PB_ENUM, &encoding);
    rv += rvcrash_writer_pack(file, 2, RVCRASH_PB_UINT64, &cpu_type);
    rv += rvcrash_writer_pack(file, 3, RVCRASH_PB_UINT64, &cpu_subtype);
    return rv;
}

// The model is optional; the processor info is nested as field 2, and both counts are always
// written.
size_t rvcrash_writer_write_machine_info(rvcrash_async_file* file, rvcrash_log_writer* writer)
{
    size_t rv = 0;
    auto& m = writer->machine_info;
    if (m.model != nullptr)
        rv += rvcrash_writer_pack(file, 1, RVCRASH_PB_STRING, m.model);
    rv += writeMessage(file, 2, [&](rvcrash_async_file* f) { return rvcrash_writer_write_processor_info(f, m.cpu_type, m.cpu_subtype); });
    rv += rvcrash_writer_pack(file, 3, RVCRASH_PB_UINT32, &m.processor_count);
    rv += rvcrash_writer_pack(file, 4, RVCRASH_PB_UINT32, &m.logical_processor_count);
    return rv;
}

size_t rvcrash_writer_write_app_info(rvcrash_async_file* file, const char* app_identifier, const char* app_version)
{
    size_t rv = rvcrash_writer_pack(file, 1, RVCRASH_PB_STRING, app_identifier);
    rv += rvcrash_writer_pack(file, 2, RVCRASH_PB_STRING, app_version);
    return rv;
}

// Null strings are left out; the two ids and the native flag are always written.
size_t rvcrash_writer_write_process_info(rvcrash_async_file* file, rvcrash_log_writer* writer)
{
    size_t rv = 0;
    auto& p = writer->process_info;
    if (p.process_name != nullptr)
        rv += rvcrash_writer_pack(file, 1, RVCRASH_PB_STRING, p.process_name);
    rv += rvcrash_writer_pack(file, 2, RVCRASH_PB_UINT32, &p.process_id);
    if (p.process_path != nullptr)
        rv += rvcrash_writer_pack(file, 3, RVCRASH_PB_STRING, p.process_path);
    if (p.parent_process_name != nullptr)
        rv += rvcrash_writer_pack(file, 4, RVCRASH_PB_STRING, p.parent_process_name);
    rv += rvcrash_writer_pack(file, 5, RVCRASH_PB_UINT32, &p.parent_process_id);
    rv += rvcrash_writer_pack(file, 6, RVCRASH_PB_BOOL, &p.native);
    return rv;
}

// The pc is always written. A symbol message follows only when an image holds the pc and the
// lookup calls back. The reading mark covers just the lookup, and because the name is copied out,
// nothing refers to list memory once the mark is cleared.
size_t rvcrash_writer_write_thread_frame(rvcrash_async_file* file, uint64_t pc, rvcrash_async_image_list* image_list,
                                         rvcrash_async_symbol_cache* cache)
{
    size_t rv = rvcrash_writer_pack(file, 3, RVCRASH_PB_UINT64, &pc);

    SymbolResult symbol;
    symbol.found = false;
    rvcrash_async_image_list_set_reading(image_list, true);
    if (rvcrash_async_image_entry* entry = rvcrash_async_image_containing_address(image_list, pc))
        rvcrash_async_image_find_symbol(&entry->image, cache, pc, copySymbol, &symbol);
    rvcrash_async_image_list_set_reading(image_list, false);

    if (symbol.found) {
        rv += writeMessage(file, 6, [&](rvcrash_async_file* f) {
            size_t n = rvcrash_writer_pack(f, 1, RVCRASH_PB_STRING, symbol.name);
            n += rvcrash_writer_pack(f, 2, RVCRASH_PB_UINT64, &symbol.start);
            return n;
        });
    }
    return rv;
}

// With a context the walk starts from it; otherwise from the suspended thread. If the cursor
// cannot start, the thread has only its number and crashed flag.
size_t rvcrash_writer_write_thread(rvcrash_async_file* file, rvcrash_thread_t thread, uint32_t thread_number, bool crashed,
                                   const ucontext_t* context, rvcrash_async_image_list* image_list,
                                   rvcrash_async_symbol_cache* cache)
{
    size_t rv = 0;
    rv += rvcrash_writer_pack(file, 1, RVCRASH_PB_UINT32, &thread_number);
    rv += rvcrash_writer_pack(file, 3, RVCRASH_PB_BOOL, &crashed);

    rvframe_cursor cursor;
    int status = context != nullptr ? rvframe_cursor_init(&cursor, context) : rvframe_cursor_thread_init(&cursor, thread);
    if (status != RVFRAME_ESUCCESS)
        return rv;

    // At most RVCRASH_MAX_FRAMES frames; the walk stops at the first failed step or unreadable pc.
    // writeMessage runs each frame twice, so each symbol is looked up twice.
    for (int frames = 0; frames < RVCRASH_MAX_FRAMES && rvframe_cursor_next(&cursor) == RVFRAME_ESUCCESS; ++frames) {
        rvframe_greg_t pc;
        if (rvframe_get_reg(&cursor, RVFRAME_REG_PC, &pc) != RVFRAME_ESUCCESS)
            break;
        uint64_t pc64 = pc;
        rv += writeMessage(file, 2, [&](rvcrash_async_file* f) { return rvcrash_writer_write_thread_frame(f, pc64, image_list, cache); });
    }

    // For the crashed thread, a second cursor from the same start gives the first frame's
    // registers. Every index from 0 to RVFRAME_REG_COUNT - 1 is written, with unreadable ones as
    // 0.
    if (crashed) {
        rvframe_cursor regs;
        status = context != nullptr ? rvframe_cursor_init(&regs, context) : rvframe_cursor_thread_init(&regs, thread);
        if (status == RVFRAME_ESUCCESS && rvframe_cursor_next(&regs) == RVFRAME_ESUCCESS) {
            for (int i = 0; i < RVFRAME_REG_COUNT; ++i) {
                rvframe_greg_t value = 0;
                if (rvframe_get_reg(&regs, i, &value) != RVFRAME_ESUCCESS)
                    value = 0;
                uint64_t value64 = value;
                const char* name = rvframe_get_regname(i);
                rv += writeMessage(file, 4, [&](rvcrash_async_file* f) {
                    size_t n = rvcrash_writer_pack(f, 1, RVCRASH_PB_STRING, name);
                    n += rvcrash_writer_pack(f, 2, RVCRASH_PB_UINT64, &value64);
                    return n;
                });
            }
        }
    }
    return rv;
}

// Size (field 2) is written before base (field 1). The UUID is written only when the image gives
// at least one byte, up to 32.
size_t rvcrash_writer_write_binary_image(rvcrash_async_file* file, const rvcrash_async_image* image)
{
    size_t rv = 0;
    uint64_t size = rvcrash_async_image_text_size(image);
    uint64_t base = rvcrash_async_image_base(image);
    rv += rvcrash_writer_pack(file, 2, RVCRASH_PB_UINT64, &size);
    rv += rvcrash_writer_pack(file, 1, RVCRASH_PB_UINT64, &base);
    rv += rvcrash_writer_pack(file, 3, RVCRASH_PB_STRING, rvcrash_async_image_name(image));

    uint8_t uuid[32];
    uint32_t uuidLen = rvcrash_async_image_uuid(image, uuid, sizeof(uuid));
    if (uuidLen > 0) {
        rvcrash_pb_binary binary { uuidLen, uuid };
        rv += rvcrash_writer_pack(file, 4, RVCRASH_PB_BYTES, &binary);
    }

    uint64_t type = 0, subtype = 0;
    rvcrash_async_image_cpu(image, &type, &subtype);
    rv += writeMessage(file, 5, [&](rvcrash_async_file* f) { return rvcrash_writer_write_processor_info(f, type, subtype); });
    return rv;
}

// Frames are capped at RVCRASH_MAX_EXCEPTION_FRAMES and symbolised like thread frames.
size_t rvcrash_writer_write_exception(rvcrash_async_file* file, rvcrash_log_writer* writer, rvcrash_async_image_list* image_list,
                                      rvcrash_async_symbol_cache* cache)
{
    auto& e = writer->uncaught_exception;
    size_t rv = rvcrash_writer_pack(file, 1, RVCRASH_PB_STRING, e.name);
    rv += rvcrash_writer_pack(file, 2, RVCRASH_PB_STRING, e.reason);
    size_t count = e.callstack_count < size_t(RVCRASH_MAX_EXCEPTION_FRAMES) ? e.callstack_count : size_t(RVCRASH_MAX_EXCEPTION_FRAMES);
    for (size_t i = 0; i < count; ++i) {
        uint64_t pc = e.callstack[i];
        rv += writeMessage(file, 3, [&](rvcrash_async_file* f) { return rvcrash_writer_write_thread_frame(f, pc, image_list, cache); });
    }
    return rv;
}

// A signal or code without a name becomes "#<n>" in a stack buffer. The fault address is written
// for every signal.
size_t rvcrash_writer_write_signal(rvcrash_async_file* file, const siginfo_t* siginfo)
{
    char nameBuffer[16];
    char codeBuffer[16];
    const char* name = rvcrash_async_signal_signame(siginfo->si_signo);
    const char* code = rvcrash_async_signal_sigcode(siginfo->si_signo, siginfo->si_code);
    if (name == nullptr) {
        numberName(nameBuffer, siginfo->si_signo);
        name = nameBuffer;
    }
    if (code == nullptr) {
        numberName(codeBuffer, siginfo->si_code);
        code = codeBuffer;
    }
    uint64_t address = reinterpret_cast<uintptr_t>(siginfo->si_addr);
    size_t rv = rvcrash_writer_pack(file, 1, RVCRASH_PB_STRING, name);
    rv += rvcrash_writer_pack(file, 2, RVCRASH_PB_STRING, code);
    rv += rvcrash_writer_pack(file, 3, RVCRASH_PB_UINT64, &address);
    return rv;
}

// ---- the whole log ----

int rvcrash_log_writer_write(rvcrash_log_writer* writer, rvcrash_thread_t crashed_thread, rvcrash_async_image_list* image_list,
                             rvcrash_async_file* file, const siginfo_t* siginfo, const ucontext_t* context)
{
    // Takes up to RVCRASH_MAX_THREADS threads; a negative count counts as none.
    rvcrash_thread_t threads[RVCRASH_MAX_THREADS];
    int threadCount = rvcrash_async_task_threads(threads, RVCRASH_MAX_THREADS);
    if (threadCount < 0)
        threadCount = 0;
    // Threads are resumed at the end only if suspending them succeeded.
    bool suspended = rvcrash_async_threads_suspend(threads, threadCount);
    // A crash log lists what is loaded now, not what the last sync saw. A
    // live report's caller syncs in normal context instead.
    if (!writer->user_requested)
        rvcrash_async_image_list_sync_loader(image_list);

    // One cache for the whole write, shared by thread frames and exception frames.
    rvcrash_async_symbol_cache cache;
    rvcrash_async_symbol_cache_init(&cache);

    // Seven magic bytes plus the version byte.
    uint8_t header[8];
    rvcrash_async_memcpy(header, RVCRASH_FILE_MAGIC, sizeof(RVCRASH_FILE_MAGIC));
    header[7] = RVCRASH_REPORT_FILE_VERSION;
    rvcrash_async_file_write(file, header, sizeof(header));

    writeMessage(file, 9, [&](rvcrash_async_file* f) { return rvcrash_writer_pack(f, 1, RVCRASH_PB_BOOL, &writer->user_requested); });

    time_t now = time(nullptr);
    // A failed time() is written as timestamp 0.
    int64_t timestamp = now == static_cast<time_t>(-1) ? 0 : static_cast<int64_t>(now);
    writeMessage(file, 1, [&](rvcrash_async_file* f) { return rvcrash_writer_write_system_info(f, writer, timestamp); });
    writeMessage(file, 8, [&](rvcrash_async_file* f) { return rvcrash_writer_write_machine_info(f, writer); });
    writeMessage(file, 2, [&](rvcrash_async_file* f) {
        return rvcrash_writer_write_app_info(f, writer->application_info.app_identifier, writer->application_info.app_version);
    });
    writeMessage(file, 7, [&](rvcrash_async_file* f) { return rvcrash_writer_write_process_info(f, writer); });

    rvcrash_thread_t self = rvcrash_thread_self();
    // Counts only the threads written, so numbering has no gap where the calling thread is
    // skipped.
    uint32_t threadNumber = 0;
    for (int i = 0; i < threadCount; ++i) {
        rvcrash_thread_t thread = threads[i];
        const ucontext_t* threadContext = nullptr;
        if (thread == self) {
            // The calling thread is only known through a given context.
            if (context == nullptr)
                continue;
            threadContext = context;
        }
        // For write_curthread the crashed thread is the caller itself, so its registers are
        // written.
        bool crashed = thread == crashed_thread;
        writeMessage(file, 3, [&](rvcrash_async_file* f) {
            return rvcrash_writer_write_thread(f, thread, threadNumber, crashed, threadContext, image_list, &cache);
        });
        ++threadNumber;
    }

    // The mark is held across the whole image walk, so remove cannot free a node the walk is on.
    rvcrash_async_image_list_set_reading(image_list, true);
    for (auto* entry = rvcrash_async_image_list_next(image_list, nullptr); entry != nullptr;
         entry = rvcrash_async_image_list_next(image_list, entry)) {
        writeMessage(file, 4, [&](rvcrash_async_file* f) { return rvcrash_writer_write_binary_image(f, &entry->image); });
    }
    rvcrash_async_image_list_set_reading(image_list, false);

    if (writer->uncaught_exception.has_exception)
        writeMessage(file, 5, [&](rvcrash_async_file* f) { return rvcrash_writer_write_exception(f, writer, image_list, &cache); });

    writeMessage(file, 6, [&](rvcrash_async_file* f) { return rvcrash_writer_write_signal(f, siginfo); });

    // The cache is freed before the threads resume. The result is success whatever the writes
    // returned.
    rvcrash_async_symbol_cache_free(&cache);
    if (suspended)
        rvcrash_async_threads_resume();
    return RVCRASH_ESUCCESS;
}

// noinline keeps a real frame, so the frame address and return address belong to this call.
__attribute__((noinline)) int rvcrash_log_writer_write_curthread(rvcrash_log_writer* writer, rvcrash_async_image_list* image_list,
                                                                 rvcrash_async_file* file, const siginfo_t* siginfo)
{
    ucontext_t context;
    getcontext(&context);
    // Present the registers as the caller had them at the call: its frame
    // pointer, its stack pointer, and the return address as the pc.
    auto* frame = static_cast<uintptr_t*>(__builtin_frame_address(0));
    // frame[0] is the caller's saved frame pointer. frame + 2 is the stack pointer just past the
    // saved frame pointer and return address, e.g. a frame at 0x7ffd1000 gives an sp of 0x7ffd1010
    // on a 64-bit target.
    rvframe_context_set_reg(&context, RVFRAME_REG_FP, frame[0]);
    rvframe_context_set_reg(&context, RVFRAME_REG_SP, reinterpret_cast<uintptr_t>(frame + 2));
    rvframe_context_set_reg(&context, RVFRAME_REG_PC, reinterpret_cast<uintptr_t>(__builtin_return_address(0)));
    // Passes this thread as the crashed one, with the context built above.
    return rvcrash_log_writer_write(writer, rvcrash_thread_self(), image_list, file, siginfo, &context);
}
