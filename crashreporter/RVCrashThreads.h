#pragma once
// The task's threads on Linux, for the crash path: listing them from
// /proc/self/task, and suspending and resuming them through a signal
// handshake in which each suspended thread parks inside a signal handler and
// leaves its register context where the writer can read it.

#include "crashreporter/RVCrashAsync.h"

#include <ucontext.h>

enum { RVCRASH_MAX_THREADS = 1024 };

// Installs the suspend signal's handler. Not async-safe; called once when the
// crash reporter gets ready. Returns false (errno set) when it cannot.
bool rvcrash_nasync_threads_init();

// Fills `out` with up to `max` thread ids of the own process; returns the
// count, or -1 when the list cannot be read.
int rvcrash_async_task_threads(rvcrash_thread_t* out, int max);

// Suspends every listed thread other than the caller and waits (bounded) for
// each to park. Returns false when another suspension is in progress; the
// threads then run on and have no saved state. Async-safe.
bool rvcrash_async_threads_suspend(const rvcrash_thread_t* threads, int count);
// Resumes what rvcrash_async_threads_suspend parked. Async-safe.
void rvcrash_async_threads_resume();
// The register context of a parked thread, or null.
const ucontext_t* rvcrash_async_thread_get_state(rvcrash_thread_t thread);
