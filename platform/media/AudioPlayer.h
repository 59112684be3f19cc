#pragma once
#include <QObject>
#include <QString>

#include <functional>

class QTimer;

namespace platform {

struct Error;
enum class SoundFault;

// Plays one sound file, optionally looping (-1 = without end). The heard
// loudness is the player's volume times the device output volume
// (OutputVolume). The sound plays in the process's sound room (threads of
// its own, see SoundRoom): no call here waits on the sound system. Without
// a working output the player still keeps its state (playing until
// stopped), and says that it is not heard (once, until it is heard after
// all); so does a sound whose output stops taking it (its server hangs).
// One that keeps trying starts its sound again while it plays, until it is
// heard: its output may come back (a sound server restarted or woken, a
// device plugged in).
class AudioPlayer : public QObject {
    Q_OBJECT
public:
    // A missing or unreadable file sets error (when given) and leaves a
    // player that plays nothing.
    explicit AudioPlayer(const QString& filePath, Error* error = nullptr, QObject* parent = nullptr);
    ~AudioPlayer() override;

    QString filePath() const { return filePath_; }
    bool isValid() const { return valid_; }

    int numberOfLoops() const { return loops_; }
    void setNumberOfLoops(int loops); // 0: play once; n: n extra times; -1: endless
    float volume() const { return volume_; }
    void setVolume(float volume); // 0.0 ... 1.0
    // Whether a sound whose output failed, or did not open, tries again
    // while it plays: sooner at first, then every few seconds, until it is
    // heard or stopped. One that loops without end always does.
    void setKeepsTrying(bool keepsTrying) { keepsTrying_ = keepsTrying; }
    bool keepsTrying() const { return keepsTrying_ || loops_ < 0; }

    bool prepareToPlay();
    bool play(); // also resumes after pause()
    void pause();
    void stop();
    bool isPlaying() const { return playing_; }
    // After playbackFailed: it was the file (it cannot be decoded, or went
    // before it opened), which no other output would play.
    bool failedOnItsFile() const { return failedOnItsFile_; }

    // Starts the sound system on a thread of its own, once per process, so
    // that the first sound finds it started or waits only for what is left:
    // with a fresh home folder GStreamer first builds its plugin registry,
    // which takes seconds on a busy machine. On the main thread, once the
    // environment is set (GStreamer reads it as it starts).
    static void prepareSoundSystem();
    // Stops every sound and waits (at most timeoutMs) for the sound threads
    // to end, the start-up's among them; no sound starts after it. False
    // when one is still held in a call of the sound system: the process then
    // must not run its exit handlers, which would tear the libraries down
    // under that thread.
    static bool stopAllForExit(int timeoutMs);

    // Tests: how many players started playing since the last reset, and how
    // many sounds' pipelines reached playing on an output.
    static int playStartCount();
    static int pipelinePlayCount();
    static void resetPlayStartCount();
    // Tests: sound pipelines that exist in the process (playing, or still
    // ending), sound threads held now in a call of the sound system that
    // has not come back, and sound threads in a call now.
    static int liveBackendCount();
    static int stuckLoadCount();
    static int soundThreadsInCalls();
    // Tests: how long a sound may take to start before it says it did not,
    // how long a call takes before a sound thread counts as held, and how
    // long an output's opening is held before it is given up (0: the
    // defaults); something run on the thread that opens a pipeline's output
    // just before it does, and on the thread that closes one just before it
    // does (given the output's name); and something run on the thread that
    // asks PulseAudio's server whether it answers, before it asks (false:
    // the server is taken not to answer, and is not asked).
    static void setSoundWatchesForTests(int startWatchMs, int heldMs, int giveUpMs);
    static void setBeforeOpenHookForTests(std::function<void(const QByteArray& output)> hook);
    static void setBeforeCloseHookForTests(std::function<void(const QByteArray& output)> hook);
    static void setBeforeAskHookForTests(std::function<bool()> hook);

signals:
    // Sent once, after play(), when the sound cannot be heard: no sound
    // output, every output failed (also once it played: its output took
    // nothing for a few seconds), the file cannot be played, or it did not
    // start in time (the player keeps playing regardless, and is heard
    // should it start after all). The reason is in a person's words; the
    // log has the sound system's own.
    void playbackFailed(const QString& reason);
    // Sent when the sound is heard after playbackFailed said it was not (it
    // started late, or a try again found an output); from then on a new
    // failure is said again.
    void heard();
    // A finite loop count has played to its end (not sent on stop()).
    void finished();

private:
    friend class SoundRoom;
    void soundPlaying();
    void soundRanOut();
    void soundFailed(const QString& reason, SoundFault fault);
    void soundDidNotStart();
    void startSound();
    void tryAgainLater();
    void release();
    void reportFailure(const QString& reason, bool fileAtFault = false);
    void reportFailureSoon(const QString& reason);
    double heardVolume() const;

    QString filePath_;
    const quint64 voice_; // its own for the process's life: its sounds are known by it in the sound room
    bool valid_ = false;
    int loops_ = 0;
    float volume_ = 1.0f;
    bool playing_ = false;
    quint64 sound_ = 0;            // the sound room's, while playing or paused
    bool heard_ = false;           // sound_ has played on an output
    quint64 attempt_ = 0;          // tells a stopped or restarted sound's late reports apart
    bool failureReported_ = false; // once until it is heard
    bool failedOnItsFile_ = false;
    bool keepsTrying_ = false;
    int tries_ = 0;               // started again since it was last heard, or played
    QTimer* tryAgain_ = nullptr;  // made at the first try again
};

// The device output volume (0.0 ... 1.0) that every app sound is heard at.
class OutputVolume : public QObject {
    Q_OBJECT
public:
    static OutputVolume& shared();
    float value() const { return value_; }
    void setValue(float v);

signals:
    void changed(float value);

private:
    float value_ = 1.0f;
};

// Sets what the sound system reads from the environment as it starts. At
// the very start of main(), before any other thread exists.
void prepareSoundEnvironment();

} // namespace platform
