#pragma once
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace platform {

class AudioPlayer;

// Why a sound is not heard, as a person is told it.
enum class SoundFault {
    File,     // the file cannot be played, on any output
    NoOutput, // there is no output, or none opens
    Server,   // the sound server is not there, or does not answer
    System,   // GStreamer does not start, or cannot decode files
};

// Where every sound of the process plays, off the main thread. Each sound
// is a GStreamer pipeline of its own on one output (SoundPipeline.h). Who
// makes which call, and what each may wait on:
//
// - The main thread (this class) posts commands and hears back what became
//   of each sound, by its number (a sound that was ended is not heard of
//   again). It waits on nothing.
// - The player ("Sound player", SoundPlayer.h) drives every sound: what its
//   bus says, its volume, when it loops or ends, and whether its output
//   still takes what it plays. It waits on nothing either: it never calls
//   into an output.
// - Each opening (SoundOpener.h) makes a try's pipeline and opens its
//   output (GStreamer's start-up, PulseAudio's connection) on a thread of
//   its own: it may wait on a plugin or a sound server, and holds only its
//   own sound.
// - A pipeline's calls (SoundCalls.h) make the other calls that may wait on
//   its output (pause, resume, the loop's seek back, the close), in order,
//   on a thread that holds nothing else: a held one holds its own pipeline.
//
// So a stop, a volume change, a pause, a loop or another sound never waits
// behind another sound's output. A sound not playing within the start
// watch says so. An opening held far longer is given up: its sound moves to
// its next output, and the opening's thread ends once its call has come
// back (what it opened meanwhile is closed unheard). Sounds open beside a
// few openings under way on their output at most, rings beside a few more,
// and wait for room otherwise: an output that holds (a lock held for good, a
// server that never answers) costs a few threads at any pace sounds are
// asked at, not one a sound; a ring still tries there beyond them once they
// are held, on a connection of its own, each such try further apart while
// its own are held, and a few such tries an output for all rings together.
// While a ring is held back so, its server is asked every few seconds
// whether it answers (no stream), and once it does the ring tries at once.
// The sounds share a connection to a sound server, a fresh one once it
// failed or an opening on it is held. None is given up while GStreamer starts,
// which the next output's opening would wait for too. A sound heard whose
// output then takes nothing for a few seconds (its server hangs) has
// failed, as one whose output fails; so has one whose output opened and
// that does not play within seconds, or that waited as long for its
// player's earlier sound there to close. PulseAudio's output can wait for
// good on a connection that died as it started a stream: a close of one
// that never played, held, wakes it.
//
// Only for AudioPlayer; on the main thread.
class SoundRoom {
public:
    struct Start {
        QString file;
        int loops = 0;       // -1: without end
        double volume = 1.0; // as heard
        std::optional<QList<QByteArray>> outputs; // none: the machine's
        bool quiet = false; // a try again: outputs moved past are not logged again
        bool ring = false;  // tried again until heard (see AudioPlayer::keepsTrying())
    };

    static SoundRoom& shared();

    // A new sound for the player, its number; 0 when the process is ending.
    // A player's sounds open an output only once its earlier ones have
    // closed theirs there (a player is known by its voice, never by where
    // it lies in memory, which a new one may take).
    quint64 start(AudioPlayer* player, const Start& start);
    void setVolume(quint64 sound, double volume);
    void setLoops(quint64 sound, int loops);
    void pause(quint64 sound);
    void resume(quint64 sound);
    // Stops the sound; nothing more is heard of it. A sound whose output
    // was not opened yet opens none.
    void end(quint64 sound);

    // Ends every sound and thread, waiting at most timeoutMs; false when a
    // thread is still held. No sound starts after it.
    bool endAllForExit(int timeoutMs);

    // Sound threads held now (for longer than a call takes), and those
    // making a call now.
    int heldThreads() const;
    static int threadsInCalls();
    // Pipelines that reached playing on an output (since the last reset),
    // and pipelines that exist (until really destroyed).
    static int pipelinesPlayed();
    static void resetPipelinesPlayed();
    static int pipelinesAlive();

    // Tests: see AudioPlayer.
    static void setWatchesForTests(int startWatchMs, int heldMs, int giveUpMs);
    static void setBeforeOpenHookForTests(std::function<void(const QByteArray&)> hook);
    static void setBeforeCloseHookForTests(std::function<void(const QByteArray&)> hook);
    static void setBeforeAskHookForTests(std::function<bool()> hook);

    class Player;

private:
    struct Sound {
        AudioPlayer* player = nullptr;
        std::shared_ptr<std::atomic<bool>> over;
        qint64 deadline = 0; // of the start watch
        bool settled = false; // playing, or failed
        bool told = false;    // said not to have started
    };

    SoundRoom();
    void post(std::function<void(Player&)> command);
    void watch();
    void playing(quint64 id);
    void ranOut(quint64 id);
    void failed(quint64 id, const QString& reason, SoundFault fault);

    QObject context_; // the main thread's, for what the threads send
    QTimer watch_;
    QHash<quint64, Sound> sounds_;
    quint64 lastId_ = 0;
    QThread* playerThread_ = nullptr; // made with the first sound
    Player* player_ = nullptr;
    bool ending_ = false;
};

} // namespace platform
