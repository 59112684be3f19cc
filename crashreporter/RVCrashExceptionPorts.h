#pragma once
// Exception ports on Linux, modelled on the Mach kernel's:
// - a port is a message queue (a sequenced-packet socket pair) named by a
//   small integer; messages carry a header with the destination, a reply port
//   and an id;
// - the task and each of its threads keep, per exception type, a port, a
//   behaviour and a thread-state flavor; swapping returns the previous entries;
// - the "kernel" is a handler of the fault signals. A fault raised by the
//   processor (not a signal sent by a process) becomes an exception message
//   to the faulting thread's port, else the task's; the thread waits for the
//   reply. Success resumes the thread where it stopped (the faulting
//   instruction runs again, or the one after a trap); anything else hands the
//   signal to whatever handled it before, or to its default action.
// Everything a fault runs through is async-signal-safe.

#include "crashreporter/RVCrashAsync.h"

#include <cstdint>

using rvcrash_port_t = uint32_t;
using rvcrash_kern_return_t = int;
using rvcrash_exception_type_t = int;
using rvcrash_exception_mask_t = uint32_t;
using rvcrash_exception_behavior_t = uint32_t;
using rvcrash_thread_state_flavor_t = int32_t;

enum : rvcrash_port_t {
    RVCRASH_PORT_NULL = 0,
    RVCRASH_PORT_DEAD = 0xffffffffu,
};

inline bool rvcrash_port_valid(rvcrash_port_t port)
{
    return port != RVCRASH_PORT_NULL && port != RVCRASH_PORT_DEAD;
}

// Return codes, with the Mach kernel's values.
enum : rvcrash_kern_return_t {
    RVCRASH_KERN_SUCCESS = 0,
    RVCRASH_KERN_INVALID_ARGUMENT = 4,
    RVCRASH_KERN_FAILURE = 5,
    RVCRASH_KERN_RESOURCE_SHORTAGE = 6,
    RVCRASH_KERN_INVALID_NAME = 15,
    RVCRASH_KERN_INVALID_RIGHT = 17,
    RVCRASH_MACH_SEND_INVALID_DEST = 0x10000003,
    RVCRASH_MACH_SEND_INVALID_RIGHT = 0x10000007,
    RVCRASH_MACH_RCV_INVALID_NAME = 0x10004002,
    RVCRASH_MACH_RCV_TOO_LARGE = 0x10004004,
    RVCRASH_MACH_RCV_PORT_DIED = 0x10004009,
    RVCRASH_MIG_REPLY_MISMATCH = -301,
    RVCRASH_MIG_BAD_ID = -303,
};

// Exception types 1 to 13; type t is mask bit (1 << t).
enum : rvcrash_exception_type_t {
    RVCRASH_EXC_BAD_ACCESS = 1,
    RVCRASH_EXC_BAD_INSTRUCTION = 2,
    RVCRASH_EXC_ARITHMETIC = 3,
    RVCRASH_EXC_EMULATION = 4,
    RVCRASH_EXC_SOFTWARE = 5,
    RVCRASH_EXC_BREAKPOINT = 6,
    RVCRASH_EXC_TYPES_COUNT = 14,
};
enum : rvcrash_exception_mask_t {
    RVCRASH_EXC_MASK_ALL = 0x3ffe,
};
enum { RVCRASH_EXC_MAX_HANDLERS = RVCRASH_EXC_TYPES_COUNT - 1 };

enum : rvcrash_exception_behavior_t {
    RVCRASH_EXCEPTION_DEFAULT = 1,         // exception and codes
    RVCRASH_EXCEPTION_STATE = 2,           // codes and the thread's registers
    RVCRASH_EXCEPTION_STATE_IDENTITY = 3,  // both
    RVCRASH_MACH_EXCEPTION_CODES = 0x80000000u, // or'ed in: 64-bit codes
};

// The one thread-state flavor: the general registers in the frame cursor's
// numbering, 64 bits each; counts are in 32-bit words.
enum : rvcrash_thread_state_flavor_t { RVCRASH_THREAD_STATE_FLAVOR = 5 };
enum { RVCRASH_THREAD_STATE_MAX_COUNT = 64 };
uint32_t rvcrash_thread_state_count();

// Message ids of the exception protocol; a reply's id is the request's + 100.
enum : int32_t {
    RVCRASH_EXCEPTION_RAISE_ID = 2401,       // 2402 state, 2403 state and identity
    RVCRASH_MACH_EXCEPTION_RAISE_ID = 2405,  // the same with 64-bit codes
    RVCRASH_EXCEPTION_REPLY_OFFSET = 100,
    RVCRASH_NOTIFY_SEND_ONCE_ID = 0107,      // the receiver went away unanswered
};

struct rvcrash_msg_header_t {
    uint32_t msgh_bits;
    uint32_t msgh_size;
    rvcrash_port_t msgh_remote_port;  // destination
    rvcrash_port_t msgh_local_port;   // where the answer goes, or none
    uint32_t msgh_voucher_port;
    int32_t msgh_id;
};
static_assert(sizeof(rvcrash_msg_header_t) == 24);

// Receive rights; allocate makes one, insert_send_right lets others send.
rvcrash_kern_return_t rvcrash_port_allocate(rvcrash_port_t* name);
rvcrash_kern_return_t rvcrash_port_insert_send_right(rvcrash_port_t name);
// Messages still queued that wait for an answer get a send-once notice.
rvcrash_kern_return_t rvcrash_port_deallocate(rvcrash_port_t name);

enum : int {
    RVCRASH_MSG_SEND = 1,
    RVCRASH_MSG_RCV = 2,
    // A message larger than the buffer stays queued; msgh_size says how large.
    RVCRASH_MSG_RCV_LARGE = 4,
};
// Sends `send_size` bytes to msgh_remote_port and/or receives into `msg`
// (at most `rcv_size` bytes) from `rcv_name`, as mach_msg does. Blocks until
// a message arrives.
rvcrash_kern_return_t rvcrash_mach_msg(rvcrash_msg_header_t* msg, int options, uint32_t send_size, uint32_t rcv_size,
                                       rvcrash_port_t rcv_name);

// The task is the own process (rvcrash_task_self()); a thread one of its
// threads. Up to RVCRASH_EXC_MAX_HANDLERS entries come back, one per distinct
// (port, behaviour, flavor), with the mask of their types; `count` holds the
// room in the arrays on the way in.
rvcrash_kern_return_t rvcrash_task_set_exception_ports(rvcrash_task_t task, rvcrash_exception_mask_t mask, rvcrash_port_t port,
                                                       rvcrash_exception_behavior_t behavior, rvcrash_thread_state_flavor_t flavor);
rvcrash_kern_return_t rvcrash_thread_set_exception_ports(rvcrash_thread_t thread, rvcrash_exception_mask_t mask, rvcrash_port_t port,
                                                         rvcrash_exception_behavior_t behavior, rvcrash_thread_state_flavor_t flavor);
rvcrash_kern_return_t rvcrash_task_swap_exception_ports(rvcrash_task_t task, rvcrash_exception_mask_t mask, rvcrash_port_t port,
                                                        rvcrash_exception_behavior_t behavior, rvcrash_thread_state_flavor_t flavor,
                                                        rvcrash_exception_mask_t* masks, uint32_t* count, rvcrash_port_t* ports,
                                                        rvcrash_exception_behavior_t* behaviors, rvcrash_thread_state_flavor_t* flavors);
rvcrash_kern_return_t rvcrash_thread_swap_exception_ports(rvcrash_thread_t thread, rvcrash_exception_mask_t mask, rvcrash_port_t port,
                                                          rvcrash_exception_behavior_t behavior, rvcrash_thread_state_flavor_t flavor,
                                                          rvcrash_exception_mask_t* masks, uint32_t* count, rvcrash_port_t* ports,
                                                          rvcrash_exception_behavior_t* behaviors, rvcrash_thread_state_flavor_t* flavors);
rvcrash_kern_return_t rvcrash_task_get_exception_ports(rvcrash_task_t task, rvcrash_exception_mask_t mask, rvcrash_exception_mask_t* masks,
                                                       uint32_t* count, rvcrash_port_t* ports, rvcrash_exception_behavior_t* behaviors,
                                                       rvcrash_thread_state_flavor_t* flavors);
rvcrash_kern_return_t rvcrash_thread_get_exception_ports(rvcrash_thread_t thread, rvcrash_exception_mask_t mask, rvcrash_exception_mask_t* masks,
                                                         uint32_t* count, rvcrash_port_t* ports, rvcrash_exception_behavior_t* behaviors,
                                                         rvcrash_thread_state_flavor_t* flavors);

// The registers of a thread that waits for the answer to its exception (or
// is parked by rvcrash_async_threads_suspend). Async-safe.
rvcrash_kern_return_t rvcrash_thread_get_state(rvcrash_thread_t thread, rvcrash_thread_state_flavor_t flavor, uint32_t* state,
                                               uint32_t* count);

// An exception message, decoded.
struct rvcrash_exception_request {
    int32_t id;
    rvcrash_port_t reply_port;
    rvcrash_exception_behavior_t behavior;  // with RVCRASH_MACH_EXCEPTION_CODES for 64-bit codes
    rvcrash_thread_t thread;                // 0 unless the behaviour carries identity
    rvcrash_task_t task;
    rvcrash_exception_type_t exception;
    uint32_t code_count;
    int64_t codes[2];                       // widened from 32 bits where sent so
    rvcrash_thread_state_flavor_t flavor;   // state behaviours only
    uint32_t state_count;
    uint32_t state[RVCRASH_THREAD_STATE_MAX_COUNT];
};

// False when the bytes are not a well-formed exception request.
bool rvcrash_exception_request_decode(const void* message, uint32_t size, rvcrash_exception_request* out);
// Answers a request; state behaviours may hand back new registers, which the
// thread resumes with when the answer is success.
rvcrash_kern_return_t rvcrash_exception_reply(const rvcrash_exception_request* request, rvcrash_kern_return_t answer,
                                              const uint32_t* new_state = nullptr, uint32_t new_state_count = 0);

// Sends an exception to `port` in the form `behavior` asks for and waits for
// the answer, which it returns (the exception_raise family of calls). For the
// state behaviours `state` holds the registers going out and, on success, the
// ones coming back. Async-safe.
rvcrash_kern_return_t rvcrash_exception_raise(rvcrash_port_t port, rvcrash_exception_behavior_t behavior,
                                              rvcrash_thread_state_flavor_t flavor, rvcrash_thread_t thread, rvcrash_task_t task,
                                              rvcrash_exception_type_t exception, const int64_t* codes, uint32_t code_count,
                                              uint32_t* state, uint32_t* state_count);
