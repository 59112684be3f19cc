#pragma once
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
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

// Where every sound of the process plays, off the main thread. Two kinds of
// sound thread make every GStreamer call: the player drives each sound once
// its pipeline is made (what its bus says, volume, pause, the loop's seek
// back, the end), and an opener makes the pipelines and opens their outputs
// (GStreamer's start-up, PulseAudio's connection), the calls that may wait
// on something outside. A pipeline is in one thread's hands at a time: the
// player lends it to the opener to open. So a stop, a fade-in or a loop
// never waits behind another sound's output that does not open. The main
// thread posts commands and hears back what became of each sound (by its
// number: a sound that was ended is not heard of again).
//
// A call of GStreamer's can block (PulseAudio's client waits 30 s on a
// server that does not answer): the threads say when they are in one. A
// sound asked for while the opener is held is said not to start, at once,
// and waits its turn; one not playing within the start watch says so too. An
// opener held far longer is retired: a fresh one opens the sounds that wait
// and later ones, and the retired one ends once its call has come back (what
// it opened meanwhile is closed unheard). Few are retired in a while, so that
// a lock held for ever costs a few threads, not one a ring; none while
// GStreamer starts, which a fresh one would wait for too.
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
    };

    static SoundRoom& shared();

    // A new sound for the player, its number; 0 when the process is ending.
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

    // Sound threads held now (for longer than a call takes).
    int heldThreads() const;
    // Pipelines that reached playing on an output (since the last reset),
    // and pipelines that exist (until really destroyed).
    static int pipelinesPlayed();
    static void resetPipelinesPlayed();
    static int pipelinesAlive();

    // Tests: see AudioPlayer.
    static void setWatchesForTests(int startWatchMs, int heldMs, int retireMs);
    static void setBeforeOpenHookForTests(std::function<void()> hook);

    struct Thread;
    class Player;
    class Opener;

private:
    struct Sound {
        AudioPlayer* player = nullptr;
        std::shared_ptr<std::atomic<bool>> over;
        qint64 deadline = 0; // of the start watch
        bool settled = false; // playing, or failed
        bool told = false;    // said not to have started
    };

    SoundRoom();
    void makeThreads();
    void post(Thread* thread, std::function<void(Player&)> command);
    void watch();
    void retireIfHeldTooLong();
    void threadEnded(Thread* thread);
    void playing(quint64 id);
    void ranOut(quint64 id);
    void failed(quint64 id, const QString& reason, SoundFault fault);

    QObject context_; // the main thread's, for what the threads send
    QTimer watch_;
    QHash<quint64, Sound> sounds_;
    quint64 lastId_ = 0;
    Thread* player_ = nullptr;
    Thread* opener_ = nullptr; // the current one
    QList<Thread*> retired_;
    bool ending_ = false;
};

} // namespace platform
