#include "platform/media/AudioPlayer.h"

#include "platform/foundation/Error.h"
#include "platform/foundation/Log.h"
#include "platform/media/SoundOutputs.h"

#include <QAudioOutput>
#include <QFileInfo>
#include <QMediaPlayer>
#include <QTimer>
#include <QUrl>

#include <atomic>

namespace platform {
namespace {
std::atomic<int> g_playStarts{0};
std::atomic<bool> g_failureLogged{false};

void logFailureOnce(const QString& what)
{
    if (!g_failureLogged.exchange(true))
        consoleLog(QStringLiteral("Audio playback is not available: %1").arg(what));
}
} // namespace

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
{
    const QFileInfo info(filePath);
    valid_ = !filePath.isEmpty() && info.isFile() && info.isReadable();
    if (!valid_ && error)
        *error = Error(QStringLiteral("NSOSStatusErrorDomain"), -43,
                       {{Error::LocalizedDescriptionKey, QStringLiteral("The sound file could not be opened.")},
                        {Error::FilePathKey, filePath}});
    connect(&OutputVolume::shared(), &OutputVolume::changed, this, [this] { applyVolume(); });
}

AudioPlayer::~AudioPlayer() { releaseBackend(); }

void AudioPlayer::setNumberOfLoops(int loops)
{
    loops_ = loops;
    if (player_)
        player_->setLoops(loops_ < 0 ? QMediaPlayer::Infinite : loops_ + 1);
}

void AudioPlayer::setVolume(float volume)
{
    volume_ = std::clamp(volume, 0.0f, 1.0f);
    applyVolume();
}

void AudioPlayer::applyVolume()
{
    if (output_)
        output_->setVolume(volume_ * OutputVolume::shared().value());
}

void AudioPlayer::ensureBackend()
{
    if (player_ || !valid_)
        return;
    player_ = new QMediaPlayer(this);
    output_ = new QAudioOutput(this);
    player_->setAudioOutput(output_);
    connect(player_, &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error, const QString& text) {
        logFailureOnce(text.isEmpty() ? filePath_ : text);
    });
    connect(player_, &QMediaPlayer::playbackStateChanged, this, [this](QMediaPlayer::PlaybackState s) {
        // A finite loop count ends by itself; an endless one only by stop().
        if (s == QMediaPlayer::StoppedState && player_->mediaStatus() == QMediaPlayer::EndOfMedia) {
            playing_ = false;
            // Not from inside the player's own signal.
            QMetaObject::invokeMethod(this, [this] {
                if (!playing_)
                    releaseBackend();
            }, Qt::QueuedConnection);
        }
    });
    guard_ = new SoundOutputGuard(player_, output_);
    connect(guard_, &SoundOutputGuard::failed, this, &AudioPlayer::playbackFailed);
    player_->setSource(QUrl::fromLocalFile(filePath_));
    setNumberOfLoops(loops_);
    applyVolume();
}

// The media pipeline (its threads and buffers) exists only while a sound
// plays: a player prepared at launch may wait all night, or for ever.
bool AudioPlayer::prepareToPlay() { return valid_; }

void AudioPlayer::releaseBackend()
{
    if (!player_)
        return;
    QMediaPlayer* player = player_;
    QAudioOutput* output = output_;
    player_ = nullptr;
    output_ = nullptr;
    player->disconnect(this);
    // Stopping a pipeline while it still reads the file's header can
    // deadlock GStreamer against the Qt backend's own lock (its streaming
    // thread is then adding the decoder's pads). Such a one is silenced now
    // and ends once it has loaded.
    if (player->mediaStatus() == QMediaPlayer::LoadingMedia) {
        output->setMuted(true);
        player->setParent(nullptr);
        output->setParent(nullptr);
        QObject::connect(player, &QMediaPlayer::mediaStatusChanged, player, [player, output](QMediaPlayer::MediaStatus s) {
            if (s == QMediaPlayer::LoadingMedia)
                return;
            QObject::disconnect(player, &QMediaPlayer::mediaStatusChanged, player, nullptr);
            player->stop();
            player->deleteLater();
            output->deleteLater();
        });
        return;
    }
    player->stop();
    delete player;
    delete output;
}

bool AudioPlayer::play()
{
    if (!valid_) {
        logFailureOnce(QStringLiteral("no sound file at \"%1\"").arg(filePath_));
        return false;
    }
    if (const QString why = SoundOutputs::playersUnavailableReason(); !why.isEmpty()) {
        // No pipeline: made on this framework it would end the process. Said
        // as a failed output is, once the caller has connected.
        playing_ = true;
        ++g_playStarts;
        logFailureOnce(why);
        QTimer::singleShot(0, this, [this, why] {
            if (playing_)
                emit playbackFailed(why);
        });
        return true;
    }
    ensureBackend();
    playing_ = true;
    ++g_playStarts;
    guard_->starting();
    player_->play();
    return true;
}

void AudioPlayer::stop()
{
    playing_ = false;
    releaseBackend();
}

int AudioPlayer::playStartCount() { return g_playStarts.load(); }
void AudioPlayer::resetPlayStartCount() { g_playStarts.store(0); }

} // namespace platform
