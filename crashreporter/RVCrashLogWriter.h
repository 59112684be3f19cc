#pragma once
// Writes one crash log: facts gathered ahead of time (identifiers, host and
// process facts), then at crash time every thread's stack, the loaded
// images, the uncaught exception and the signal. The write path allocates
// nothing, takes no lock and calls only async-signal-safe functions.

#include "crashreporter/RVCrashAsync.h"
#include "crashreporter/RVCrashImageList.h"

#include <csignal>
#include <ucontext.h>

// Host facts of the log.
enum : uint32_t {
    RVCRASH_OS_MAC_OS_X = 0,
    RVCRASH_OS_IPHONE_OS = 1,
    RVCRASH_OS_IPHONE_SIMULATOR = 2,
    RVCRASH_OS_UNKNOWN = 3,
    RVCRASH_ARCH_X86_32 = 0,
    RVCRASH_ARCH_X86_64 = 1,
    RVCRASH_ARCH_ARMV6 = 2,
    RVCRASH_ARCH_PPC = 3,
    RVCRASH_ARCH_PPC64 = 4,
    RVCRASH_ARCH_ARMV7 = 5,
    RVCRASH_ARCH_UNKNOWN = 6,
};

extern const uint32_t DuzezuRVCrashReportHostOperatingSystem;
extern const uint32_t DuzezuRVCrashReportHostArchitecture;

enum {
    RVCRASH_MAX_FRAMES = 512,
    RVCRASH_MAX_EXCEPTION_FRAMES = 512,
    RVCRASH_REPORT_FILE_VERSION = 1,
};

extern const char RVCRASH_FILE_MAGIC[7];

struct rvcrash_log_writer {
    bool user_requested;

    struct {
        char* version;
        char* build;
    } system_info;

    struct {
        char* model;
        uint64_t cpu_type;
        uint64_t cpu_subtype;
        uint32_t processor_count;
        uint32_t logical_processor_count;
    } machine_info;

    struct {
        char* app_identifier;
        char* app_version;
    } application_info;

    struct {
        char* process_name;
        uint32_t process_id;
        char* process_path;
        char* parent_process_name;
        uint32_t parent_process_id;
        bool native;
    } process_info;

    struct {
        bool has_exception;
        char* name;
        char* reason;
        uint64_t* callstack;
        size_t callstack_count;
    } uncaught_exception;
};

// Gathers every fact that is not safe to get in a signal handler.
int rvcrash_log_writer_init(rvcrash_log_writer* writer, const char* app_identifier, const char* app_version, bool user_requested);
// Records the uncaught exception; only one per writer.
void rvcrash_log_writer_set_exception(rvcrash_log_writer* writer, const char* name, const char* reason,
                                      const uint64_t* callstack, size_t count);
int rvcrash_log_writer_write(rvcrash_log_writer* writer, rvcrash_thread_t crashed_thread, rvcrash_async_image_list* image_list,
                             rvcrash_async_file* file, const siginfo_t* siginfo, const ucontext_t* context);
// Writes with the calling thread as the crashed one, its registers as they
// are at the call.
int rvcrash_log_writer_write_curthread(rvcrash_log_writer* writer, rvcrash_async_image_list* image_list,
                                       rvcrash_async_file* file, const siginfo_t* siginfo);
int rvcrash_log_writer_close(rvcrash_log_writer* writer);
void rvcrash_log_writer_free(rvcrash_log_writer* writer);

const char* rvcrash_async_signal_signame(int signo);
const char* rvcrash_async_signal_sigcode(int signo, int code);

// Section writers; a null file only measures.
size_t rvcrash_writer_write_system_info(rvcrash_async_file* file, rvcrash_log_writer* writer, int64_t timestamp);
size_t rvcrash_writer_write_processor_info(rvcrash_async_file* file, uint64_t cpu_type, uint64_t cpu_subtype);
size_t rvcrash_writer_write_machine_info(rvcrash_async_file* file, rvcrash_log_writer* writer);
size_t rvcrash_writer_write_app_info(rvcrash_async_file* file, const char* app_identifier, const char* app_version);
size_t rvcrash_writer_write_process_info(rvcrash_async_file* file, rvcrash_log_writer* writer);
size_t rvcrash_writer_write_thread(rvcrash_async_file* file, rvcrash_thread_t thread, uint32_t thread_number, bool crashed,
                                   const ucontext_t* context, rvcrash_async_image_list* image_list,
                                   rvcrash_async_symbol_cache* cache);
size_t rvcrash_writer_write_thread_frame(rvcrash_async_file* file, uint64_t pc, rvcrash_async_image_list* image_list,
                                         rvcrash_async_symbol_cache* cache);
size_t rvcrash_writer_write_binary_image(rvcrash_async_file* file, const rvcrash_async_image* image);
size_t rvcrash_writer_write_exception(rvcrash_async_file* file, rvcrash_log_writer* writer, rvcrash_async_image_list* image_list,
                                      rvcrash_async_symbol_cache* cache);
size_t rvcrash_writer_write_signal(rvcrash_async_file* file, const siginfo_t* siginfo);
