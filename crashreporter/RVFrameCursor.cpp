/*
 * Walks a call stack by following frame-pointer records, each a pair of saved frame pointer and
 * return address, starting from a ucontext_t. A cursor comes either from a caller's context or
 * from a copy of a suspended thread's saved state. The first rvframe_cursor_next call yields the
 * context's own frame, and each later call reads the next record through rvcrash_async_read_addr.
 * rvframe_get_reg answers from the context until a record has been read, and after that gives only
 * the return address. Per-architecture helpers read and write single registers, and a small
 * pthread helper parks a thread for tests.
 */
#include "crashreporter/RVFrameCursor.h"
#include "crashreporter/RVCrashThreads.h"

#include <cstdlib>

#if defined(__x86_64__)
static const char* const kRegNames[RVFRAME_REG_COUNT] = {
    "rax", "rbx", "rcx", "rdx", "rdi", "rsi", "rbp", "rsp", "r8", "r9", "r10",
    "r11", "r12", "r13", "r14", "r15", "rip", "rflags", "cs", "fs", "gs",
};

// Maps each cursor register number to its gregs slot; cs, fs and gs have -1 because they share the
// REG_CSGSFS slot.
static const int kGregIndex[RVFRAME_REG_COUNT] = {
    REG_RAX, REG_RBX, REG_RCX, REG_RDX, REG_RDI, REG_RSI, REG_RBP, REG_RSP, REG_R8, REG_R9, REG_R10,
    REG_R11, REG_R12, REG_R13, REG_R14, REG_R15, REG_RIP, REG_EFL, -1, -1, -1,
};

rvframe_greg_t rvframe_context_reg(const ucontext_t* uap, int regnum)
{
    if (regnum < 0 || regnum >= RVFRAME_REG_COUNT)
        return 0;
    const auto& gregs = uap->uc_mcontext.gregs;
    // cs, gs and fs share one slot, 16 bits each from the low end.
    auto csgsfs = static_cast<uint64_t>(gregs[REG_CSGSFS]);
    // For example, a slot holding 0x0000000500040033 gives cs 0x33, gs 0x4 and fs 0x5; these cases
    // return before kGregIndex is indexed, so the -1 entries are never used.
    switch (regnum) {
    case RVFRAME_X86_64_CS: return csgsfs & 0xffff;
    case RVFRAME_X86_64_GS: return (csgsfs >> 16) & 0xffff;
    case RVFRAME_X86_64_FS: return (csgsfs >> 32) & 0xffff;
    }
    return static_cast<uint64_t>(gregs[kGregIndex[regnum]]);
}

void rvframe_context_set_reg(ucontext_t* uap, int regnum, rvframe_greg_t value)
{
    // Writes to cs, fs or gs are dropped, since they have no slot of their own.
    if (regnum < 0 || regnum >= RVFRAME_REG_COUNT || kGregIndex[regnum] < 0)
        return;
    uap->uc_mcontext.gregs[kGregIndex[regnum]] = static_cast<greg_t>(value);
}
#elif defined(__arm__)
static const char* const kRegNames[RVFRAME_REG_COUNT] = {
    "r0", "r1", "r2", "r3", "r4", "r5", "r6", "r7", "r8", "r9", "r10", "r11", "r12",
    "sp", "lr", "pc", "cpsr",
};

static unsigned long* armRegSlot(ucontext_t* uap, int regnum)
{
    auto& m = uap->uc_mcontext;
    // r0 .. r10, fp, ip, sp, lr, pc, cpsr are consecutive in the kernel record.
    unsigned long* first = &m.arm_r0;
    // cpsr gets its own slot; every other number is an offset from arm_r0, so RVFRAME_ARM_PC (15)
    // gives first + 15.
    if (regnum == RVFRAME_ARM_CPSR)
        return &m.arm_cpsr;
    return first + regnum;
}

rvframe_greg_t rvframe_context_reg(const ucontext_t* uap, int regnum)
{
    if (regnum < 0 || regnum >= RVFRAME_REG_COUNT)
        return 0;
    return *armRegSlot(const_cast<ucontext_t*>(uap), regnum);
}

void rvframe_context_set_reg(ucontext_t* uap, int regnum, rvframe_greg_t value)
{
    if (regnum < 0 || regnum >= RVFRAME_REG_COUNT)
        return;
    *armRegSlot(uap, regnum) = static_cast<unsigned long>(value);
}
#endif

int rvframe_cursor_init(rvframe_cursor* cursor, const ucontext_t* uap)
{
    cursor->uap = uap;
    cursor->init_frame = true;
    cursor->fp[0] = 0;
    cursor->fp[1] = 0;
    return RVFRAME_ESUCCESS;
}

int rvframe_cursor_thread_init(rvframe_cursor* cursor, rvcrash_thread_t thread)
{
    const ucontext_t* state = rvcrash_async_thread_get_state(thread);
    if (state == nullptr)
        return RVFRAME_EINTERNAL;
    // The copy lives in the cursor, so uap stays valid even if the thread's saved state changes
    // later.
    rvcrash_async_memcpy(&cursor->thread_context, state, sizeof(ucontext_t));
    return rvframe_cursor_init(cursor, &cursor->thread_context);
}

int rvframe_cursor_next(rvframe_cursor* cursor)
{
    // The first step reports the context's own frame, so no memory is read yet.
    if (cursor->init_frame) {
        cursor->init_frame = false;
        return RVFRAME_ESUCCESS;
    }

    uintptr_t previous = cursor->fp[0];
    // The first record read is the one at the context's frame-pointer register; each later one is
    // at the saved frame pointer of the previous record.
    uint64_t address = previous != 0 ? previous : rvframe_context_reg(cursor->uap, RVFRAME_REG_FP);
    uintptr_t next[2];
    if (rvcrash_async_read_addr(rvcrash_task_self(), address, next, sizeof(next)) != RVCRASH_ESUCCESS)
        return RVFRAME_EBADFRAME;
    cursor->fp[0] = next[0];
    cursor->fp[1] = next[1];

    // A saved frame pointer of zero ends the chain, and fp[0] = 0 makes rvframe_get_reg fall back
    // to the context registers.
    if (next[0] == 0)
        return RVFRAME_ENOFRAME;
    // Stacks grow down, so the chain has to move up; a record that points at
    // itself would repeat the same frame forever.
    if (previous != 0 && next[0] <= previous)
        return RVFRAME_EBADFRAME;
    return RVFRAME_ESUCCESS;
}

int rvframe_get_reg(const rvframe_cursor* cursor, int regnum, rvframe_greg_t* reg)
{
    // Any register can be read while the cursor is on the context itself.
    if (cursor->init_frame || cursor->fp[0] == 0) {
        // Still on the register state itself.
        if (regnum < 0 || regnum >= RVFRAME_REG_COUNT)
            return RVFRAME_ENOTSUP;
        *reg = rvframe_context_reg(cursor->uap, regnum);
        return RVFRAME_ESUCCESS;
    }
    // Once a record has been read, only the PC is known, and it is the record's return address.
    if (regnum == RVFRAME_REG_PC) {
        *reg = cursor->fp[1];
        return RVFRAME_ESUCCESS;
    }
    return RVFRAME_ENOTSUP;
}

int rvframe_get_freg(const rvframe_cursor*, int, double*)
{
    return RVFRAME_ENOTSUP;
}

// Unlike rvframe_context_reg, which returns 0, an out-of-range number aborts here.
const char* rvframe_get_regname(int regnum)
{
    if (regnum < 0 || regnum >= RVFRAME_REG_COUNT)
        abort();
    return kRegNames[regnum];
}

const char* rvframe_strerror(int status)
{
    switch (status) {
    case RVFRAME_ESUCCESS: return "No error";
    case RVFRAME_EUNKNOWN: return "Unknown error";
    case RVFRAME_ENOFRAME: return "No frames are available";
    case RVFRAME_EBADFRAME: return "Corrupted frame";
    case RVFRAME_ENOTSUP: return "Operation not supported";
    case RVFRAME_EINVAL: return "Invalid argument";
    case RVFRAME_EINTERNAL: return "Internal error";
    case RVFRAME_EBADREG: return "Invalid register";
    }
    return "Unhandled error code";
}

static void* testThreadMain(void* arg)
{
    auto* args = static_cast<rvframe_test_thread_t*>(arg);
    // The tid is set under the lock before started, so a spawner that sees started also sees the
    // tid.
    pthread_mutex_lock(&args->lock);
    args->tid = rvcrash_thread_self();
    args->started = true;
    pthread_cond_broadcast(&args->cond);
    while (!args->stop)
        pthread_cond_wait(&args->cond, &args->lock);
    pthread_mutex_unlock(&args->lock);
    return nullptr;
}

void rvframe_test_thread_spawn(rvframe_test_thread_t* args)
{
    pthread_mutex_init(&args->lock, nullptr);
    pthread_cond_init(&args->cond, nullptr);
    args->started = false;
    args->stop = false;
    args->tid = 0;
    pthread_create(&args->thread, nullptr, testThreadMain, args);
    // Returns only once the thread has started, so args->tid is valid to the caller.
    pthread_mutex_lock(&args->lock);
    while (!args->started)
        pthread_cond_wait(&args->cond, &args->lock);
    pthread_mutex_unlock(&args->lock);
}

void rvframe_test_thread_stop(rvframe_test_thread_t* args)
{
    pthread_mutex_lock(&args->lock);
    args->stop = true;
    pthread_cond_broadcast(&args->cond);
    pthread_mutex_unlock(&args->lock);
    // The join comes before the destroy calls, because the thread still holds the mutex and waits
    // on the condition until it exits.
    pthread_join(args->thread, nullptr);
    pthread_cond_destroy(&args->cond);
    pthread_mutex_destroy(&args->lock);
}
