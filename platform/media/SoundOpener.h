#pragma once
// Opening sounds' outputs, on the opener's thread (see SoundRoom.h).
#include "platform/media/SoundPipeline.h"
#include "platform/media/SoundRoom.h"

#include <QByteArray>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace platform::sound {

struct Mailbox;

// A try of a sound, lent to the opener to make its pipeline and open it.
struct OpenTask {
    quint64 id = 0;
    int generation = 0;
    quintptr voice = 0; // whose sound it is (see SoundRoom::Player)
    QString file;
    double volume = 1.0;
    std::optional<QList<QByteArray>> given; // the caller's outputs, else the machine's
    QList<QByteArray> outputs;              // empty: not looked up yet
    int output = 0;
    bool lookUpOnly = false; // the outputs, and nothing opened: which one it waits for matters
    std::shared_ptr<std::atomic<bool>> over;    // the sound was ended
    std::shared_ptr<std::atomic<bool>> dropped; // this try was given up
    bool gone() const { return over->load() || dropped->load(); }
};

// What became of it, for the player (which closes a pipeline made for a
// try given up meanwhile).
struct Opened {
    quintptr voice = 0;
    QList<QByteArray> outputs; // as looked up
    QString why;               // no pipeline: why
    std::optional<SoundFault> fault; // the sound fails as a whole (else only this output)
    Pipeline pipeline;
    bool lookedUp = false; // asked only for the outputs
    bool skipped = false;  // gone before its turn: nothing was made
    bool failed = false; // the output did not open
    bool shared = false; // on the PulseAudio connection kept open
};

// The try an opener is opening: the sound, the try's generation, and its
// outputs once looked up (the one opened among them).
struct Opening {
    quint64 id = 0; // 0: none
    int generation = 0;
    QList<QByteArray> outputs;
    int output = 0;
};

// Has GStreamer's start-up come back (well or not)?
bool gstreamerStarted();

// Sends command to the current opener (none while the process ends): the
// number it was made current with, 0 when none.
quint64 toOpener(std::function<void(SoundRoom::Opener&)> command);

// Tests: see AudioPlayer.
void setBeforeOpenHook(std::function<void(const QByteArray&)> hook);

} // namespace platform::sound

namespace platform {

// Makes pipelines and opens their outputs, one after the other; keeps
// PulseAudio's connection open between sounds in a row. Its calls may wait
// on what is outside (GStreamer's start-up, a sound server): the room
// retires an opener held too long.
class SoundRoom::Opener : public QObject {
public:
    Opener(Thread* thread, std::shared_ptr<sound::Mailbox> player);

    void open(sound::OpenTask task);
    // A PulseAudio output opened (ready) and kept, so that the next sound
    // finds the connection made.
    void keepPulseOpen();
    void dropKeeper() { closeKeeper(); }
    // No sound plays: what is kept goes after a while.
    void soundsGone();
    // Opens nothing more, and ends.
    void retire();

    // The try it opens now. From any thread.
    sound::Opening opening() const;
    // Makes this the opener that sounds are sent to (none: nullptr); the
    // number it is current with (counted from 1).
    static quint64 makeCurrent(Opener* opener);

private:
    void deliver(const sound::OpenTask& task, sound::Opened& result);
    void closeKeeper();

    Thread* thread_;
    std::shared_ptr<sound::Mailbox> player_;
    GstElement* keeper_ = nullptr; // a PulseAudio output kept open (ready) between sounds
    QTimer* linger_;
    bool retired_ = false;
    void setOpening(const sound::Opening& opening);

    mutable QMutex openingLock_;
    sound::Opening opening_;
};

} // namespace platform
