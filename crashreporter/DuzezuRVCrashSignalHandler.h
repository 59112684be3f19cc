#pragma once
// The process-wide handler of the fatal signals and its alternate stack.

#include "platform/foundation/Error.h"

#include <csignal>
#include <ucontext.h>

using DuzezuRVCrashSignalHandlerCallback = void (*)(int signo, siginfo_t* info, ucontext_t* uap, void* context);

class DuzezuRVCrashSignalHandler {
public:
    // The fatal signals, in the order they are registered.
    static constexpr int kFatalSignals[6] = { SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGSEGV, SIGTRAP };
    static constexpr size_t kAlternateStackSize = 65536;

    // Made on the first call; null when its stack cannot be allocated.
    static DuzezuRVCrashSignalHandler* sharedHandler();

    // Installs the alternate stack and the six fatal signals' handler, which
    // calls `callback` with `context`. Once only: a second call throws.
    bool registerHandlerWithCallback(DuzezuRVCrashSignalHandlerCallback callback, void* context, platform::Error* error);
    bool registerHandlerForSignal(int signo, platform::Error* error);

    DuzezuRVCrashSignalHandler(const DuzezuRVCrashSignalHandler&) = delete;
    DuzezuRVCrashSignalHandler& operator=(const DuzezuRVCrashSignalHandler&) = delete;

private:
    DuzezuRVCrashSignalHandler() = default;
    stack_t _sigstk {};
};
