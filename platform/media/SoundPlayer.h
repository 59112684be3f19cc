#pragma once
// Driving the sounds, on the player's thread (see SoundRoom.h).
#include "platform/media/SoundOpener.h"
#include "platform/media/SoundPipeline.h"
#include "platform/media/SoundRoom.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <gst/gst.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace platform {

// Drives each sound: lends it to the opener for a pipeline, then follows
// what its bus says, sets its volume, and asks its pipeline's calls that
// may wait (see SoundCalls.h) to pause it, loop it and close it. It makes
// no call that waits on an output, so one sound's held output never holds
// another sound. It watches that the output of each sound it has heard
// takes what is played: one that takes nothing for a few seconds (its
// server hangs) has failed; so has one opened that does not play within a
// few seconds. A PulseAudio output that never played and whose close is
// held may be waiting for good on its dead connection: it is woken.
//
// The sounds of one player (a voice: its sound, and its tries again) open
// an output only once their earlier pipelines on it are closed: a server
// that comes back ends the old stream before it makes the new one, and a
// connection that failed is not shared by the next try. One that waits for
// long moves on to its next output.
//
// A sound that loops plays its file as a segment, sought back to its start
// as each pass ends: its output never plays an end out. An output plays
// its end out on its clock, which a server that hung (or a stream fed only
// gaps) can leave behind for good.
class SoundRoom::Player : public QObject {
public:
    Player();
    ~Player() override;
    std::shared_ptr<sound::Mailbox> mailbox() const { return mailbox_; }

    void start(quint64 id, const Start& start, quintptr voice, const std::shared_ptr<std::atomic<bool>>& over);
    void setVolume(quint64 id, double volume);
    void setLoops(quint64 id, int loops);
    void setPaused(quint64 id, bool paused);
    void end(quint64 id);
    // From the opener.
    void opened(quint64 id, int generation, const sound::Opened& result);
    // From a pipeline's bus.
    void message(quint64 id, int generation, const std::shared_ptr<GstMessage>& message);
    // The opener (made current as `number`) was retired while opening
    // `held` (perhaps none): the sounds that waited behind it are opened
    // first, on the fresh one; that one moves on to its next output.
    void openerRetired(const sound::Opening& held, quint64 number);
    // Ends every sound, then the thread.
    void endAll();

private:
    struct Playing {
        QString file;
        int loops = 0;
        double volume = 1.0;
        bool paused = false;
        bool quiet = false;
        quintptr voice = 0;
        std::optional<QList<QByteArray>> given;
        QList<QByteArray> outputs;
        int output = 0;
        QString firstFailure;
        SoundFault firstFault = SoundFault::NoOutput;
        sound::Pipeline pipeline;
        int generation = 0; // of the pipeline: an earlier one's messages are old
        bool away = false;  // with the opener, or waiting to be
        bool waiting = false; // for its voice's pipelines on its output to close
        quint64 lent = 0;   // when it was lent to the opener, in order
        quint64 lentTo = 0; // the opener's number
        QList<std::shared_ptr<GstMessage>> early; // its bus's, while away
        std::shared_ptr<std::atomic<bool>> over;
        std::shared_ptr<std::atomic<bool>> dropped; // of the try away
        bool ready = false; // its pipeline has taken its first sound, paused
        bool heard = false; // its pipeline has played
        bool shared = false;
        bool reconnected = false;
        // The output's progress: as last seen, and when it last moved (not
        // heard yet: when its output was opened, or it was resumed; waiting:
        // since when).
        quint64 taken = 0;
        qint64 takenAt = 0;
    };
    // A sound ended while with the opener: its voice waits on the output
    // it may be opening (any, before they are looked up) until it is back.
    struct EndedAway {
        quintptr voice = 0;
        QByteArray output;
        int generation = 0;
        quint64 lentTo = 0;
    };

    void open(quint64 id);
    void lend(quint64 id, bool lookUpOnly = false);
    // Its current output, once known (empty before).
    static QByteArray outputOf(const Playing& p);
    bool waitsForClose(const Playing& p) const;
    void close(quintptr voice, sound::Pipeline& pipeline);
    void closed(quintptr voice, const QByteArray& output, quint64 close);
    // One of the voice's closes is done (or need not be waited for).
    void closeDone(quintptr voice, const QByteArray& output);
    void cameBack(quint64 id, int generation);
    // Ready (paused on its first sound): looped from its start as a segment
    // when it loops, and played unless paused.
    void play(Playing& p);
    // A pass of a loop ended: sought back to its start (flushing what the
    // output holds when the pass ended in an end).
    void loop(quint64 id, bool flush);
    void rewound(quint64 id, int generation, bool rewound);
    // Its output failed (or stalled, or did not open): the next output, or
    // the sound fails. A PulseAudio output that failed on the connection
    // kept open is tried again on one of its own, when `mayReconnect`.
    void outputFailed(quint64 id, const QString& reason, bool mayReconnect = true);
    void fail(quint64 id, QString reason, SoundFault fault); // by value: it may be the sound's own
    void forget(quint64 id);
    // The output's progress (or, before it is heard, its start) is watched
    // from now.
    void watchFromNow(Playing& p);
    void watchProgress();
    // Wakes PulseAudio's client thread when a close it may hold is held (or
    // `held` says one may be).
    void wakeHeldCloses(qint64 now, bool held = false);
    void tell(std::function<void(SoundRoom&)> event);

    std::shared_ptr<sound::Mailbox> mailbox_;
    QHash<quint64, Playing> sounds_;
    // Pipelines being closed, by voice and output (empty: perhaps any).
    QHash<quintptr, QHash<QByteArray, int>> closing_;
    QHash<quint64, EndedAway> endedAway_; // by sound
    // Closes of PulseAudio outputs that never played, by number: since when.
    QHash<quint64, qint64> unstartedCloses_;
    quint64 lastClose_ = 0;
    bool waking_ = false; // PulseAudio's client thread (see wakeHeldCloses())
    qint64 lastWake_ = 0;
    quint64 lent_ = 0;
    QTimer* progressWatch_;
};

} // namespace platform
