#pragma once
// Driving the sounds, on the player's thread (see SoundRoom.h).
#include "platform/media/SoundOpener.h"
#include "platform/media/SoundPipeline.h"
#include "platform/media/SoundRoom.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QTimer>

#include <gst/gst.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace platform {

// Drives each sound: lends each try of it to an opening for a pipeline,
// then follows what its bus says, sets its volume, and asks its pipeline's
// calls that may wait (see SoundCalls.h) to pause it, loop it and close it.
// It makes no call that waits on an output, so one sound's held output
// never holds another sound. It watches that the output of each sound it
// has heard takes what is played: one that takes nothing for a few seconds
// (its server hangs) has failed; so has one opened that does not play
// within a few seconds, and one whose opening is held far longer. A
// PulseAudio output that never played and whose close is held may be
// waiting for good on its dead connection: it is woken.
//
// The sounds of one player (a voice: its sound, and its tries again) open
// an output only once their earlier pipelines on it are closed: a server
// that comes back ends the old stream before it makes the new one.
// PulseAudio's outputs share one connection, which a failure there, or an
// opening held there, leaves behind: the tries after it share a fresh one
// (the one left may be dead, or held), so a few connections serve any number
// of sounds. A try opens beside a few openings under way on its output at
// most (a ring beside a few more), closes under way there counted as
// openings, else waits for one of them to come back (those that wait get
// it in the order they began to wait): one that waits for long moves on to
// its next output. A ring beyond them still tries once they are held (not
// only busy, as a burst of rings keeps them for moments), on a connection
// of its own, the more spaced out the more of its own such tries are still
// under way, and no more of them on an output, for all rings together,
// than one ring makes in a night. While a ring is held back so on
// PulseAudio's output, its server is asked every few seconds whether it
// answers (one ask at a time, on the connection sounds share, no stream):
// once it does, the ring tries at once, whatever its spacing, one such try
// at a time, leaving a try of its own that is held behind. However many
// openings are held for good (other rings' among them), a ring is tried on
// an output that answers, and the threads, files and connections held stay
// a few an output.
//
// A sound that loops plays its file as a segment, sought back to its start
// as each pass ends: its output never plays an end out. An output plays
// its end out on its clock, which a server that hung (or a stream fed only
// gaps) can leave behind for good.
class SoundRoom::Player : public QObject {
public:
    Player();
    ~Player() override;

    void start(quint64 id, const Start& start, quint64 voice, const std::shared_ptr<std::atomic<bool>>& over);
    void setVolume(quint64 id, double volume);
    void setLoops(quint64 id, int loops);
    void setPaused(quint64 id, bool paused);
    void end(quint64 id);
    // From an opening.
    void opened(quint64 id, int generation, const sound::Opened& result);
    // From a pipeline's bus.
    void message(quint64 id, int generation, const std::shared_ptr<GstMessage>& message);
    // Ends every sound, then the thread.
    void endAll();

private:
    // Where a sound's current try is. It moves only in moveTo().
    enum class Step {
        WaitingForClose, // for its voice's earlier pipelines on its output to close
        WaitingForRoom,  // for openings under way on its output to come back
        Lent,            // to an opening: its outputs looked up, or its output opened
        Prerolling,      // its output open, its pipeline taking its first sound, paused
        Starting,        // set playing, not heard yet
        Playing,         // heard
        Paused,          // ready, and paused as asked
    };
    struct Playing {
        // As asked.
        QString file;
        int loops = 0;
        double volume = 1.0;
        bool paused = false;
        bool quiet = false; // a try again: outputs moved past are not logged again
        bool ring = false;  // tried again until heard: it may open beside more openings under way
        quint64 voice = 0;
        std::optional<QList<QByteArray>> given;
        std::shared_ptr<std::atomic<bool>> over;
        // Where it is tried, and what failed there first.
        QList<QByteArray> outputs; // empty: not looked up yet
        int output = 0;
        QString firstFailure;
        SoundFault firstFault = SoundFault::NoOutput;
        bool reconnected = false; // PulseAudio's output tried again on a fresh connection
        bool onAnswer = false;    // its next try is made on its server's answer
        // The current try's PulseAudio connection (-1: none), and whether it
        // is one beyond its output's openings (on a connection of its own).
        int connection = -1;
        bool extra = false;
        // Its current try.
        Step step = Step::WaitingForClose;
        // When the step began (a start is watched from its opening through
        // its preroll, a wait from its close through its room); while
        // playing, when its output last took something.
        qint64 since = 0;
        quint64 queued = 0; // while it waits: when it began to, in order among the sounds
        quint64 taken = 0;  // while playing: what its output had taken then
        int generation = 0; // of the try: an earlier one's messages are old
        std::shared_ptr<std::atomic<bool>> dropped; // the try was given up
        sound::Pipeline pipeline;
        bool heard = false;  // its pipeline has played
        QList<std::shared_ptr<GstMessage>> early; // its bus's, while lent
    };
    // A try lent to an opening, until the opening comes back: by sound and
    // generation.
    using TryKey = QPair<quint64, int>;
    struct Opening {
        quint64 voice = 0;
        QByteArray output; // empty: its outputs looked up
        std::shared_ptr<std::atomic<qint64>> heldSince;
        bool awaited = false; // its sound was ended meanwhile: its voice waits for it
        bool givenUp = false; // held too long: its sound moved on
        int connection = -1;  // PulseAudio's (see Playing)
        bool extra = false;
        bool onAnswer = false; // made on its server's answer
        qint64 lentAt = 0;
    };
    // A pipeline's close under way: on which output, since when, and
    // whether it is one of PulseAudio's that never played.
    struct Close {
        QByteArray output;
        qint64 since = 0;
        bool unstarted = false;
    };

    void moveTo(Playing& p, Step step);
    // A fresh try on the sound's current output.
    void open(quint64 id);
    // Lent once there is room for it on its output (or, a ring whose room
    // there is held, once its server answers or its extra try there is
    // due), else waits for it.
    void lendWhenRoom(quint64 id);
    void lend(quint64 id, bool extra);
    // Openings and closes under way on an output.
    int openingsOn(const QByteArray& output) const;
    int closesOn(const QByteArray& output) const;
    // From when `room` of the openings and closes under way on the output
    // are held (each as long as a held call takes, or given up), should they
    // still be there: none that would make room comes back in a moment then.
    // Never while fewer are under way.
    qint64 roomHeldFrom(const QByteArray& output, int room) const;
    bool held(const Opening& opening, qint64 now) const; // so
    // The rings waiting for room are looked at again then.
    void lookAgainAt(qint64 when);
    void lendWaitingRings();
    // The voice's openings under way on an output beyond its room, and all
    // voices' there.
    int extraTriesOf(quint64 voice, const QByteArray& output) const;
    int extraTriesOn(const QByteArray& output) const;
    // May a ring try beyond the output's openings now? Its own first at
    // once, each further one after twice the wait before it, while its own
    // are under way (held for good, they cost a thread each, a few in a
    // night): other rings' held tries never put it off.
    bool extraTryDue(quint64 voice, const QByteArray& output, qint64 now) const;
    // The connection PulseAudio's tries share now: a fresh one once an
    // opening on it is held.
    int sharedConnection();
    // An opening on the output came back: the sounds that waited for room.
    void roomMade(const QByteArray& output);

    // Is the ring held back on PulseAudio's output, by openings and closes
    // held there or by its own try held there?
    bool heldBack(quint64 id, const Playing& p, qint64 now) const;
    // A try made on its server's answer is under way there, not held (or
    // about to be made).
    bool tryingOnAnswer(const QByteArray& output, qint64 now) const;
    // May a ring held back there try now on its server's last answer? Once
    // an answer, one such try at a time, and one beyond the ceiling at most.
    bool mayTryOnAnswer(const QByteArray& output, qint64 now) const;
    // Asks PulseAudio's server whether it answers, while a ring is held
    // back there: at once, then every few seconds, one ask at a time.
    void askWhenNeeded(qint64 now);
    void asked(int connection, bool answered);
    // It answers: a ring held back there tries at once.
    void tryOnAnswer(qint64 now);
    // Waiting sounds are lent in the order they began to wait.
    void lendInWaitingOrder(QList<quint64> ids);
    // Its current output, once known (empty before).
    static QByteArray outputOf(const Playing& p);
    bool waitsForClose(const Playing& p) const;
    void close(quint64 voice, sound::Pipeline& pipeline);
    void closed(quint64 voice, const QByteArray& output, quint64 close);
    // One of the voice's closes is done (or need not be waited for).
    void closeDone(quint64 voice, const QByteArray& output);
    // Ready (paused on its first sound): looped from its start as a segment
    // when it loops, and played unless paused.
    void play(Playing& p);
    // A pass of a loop ended: sought back to its start (flushing what the
    // output holds when the pass ended in an end).
    void loop(quint64 id, bool flush);
    void rewound(quint64 id, int generation, bool rewound);
    // Its output failed (or stalled, or did not open): the next output, or
    // the sound fails. A PulseAudio output that failed on the connection
    // its outputs share is tried again on one of its own, when `mayReconnect`.
    void outputFailed(quint64 id, const QString& reason, bool mayReconnect = true);
    void fail(quint64 id, QString reason, SoundFault fault); // by value: it may be the sound's own
    void forget(quint64 id);

    // The watches, once a second while there is something to watch.
    void watchOn();
    void watch();
    void giveUpHeldOpenings();
    void moveOnFromLongWaits(qint64 now);
    // True when one that did not start was on PulseAudio's output.
    bool failUnstarted(qint64 now);
    void failStalled(qint64 now);
    // Wakes PulseAudio's client thread when a close it may hold is held (or
    // `held` says one may be).
    void wakeHeldCloses(qint64 now, bool held = false);
    void tell(std::function<void(SoundRoom&)> event);

    std::shared_ptr<sound::Mailbox> mailbox_;
    QHash<quint64, Playing> sounds_;
    QHash<TryKey, Opening> openings_;
    // Pipelines being closed, by voice and output (empty: perhaps any), and
    // each by its number: a close held (a server that hangs holds those of
    // sounds that never played) counts against its output's room as an
    // opening does.
    QHash<quint64, QHash<QByteArray, int>> closing_;
    QHash<quint64, Close> closes_;
    quint64 lastClose_ = 0;
    // PulseAudio's connections by number (0: the client's own name): the one
    // tries share now, and the last number given.
    int pulseConnection_ = 0;
    int lastConnection_ = 0;
    // By voice and output, while its extra tries there are under way: when
    // its last one began.
    QHash<QPair<quint64, QByteArray>, qint64> lastExtra_;
    quint64 lastQueued_ = 0;
    bool waking_ = false; // PulseAudio's client thread (see wakeHeldCloses())
    qint64 lastWake_ = 0;
    // Whether PulseAudio's server answers (see askWhenNeeded()): an ask
    // under way, when the last came back, and what it said.
    bool asking_ = false;
    qint64 lastAsked_ = 0;
    bool answered_ = false;
    QTimer* askAgain_;
    QTimer* lookAgain_; // rings waiting for room whose room will be held then
    QTimer* watch_;
    QTimer* linger_; // no sound plays: the PulseAudio connection kept goes after it
    bool ended_ = false; // by endAll()
};

} // namespace platform
