#pragma once
#include "platform/media/MusicLibrary.h"

#include <QObject>
#include <QSet>

#include <optional>

namespace platform {

class AudioPlayer;

// The application music player: a queue of songs, repeat and shuffle
// modes, and the device output volume. Without an audio device it keeps
// its state, says so (playbackFailed), and keeps trying while it plays
// (heard once a song is heard after all). Each song plays on an AudioPlayer
// of its own, so a song's media work never holds the caller's thread. A
// song that cannot be played (its file gone, unreadable or not decodable
// here) is logged and passed over for the next.
class MusicPlayer : public QObject {
    Q_OBJECT
public:
    enum class RepeatMode { None, One, All };
    enum class ShuffleMode { Off, Songs };
    enum class PlaybackState { Stopped, Playing, Paused };

    static MusicPlayer& applicationMusicPlayer();

    void setQueueWithItemCollection(const MediaItemCollection& collection);
    const MediaItemCollection& queue() const { return queue_; }
    RepeatMode repeatMode() const { return repeat_; }
    void setRepeatMode(RepeatMode mode) { repeat_ = mode; }
    ShuffleMode shuffleMode() const { return shuffle_; }
    void setShuffleMode(ShuffleMode mode) { shuffle_ = mode; }

    // The device output volume; app sounds are heard at it too.
    float volume() const;
    void setVolume(float volume);

    // Makes a queued song the current one; play() then starts with it.
    // A song not in the queue changes nothing.
    void setNowPlayingItem(const MediaItem& item);
    void play();
    void pause();
    void stop();
    void skipToNextItem();
    PlaybackState playbackState() const { return state_; }
    std::optional<MediaItem> nowPlayingItem() const;

signals:
    // Sent once when the songs cannot be heard (see AudioPlayer), and again
    // only after they were heard.
    void playbackFailed(const QString& reason);
    // A song is heard after playbackFailed said they were not.
    void heard();
    // Sent when no song of the queue can be played; the player has stopped.
    void noPlayableSong();

private:
    MusicPlayer();
    void startCurrent();
    void dropSong();
    void buildOrder();
    bool advance();
    bool passOverCurrent(const QString& why);

    MediaItemCollection queue_;
    QList<int> order_;
    int position_ = -1;
    bool startAtPosition_ = false;
    RepeatMode repeat_ = RepeatMode::None;
    ShuffleMode shuffle_ = ShuffleMode::Off;
    PlaybackState state_ = PlaybackState::Stopped;
    AudioPlayer* song_ = nullptr; // the current song's, while one plays or is paused
    bool failureReported_ = false; // once until a song is heard
    QSet<int> unplayable_; // queue places that failed since a song last played through
};

} // namespace platform
