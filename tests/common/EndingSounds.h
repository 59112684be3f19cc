#pragma once
#include "platform/media/AudioPlayer.h"

#include "tests/common/TestSupport.h"

namespace testsupport {

// Sounds ended are torn down on the sound thread, one after the other:
// tests and cases that ring begin once the earlier sounds are gone (but
// for one held in a call of the sound system: the ring meets it as the app
// would).
inline void waitForEndingSounds()
{
    using platform::AudioPlayer;
    waitUntil([] { return AudioPlayer::liveBackendCount() <= AudioPlayer::stuckLoadCount(); }, 12000);
}

} // namespace testsupport
