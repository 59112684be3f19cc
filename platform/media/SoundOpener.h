#pragma once
// Opening sounds' outputs, each on a thread of its own (see SoundRoom.h).
#include "platform/media/SoundPipeline.h"
#include "platform/media/SoundRoom.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace platform::sound {

struct Mailbox;

// A try of a sound, to make its pipeline and open it; or, while its outputs
// are not known yet, to look them up.
struct OpenTask {
    quint64 id = 0;
    int generation = 0;
    quint64 voice = 0; // whose sound it is (see SoundRoom::Player)
    QString file;
    double volume = 1.0;
    std::optional<QList<QByteArray>> given; // the caller's outputs, else the machine's
    QList<QByteArray> outputs;              // empty: to be looked up, and nothing opened
    int output = 0;
    // PulseAudio's output on this connection (see connectAs()): not on the
    // one its outputs shared before (which may be dead, or held).
    int connection = -1;
    std::shared_ptr<std::atomic<bool>> over;    // the sound was ended
    std::shared_ptr<std::atomic<bool>> dropped; // this try was given up
    // Since when it is in a call that may wait (see Held), for the player.
    std::shared_ptr<std::atomic<qint64>> heldSince;
    bool gone() const { return over->load() || dropped->load(); }
};

// What became of it, for the player (which closes a pipeline made for a
// try given up meanwhile).
struct Opened {
    quint64 voice = 0;
    QList<QByteArray> outputs; // as looked up
    QString why;               // no pipeline: why
    std::optional<SoundFault> fault; // the sound fails as a whole (else only this output)
    Pipeline pipeline;
    bool lookedUp = false; // asked only for the outputs
    bool skipped = false;  // gone before it began: nothing was made
    bool failed = false;   // the output did not open
};

// Opens the try on a thread of its own, and sends the player what became
// of it: a held opening holds only its own sound. As the process ends, with
// no player, what it made is closed.
void open(OpenTask task, std::shared_ptr<Mailbox> player);

// Has GStreamer's start-up come back (well or not)?
bool gstreamerStarted();

// PulseAudio's output shares one client thread and server connection among
// its open outputs, and makes them afresh when the last one closes: one is
// kept open (ready) on the connection sounds share, while they play in a
// row, so that they do not each start a thread (which a loaded machine may
// take seconds to run) and connect. From the player's thread; the calls are
// made in order aside.
void keepPulseOpen(int connection);
void dropPulseKeeper();

// Tests: see AudioPlayer.
void setBeforeOpenHook(std::function<void(const QByteArray&)> hook);

} // namespace platform::sound
