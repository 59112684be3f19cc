// Enables the crash reporter and dies the way the first argument says.
// Prints the crash report path first so the parent knows where to look.

#include "crashreporter/DuzezuRVCrashReporter.h"

#include <QCoreApplication>

#include <atomic>
#include <dlfcn.h>
#include <link.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

volatile uintptr_t g_badAddress = 16;
volatile int g_zero = 0;
volatile int g_one = 1;

// Each crashing function keeps a local on its stack, so it has a frame record
// of its own even where the compiler drops frames of trivial leaves.
#define KEEP_FRAME volatile int frameMarker = 0; (void)frameMarker

extern "C" {

__attribute__((noinline)) void crashchild_crash_segv()
{
    KEEP_FRAME;
    *reinterpret_cast<volatile int*>(g_badAddress) = 1;
}

__attribute__((noinline)) void crashchild_crash_bus()
{
    KEEP_FRAME;
    char path[] = "/tmp/crashchild_bus.XXXXXX";
    int fd = mkstemp(path);
    unlink(path);
    // A mapping past the end of an empty file faults with SIGBUS.
    auto* p = static_cast<volatile char*>(mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    p[0] = 1;
}

// The division must reach the processor, not the undefined-behaviour sanitizer.
__attribute__((noinline, no_sanitize("undefined"))) void crashchild_crash_fpe()
{
    KEEP_FRAME;
    volatile int result = g_one / g_zero;
    (void)result;
}

__attribute__((noinline)) void crashchild_crash_ill()
{
    KEEP_FRAME;
    __builtin_trap();
}

__attribute__((noinline)) void crashchild_crash_trap()
{
    KEEP_FRAME;
    asm volatile("int3");
}

__attribute__((noinline)) void crashchild_crash_abrt()
{
    KEEP_FRAME;
    abort();
}

__attribute__((noinline)) void crashchild_throw()
{
    throw std::runtime_error("the alarm exploded");
}

std::atomic<int> g_parked { 0 };

void* parkedThread(void*)
{
    ++g_parked;
    for (;;)
        pause();
    return nullptr;
}

// Whether a thread of this process waits in the system call `nr` (with the
// first argument `arg`, unless it is -1). Reads /proc without allocating:
// the allocator's lock may be held.
bool blockedIn(pid_t tid, long nr, long arg = -1)
{
    char path[64];
    snprintf(path, sizeof(path), "/proc/self/task/%d/syscall", static_cast<int>(tid));
    int fd = open(path, O_RDONLY);
    if (fd < 0)
        return false;
    char text[256];
    ssize_t n = read(fd, text, sizeof(text) - 1);
    close(fd);
    if (n <= 0)
        return false;
    text[n] = 0;
    char* rest = nullptr;
    if (strtol(text, &rest, 10) != nr || rest == text)
        return false;
    return arg == -1 || strtol(rest, nullptr, 16) == arg;
}

void waitUntilBlockedIn(pid_t tid, long nr, long arg = -1)
{
    while (!blockedIn(tid, nr, arg))
        usleep(1000);
}

std::atomic<pid_t> g_holderTid { 0 };
std::atomic<pid_t> g_mainTid { 0 };

// Holds the main arena's lock: malloc_stats prints under it, and stderr is a
// full pipe, so the print never finishes.
void* holdMallocLock(void*)
{
    g_holderTid = gettid();
    malloc_stats();
    return nullptr;
}

pthread_t g_mainThread;

// Crashes the main thread once it waits for the lock the holder keeps.
void* crashMainLater(void*)
{
    waitUntilBlockedIn(g_mainTid, SYS_futex);
    pthread_kill(g_mainThread, SIGSEGV);
    return nullptr;
}

// Prints the header address of every object the loader has now, as the
// crash log should list them.
int printLoaded(dl_phdr_info* info, size_t, void*)
{
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        if (info->dlpi_phdr[i].p_type == PT_LOAD) {
            printf("loaded %llx\n", static_cast<unsigned long long>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr));
            break;
        }
    }
    return 0;
}

} // extern "C"

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationDomain(QStringLiteral("example.test"));
    QCoreApplication::setApplicationName(QStringLiteral("CrashChild"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.2.3"));
    if (argc < 2)
        return 2;
    const char* mode = argv[1];
    const bool images = strcmp(mode, "images") == 0;
    // images <library loaded after enabling> <library unloaded after it>
    void* dropped = nullptr;
    if (images && (argc < 4 || (dropped = dlopen(argv[3], RTLD_NOW)) == nullptr))
        return 6;

    DuzezuRVCrashReporter* reporter = DuzezuRVCrashReporter::sharedReporter();
    platform::Error error;
    if (!reporter->enableCrashReporterAndReturnError(&error)) {
        fprintf(stderr, "enable failed: %s\n", qPrintable(error.description()));
        return 3;
    }
    printf("%s\n", qPrintable(reporter->crashReportPath()));
    fflush(stdout);

    if (images) {
        void* kept = dlopen(argv[2], RTLD_NOW);
        auto crash = kept != nullptr ? reinterpret_cast<void (*)(volatile int*)>(dlsym(kept, "crashplugin_crash")) : nullptr;
        if (crash == nullptr || dlclose(dropped) != 0)
            return 7;
        printf("dropped %s\n", dlopen(argv[3], RTLD_NOW | RTLD_NOLOAD) == nullptr ? "unloaded" : "still loaded");
        printf("crash %llx\n", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(crash)));
        dl_iterate_phdr(printLoaded, nullptr);
        fflush(stdout);
        crash(reinterpret_cast<volatile int*>(g_badAddress));
        return 1;
    }

    int extraThreads = argc > 2 ? atoi(argv[2]) : 0;
    for (int i = 0; i < extraThreads; ++i) {
        pthread_t t;
        pthread_create(&t, nullptr, parkedThread, nullptr);
    }
    while (g_parked.load() < extraThreads)
        usleep(1000);

    if (strcmp(mode, "segv") == 0)
        crashchild_crash_segv();
    else if (strcmp(mode, "bus") == 0)
        crashchild_crash_bus();
    else if (strcmp(mode, "fpe") == 0)
        crashchild_crash_fpe();
    else if (strcmp(mode, "ill") == 0)
        crashchild_crash_ill();
    else if (strcmp(mode, "trap") == 0)
        crashchild_crash_trap();
    else if (strcmp(mode, "abrt") == 0)
        crashchild_crash_abrt();
    else if (strcmp(mode, "exception") == 0)
        crashchild_throw();
    else if (strcmp(mode, "malloclock") == 0) {
        int fds[2];
        if (pipe(fds) != 0)
            return 4;
        fcntl(fds[1], F_SETFL, O_NONBLOCK);
        char block[4096] = {};
        while (write(fds[1], block, sizeof(block)) > 0) {
        }
        fcntl(fds[1], F_SETFL, 0);
        dup2(fds[1], STDERR_FILENO);
        // The killer thread first: making a thread needs the allocator.
        pthread_t holder, killer;
        g_mainThread = pthread_self();
        g_mainTid = gettid();
        pthread_create(&killer, nullptr, crashMainLater, nullptr);
        pthread_create(&holder, nullptr, holdMallocLock, nullptr);
        while (g_holderTid.load() == 0)
            usleep(1000);
        waitUntilBlockedIn(g_holderTid, SYS_write, STDERR_FILENO);
        // Blocks on the arena lock until the signal arrives.
        // Large enough to bypass the per-thread cache and take the arena lock.
        void* p = malloc(20000);
        printf("malloc returned %p: the lock was not held\n", p);
        return 5;
    }
    return 1;
}
