#pragma once
// Walks a thread's call stack by frame pointers, from a signal's register
// context or from a suspended thread's saved state. Memory is read only
// through rvcrash_async_read_addr, so a bad frame pointer ends the walk
// instead of faulting. Async-signal-safe.

#include "crashreporter/RVCrashAsync.h"

#include <pthread.h>
#include <ucontext.h>

enum rvframe_error_t : int {
    RVFRAME_ESUCCESS = 0,
    RVFRAME_EUNKNOWN = 1,
    RVFRAME_ENOFRAME = 2,
    RVFRAME_EBADFRAME = 3,
    RVFRAME_ENOTSUP = 4,
    RVFRAME_EINVAL = 5,
    RVFRAME_EINTERNAL = 6,
    RVFRAME_EBADREG = 7,
};

using rvframe_greg_t = uint64_t;

#if defined(__x86_64__)
// The general registers in their usual x86-64 order.
enum rvframe_regnum_t : int {
    RVFRAME_X86_64_RAX, RVFRAME_X86_64_RBX, RVFRAME_X86_64_RCX, RVFRAME_X86_64_RDX,
    RVFRAME_X86_64_RDI, RVFRAME_X86_64_RSI, RVFRAME_X86_64_RBP, RVFRAME_X86_64_RSP,
    RVFRAME_X86_64_R8, RVFRAME_X86_64_R9, RVFRAME_X86_64_R10, RVFRAME_X86_64_R11,
    RVFRAME_X86_64_R12, RVFRAME_X86_64_R13, RVFRAME_X86_64_R14, RVFRAME_X86_64_R15,
    RVFRAME_X86_64_RIP, RVFRAME_X86_64_RFLAGS, RVFRAME_X86_64_CS, RVFRAME_X86_64_FS,
    RVFRAME_X86_64_GS,
    RVFRAME_REG_COUNT,
    RVFRAME_REG_FP = RVFRAME_X86_64_RBP,
    RVFRAME_REG_SP = RVFRAME_X86_64_RSP,
    RVFRAME_REG_PC = RVFRAME_X86_64_RIP,
};
#elif defined(__arm__)
enum rvframe_regnum_t : int {
    RVFRAME_ARM_R0, RVFRAME_ARM_R1, RVFRAME_ARM_R2, RVFRAME_ARM_R3, RVFRAME_ARM_R4,
    RVFRAME_ARM_R5, RVFRAME_ARM_R6, RVFRAME_ARM_R7, RVFRAME_ARM_R8, RVFRAME_ARM_R9,
    RVFRAME_ARM_R10, RVFRAME_ARM_R11, RVFRAME_ARM_R12, RVFRAME_ARM_SP, RVFRAME_ARM_LR,
    RVFRAME_ARM_PC, RVFRAME_ARM_CPSR,
    RVFRAME_REG_COUNT,
    RVFRAME_REG_FP = RVFRAME_ARM_R7,
    RVFRAME_REG_SP = RVFRAME_ARM_SP,
    RVFRAME_REG_PC = RVFRAME_ARM_PC,
};
#else
#error "The frame cursor knows x86-64 and 32-bit ARM only"
#endif

struct rvframe_cursor {
    bool init_frame;
    const ucontext_t* uap;
    // The current frame record {saved frame pointer, return address}.
    uintptr_t fp[2];
    // The thread's state when the cursor was made from a thread.
    ucontext_t thread_context;
};

int rvframe_cursor_init(rvframe_cursor* cursor, const ucontext_t* uap);
// The thread must be parked by rvcrash_async_threads_suspend.
int rvframe_cursor_thread_init(rvframe_cursor* cursor, rvcrash_thread_t thread);
int rvframe_cursor_next(rvframe_cursor* cursor);
int rvframe_get_reg(const rvframe_cursor* cursor, int regnum, rvframe_greg_t* reg);
int rvframe_get_freg(const rvframe_cursor* cursor, int regnum, double* reg);
const char* rvframe_get_regname(int regnum);
const char* rvframe_strerror(int status);

// Register values straight from a machine context (0 for unknown numbers).
rvframe_greg_t rvframe_context_reg(const ucontext_t* uap, int regnum);
void rvframe_context_set_reg(ucontext_t* uap, int regnum, rvframe_greg_t value);

// A parked second thread for tests to walk.
struct rvframe_test_thread_t {
    pthread_t thread;
    pthread_mutex_t lock;
    pthread_cond_t cond;
    bool started;
    bool stop;
    rvcrash_thread_t tid;
};
void rvframe_test_thread_spawn(rvframe_test_thread_t* args);
void rvframe_test_thread_stop(rvframe_test_thread_t* args);
