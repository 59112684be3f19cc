// Registers the exception server and then faults the way the first argument
// says. Reports what happened as "key=value" lines on standard output.

#include "crashreporter/DuzezuRVCrashMachExceptionServer.h"
#include "crashreporter/RVFrameCursor.h"

#include <atomic>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// Writes each line with one write() to the output descriptor, bypassing stdio buffering, so
// nothing waits in a buffer when the process ends by a signal or by _exit.
void say(const char* format, ...)
{
    char line[256];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(line, sizeof(line) - 1, format, args);
    va_end(args);
    if (n < 0)
        return;
    // vsnprintf returns the full length it wanted, so a longer message is cut. For n = 300, len
    // becomes 254 and the newline lands at line[254], inside the 256-byte buffer.
    size_t len = static_cast<size_t>(n) < sizeof(line) - 1 ? static_cast<size_t>(n) : sizeof(line) - 2;
    line[len] = '\n';
    ssize_t written = write(STDOUT_FILENO, line, len + 1);
    (void)written;
}

// The page is mapped PROT_NONE in main, so any store to it faults until something makes it
// writable.
volatile int* g_page = nullptr;
// Stays 0 until main has got past its fault; the callback reports waiting=1 while it is 0, and
// helperThread waits on it.
std::atomic<int> g_progress { 0 };
volatile uintptr_t g_pcAfterTrap = 0;

// A breakpoint trap; the address after it is where the thread resumes.
__attribute__((noinline)) void breakpoint()
{
    // Stores the address of the label just after int3 before trapping, so a handler that reads the
    // thread's state can compare its pc with g_pcAfterTrap.
    asm volatile("leaq 1f(%%rip), %%rax\n\t"
                 "movq %%rax, %0\n\t"
                 "int3\n"
                 "1:\n"
                 : "=m"(g_pcAfterTrap)
                 :
                 : "rax", "memory");
}

// answer is what the callback returns to the server. fixPage makes the callback open the page for
// reading and writing before returning, so a store that runs again on that page succeeds.
struct CallbackPlan {
    bool answer = true;
    bool fixPage = false;
};
CallbackPlan g_plan;

bool exceptionCallback(rvcrash_task_t task, rvcrash_thread_t thread, rvcrash_exception_type_t type, const int64_t* codes,
                       uint32_t codeCount, void*)
{
    // task_ok tells whether the task passed in is this process. server is the thread running the
    // callback, printed beside the faulting thread.
    say("callback type=%d codes=%u code0=%lld code1=%llx task_ok=%d thread=%d server=%d waiting=%d", type, codeCount,
        static_cast<long long>(codes[0]), static_cast<unsigned long long>(codes[1]), task == rvcrash_task_self() ? 1 : 0,
        thread, rvcrash_thread_self(), g_progress.load() == 0 ? 1 : 0);
    if (g_plan.fixPage)
        mprotect(const_cast<int*>(g_page), 4096, PROT_READ | PROT_WRITE);
    return g_plan.answer;
}

// Stands for a handler installed before the server. It exits with 42 on SIGSEGV and simply returns
// for any other signal.
void previousSigaction(int signo, siginfo_t*, void*)
{
    say("previous sigaction signal=%d thread=%d", signo, rvcrash_thread_self());
    if (signo == SIGSEGV)
        _exit(42);
}

void installPrevious(int signo)
{
    struct sigaction sa {};
    sa.sa_sigaction = previousSigaction;
    sa.sa_flags = SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    sigaction(signo, &sa, nullptr);
}

DuzezuRVCrashMachExceptionServer g_server;

// Thread 0, the default, is what every mode but thread-only passes; thread-only passes the
// helper's id.
bool registerServer(rvcrash_thread_t thread = 0)
{
    platform::Error error;
    if (!g_server.registerHandlerForTask(rvcrash_task_self(), thread, exceptionCallback, nullptr, &error)) {
        say("register failed: %s", qPrintable(error.description()));
        return false;
    }
    return true;
}

// An earlier handler on its own port: prints what it was sent and handles it.
void* earlierHandler(void* arg)
{
    // Receives on its own port into an aligned 1024-byte buffer and skips messages that do not
    // decode. It replies with success to each request and stops only when a receive fails.
    auto port = static_cast<rvcrash_port_t>(reinterpret_cast<uintptr_t>(arg));
    alignas(8) uint8_t buf[1024];
    auto* msg = reinterpret_cast<rvcrash_msg_header_t*>(buf);
    for (;;) {
        if (rvcrash_mach_msg(msg, RVCRASH_MSG_RCV, 0, sizeof(buf), port) != RVCRASH_KERN_SUCCESS)
            return nullptr;
        rvcrash_exception_request request;
        if (!rvcrash_exception_request_decode(buf, msg->msgh_size, &request))
            continue;
        uint64_t pc = 0;
        // The state has two elements per register, so the pc lies at 2 * RVFRAME_REG_PC and needs
        // at least 2 * (RVFRAME_REG_PC + 1) of them.
        if (request.state_count >= 2 * (RVFRAME_REG_PC + 1))
            memcpy(&pc, request.state + 2 * RVFRAME_REG_PC, sizeof(pc));
        say("forwarded id=%d type=%d code0=%lld thread=%d flavor=%d pc_ok=%d", request.id, request.exception,
            static_cast<long long>(request.codes[0]), request.thread, request.flavor, pc != 0 && pc == g_pcAfterTrap ? 1 : 0);
        rvcrash_exception_reply(&request, RVCRASH_KERN_SUCCESS);
    }
}

void* helperThread(void* arg)
{
    // Publishes its thread id for main, then traps only once main has set g_progress.
    auto* tid = static_cast<std::atomic<int>*>(arg);
    tid->store(rvcrash_thread_self());
    while (g_progress.load() == 0)
        usleep(1000);
    breakpoint();
    say("helper resumed");
    return nullptr;
}

// The earlier port takes breakpoint exceptions with the given behaviour before the server
// registers, so it is the handler already in place. The server's callback then declines with
// answer false. The return values 4, 5 and 3 tell which setup step failed.
int forwardTo(rvcrash_exception_behavior_t behavior)
{
    rvcrash_port_t port;
    if (rvcrash_port_allocate(&port) != RVCRASH_KERN_SUCCESS || rvcrash_port_insert_send_right(port) != RVCRASH_KERN_SUCCESS)
        return 4;
    pthread_t t;
    // The receiving thread starts before the port is installed, so no exception sent there waits
    // without a receiver.
    pthread_create(&t, nullptr, earlierHandler, reinterpret_cast<void*>(static_cast<uintptr_t>(port)));
    if (rvcrash_task_set_exception_ports(rvcrash_task_self(), 1u << RVCRASH_EXC_BREAKPOINT, port, behavior, RVCRASH_THREAD_STATE_FLAVOR)
        != RVCRASH_KERN_SUCCESS)
        return 5;
    g_plan.answer = false;
    if (!registerServer())
        return 3;
    say("main thread=%d", rvcrash_thread_self());
    breakpoint();
    say("resumed");
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    const char* mode = argv[1];
    g_page = static_cast<volatile int*>(mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    say("main thread=%d page=%llx", rvcrash_thread_self(), static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(g_page)));

    if (strcmp(mode, "segv-fixed") == 0) {
        g_plan.fixPage = true;
        if (!registerServer())
            return 3;
        *g_page = 42;
        // Set only after the faulting store, so the callback saw waiting=1.
        g_progress = 1;
        say("resumed value=%d", *g_page);
    } else if (strcmp(mode, "trap-handled") == 0) {
        if (!registerServer())
            return 3;
        breakpoint();
        say("resumed");
    } else if (strcmp(mode, "segv-unhandled") == 0 || strcmp(mode, "segv-previous") == 0) {
        if (strcmp(mode, "segv-previous") == 0)
            installPrevious(SIGSEGV);
        // The callback declines, so the fault goes on past the server; segv-previous also has
        // previousSigaction in place for it.
        g_plan.answer = false;
        if (!registerServer())
            return 3;
        *g_page = 42;
        say("resumed");
    } else if (strcmp(mode, "abort") == 0) {
        if (!registerServer())
            return 3;
        abort();
    } else if (strcmp(mode, "raise-segv") == 0) {
        if (!registerServer())
            return 3;
        raise(SIGSEGV);
        say("resumed");
    } else if (strcmp(mode, "thread-only") == 0) {
        // The main thread's own trap reaches this earlier SIGTRAP action. g_progress is set only
        // after it, so the helper traps after main's trap.
        installPrevious(SIGTRAP);
        std::atomic<int> helper { 0 };
        pthread_t t;
        pthread_create(&t, nullptr, helperThread, &helper);
        while (helper.load() == 0)
            usleep(1000);
        say("helper thread=%d", helper.load());
        if (!registerServer(helper.load()))
            return 3;
        breakpoint(); // the main thread's trap is not the server's
        say("main resumed");
        g_progress = 1;
        pthread_join(t, nullptr);
    } else if (strcmp(mode, "forward-default") == 0) {
        return forwardTo(RVCRASH_EXCEPTION_DEFAULT);
    } else if (strcmp(mode, "forward-state") == 0) {
        return forwardTo(RVCRASH_EXCEPTION_STATE);
    } else if (strcmp(mode, "forward-identity") == 0) {
        return forwardTo(RVCRASH_EXCEPTION_STATE_IDENTITY);
    } else if (strcmp(mode, "forward-wide") == 0) {
        return forwardTo(RVCRASH_EXCEPTION_DEFAULT | RVCRASH_MACH_EXCEPTION_CODES);
    } else if (strcmp(mode, "large-message") == 0) {
        if (!registerServer())
            return 3;
        rvcrash_exception_mask_t masks[RVCRASH_EXC_MAX_HANDLERS];
        rvcrash_port_t ports[RVCRASH_EXC_MAX_HANDLERS];
        rvcrash_exception_behavior_t behaviors[RVCRASH_EXC_MAX_HANDLERS];
        rvcrash_thread_state_flavor_t flavors[RVCRASH_EXC_MAX_HANDLERS];
        uint32_t count = RVCRASH_EXC_MAX_HANDLERS;
        // Reads back the breakpoint port now in place, and sends it a 10000-byte message of zeros
        // after a header, with a reply port of its own.
        rvcrash_task_get_exception_ports(rvcrash_task_self(), 1u << RVCRASH_EXC_BREAKPOINT, masks, &count, ports, behaviors, flavors);
        rvcrash_port_t reply;
        rvcrash_port_allocate(&reply);
        rvcrash_port_insert_send_right(reply);
        static uint8_t junk[10000];
        rvcrash_msg_header_t header { 0, sizeof(junk), ports[0], reply, 0, 7 };
        memcpy(junk, &header, sizeof(header));
        auto* msg = reinterpret_cast<rvcrash_msg_header_t*>(junk);
        rvcrash_kern_return_t kr = rvcrash_mach_msg(msg, RVCRASH_MSG_SEND | RVCRASH_MSG_RCV, sizeof(junk), sizeof(junk), reply);
        int32_t answer = 0;
        // The value read is the 32-bit word 8 bytes past the reply's header. A breakpoint follows
        // and prints "resumed" if the thread resumes.
        memcpy(&answer, junk + sizeof(header) + 8, sizeof(answer));
        say("junk kr=%d reply_id=%d answer=%d", kr, msg->msgh_id, answer);
        breakpoint();
        say("resumed");
    } else {
        // An unknown mode returns 2, the same as a missing argument.
        return 2;
    }
    return 0;
}
