/*
 * Suspends the process's other threads for the crash writer by signalling each one and parking it
 * inside the signal handler, where its register context stays readable until resume. Each target
 * has a slot in a global table. Its state moves from idle to requested (set by the writer), to
 * parked (set by the handler), to resume (set by the writer) and back to idle (set by the
 * handler). The handler waits on a futex on the state word. g_busy lets only one suspension run at
 * a time, and the writer calls suspend, reads states, then resumes.
 */
#include "crashreporter/RVCrashThreads.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

enum SlotState : int { SlotIdle = 0, SlotRequested = 1, SlotParked = 2, SlotResume = 3 };

struct Slot {
    std::atomic<int> tid { 0 };
    std::atomic<int> state { SlotIdle };
    std::atomic<const ucontext_t*> context { nullptr };
};

// Slots 0 to g_slotCount - 1 are live; the count is published with release after the slots are
// filled.
Slot g_slots[RVCRASH_MAX_THREADS];
std::atomic<int> g_slotCount { 0 };
std::atomic<bool> g_busy { false };
// Stays zero until init succeeds, and suspend refuses to run while it is zero.
int g_suspendSignal = 0;

// Parked threads give the writer this long to reach them, in total.
constexpr long kHandshakeNanos = 250L * 1000 * 1000;
// Waits poll every 100 microseconds, so one full handshake timeout is at most 2500 polls.
constexpr long kPollNanos = 100L * 1000;

void futexWait(std::atomic<int>* word, int expected)
{
    // The kernel sleeps only while the word still equals expected, and the wait may return early,
    // so callers recheck in a loop.
    syscall(SYS_futex, reinterpret_cast<int*>(word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void futexWake(std::atomic<int>* word)
{
    syscall(SYS_futex, reinterpret_cast<int*>(word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

void pollSleep()
{
    timespec ts { 0, kPollNanos };
    nanosleep(&ts, nullptr);
}

// Runs on each signalled thread: finds its slot by thread id, publishes the signal context, then
// parks until the writer moves the state on. The context is stored before the state turns parked,
// so a reader that sees parked also sees the context. errno is saved and restored for the
// interrupted code.
void suspendHandler(int, siginfo_t*, void* context)
{
    int savedErrno = errno;
    rvcrash_thread_t self = rvcrash_thread_self();
    int count = g_slotCount.load(std::memory_order_acquire);
    for (int i = 0; i < count; ++i) {
        Slot& slot = g_slots[i];
        if (slot.tid.load(std::memory_order_acquire) != self)
            continue;
        slot.context.store(static_cast<const ucontext_t*>(context), std::memory_order_release);
        int expected = SlotRequested;
        if (!slot.state.compare_exchange_strong(expected, SlotParked, std::memory_order_acq_rel))
            break; // a late signal of an abandoned request
        while (slot.state.load(std::memory_order_acquire) == SlotParked)
            futexWait(&slot.state, SlotParked);
        // Clearing the context and returning to idle tells the waiting writer that this thread has
        // left the handler.
        slot.context.store(nullptr, std::memory_order_release);
        slot.state.store(SlotIdle, std::memory_order_release);
        futexWake(&slot.state);
        break;
    }
    errno = savedErrno;
}

bool anyInState(int count, int state)
{
    for (int i = 0; i < count; ++i) {
        if (g_slots[i].state.load(std::memory_order_acquire) == state)
            return true;
    }
    return false;
}

} // namespace

bool rvcrash_nasync_threads_init()
{
    if (g_suspendSignal != 0)
        return true;
    int sig = SIGRTMIN + 4;
    struct sigaction sa {};
    sa.sa_sigaction = suspendHandler;
    sa.sa_flags = SA_SIGINFO | SA_RESTART;
    // All other signals are blocked while a thread is parked, except the fatal ones, so a crash
    // inside the handler still reaches their handlers.
    sigfillset(&sa.sa_mask);
    for (int fatal : { SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGSEGV, SIGTRAP })
        sigdelset(&sa.sa_mask, fatal);
    if (sigaction(sig, &sa, nullptr) != 0)
        return false;
    g_suspendSignal = sig;
    return true;
}

int rvcrash_async_task_threads(rvcrash_thread_t* out, int max)
{
    // Lists the numeric entries of /proc/self/task with raw getdents64 calls, so '.', '..' and
    // other non-numeric names are skipped. Ids beyond max are dropped rather than counted, and a
    // read error ends the listing with what was gathered so far.
    int fd = open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    alignas(8) char buffer[2048];
    int count = 0;
    for (;;) {
        long n = syscall(SYS_getdents64, fd, buffer, sizeof(buffer));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (n == 0)
            break;
        for (long pos = 0; pos < n;) {
            // struct linux_dirent64: ino (8), off (8), reclen (2), type (1), name
            unsigned short reclen;
            rvcrash_async_memcpy(&reclen, buffer + pos + 16, sizeof(reclen));
            const char* name = buffer + pos + 19;
            long tid = 0;
            bool numeric = name[0] != '\0';
            for (const char* c = name; *c != '\0'; ++c) {
                if (*c < '0' || *c > '9') {
                    numeric = false;
                    break;
                }
                tid = tid * 10 + (*c - '0');
            }
            if (numeric && count < max)
                out[count++] = static_cast<rvcrash_thread_t>(tid);
            pos += reclen;
        }
    }
    close(fd);
    return count;
}

bool rvcrash_async_threads_suspend(const rvcrash_thread_t* threads, int count)
{
    if (g_suspendSignal == 0)
        return false;
    bool expected = false;
    // Only one suspension runs at a time; resume clears the flag.
    if (!g_busy.compare_exchange_strong(expected, true, std::memory_order_acq_rel))
        return false;

    rvcrash_thread_t self = rvcrash_thread_self();
    int n = 0;
    for (int i = 0; i < count && n < RVCRASH_MAX_THREADS; ++i) {
        if (threads[i] == self)
            continue;
        Slot& slot = g_slots[n++];
        slot.context.store(nullptr, std::memory_order_relaxed);
        slot.state.store(SlotRequested, std::memory_order_relaxed);
        // The tid is stored last, with release, so a handler that matches the tid also sees the
        // requested state.
        slot.tid.store(threads[i], std::memory_order_release);
    }
    g_slotCount.store(n, std::memory_order_release);

    pid_t pid = getpid();
    for (int i = 0; i < n; ++i) {
        // A thread that cannot be signalled goes back to idle at once, so the wait below does not
        // spend its timeout on it.
        if (syscall(SYS_tgkill, pid, g_slots[i].tid.load(std::memory_order_relaxed), g_suspendSignal) != 0) {
            int requested = SlotRequested;
            g_slots[i].state.compare_exchange_strong(requested, SlotIdle);
        }
    }

    // Waits until no slot is still requested, for at most 250 ms in total.
    for (long waited = 0; anyInState(n, SlotRequested) && waited < kHandshakeNanos; waited += kPollNanos)
        pollSleep();

    // Threads that did not answer (signal blocked, exiting) run on without a
    // saved state.
    for (int i = 0; i < n; ++i) {
        int requested = SlotRequested;
        // This races with the handler's own compare-exchange and whichever wins decides, so a late
        // handler finds idle and returns without parking.
        g_slots[i].state.compare_exchange_strong(requested, SlotIdle);
    }
    return true;
}

void rvcrash_async_threads_resume()
{
    // Moves each parked slot to resume and wakes it, then waits, bounded, for handlers to set idle
    // before releasing g_busy; slots that never parked are left alone.
    int n = g_slotCount.load(std::memory_order_acquire);
    for (int i = 0; i < n; ++i) {
        int parked = SlotParked;
        if (g_slots[i].state.compare_exchange_strong(parked, SlotResume, std::memory_order_acq_rel))
            futexWake(&g_slots[i].state);
    }
    for (long waited = 0; anyInState(n, SlotResume) && waited < kHandshakeNanos; waited += kPollNanos)
        pollSleep();
    g_slotCount.store(0, std::memory_order_release);
    g_busy.store(false, std::memory_order_release);
}

const ucontext_t* rvcrash_async_thread_get_state(rvcrash_thread_t thread)
{
    int n = g_slotCount.load(std::memory_order_acquire);
    for (int i = 0; i < n; ++i) {
        Slot& slot = g_slots[i];
        // A context is returned only for a parked thread, since it stays valid only while that
        // thread sits in the handler.
        if (slot.tid.load(std::memory_order_acquire) == thread && slot.state.load(std::memory_order_acquire) == SlotParked)
            return slot.context.load(std::memory_order_acquire);
    }
    return nullptr;
}
