/*
 * Tests how alarms ring with songs from a music folder. The library indexes a temporary folder, an
 * alarm keeps its songs as comma-separated persistent IDs, and songs play through the music
 * player. When songs are gone, cannot be decoded, or the first scan is still running, the ring
 * falls back to an app sound through the audio player. The Music fixture points the "music_dir"
 * override at that folder. SlowDisk hooks into the library's scan, so a test can hold the
 * background scan and show that a ring never waits on it. UnplayableSongs adds sound outputs, a
 * desktop notifier that records its notices, and an undecodable .m4a.
 */
#include "AlarmsFixture.h"
#include "tests/common/SoundFixtures.h"

#include "platform/media/AudioPlayer.h"
#include "platform/foundation/Config.h"
#include "platform/media/MusicLibrary.h"
#include "platform/media/MusicPlayer.h"
#include "platform/foundation/Resources.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <functional>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace {

class Music : public AlarmsTest {
protected:
    // The base setup runs before the override, and the folder gets two copies of the Cuckoo sound
    // and one text file. The library must leave out notes.txt, which is why the first test expects
    // exactly two items.
    void SetUp() override
    {
        AlarmsTest::SetUp();
        platform::Config::setOverride(QStringLiteral("music_dir"), folder.path());
        QDir(folder.path()).mkpath(QStringLiteral("Album"));
        song(QStringLiteral("a.wav"));
        song(QStringLiteral("Album/b.wav"));
        song(QStringLiteral("notes.txt"));
    }
    void TearDown() override
    {
        // Opening first releases a scan that hold() is blocking, which would otherwise keep
        // isRefreshing true. The hooks are cleared only once no refresh runs, so no scan thread is
        // left inside them.
        slowDisk.open();
        testsupport::waitUntil([] { return !platform::MusicLibrary::isRefreshing(); });
        platform::MusicLibrary::setScanHooksForTesting({});
        platform::MusicPlayer::applicationMusicPlayer().stop();
        platform::Config::clearOverrides();
        AlarmsTest::TearDown();
    }
    // Copies the bundled Cuckoo wav to rel. QFile::copy does not overwrite, so the destination
    // must be free and its parent folder must exist ("Album" is made first).
    void song(const QString& rel)
    {
        QFile::copy(platform::Resources::pathForResource(QStringLiteral("Cuckoo"), QStringLiteral("wav")), folder.path() + '/' + rel);
    }
    QTemporaryDir folder;

    // A disk that answers the music folder's scan only when let through. A
    // caller that waits for the scan lets it through too, so that waiting
    // shows as a failure rather than as a test that never ends.
    struct SlowDisk {
        // The first hook runs inside the scan: it marks the scan held and blocks until open(). The
        // second runs when a caller waits for the scan: it counts that caller and opens, so the
        // wait shows up in callersWaited instead of hanging.
        void hold()
        {
            platform::MusicLibrary::setScanHooksForTesting({[this] {
                                                                std::unique_lock l(m);
                                                                held = true;
                                                                cv.wait(l, [this] { return opened; });
                                                            },
                                                            [this] {
                                                                ++callersWaited;
                                                                open();
                                                            }});
        }
        // The flag is set under the lock and the notify comes after it is released. Because the
        // wait checks the opened flag, an open() that comes before the scan reaches the hook still
        // lets it straight through.
        void open()
        {
            {
                std::lock_guard l(m);
                opened = true;
            }
            cv.notify_all();
        }
        // Is true only between the scan reaching the hook and open().
        bool isHeld()
        {
            std::lock_guard l(m);
            return held && !opened;
        }
        std::mutex m;
        std::condition_variable cv;
        bool held = false, opened = false;
        // Atomic because the waiting caller may bump it on another thread while the test reads it.
        std::atomic<int> callersWaited{0};
    } slowDisk;
};

// The order b then a is pinned. An ID that matches no item gives an empty result.
TEST_F(Music, TheLibraryFindsAudioFilesWithStableIdentifiers)
{
    const auto items = platform::MusicLibrary::allItems();
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0].title, QStringLiteral("b"));
    EXPECT_EQ(items[0].albumTitle, QStringLiteral("Album"));
    EXPECT_EQ(items[1].title, QStringLiteral("a"));
    EXPECT_NE(items[0].persistentID, items[1].persistentID);
    EXPECT_EQ(platform::MusicLibrary::allItems(), items) << "identifiers survive a rescan";
    EXPECT_EQ(platform::MusicLibrary::itemWithPersistentID(items[1].persistentID), items[1]);
    EXPECT_FALSE(platform::MusicLibrary::itemWithPersistentID(12345));
}

TEST_F(Music, MusicStringsRoundTripAndSkipSongsThatAreGone)
{
    const auto items = platform::MusicLibrary::allItems();
    const platform::MediaItemCollection both{items};
    // The text is the IDs in collection order joined by commas, with no spaces. An empty
    // collection gives an empty string.
    const QString music = AlarmsManager::getiPodMusicStringFromMediaItemCollection(both);
    EXPECT_EQ(music, QString::number(items[0].persistentID) + ',' + QString::number(items[1].persistentID));
    EXPECT_EQ(AlarmsManager::getMediaItemCollectionFromiPodMusicString(music), both);
    EXPECT_EQ(AlarmsManager::getiPodMusicStringFromMediaItemCollection({}), QString());

    // Once the first song's file is gone, parsing the same text keeps only the second song.
    QFile::remove(items[0].filePath);
    EXPECT_EQ(AlarmsManager::getMediaItemCollectionFromiPodMusicString(music).items, QList<platform::MediaItem>{items[1]});
    // Hexadecimal text is read too; junk pieces are skipped.
    const QString hex = QStringLiteral("0x") + QString::number(items[1].persistentID, 16) + QStringLiteral(",zz,");
    EXPECT_EQ(AlarmsManager::getMediaItemCollectionFromiPodMusicString(hex).count(), 1);
}

TEST_F(Music, SongsRingThroughTheMusicPlayerAndAMissingSelectionFallsBackToASound)
{
    const auto items = platform::MusicLibrary::allItems();
    AlarmRow s;
    s.soundType = 2;
    s.shuffle = true;
    s.music = AlarmsManager::getiPodMusicStringFromMediaItemCollection({items});
    s.volume = 0.4f;
    // Both songs with shuffle on and volume 0.4. The expectations below show the queue holding
    // both, with repeat all, shuffle by songs, the player at 0.4 and no app audio player made.
    add(s);
    tickAt(monday(7, 30, 0));
    platform::MusicPlayer& player = am().musicPlayerController();
    EXPECT_EQ(player.playbackState(), platform::MusicPlayer::PlaybackState::Playing);
    EXPECT_EQ(player.queue().count(), 2);
    EXPECT_EQ(player.repeatMode(), platform::MusicPlayer::RepeatMode::All);
    EXPECT_EQ(player.shuffleMode(), platform::MusicPlayer::ShuffleMode::Songs);
    ASSERT_TRUE(player.nowPlayingItem());
    EXPECT_TRUE(items.contains(*player.nowPlayingItem()));
    EXPECT_FLOAT_EQ(player.volume(), 0.4f);
    EXPECT_EQ(am().avAudioPlayer(), nullptr);
    player.skipToNextItem();
    // With two songs queued, the second skip passes the end, and repeat all keeps playback going.
    player.skipToNextItem(); // repeat all wraps around
    EXPECT_EQ(player.playbackState(), platform::MusicPlayer::PlaybackState::Playing);

    AlarmRow gone;
    gone.soundType = 2;
    // The ID 42 matches nothing in the library and the sound name is empty, so the ring falls back
    // to Classic.wav through the audio player.
    gone.music = QStringLiteral("42");
    gone.sound = QString();
    gone.time = QTime(8, 0);
    add(gone);
    tickAt(monday(8, 0, 0));
    ASSERT_NE(am().avAudioPlayer(), nullptr);
    EXPECT_TRUE(am().avAudioPlayer()->filePath().endsWith(QStringLiteral("/Classic.wav")));
    EXPECT_TRUE(am().avAudioPlayer()->isPlaying());
}

TEST_F(Music, SongsThatAreGoneNeverMakeTheRingWaitForTheFolder)
{
    // A large library, and an alarm whose songs are mostly gone.
    for (int i = 0; i < 3000; ++i) {
        // 3000 empty .mp3 files make the folder slow to scan.
        QFile f(folder.path() + QStringLiteral("/Album/track%1.mp3").arg(i));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    const platform::MediaItem kept = platform::MusicLibrary::allItems().constLast();
    ASSERT_EQ(kept.title, QStringLiteral("a"));
    QStringList ids;
    // 300 IDs that are not in the library come before the one song that still exists.
    for (int i = 0; i < 300; ++i)
        ids << QString::number(1000000 + i);
    ids << QString::number(kept.persistentID);
    AlarmRow s;
    s.soundType = 2;
    s.music = ids.join(QLatin1Char(','));
    add(s);

    // The next launch has the library indexed in the background.
    am().loadAlarmsFromDatabase();
    // Waits up to 20000 for the background index, so the ring below finds it ready. The scan count
    // taken next is the baseline that the ring must not raise.
    ASSERT_TRUE(testsupport::waitUntil([] { return !platform::MusicLibrary::isRefreshing(); }, 20000));
    const quint64 scansBefore = platform::MusicLibrary::foregroundScanCount();

    tickAt(monday(7, 30, 0));
    platform::MusicPlayer& player = am().musicPlayerController();
    EXPECT_EQ(player.playbackState(), platform::MusicPlayer::PlaybackState::Playing);
    // Only the song still present is queued, and it is read from the index without a foreground
    // scan.
    EXPECT_EQ(player.queue().items, QList<platform::MediaItem>{kept});
    EXPECT_EQ(platform::MusicLibrary::foregroundScanCount(), scansBefore) << "the ring read the index, never the folder";
    // The songs that are gone asked for one refresh, off the main thread.
    EXPECT_TRUE(testsupport::waitUntil([] { return !platform::MusicLibrary::isRefreshing(); }, 20000));
    EXPECT_EQ(platform::MusicLibrary::foregroundScanCount(), scansBefore);
}

TEST_F(Music, ASongAlarmRungBeforeTheFirstScanRingsAtOnceWithAnAppSound)
{
    // Lets any scan started by setup finish, so hold() below catches the scan started by the
    // launch.
    ASSERT_TRUE(testsupport::waitUntil([] { return !platform::MusicLibrary::isRefreshing(); }));
    const quint64 song = platform::MusicLibrary::persistentIDForRelativePath(QStringLiteral("a.wav"));
    AlarmRow s;
    s.soundType = 2;
    s.sound = QStringLiteral("Bell");
    s.music = QString::number(song);
    const int alarmID = id(add(s));

    // A launch starts the first scan of the folder, which the disk holds up.
    slowDisk.hold();
    am().loadAlarmsFromDatabase();
    // The launch's scan is now blocked inside the hook.
    ASSERT_TRUE(testsupport::waitUntil([&] { return slowDisk.isHeld(); }));
    const quint64 scansBefore = platform::MusicLibrary::foregroundScanCount();

    testsupport::ConsoleCapture console;
    tickAt(monday(7, 30, 0));
    // A caller waiting on the scan would have opened the disk and raised this count. It stays 0,
    // and the disk stays held.
    EXPECT_EQ(slowDisk.callersWaited, 0) << "the ring waited for the scan";
    EXPECT_EQ(platform::MusicLibrary::foregroundScanCount(), scansBefore) << "the ring scanned the folder itself";
    EXPECT_TRUE(slowDisk.isHeld());
    EXPECT_EQ(recorder.fired, QList<int>{alarmID});
    ASSERT_NE(am().avAudioPlayer(), nullptr);
    EXPECT_EQ(am().avAudioPlayer()->filePath(), am().soundFileForName(QStringLiteral("Bell")));
    EXPECT_TRUE(am().avAudioPlayer()->isPlaying());
    platform::MusicPlayer& player = am().musicPlayerController();
    // The songs are not played while the library has no index; Bell rings through the audio player
    // instead.
    EXPECT_EQ(player.playbackState(), platform::MusicPlayer::PlaybackState::Stopped);
    EXPECT_TRUE(console.contains(QStringLiteral("The music library is still being indexed; playing an app sound instead of the "
                                                "alarm's songs")))
        << console.lines().join(QLatin1Char('\n')).toStdString();

    // Once the scan is in, the snooze's re-ring plays the songs.
    clock.set(monday(7, 30, 30));
    // The snooze is taken while the scan is still held. Opening the disk afterwards lets the index
    // finish before the 07:40 re-ring.
    am().snoozeAlarmWithID(alarmID);
    slowDisk.open();
    ASSERT_TRUE(testsupport::waitUntil([] { return !platform::MusicLibrary::isRefreshing(); }));
    tickAt(monday(7, 40, 0));
    EXPECT_EQ(player.playbackState(), platform::MusicPlayer::PlaybackState::Playing);
    ASSERT_EQ(player.queue().count(), 1);
    EXPECT_EQ(player.queue().items.first().persistentID, song);
    // The re-ring plays the one song, and the app sound from the first ring has stopped.
    EXPECT_FALSE(am().avAudioPlayer()->isPlaying());
    EXPECT_EQ(slowDisk.callersWaited, 0);
}

namespace {

// The alarm's songs by their place in the music folder, in this order.
QString musicOf(const QStringList& songs)
{
    // Keeps the given order, which sets the order of the queue.
    QStringList ids;
    for (const QString& rel : songs)
        ids << QString::number(platform::MusicLibrary::persistentIDForRelativePath(rel));
    return ids.join(QLatin1Char(','));
}

// A folder where a song was when the library indexed it.
void replaceByFolder(const QString& path)
{
    // The library still lists the song, but its path is now a directory.
    QFile::remove(path);
    QDir().mkpath(path);
}

// A machine with a sound output, a desktop that records its notices, and
// in the music folder an .m4a song that cannot be decoded.
class UnplayableSongs : public Music {
protected:
    void SetUp() override
    {
        Music::SetUp();
        // The notifier is shared so that notices of a silent ring are recorded. It is unset only
        // after Music::TearDown has stopped the player.
        platform::DesktopNotifier::setShared(&desktop);
        ASSERT_TRUE(testsupport::writeUndecodableSong(folder.filePath(QStringLiteral("c.m4a"))));
    }
    void TearDown() override
    {
        Music::TearDown();
        platform::DesktopNotifier::setShared(nullptr);
    }
    testsupport::ScopedSoundOutputs outputs;
    RecordingDesktop desktop;
};

} // namespace

// Songs that cannot be played (an .m4a that cannot be decoded, a folder in
// a song's place since the library indexed it, a song deleted before the
// ring, a later song deleted while the first plays) are passed over: the
// next song rings, the ring is not taken for a silent one, and the log says
// which song and why.
TEST_F(UnplayableSongs, ARingPassesOverThemForTheNextSong)
{
    // beforeRing gets the first song's path and afterRing the last one's. plays is the relative
    // path expected to be playing, and logged is a piece of a console line.
    struct Case {
        const char* what;
        QStringList songs;
        std::function<void(const QString& path)> beforeRing, afterRing; // given the first song's, or the second's
        QString plays;
        QString logged;
    } cases[] = {
        {"a song that cannot be decoded, then a playable one", {QStringLiteral("c.m4a"), QStringLiteral("a.wav")}, {}, {},
         QStringLiteral("a.wav"), QStringLiteral("The song \"c\" cannot be played: ")},
        {"a folder where an indexed song was", {QStringLiteral("a.wav"), QStringLiteral("Album/b.wav")}, replaceByFolder, {},
         QStringLiteral("Album/b.wav"), QStringLiteral("The song \"a\" cannot be played: it is not a file")},
        {"a song deleted before the ring", {QStringLiteral("a.wav"), QStringLiteral("Album/b.wav")},
         [](const QString& path) { QFile::remove(path); }, {}, QStringLiteral("Album/b.wav"),
         QStringLiteral("The song \"a\" is skipped: its file is gone")},
        {"the next song deleted while the first plays", {QStringLiteral("a.wav"), QStringLiteral("Album/b.wav")}, {},
         [](const QString& path) {
             QFile::remove(path);
             platform::MusicPlayer::applicationMusicPlayer().skipToNextItem(); // as at the first one's end
         },
         QStringLiteral("a.wav"), QStringLiteral("The song \"b\" cannot be played: its file is gone")},
    };
    // Each case uses its own alarm one minute later (08:00, 08:01, …), so the ticks keep moving
    // forward.
    int minute = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Lets the previous case's sound end before this case rings.
        testsupport::waitForEndingSounds();
        desktop.bodies.clear();
        for (const char* rel : {"a.wav", "Album/b.wav"}) {
            // Puts both songs back: a folder left by replaceByFolder is removed recursively, a
            // file is removed, and then a fresh copy is made.
            QDir(folder.filePath(QString::fromLatin1(rel))).removeRecursively();
            QFile::remove(folder.filePath(QString::fromLatin1(rel)));
            song(QString::fromLatin1(rel));
        }
        // Rescans so the index holds the restored songs before beforeRing breaks one of them.
        platform::MusicLibrary::allItems();
        if (c.beforeRing)
            c.beforeRing(folder.filePath(c.songs.first()));
        AlarmRow s = timed(QTime(8, minute));
        s.soundType = 2;
        s.music = musicOf(c.songs);
        const auto a = add(s);
        testsupport::ConsoleCapture console;
        tickAt(monday(8, minute++, 0));
        ASSERT_EQ(recorder.fired.last(), id(a));
        if (c.afterRing)
            c.afterRing(folder.filePath(c.songs.last()));
        platform::MusicPlayer& player = am().musicPlayerController();
        const quint64 expected = platform::MusicLibrary::persistentIDForRelativePath(c.plays);
        const auto playing = [&] { return player.nowPlayingItem() ? player.nowPlayingItem()->persistentID : 0; };
        // Ends the wait as soon as the expected song plays or a notice marks a silent ring.
        EXPECT_TRUE(testsupport::waitUntil([&] { return playing() == expected || !desktop.bodies.isEmpty(); }));
        EXPECT_EQ(playing(), expected);
        EXPECT_EQ(player.playbackState(), platform::MusicPlayer::PlaybackState::Playing);
        // Gives a late failure time to surface as a notice before the check below.
        testsupport::waitUntilQuiet();
        EXPECT_TRUE(desktop.bodies.isEmpty()) << "not a silent ring: " << desktop.bodies.join(QLatin1Char('\n')).toStdString();
        EXPECT_FALSE(am().avAudioPlayer() && am().avAudioPlayer()->isPlaying()) << "the songs ring, not an app sound";
        EXPECT_TRUE(console.contains(c.logged)) << console.lines().join(QLatin1Char('\n')).toStdString();
        am().stopAlarmWithID(id(a));
        am().deleteAlarmWithID(id(a));
    }
}

// When none of the alarm's songs can be played, the ring plays the alarm's
// app sound ("Classic" when it names none), as it does for songs no longer
// in the library, and the log says which songs failed, why, and what rings.
TEST_F(UnplayableSongs, WhenNoneCanBePlayedTheRingPlaysTheAlarmsAppSound)
{
    // The song is indexed first and then turned into a folder, so both cases meet an indexed song
    // that is not a file.
    platform::MusicLibrary::allItems();
    replaceByFolder(folder.filePath(QStringLiteral("a.wav")));
    struct Case {
        const char* what;
        QStringList songs;
        QString sound, rings;
        QStringList logged;
    } cases[] = {
        {"a song that cannot be decoded", {QStringLiteral("c.m4a")}, QStringLiteral("Bell"), QStringLiteral("Bell"),
         {QStringLiteral("The song \"c\" cannot be played: ")}},
        {"a folder, then an undecodable song", {QStringLiteral("a.wav"), QStringLiteral("c.m4a")}, QString(),
         QStringLiteral("Classic"),
         {QStringLiteral("The song \"a\" cannot be played: it is not a file"), QStringLiteral("The song \"c\" cannot be played: ")}},
    };
    int minute = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::waitForEndingSounds();
        desktop.bodies.clear();
        AlarmRow s = timed(QTime(9, minute));
        s.soundType = 2;
        s.sound = c.sound;
        s.music = musicOf(c.songs);
        const auto a = add(s);
        testsupport::ConsoleCapture console;
        tickAt(monday(9, minute++, 0));
        ASSERT_EQ(recorder.fired.last(), id(a));
        // Waits for the app sound to start or for a silent-ring notice, whichever comes first.
        EXPECT_TRUE(testsupport::waitUntil([&] {
            return (am().avAudioPlayer() && am().avAudioPlayer()->isPlaying()) || !desktop.bodies.isEmpty();
        }));
        testsupport::waitUntilQuiet();
        ASSERT_NE(am().avAudioPlayer(), nullptr);
        EXPECT_TRUE(am().avAudioPlayer()->isPlaying());
        EXPECT_EQ(am().avAudioPlayer()->filePath(), am().soundFileForName(c.rings));
        EXPECT_EQ(am().musicPlayerController().playbackState(), platform::MusicPlayer::PlaybackState::Stopped);
        EXPECT_TRUE(desktop.bodies.isEmpty()) << "not a silent ring: " << desktop.bodies.join(QLatin1Char('\n')).toStdString();
        // Each case's own failure lines plus the fallback line that every case must log.
        for (const QString& line : c.logged + QStringList{QStringLiteral(
                                                   "None of the alarm's songs can be played; playing an app sound instead")})
            EXPECT_TRUE(console.contains(line)) << line.toStdString() << "\n" << console.lines().join(QLatin1Char('\n')).toStdString();
        am().stopAlarmWithID(id(a));
        // Stopping the alarm ends the app sound too.
        EXPECT_FALSE(am().avAudioPlayer()->isPlaying());
        am().deleteAlarmWithID(id(a));
    }
}

} // namespace
