#pragma once
#include <QtGlobal>

namespace platform {

// What the kernel shows of another process, by its id (as /proc has it;
// any user's process can be looked at). False for one that is gone.

// Stopped (by a signal or a debugger): it answers nothing until continued.
bool processIsStopped(qint64 pid);

// Ending: its main thread has ended or is ending, or it is being killed.
// It answers nothing more, and keeps what it holds (descriptors, locks)
// until its last thread has ended, which on a starved machine was seen to
// take over a minute.
bool processIsEnding(qint64 pid);

// Waits, at most ms (-1: without a limit), until every thread of the
// process has ended (a zombie has). False when it has not, or where the
// kernel cannot say (no pidfd).
bool waitForProcessEnd(qint64 pid, int ms);

} // namespace platform
