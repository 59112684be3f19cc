/*
 * Emulates message ports and exception ports inside one process. Each port is a slot in a fixed
 * table backed by a seqpacket socket pair; its name encodes the slot and a generation, and user
 * counters keep the slot alive during sends and receives. Exception-port settings for the task and
 * up to 64 threads change under a mutex and a sequence counter, and fault-signal handlers are
 * installed only while some entry wants their exception. On a processor fault, the handler sends
 * an exception request to the thread's port, then the task's, blocks for the reply and writes back
 * returned registers; otherwise the signal goes on.
 */
#include "crashreporter/RVCrashExceptionPorts.h"
#include "crashreporter/RVCrashThreads.h"
#include "crashreporter/RVFrameCursor.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <csignal>
#include <cstring>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// ---- ports ----

enum : uint32_t { SlotFree, SlotClaiming, SlotLive, SlotDying };
// Slot indices 0..255 are stored as 1..256 in the low 16 bits of a name.
enum { kMaxPorts = 256 };

// Moves Free to Claiming to Live in allocatePort, and Live to Dying to Free in
// rvcrash_port_deallocate. Only a Live slot can be acquired.
struct PortSlot {
    std::atomic<uint32_t> state;
    std::atomic<rvcrash_port_t> name;
    std::atomic<int> senders;
    std::atomic<int> receivers;
    std::atomic<bool> sendRight;
    int fds[2];                // [0] receives, [1] sends
    // Bumped on each allocation, cycling through 1..0x7fff.
    uint32_t generation;
};
PortSlot g_ports[kMaxPorts];

// Names carry a generation, so a stale name never reaches a reused slot.
rvcrash_port_t makeName(uint32_t index, uint32_t generation)
{
    // Slot 4 at generation 3 becomes (3 << 16) | 5 = 0x30005.
    return ((generation & 0x7fff) << 16) | (index + 1);
}

PortSlot* slotFor(rvcrash_port_t name)
{
    // A low half of 0 wraps to a huge index and is rejected by the bound check.
    uint32_t index = (name & 0xffff) - 1;
    if (!rvcrash_port_valid(name) || index >= kMaxPorts)
        return nullptr;
    return &g_ports[index];
}

// Holds the slot against deallocation while a message goes in or out.
PortSlot* acquire(rvcrash_port_t name, bool receiving)
{
    PortSlot* slot = slotFor(name);
    if (slot == nullptr)
        return nullptr;
    auto& users = receiving ? slot->receivers : slot->senders;
    // The count is raised before the state is checked. Deallocation sets Dying and then waits for
    // the count to drop, so either it sees this user and waits, or this user sees Dying and backs
    // out.
    users.fetch_add(1);
    if (slot->state.load() != SlotLive || slot->name.load() != name) {
        users.fetch_sub(1);
        return nullptr;
    }
    return slot;
}

void release(PortSlot* slot, bool receiving)
{
    (receiving ? slot->receivers : slot->senders).fetch_sub(1);
}

rvcrash_kern_return_t allocatePort(rvcrash_port_t* name, bool withSendRight)
{
    for (uint32_t i = 0; i < kMaxPorts; ++i) {
        PortSlot& slot = g_ports[i];
        uint32_t expected = SlotFree;
        // The compare-exchange lets only one caller claim a free slot. A socketpair failure
        // returns at once instead of trying the next slot.
        if (!slot.state.compare_exchange_strong(expected, SlotClaiming))
            continue;
        if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, slot.fds) != 0) {
            slot.state.store(SlotFree);
            return RVCRASH_KERN_RESOURCE_SHORTAGE;
        }
        // The name changes on every reuse, so acquire's name comparison rejects a name kept from
        // an earlier life of the slot. 0x7fff wraps to 1.
        slot.generation = (slot.generation % 0x7fff) + 1;
        slot.sendRight.store(withSendRight);
        rvcrash_port_t made = makeName(i, slot.generation);
        slot.name.store(made);
        // Live is stored last, after the fds and name, so acquire never sees a half-built slot.
        slot.state.store(SlotLive);
        *name = made;
        return RVCRASH_KERN_SUCCESS;
    }
    return RVCRASH_KERN_RESOURCE_SHORTAGE;
}

void waitForNoUsers(const std::atomic<int>& users)
{
    while (users.load() != 0)
        sched_yield();
}

// ---- message bytes ----

constexpr uint32_t kMsgTypeCopySend = 19;
constexpr uint32_t kMsgTypeMakeSendOnce = 21;
constexpr uint32_t kMsgBitsComplex = 0x80000000u;
constexpr uint8_t kNdrRecord[8] = { 0, 0, 0, 0, 1, 0, 0, 0 };

// The ok flag is sticky: once a write doesn't fit, later writes are dropped, so callers check ok
// once at the end.
struct Writer {
    uint8_t* buf;
    uint32_t cap;
    uint32_t pos;
    bool ok;
    void bytes(const void* p, uint32_t n)
    {
        // Written as cap - pos, which cannot underflow because pos never passes cap, so a large n
        // cannot wrap the test.
        if (!ok || cap - pos < n) {
            ok = false;
            return;
        }
        memcpy(buf + pos, p, n);
        pos += n;
    }
    void u32(uint32_t v) { bytes(&v, 4); }
    void u64(uint64_t v) { bytes(&v, 8); }
};

struct Reader {
    const uint8_t* buf;
    uint32_t size;
    uint32_t pos;
    bool ok;
    void bytes(void* p, uint32_t n)
    {
        // On a short buffer the output is zero-filled, so later fields read as zero rather than as
        // stack contents.
        if (!ok || size - pos < n) {
            ok = false;
            memset(p, 0, n);
            return;
        }
        memcpy(p, buf + pos, n);
        pos += n;
    }
    uint32_t u32()
    {
        uint32_t v;
        bytes(&v, 4);
        return v;
    }
    uint64_t u64()
    {
        uint64_t v;
        bytes(&v, 8);
        return v;
    }
};

void writeHeader(uint8_t* buf, uint32_t bits, uint32_t size, rvcrash_port_t remote, rvcrash_port_t local, int32_t id)
{
    rvcrash_msg_header_t header { bits, size, remote, local, 0, id };
    memcpy(buf, &header, sizeof(header));
}

// Three words per port: the name, a zero word, and the copy-send type in the upper 16 bits. The
// decoder keeps only the name.
void writePortDescriptor(Writer* w, uint32_t name)
{
    w->u32(name);
    w->u32(0);
    w->u32(kMsgTypeCopySend << 16);
}

rvcrash_exception_behavior_t baseBehavior(rvcrash_exception_behavior_t behavior)
{
    // Strips the flag that selects 64-bit codes, leaving the behavior kind.
    return behavior & ~RVCRASH_MACH_EXCEPTION_CODES;
}

bool validBehavior(rvcrash_exception_behavior_t behavior)
{
    rvcrash_exception_behavior_t base = baseBehavior(behavior);
    return base >= RVCRASH_EXCEPTION_DEFAULT && base <= RVCRASH_EXCEPTION_STATE_IDENTITY;
}

// ---- exception port tables ----

struct PortEntry {
    std::atomic<rvcrash_port_t> port;
    std::atomic<rvcrash_exception_behavior_t> behavior;
    std::atomic<rvcrash_thread_state_flavor_t> flavor;
};
struct PortTarget {
    std::atomic<rvcrash_thread_t> thread;  // 0: a free thread slot
    PortEntry entries[RVCRASH_EXC_TYPES_COUNT];
};
enum { kMaxThreadTargets = 64 };

PortTarget g_taskPorts;
PortTarget g_threadPorts[kMaxThreadTargets];
// Odd while a writer changes the tables; the fault path reads around it.
std::atomic<uint32_t> g_tableSeq { 0 };
// Serializes all table writers and hook changes. The fault path never takes it and reads through
// g_tableSeq instead.
pthread_mutex_t g_tableLock = PTHREAD_MUTEX_INITIALIZER;

struct EntryValue {
    rvcrash_port_t port;
    rvcrash_exception_behavior_t behavior;
    rvcrash_thread_state_flavor_t flavor;
};

EntryValue loadEntry(const PortEntry& e)
{
    return { e.port.load(), e.behavior.load(), e.flavor.load() };
}

void storeEntry(PortEntry& e, const EntryValue& v)
{
    e.port.store(v.port);
    e.behavior.store(v.behavior);
    e.flavor.store(v.flavor);
}

bool threadExists(rvcrash_thread_t thread)
{
    // tgkill with signal 0 sends nothing and only checks that the thread exists in this process.
    return thread > 0 && syscall(SYS_tgkill, getpid(), thread, 0) == 0;
}

// Under g_tableLock.
PortTarget* findThreadTarget(rvcrash_thread_t thread, bool create)
{
    for (auto& t : g_threadPorts) {
        if (t.thread.load() == thread)
            return &t;
    }
    if (!create)
        return nullptr;
    // The first pass takes only free slots. The second also reclaims slots whose threads ended, so
    // the existence syscalls are made only when no free slot is left.
    for (int pass = 0; pass < 2; ++pass) {
        for (auto& t : g_threadPorts) {
            rvcrash_thread_t owner = t.thread.load();
            // Threads that ended take their ports with them.
            if (pass == 1 && owner != 0 && !threadExists(owner)) {
                for (auto& e : t.entries)
                    storeEntry(e, { RVCRASH_PORT_NULL, 0, 0 });
                t.thread.store(0);
                owner = 0;
            }
            if (owner == 0) {
                t.thread.store(thread);
                return &t;
            }
        }
    }
    return nullptr;
}

void releaseEmptyThreadTarget(PortTarget* t)
{
    // A thread slot goes back to free only when every one of its entries is null.
    for (const auto& e : t->entries) {
        if (e.port.load() != RVCRASH_PORT_NULL)
            return;
    }
    for (auto& e : t->entries)
        storeEntry(e, { RVCRASH_PORT_NULL, 0, 0 });
    t->thread.store(0);
}

// Reads one entry for the fault path: the thread's (thread != 0) or the
// task's, retried around a concurrent writer.
EntryValue readEntry(rvcrash_thread_t thread, rvcrash_exception_type_t type)
{
    EntryValue value { RVCRASH_PORT_NULL, 0, 0 };
    // The count is odd while a writer is mid-change, so the read is skipped. If it changed between
    // the two loads, the read is retried. After 100000 tries the last value read is returned.
    for (int tries = 0; tries < 100000; ++tries) {
        uint32_t before = g_tableSeq.load(std::memory_order_acquire);
        if ((before & 1) != 0)
            continue;
        value = { RVCRASH_PORT_NULL, 0, 0 };
        if (thread == 0) {
            value = loadEntry(g_taskPorts.entries[type]);
        } else {
            for (const auto& t : g_threadPorts) {
                if (t.thread.load() == thread) {
                    value = loadEntry(t.entries[type]);
                    break;
                }
            }
        }
        // Keeps the entry loads from moving after the second counter load.
        std::atomic_thread_fence(std::memory_order_acquire);
        if (g_tableSeq.load(std::memory_order_relaxed) == before)
            break;
    }
    return value;
}

// ---- the kernel side: fault signals ----

struct FaultHook {
    int signo;
    rvcrash_exception_type_t type;
    bool installed;
    struct sigaction previous;
};
// Each hooked signal maps to one exception type; SIGSEGV and SIGBUS share one.
FaultHook g_hooks[] = {
    { SIGSEGV, RVCRASH_EXC_BAD_ACCESS, false, {} },
    { SIGBUS, RVCRASH_EXC_BAD_ACCESS, false, {} },
    { SIGILL, RVCRASH_EXC_BAD_INSTRUCTION, false, {} },
    { SIGFPE, RVCRASH_EXC_ARITHMETIC, false, {} },
    { SIGTRAP, RVCRASH_EXC_BREAKPOINT, false, {} },
};

FaultHook* hookFor(int signo)
{
    for (auto& h : g_hooks) {
        if (h.signo == signo)
            return &h;
    }
    return nullptr;
}

// Threads waiting for the answer to their exception, with their registers.
struct WaitingThread {
    std::atomic<rvcrash_thread_t> thread;
    std::atomic<ucontext_t*> uap;
};
// When all 64 slots are taken, publishWaiting returns null and rvcrash_thread_get_state falls back
// to rvcrash_async_thread_get_state.
WaitingThread g_waiting[64];

WaitingThread* publishWaiting(rvcrash_thread_t thread, ucontext_t* uap)
{
    for (auto& w : g_waiting) {
        rvcrash_thread_t expected = 0;
        if (w.thread.compare_exchange_strong(expected, thread)) {
            w.uap.store(uap);
            return &w;
        }
    }
    return nullptr;
}

void unpublishWaiting(WaitingThread* w)
{
    if (w == nullptr)
        return;
    // uap is cleared before the thread id, so a reader that still matches the thread finds null
    // and falls back, rather than reaching a context that is gone.
    w->uap.store(nullptr);
    w->thread.store(0);
}

void stateFromContext(const ucontext_t* uap, uint32_t* state)
{
    // Each register takes two 32-bit words of state, matching rvcrash_thread_state_count.
    for (int i = 0; i < RVFRAME_REG_COUNT; ++i) {
        rvframe_greg_t reg = rvframe_context_reg(uap, i);
        memcpy(state + 2 * i, &reg, sizeof(reg));
    }
}

void stateToContext(const uint32_t* state, ucontext_t* uap)
{
    for (int i = 0; i < RVFRAME_REG_COUNT; ++i) {
        rvframe_greg_t reg;
        memcpy(&reg, state + 2 * i, sizeof(reg));
        rvframe_context_set_reg(uap, i, reg);
    }
}

// Hands the fault on as a signal: to the handler that was there before the
// hook, under the mask it asked for, or to the default action.
void deliverAsSignal(FaultHook* hook, int signo, siginfo_t* info, void* uap)
{
    struct sigaction previous = hook->previous;
    bool withInfo = (previous.sa_flags & SA_SIGINFO) != 0;
    if (previous.sa_handler == SIG_DFL || previous.sa_handler == SIG_IGN) {
        // A fault the processor raised cannot be ignored: it ends the process.
        if (previous.sa_handler == SIG_IGN && (info == nullptr || info->si_code <= 0))
            return;
        struct sigaction dfl;
        memset(&dfl, 0, sizeof(dfl));
        dfl.sa_handler = SIG_DFL;
        sigemptyset(&dfl.sa_mask);
        // The raised signal stays pending while this handler runs, since the hook lacks
        // SA_NODEFER, and the default action takes it once the handler returns. installed is
        // cleared because the hook is gone.
        sigaction(signo, &dfl, nullptr);
        hook->installed = false;
        raise(signo);
        return;
    }
    // Reproduces SA_RESETHAND: after this delivery, later faults go to the default action.
    if ((previous.sa_flags & SA_RESETHAND) != 0) {
        hook->previous.sa_handler = SIG_DFL;
        hook->previous.sa_flags = 0;
    }
    // Reproduces the kernel's masking: the previous handler's sa_mask plus the signal itself
    // unless SA_NODEFER. The old mask is restored afterwards.
    sigset_t block = previous.sa_mask, old;
    if ((previous.sa_flags & SA_NODEFER) == 0)
        sigaddset(&block, signo);
    pthread_sigmask(SIG_BLOCK, &block, &old);
    if (withInfo)
        previous.sa_sigaction(signo, info, uap);
    else
        previous.sa_handler(signo);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

// Raises the exception at one port; true when it was handled.
bool raiseAt(const EntryValue& entry, rvcrash_thread_t thread, rvcrash_exception_type_t type, const int64_t* codes,
             ucontext_t* uap)
{
    // An entry with no valid port or behavior counts as unhandled, so the caller tries the next
    // one.
    if (!rvcrash_port_valid(entry.port) || !validBehavior(entry.behavior))
        return false;
    uint32_t state[RVCRASH_THREAD_STATE_MAX_COUNT];
    uint32_t stateCount = 0;
    bool withState = baseBehavior(entry.behavior) != RVCRASH_EXCEPTION_DEFAULT;
    if (withState) {
        // State behaviors need the one supported flavor and a context to read registers from.
        if (entry.flavor != RVCRASH_THREAD_STATE_FLAVOR || uap == nullptr)
            return false;
        stateFromContext(uap, state);
        stateCount = rvcrash_thread_state_count();
    }
    rvcrash_kern_return_t kr = rvcrash_exception_raise(entry.port, entry.behavior, entry.flavor, thread, rvcrash_task_self(), type,
                                                       codes, 2, state, &stateCount);
    if (kr != RVCRASH_KERN_SUCCESS)
        return false;
    // Registers are written back only when the reply carried at least a full state count.
    if (withState && stateCount >= rvcrash_thread_state_count())
        stateToContext(state, uap);
    return true;
}

void faultHandler(int signo, siginfo_t* info, void* uapVoid)
{
    // The calls below can change errno, and the interrupted code must see its own value.
    int savedErrno = errno;
    FaultHook* hook = hookFor(signo);
    if (hook == nullptr)
        return;
    auto* uap = static_cast<ucontext_t*>(uapVoid);
    bool handled = false;
    // Only what the processor raised is an exception; a signal that a
    // process sent (kill, raise, abort) goes straight on as a signal.
    if (info != nullptr && info->si_code > 0) {
        rvcrash_thread_t thread = rvcrash_thread_self();
        // Codes carry si_code and the fault address.
        int64_t codes[2] = { info->si_code, static_cast<int64_t>(reinterpret_cast<uintptr_t>(info->si_addr)) };
        // Published so a handler of the exception that calls rvcrash_thread_get_state for this
        // thread reads the registers at the fault.
        WaitingThread* waiting = publishWaiting(thread, uap);
        // The thread's own port first, then the task's.
        handled = raiseAt(readEntry(thread, hook->type), thread, hook->type, codes, uap)
            || raiseAt(readEntry(0, hook->type), thread, hook->type, codes, uap);
        unpublishWaiting(waiting);
    }
    if (!handled)
        deliverAsSignal(hook, signo, info, uapVoid);
    errno = savedErrno;
}

bool anyValidPort(rvcrash_exception_type_t type)
{
    if (rvcrash_port_valid(g_taskPorts.entries[type].port.load()))
        return true;
    for (const auto& t : g_threadPorts) {
        if (t.thread.load() != 0 && rvcrash_port_valid(t.entries[type].port.load()))
            return true;
    }
    return false;
}

// Under g_tableLock: the fault signals are hooked exactly while some port
// waits for their exceptions. A handler someone installed over the hook in
// the meantime is left alone.
void syncFaultHooks()
{
    for (auto& hook : g_hooks) {
        bool wanted = anyValidPort(hook.type);
        if (wanted && !hook.installed) {
            struct sigaction sa;
            memset(&sa, 0, sizeof(sa));
            sa.sa_sigaction = faultHandler;
            sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
            sigemptyset(&sa.sa_mask);
            struct sigaction previous;
            if (sigaction(hook.signo, &sa, &previous) == 0) {
                // Does not record our own handler as previous, so a reinstall never chains to
                // itself.
                if (previous.sa_sigaction != faultHandler || (previous.sa_flags & SA_SIGINFO) == 0)
                    hook.previous = previous;
                hook.installed = true;
            }
        } else if (!wanted && hook.installed) {
            struct sigaction current;
            // The previous handler is restored only when our handler is still the one installed.
            if (sigaction(hook.signo, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) != 0
                && current.sa_sigaction == faultHandler)
                sigaction(hook.signo, &hook.previous, nullptr);
            hook.installed = false;
        }
    }
}

rvcrash_kern_return_t checkTarget(rvcrash_task_t task, rvcrash_thread_t thread, bool isThread)
{
    // A thread target must exist now; a task target must be this task.
    if (isThread)
        return threadExists(thread) ? RVCRASH_KERN_SUCCESS : RVCRASH_KERN_INVALID_ARGUMENT;
    return task == rvcrash_task_self() ? RVCRASH_KERN_SUCCESS : RVCRASH_KERN_INVALID_ARGUMENT;
}

// Copies the entries of `mask`, one per distinct handler, into the arrays.
void collectEntries(const PortTarget* target, rvcrash_exception_mask_t mask, rvcrash_exception_mask_t* masks, uint32_t* count,
                    rvcrash_port_t* ports, rvcrash_exception_behavior_t* behaviors, rvcrash_thread_state_flavor_t* flavors)
{
    // count is the capacity on entry and the number written on return. Types with new handlers
    // beyond that capacity are dropped. Types 1, 2 and 3 with one identical handler give one entry
    // with mask 0xE.
    uint32_t room = *count, n = 0;
    for (int type = 1; type < RVCRASH_EXC_TYPES_COUNT; ++type) {
        if ((mask & (1u << type)) == 0)
            continue;
        // A thread without a slot reports null entries.
        EntryValue v = target != nullptr ? loadEntry(target->entries[type]) : EntryValue { RVCRASH_PORT_NULL, 0, 0 };
        uint32_t j = 0;
        for (; j < n; ++j) {
            if (ports[j] == v.port && behaviors[j] == v.behavior && flavors[j] == v.flavor) {
                masks[j] |= 1u << type;
                break;
            }
        }
        if (j == n && n < room) {
            masks[n] = 1u << type;
            ports[n] = v.port;
            behaviors[n] = v.behavior;
            flavors[n] = v.flavor;
            ++n;
        }
    }
    *count = n;
}

rvcrash_kern_return_t swapPorts(rvcrash_task_t task, rvcrash_thread_t thread, bool isThread, rvcrash_exception_mask_t mask,
                                rvcrash_port_t port, rvcrash_exception_behavior_t behavior, rvcrash_thread_state_flavor_t flavor,
                                rvcrash_exception_mask_t* masks, uint32_t* count, rvcrash_port_t* ports,
                                rvcrash_exception_behavior_t* behaviors, rvcrash_thread_state_flavor_t* flavors)
{
    // Beyond the behavior range, only the wide-codes flag and the low two bits may be set.
    if ((mask & ~RVCRASH_EXC_MASK_ALL) != 0 || !validBehavior(behavior) || (behavior & ~(RVCRASH_MACH_EXCEPTION_CODES | 3u)) != 0)
        return RVCRASH_KERN_INVALID_ARGUMENT;
    rvcrash_kern_return_t kr = checkTarget(task, thread, isThread);
    if (kr != RVCRASH_KERN_SUCCESS)
        return kr;
    // The new port must be a live name now; acquiring and releasing only probes it.
    if (rvcrash_port_valid(port)) {
        PortSlot* slot = acquire(port, false);
        if (slot == nullptr)
            return RVCRASH_KERN_INVALID_RIGHT;
        release(slot, false);
    }

    pthread_mutex_lock(&g_tableLock);
    // A thread slot is created only when setting a non-null port; clearing a thread that has no
    // slot needs none.
    PortTarget* target = isThread ? findThreadTarget(thread, port != RVCRASH_PORT_NULL) : &g_taskPorts;
    // The old values are copied before the overwrite, which is what makes this a swap.
    if (masks != nullptr)
        collectEntries(target, mask, masks, count, ports, behaviors, flavors);
    if (target == nullptr && port != RVCRASH_PORT_NULL) {
        pthread_mutex_unlock(&g_tableLock);
        return RVCRASH_KERN_RESOURCE_SHORTAGE;
    }
    if (target != nullptr) {
        // The first add makes the count odd for readers on the fault path, and the second makes it
        // even again after the writes.
        g_tableSeq.fetch_add(1, std::memory_order_acq_rel);
        for (int type = 1; type < RVCRASH_EXC_TYPES_COUNT; ++type) {
            if ((mask & (1u << type)) != 0)
                storeEntry(target->entries[type], { port, behavior, flavor });
        }
        if (isThread)
            releaseEmptyThreadTarget(target);
        g_tableSeq.fetch_add(1, std::memory_order_acq_rel);
    }
    // Runs under the lock, so the hooks match the tables just written.
    syncFaultHooks();
    pthread_mutex_unlock(&g_tableLock);
    return RVCRASH_KERN_SUCCESS;
}

rvcrash_kern_return_t getPorts(rvcrash_task_t task, rvcrash_thread_t thread, bool isThread, rvcrash_exception_mask_t mask,
                               rvcrash_exception_mask_t* masks, uint32_t* count, rvcrash_port_t* ports,
                               rvcrash_exception_behavior_t* behaviors, rvcrash_thread_state_flavor_t* flavors)
{
    if ((mask & ~RVCRASH_EXC_MASK_ALL) != 0)
        return RVCRASH_KERN_INVALID_ARGUMENT;
    rvcrash_kern_return_t kr = checkTarget(task, thread, isThread);
    if (kr != RVCRASH_KERN_SUCCESS)
        return kr;
    pthread_mutex_lock(&g_tableLock);
    collectEntries(isThread ? findThreadTarget(thread, false) : &g_taskPorts, mask, masks, count, ports, behaviors, flavors);
    pthread_mutex_unlock(&g_tableLock);
    return RVCRASH_KERN_SUCCESS;
}

// ---- exception messages ----

bool encodeRequest(uint8_t* buf, uint32_t cap, uint32_t* size, rvcrash_port_t dest, rvcrash_port_t reply,
                   rvcrash_exception_behavior_t behavior, rvcrash_thread_state_flavor_t flavor, rvcrash_thread_t thread,
                   rvcrash_task_t task, rvcrash_exception_type_t exception, const int64_t* codes, uint32_t codeCount,
                   const uint32_t* state, uint32_t stateCount)
{
    rvcrash_exception_behavior_t base = baseBehavior(behavior);
    bool wide = (behavior & RVCRASH_MACH_EXCEPTION_CODES) != 0;
    bool identity = base != RVCRASH_EXCEPTION_STATE;
    // Writing starts after the header, which is filled last once the size is known. A capacity
    // smaller than the header fails at once.
    Writer w { buf, cap, sizeof(rvcrash_msg_header_t), cap >= sizeof(rvcrash_msg_header_t) };
    // Every behavior except STATE carries the thread and task as a descriptor count of 2 and two
    // port descriptors.
    if (identity) {
        w.u32(2);
        writePortDescriptor(&w, static_cast<uint32_t>(thread));
        writePortDescriptor(&w, static_cast<uint32_t>(task));
    }
    w.bytes(kNdrRecord, sizeof(kNdrRecord));
    w.u32(static_cast<uint32_t>(exception));
    w.u32(codeCount);
    for (uint32_t i = 0; i < codeCount; ++i)
        wide ? w.u64(static_cast<uint64_t>(codes[i])) : w.u32(static_cast<uint32_t>(codes[i]));
    if (base != RVCRASH_EXCEPTION_DEFAULT) {
        w.u32(static_cast<uint32_t>(flavor));
        w.u32(stateCount);
        w.bytes(state, 4 * stateCount);
    }
    if (!w.ok)
        return false;
    // The id is the raise id for the code width plus base - 1; the decoder inverts it with base =
    // id - raise id + 1.
    int32_t id = (wide ? RVCRASH_MACH_EXCEPTION_RAISE_ID : RVCRASH_EXCEPTION_RAISE_ID) + static_cast<int32_t>(base) - 1;
    // The remote port is copy-send and the local port make-send-once. The complex bit is set only
    // when port descriptors are present.
    uint32_t bits = kMsgTypeCopySend | (kMsgTypeMakeSendOnce << 8) | (identity ? kMsgBitsComplex : 0);
    writeHeader(buf, bits, w.pos, dest, reply, id);
    *size = w.pos;
    return true;
}

} // namespace

uint32_t rvcrash_thread_state_count()
{
    return RVFRAME_REG_COUNT * 2;
}
static_assert(RVFRAME_REG_COUNT * 2 <= RVCRASH_THREAD_STATE_MAX_COUNT);

// ---- ports ----

rvcrash_kern_return_t rvcrash_port_allocate(rvcrash_port_t* name)
{
    // The port starts without a send right, so sends to it fail until
    // rvcrash_port_insert_send_right is called.
    return allocatePort(name, false);
}

rvcrash_kern_return_t rvcrash_port_insert_send_right(rvcrash_port_t name)
{
    PortSlot* slot = acquire(name, false);
    if (slot == nullptr)
        return RVCRASH_KERN_INVALID_NAME;
    slot->sendRight.store(true);
    release(slot, false);
    return RVCRASH_KERN_SUCCESS;
}

rvcrash_kern_return_t rvcrash_port_deallocate(rvcrash_port_t name)
{
    PortSlot* slot = slotFor(name);
    // The name check rejects stale names early. The compare-exchange lets only one deallocation
    // proceed and makes new acquires back out.
    if (slot == nullptr || slot->name.load() != name)
        return RVCRASH_KERN_INVALID_NAME;
    uint32_t expected = SlotLive;
    if (!slot->state.compare_exchange_strong(expected, SlotDying))
        return RVCRASH_KERN_INVALID_NAME;
    // Waits for sends already in progress, so no message lands after the drain below.
    waitForNoUsers(slot->senders);
    // Whoever waits for an answer to a message still queued hears that none
    // will come.
    uint8_t buf[256];
    for (;;) {
        // MSG_TRUNC returns the full datagram length even past 256 bytes. An empty queue (n < 0)
        // or a datagram shorter than a header ends the drain.
        ssize_t n = recv(slot->fds[0], buf, sizeof(buf), MSG_DONTWAIT | MSG_TRUNC);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < static_cast<ssize_t>(sizeof(rvcrash_msg_header_t)))
            break;
        rvcrash_msg_header_t header;
        memcpy(&header, buf, sizeof(header));
        // The notice goes to the message's reply port. A raiser blocked there receives an id other
        // than its expected reply and returns MIG_REPLY_MISMATCH instead of waiting for good.
        if (rvcrash_port_valid(header.msgh_local_port)) {
            rvcrash_msg_header_t notice { kMsgTypeMakeSendOnce, sizeof(notice), header.msgh_local_port, RVCRASH_PORT_NULL, 0,
                                          RVCRASH_NOTIFY_SEND_ONCE_ID };
            rvcrash_mach_msg(&notice, RVCRASH_MSG_SEND, sizeof(notice), 0, RVCRASH_PORT_NULL);
        }
    }
    // Shutdown wakes receivers blocked in recv, which then read 0 and report the port died. The
    // fds are closed only after those receivers are gone.
    shutdown(slot->fds[0], SHUT_RDWR);
    waitForNoUsers(slot->receivers);
    close(slot->fds[0]);
    close(slot->fds[1]);
    slot->sendRight.store(false);
    slot->name.store(RVCRASH_PORT_NULL);
    slot->state.store(SlotFree);
    return RVCRASH_KERN_SUCCESS;
}

rvcrash_kern_return_t rvcrash_mach_msg(rvcrash_msg_header_t* msg, int options, uint32_t send_size, uint32_t rcv_size,
                                       rvcrash_port_t rcv_name)
{
    if ((options & RVCRASH_MSG_SEND) != 0) {
        if (send_size < sizeof(rvcrash_msg_header_t))
            return RVCRASH_KERN_INVALID_ARGUMENT;
        PortSlot* slot = acquire(msg->msgh_remote_port, false);
        if (slot == nullptr)
            return RVCRASH_MACH_SEND_INVALID_DEST;
        if (!slot->sendRight.load()) {
            release(slot, false);
            return RVCRASH_MACH_SEND_INVALID_RIGHT;
        }
        msg->msgh_size = send_size;
        ssize_t n;
        do {
            // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
            n = send(slot->fds[1], msg, send_size, MSG_NOSIGNAL);
        } while (n < 0 && errno == EINTR);
        release(slot, false);
        // A failed or partial send is reported as an invalid destination.
        if (n != static_cast<ssize_t>(send_size))
            return RVCRASH_MACH_SEND_INVALID_DEST;
    }
    if ((options & RVCRASH_MSG_RCV) != 0) {
        if (rcv_size < sizeof(rvcrash_msg_header_t))
            return RVCRASH_KERN_INVALID_ARGUMENT;
        PortSlot* slot = acquire(rcv_name, true);
        if (slot == nullptr)
            return RVCRASH_MACH_RCV_INVALID_NAME;
        rvcrash_kern_return_t kr = RVCRASH_KERN_SUCCESS;
        for (;;) {
            // Peeking with MSG_TRUNC learns the datagram's full length without consuming it.
            ssize_t n = recv(slot->fds[0], msg, rcv_size, MSG_PEEK | MSG_TRUNC);
            if (n < 0 && errno == EINTR)
                continue;
            // 0 after the deallocation's shutdown, or an error, means the port is gone.
            if (n <= 0) {
                kr = RVCRASH_MACH_RCV_PORT_DIED;
                break;
            }
            if (static_cast<size_t>(n) > rcv_size) {
                // With RCV_LARGE the message stays queued and its size is reported, so the caller
                // can retry with a larger buffer. Without it the message is consumed and lost.
                if ((options & RVCRASH_MSG_RCV_LARGE) != 0) {
                    msg->msgh_size = static_cast<uint32_t>(n);
                } else {
                    while (recv(slot->fds[0], msg, rcv_size, 0) < 0 && errno == EINTR) {
                    }
                }
                kr = RVCRASH_MACH_RCV_TOO_LARGE;
                break;
            }
            do {
                n = recv(slot->fds[0], msg, rcv_size, 0);
            } while (n < 0 && errno == EINTR);
            if (n < static_cast<ssize_t>(sizeof(rvcrash_msg_header_t))) {
                kr = RVCRASH_MACH_RCV_PORT_DIED;
                break;
            }
            msg->msgh_size = static_cast<uint32_t>(n);
            break;
        }
        release(slot, true);
        return kr;
    }
    return RVCRASH_KERN_SUCCESS;
}

// ---- exception ports ----

rvcrash_kern_return_t rvcrash_task_set_exception_ports(rvcrash_task_t task, rvcrash_exception_mask_t mask, rvcrash_port_t port,
                                                       rvcrash_exception_behavior_t behavior, rvcrash_thread_state_flavor_t flavor)
{
    return swapPorts(task, 0, false, mask, port, behavior, flavor, nullptr, nullptr, nullptr, nullptr, nullptr);
}

rvcrash_kern_return_t rvcrash_thread_set_exception_ports(rvcrash_thread_t thread, rvcrash_exception_mask_t mask, rvcrash_port_t port,
                                                         rvcrash_exception_behavior_t behavior, rvcrash_thread_state_flavor_t flavor)
{
    return swapPorts(0, thread, true, mask, port, behavior, flavor, nullptr, nullptr, nullptr, nullptr, nullptr);
}

rvcrash_kern_return_t rvcrash_task_swap_exception_ports(rvcrash_task_t task, rvcrash_exception_mask_t mask, rvcrash_port_t port,
                                                        rvcrash_exception_behavior_t behavior, rvcrash_thread_state_flavor_t flavor,
                                                        rvcrash_exception_mask_t* masks, uint32_t* count, rvcrash_port_t* ports,
                                                        rvcrash_exception_behavior_t* behaviors, rvcrash_thread_state_flavor_t* flavors)
{
    return swapPorts(task, 0, false, mask, port, behavior, flavor, masks, count, ports, behaviors, flavors);
}

rvcrash_kern_return_t rvcrash_thread_swap_exception_ports(rvcrash_thread_t thread, rvcrash_exception_mask_t mask, rvcrash_port_t port,
                                                          rvcrash_exception_behavior_t behavior, rvcrash_thread_state_flavor_t flavor,
                                                          rvcrash_exception_mask_t* masks, uint32_t* count, rvcrash_port_t* ports,
                                                          rvcrash_exception_behavior_t* behaviors, rvcrash_thread_state_flavor_t* flavors)
{
    return swapPorts(0, thread, true, mask, port, behavior, flavor, masks, count, ports, behaviors, flavors);
}

rvcrash_kern_return_t rvcrash_task_get_exception_ports(rvcrash_task_t task, rvcrash_exception_mask_t mask, rvcrash_exception_mask_t* masks,
                                                       uint32_t* count, rvcrash_port_t* ports, rvcrash_exception_behavior_t* behaviors,
                                                       rvcrash_thread_state_flavor_t* flavors)
{
    return getPorts(task, 0, false, mask, masks, count, ports, behaviors, flavors);
}

rvcrash_kern_return_t rvcrash_thread_get_exception_ports(rvcrash_thread_t thread, rvcrash_exception_mask_t mask, rvcrash_exception_mask_t* masks,
                                                         uint32_t* count, rvcrash_port_t* ports, rvcrash_exception_behavior_t* behaviors,
                                                         rvcrash_thread_state_flavor_t* flavors)
{
    return getPorts(0, thread, true, mask, masks, count, ports, behaviors, flavors);
}

rvcrash_kern_return_t rvcrash_thread_get_state(rvcrash_thread_t thread, rvcrash_thread_state_flavor_t flavor, uint32_t* state,
                                               uint32_t* count)
{
    // count is the caller's capacity in state words on entry, and the words written on return.
    if (flavor != RVCRASH_THREAD_STATE_FLAVOR || *count < rvcrash_thread_state_count())
        return RVCRASH_KERN_INVALID_ARGUMENT;
    const ucontext_t* uap = nullptr;
    // A thread waiting in the fault handler is read from its saved signal context; any other
    // thread goes through rvcrash_async_thread_get_state.
    for (const auto& w : g_waiting) {
        if (thread != 0 && w.thread.load() == thread) {
            uap = w.uap.load();
            break;
        }
    }
    if (uap == nullptr)
        uap = rvcrash_async_thread_get_state(thread);
    if (uap == nullptr)
        return RVCRASH_KERN_FAILURE;
    stateFromContext(uap, state);
    *count = rvcrash_thread_state_count();
    return RVCRASH_KERN_SUCCESS;
}

// ---- exception messages ----

bool rvcrash_exception_request_decode(const void* message, uint32_t size, rvcrash_exception_request* out)
{
    memset(out, 0, sizeof(*out));
    if (size < sizeof(rvcrash_msg_header_t))
        return false;
    rvcrash_msg_header_t header;
    memcpy(&header, message, sizeof(header));
    int32_t id = header.msgh_id;
    // Each code width owns three consecutive ids, one per behavior kind.
    bool wide = id >= RVCRASH_MACH_EXCEPTION_RAISE_ID && id < RVCRASH_MACH_EXCEPTION_RAISE_ID + 3;
    bool narrow = id >= RVCRASH_EXCEPTION_RAISE_ID && id < RVCRASH_EXCEPTION_RAISE_ID + 3;
    if (!wide && !narrow)
        return false;
    auto base = static_cast<rvcrash_exception_behavior_t>(id - (wide ? RVCRASH_MACH_EXCEPTION_RAISE_ID : RVCRASH_EXCEPTION_RAISE_ID) + 1);
    // Reading is limited to the smaller of the buffer size and the size the header claims.
    Reader r { static_cast<const uint8_t*>(message), size < header.msgh_size ? size : header.msgh_size,
               sizeof(rvcrash_msg_header_t), true };
    out->id = id;
    out->reply_port = header.msgh_local_port;
    out->behavior = base | (wide ? static_cast<uint32_t>(RVCRASH_MACH_EXCEPTION_CODES) : 0u);
    if (base != RVCRASH_EXCEPTION_STATE) {
        // Each port descriptor is three words, and only the name word is kept.
        if (r.u32() != 2)
            return false;
        out->thread = static_cast<rvcrash_thread_t>(r.u32());
        r.u32();
        r.u32();
        out->task = static_cast<rvcrash_task_t>(r.u32());
        r.u32();
        r.u32();
    }
    uint8_t ndr[8];
    r.bytes(ndr, sizeof(ndr));
    out->exception = static_cast<rvcrash_exception_type_t>(r.u32());
    out->code_count = r.u32();
    // At most two codes fit in out->codes. Narrow codes are sign-extended from 32 bits.
    if (!r.ok || out->code_count > 2)
        return false;
    for (uint32_t i = 0; i < out->code_count; ++i)
        out->codes[i] = wide ? static_cast<int64_t>(r.u64()) : static_cast<int64_t>(static_cast<int32_t>(r.u32()));
    if (base != RVCRASH_EXCEPTION_DEFAULT) {
        out->flavor = static_cast<rvcrash_thread_state_flavor_t>(r.u32());
        out->state_count = r.u32();
        // state_count is bounded before the copy so it cannot overrun out->state.
        if (!r.ok || out->state_count > RVCRASH_THREAD_STATE_MAX_COUNT)
            return false;
        r.bytes(out->state, 4 * out->state_count);
    }
    return r.ok;
}

rvcrash_kern_return_t rvcrash_exception_reply(const rvcrash_exception_request* request, rvcrash_kern_return_t answer,
                                              const uint32_t* new_state, uint32_t new_state_count)
{
    if (!rvcrash_port_valid(request->reply_port))
        return RVCRASH_MACH_SEND_INVALID_DEST;
    // Room for the header, the NDR record (8 bytes), answer, flavor and count (4 each), and the
    // largest state.
    uint8_t buf[sizeof(rvcrash_msg_header_t) + 20 + 4 * RVCRASH_THREAD_STATE_MAX_COUNT];
    Writer w { buf, sizeof(buf), sizeof(rvcrash_msg_header_t), true };
    w.bytes(kNdrRecord, sizeof(kNdrRecord));
    w.u32(static_cast<uint32_t>(answer));
    if (baseBehavior(request->behavior) != RVCRASH_EXCEPTION_DEFAULT) {
        // Without new state, or with too much, the request's own state is echoed back, so the
        // faulting thread's registers are written back unchanged.
        if (new_state == nullptr || new_state_count > RVCRASH_THREAD_STATE_MAX_COUNT) {
            new_state = request->state;
            new_state_count = request->state_count;
        }
        w.u32(static_cast<uint32_t>(request->flavor));
        w.u32(new_state_count);
        w.bytes(new_state, 4 * new_state_count);
    }
    // The id is the request id plus RVCRASH_EXCEPTION_REPLY_OFFSET, which rvcrash_exception_raise
    // checks.
    writeHeader(buf, kMsgTypeMakeSendOnce, w.pos, request->reply_port, RVCRASH_PORT_NULL, request->id + RVCRASH_EXCEPTION_REPLY_OFFSET);
    return rvcrash_mach_msg(reinterpret_cast<rvcrash_msg_header_t*>(buf), RVCRASH_MSG_SEND, w.pos, 0, RVCRASH_PORT_NULL);
}

rvcrash_kern_return_t rvcrash_exception_raise(rvcrash_port_t port, rvcrash_exception_behavior_t behavior,
                                              rvcrash_thread_state_flavor_t flavor, rvcrash_thread_t thread, rvcrash_task_t task,
                                              rvcrash_exception_type_t exception, const int64_t* codes, uint32_t code_count,
                                              uint32_t* state, uint32_t* state_count)
{
    if (!validBehavior(behavior) || code_count > 2)
        return RVCRASH_KERN_INVALID_ARGUMENT;
    bool withState = baseBehavior(behavior) != RVCRASH_EXCEPTION_DEFAULT;
    // state_count is the capacity in words on entry and the returned count on success.
    uint32_t stateCount = withState ? *state_count : 0;
    if (stateCount > RVCRASH_THREAD_STATE_MAX_COUNT)
        return RVCRASH_KERN_INVALID_ARGUMENT;

    rvcrash_port_t reply;
    // A fresh reply port per raise, created with a send right so the handler can answer. It is
    // deallocated whatever the outcome.
    rvcrash_kern_return_t kr = allocatePort(&reply, true);
    if (kr != RVCRASH_KERN_SUCCESS)
        return kr;
    // The same buffer holds the request and then the reply.
    alignas(8) uint8_t buf[128 + 4 * RVCRASH_THREAD_STATE_MAX_COUNT];
    uint32_t size = 0;
    if (!encodeRequest(buf, sizeof(buf), &size, port, reply, behavior, flavor, thread, task, exception, codes, code_count, state,
                       stateCount)) {
        rvcrash_port_deallocate(reply);
        return RVCRASH_KERN_INVALID_ARGUMENT;
    }
    int32_t requestId;
    // The request id is copied before the reply overwrites the buffer.
    memcpy(&requestId, buf + offsetof(rvcrash_msg_header_t, msgh_id), sizeof(requestId));
    auto* msg = reinterpret_cast<rvcrash_msg_header_t*>(buf);
    // Sends, then blocks on the reply port until a reply arrives or the port dies.
    kr = rvcrash_mach_msg(msg, RVCRASH_MSG_SEND | RVCRASH_MSG_RCV, size, sizeof(buf), reply);
    rvcrash_port_deallocate(reply);
    if (kr != RVCRASH_KERN_SUCCESS)
        return kr;
    // Any other id, such as the notice sent when the destination was deallocated with this request
    // still queued, is a mismatch.
    if (msg->msgh_id != requestId + RVCRASH_EXCEPTION_REPLY_OFFSET)
        return RVCRASH_MIG_REPLY_MISMATCH;
    Reader r { buf, msg->msgh_size, sizeof(rvcrash_msg_header_t), true };
    uint8_t ndr[8];
    r.bytes(ndr, sizeof(ndr));
    auto answer = static_cast<rvcrash_kern_return_t>(r.u32());
    if (!r.ok)
        return RVCRASH_MIG_REPLY_MISMATCH;
    // Registers come back only on a success answer for behaviors that carry state.
    if (withState && answer == RVCRASH_KERN_SUCCESS) {
        r.u32(); // flavor
        uint32_t newCount = r.u32();
        // A reply may not return more state words than the caller's buffer holds.
        if (!r.ok || newCount > *state_count)
            return RVCRASH_MIG_REPLY_MISMATCH;
        r.bytes(state, 4 * newCount);
        if (!r.ok)
            return RVCRASH_MIG_REPLY_MISMATCH;
        *state_count = newCount;
    }
    return answer;
}
