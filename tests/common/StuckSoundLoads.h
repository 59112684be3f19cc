#pragma once
#include "platform/media/AudioPlayer.h"

#include <QAtomicInt>
#include <QSemaphore>

#include <memory>

namespace testsupport {

// A sound output whose opening does not return until let go (as a sound
// server that takes the connection and never answers holds PulseAudio's),
// for the first `stuck` sounds opened (after the first `after`). It holds
// the sound thread that opens outputs.
class StuckSoundLoads {
public:
    // retireMs: how long the thread is held before a fresh one takes the
    // sounds (0: the app's own, a minute).
    explicit StuckSoundLoads(int stuck, int retireMs = 0, int after = 0)
    {
        // The start watch long enough for a sound that is not held, on a
        // busy machine too.
        platform::AudioPlayer::setSoundWatchesForTests(2000, 500, retireMs);
        // The sound thread takes a copy of the hook and may call it after
        // this is gone: what it touches lives as long as the copy.
        platform::AudioPlayer::setBeforeOpenHookForTests([state = state_, stuck, after] {
            const int load = state->loads.fetchAndAddOrdered(1);
            if (load >= after && load < after + stuck)
                state->gate.acquire();
        });
    }
    ~StuckSoundLoads()
    {
        letGo();
        platform::AudioPlayer::setBeforeOpenHookForTests({});
        platform::AudioPlayer::setSoundWatchesForTests(0, 0, 0);
    }
    StuckSoundLoads(const StuckSoundLoads&) = delete;
    StuckSoundLoads& operator=(const StuckSoundLoads&) = delete;

    // Outputs opened (or held in opening) since it was made.
    int loads() const { return state_->loads.loadAcquire(); }
    void letGo() { state_->gate.release(100); }

private:
    struct State {
        QAtomicInt loads{0};
        QSemaphore gate;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

} // namespace testsupport
