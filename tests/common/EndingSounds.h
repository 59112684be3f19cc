#pragma once
#include "platform/media/AudioPlayer.h"

#include "tests/common/TestSupport.h"

namespace testsupport {

// Sounds ended while they still loaded end once loaded. On a loaded machine
// rings a few milliseconds apart (not minutes, as in life) fill the
// process's cap of pipelines, and the next ring would be refused: tests and
// cases that ring begin once the earlier sounds are gone (but for one stuck
// in the media backend: the ring meets it as the app would).
inline void waitForEndingSounds()
{
    using platform::AudioPlayer;
    waitUntil([] { return AudioPlayer::liveBackendCount() <= AudioPlayer::stuckLoadCount(); }, 12000);
}

} // namespace testsupport
