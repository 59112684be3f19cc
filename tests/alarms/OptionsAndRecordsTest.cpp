/*
 * Tests `AlarmsManager`'s fixed option tables, its sound-file lookup and the texts it gives option
 * values, which it must convert back exactly. It also tests ID generation and how adding,
 * updating, reordering and deleting alarms reach the SQL store. Results are checked both through
 * the manager's own objects, read with `v()` and `id()`, and through raw `rows()` queries on the
 * `Alarm` table, so the in-memory list and the stored rows must agree.
 */
#include "AlarmsFixture.h"

#include "platform/foundation/Resources.h"

#include <QFile>

namespace {

using AlarmList = AlarmsTest;

TEST_F(AlarmList, OptionTablesInTheirOrder)
{
    // Sound names in the exact order the manager returns them. Each must also map to a file, as
    // the next test checks.
    EXPECT_EQ(am().allAlarmSounds(),
              (QStringList{"Alarm", "Bell", "Birds", "Bomb Fall", "Car Alarm", "Classic", "Cuckoo", "Digital", "Dog Barking",
                           "Electronic", "High Tone", "Lullaby", "Old Clock", "Rooster", "School Bell",
                           "Telephone Ring - Long", "Telephone Ring"}));
    // Each interval table begins with −1, which the description tests below show as "Disable" or
    // "Never".
    EXPECT_EQ(am().allSnoozeIntervals(), (QList<int>{-1, 2, 5, 10, 15, 30}));
    EXPECT_EQ(am().allSoundFadeInIntervals(), (QList<int>{-1, 1, 2, 5, 10, 15, 30}));
    EXPECT_EQ(am().allAutoSnoozeIntervals(), (QList<int>{-1, 2, 5, 10, 20, 30, 60}));
    EXPECT_EQ(am().allAutoLockIntervals(), (QList<int>{-1, 5, 10, 15, 30, 60}));
    // Thirty repeat counts, running from 1 to 30.
    ASSERT_EQ(am().allAutoSnoozeTimes().size(), 30);
    EXPECT_EQ(am().allAutoSnoozeTimes().first(), 1);
    EXPECT_EQ(am().allAutoSnoozeTimes().last(), 30);
}

TEST_F(AlarmList, EverySoundOfTheTableHasAFileAndTheSilentClipExists)
{
    // Each name must resolve to `<name>.wav`, start with a RIFF header and be larger than 10000
    // bytes.
    for (const QString& name : am().allAlarmSounds()) {
        const QString file = am().soundFileForName(name);
        EXPECT_TRUE(file.endsWith(name + QStringLiteral(".wav"))) << name.toStdString();
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
        EXPECT_EQ(f.read(4), QByteArray("RIFF"));
        EXPECT_GT(f.size(), 10000);
    }
    // "Silence.wav" exists as a resource but is not in the table, so `soundFileForName` below must
    // still return empty for it.
    EXPECT_FALSE(platform::Resources::pathForResource(QStringLiteral("Silence"), QStringLiteral("wav")).isEmpty());
    // Only names of the table are looked up.
    EXPECT_TRUE(am().soundFileForName(QStringLiteral("Silence")).isEmpty());
    EXPECT_TRUE(am().soundFileForName(QStringLiteral("../sounds/Classic")).isEmpty());
    EXPECT_TRUE(am().soundFileForName(QString()).isEmpty());
}

TEST_F(AlarmList, OptionTextsBothWays)
{
    struct Case {
        QString text;
        int value;
    };
    // Every table value must survive the round trip value → text → value unchanged.
    for (int m : am().allSnoozeIntervals())
        EXPECT_EQ(AlarmsManager::getSnoozeMinsFromDescription(AlarmsManager::getSnoozeDescriptionFromMins(m)), m);
    for (int s : am().allAutoSnoozeIntervals())
        EXPECT_EQ(AlarmsManager::getAutoSnoozeSecsFromDescription(AlarmsManager::getAutoSnoozeDescriptionFromSecs(s)), s);
    for (int t : am().allAutoSnoozeTimes())
        EXPECT_EQ(AlarmsManager::getAutoSnoozeTimesFromDescription(AlarmsManager::getAutoSnoozeTimesDescriptionFromTimes(t)), t);
    for (int m : am().allAutoLockIntervals())
        EXPECT_EQ(AlarmsManager::getAutoLockMinsFromDescription(AlarmsManager::getAutoLockDescriptionFromMins(m)), m);

    EXPECT_EQ(AlarmsManager::getSnoozeDescriptionFromMins(-1), QStringLiteral("Disable"));
    EXPECT_EQ(AlarmsManager::getSnoozeDescriptionFromMins(10), QStringLiteral("10 minutes"));
    EXPECT_EQ(AlarmsManager::getAutoSnoozeDescriptionFromSecs(30), QStringLiteral("30 seconds"));
    EXPECT_EQ(AlarmsManager::getAutoSnoozeTimesDescriptionFromTimes(3), QStringLiteral("3 Times"));
    EXPECT_EQ(AlarmsManager::getAutoLockDescriptionFromMins(-1), QStringLiteral("Never"));
    EXPECT_EQ(AlarmsManager::getAutoLockDescriptionFromMins(15), QStringLiteral("After 15 minutes"));
    // Matching is exact.
    EXPECT_EQ(AlarmsManager::getSnoozeMinsFromDescription(QStringLiteral("disable")), 0);
    EXPECT_EQ(AlarmsManager::getAutoLockMinsFromDescription(QStringLiteral("never")), 0);

    // Seven characters, Monday first. All zeros reads "Never Repeat", all ones "Everyday", and any
    // other code lists the set days in week order.
    const std::pair<const char*, const char*> repeat[] = {
        {"0000000", "Never Repeat"}, {"1111111", "Everyday"},  {"1000001", "Mon Sun"},
        {"1010100", "Mon Wed Fri"},  {"0000010", "Sat"},       {"1111100", "Mon Tue Wed Thu Fri"},
    };
    for (const auto& [code, text] : repeat)
        EXPECT_EQ(AlarmsManager::getRepeatDaysDescriptionFromCode(QString::fromLatin1(code)), QString::fromLatin1(text)) << code;
}

TEST_F(AlarmList, NewIDsFollowTheHighestStoredID)
{
    // With no alarms stored the first ID is 1.
    EXPECT_EQ(am().generateNewID(), 1);
    const auto a = add();
    const auto b = add();
    EXPECT_EQ(id(a), 1);
    EXPECT_EQ(id(b), 2);
    // After deleting ID 1 the highest remaining ID is 2, so the next one is 3. Freed IDs are not
    // reused.
    am().deleteAlarmWithID(1);
    EXPECT_EQ(id(add()), 3);
    EXPECT_EQ(rows(QStringLiteral("SELECT ID FROM Alarm ORDER BY rowid")), (QList<QStringList>{{"2"}, {"3"}}));
}

TEST_F(AlarmList, AddStoresEveryFieldWithAFreshRunState)
{
    // Every field is set away from its default so that each stored column can be told apart.
    AlarmRow s;
    s.name = QStringLiteral("Gym");
    s.time = QTime(6, 45);
    s.repeat = QStringLiteral("1010100");
    s.soundType = 2;
    s.music = QStringLiteral("12,34");
    s.volume = 0.5f;
    s.fadeIn = 2;
    s.snooze = 15;
    s.vibrate = true;
    s.shuffle = true;
    s.autoSnoozeSecs = 30;
    s.autoSnoozeTimes = 4;
    const auto a = add(s);
    // The context has no pending changes, so adding an alarm also saves it.
    EXPECT_FALSE(delegate->managedObjectContext()->hasChanges()) << "adding saves";
    const auto stored = rows(QStringLiteral(
        "SELECT Name, Time, RepeatDays, Sound, Music, SelectedSoundType, Volume, SoundFadeInMins, SnoozeMins, ShouldVibrate, "
        "ShuffleiPodMusic, AutoSnoozeSecs, AutoSnoozeTotalTimes, SnoozeCounter, AutoSnoozeExecutedTimes, IsEnabled, "
        "LastRungDateTime IS NULL, LastSnoozeDateTime IS NULL, LastSaveDateTime IS NOT NULL FROM Alarm"));
    ASSERT_EQ(stored.size(), 1);
    // `mid(2)` skips Name and Time. The last five values are the fresh run state: both counters 0,
    // enabled, no rung or snooze time, and a save time set.
    EXPECT_EQ(stored[0].mid(2), (QStringList{"1010100", "Classic", "12,34", "2", "0.5", "2", "15", "1", "1", "30", "4", "0", "0",
                                            "1", "1", "1", "1"}));
    EXPECT_EQ(stored[0][0], QStringLiteral("Gym"));
    EXPECT_EQ(v(a, "Time").toTime(), QTime(6, 45));
    EXPECT_EQ(v(a, "LastSaveDateTime").toDateTime(), clock.now());
}

TEST_F(AlarmList, UpdateResetsTheRunStateAndSavesButAnUnknownIDChangesNothing)
{
    // Dirties every run-state column so the update below is seen to reset each one.
    const auto a = add();
    a->setValue(QStringLiteral("SnoozeCounter"), 2);
    a->setValue(QStringLiteral("LastSnoozeDateTime"), monday(7, 30));
    a->setValue(QStringLiteral("LastRungDateTime"), monday(7, 30));
    a->setValue(QStringLiteral("AutoSnoozeExecutedTimes"), 3);
    a->setValue(QStringLiteral("IsEnabled"), false);
    delegate->saveContext();
    clock.set(monday(9, 0));
    testsupport::ConsoleCapture console;
    am().updateAlarmWithID(id(a), true, QStringLiteral("Again"), QTime(8, 0), QStringLiteral("Bell"), QStringLiteral("0000000"),
                           0.7f, -1, 5, false, false, QString(), 1, 20, 3);
    EXPECT_TRUE(console.contains(QStringLiteral("AutoSnooze: 20")));
    EXPECT_EQ(rows(QStringLiteral("SELECT Name, IsEnabled, SnoozeCounter, AutoSnoozeExecutedTimes, LastRungDateTime IS NULL, "
                                  "LastSnoozeDateTime IS NULL FROM Alarm"))[0],
              (QStringList{"Again", "1", "0", "0", "1", "1"}));
    // The update stamps `LastSaveDateTime` with the clock's 9:00.
    EXPECT_EQ(v(a, "LastSaveDateTime").toDateTime(), monday(9, 0));

    // ID 99 does not exist. The call neither edits the existing alarm nor creates a new one.
    am().updateAlarmWithID(99, false, QStringLiteral("Ghost"), QTime(1, 0), QString(), QString(), 0, -1, -1, false, false,
                           QString(), 0, -1, 1);
    EXPECT_EQ(v(a, "Name").toString(), QStringLiteral("Again"));
    EXPECT_EQ(am().getAlarmWithID(99), nullptr);
}

TEST_F(AlarmList, RelocateMovesTheDataNotTheRecords)
{
    AlarmRow s;
    for (const char* n : {"A", "B", "C"}) {
        s.name = QString::fromLatin1(n);
        add(s);
    }
    const auto records = am().allAlarms();
    // Moves A from index 0 to 2. The list's record objects stay where they were, and their
    // contents shift instead, IDs included.
    am().relocateAlarmAtIndex(0, 2);
    EXPECT_EQ(am().allAlarms(), records);
    auto names = [&] {
        QStringList out;
        for (const auto& a : am().allAlarms())
            out << v(a, "Name").toString() + QString::number(id(a));
        return out;
    };
    EXPECT_EQ(names(), (QStringList{"B2", "C3", "A1"}));
    // The table's row order changes the same way, which is what lets the order survive a restart.
    EXPECT_EQ(rows(QStringLiteral("SELECT Name, ID FROM Alarm ORDER BY rowid")),
              (QList<QStringList>{{"B", "2"}, {"C", "3"}, {"A", "1"}}));
    am().relocateAlarmAtIndex(2, 0);
    EXPECT_EQ(names(), (QStringList{"A1", "B2", "C3"}));
    // Moving an alarm onto its own index changes nothing.
    am().relocateAlarmAtIndex(1, 1);
    am().relocateAlarmAtIndex(0, 7); // outside the list: ignored
    EXPECT_EQ(names(), (QStringList{"A1", "B2", "C3"}));

    // The order survives a restart.
    newDelegate();
    AlarmsManager::resetSharedInstance();
    launch();
    am().timerAlarm()->stop();
    am().relocateAlarmAtIndex(0, 1);
    newDelegate();
    AlarmsManager::resetSharedInstance();
    launch();
    am().timerAlarm()->stop();
    EXPECT_EQ(names(), (QStringList{"B2", "A1", "C3"}));
}

TEST_F(AlarmList, DeleteRemovesFromListAndStore)
{
    const auto a = add();
    add();
    // The deleted alarm disappears from both the manager's list and the table.
    am().deleteAlarmWithID(id(a));
    EXPECT_EQ(am().allAlarms().size(), 1);
    EXPECT_EQ(am().getAlarmWithID(id(a)), nullptr);
    EXPECT_EQ(rows(QStringLiteral("SELECT COUNT(*) FROM Alarm"))[0][0], QStringLiteral("1"));
}

} // namespace
