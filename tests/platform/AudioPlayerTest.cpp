#include "platform/foundation/LocalNotification.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/Resources.h"
#include "platform/media/AudioPlayer.h"
#include "platform/media/LocalNotificationStore.h"
#include "platform/media/MusicPlayer.h"
#include "platform/media/SoundOutputs.h"

#include "tests/common/SoundFixtures.h"
#include "tests/common/StuckSoundLoads.h"
#include "tests/common/TestSupport.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMediaPlayer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

using platform::AudioPlayer;

namespace {

QString silence() { return platform::Resources::pathForResource(QStringLiteral("Silence"), QStringLiteral("wav")); }

// Pipelines of earlier tests still ending are let end first (within
// seconds); any that stay are counted apart.
int pipelinesOfOthers()
{
    testsupport::waitUntil([] { return AudioPlayer::liveBackendCount() == 0; }, 15000);
    return AudioPlayer::liveBackendCount();
}

using StuckLoads = testsupport::StuckSoundLoads;

// While alive, the machine has one sound output: "speakers".
struct OneOutput {
    OneOutput() { platform::SoundOutputs::setProvider([] { return QList<QByteArray>{QByteArrayLiteral("speakers")}; }); }
    ~OneOutput() { platform::SoundOutputs::setProvider({}); }
};

const QStringList kDidNotStart{QStringLiteral("its sound did not start")};

} // namespace

// The media stack exists only while a sound plays: a player prepared at
// launch (the silent loop, an alarm's sound) holds no pipeline until it
// plays, and gives it back when it stops.
TEST(AudioPlayerTest, MediaPipelineOnlyWhilePlaying)
{
    ASSERT_FALSE(silence().isEmpty());
    const int others = pipelinesOfOthers();
    const auto pipelines = [others] { return AudioPlayer::liveBackendCount() - others; };
    AudioPlayer player(silence());

    EXPECT_TRUE(player.prepareToPlay());
    EXPECT_LE(pipelines(), 0);

    player.setNumberOfLoops(-1);
    ASSERT_TRUE(player.play());
    EXPECT_TRUE(player.isPlaying());
    EXPECT_GE(pipelines(), 1);

    player.stop();
    EXPECT_FALSE(player.isPlaying());
    EXPECT_TRUE(testsupport::waitUntil([&] { return pipelines() <= 0; }));

    // And again: a stopped player plays as before.
    ASSERT_TRUE(player.play());
    EXPECT_GE(pipelines(), 1);
    EXPECT_EQ(player.numberOfLoops(), -1);
    player.stop();
}

// A night of rings, snoozes and previews: every sound is stopped and its
// player dropped, at once (while its file still loads) or once it plays.
// Each pipeline and its threads go; none piles up.
TEST(AudioPlayerTest, ManyRingsInARowLeaveNoPipelineBehind)
{
    const int others = pipelinesOfOthers();
    {
        // GStreamer's own threads, made once, are not counted.
        const int idle = testsupport::threadCount();
        AudioPlayer first(silence());
        first.play();
        testsupport::waitUntil([&] { return testsupport::threadCount() > idle + 1; }, 2000);
    }
    ASSERT_TRUE(testsupport::waitUntil([&] { return AudioPlayer::liveBackendCount() <= others; }));
    const int before = testsupport::threadCount();
    for (int ring = 0; ring < 24; ++ring) {
        SCOPED_TRACE(ring);
        auto player = std::make_unique<AudioPlayer>(silence());
        player->setNumberOfLoops(-1);
        ASSERT_TRUE(player->play());
        if (ring % 3 == 1) {
            // Played a while: its pipeline's threads are up.
            const int playing = testsupport::threadCount();
            testsupport::waitUntil([&] { return testsupport::threadCount() > playing; }, 2000);
        }
        if (ring % 3 != 2)
            player->stop();
        player.reset(); // the rest dropped while they play
    }
    EXPECT_TRUE(testsupport::waitUntil([&] { return AudioPlayer::liveBackendCount() <= others; }))
        << AudioPlayer::liveBackendCount() - others << " pipelines left";
    EXPECT_TRUE(testsupport::waitUntil([&] { return testsupport::threadCount() <= before; }))
        << testsupport::threadCount() << " threads, " << before << " before the rings";
}

// A load that hangs holds neither the caller nor the sound: play() comes
// back at once. Stuck in its own pipeline alone (the next load is not), the
// sound is tried once more on a fresh pipeline and heard, and later sounds
// play beside the stuck one, which stays silent even once it comes back.
TEST(AudioPlayerTest, ALoadStuckInItsOwnPipelineIsTriedOnceMoreAndLaterSoundsPlay)
{
    OneOutput speakers;
    const int others = pipelinesOfOthers();
    const auto pipelines = [others] { return AudioPlayer::liveBackendCount() - others; };
    const int played = AudioPlayer::pipelinePlayCount();
    if (others > 0)
        GTEST_SKIP() << "a pipeline of an earlier test is stuck in the media backend: no load is tried beside two";
    StuckLoads loads(1);
    AudioPlayer player(silence());
    QStringList failures;
    QObject::connect(&player, &AudioPlayer::playbackFailed, [&](const QString& reason) { failures << reason; });
    player.setNumberOfLoops(-1);
    ASSERT_TRUE(player.play()) << "came back while its load is stuck";
    ASSERT_TRUE(testsupport::waitUntil([&] { return AudioPlayer::pipelinePlayCount() > played; })) << "heard on a fresh pipeline";
    EXPECT_EQ(loads.loads(), 2);
    EXPECT_TRUE(failures.isEmpty()) << failures.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(pipelines(), 2) << "the stuck one is left to its thread";
    player.stop();

    AudioPlayer later(silence());
    QObject::connect(&later, &AudioPlayer::playbackFailed, [&](const QString& reason) { failures << reason; });
    ASSERT_TRUE(later.play());
    EXPECT_TRUE(testsupport::waitUntil([&] { return AudioPlayer::pipelinePlayCount() > played + 1; })) << "a later sound is heard";
    EXPECT_TRUE(failures.isEmpty()) << failures.join(QLatin1Char('\n')).toStdString();
    later.stop();

    loads.letGo();
    EXPECT_TRUE(testsupport::waitUntil([&] { return pipelines() <= 0; }));
    EXPECT_EQ(AudioPlayer::pipelinePlayCount(), played + 2) << "the stuck one never set playing";
}

// Where the fresh pipeline's load hangs too (as behind a lock the whole
// process shares), the sound says it did not start, and is not tried a
// third time. Should a load come back after all, the sound is heard.
TEST(AudioPlayerTest, ALoadThatHangsAgainOnAFreshPipelineSaysTheSoundDidNotStart)
{
    OneOutput speakers;
    const int others = pipelinesOfOthers();
    const auto pipelines = [others] { return AudioPlayer::liveBackendCount() - others; };
    const int played = AudioPlayer::pipelinePlayCount();
    StuckLoads loads(2);
    AudioPlayer player(silence());
    QStringList failures;
    QObject::connect(&player, &AudioPlayer::playbackFailed, [&](const QString& reason) { failures << reason; });
    player.setNumberOfLoops(-1);
    ASSERT_TRUE(player.play());
    ASSERT_TRUE(testsupport::waitUntil([&] { return !failures.isEmpty(); }));
    EXPECT_EQ(failures, kDidNotStart);
    // Once more, unless one of an earlier test's is stuck in the backend.
    EXPECT_LE(loads.loads(), 2) << "tried once more, not again";
    EXPECT_EQ(pipelines(), loads.loads());
    EXPECT_TRUE(player.isPlaying());

    loads.letGo();
    EXPECT_TRUE(testsupport::waitUntil([&] { return AudioPlayer::pipelinePlayCount() > played; })) << "heard once loaded";
    player.stop();
    EXPECT_TRUE(testsupport::waitUntil([&] { return pipelines() <= 0; }));
    EXPECT_EQ(AudioPlayer::pipelinePlayCount(), played + 1) << "only the fresh one set playing";
    EXPECT_EQ(failures, kDidNotStart);
}

// Sounds started together while every load hangs (as behind one lock), and
// before any load is overdue: at most MaxPipelines pipelines are made, and
// each sound beyond them says at once that it did not start.
TEST(AudioPlayerTest, SoundsStartedWhileLoadsHangMakeABoundedNumberOfPipelines)
{
    OneOutput speakers;
    const int others = pipelinesOfOthers();
    StuckLoads loads(1000);
    AudioPlayer::setLoadWatchIntervalForTests(600000); // none is overdue in this test
    const int sounds = 3 * AudioPlayer::MaxPipelines;
    std::vector<std::unique_ptr<AudioPlayer>> players;
    QStringList failures;
    for (int i = 0; i < sounds; ++i) {
        players.push_back(std::make_unique<AudioPlayer>(silence()));
        QObject::connect(players.back().get(), &AudioPlayer::playbackFailed, [&](const QString& reason) { failures << reason; });
        ASSERT_TRUE(players.back()->play());
    }
    testsupport::flushEvents();
    const int made = AudioPlayer::liveBackendCount() - others;
    EXPECT_LE(AudioPlayer::liveBackendCount(), AudioPlayer::MaxPipelines);
    EXPECT_GE(made, 1);
    EXPECT_EQ(failures.size(), sounds - made);
    EXPECT_EQ(failures.count(kDidNotStart.first()), failures.size());

    loads.letGo();
    players.clear();
    EXPECT_TRUE(testsupport::waitUntil([&] { return AudioPlayer::liveBackendCount() <= others; }));
}

// A sound stopped, paused or dropped while its load hangs stays silent when
// the load comes back, and its pipeline ends.
TEST(AudioPlayerTest, ALoadThatComesBackAfterTheSoundEndedStaysSilent)
{
    OneOutput speakers;
    const std::pair<const char*, std::function<void(std::unique_ptr<AudioPlayer>&)>> ends[] = {
        {"stopped", [](std::unique_ptr<AudioPlayer>& p) { p->stop(); }},
        {"paused", [](std::unique_ptr<AudioPlayer>& p) { p->pause(); }},
        {"dropped", [](std::unique_ptr<AudioPlayer>& p) { p.reset(); }},
    };
    for (const auto& [what, end] : ends) {
        SCOPED_TRACE(what);
        const int others = pipelinesOfOthers();
        const int played = AudioPlayer::pipelinePlayCount();
        StuckLoads loads(1);
        auto player = std::make_unique<AudioPlayer>(silence());
        player->setNumberOfLoops(-1);
        ASSERT_TRUE(player->play());
        ASSERT_TRUE(testsupport::waitUntil([&] { return loads.loads() == 1; }));
        end(player);
        loads.letGo();
        EXPECT_TRUE(testsupport::waitUntil([&] { return AudioPlayer::liveBackendCount() <= others; })) << "it ends once free";
        EXPECT_EQ(AudioPlayer::pipelinePlayCount(), played) << "never set playing";
    }
}

namespace {

using platform::MusicPlayer;

// A queue of songs, each a copy of the same sound under its own id: seven
// seconds long, so that no song ends by itself while a test skips through.
platform::MediaItemCollection songs(int count)
{
    const QString lullaby = platform::Resources::pathForResource(QStringLiteral("Lullaby"), QStringLiteral("wav"));
    platform::MediaItemCollection queue;
    for (int i = 0; i < count; ++i)
        queue.items << platform::MediaItem{quint64(100 + i), lullaby, QStringLiteral("Song %1").arg(i), QString()};
    return queue;
}

class MusicPlayerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        player.stop();
        player.setRepeatMode(MusicPlayer::RepeatMode::None);
        player.setShuffleMode(MusicPlayer::ShuffleMode::Off);
    }
    void TearDown() override { player.stop(); }
    MusicPlayer& player = MusicPlayer::applicationMusicPlayer();
};

} // namespace

// Songs played one after the other, skipped while they still load or once
// they play: each song's pipeline goes as the next comes, and none is left
// once the music stops.
TEST_F(MusicPlayerTest, SongsPlayedInARowLeaveNoPipelineBehind)
{
    const int others = pipelinesOfOthers();
    const auto pipelines = [others] { return AudioPlayer::liveBackendCount() - others; };
    {
        // GStreamer's own threads, made once, are not counted.
        const int idle = testsupport::threadCount();
        player.setQueueWithItemCollection(songs(1));
        player.play();
        testsupport::waitUntil([&] { return testsupport::threadCount() > idle + 1; }, 2000);
        player.stop();
    }
    ASSERT_TRUE(testsupport::waitUntil([&] { return pipelines() <= 0; }));
    const int before = testsupport::threadCount();

    player.setRepeatMode(MusicPlayer::RepeatMode::All);
    player.setQueueWithItemCollection(songs(3));
    player.play();
    EXPECT_GE(pipelines(), 1) << "a song plays on a pipeline of its own";
    for (int skip = 0; skip < 18; ++skip) {
        SCOPED_TRACE(skip);
        if (skip % 3 == 1) {
            const int playing = testsupport::threadCount();
            testsupport::waitUntil([&] { return testsupport::threadCount() > playing; }, 2000);
        }
        player.skipToNextItem();
        ASSERT_TRUE(player.nowPlayingItem());
        EXPECT_EQ(player.nowPlayingItem()->persistentID, quint64(100 + (skip + 1) % 3));
    }
    EXPECT_EQ(player.playbackState(), MusicPlayer::PlaybackState::Playing);
    player.stop();
    EXPECT_TRUE(testsupport::waitUntil([&] { return pipelines() <= 0; }))
        << pipelines() << " pipelines left";
    EXPECT_TRUE(testsupport::waitUntil([&] { return testsupport::threadCount() <= before; }))
        << testsupport::threadCount() << " threads, " << before << " before the songs";
}

// A song whose load never returns, nor on a fresh pipeline, holds neither
// the caller nor the ring: play() comes back at once, and once the loads
// are overdue the music says it cannot be heard (the ring then shows it is
// silent), once, without a third load behind the stuck ones.
TEST_F(MusicPlayerTest, AStuckSongLoadHoldsNeitherTheCallerNorTheRing)
{
    OneOutput speakers;
    const int others = pipelinesOfOthers();
    player.setRepeatMode(MusicPlayer::RepeatMode::All);
    StuckLoads loads(2); // the fresh pipeline's too
    QStringList failures;
    const auto failed = QObject::connect(&player, &MusicPlayer::playbackFailed, [&](const QString& reason) { failures << reason; });
    player.setQueueWithItemCollection(songs(2));
    player.play(); // comes back while its load is stuck
    EXPECT_EQ(player.playbackState(), MusicPlayer::PlaybackState::Playing);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !failures.isEmpty(); }));
    testsupport::waitUntilQuiet();
    EXPECT_EQ(failures, kDidNotStart);
    EXPECT_LE(loads.loads(), 2) << "tried once more, not again";
    EXPECT_EQ(player.playbackState(), MusicPlayer::PlaybackState::Playing);
    EXPECT_EQ(player.nowPlayingItem()->persistentID, quint64(100)) << "no song came to an end";

    loads.letGo();
    player.stop();
    EXPECT_TRUE(testsupport::waitUntil([&] { return AudioPlayer::liveBackendCount() <= others; })) << "the stuck one ends once free";
    EXPECT_EQ(failures, kDidNotStart);
    QObject::disconnect(failed);
}

// Music paused while its song still loads (perhaps stuck) lets that
// pipeline go, and loads the song afresh when played again.
TEST_F(MusicPlayerTest, MusicPausedWhileItsSongLoadsStartsItAfresh)
{
    OneOutput speakers;
    const int others = pipelinesOfOthers();
    const auto pipelines = [others] { return AudioPlayer::liveBackendCount() - others; };
    StuckLoads loads(1);
    player.setQueueWithItemCollection(songs(2));
    player.play();
    ASSERT_TRUE(testsupport::waitUntil([&] { return loads.loads() == 1; }));
    player.pause();
    EXPECT_EQ(player.playbackState(), MusicPlayer::PlaybackState::Paused);
    loads.letGo();
    EXPECT_TRUE(testsupport::waitUntil([&] { return pipelines() <= 0; })) << "not kept for a pause";

    player.play();
    EXPECT_EQ(player.playbackState(), MusicPlayer::PlaybackState::Playing);
    EXPECT_EQ(player.nowPlayingItem()->persistentID, quint64(100));
    EXPECT_TRUE(testsupport::waitUntil([&] { return loads.loads() == 2; })) << "loaded again";
    EXPECT_GE(pipelines(), 1);
    player.stop();
    EXPECT_TRUE(testsupport::waitUntil([&] { return pipelines() <= 0; }));
}

namespace {

// Songs in a folder of their own, each one as a case needs it. A song that
// is gone or a folder was a playable file when the queue was made.
enum class Song { Playable, Gone, Folder, Undecodable };

class SongFolder {
public:
    platform::MediaItemCollection queue(const QList<Song>& songs)
    {
        platform::MediaItemCollection queue;
        for (int i = 0; i < songs.size(); ++i) {
            const QString title = QStringLiteral("Song %1").arg(i);
            QString path = dir_.filePath(title + QStringLiteral(".wav"));
            switch (songs.at(i)) {
            case Song::Playable:
                QFile::copy(silence(), path);
                break;
            case Song::Gone:
                break;
            case Song::Folder:
                QDir(dir_.path()).mkdir(title + QStringLiteral(".wav"));
                break;
            case Song::Undecodable:
                path = dir_.filePath(title + QStringLiteral(".m4a"));
                testsupport::writeAacSong(path);
                break;
            }
            queue.items << platform::MediaItem{quint64(100 + i), path, title, QString()};
        }
        return queue;
    }

private:
    QTemporaryDir dir_;
};

// What the music player said, and where it was then.
struct Heard {
    QStringList failures;
    int noPlayableSong = 0;
    void listen(MusicPlayer& player, QObject* context)
    {
        QObject::connect(&player, &MusicPlayer::playbackFailed, context, [this](const QString& r) { failures << r; });
        QObject::connect(&player, &MusicPlayer::noPlayableSong, context, [this] { ++noPlayableSong; });
    }
};

quint64 nowPlayingID(const MusicPlayer& player)
{
    const auto item = player.nowPlayingItem();
    return item ? item->persistentID : 0;
}

} // namespace

// A song that cannot be played (gone since the queue was made, a folder in
// its place, or an .m4a with no AAC decoder on this machine) is logged with
// the reason and passed over: the next song plays, also when the bad one
// comes later in the queue (here reached by a skip, as at a song's end).
TEST_F(MusicPlayerTest, ASongThatCannotBePlayedIsPassedOverForTheNext)
{
    testsupport::ScopedSoundOutputs outputs;
    player.setRepeatMode(MusicPlayer::RepeatMode::All);
    struct Case {
        const char* what;
        QList<Song> songs;
        int skips;
        quint64 plays;
        QString logged;
    } cases[] = {
        {"the first song gone", {Song::Gone, Song::Playable}, 0, 101, QStringLiteral("\"Song 0\" cannot be played: its file is gone")},
        {"a folder in its place", {Song::Folder, Song::Playable}, 0, 101,
         QStringLiteral("\"Song 0\" cannot be played: it is not a file")},
        {"a song that cannot be decoded", {Song::Undecodable, Song::Playable}, 0, 101,
         QStringLiteral("\"Song 0\" cannot be played: ")},
        {"a later song gone", {Song::Playable, Song::Gone, Song::Playable}, 1, 102,
         QStringLiteral("\"Song 1\" cannot be played: its file is gone")},
        {"the last song gone, the queue starts over", {Song::Playable, Song::Undecodable}, 1, 100,
         QStringLiteral("\"Song 1\" cannot be played: ")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SongFolder folder;
        QObject context;
        Heard heard;
        heard.listen(player, &context);
        testsupport::ConsoleCapture console;
        player.setQueueWithItemCollection(folder.queue(c.songs));
        player.play();
        for (int i = 0; i < c.skips; ++i)
            player.skipToNextItem();
        EXPECT_TRUE(testsupport::waitUntil([&] {
            return nowPlayingID(player) == c.plays || !heard.failures.isEmpty() || heard.noPlayableSong;
        }));
        EXPECT_EQ(nowPlayingID(player), c.plays);
        EXPECT_EQ(player.playbackState(), MusicPlayer::PlaybackState::Playing);
        EXPECT_TRUE(console.contains(c.logged)) << console.lines().join(QLatin1Char('\n')).toStdString();
        testsupport::waitUntilQuiet();
        EXPECT_TRUE(heard.failures.isEmpty()) << heard.failures.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(heard.noPlayableSong, 0);
        player.stop();
    }
}

// When no song of the queue can be played, the player stops and says so,
// once, instead of staying "playing" in silence; each song is logged with
// its reason. The failures may come at once or once a song has loaded.
TEST_F(MusicPlayerTest, WhenNoSongCanBePlayedItStopsAndSaysSo)
{
    testsupport::ScopedSoundOutputs outputs;
    player.setRepeatMode(MusicPlayer::RepeatMode::All);
    player.setShuffleMode(MusicPlayer::ShuffleMode::Songs);
    const QList<QList<Song>> queues = {
        {Song::Gone, Song::Folder},
        {Song::Undecodable, Song::Gone, Song::Undecodable, Song::Folder},
    };
    for (const QList<Song>& songs : queues) {
        SCOPED_TRACE(songs.size());
        SongFolder folder;
        QObject context;
        Heard heard;
        heard.listen(player, &context);
        testsupport::ConsoleCapture console;
        player.setQueueWithItemCollection(folder.queue(songs));
        player.play();
        EXPECT_TRUE(testsupport::waitUntil([&] { return heard.noPlayableSong || !heard.failures.isEmpty(); }));
        testsupport::waitUntilQuiet();
        EXPECT_EQ(heard.noPlayableSong, 1);
        EXPECT_TRUE(heard.failures.isEmpty()) << heard.failures.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(player.playbackState(), MusicPlayer::PlaybackState::Stopped);
        for (int i = 0; i < songs.size(); ++i)
            EXPECT_TRUE(console.contains(QStringLiteral("\"Song %1\" cannot be played: ").arg(i))) << i;
    }
}

namespace {

// A player kept audible by a guard, on a thread of its own as the app's
// players are (a load may hold the thread it runs on). What the guard says
// comes back to the test's thread.
class GuardedPlayer {
public:
    GuardedPlayer(const QString& file, const QList<QByteArray>& outputs)
    {
        context_.moveToThread(&thread_);
        thread_.start();
        QMetaObject::invokeMethod(&context_, [this, file, outputs] {
            player_ = new QMediaPlayer(&context_);
            auto* output = new QAudioOutput(player_);
            player_->setAudioOutput(output);
            QObject::connect(player_, &QMediaPlayer::hasAudioChanged, &here_, [this](bool has) { hasAudio = has; });
            auto* guard = new platform::SoundOutputGuard(player_, output);
            QObject::connect(guard, &platform::SoundOutputGuard::failed, &here_,
                             [this](const QString& reason, bool fileAtFault) { failures << Failure{reason, fileAtFault}; });
            guard->starting(outputs, {});
            player_->setSource(QUrl::fromLocalFile(file));
            player_->play();
        });
    }
    ~GuardedPlayer()
    {
        QMetaObject::invokeMethod(&context_, [this, home = here_.thread()] {
            delete player_;
            context_.moveToThread(home);
            thread_.quit();
        });
        thread_.wait();
    }

    // What the media backend reports when the output in use stops working
    // (a sound server's device gone): no such output exists here.
    void outputFails()
    {
        QMetaObject::invokeMethod(&context_, [this] {
            emit player_->errorOccurred(QMediaPlayer::ResourceError, QStringLiteral("Could not open audio device for playback."));
        });
    }

    struct Failure {
        QString reason;
        bool fileAtFault;
    };
    QList<Failure> failures;
    bool hasAudio = false;

private:
    QThread thread_;
    QObject context_;
    QObject here_;
    QMediaPlayer* player_ = nullptr;
};

} // namespace

// A song that cannot be decoded fails on the first output, at once and as
// the file's fault: trying every other output would only delay the next
// song. A failing output is still moved past, and only the last one's
// failure is the sound's.
TEST(SoundOutputGuardTest, AFileThatCannotBeDecodedIsNotTakenForAFailingOutput)
{
    QTemporaryDir dir;
    const QString aac = dir.filePath(QStringLiteral("song.m4a"));
    ASSERT_TRUE(testsupport::writeAacSong(aac));
    const QList<QByteArray> outputs{QByteArrayLiteral("speakers"), QByteArrayLiteral("headphones")};
    {
        testsupport::ConsoleCapture console;
        GuardedPlayer song(aac, outputs);
        ASSERT_TRUE(testsupport::waitUntil([&] { return !song.failures.isEmpty(); }));
        testsupport::waitUntilQuiet();
        ASSERT_EQ(song.failures.size(), 1);
        EXPECT_TRUE(song.failures.first().fileAtFault) << song.failures.first().reason.toStdString();
        EXPECT_FALSE(song.failures.first().reason.isEmpty());
        EXPECT_FALSE(console.contains(QStringLiteral("trying the next one")))
            << console.lines().join(QLatin1Char('\n')).toStdString();
    }
    {
        testsupport::ConsoleCapture console;
        GuardedPlayer song(silence(), outputs);
        ASSERT_TRUE(testsupport::waitUntil([&] { return song.hasAudio; }));
        song.outputFails();
        EXPECT_TRUE(testsupport::waitUntil([&] { return console.contains(QStringLiteral("trying the next one")); }));
        testsupport::waitUntilQuiet();
        EXPECT_TRUE(song.failures.isEmpty()) << "another output plays it";
        song.outputFails();
        ASSERT_TRUE(testsupport::waitUntil([&] { return !song.failures.isEmpty(); }));
        testsupport::waitUntilQuiet();
        ASSERT_EQ(song.failures.size(), 1);
        EXPECT_EQ(song.failures.first().reason, QStringLiteral("Could not open audio device for playback."));
        EXPECT_FALSE(song.failures.first().fileAtFault);
    }
}

namespace {

// Plays a sound in a child copy of this program whose GStreamer has no
// plugins at all (as on a machine without gstreamer1.0-plugins-base); what
// it heard back is printed.
const char* const kChildVariable = "ALARMCLOCK_TEST_AUDIO_CHILD";

// Runs one test of this program in a child process with the environment
// given (whichever share of the tests this process runs); returns what it
// printed, once it has ended well.
QString runChildTest(QProcessEnvironment env, const QString& test)
{
    QProcess child;
    child.setProcessEnvironment(testsupport::childTestEnvironment(env));
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=AudioPlayerTest.") + test});
    EXPECT_TRUE(child.waitForFinished(60000));
    const QString out = QString::fromLocal8Bit(child.readAll());
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << qPrintable(out);
    EXPECT_EQ(child.exitCode(), 0) << qPrintable(out);
    return out;
}

} // namespace

TEST(AudioPlayerTest, PlaysInAChildProcessAndSaysWhatFailed)
{
    if (qgetenv(kChildVariable).isEmpty())
        GTEST_SKIP() << "run by the test below, in a child process";
    const QString sound = platform::Resources::pathForResource(QStringLiteral("Silence"), QStringLiteral("wav"));
    AudioPlayer player(sound);
    QString failed;
    QObject::connect(&player, &AudioPlayer::playbackFailed, [&](const QString& reason) { failed = reason; });
    player.setNumberOfLoops(-1);
    ASSERT_TRUE(player.play());
    testsupport::waitUntil([&] { return !failed.isEmpty(); }, 5000);
    std::printf("playback failed: %s\n", qPrintable(failed));
    EXPECT_TRUE(player.isPlaying()) << "it keeps its state until stopped";
    player.stop();
}

// A GStreamer without the plugin that decodes files: Qt's backend would end
// the process as the player is made (an alarm's ring took the app down with
// it). No player is made; the sound fails as a missing output does.
TEST(AudioPlayerTest, AGStreamerThatCannotDecodeMakesNoPlayerAndEndsNothing)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("plugins")));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kChildVariable), QStringLiteral("1"));
    env.insert(QStringLiteral("GST_PLUGIN_SYSTEM_PATH_1_0"), dir.path() + QStringLiteral("/plugins"));
    env.insert(QStringLiteral("GST_PLUGIN_PATH_1_0"), dir.path() + QStringLiteral("/plugins"));
    env.insert(QStringLiteral("GST_REGISTRY_1_0"), dir.path() + QStringLiteral("/registry.bin"));
    env.remove(QStringLiteral("QT_MEDIA_BACKEND"));
    const QString out = runChildTest(env, QStringLiteral("PlaysInAChildProcessAndSaysWhatFailed"));
    EXPECT_TRUE(out.contains(QStringLiteral("playback failed: GStreamer cannot decode sound files"))) << qPrintable(out);
}

namespace {

// The environment of a notifier that plays sounds: as this program's (no
// sound server of the machine's), and no desktop to show notifications on.
QProcessEnvironment notifierEnvironment(const QString& dir)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=%1/no-bus").arg(dir));
    return env;
}

// A notification due now in the data directory: a notifier started on it
// plays its sound at once.
void leaveNotificationDueNow(const QString& dir)
{
    platform::Paths::setDataDirectory(dir);
    {
        platform::LocalNotificationStore store;
        platform::LocalNotification n;
        n.fireDate = QDateTime::currentDateTime().addSecs(-1);
        n.alertBody = QStringLiteral("Wake up");
        n.soundName = QStringLiteral("Classic.wav");
        store.scheduleLocalNotification(n);
        store.synchronize();
    }
    platform::Paths::setDataDirectory(QString());
}

} // namespace

// The notifier plays a due notification's sound as it starts, and is ended
// (a real SIGTERM) a few milliseconds later, while the sound's thread still
// makes its player; or it ends by itself, its sound having failed at once.
// Either way the process ends cleanly, every time.
TEST(AudioPlayerTest, AProcessEndedAsItsSoundStartsEndsCleanly)
{
    const QString app = testsupport::appProgram();
    ASSERT_FALSE(app.isEmpty()) << "ALARMCLOCK_APP names the app";
    for (int run = 0; run < 30; ++run) {
        SCOPED_TRACE(run);
        QTemporaryDir dir;
        leaveNotificationDueNow(dir.path());
        QProcess notifier;
        notifier.setProcessEnvironment(notifierEnvironment(dir.path()));
        notifier.setProcessChannelMode(QProcess::MergedChannels);
        notifier.start(app, {QStringLiteral("--notifier"), QStringLiteral("--data-dir"), dir.path()});
        ASSERT_TRUE(notifier.waitForStarted(30000));
        QByteArray out;
        while (!out.contains("sound playing") && notifier.state() == QProcess::Running && notifier.waitForReadyRead(30000))
            out += notifier.readAll();
        ASSERT_TRUE(out.contains("sound playing")) << out.toStdString();
        QThread::msleep(5);
        if (const qint64 pid = notifier.processId(); pid > 0) // not yet reaped, even if it has ended
            ::kill(pid_t(pid), SIGTERM);
        ASSERT_TRUE(notifier.waitForFinished(30000));
        out += notifier.readAll();
        EXPECT_EQ(notifier.exitStatus(), QProcess::NormalExit) << out.toStdString();
        EXPECT_EQ(notifier.exitCode(), 0) << out.toStdString();
    }
}

namespace {

// What JACK keeps in shared memory (its locks among it), by path.
QStringList jackFilesInSharedMemory()
{
    QStringList files;
    QDir shm(QStringLiteral("/dev/shm"));
    for (const QFileInfo& entry : shm.entryInfoList({QStringLiteral("jack*")}, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)) {
        files << entry.filePath();
        if (entry.isDir())
            for (const QString& inside : QDir(entry.filePath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System))
                files << entry.filePath() + QLatin1Char('/') + inside;
    }
    return files;
}

QByteArray localSockets()
{
    QFile f(QStringLiteral("/proc/net/unix"));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

const char* const kOutputChildVariable = "ALARMCLOCK_TEST_AUDIO_OUTPUT_CHILD";

} // namespace

TEST(AudioPlayerTest, PlaysWithGStreamersOwnChoiceOfOutputInAChildProcess)
{
    if (qgetenv(kOutputChildVariable).isEmpty())
        GTEST_SKIP() << "run by the test below, in a child process";
    // The tests' own ranking of the JACK output goes (GStreamer reads it as
    // it starts, with the first sound): what is left is the app's.
    qunsetenv("GST_PLUGIN_FEATURE_RANK");
    const int played = AudioPlayer::pipelinePlayCount();
    AudioPlayer player(silence());
    ASSERT_TRUE(player.play());
    // Its output is chosen once its file has loaded.
    ASSERT_TRUE(testsupport::waitUntil([&] { return AudioPlayer::pipelinePlayCount() > played; }));
    QFile maps(QStringLiteral("/proc/self/maps"));
    ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
    std::printf("jack %s\n", maps.readAll().contains("libjack") ? "loaded" : "not loaded");
    player.stop();
    EXPECT_TRUE(testsupport::waitUntil([] { return AudioPlayer::liveBackendCount() == 0; }));
}

// Without a JACK server, a sound never goes to the JACK output, whose
// client would take a lock that every process of the machine shares: the
// app leaves it out of GStreamer's choice by itself. Nothing of JACK's is
// left in shared memory.
TEST(AudioPlayerTest, NoSoundGoesToTheJackOutputWithoutAJackServer)
{
    if (platform::SoundOutputs::jackServerListening(localSockets()))
        GTEST_SKIP() << "a JACK server runs here: its output is rightly kept";
    const QStringList before = jackFilesInSharedMemory();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kOutputChildVariable), QStringLiteral("1"));
    env.remove(QStringLiteral("QT_MEDIA_BACKEND"));
    ASSERT_FALSE(env.value(QStringLiteral("PULSE_SERVER")).isEmpty()) << "no sound server of the machine's is reached";
    const QString out = runChildTest(env, QStringLiteral("PlaysWithGStreamersOwnChoiceOfOutputInAChildProcess"));
    EXPECT_TRUE(out.contains(QStringLiteral("jack not loaded"))) << qPrintable(out);
    const QStringList after = jackFilesInSharedMemory();
    for (const QString& file : after)
        EXPECT_TRUE(before.contains(file)) << qPrintable(file) << " was left in shared memory";
}

TEST(AudioPlayerTest, AJackServerIsKnownByItsListeningSocket)
{
    const QByteArray header = "Num       RefCount Protocol Flags    Type St Inode Path\n";
    const struct {
        const char* what;
        QByteArray line;
        bool listening;
    } cases[] = {
        {"JACK 2 serving", "0000000000000000: 00000002 00000000 00010000 0001 01 41235 /dev/shm/jack_default_0_0\n", true},
        {"JACK 1 serving", "0000000000000000: 00000002 00000000 00010000 0001 01 41235 /dev/shm/jack-1000/default/jack_0\n", true},
        {"JACK 1 under /tmp", "0000000000000000: 00000002 00000000 00010000 0001 01 41235 /tmp/jack-1000/default/jack_0\n", true},
        {"a client's connection", "0000000000000000: 00000003 00000000 00000000 0001 03 41236 /dev/shm/jack_default_0_0\n", false},
        {"another server", "0000000000000000: 00000002 00000000 00010000 0001 01 41237 /run/user/1000/pulse/native\n", false},
        {"no path", "0000000000000000: 00000002 00000000 00010000 0001 01 41238\n", false},
        {"cut short", "0000000000000000: 00000002 00000000\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(platform::SoundOutputs::jackServerListening(header + c.line), c.listening);
    }
    EXPECT_FALSE(platform::SoundOutputs::jackServerListening(QByteArray()));
}
