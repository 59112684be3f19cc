#pragma once
// What the sound room's threads share (see SoundRoom.h): the time, the
// watches on sounds and calls, how a thread says it is in a call that may
// wait, and where they send what they have for the player.
#include "platform/media/SoundRoom.h"

#include <QMutex>
#include <QThread>

#include <atomic>
#include <functional>

namespace platform::sound {

// Milliseconds on the monotonic clock.
qint64 nowMs();

// A sound plays within milliseconds of being asked for; one not playing
// within this is said not to have started (it is still heard if it does).
int startWatchMs();
// A call in progress this long holds its thread (normal ones take
// milliseconds, a few hundred on a loaded machine).
int heldMs();
// An opening held this long is given up: its sound moves on.
int giveUpMs();
// A playing sound whose output has taken nothing for this long has stopped
// being heard (its server hangs).
int stallMs();
// A sound whose output was opened and that has not played within this has
// failed there (its output waits for what will never come).
int notStartedMs();
// A close of a PulseAudio output that never played, held this long, may
// be one waiting for good for a word its dead connection never sends.
int unstartedCloseMs();
// Tests: 0 restores a default.
void setWatches(int startWatchMs, int heldMs, int giveUpMs);

// Openings and closes under way on one output (each holds a thread and a
// pipeline until its call comes back, given up or not, its sound ended or
// not; a server that hangs holds the closes of what never played): a
// sound that would open beside kMaxOpenings of them waits until one comes
// back, and a ring (a sound tried again until heard) beside kMaxRingOpenings,
// so that an output that holds costs a few threads and files at any pace
// sounds are asked at; a ring beyond them still tries, spaced out (see
// SoundRoom::Player::extraTryDue()), so that none keeps a ring off it.
inline constexpr int kMaxOpenings = 8;
inline constexpr int kMaxRingOpenings = 12;
// A ring's tries beyond them, of all rings and re-rings on one output
// together: as many as one ring makes in a night, spaced out, so that
// re-rings cost no more; beyond it rings wait for their server's answer.
inline constexpr int kMaxExtraTries = 9;

// While alive, the thread is in a call that may wait: since is when it
// began (0 while in none).
class Held {
public:
    explicit Held(std::atomic<qint64>& since) : since_(since), outer_(since.load() != 0)
    {
        if (!outer_)
            since_ = nowMs();
    }
    ~Held()
    {
        if (!outer_)
            since_ = 0;
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

private:
    std::atomic<qint64>& since_;
    bool outer_;
};

// How long a thread whose calls are timed by Held has been in one (0: in none).
inline qint64 heldFor(const std::atomic<qint64>& since)
{
    const qint64 s = since.load();
    return s ? nowMs() - s : 0;
}

// Where pipelines' buses, the openings and the calls that may wait send what
// they have for the player, while it lives (from any thread).
struct Mailbox {
    QMutex lock;
    SoundRoom::Player* player = nullptr;
    // Runs event on the player's thread; dropped once the player has ended.
    // False when it has.
    bool post(std::function<void(SoundRoom::Player&)> event);
};

} // namespace platform::sound
