#include "AlarmsFixture.h"

#include "platform/media/AudioPlayer.h"
#include "platform/foundation/Config.h"
#include "platform/media/MusicLibrary.h"
#include "platform/media/MusicPlayer.h"
#include "platform/foundation/Resources.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace {

class Music : public AlarmsTest {
protected:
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
        slowDisk.open();
        testsupport::waitUntil([] { return !platform::MusicLibrary::isRefreshing(); });
        platform::MusicLibrary::setScanHooksForTesting({});
        platform::MusicPlayer::applicationMusicPlayer().stop();
        platform::Config::clearOverrides();
        AlarmsTest::TearDown();
    }
    void song(const QString& rel)
    {
        QFile::copy(platform::Resources::pathForResource(QStringLiteral("Cuckoo"), QStringLiteral("wav")), folder.path() + '/' + rel);
    }
    QTemporaryDir folder;

    // A disk that answers the music folder's scan only when let through. A
    // caller that waits for the scan lets it through too, so that waiting
    // shows as a failure rather than as a test that never ends.
    struct SlowDisk {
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
        void open()
        {
            {
                std::lock_guard l(m);
                opened = true;
            }
            cv.notify_all();
        }
        bool isHeld()
        {
            std::lock_guard l(m);
            return held && !opened;
        }
        std::mutex m;
        std::condition_variable cv;
        bool held = false, opened = false;
        std::atomic<int> callersWaited{0};
    } slowDisk;
};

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
    const QString music = AlarmsManager::getiPodMusicStringFromMediaItemCollection(both);
    EXPECT_EQ(music, QString::number(items[0].persistentID) + ',' + QString::number(items[1].persistentID));
    EXPECT_EQ(AlarmsManager::getMediaItemCollectionFromiPodMusicString(music), both);
    EXPECT_EQ(AlarmsManager::getiPodMusicStringFromMediaItemCollection({}), QString());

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
    player.skipToNextItem(); // repeat all wraps around
    EXPECT_EQ(player.playbackState(), platform::MusicPlayer::PlaybackState::Playing);

    AlarmRow gone;
    gone.soundType = 2;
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
        QFile f(folder.path() + QStringLiteral("/Album/track%1.mp3").arg(i));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    const platform::MediaItem kept = platform::MusicLibrary::allItems().constLast();
    ASSERT_EQ(kept.title, QStringLiteral("a"));
    QStringList ids;
    for (int i = 0; i < 300; ++i)
        ids << QString::number(1000000 + i);
    ids << QString::number(kept.persistentID);
    AlarmRow s;
    s.soundType = 2;
    s.music = ids.join(QLatin1Char(','));
    add(s);

    // The next launch has the library indexed in the background.
    am().loadAlarmsFromDatabase();
    ASSERT_TRUE(testsupport::waitUntil([] { return !platform::MusicLibrary::isRefreshing(); }, 20000));
    const quint64 scansBefore = platform::MusicLibrary::foregroundScanCount();

    tickAt(monday(7, 30, 0));
    platform::MusicPlayer& player = am().musicPlayerController();
    EXPECT_EQ(player.playbackState(), platform::MusicPlayer::PlaybackState::Playing);
    EXPECT_EQ(player.queue().items, QList<platform::MediaItem>{kept});
    EXPECT_EQ(platform::MusicLibrary::foregroundScanCount(), scansBefore) << "the ring read the index, never the folder";
    // The songs that are gone asked for one refresh, off the main thread.
    EXPECT_TRUE(testsupport::waitUntil([] { return !platform::MusicLibrary::isRefreshing(); }, 20000));
    EXPECT_EQ(platform::MusicLibrary::foregroundScanCount(), scansBefore);
}

TEST_F(Music, ASongAlarmRungBeforeTheFirstScanRingsAtOnceWithAnAppSound)
{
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
    ASSERT_TRUE(testsupport::waitUntil([&] { return slowDisk.isHeld(); }));
    const quint64 scansBefore = platform::MusicLibrary::foregroundScanCount();

    testsupport::ConsoleCapture console;
    tickAt(monday(7, 30, 0));
    EXPECT_EQ(slowDisk.callersWaited, 0) << "the ring waited for the scan";
    EXPECT_EQ(platform::MusicLibrary::foregroundScanCount(), scansBefore) << "the ring scanned the folder itself";
    EXPECT_TRUE(slowDisk.isHeld());
    EXPECT_EQ(recorder.fired, QList<int>{alarmID});
    ASSERT_NE(am().avAudioPlayer(), nullptr);
    EXPECT_EQ(am().avAudioPlayer()->filePath(), am().soundFileForName(QStringLiteral("Bell")));
    EXPECT_TRUE(am().avAudioPlayer()->isPlaying());
    platform::MusicPlayer& player = am().musicPlayerController();
    EXPECT_EQ(player.playbackState(), platform::MusicPlayer::PlaybackState::Stopped);
    EXPECT_TRUE(console.contains(QStringLiteral("The music library is still being indexed; playing an app sound instead of the "
                                                "alarm's songs")))
        << console.lines().join(QLatin1Char('\n')).toStdString();

    // Once the scan is in, the snooze's re-ring plays the songs.
    clock.set(monday(7, 30, 30));
    am().snoozeAlarmWithID(alarmID);
    slowDisk.open();
    ASSERT_TRUE(testsupport::waitUntil([] { return !platform::MusicLibrary::isRefreshing(); }));
    tickAt(monday(7, 40, 0));
    EXPECT_EQ(player.playbackState(), platform::MusicPlayer::PlaybackState::Playing);
    ASSERT_EQ(player.queue().count(), 1);
    EXPECT_EQ(player.queue().items.first().persistentID, song);
    EXPECT_FALSE(am().avAudioPlayer()->isPlaying());
    EXPECT_EQ(slowDisk.callersWaited, 0);
}

} // namespace
