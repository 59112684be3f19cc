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

    bool prepareToPlay();
    bool play(); // also resumes after pause()
    void pause();
    void stop();
    bool isPlaying() const { return playing_; }
    // After playbackFailed: it was the file (it cannot be decoded here, or
    // went before it loaded), which no other output would play.
    bool failedOnItsFile() const { return failedOnItsFile_; }

    // Tests: how many players started playing since the last reset.
    static int playStartCount();
    static void resetPlayStartCount();
    // Tests: media pipelines that exist in the process (playing, or still
    // ending); how long a pipeline may take to load before another is tried;
    // something run on a pipeline's own thread just before it loads its file.
    static int liveBackendCount();
    static void setLoadWatchIntervalForTests(int ms); // 0: the default
    static void setBeforeLoadHookForTests(std::function<void()> hook);

signals:
    // Sent once, after play(), when the sound cannot be heard: no sound
    // output, every output failed, the file cannot be played, or it would
    // not load even on a second try (the player keeps playing regardless).
    void playbackFailed(const QString& reason);
    // A finite loop count has played to its end (not sent on stop()).
    void finished();

private:
    void applyVolume();
    void startBackend(const QList<QByteArray>& outputs);
    void reportFailure(const QString& reason, bool fileAtFault = false);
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
    int loadAttempts_ = 0;
    bool loaded_ = false; // the current pipeline's load came back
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
