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

// Where every sound of the process plays: one sound thread makes every
// GStreamer call (start-up, outputs, pipelines, state changes, teardown), so
// that no two outputs are ever set up or torn down at once, and nothing of
// the sound system runs on the main thread. The main thread posts commands
// and hears back what became of each sound (by its number: a sound that was
// ended is not heard of again).
//
// A call of GStreamer's can block (PulseAudio's client waits 30 s on a
// server that does not answer): the thread says when it is in one. A sound
// asked for while it is held is said not to start, at once, and waits its
// turn; one not playing within the start watch says so too. A thread held
// far longer is retired: a fresh one takes the sounds that wait and later
// ones, and the retired one ends once its sounds have. Few are retired in a
// while, so that a lock held for ever costs a few threads, not one a ring.
//
// Only for AudioPlayer; on the main thread.
class SoundRoom {
public:
    struct Start {
        QString file;
        int loops = 0;       // -1: without end
        double volume = 1.0; // as heard
        std::optional<QList<QByteArray>> outputs; // none: the machine's
    };

    static SoundRoom& shared();

    // A new sound for the player, its number; 0 when the process is ending.
    quint64 start(AudioPlayer* player, const Start& start);
    void setVolume(quint64 sound, double volume);
    void setLoops(quint64 sound, int loops);
    void pause(quint64 sound);
    void resume(quint64 sound);
    // Stops the sound; nothing more is heard of it. A sound whose pipeline
    // was not made yet makes none.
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
    class Worker;

private:
    struct Sound {
        AudioPlayer* player = nullptr;
        Thread* home = nullptr; // null once it has ended
        std::shared_ptr<std::atomic<bool>> over;
        Start start;
        qint64 deadline = 0; // of the start watch
        bool settled = false; // playing, or failed
        bool told = false;    // said not to have started
    };

    SoundRoom();
    Thread* current();
    void post(Thread* thread, std::function<void(Worker&)> command);
    void startOn(quint64 id, Sound& sound);
    void watch();
    void retireIfHeldTooLong();
    void threadEnded(Thread* thread);
    void playing(Thread* from, quint64 id);
    void ranOut(Thread* from, quint64 id);
    void failed(Thread* from, quint64 id, const QString& reason, bool fileAtFault);
    Sound* sound(Thread* from, quint64 id);

    QObject context_; // the main thread's, for what the threads send
    QTimer watch_;
    QHash<quint64, Sound> sounds_;
    quint64 lastId_ = 0;
    Thread* current_ = nullptr;
    QList<Thread*> retired_;
    bool ending_ = false;
};

} // namespace platform
