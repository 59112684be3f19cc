/*
 * Before exit, stops every sound and then waits for the dispatch queues, each wait bounded by
 * timeoutMs, returning false as soon as one still runs.
 */
#include "platform/media/ProcessEnd.h"

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/media/AudioPlayer.h"

namespace platform {

bool endBackgroundWorkForExit(int timeoutMs)
{
    if (!AudioPlayer::stopAllForExit(timeoutMs)) {
        consoleLog(QStringLiteral("A sound thread is still held in the sound system; ending without clean-up"));
        return false;
    }
    // Reached only once the sound threads have let go, so sound threads and queue blocks never
    // share one timeout.
    if (!DispatchQueue::waitForAllQueues(timeoutMs)) {
        consoleLog(QStringLiteral("A background task is still running; ending without clean-up"));
        return false;
    }
    return true;
}

} // namespace platform
