/*
 * Plays a queue of songs through one AudioPlayer per song. order_ lists queue places, shuffled or
 * not, and position_ indexes order_. play() builds the order unless setNowPlayingItem picked a
 * position, then startCurrent tries songs in turn, passing over any that fail until one starts or
 * none is left. Each player's signals are checked against song_ and state_, so those of a dropped
 * or paused song are ignored. unplayable_ gathers failed places, and once it covers the whole
 * queue the player stops and says noPlayableSong.
 */
#include "platform/media/MusicPlayer.h"

#include "platform/foundation/Log.h"
#include "platform/media/AudioPlayer.h"

#include <QFileInfo>
#include <QRandomGenerator>

namespace platform {

MusicPlayer& MusicPlayer::applicationMusicPlayer()
{
    static MusicPlayer* p = new MusicPlayer;
    return *p;
}

// Songs are heard at the device output volume, which each song's player
// follows (see OutputVolume).
MusicPlayer::MusicPlayer() = default;

float MusicPlayer::volume() const { return OutputVolume::shared().value(); }

void MusicPlayer::setVolume(float volume) { OutputVolume::shared().setValue(volume); }

void MusicPlayer::setQueueWithItemCollection(const MediaItemCollection& collection)
{
    queue_ = collection;
    // The order and position belong to the old queue, so there is no current song until play() or
    // setNowPlayingItem.
    unplayable_.clear();
    order_.clear();
    position_ = -1;
    startAtPosition_ = false;
}

std::optional<MediaItem> MusicPlayer::nowPlayingItem() const
{
    // position_ is -1 when stopped; past the end of order_ there is no song either.
    if (position_ < 0 || position_ >= order_.size())
        return std::nullopt;
    return queue_.items.value(order_.at(position_));
}

void MusicPlayer::buildOrder()
{
    order_.clear();
    for (int i = 0; i < queue_.count(); ++i)
        order_ << i;
    if (shuffle_ == ShuffleMode::Songs) {
        // Fisher–Yates shuffle. With 3 songs, place 2 swaps with a random one of 0..2, then place
        // 1 with one of 0..1.
        for (int i = int(order_.size()) - 1; i > 0; --i)
            order_.swapItemsAt(i, int(QRandomGenerator::global()->bounded(i + 1)));
    }
}

void MusicPlayer::dropSong()
{
    AudioPlayer* song = song_;
    if (!song)
        return;
    song_ = nullptr;
    // song_ is cleared and the connections cut first, so nothing the player sends while stopping
    // is taken as the current song's.
    song->disconnect(this);
    song->stop();
    // Perhaps called from inside one of its signals.
    song->deleteLater();
}

namespace {

QString whyUnplayable(const QString& filePath)
{
    const QFileInfo info(filePath);
    if (!info.exists())
        return QStringLiteral("its file is gone");
    if (!info.isFile())
        return QStringLiteral("it is not a file");
    if (!info.isReadable())
        return QStringLiteral("its file cannot be read");
    return QStringLiteral("it would not start");
}

} // namespace

void MusicPlayer::startCurrent()
{
    if (!nowPlayingItem())
        return;
    dropSong();
    // Each failing song is passed over. The loop ends when one starts or passOverCurrent finds
    // nothing left to try.
    while (const auto item = nowPlayingItem()) {
        auto* song = new AudioPlayer(item->filePath, nullptr, this);
        if (song->isValid()) {
            song_ = song;
            song->setKeepsTrying(true);
            connect(song, &AudioPlayer::finished, this, [this, song] {
                // Signals from a replaced player, or ones that come while paused or stopped,
                // change nothing.
                if (song != song_ || state_ != PlaybackState::Playing)
                    return;
                // A song heard to its end starts the count of failures anew.
                unplayable_.clear();
                skipToNextItem();
            });
            connect(song, &AudioPlayer::playbackFailed, this, [this, song](const QString& reason) {
                if (song != song_ || state_ != PlaybackState::Playing)
                    return;
                // A failure on the song's own file skips that song. Any other failure is reported
                // once, while the player keeps trying.
                if (song->failedOnItsFile()) {
                    if (passOverCurrent(reason))
                        startCurrent();
                    return;
                }
                if (failureReported_)
                    return;
                failureReported_ = true;
                emit playbackFailed(reason);
            });
            connect(song, &AudioPlayer::heard, this, [this, song] {
                // heard follows only a reported failure, and clears it so a later failure is
                // reported again.
                if (song == song_ && std::exchange(failureReported_, false))
                    emit heard();
            });
            if (song->play())
                return;
            dropSong();
        } else {
            // An invalid player never became song_, so it is deleted here directly.
            delete song;
        }
        if (!passOverCurrent(whyUnplayable(item->filePath)))
            return;
    }
}

// Moves to the next song of the order, from the last back to the first
// when the queue repeats; false (and stopped) at the end of one that does not.
bool MusicPlayer::advance()
{
    if (position_ + 1 < order_.size()) {
        ++position_;
    } else if (repeat_ != RepeatMode::None) {
        // Each new round through a repeating queue gets a fresh shuffle.
        if (shuffle_ == ShuffleMode::Songs)
            buildOrder();
        position_ = 0;
    } else {
        stop();
        return false;
    }
    return true;
}

// The current song cannot be played: it is logged and the next one becomes
// current. False when there is nothing left to try, every song of the queue
// having failed (noPlayableSong) or the queue having ended.
bool MusicPlayer::passOverCurrent(const QString& why)
{
    // Out of range gives -1, and items.value(-1) gives an empty MediaItem for the log.
    const int place = order_.value(position_, -1);
    const MediaItem item = queue_.items.value(place);
    consoleLog(QStringLiteral("The song \"%1\" cannot be played: %2 (%3)").arg(item.title, why, item.filePath));
    unplayable_.insert(place);
    // For example, in a queue of 3, the third distinct failed place stops the player.
    if (unplayable_.size() >= queue_.count()) {
        stop();
        emit noPlayableSong();
        return false;
    }
    return advance();
}

void MusicPlayer::play()
{
    if (queue_.isEmpty())
        return;
    // A paused song resumes where it was instead of restarting.
    if (state_ == PlaybackState::Paused && song_) {
        state_ = PlaybackState::Playing;
        song_->play();
        return;
    }
    // A position chosen by setNowPlayingItem keeps its order.
    if (!startAtPosition_) {
        buildOrder();
        position_ = 0;
    }
    startAtPosition_ = false;
    state_ = PlaybackState::Playing;
    failureReported_ = false;
    unplayable_.clear();
    startCurrent();
}

void MusicPlayer::setNowPlayingItem(const MediaItem& item)
{
    // Builds the order when there is none, or when it does not match the queue, so that i maps
    // into the current queue.
    if (order_.size() != queue_.items.size())
        buildOrder();
    for (int i = 0; i < order_.size(); ++i)
        if (queue_.items.at(order_.at(i)) == item) {
            if (state_ == PlaybackState::Paused) {
                state_ = PlaybackState::Stopped;
                // Dropping the paused song makes play() start the chosen one rather than resume
                // the old one.
                dropSong();
            }
            position_ = i;
            // While playing, the chosen song starts now. Otherwise play() starts it later.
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
    if (song_)
        song_->pause();
}

void MusicPlayer::stop()
{
    state_ = PlaybackState::Stopped;
    position_ = -1;
    startAtPosition_ = false;
    dropSong();
}

void MusicPlayer::skipToNextItem()
{
    if (order_.isEmpty())
        return;
    if (repeat_ == RepeatMode::One) {
        // Repeat One plays the same song again.
        startCurrent();
        return;
    }
    if (advance())
        startCurrent();
}

} // namespace platform
