/*
 * Runs a Mach exception server on a detached thread. registerHandlerForTask builds a shared
 * context, starts exception_server_thread, and waits on the context's condition until the thread
 * has swapped its own port in for the task's or thread's exception ports. The thread then receives
 * messages in a loop. It passes each decoded default-behavior exception to the callback and
 * replies with success, or with the answer that forwardException gets from an earlier handler.
 * deregisterHandlerAndReturnError sets the stop flag and sends a short message. The thread then
 * restores the saved handlers and reports back through the same mutex and condition, after which
 * the caller frees the context.
 */
#include "crashreporter/DuzezuRVCrashMachExceptionServer.h"
#include "crashreporter/DuzezuRVCrashReporter.h"

#include <cstdio>
#include <stdexcept>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// An exception_raise request; anything shorter is the termination message.
constexpr uint32_t kRequestSize = 76;
// How the types of the mask that no earlier handler covered are left.
constexpr rvcrash_exception_behavior_t kUncoveredBehavior = RVCRASH_EXCEPTION_STATE_IDENTITY;
constexpr rvcrash_thread_state_flavor_t kUncoveredFlavor = 1;

// Rounds up to whole pages, reading the page size once on the first call; with 4096-byte pages, 76
// becomes (76 + 4095) / 4096 * 4096 = 4096 and 4097 becomes 8192.
size_t roundPage(size_t size)
{
    static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return (size + page - 1) / page * page;
}

// Maps zero-filled anonymous pages for a receive buffer, returning null instead of MAP_FAILED so
// the receive loop needs to test only the pointer.
rvcrash_msg_header_t* allocateBuffer(size_t size)
{
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : static_cast<rvcrash_msg_header_t*>(p);
}

// Reinstalls the handlers saved at the swap, on the same thread or task and for the same mask the
// server took.
rvcrash_kern_return_t restorePrevious(const rvcrash_exception_server_context* ctx)
{
    return set_exception_ports(ctx->task_port, ctx->thread_port, ctx->exception_mask, &ctx->prev_handler_state);
}

// Offers the exception to the first earlier handler that takes its type, in
// the form that handler asked for, and returns its answer.
rvcrash_kern_return_t forwardException(const rvcrash_exception_server_context* ctx, const rvcrash_exception_request& request)
{
    rvcrash_exception_type_t type = request.exception;
    // Only types 1 through 10 are forwarded; any other type fails without looking at the saved
    // handlers.
    if (type < 1 || type > 10)
        return RVCRASH_KERN_FAILURE;
    const auto& prev = ctx->prev_handler_state;
    // Entries are searched in saved order, and the first valid port whose mask has the type's bit
    // decides; for example, type 1 tests bit 0x2.
    for (uint32_t i = 0; i < prev.count; ++i) {
        if (!rvcrash_port_valid(prev.ports[i]) || (prev.masks[i] & (1u << type)) == 0)
            continue;
        rvcrash_exception_behavior_t behavior = prev.behaviors[i];
        // Only 32-bit codes arrived here; a handler that wants 64-bit ones
        // is not given made-up halves.
        if ((behavior & RVCRASH_MACH_EXCEPTION_CODES) != 0)
            return RVCRASH_KERN_FAILURE;
        uint32_t state[RVCRASH_THREAD_STATE_MAX_COUNT];
        // The count starts at the buffer's capacity, and the state query sets it to the number of
        // words it filled.
        uint32_t count = RVCRASH_THREAD_STATE_MAX_COUNT;
        // State behaviors need the faulting thread's registers in the flavor that handler asked
        // for; any behavior other than these and the default is refused.
        if (behavior == RVCRASH_EXCEPTION_STATE || behavior == RVCRASH_EXCEPTION_STATE_IDENTITY) {
            if (rvcrash_thread_get_state(request.thread, prev.flavors[i], state, &count) != RVCRASH_KERN_SUCCESS)
                return RVCRASH_KERN_FAILURE;
        } else if (behavior != RVCRASH_EXCEPTION_DEFAULT) {
            return RVCRASH_KERN_FAILURE;
        }
        // Any result other than success is reported as plain failure, so the reply says only
        // whether the earlier handler took the exception.
        rvcrash_kern_return_t kr = rvcrash_exception_raise(prev.ports[i], behavior, prev.flavors[i], request.thread, request.task, type,
                                                           request.codes, request.code_count, state, &count);
        return kr == RVCRASH_KERN_SUCCESS ? RVCRASH_KERN_SUCCESS : RVCRASH_KERN_FAILURE;
    }
    // No saved handler takes this type of exception.
    return RVCRASH_KERN_FAILURE;
}

// Publishes the stop result under the lock and wakes the caller waiting in
// deregisterHandlerAndReturnError, which destroys the context as soon as it sees the done flag.
void reportStopped(rvcrash_exception_server_context* ctx, rvcrash_kern_return_t result)
{
    pthread_mutex_lock(&ctx->lock);
    ctx->server_stop_result = result;
    ctx->server_stop_done = true;
    pthread_cond_signal(&ctx->server_cond);
    pthread_mutex_unlock(&ctx->lock);
    // The context may be gone from here on.
}

// Frees what registerHandlerForTask built; its one caller runs it only after the server thread has
// reported stopping.
void destroyContext(rvcrash_exception_server_context* ctx)
{
    rvcrash_port_deallocate(ctx->server_port);
    pthread_cond_destroy(&ctx->server_cond);
    pthread_mutex_destroy(&ctx->lock);
    delete ctx;
}

} // namespace

// Each saved entry with a valid port is reinstalled with its own mask, behavior and flavor. The
// first failing call ends the restore and returns its error, and entries set before it stay set.
rvcrash_kern_return_t set_exception_ports(rvcrash_task_t task, rvcrash_thread_t thread, rvcrash_exception_mask_t mask,
                                          const rvcrash_exception_handler_state* state)
{
    rvcrash_exception_mask_t covered = 0;
    for (uint32_t i = 0; i < state->count; ++i) {
        if (!rvcrash_port_valid(state->ports[i]))
            continue;
        rvcrash_kern_return_t kr = thread != 0
            ? rvcrash_thread_set_exception_ports(thread, state->masks[i], state->ports[i], state->behaviors[i], state->flavors[i])
            : rvcrash_task_set_exception_ports(task, state->masks[i], state->ports[i], state->behaviors[i], state->flavors[i]);
        if (kr != RVCRASH_KERN_SUCCESS)
            return kr;
        covered |= state->masks[i];
    }
    // Types in the mask that no saved entry covered get a null port; mask 0x4E with one saved
    // entry covering 0x02 leaves 0x4C to clear.
    rvcrash_exception_mask_t rest = mask & ~covered;
    if (rest == 0)
        return RVCRASH_KERN_SUCCESS;
    return thread != 0 ? rvcrash_thread_set_exception_ports(thread, rest, RVCRASH_PORT_NULL, kUncoveredBehavior, kUncoveredFlavor)
                       : rvcrash_task_set_exception_ports(task, rest, RVCRASH_PORT_NULL, kUncoveredBehavior, kUncoveredFlavor);
}

void* exception_server_thread(void* context)
{
    auto* ctx = static_cast<rvcrash_exception_server_context*>(context);
    auto& prev = ctx->prev_handler_state;

    // The swap runs under the lock so that the registering thread, waiting on server_cond, sees
    // the init flag and the result together.
    pthread_mutex_lock(&ctx->lock);
    // The count goes in as the capacity of the arrays and comes back as the number of handlers
    // saved.
    prev.count = RVCRASH_EXC_MAX_HANDLERS;
    // One swap call both installs the server port and returns the previous handlers, which are
    // later used for restoring and forwarding.
    rvcrash_kern_return_t kr = ctx->thread_port != 0
        ? rvcrash_thread_swap_exception_ports(ctx->thread_port, ctx->exception_mask, ctx->server_port, RVCRASH_EXCEPTION_DEFAULT,
                                              RVCRASH_THREAD_STATE_FLAVOR, prev.masks, &prev.count, prev.ports, prev.behaviors, prev.flavors)
        : rvcrash_task_swap_exception_ports(ctx->task_port, ctx->exception_mask, ctx->server_port, RVCRASH_EXCEPTION_DEFAULT,
                                            RVCRASH_THREAD_STATE_FLAVOR, prev.masks, &prev.count, prev.ports, prev.behaviors, prev.flavors);
    ctx->server_init_result = kr;
    ctx->server_init_done = true;
    pthread_cond_signal(&ctx->server_cond);
    pthread_mutex_unlock(&ctx->lock);
    // On failure the thread exits without touching the context again, and the registering side
    // frees it.
    if (kr != RVCRASH_KERN_SUCCESS)
        return nullptr;

    size_t size = roundPage(kRequestSize);
    rvcrash_msg_header_t* msg = allocateBuffer(size);
    // However the loop ends, the earlier handlers are back in place and the
    // deregistering side hears of it, so neither faults nor it wait forever.
    rvcrash_kern_return_t stopResult = RVCRASH_KERN_SUCCESS;
    while (msg != nullptr) {
        // On a too-large result the header holds the needed size, which is rounded up to pages
        // before the receive is tried again.
        kr = rvcrash_mach_msg(msg, RVCRASH_MSG_RCV | RVCRASH_MSG_RCV_LARGE, 0, static_cast<uint32_t>(size), ctx->server_port);
        if (kr == RVCRASH_MACH_RCV_TOO_LARGE) {
            size_t needed = roundPage(msg->msgh_size);
            munmap(msg, size);
            size = needed;
            // If the new mapping fails, the loop ends with msg null and the handlers are restored
            // below.
            msg = allocateBuffer(size);
            continue;
        }
        // Any other receive error ends the server after the earlier handlers are restored.
        if (kr != RVCRASH_KERN_SUCCESS) {
            stopResult = restorePrevious(ctx);
            break;
        }
        // Once the stop flag is set, a message shorter than a request is the termination message;
        // a short message before that point goes on to decoding.
        if (msg->msgh_size < kRequestSize && ctx->server_should_stop.load() != 0) {
            stopResult = restorePrevious(ctx);
            break;
        }

        rvcrash_exception_request request;
        if (!rvcrash_exception_request_decode(msg, msg->msgh_size, &request) || request.behavior != RVCRASH_EXCEPTION_DEFAULT) {
            // Not an exception of ours: say so to whoever waits, if anyone.
            request.id = msg->msgh_id;
            request.reply_port = msg->msgh_local_port;
            request.behavior = RVCRASH_EXCEPTION_DEFAULT;
            rvcrash_exception_reply(&request, RVCRASH_MIG_BAD_ID);
            continue;
        }
        // A fault inside the callback goes to the earlier handlers.
        restorePrevious(ctx);
        // Runs while the faulting thread waits for the reply; since the earlier handlers are back
        // in place, new exceptions of the mask now go to them rather than to this server.
        bool handled = ctx->callback(request.task, request.thread, request.exception, request.codes, request.code_count,
                                     ctx->callback_context);
        // An exception the callback leaves unhandled is offered to the earlier handlers, and their
        // success or failure becomes the reply.
        rvcrash_exception_reply(&request, handled ? RVCRASH_KERN_SUCCESS : forwardException(ctx, request));
    }
    // A null msg here means an allocation failed and the handlers are not yet restored; every
    // break path has already restored them.
    if (msg == nullptr) {
        fprintf(stderr, "Unexpected error in vm_allocate(): 0x%x\n", RVCRASH_KERN_RESOURCE_SHORTAGE);
        stopResult = restorePrevious(ctx);
    } else {
        munmap(msg, size);
    }
    reportStopped(ctx, stopResult);
    return nullptr;
}

// Stops a server that is still registered; any error is discarded.
DuzezuRVCrashMachExceptionServer::~DuzezuRVCrashMachExceptionServer()
{
    if (_serverContext != nullptr)
        deregisterHandlerAndReturnError(nullptr);
}

bool DuzezuRVCrashMachExceptionServer::registerHandlerForTask(rvcrash_task_t task, rvcrash_thread_t thread,
                                                              DuzezuRVCrashMachExceptionCallback callback, void* context,
                                                              platform::Error* error)
{
    if (_serverContext != nullptr)
        throw std::logic_error("Register called twice!");

    // Value-initialised, so both done flags start false and the stop flag starts at zero.
    auto* ctx = new rvcrash_exception_server_context {};
    ctx->task_port = task;
    ctx->thread_port = thread;
    ctx->callback = callback;
    ctx->callback_context = context;
    ctx->exception_mask = kExceptionMask;

    // stage counts the resources already made: 1 is the mutex, 2 adds the condition and 3 adds the
    // port. Each is torn down in reverse before the context is deleted.
    auto fail = [&](const platform::Error& made, int stage) {
        if (error != nullptr)
            *error = made;
        if (stage >= 3)
            rvcrash_port_deallocate(ctx->server_port);
        if (stage >= 2)
            pthread_cond_destroy(&ctx->server_cond);
        if (stage >= 1)
            pthread_mutex_destroy(&ctx->lock);
        delete ctx;
        return false;
    };

    int err = pthread_mutex_init(&ctx->lock, nullptr);
    if (err != 0)
        return fail(rvcrash_make_posix_error(err, QStringLiteral("Mutex initialization failed")), 0);
    err = pthread_cond_init(&ctx->server_cond, nullptr);
    if (err != 0)
        return fail(rvcrash_make_posix_error(err, QStringLiteral("Condition initialization failed")), 1);
    rvcrash_kern_return_t kr = rvcrash_port_allocate(&ctx->server_port);
    if (kr != RVCRASH_KERN_SUCCESS)
        return fail(rvcrash_make_mach_error(kr, QStringLiteral("Failed to allocate exception server's port")), 2);
    kr = rvcrash_port_insert_send_right(ctx->server_port);
    if (kr != RVCRASH_KERN_SUCCESS)
        return fail(rvcrash_make_mach_error(kr, QStringLiteral("Failed to add send right to exception server's port")), 3);

    pthread_attr_t attr;
    err = pthread_attr_init(&attr);
    if (err != 0)
        return fail(rvcrash_make_posix_error(err, QStringLiteral("Failed to initialize pthread_attr")), 3);
    // Detached, so nothing joins the thread; its end is learned through server_stop_done instead.
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t serverThread;
    err = pthread_create(&serverThread, &attr, exception_server_thread, ctx);
    pthread_attr_destroy(&attr);
    // Creation failed, so no thread holds ctx and it can be freed here.
    if (err != 0)
        return fail(rvcrash_make_posix_error(err, QStringLiteral("Failed to create exception server thread")), 3);

    // Waits for the thread's swap result, and the loop guards against spurious wakeups.
    pthread_mutex_lock(&ctx->lock);
    while (!ctx->server_init_done)
        pthread_cond_wait(&ctx->server_cond, &ctx->lock);
    kr = ctx->server_init_result;
    pthread_mutex_unlock(&ctx->lock);
    // The thread returned right after publishing the failure, so the context is freed here.
    if (kr != RVCRASH_KERN_SUCCESS)
        return fail(rvcrash_make_mach_error(kr, QStringLiteral("Failed to set task exception ports")), 3);

    // Only a fully started server is kept; from here on the thread and this object share ctx.
    _serverContext = ctx;
    return true;
}

bool DuzezuRVCrashMachExceptionServer::deregisterHandlerAndReturnError(platform::Error* error)
{
    if (_serverContext == nullptr)
        throw std::logic_error("No handler registered!");
    rvcrash_exception_server_context* ctx = _serverContext;

    uint32_t expected = 0;
    // The flag goes from 0 to 1 at most once, and the thread checks it to tell the termination
    // message from other short messages.
    ctx->server_should_stop.compare_exchange_strong(expected, 1);

    // A bare header addressed to the server port with id kTerminationMessageId, shorter than any
    // request.
    rvcrash_msg_header_t stop { 0, sizeof(rvcrash_msg_header_t), ctx->server_port, RVCRASH_PORT_NULL, 0, kTerminationMessageId };
    stop.msgh_bits = 19; // copy-send, no reply
    rvcrash_kern_return_t kr = rvcrash_mach_msg(&stop, RVCRASH_MSG_SEND, sizeof(stop), 0, RVCRASH_PORT_NULL);
    // When the send fails, the thread keeps running and _serverContext stays set, so deregistering
    // can be tried again.
    if (kr != RVCRASH_KERN_SUCCESS) {
        if (error != nullptr)
            *error = rvcrash_make_mach_error(kr, QStringLiteral("Failed to send termination message to background thread"));
        return false;
    }

    // Blocks until the thread has restored the handlers and left its loop; only then may the
    // context be freed.
    pthread_mutex_lock(&ctx->lock);
    while (!ctx->server_stop_done)
        pthread_cond_wait(&ctx->server_cond, &ctx->lock);
    kr = ctx->server_stop_result;
    pthread_mutex_unlock(&ctx->lock);

    // The context is freed and the object unregistered even when restoring the handlers failed;
    // that failure is only reported.
    destroyContext(ctx);
    _serverContext = nullptr;
    if (kr != RVCRASH_KERN_SUCCESS) {
        if (error != nullptr)
            *error = rvcrash_make_mach_error(kr, QStringLiteral("Failed to reset mach exception handlers"));
        return false;
    }
    return true;
}
