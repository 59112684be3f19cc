#pragma once
#include "platform/media/AudioPlayer.h"

#include <QAtomicInt>
#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QSemaphore>

#include <algorithm>
#include <functional>
#include <memory>

namespace testsupport {

// Calls on sound outputs (openings, or closes) that do not return until let
// go, as a sound server that takes the connection and never answers holds
// PulseAudio's: the first `stuck` calls (after the first `after`) on the
// output named `on` (on any output when empty). The outputs of all calls
// are kept, in order.
class HeldSoundCalls {
public:
    using Setter = void (*)(std::function<void(const QByteArray&)>);

    HeldSoundCalls(Setter setter, int stuck, int after, const QByteArray& on) : setter_(setter)
    {
        // The sound threads take a copy of the hook and may call it after
        // this is gone: what it touches lives as long as the copy.
        state_->end.storeRelaxed(after + stuck);
        setter_([state = state_, after, on](const QByteArray& output) {
            {
                QMutexLocker lock(&state->lock);
                state->outputs << output;
            }
            if (!on.isEmpty() && output != on)
                return;
            const int call = state->calls.fetchAndAddOrdered(1);
            if (call >= after && call < state->end.loadAcquire()) {
                state->heldNow.ref();
                state->gate.acquire();
                state->heldNow.deref();
            }
        });
    }
    ~HeldSoundCalls()
    {
        letGo();
        setter_({});
    }
    HeldSoundCalls(const HeldSoundCalls&) = delete;
    HeldSoundCalls& operator=(const HeldSoundCalls&) = delete;

    // Calls on that output made (or held) since it was made.
    int calls() const { return state_->calls.loadAcquire(); }
    QList<QByteArray> outputs() const
    {
        QMutexLocker lock(&state_->lock);
        return state_->outputs;
    }
    void letGo() { state_->gate.release(100000); }
    // One of the calls held goes on (any one).
    void letOneGo() { state_->gate.release(1); }
    // The calls made from now on are not held; those held stay held.
    void holdNoMore()
    {
        state_->end.storeRelease(std::min(state_->end.loadAcquire(), calls()));
        state_->holdsNoMore.storeRelease(1);
    }

protected:
    // Whether the server that holds the calls answers (from any thread, for
    // as long as the sound threads keep a copy): not while a call is held,
    // until told that it holds no more.
    std::function<bool()> answers() const
    {
        return [state = state_] { return state->holdsNoMore.loadAcquire() || state->heldNow.loadAcquire() == 0; };
    }

private:
    struct State {
        QAtomicInt calls{0};
        QAtomicInt end{0}; // the first call not held
        QAtomicInt heldNow{0};
        QAtomicInt holdsNoMore{0};
        QSemaphore gate;
        QMutex lock;
        QList<QByteArray> outputs;
    };
    Setter setter_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Outputs whose opening is held (see HeldSoundCalls). Each holds the thread
// that opens it.
class StuckSoundLoads : public HeldSoundCalls {
public:
    // giveUpMs: how long an opening is held before its sound moves on (0:
    // the app's own, a minute).
    explicit StuckSoundLoads(int stuck, int giveUpMs = 0, int after = 0, const QByteArray& on = {})
        : HeldSoundCalls(&platform::AudioPlayer::setBeforeOpenHookForTests, stuck, after, on)
    {
        // The start watch long enough for a sound that is not held, on a
        // busy machine too.
        platform::AudioPlayer::setSoundWatchesForTests(2000, 500, giveUpMs);
        // PulseAudio's server, asked whether it answers, does not while it
        // holds an opening, as one that takes the connection and never
        // answers, until it answers new ones (holdNoMore()); said at once
        // (where its client would wait), so that no thread here is held but
        // the openings'.
        if (on.isEmpty() || on == "pulsesink")
            platform::AudioPlayer::setBeforeAskHookForTests(answers());
    }
    ~StuckSoundLoads()
    {
        platform::AudioPlayer::setBeforeAskHookForTests({});
        platform::AudioPlayer::setSoundWatchesForTests(0, 0, 0);
    }

    // Outputs (that one) opened, or held in opening, since it was made.
    int loads() const { return calls(); }
};

// Sounds whose output's close is held (see HeldSoundCalls): a sound stopped
// whose server hangs.
class StuckSoundCloses : public HeldSoundCalls {
public:
    explicit StuckSoundCloses(int stuck, const QByteArray& on = {})
        : HeldSoundCalls(&platform::AudioPlayer::setBeforeCloseHookForTests, stuck, 0, on)
    {
        platform::AudioPlayer::setSoundWatchesForTests(2000, 500, 0);
    }
    ~StuckSoundCloses() { platform::AudioPlayer::setSoundWatchesForTests(0, 0, 0); }
};

} // namespace testsupport
