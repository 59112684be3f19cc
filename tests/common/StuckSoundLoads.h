#pragma once
#include "platform/media/AudioPlayer.h"

#include <QAtomicInt>
#include <QSemaphore>

namespace testsupport {

// A sound pipeline's load that does not return until let go (as when
// GStreamer deadlocks in it), for the first `stuck` loads made.
class StuckSoundLoads {
public:
    explicit StuckSoundLoads(int stuck)
    {
        // Long enough for a load that is not held, on a busy machine too.
        platform::AudioPlayer::setLoadWatchIntervalForTests(2000);
        platform::AudioPlayer::setBeforeLoadHookForTests([this, stuck] {
            if (loads_.fetchAndAddOrdered(1) < stuck)
                gate_.acquire();
        });
    }
    ~StuckSoundLoads()
    {
        letGo();
        platform::AudioPlayer::setBeforeLoadHookForTests({});
        platform::AudioPlayer::setLoadWatchIntervalForTests(0);
    }
    StuckSoundLoads(const StuckSoundLoads&) = delete;
    StuckSoundLoads& operator=(const StuckSoundLoads&) = delete;

    int loads() const { return loads_.loadAcquire(); }
    void letGo() { gate_.release(100); }

private:
    QAtomicInt loads_{0};
    QSemaphore gate_;
};

} // namespace testsupport
