/*
 * Installs one process-wide handler for the six fatal signals, which runs on its own alternate
 * stack. sharedHandler makes the single instance and its 64 KiB stack on first use.
 * registerHandlerWithCallback stores the callback and context in file-level globals, enables the
 * alternate stack and registers fatal_signal_handler for each signal. On a fatal signal that
 * function restores the default actions, calls the stored callback and re-raises the signal.
 */
#include "crashreporter/DuzezuRVCrashSignalHandler.h"
#include "crashreporter/DuzezuRVCrashReporter.h"

#include "platform/foundation/Log.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

DuzezuRVCrashSignalHandler* g_sharedHandler = nullptr;
bool g_registered = false;
DuzezuRVCrashSignalHandlerCallback g_callback = nullptr;
void* g_callbackContext = nullptr;

void fatal_signal_handler(int signo, siginfo_t* info, void* uapVoid)
{
    // Back to the default actions first, so a fault inside the rest of this
    // handler ends the process.
    for (int sig : DuzezuRVCrashSignalHandler::kFatalSignals) {
        struct sigaction sa;
        memset(&sa, 0, sizeof(sa));
        sa.sa_handler = SIG_DFL;
        sigemptyset(&sa.sa_mask);
        sigaction(sig, &sa, nullptr);
    }
    // The callback and context live in globals because a signal handler gets no user pointer. They
    // are set before any sigaction call.
    if (g_callback != nullptr)
        g_callback(signo, info, static_cast<ucontext_t*>(uapVoid), g_callbackContext);
    // signo stays blocked while its handler runs, so raise leaves it pending. The restored default
    // action then ends the process once the handler returns.
    raise(signo);
}

} // namespace

DuzezuRVCrashSignalHandler* DuzezuRVCrashSignalHandler::sharedHandler()
{
    if (g_sharedHandler == nullptr) {
        // A newly made handler starts unregistered, with no callback.
        g_registered = false;
        g_callback = nullptr;
        g_callbackContext = nullptr;
        void* stack = malloc(kAlternateStackSize);
        if (stack == nullptr)
            return nullptr;
        auto* handler = new DuzezuRVCrashSignalHandler();
        handler->_sigstk.ss_sp = stack;
        handler->_sigstk.ss_size = kAlternateStackSize;
        handler->_sigstk.ss_flags = 0;
        g_sharedHandler = handler;
    }
    return g_sharedHandler;
}

bool DuzezuRVCrashSignalHandler::registerHandlerWithCallback(DuzezuRVCrashSignalHandlerCallback callback, void* context,
                                                              platform::Error* error)
{
    if (g_registered)
        throw RVCrashReporterException("Signal handler has already been registered");
    // The flag is set before the steps that can fail, so a failed registration still makes a later
    // call throw.
    g_registered = true;
    g_callback = callback;
    g_callbackContext = context;

    if (sigaltstack(&_sigstk, nullptr) != 0) {
        if (error != nullptr)
            *error = rvcrash_make_posix_error(errno, QStringLiteral("Could not initialize alternative signal stack"));
        return false;
    }
    for (int sig : kFatalSignals) {
        if (!registerHandlerForSignal(sig, error))
            return false;
    }
    return true;
}

bool DuzezuRVCrashSignalHandler::registerHandlerForSignal(int signo, platform::Error* error)
{
    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_sigaction = fatal_signal_handler;
    // SA_ONSTACK runs the handler on the sigaltstack stack, so a SIGSEGV caused by stack overflow
    // still has room to run.
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    if (sigaction(signo, &sa, nullptr) != 0) {
        int err = errno;
        if (error != nullptr)
            *error = rvcrash_make_posix_error(err, QStringLiteral("Failed to register signal handler"));
        platform::consoleLog(QStringLiteral("Signal registration for %1 failed: %2")
                                 .arg(QString::fromLocal8Bit(strsignal(signo)), QString::fromLocal8Bit(strerror(err))));
        return false;
    }
    return true;
}
