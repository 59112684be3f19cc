#pragma once

namespace platform {

// Before the process ends: stops every sound and waits (at most timeoutMs
// each) for the sound threads and for the blocks of the dispatch queues.
// False, said in the log, when one still runs: the exit handlers would tear
// the libraries down under it, so the process must end without them.
bool endBackgroundWorkForExit(int timeoutMs);

} // namespace platform
