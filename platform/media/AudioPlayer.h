#pragma once
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

namespace platform {

struct Error;

// Plays one sound file, optionally looping (-1 = without end). The heard
// loudness is the player's volume times the device output volume
// (OutputVolume). Without a working audio device the player still keeps its
// state (playing until stopped); the failure is logged once per process.
// The media work runs off the caller's thread: no call here waits on it.
// A load that hangs holds what it hangs on for every later load of the
// process, so once one is overdue no pipeline is made until it comes back:
// the sounds played meanwhile say at once that they did not start.
class AudioPlayer : public QObject {
    Q_OBJECT
public:
    // At most this many pipelines (each a thread, with GStreamer's threads)
    // exist at once; a sound beyond them is said not to start.
    static constexpr int MaxPipelines = 8;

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

    bool prepareToPlay();
    bool play(); // also resumes after pause()
    void pause();
    void stop();
    bool isPlaying() const { return playing_; }
    // After playbackFailed: it was the file (it cannot be decoded here, or
    // went before it loaded), which no other output would play.
    bool failedOnItsFile() const { return failedOnItsFile_; }

    // Stops every player and waits (at most timeoutMs) for their threads to
    // end; no pipeline is made after it. False when one is still held in the
    // media backend: the process then must not run its exit handlers, which
    // tear the media framework down under that thread.
    static bool stopAllForExit(int timeoutMs);

    // Tests: how many players started playing since the last reset, and how
    // many pipelines were set playing.
    static int playStartCount();
    static int pipelinePlayCount();
    static void resetPlayStartCount();
    // Tests: media pipelines that exist in the process (playing, or still
    // ending), and those of them whose load is overdue; how long a pipeline
    // may take to load before another is tried; something run on a
    // pipeline's own thread just before it loads its file.
    static int liveBackendCount();
    static int stuckLoadCount();
    static void setLoadWatchIntervalForTests(int ms); // 0: the default
    static void setBeforeLoadHookForTests(std::function<void()> hook);

signals:
    // Sent once, after play(), when the sound cannot be heard: no sound
    // output, every output failed, the file cannot be played, it did not
    // load in time, or no pipeline could be made for it (the player keeps
    // playing regardless).
    void playbackFailed(const QString& reason);
    // A finite loop count has played to its end (not sent on stop()).
    void finished();

private:
    void applyVolume();
    void startBackend(const QList<QByteArray>& outputs);
    void reportFailure(const QString& reason, bool fileAtFault = false);
    void reportFailureSoon(const QString& reason);
    void releaseBackend();
    void loadOverdue();

    QString filePath_;
    bool valid_ = false;
    int loops_ = 0;
    float volume_ = 1.0f;
    bool playing_ = false;
    bool failureReported_ = false; // once per play()
    bool failedOnItsFile_ = false;
    class AudioBackend* backend_ = nullptr; // lives on a thread of its own
    quint64 backendSerial_ = 0;             // tells a released one's late signals apart
    bool loaded_ = false; // the current pipeline's load came back
    bool retried_ = false; // a stuck load was tried once more (once per play())
    QTimer loadWatch_;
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

} // namespace platform
