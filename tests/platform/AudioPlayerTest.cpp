#include "platform/foundation/Resources.h"
#include "platform/media/AudioPlayer.h"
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
#include <QMediaPlayer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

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

// One stuck load (the second try plays) and two (the sound fails), each
// with one output to play on and a count of the pipelines it makes.
struct StuckCase {
    int stuck;
    bool failed;
};
template <typename Body>
void forEachStuckCase(Body body)
{
    platform::SoundOutputs::setProvider([] { return QList<QByteArray>{QByteArrayLiteral("speakers")}; });
    for (const StuckCase c : {StuckCase{1, false}, StuckCase{2, true}}) {
        SCOPED_TRACE(c.stuck);
        const int others = pipelinesOfOthers();
        StuckLoads loads(c.stuck);
        body(c, loads, [others] { return AudioPlayer::liveBackendCount() - others; });
    }
    platform::SoundOutputs::setProvider({});
}

// The load is tried again; a failure is said only when that one is stuck too.
void expectTriedAgain(const StuckCase& c, const StuckLoads& loads, const QStringList& failures)
{
    ASSERT_TRUE(testsupport::waitUntil([&] { return loads.loads() == 2; })) << "tried again";
    if (c.failed)
        EXPECT_TRUE(testsupport::waitUntil([&] { return !failures.isEmpty(); }));
    else
        testsupport::waitUntilQuiet();
    EXPECT_EQ(failures, c.failed ? QStringList{QStringLiteral("its sound did not start")} : QStringList{});
}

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

// A load that never returns holds neither the caller nor the sound: play()
// comes back at once, and the load is tried again on a fresh pipeline. Only
// when that one is stuck as well is the sound said to fail (the ring then
// shows it is silent). A stuck pipeline that comes free ends silently.
TEST(AudioPlayerTest, AStuckLoadHoldsNeitherTheCallerNorTheSound)
{
    forEachStuckCase([](const StuckCase& c, StuckLoads& loads, auto pipelines) {
        AudioPlayer player(silence());
        QStringList failures;
        QObject::connect(&player, &AudioPlayer::playbackFailed, [&](const QString& reason) { failures << reason; });
        player.setNumberOfLoops(-1);
        ASSERT_TRUE(player.play()) << "came back while its load is stuck";
        expectTriedAgain(c, loads, failures);
        EXPECT_TRUE(player.isPlaying());
        EXPECT_GE(pipelines(), 2);

        loads.letGo();
        EXPECT_TRUE(testsupport::waitUntil([&] { return pipelines() <= 1; }))
            << "the abandoned one ends once free; the other plays on";
        EXPECT_EQ(loads.loads(), 2) << "no more tries";
        EXPECT_TRUE(player.isPlaying());
        player.stop();
        EXPECT_TRUE(testsupport::waitUntil([&] { return pipelines() <= 0; }));
        EXPECT_EQ(failures.size(), c.failed ? 1 : 0);
    });
}

namespace {

using platform::MusicPlayer;

// A queue of songs, each a copy of the same short sound under its own id.
platform::MediaItemCollection songs(int count)
{
    platform::MediaItemCollection queue;
    for (int i = 0; i < count; ++i)
        queue.items << platform::MediaItem{quint64(100 + i), silence(), QStringLiteral("Song %1").arg(i), QString()};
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

// A song whose load never returns holds neither the caller nor the ring:
// play() comes back at once and the song is tried again on a fresh
// pipeline; when that one is stuck too, the music says it cannot be heard
// (the ring then shows it is silent), once.
TEST_F(MusicPlayerTest, AStuckSongLoadHoldsNeitherTheCallerNorTheRing)
{
    player.setRepeatMode(MusicPlayer::RepeatMode::All);
    forEachStuckCase([this](const StuckCase& c, StuckLoads& loads, auto pipelines) {
        QStringList failures;
        const auto failed = QObject::connect(&player, &MusicPlayer::playbackFailed,
                                             [&](const QString& reason) { failures << reason; });
        player.setQueueWithItemCollection(songs(2));
        player.play(); // comes back while its load is stuck
        EXPECT_EQ(player.playbackState(), MusicPlayer::PlaybackState::Playing);
        expectTriedAgain(c, loads, failures);
        EXPECT_EQ(player.playbackState(), MusicPlayer::PlaybackState::Playing);
        if (c.failed)
            EXPECT_EQ(player.nowPlayingItem()->persistentID, quint64(100)) << "no song came to an end";

        loads.letGo();
        player.stop();
        EXPECT_TRUE(testsupport::waitUntil([&] { return pipelines() <= 0; })) << "the stuck ones end once free";
        EXPECT_EQ(failures.size(), c.failed ? 1 : 0);
        QObject::disconnect(failed);
    });
}

// Music paused while its song still loads (perhaps stuck) lets that
// pipeline go, and loads the song afresh when played again.
TEST_F(MusicPlayerTest, MusicPausedWhileItsSongLoadsStartsItAfresh)
{
    platform::SoundOutputs::setProvider([] { return QList<QByteArray>{QByteArrayLiteral("speakers")}; });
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
    platform::SoundOutputs::setProvider({});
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
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=AudioPlayerTest.PlaysInAChildProcessAndSaysWhatFailed")});
    ASSERT_TRUE(child.waitForFinished(60000));
    const QString out = QString::fromLocal8Bit(child.readAll());
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << qPrintable(out);
    EXPECT_EQ(child.exitCode(), 0) << qPrintable(out);
    EXPECT_TRUE(out.contains(QStringLiteral("playback failed: GStreamer cannot decode sound files"))) << qPrintable(out);
}
