#include "platform/media/MusicPlayer.h"

#include "platform/media/AudioPlayer.h"
#include "platform/media/SoundOutputs.h"
#include "platform/foundation/Log.h"

#include <QAudioOutput>
#include <QMediaPlayer>
#include <QRandomGenerator>
#include <QTimer>
#include <QUrl>

namespace platform {
namespace {
bool g_failureLogged = false;
}

MusicPlayer& MusicPlayer::applicationMusicPlayer()
{
    static MusicPlayer* p = new MusicPlayer;
    return *p;
}

MusicPlayer::MusicPlayer()
{
    connect(&OutputVolume::shared(), &OutputVolume::changed, this, [this](float v) {
        if (output_)
            output_->setVolume(v);
    });
}

float MusicPlayer::volume() const { return OutputVolume::shared().value(); }

void MusicPlayer::setVolume(float volume) { OutputVolume::shared().setValue(volume); }

void MusicPlayer::setQueueWithItemCollection(const MediaItemCollection& collection)
{
    queue_ = collection;
    order_.clear();
    position_ = -1;
    startAtPosition_ = false;
}

std::optional<MediaItem> MusicPlayer::nowPlayingItem() const
{
    if (position_ < 0 || position_ >= order_.size())
        return std::nullopt;
    return queue_.items.value(order_.at(position_));
}

void MusicPlayer::ensureBackend()
{
    if (player_)
        return;
    player_ = new QMediaPlayer(this);
    output_ = new QAudioOutput(this);
    output_->setVolume(volume());
    player_->setAudioOutput(output_);
    connect(player_, &QMediaPlayer::errorOccurred, this, [](QMediaPlayer::Error, const QString& text) {
        if (!g_failureLogged) {
            g_failureLogged = true;
            consoleLog(QStringLiteral("Music playback is not available: %1").arg(text));
        }
    });
    connect(player_, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus s) {
        if (s == QMediaPlayer::EndOfMedia && state_ == PlaybackState::Playing)
            skipToNextItem();
    });
    guard_ = new SoundOutputGuard(player_, output_);
    connect(guard_, &SoundOutputGuard::failed, this, &MusicPlayer::playbackFailed);
}

void MusicPlayer::buildOrder()
{
    order_.clear();
    for (int i = 0; i < queue_.count(); ++i)
        order_ << i;
    if (shuffle_ == ShuffleMode::Songs) {
        for (int i = int(order_.size()) - 1; i > 0; --i)
            order_.swapItemsAt(i, int(QRandomGenerator::global()->bounded(i + 1)));
    }
}

void MusicPlayer::startCurrent()
{
    const auto item = nowPlayingItem();
    if (!item || !SoundOutputs::playersUnavailableReason().isEmpty())
        return;
    ensureBackend();
    player_->setSource(QUrl::fromLocalFile(item->filePath));
    player_->play();
}

void MusicPlayer::play()
{
    if (queue_.isEmpty())
        return;
    if (state_ == PlaybackState::Paused && player_) {
        state_ = PlaybackState::Playing;
        player_->play();
        return;
    }
    if (!startAtPosition_) {
        buildOrder();
        position_ = 0;
    }
    startAtPosition_ = false;
    state_ = PlaybackState::Playing;
    if (const QString why = SoundOutputs::playersUnavailableReason(); !why.isEmpty()) {
        // No pipeline (see AudioPlayer::play).
        QTimer::singleShot(0, this, [this, why] {
            if (state_ == PlaybackState::Playing)
                emit playbackFailed(why);
        });
        return;
    }
    ensureBackend();
    guard_->starting();
    startCurrent();
}

void MusicPlayer::setNowPlayingItem(const MediaItem& item)
{
    if (order_.size() != queue_.items.size())
        buildOrder();
    for (int i = 0; i < order_.size(); ++i)
        if (queue_.items.at(order_.at(i)) == item) {
            if (state_ == PlaybackState::Paused)
                state_ = PlaybackState::Stopped;
            position_ = i;
            startAtPosition_ = state_ != PlaybackState::Playing;
            if (state_ == PlaybackState::Playing)
                startCurrent();
            return;
        }
}

void MusicPlayer::pause()
{
    if (state_ != PlaybackState::Playing)
        return;
    state_ = PlaybackState::Paused;
    if (player_)
        player_->pause();
}

void MusicPlayer::stop()
{
    state_ = PlaybackState::Stopped;
    position_ = -1;
    startAtPosition_ = false;
    if (player_)
        player_->stop();
}

void MusicPlayer::skipToNextItem()
{
    if (order_.isEmpty())
        return;
    if (repeat_ == RepeatMode::One) {
        startCurrent();
        return;
    }
    if (position_ + 1 < order_.size()) {
        ++position_;
    } else if (repeat_ == RepeatMode::All) {
        if (shuffle_ == ShuffleMode::Songs)
            buildOrder();
        position_ = 0;
    } else {
        stop();
        return;
    }
    startCurrent();
}

} // namespace platform
