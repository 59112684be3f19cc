#pragma once
// Catches the exceptions of the task, or of one of its threads, on a server
// thread of its own before they become signals. Each exception goes to the
// callback; when that does not handle it, it goes on to the handler that was
// registered before. A capture path beside the signal handler, which the
// reporter itself does not use.

#include "crashreporter/RVCrashExceptionPorts.h"
#include "platform/foundation/Error.h"

#include <atomic>
#include <pthread.h>

// True when the exception is handled: the faulting thread then resumes where
// it stopped. Runs on the server thread while the faulting thread waits.
using DuzezuRVCrashMachExceptionCallback = bool (*)(rvcrash_task_t task, rvcrash_thread_t thread, rvcrash_exception_type_t exceptionType,
                                                    const int64_t* codes, uint32_t codeCount, void* context);

// The handlers in place before registration, as the swap returned them.
struct rvcrash_exception_handler_state {
    uint32_t count;
    rvcrash_exception_mask_t masks[RVCRASH_EXC_MAX_HANDLERS];
    rvcrash_port_t ports[RVCRASH_EXC_MAX_HANDLERS];
    rvcrash_exception_behavior_t behaviors[RVCRASH_EXC_MAX_HANDLERS];
    rvcrash_thread_state_flavor_t flavors[RVCRASH_EXC_MAX_HANDLERS];
};

struct rvcrash_exception_server_context {
    rvcrash_task_t task_port;
    rvcrash_thread_t thread_port;  // 0: the whole task
    rvcrash_port_t server_port;
    rvcrash_exception_mask_t exception_mask;
    DuzezuRVCrashMachExceptionCallback callback;
    void* callback_context;
    pthread_mutex_t lock;
    pthread_cond_t server_cond;
    bool server_init_done;
    rvcrash_kern_return_t server_init_result;
    std::atomic<uint32_t> server_should_stop;
    bool server_stop_done;
    rvcrash_kern_return_t server_stop_result;
    rvcrash_exception_handler_state prev_handler_state;
};

class DuzezuRVCrashMachExceptionServer {
public:
    // Bad access, bad instruction, arithmetic and breakpoint.
    static constexpr rvcrash_exception_mask_t kExceptionMask = 0x4E;
    static constexpr int32_t kTerminationMessageId = 5395;

    DuzezuRVCrashMachExceptionServer() = default;
    // Stops a server still running.
    ~DuzezuRVCrashMachExceptionServer();
    DuzezuRVCrashMachExceptionServer(const DuzezuRVCrashMachExceptionServer&) = delete;
    DuzezuRVCrashMachExceptionServer& operator=(const DuzezuRVCrashMachExceptionServer&) = delete;

    // Takes the exception ports of `thread`, or of `task` when thread is 0.
    // Registering twice is a programming error (std::logic_error).
    bool registerHandlerForTask(rvcrash_task_t task, rvcrash_thread_t thread, DuzezuRVCrashMachExceptionCallback callback, void* context,
                                platform::Error* error);
    // Stops the server and puts back the handlers it replaced. Without a
    // registration it is a programming error (std::logic_error).
    bool deregisterHandlerAndReturnError(platform::Error* error);

    bool isRegistered() const { return _serverContext != nullptr; }

private:
    rvcrash_exception_server_context* _serverContext = nullptr;
};

void* exception_server_thread(void* context);
// Puts the saved handlers back on the thread (when given) or the task; the
// types of `mask` that none of them covers get no port.
rvcrash_kern_return_t set_exception_ports(rvcrash_task_t task, rvcrash_thread_t thread, rvcrash_exception_mask_t mask,
                                          const rvcrash_exception_handler_state* state);
