/*
 * Tests how enabled alarms become platform local notifications and how `LocalNotificationStore`
 * keeps them in a file that a separate store instance, standing in for another process, reads and
 * delivers from. Entering the background hands the alarms and any pending snooze re-ring to the
 * app's notification list, replacing the previous set. The file is written only when the event
 * loop turns (`flushEvents`), on `terminate`, or on an explicit `synchronize`. That is why a
 * second store sees nothing until then. Every test shares the fixture's fake clock and the
 * `Application` singleton, so clock settings and call order decide what is due.
 */
#include "AlarmsFixture.h"

#include "engine/LocalNotificationsScheduler.h"

#include "platform/foundation/KeyedArchive.h"
#include "platform/media/AudioPlayer.h"
#include "platform/media/LocalNotificationStore.h"

#include <QDir>
#include <QFileInfo>

#include <functional>

namespace {

using Notifications = AlarmsTest;

// Reads the app's own in-memory list, which shows a hand-over at once, unlike a second store that
// only sees what has been written to the file.
QList<platform::LocalNotification> scheduled()
{
    return platform::Application::shared().localNotifications().scheduledLocalNotifications();
}

TEST_F(Notifications, EnteringTheBackgroundSchedulesOneNotificationPerEnabledAlarm)
{
    // At Monday 7:00:45 the 7:30 alarm is still ahead today. The 7:00 alarm has passed, so its
    // next ring is the following day.
    clock.set(monday(7, 0, 45));
    add(timed(QTime(7, 30), QStringLiteral("Run")));
    // The repeat code has only its second day set, so this 6:15 alarm first fires on the next day,
    // 2024-06-04, as asserted below.
    add(timed(QTime(6, 15), QString(), QStringLiteral("0100000")));
    AlarmRow off = timed(QTime(7, 30), QStringLiteral("Off"));
    off.enabled = false;
    add(off);
    // A snooze taken at 7:00 is pending, so the expected re-ring at 7:10 is listed as well. The
    // disabled "Off" alarm gets no entry, which gives four entries in all.
    const auto snoozed = add(timed(QTime(7, 0), QStringLiteral("Nap")));
    snoozed->setValue(QStringLiteral("SnoozeCounter"), 1);
    snoozed->setValue(QStringLiteral("LastSnoozeDateTime"), monday(7, 0));

    platform::Application::shared().enterBackground();
    const auto list = scheduled();
    ASSERT_EQ(list.size(), 4);
    EXPECT_EQ(list[0].alertBody, QStringLiteral("Run"));
    EXPECT_EQ(list[0].fireDate, monday(7, 30));
    EXPECT_EQ(list[1].alertBody, QString()) << "an empty name gives an empty body";
    EXPECT_EQ(list[1].fireDate, at(2024, 6, 4, 6, 15));
    EXPECT_EQ(list[2].alertBody, QStringLiteral("Nap"));
    EXPECT_EQ(list[2].fireDate, at(2024, 6, 4, 7, 0)) << "a snooze does not move the alarm's own time";
    EXPECT_EQ(list[3].alertBody, QStringLiteral("Nap"));
    EXPECT_EQ(list[3].fireDate, monday(7, 10)) << "the dropped snooze's re-ring still comes";
    for (const auto& n : list) {
        EXPECT_EQ(n.alertAction, QStringLiteral("View"));
        EXPECT_EQ(n.soundName, QStringLiteral("Classic.wav"));
        EXPECT_EQ(n.applicationIconBadgeNumber, 0);
        EXPECT_EQ(n.timeZoneId, QString::fromUtf8(QTimeZone::systemTimeZoneId()));
    }
    // Handing the snooze over resets the stored counter to 0. From then on the pending re-ring
    // exists only as the notification checked above.
    EXPECT_EQ(rows(QStringLiteral("SELECT SnoozeCounter FROM Alarm WHERE Name = 'Nap'"))[0][0], QStringLiteral("0"));

    // Coming back and leaving again replaces the set instead of adding to it.
    platform::Application::shared().enterForeground();
    // Removes the first alarm, "Run". Only two alarms plus the re-ring remain, so a count of 3
    // rather than 7 shows the old set was replaced.
    am().deleteAlarmWithID(am().allAlarms().first()->value(QStringLiteral("ID")).toInt());
    platform::Application::shared().enterBackground();
    EXPECT_EQ(scheduled().size(), 3) << "the snooze, back before its re-ring, is handed over again";

    // With background alarms off the old set is gone too.
    platform::Application::shared().enterForeground();
    // With this setting at "0", entering the background schedules nothing and also clears the
    // previously handed-over set.
    SettingsManager::updateSettingForKey(SETTING_MISC_BACKGROUND_ALARMS_ON, QStringLiteral("0"));
    platform::Application::shared().enterBackground();
    EXPECT_TRUE(scheduled().isEmpty());
}

TEST_F(Notifications, FireDateIsCutToTheMinuteAndTheBadgeStaysAtZeroOrAbove)
{
    LocalNotificationsScheduler& s = LocalNotificationsScheduler::sharedInstance();
    // The seconds are dropped, so 7:30:45 fires at 7:30. The empty sound name falls back to
    // `DefaultSoundName`.
    s.scheduleNotificationOn(monday(7, 30, 45), QStringLiteral("Body"), QStringLiteral("View"), QString(), QString(), {});
    ASSERT_EQ(scheduled().size(), 1);
    EXPECT_EQ(scheduled()[0].fireDate, monday(7, 30));
    EXPECT_EQ(scheduled()[0].soundName, LocalNotificationsScheduler::DefaultSoundName);

    s.setBadgeCount(3);
    s.decreaseBadgeCountBy(2);
    EXPECT_EQ(s.badgeCount(), 1);
    EXPECT_EQ(platform::Application::shared().localNotifications().applicationIconBadgeNumber(), 1);
    // Decreasing by more than the count clamps at zero: 1 − 5 gives 0, not −4.
    s.decreaseBadgeCountBy(5);
    EXPECT_EQ(s.badgeCount(), 0);
    s.setBadgeCount(4);
    s.clearBadgeCount();
    EXPECT_EQ(platform::Application::shared().localNotifications().applicationIconBadgeNumber(), 0);
}

// Test notifier that always reports itself available and records body, action and sound for each
// `show`. It returns true so the store counts every entry as delivered.
class RecordingNotifier : public platform::DesktopNotifier {
public:
    bool isAvailable() const override { return true; }
    bool show(const QString&, const QString& body, const QString& action, const QString& sound) override
    {
        shown << QStringList{body, action, sound};
        return true;
    }
    QList<QStringList> shown;
};

TEST_F(Notifications, TheSchedulerKeepsItsListAcrossRestartsAndDeliversDueOnes)
{
    ASSERT_NE(platform::Application::shared().localNotificationService(), nullptr) << "launch installs the persistent scheduler";
    // At 22:00 on Monday both the 6:00 and the 9:00 alarm fall on Tuesday.
    clock.set(monday(22, 0));
    add(timed(QTime(6, 0), QStringLiteral("Early")));
    add(timed(QTime(9, 0), QStringLiteral("Later")));
    platform::Application::shared().enterBackground();
    testsupport::flushEvents(); // the list is written as the turn ends

    platform::LocalNotificationStore fresh; // a new process reading the same folder
    ASSERT_EQ(fresh.scheduledLocalNotifications().size(), 2);
    EXPECT_EQ(fresh.scheduledLocalNotifications()[0].alertBody, QStringLiteral("Early"));

    RecordingNotifier notifier;
    fresh.setNotifier(&notifier);
    // One second after Tuesday 6:00 only "Early" is due. It is delivered once and leaves one entry
    // in the list.
    clock.set(at(2024, 6, 4, 6, 0, 1));
    EXPECT_EQ(fresh.deliverDueNotifications(), 1);
    ASSERT_EQ(notifier.shown.size(), 1);
    EXPECT_EQ(notifier.shown[0][0], QStringLiteral("Early"));
    EXPECT_EQ(notifier.shown[0][1], QStringLiteral("View"));
    // The notifier is given a path ending in the sound file, not the bare sound name.
    EXPECT_TRUE(notifier.shown[0][2].endsWith(QStringLiteral("/Classic.wav")));
    EXPECT_EQ(fresh.scheduledLocalNotifications().size(), 1);

    // While the app is in front, a due notification goes to the app, which
    // clears the rest.
    platform::Application::shared().enterForeground();
    // Taken before delivery so that the `+1` below proves this delivery went to the app's
    // scheduler rather than to the notifier.
    const int received = LocalNotificationsScheduler::sharedInstance().receivedCount();
    clock.set(at(2024, 6, 4, 9, 0, 1));
    EXPECT_EQ(fresh.deliverDueNotifications(), 1);
    // Still one shown entry: in the foreground the notifier is bypassed.
    EXPECT_EQ(notifier.shown.size(), 1);
    EXPECT_EQ(LocalNotificationsScheduler::sharedInstance().receivedCount(), received + 1);
    EXPECT_TRUE(fresh.scheduledLocalNotifications().isEmpty());
}

TEST_F(Notifications, HandingManyAlarmsOverWritesTheListOnceAndBeforeTheEnd)
{
    clock.set(monday(5, 0));
    for (int i = 0; i < 300; ++i)
        add(timed(QTime(6, i % 60), QStringLiteral("A%1").arg(i)));
    platform::Application& app = platform::Application::shared();
    platform::LocalNotificationStore reader; // another process reading the folder

    app.enterBackground();
    EXPECT_EQ(scheduled().size(), 300) << "the app sees at once what it scheduled";
    // Nothing is on disk before the event loop turns, which shows the 300 schedule calls are
    // batched into a single write.
    EXPECT_TRUE(reader.scheduledLocalNotifications().isEmpty()) << "not one rewrite per alarm";
    testsupport::flushEvents();
    EXPECT_EQ(reader.scheduledLocalNotifications().size(), 300);

    // Closed from the front: no turn of the event loop follows the hand-over.
    app.enterForeground();
    // Empties the written list first, so the 300 seen after `terminate` must come from a write
    // made during termination itself.
    app.cancelAllLocalNotifications();
    ASSERT_TRUE(reader.scheduledLocalNotifications().isEmpty());
    app.terminate();
    EXPECT_EQ(reader.scheduledLocalNotifications().size(), 300);
}

TEST_F(Notifications, ManyFallingDueTogetherAreAllShownAndHeardWithOneSound)
{
    clock.set(monday(5, 0));
    for (int i = 0; i < 200; ++i)
        add(timed(QTime(6, 0), QStringLiteral("A%1").arg(i)));
    platform::Application::shared().enterBackground();
    testsupport::flushEvents();

    platform::LocalNotificationStore notifierStore; // the notifier's, in its own process
    RecordingNotifier notifier;
    notifierStore.setNotifier(&notifier);
    // Zeroed so the assertion below counts only players started by this delivery.
    platform::AudioPlayer::resetPlayStartCount();
    clock.set(monday(6, 0, 1));
    EXPECT_EQ(notifierStore.deliverDueNotifications(), 200);
    EXPECT_EQ(notifier.shown.size(), 200);
    // Not one player (threads, files) each: a notifier holds only so many.
    EXPECT_EQ(platform::AudioPlayer::playStartCount(), 1);
}

// A full disk: the list that cannot be written is the one kept in memory,
// delivered from, and written once the disk has room again.
TEST_F(Notifications, AListThatCannotBeWrittenIsKeptInMemoryUntilItCanBe)
{
    clock.set(monday(5, 0));
    add(timed(QTime(6, 0), QStringLiteral("Early")));
    add(timed(QTime(9, 0), QStringLiteral("Later")));
    platform::LocalNotificationStore reader; // another process reading the folder
    testsupport::ConsoleCapture console;
    {
        // Files are limited to zero bytes for this scope, standing in for a full disk. The write
        // fails and is reported, while the app's list stays intact.
        testsupport::FileSizeLimit full(0);
        platform::Application::shared().enterBackground();
        testsupport::flushEvents();
        EXPECT_TRUE(console.contains(QStringLiteral("Scheduled notifications could not be written")));
        EXPECT_EQ(scheduled().size(), 2) << "the app still holds what it handed over";
        EXPECT_TRUE(reader.scheduledLocalNotifications().isEmpty());
    }
    // Outside the limit, `synchronize` writes the list that was held in memory.
    platform::Application::shared().localNotifications().synchronize();
    ASSERT_EQ(reader.scheduledLocalNotifications().size(), 2) << "written at the next write";

    // The notifier's store, on a disk that fills up before the first alarm.
    platform::LocalNotificationStore notifierStore;
    RecordingNotifier notifier;
    notifierStore.setNotifier(&notifier);
    {
        testsupport::FileSizeLimit full(0);
        clock.set(monday(6, 0, 1));
        EXPECT_EQ(notifierStore.deliverDueNotifications(), 1);
        // The delivered entry is dropped from memory, so a second call finds nothing due even
        // though the unwritable file still holds both.
        EXPECT_EQ(notifierStore.deliverDueNotifications(), 0) << "delivered once, though the file still lists it";
        ASSERT_EQ(notifierStore.scheduledLocalNotifications().size(), 1);
        EXPECT_EQ(notifierStore.scheduledLocalNotifications().first().alertBody, QStringLiteral("Later"));
        // The reader still sees both entries because the file could not be rewritten inside the
        // limit.
        EXPECT_EQ(reader.scheduledLocalNotifications().size(), 2);
    }
    EXPECT_EQ(notifier.shown.size(), 1);
    // Once room is back, the one-entry list is written and the reader sees only "Later".
    notifierStore.synchronize();
    ASSERT_EQ(reader.scheduledLocalNotifications().size(), 1);
    EXPECT_EQ(reader.scheduledLocalNotifications().first().alertBody, QStringLiteral("Later"));
}

// The list read, whatever is then put in the file's place costs nothing:
// the store keeps what it read, delivers it, and writes it again.
TEST_F(Notifications, AListDamagedAfterItWasReadIsKeptAndWrittenAgain)
{
    std::vector<testsupport::FileDamage> damages = testsupport::fileDamages(false);
    // Adds a damage that leaves valid CBOR, the integer 42, which decodes but is not a
    // notification archive.
    damages.push_back({"another kind of archive", [](const QString& f) {
                           QFile out(f);
                           return out.open(QIODevice::WriteOnly | QIODevice::Truncate) && out.write(QCborValue(42).toCbor()) > 0;
                       }});
    platform::Application::shared().enterBackground(); // delivered as the notifier does
    testsupport::flushEvents();
    RecordingNotifier notifier;
    for (const testsupport::FileDamage& d : damages) {
        SCOPED_TRACE(d.name);
        clock.set(monday(5, 0));
        platform::LocalNotificationStore store; // the notifier's
        store.setNotifier(&notifier);
        const QString a = QStringLiteral("%1 A").arg(QLatin1String(d.name)), b = QStringLiteral("%1 B").arg(QLatin1String(d.name));
        platform::LocalNotification n;
        n.fireDate = monday(6, 0);
        n.alertBody = a;
        store.scheduleLocalNotification(n);
        n.fireDate = monday(7, 0);
        n.alertBody = b;
        store.scheduleLocalNotification(n);
        store.synchronize();
        ASSERT_EQ(store.scheduledLocalNotifications().size(), 2);

        // The damage is applied only after the store has read and written its two entries, so it
        // acts on a list already held in memory.
        ASSERT_TRUE(d.apply(store.filePath()));
        testsupport::ConsoleCapture console;
        EXPECT_EQ(store.scheduledLocalNotifications().size(), 2);
        // Some damages put a folder in the file's place. Writing then fails and is reported, and
        // there is no file to re-read.
        const bool folder = QFileInfo(store.filePath()).isDir();
        EXPECT_TRUE(console.contains(folder ? QStringLiteral("could not be written") : QStringLiteral("written again")));
        if (!folder) {
            const auto stored = platform::KeyedArchive::readFile(store.filePath());
            ASSERT_TRUE(stored.ok()) << stored.error.toStdString();
            EXPECT_EQ(platform::LocalNotificationStore::notificationsFromArchive(stored.value).size(), 2);
        }
        clock.set(monday(6, 0, 1));
        EXPECT_EQ(store.deliverDueNotifications(), 1);
        clock.set(monday(7, 0, 1));
        EXPECT_EQ(store.deliverDueNotifications(), 1);
        EXPECT_TRUE(store.scheduledLocalNotifications().isEmpty());
        if (folder)
            ASSERT_TRUE(QDir().rmdir(store.filePath()));
    }
    QStringList bodies;
    for (const QStringList& shown : notifier.shown)
        bodies << shown[0];
    // Each damage must still yield its two deliveries. The failure message lists every body shown.
    EXPECT_EQ(bodies.size(), 2 * int(damages.size())) << bodies.join(u',').toStdString();
}

TEST_F(Notifications, ACorruptListIsReportedAndLeftAlone)
{
    platform::LocalNotificationStore store;
    QFile f(store.filePath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not cbor at all \xff\xff");
    f.close();
    testsupport::ConsoleCapture console;
    // An unreadable file yields an empty list and a console report.
    EXPECT_TRUE(store.scheduledLocalNotifications().isEmpty());
    EXPECT_TRUE(console.contains(QStringLiteral("could not be read")));
    QFile again(store.filePath());
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    // Reading left the bad bytes untouched rather than overwriting the file with an empty list.
    EXPECT_EQ(again.readAll(), QByteArray("not cbor at all \xff\xff"));
}

} // namespace
