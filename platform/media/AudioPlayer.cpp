#include "platform/media/AudioPlayer.h"

#include "platform/foundation/Error.h"
#include "platform/foundation/Log.h"
#include "platform/media/SoundOutputs.h"
#include "platform/media/SoundRoom.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>

namespace platform {
namespace {
std::atomic<int> g_playStarts{0};
std::atomic<quint64> g_lastVoice{0};

// The sound system's start-up, once begun; never destroyed, as it may be
// held past the exit handlers (main thread only).
QThread* g_startUp = nullptr;

const QString kDidNotStart = QStringLiteral("its sound did not start");

// Tries again after 0.5, 1 and 2 s, then every 3 s: heard within seconds
// of its output coming back, at a cost that stays small all night.
int tryAgainMs(int tries) { return std::min(500 << std::min(tries, 3), 3000); }

QString unheardBecause(SoundFault fault)
{
    switch (fault) {
    case SoundFault::File:
        return QStringLiteral("its sound file cannot be played");
    case SoundFault::Server:
        return QStringLiteral("the sound server does not answer");
    case SoundFault::System:
        return QStringLiteral("sound files cannot be played on this computer");
    case SoundFault::NoOutput:
        break;
    }
    return SoundOutputs::noOutputReason();
}
} // namespace

void prepareSoundEnvironment()
{
    // GStreamer's ORC compiles its code into a file in $XDG_RUNTIME_DIR and
    // maps it: when that folder is full, the first sound dies of SIGBUS.
    // Its own plain code needs no file.
    const QByteArray orc = qgetenv("ORC_CODE");
    if (!orc.split(',').contains("backup"))
        qputenv("ORC_CODE", orc.isEmpty() ? QByteArray("backup") : orc + ",backup");
}

OutputVolume& OutputVolume::shared()
{
    static OutputVolume* v = new OutputVolume;
    return *v;
}

void OutputVolume::setValue(float v)
{
    v = std::clamp(v, 0.0f, 1.0f);
    if (v == value_)
        return;
    value_ = v;
    emit changed(v);
}

AudioPlayer::AudioPlayer(const QString& filePath, Error* error, QObject* parent)
    : QObject(parent)
    , filePath_(filePath)
    , voice_(++g_lastVoice)
{
    const QFileInfo info(filePath);
    valid_ = !filePath.isEmpty() && info.isFile() && info.isReadable();
    if (!valid_ && error)
        *error = Error(QStringLiteral("NSOSStatusErrorDomain"), -43,
                       {{Error::LocalizedDescriptionKey, QStringLiteral("The sound file could not be opened.")},
                        {Error::FilePathKey, filePath}});
    connect(&OutputVolume::shared(), &OutputVolume::changed, this, [this] {
        if (sound_)
            SoundRoom::shared().setVolume(sound_, heardVolume());
    });
}

AudioPlayer::~AudioPlayer() { release(); }

double AudioPlayer::heardVolume() const { return double(volume_) * double(OutputVolume::shared().value()); }

void AudioPlayer::setNumberOfLoops(int loops)
{
    loops_ = loops;
    if (sound_)
        SoundRoom::shared().setLoops(sound_, loops);
}

void AudioPlayer::setVolume(float volume)
{
    volume_ = std::clamp(volume, 0.0f, 1.0f);
    if (sound_)
        SoundRoom::shared().setVolume(sound_, heardVolume());
}

// The sound's pipeline (its threads and buffers) exists only while it
// plays: a player prepared at launch may wait all night, or for ever.
bool AudioPlayer::prepareToPlay() { return valid_; }

bool AudioPlayer::play()
{
    if (!valid_) {
        consoleLog(QStringLiteral("The sound file \"%1\" cannot be played: it is not there").arg(filePath_));
        return false;
    }
    playing_ = true;
    failureReported_ = false;
    failedOnItsFile_ = false;
    tries_ = 0;
    ++g_playStarts;
    if (sound_) {
        SoundRoom::shared().resume(sound_);
        return true;
    }
    startSound();
    return true;
}

void AudioPlayer::startSound()
{
    ++attempt_;
    heard_ = false;
    // Each start looks afresh: outputs come and go (a headset, a server).
    const std::optional<QList<QByteArray>> outputs = SoundOutputs::provided();
    if (outputs && outputs->isEmpty()) {
        if (!tries_)
            consoleLog(QStringLiteral("The sound \"%1\" cannot be heard: %2").arg(filePath_, SoundOutputs::noOutputReason()));
        if (keepsTrying())
            tryAgainLater();
        reportFailureSoon(SoundOutputs::noOutputReason());
        return;
    }
    sound_ = SoundRoom::shared().start(this, {filePath_, loops_, heardVolume(), outputs, tries_ > 0, keepsTrying()});
    if (!sound_) {
        consoleLog(QStringLiteral("The sound \"%1\" is not started: the process is ending").arg(filePath_));
        reportFailureSoon(kDidNotStart);
    }
}

// Its sound is gone (or was never made) while it plays.
void AudioPlayer::tryAgainLater()
{
    if (!tryAgain_) {
        tryAgain_ = new QTimer(this);
        tryAgain_->setSingleShot(true);
        connect(tryAgain_, &QTimer::timeout, this, [this] {
            if (playing_ && !sound_)
                startSound();
        });
    }
    tryAgain_->start(tryAgainMs(tries_++));
}

void AudioPlayer::pause()
{
    playing_ = false;
    if (!sound_)
        return;
    if (!heard_) {
        // Nothing heard yet, and perhaps held up: play() starts afresh.
        release();
        return;
    }
    SoundRoom::shared().pause(sound_);
}

void AudioPlayer::stop()
{
    playing_ = false;
    release();
}

void AudioPlayer::release()
{
    ++attempt_;
    heard_ = false;
    if (tryAgain_)
        tryAgain_->stop();
    if (const quint64 sound = std::exchange(sound_, 0))
        SoundRoom::shared().end(sound);
}

void AudioPlayer::soundPlaying()
{
    heard_ = true;
    tries_ = 0;
    if (!std::exchange(failureReported_, false))
        return;
    failedOnItsFile_ = false;
    consoleLog(QStringLiteral("The sound \"%1\" is heard now").arg(filePath_));
    emit heard();
}

void AudioPlayer::soundRanOut()
{
    playing_ = false;
    release();
    emit finished();
}

void AudioPlayer::soundFailed(const QString& reason, SoundFault fault)
{
    // Logged for each sound (a bad song must not hide a later output's
    // failure), in the sound system's words; not again for each try again.
    const bool fileAtFault = fault == SoundFault::File;
    if (fileAtFault)
        consoleLog(QStringLiteral("The sound file \"%1\" cannot be played: %2").arg(filePath_, reason));
    else if (!tries_)
        consoleLog(QStringLiteral("The sound \"%1\" cannot be heard: %2").arg(filePath_, reason));
    // Its pipeline is gone; play() starts afresh.
    release();
    if (!fileAtFault && playing_ && keepsTrying())
        tryAgainLater();
    reportFailure(unheardBecause(fault), fileAtFault);
}

void AudioPlayer::soundDidNotStart()
{
    if (!tries_)
        consoleLog(QStringLiteral("The sound \"%1\" did not start in time").arg(filePath_));
    reportFailure(kDidNotStart);
}

void AudioPlayer::reportFailure(const QString& reason, bool fileAtFault)
{
    if (!playing_ || failureReported_)
        return;
    failureReported_ = true;
    failedOnItsFile_ = fileAtFault;
    emit playbackFailed(reason);
}

// Once the caller's play() has returned and it has connected; not when the
// sound has been stopped or started afresh meanwhile.
void AudioPlayer::reportFailureSoon(const QString& reason)
{
    QTimer::singleShot(0, this, [this, reason, attempt = attempt_] {
        if (attempt == attempt_)
            reportFailure(reason);
    });
}

void AudioPlayer::prepareSoundSystem()
{
    if (g_startUp)
        return;
    g_startUp = QThread::create([] { SoundOutputs::prepareGStreamer(); });
    g_startUp->setObjectName(QStringLiteral("Sound start-up"));
    g_startUp->start();
}

bool AudioPlayer::stopAllForExit(int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    const bool ended = SoundRoom::shared().endAllForExit(timeoutMs);
    // GStreamer may still be starting with no sound asked for yet.
    return (!g_startUp || g_startUp->wait(deadline)) && ended;
}

int AudioPlayer::playStartCount() { return g_playStarts.load(); }
int AudioPlayer::pipelinePlayCount() { return SoundRoom::pipelinesPlayed(); }

void AudioPlayer::resetPlayStartCount()
{
    g_playStarts.store(0);
    SoundRoom::resetPipelinesPlayed();
}

int AudioPlayer::liveBackendCount() { return SoundRoom::pipelinesAlive(); }
int AudioPlayer::stuckLoadCount() { return SoundRoom::shared().heldThreads(); }
int AudioPlayer::soundThreadsInCalls() { return SoundRoom::threadsInCalls(); }

void AudioPlayer::setSoundWatchesForTests(int startWatchMs, int heldMs, int giveUpMs)
{
    SoundRoom::setWatchesForTests(startWatchMs, heldMs, giveUpMs);
}

void AudioPlayer::setBeforeOpenHookForTests(std::function<void(const QByteArray&)> hook)
{
    SoundRoom::setBeforeOpenHookForTests(std::move(hook));
}

void AudioPlayer::setBeforeCloseHookForTests(std::function<void(const QByteArray&)> hook)
{
    SoundRoom::setBeforeCloseHookForTests(std::move(hook));
}

void AudioPlayer::setBeforeAskHookForTests(std::function<bool()> hook) { SoundRoom::setBeforeAskHookForTests(std::move(hook)); }

} // namespace platform
