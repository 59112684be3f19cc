/*
 * Tests the alarm ring check and everything a ring sets off. It covers which alarms fire at a
 * given moment, and the sound, fade, vibration and auto-snooze a ring starts. It checks how
 * snooze, stop and saves change and store an alarm's record, and how a launch switches off
 * one-time alarms it missed. It also covers sound pipelines, threads and desktop messages when
 * output is missing or held. Each test moves the fixture's clock, runs ticks and reads the IDs the
 * recorder collected, the records, the SQL rows or captured console lines. Loops over cases stop,
 * delete or reset what each case added, so the next case starts from a known alarm list.
 */
#include "AlarmsFixture.h"
#include "tests/common/SoundFixtures.h"
#include "tests/common/StuckSoundLoads.h"
#include "tests/common/TestSupport.h"

#include "engine/AppNotifications.h"

#include "platform/media/AudioPlayer.h"
#include "platform/media/LocalNotificationStore.h"
#include "platform/foundation/Config.h"
#include "platform/media/MusicLibrary.h"
#include "platform/media/MusicPlayer.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/media/DesktopNotifications.h"
#include "platform/media/SoundOutputs.h"
#include "platform/media/SystemSound.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <optional>

namespace {

using Ring = AlarmsTest;

// One row of the ring-rule table: an alarm's stored time, repeat pattern and ring and snooze
// history, the alarm's and the defaults' snooze minutes, the tick moment, and whether that single
// tick must fire the alarm.
struct RingCase {
    const char* what;
    QTime time;
    // Seven '0'/'1' characters. All zeros is a one-time alarm. The cases read position 0 as Monday
    // and position 4 as Friday, so Mon+Fri is "1000100".
    const char* repeat;
    QDateTime lastRung;   // invalid: never rang
    // Snoozes already taken; together with lastSnooze it makes a re-ring due.
    int snoozeCounter;
    QDateTime lastSnooze; // invalid: none
    // -1 disables the alarm's own snooze. The re-ring then uses defaultSnoozeMins, and if that is
    // -1 too, ten minutes, as the "disabled" cases below require.
    int snoozeMins;
    int defaultSnoozeMins;
    QDateTime now;
    bool fires;
};

// Fixed days for the table: mon and tue are consecutive, and fri is the Friday before mon, so a
// repeating alarm can have last rung on another weekday.
QDateTime mon(int h, int m, int s = 0) { return QDateTime(QDate(2024, 6, 3), QTime(h, m, s)); }
QDateTime tue(int h, int m, int s = 0) { return QDateTime(QDate(2024, 6, 4), QTime(h, m, s)); }
QDateTime fri(int h, int m, int s = 0) { return QDateTime(QDate(2024, 5, 31), QTime(h, m, s)); }

// Each case gets a freshly reset manager holding one alarm, then exactly one tick, so no ring or
// snooze from an earlier case can count. The cases pin the six-second window after the alarm
// minute, the once-per-day rule kept by LastRungDateTime, and the snooze re-ring window.
TEST_F(Ring, RingRules)
{
    const QTime t0730(7, 30);
    // Worked snooze example: LastSnoozeDateTime 7:30 plus 10 minutes gives a re-ring that fires
    // from 7:40:00 to 7:40:05 and not at 7:40:06. With both lengths -1 it still falls back to 10,
    // so 7:40:01 fires and 7:29:01 never does.
    const RingCase cases[] = {
        {"one-time, first second", t0730, "0000000", {}, 0, {}, 10, 10, mon(7, 30, 0), true},
        {"one-time, fifth second", t0730, "0000000", {}, 0, {}, 10, 10, mon(7, 30, 5), true},
        {"one-time, sixth second", t0730, "0000000", {}, 0, {}, 10, 10, mon(7, 30, 6), false},
        {"one-time, a second early", t0730, "0000000", {}, 0, {}, 10, 10, mon(7, 29, 59), false},
        {"one-time, other hour", t0730, "0000000", {}, 0, {}, 10, 10, mon(8, 30, 1), false},
        {"one-time that rang already", t0730, "0000000", fri(7, 30, 1), 0, {}, 10, 10, mon(7, 30, 2), false},
        {"Mon+Fri on a Monday", t0730, "1000100", {}, 0, {}, 10, 10, mon(7, 30, 1), true},
        {"Mon+Fri on a Tuesday", t0730, "1000100", {}, 0, {}, 10, 10, tue(7, 30, 1), false},
        {"Mon+Fri, rang last Friday", t0730, "1000100", fri(7, 30, 0), 0, {}, 10, 10, mon(7, 30, 3), true},
        {"Mon+Fri, rang today", t0730, "1000100", mon(7, 30, 0), 0, {}, 10, 10, mon(7, 30, 3), false},
        // Dated after the clock (set back since, or set right after it ran
        // ahead): it keeps its own day, no other.
        {"daily, rang later today", t0730, "1111111", mon(9, 0, 0), 0, {}, 10, 10, mon(7, 30, 1), false},
        {"daily, rang on a day ahead", t0730, "1111111", tue(7, 30, 0), 0, {}, 10, 10, mon(7, 30, 1), true},
        {"daily, rang a year ahead", t0730, "1111111", mon(7, 30, 0).addYears(1), 0, {}, 10, 10, mon(7, 30, 1), true},
        {"snooze re-ring at its minute", t0730, "0000000", mon(7, 30, 2), 1, mon(7, 30), 10, 10, mon(7, 40, 0), true},
        {"snooze re-ring, fifth second", t0730, "0000000", mon(7, 30, 2), 1, mon(7, 30), 10, 10, mon(7, 40, 5), true},
        {"snooze re-ring, too late", t0730, "0000000", mon(7, 30, 2), 1, mon(7, 30), 10, 10, mon(7, 40, 6), false},
        {"snooze, 10-second guard", t0730, "0000000", mon(7, 40, 0), 1, mon(7, 30), 10, 10, mon(7, 40, 4), false},
        {"snooze, not yet", t0730, "0000000", mon(7, 30, 2), 1, mon(7, 30), 10, 10, mon(7, 39, 2), false},
        {"snooze disabled uses the default", t0730, "0000000", mon(7, 30, 2), 1, mon(7, 30), -1, 5, mon(7, 35, 1), true},
        {"snooze and default disabled: 10", t0730, "0000000", mon(7, 30, 2), 1, mon(7, 30), -1, -1, mon(7, 40, 1), true},
        {"snooze disabled, never in the past", t0730, "0000000", mon(7, 30, 2), 1, mon(7, 30), -1, -1, mon(7, 29, 1), false},
        {"snooze across midnight", QTime(23, 55), "0000000", mon(23, 55, 1), 1, mon(23, 55), 10, 10, tue(0, 5, 2), true},
    };
    // SCOPED_TRACE tags any failure with the case text, because the loop reports every case from
    // the same assertion lines.
    for (const RingCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A new shared instance is reloaded from the store and given the recorder as delegate
        // again. Its own timer is stopped, so only tickAt decides when the check runs.
        AlarmsManager::resetSharedInstance();
        am().loadAlarmsFromDatabase();
        am().loadDefaultAlarmSettingsFromDatabase();
        am().timerAlarm()->stop();
        am().setDelegate(&recorder);
        // Empties the list so that the case's alarm is the only one that can fire.
        for (const auto& a : am().allAlarms())
            am().deleteAlarmWithID(id(a));
        // Only matters when the alarm's own SnoozeMins is -1, where the re-ring length comes from
        // the defaults.
        am().defaultAlarmSettings()->setValue(QStringLiteral("SnoozeMins"), c.defaultSnoozeMins);
        AlarmRow s;
        s.time = c.time;
        s.repeat = QString::fromLatin1(c.repeat);
        s.snooze = c.snoozeMins;
        s.soundType = 0;
        const auto a = add(s);
        // The history is written after add, so it overrides whatever a new alarm starts with.
        // Invalid QDateTimes mean never rung and no snooze.
        a->setValue(QStringLiteral("LastRungDateTime"), c.lastRung);
        a->setValue(QStringLiteral("SnoozeCounter"), c.snoozeCounter);
        a->setValue(QStringLiteral("LastSnoozeDateTime"), c.lastSnooze);
        recorder.fired.clear();
        tickAt(c.now);
        // Compared as booleans first, so a non-firing case only checks that the recorder stayed
        // empty.
        EXPECT_EQ(!recorder.fired.isEmpty(), c.fires);
        if (c.fires) {
            EXPECT_EQ(recorder.fired, QList<int>{id(a)});
            // A ring stamps the tick's exact moment, seconds included. "rang today" then blocks a
            // second ring the same day.
            EXPECT_EQ(v(a, "LastRungDateTime").toDateTime(), c.now);
        }
    }
}

// Ticks at 7:30:00 through 7:30:10 ring the enabled alarm once and never the switched-off one,
// even though both are at the default time.
TEST_F(Ring, AFreshRingFiresOnceInItsWindowAndADisabledAlarmNever)
{
    AlarmRow off;
    off.enabled = false;
    add(off);
    const auto a = add();
    // Eleven ticks run past the window, so a second ring at 7:30:06 or later would show up in the
    // list.
    for (int s = 0; s <= 10; ++s)
        tickAt(monday(7, 30, s));
    EXPECT_EQ(recorder.fired, QList<int>{id(a)});

    // No tick in the first six seconds (the clock stepped over them, or the
    // check was held up): the next one rings it late, once.
    const auto b = add(timed(QTime(8, 0)));
    // Unlike the sixth-second case in RingRules, earlier ticks have already run in this test, so
    // 8:00:06 still rings b. 8:00:07 then finds b stamped and rings nothing more.
    tickAt(monday(8, 0, 6));
    tickAt(monday(8, 0, 7));
    EXPECT_EQ(recorder.fired, (QList<int>{id(a), id(b)}));
}

// The check looks only at the alarms of the current minute and the snoozed
// ones; whatever changes its records or the list after a tick still counts at
// the next one.
TEST_F(Ring, TheCheckFollowsEditsMadeBetweenTicks)
{
    // a and b start away from 7:30, and c sits at a minute already passed, so the first tick fires
    // nothing.
    const auto a = add(timed(QTime(9, 0)));
    const auto b = add(timed(QTime(9, 0)));
    const auto c = add(timed(QTime(6, 0)));
    tickAt(monday(7, 29, 59));
    EXPECT_TRUE(recorder.fired.isEmpty());

    // Moved into this minute on the record itself, and one switched on.
    a->setValue(QStringLiteral("Time"), QTime(7, 30));
    b->setValue(QStringLiteral("Time"), QTime(7, 30));
    // b is moved into the minute too but switched off, so only a and the newly added d may fire. c
    // is deleted before the tick.
    b->setValue(QStringLiteral("IsEnabled"), false);
    const auto d = add(timed(QTime(7, 30)));
    am().deleteAlarmWithID(id(c));
    tickAt(monday(7, 30, 0));
    // The recorder order follows the alarm list, not the order of the edits.
    EXPECT_EQ(recorder.fired, (QList<int>{id(a), id(d)})) << "in list order";

    // Swapped data follows the record it now belongs to.
    am().relocateAlarmAtIndex(0, 1);
    recorder.fired.clear();
    am().allAlarms().at(1)->setValue(QStringLiteral("Time"), QTime(7, 31));
    // Clearing LastRungDateTime lets a record that rang at 7:30 ring again at its new minute on
    // the same day.
    am().allAlarms().at(1)->setValue(QStringLiteral("LastRungDateTime"), QVariant());
    tickAt(monday(7, 31, 1));
    EXPECT_EQ(recorder.fired, QList<int>{id(am().allAlarms().at(1))});
}

TEST_F(Ring, StartingToRingHandsOverStampsPlaysVibratesAndArmsAutoSnooze)
{
    platform::SystemSound::clearPlayed();
    AlarmRow s;
    s.sound = QStringLiteral("Rooster");
    s.vibrate = true;
    s.volume = 0.6f;
    s.autoSnoozeSecs = 30;
    const auto a = add(s);
    a->setValue(QStringLiteral("SnoozeCounter"), 3); // stale: a fresh ring clears it
    // Saving first means that any unsaved change afterwards could only come from the ring, so
    // hasChanges() being false shows that the ring saved its own changes.
    delegate->saveContext();
    tickAt(monday(7, 30, 2));

    EXPECT_EQ(recorder.fired, QList<int>{id(a)});
    EXPECT_EQ(v(a, "SnoozeCounter").toInt(), 0);
    EXPECT_FALSE(delegate->managedObjectContext()->hasChanges()) << "a ring is saved as it starts";
    ASSERT_NE(am().avAudioPlayer(), nullptr);
    EXPECT_EQ(am().avAudioPlayer()->filePath(), am().soundFileForName(QStringLiteral("Rooster")));
    EXPECT_TRUE(am().avAudioPlayer()->isPlaying());
    // -1 loops make the sound repeat until it is stopped or snoozed.
    EXPECT_EQ(am().avAudioPlayer()->numberOfLoops(), -1);
    // The alarm's volume is applied through the music player controller, even for an app sound.
    EXPECT_FLOAT_EQ(am().musicPlayerController().volume(), 0.6f);
    EXPECT_TRUE(am().isVibrating());
    EXPECT_EQ(am().timerAlarm()->timerType(), Qt::PreciseTimer);
    EXPECT_TRUE(am().isAutoSnoozeScheduled());
    EXPECT_EQ(am().autoSnoozeScheduledAlarmID(), id(a));
    // The vibrate timer is fired by hand; each firing records one system sound ID in SystemSound's
    // played list, which was cleared at the start.
    am().timerVibrate_Fired();
    EXPECT_EQ(platform::SystemSound::played(), QList<int>{4095});

    // The auto-snooze timer tells the overlay.
    int posted = 0;
    // The observer is keyed on this test object, so removeObserver(this) drops it before the
    // lambda's reference to posted goes out of scope.
    platform::NotificationCenter::defaultCenter().addObserver(this, NOTIFICATION_AUTO_SNOOZE_ALARM_FIRED,
                                                             [&](const platform::Notification&) { ++posted; });
    am().timerAutoSnoozeAlarm_Fired();
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    EXPECT_EQ(posted, 1);
}

TEST_F(Ring, FadeInRisesFromATenthToTheVolumeInOneSecondSteps)
{
    AlarmRow s;
    s.volume = 0.8f;
    // fadeIn is in minutes, so one minute of fade means sixty timer steps.
    s.fadeIn = 1;
    add(s);
    testsupport::ConsoleCapture console;
    tickAt(monday(7, 30, 0));
    EXPECT_TRUE(am().isFadingIn());
    EXPECT_FLOAT_EQ(am().musicPlayerController().volume(), 0.1f);
    // The step is (volume − 0.1) / (fadeIn × 60): (0.8 − 0.1) / 60 ≈ 0.01167 per firing.
    EXPECT_FLOAT_EQ(am().alarmSoundFadeInMinsIncrement(), float(0.7 / 60.0));
    // Together with the firing below this makes sixty. After fifty-nine the volume is about 0.1 +
    // 59 × 0.01167 ≈ 0.788, still fading. The sixtieth sets exactly 0.8 and ends the fade.
    for (int i = 1; i < 60; ++i)
        am().timerAlarmSoundFadeIn_Fired();
    EXPECT_TRUE(am().isFadingIn());
    EXPECT_LT(am().musicPlayerController().volume(), 0.8f);
    am().timerAlarmSoundFadeIn_Fired();
    EXPECT_FALSE(am().isFadingIn());
    EXPECT_EQ(am().musicPlayerController().volume(), 0.8f);
    // Each fade step writes this line to the console.
    EXPECT_TRUE(console.contains(QStringLiteral("timerAlarmSoundFadeIn FIREDDDDDDDDDD")));
}

TEST_F(Ring, NoFadeForQuietAlarmsNoSoundOrNoFadeTime)
{
    // The four cases: a volume equal to the starting tenth, a volume below it, fadeIn -1, and
    // soundType 0. None of them may start a fade.
    struct Case {
        float volume;
        int fadeIn;
        int soundType;
        float expectedVolume; // -1: untouched
    } cases[] = {{0.1f, 5, 1, 0.1f}, {0.05f, 5, 1, 0.05f}, {0.7f, -1, 1, 0.7f}, {0.7f, 5, 0, -1.0f}};
    // Each case uses its own minute, so the alarms of earlier cases do not ring again at later
    // ticks.
    int minute = 0;
    for (const Case& c : cases) {
        // 0.33 is a marker: with soundType 0 the ring must leave the controller volume exactly as
        // it was.
        am().musicPlayerController().setVolume(0.33f);
        AlarmRow s;
        s.volume = c.volume;
        s.fadeIn = c.fadeIn;
        s.soundType = c.soundType;
        s.time = QTime(9, minute);
        add(s);
        tickAt(monday(9, minute++, 1));
        EXPECT_FALSE(am().isFadingIn());
        EXPECT_FLOAT_EQ(am().musicPlayerController().volume(), c.expectedVolume < 0 ? 0.33f : c.expectedVolume);
    }
}

TEST_F(Ring, SnoozeAutoSnoozeAndStopChangeStateAndAreSavedAtOnce)
{
    AlarmRow s;
    s.autoSnoozeSecs = 30;
    s.autoSnoozeTimes = 5;
    s.vibrate = true;
    const auto a = add(s);

    // Snooze at 07:30:40: the moment is cut to the minute, auto-snoozing ends.
    tickAt(monday(7, 30, 1));
    // Snoozing at 7:30:40 stores LastSnoozeDateTime as 7:30:00. AutoSnoozeExecutedTimes is set to
    // the full count of 5, which stops any further auto-snoozes.
    clock.set(monday(7, 30, 40));
    am().snoozeAlarmWithID(id(a));
    EXPECT_EQ(v(a, "SnoozeCounter").toInt(), 1);
    EXPECT_EQ(v(a, "LastSnoozeDateTime").toDateTime(), monday(7, 30));
    EXPECT_EQ(v(a, "AutoSnoozeExecutedTimes").toInt(), 5);
    EXPECT_FALSE(am().isAutoSnoozeScheduled());
    EXPECT_FALSE(am().isVibrating());
    EXPECT_FALSE(am().avAudioPlayer()->isPlaying());
    // The snooze is on disk at once: a crash now must not lose the re-ring.
    EXPECT_FALSE(delegate->managedObjectContext()->hasChanges());
    // Read straight from the SQL table, so this checks the file and not only the in-memory record.
    EXPECT_EQ(rows(QStringLiteral("SELECT SnoozeCounter, AutoSnoozeExecutedTimes FROM Alarm"))[0], (QStringList{"1", "5"}));

    // The re-ring arms no auto-snooze any more.
    tickAt(monday(7, 40, 1));
    EXPECT_EQ(recorder.fired.size(), 2);
    EXPECT_FALSE(am().isAutoSnoozeScheduled());

    // Stop: counters cleared, one-time alarm off, saved.
    am().stopAlarmWithID(id(a));
    EXPECT_FALSE(delegate->managedObjectContext()->hasChanges());
    // The last column is an SQL boolean, so "1" means LastSnoozeDateTime was written as NULL.
    EXPECT_EQ(rows(QStringLiteral("SELECT IsEnabled, SnoozeCounter, AutoSnoozeExecutedTimes, LastSnoozeDateTime IS NULL FROM Alarm"))[0],
              (QStringList{"0", "0", "0", "1"}));
    EXPECT_TRUE(am().getNextFireDateTimeOfAllAlarms().isEmpty());
}

// A form that took its copy of the alarm before the alarm rang (the editor,
// open under the ring) saves it AsRung: the ring's snooze or stop stays,
// unless the save changes when or whether the alarm rings, which sets it
// anew as every save does. A snooze kept keeps its end; a new length is for
// the next snooze. The ring check runs each second, so it runs just before
// and just after the save too.
TEST_F(Ring, ASaveFromACopyOlderThanARingKeepsWhatTheRingDid)
{
    using RS = AlarmsManager::RingState;
    // How the first ring was ended, before the form saves its older copy.
    enum End { Snoozed, Stopped };
    // What the person does at the rings after the save: nothing, or snooze
    // the first and stop the second.
    enum Then { Nothing, SnoozeThenStop };
    // Each case: the ring's end, the RingState passed to updateAlarmWithID, the minute of the
    // save, the edit made to the copy, and the moments (named as in moments below) at which the
    // alarm must ring after the save.
    const struct {
        const char* what;
        const char* repeat;
        End end;
        RS state;
        QTime savedAt;
        std::function<void(AlarmRow&)> edit;
        const char* rings; // at which moments after the save
        Then then = Nothing;
    } cases[] = {
        {"snoozed, renamed and louder", "0000000", Snoozed, RS::AsRung, QTime(7, 31),
         [](AlarmRow& r) { r.name = QStringLiteral("Gym"); r.volume = 0.9f; }, "7:40"},
        {"snoozed, moved to 8:00", "0000000", Snoozed, RS::AsRung, QTime(7, 31), [](AlarmRow& r) { r.time = QTime(8, 0); }, "8:00"},
        {"snoozed, made daily", "0000000", Snoozed, RS::AsRung, QTime(7, 31), [](AlarmRow& r) { r.repeat = QStringLiteral("1111111"); },
         "Tue 7:30"},
        {"snoozed, switched off", "0000000", Snoozed, RS::AsRung, QTime(7, 31), [](AlarmRow& r) { r.enabled = false; }, ""},
        {"snoozed, then a form opened after it saved", "0000000", Snoozed, RS::Afresh, QTime(7, 31), [](AlarmRow&) {}, "Tue 7:30"},
        {"snoozed for 10, made 5 at 7:36: the snooze ends at 7:40, the next is 5", "0000000", Snoozed, RS::AsRung, QTime(7, 36),
         [](AlarmRow& r) { r.snooze = 5; }, "7:40, 7:45", SnoozeThenStop},
        {"snoozed for 10, made 15: the snooze ends at 7:40, the next is 15", "0000000", Snoozed, RS::AsRung, QTime(7, 36),
         [](AlarmRow& r) { r.snooze = 15; }, "7:40, 7:55", SnoozeThenStop},
        {"snoozed for 10, made Disable: the snooze ends at 7:40", "0000000", Snoozed, RS::AsRung, QTime(7, 36),
         [](AlarmRow& r) { r.snooze = -1; }, "7:40"},
        {"stopped, saved switched off as the stop left it", "0000000", Stopped, RS::AsRung, QTime(7, 31),
         [](AlarmRow& r) { r.enabled = false; }, ""},
        {"stopped, switched on again", "0000000", Stopped, RS::AsRung, QTime(7, 31), [](AlarmRow&) {}, "Tue 7:30"},
        {"a time picked before a stop", "0000000", Stopped, RS::Afresh, QTime(7, 31), [](AlarmRow& r) { r.time = QTime(8, 0); },
         "8:00"},
        {"weekdays picked before a stop", "0000000", Stopped, RS::Afresh, QTime(7, 31),
         [](AlarmRow& r) { r.repeat = QStringLiteral("1111100"); }, "Tue 7:30"},
        {"a daily alarm stopped, saved within its minute", "1111111", Stopped, RS::AsRung, QTime(7, 30, 3), [](AlarmRow&) {},
         "Tue 7:30"},
    };
    // Named tick moments after the ring, in time order. Each is one second past its minute, except
    // 7:30:04, which falls inside the alarm's own ring window.
    const std::pair<const char*, QDateTime> moments[] = {{"7:30:04", monday(7, 30, 4)}, {"7:35", monday(7, 35, 1)},
                                                         {"7:40", monday(7, 40, 1)},    {"7:45", monday(7, 45, 1)},
                                                         {"7:55", monday(7, 55, 1)},    {"8:00", monday(8, 0, 1)},
                                                         {"Tue 7:30", tue(7, 30, 1)}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // This row is the form's copy, taken before the ring. It still holds the state from before
        // the snooze or stop, and only c.edit changes it.
        AlarmRow row = timed(QTime(7, 30), QStringLiteral("Wake"), QString::fromLatin1(c.repeat));
        const int alarm = id(add(row));
        tickAt(monday(7, 30, 1));
        ASSERT_EQ(recorder.fired.size(), 1);
        // The ring is ended at 7:30:02. A snooze then counts from 7:30, so it ends at 7:40 with
        // the default length.
        clock.set(monday(7, 30, 2));
        if (c.end == Snoozed)
            am().snoozeAlarmWithID(alarm);
        else
            am().stopAlarmWithID(alarm);

        c.edit(row);
        // Places the save on the same day as monday(), at the case's time of day.
        const QDateTime savedAt(monday(0, 0).date(), c.savedAt);
        tickAt(savedAt);
        const qsizetype beforeTheSave = recorder.fired.size();
        am().updateAlarmWithID(alarm, row.enabled, row.name, row.time, row.sound, row.repeat, row.volume, row.fadeIn, row.snooze,
                               row.vibrate, row.shuffle, row.music, row.soundType, row.autoSnoozeSecs, row.autoSnoozeTimes,
                               c.state);
        EXPECT_FALSE(delegate->managedObjectContext()->hasChanges()) << "saved";
        // The second tick checks that the save itself starts no ring.
        tickAt(savedAt.addSecs(1));
        EXPECT_EQ(recorder.fired.size(), beforeTheSave) << "the save rings nothing";
        QStringList rang;
        // Moments before the save are skipped. For the "made 5 at 7:36" case, 7:40 rings, the loop
        // snoozes it with the new length 5 so it rings again at 7:45, then stops it, giving "7:40,
        // 7:45".
        for (const auto& [name, at] : moments) {
            if (at <= clock.now())
                continue;
            const qsizetype before = recorder.fired.size();
            tickAt(at);
            if (recorder.fired.size() == before)
                continue;
            rang << QString::fromLatin1(name);
            if (c.then == SnoozeThenStop && rang.size() == 1)
                am().snoozeAlarmWithID(alarm);
            else if (c.then == SnoozeThenStop)
                am().stopAlarmWithID(alarm);
        }
        EXPECT_EQ(rang.join(QStringLiteral(", ")).toStdString(), c.rings);
        // Stops and deletes the alarm so that its snooze or schedule cannot ring in the next case.
        am().stopAlarmWithID(alarm);
        am().deleteAlarmWithID(alarm);
        recorder.fired.clear();
    }
}

TEST_F(Ring, AutoSnoozeRunsItsCountThenStopsArming)
{
    AlarmRow s;
    s.repeat = QStringLiteral("1111111");
    s.autoSnoozeSecs = 30;
    s.autoSnoozeTimes = 5;
    s.snooze = 2;
    const auto a = add(s);
    // Each pass: the auto-snooze timer fires 30 seconds after the ring, the alarm is auto-snoozed,
    // and the clock jumps to LastSnoozeDateTime + 120 s (snooze 2). The re-ring there arms the
    // next auto-snooze until five have run.
    QDateTime t = monday(7, 30, 0);
    tickAt(t);
    for (int i = 1; i <= 5; ++i) {
        ASSERT_TRUE(am().isAutoSnoozeScheduled()) << i;
        clock.set(t.addSecs(30));
        am().timerAutoSnoozeAlarm_Fired();
        am().autoSnoozeAlarmWithID(id(a));
        EXPECT_EQ(v(a, "AutoSnoozeExecutedTimes").toInt(), i);
        EXPECT_EQ(v(a, "SnoozeCounter").toInt(), i);
        EXPECT_EQ(rows(QStringLiteral("SELECT SnoozeCounter FROM Alarm"))[0][0], QString::number(i)) << "saved";
        t = v(a, "LastSnoozeDateTime").toDateTime().addSecs(120);
        tickAt(t);
        EXPECT_EQ(recorder.fired.size(), i + 1);
    }
    // After five auto-snoozes the count equals autoSnoozeTimes, so the sixth ring (five re-rings
    // plus the first) leaves no timer.
    EXPECT_FALSE(am().isAutoSnoozeScheduled()) << "the sixth re-ring arms nothing";
    am().stopAlarmWithID(id(a));
    // Stop clears the count; a repeating alarm is not switched off.
    EXPECT_EQ(v(a, "AutoSnoozeExecutedTimes").toInt(), 0);
    EXPECT_TRUE(v(a, "IsEnabled").toBool()) << "a repeating alarm stays on";
}

TEST_F(Ring, ANewAutoSnoozeReplacesAnEarlierOne)
{
    AlarmRow first;
    first.autoSnoozeSecs = 60;
    const auto a = add(first);
    AlarmRow second;
    second.autoSnoozeSecs = 20;
    second.time = QTime(7, 31);
    const auto b = add(second);
    // At 7:31:00 a's 60-second auto-snooze is also due. The check expects b's ring to take the
    // single scheduled slot from a.
    tickAt(monday(7, 30, 0));
    EXPECT_EQ(am().autoSnoozeScheduledAlarmID(), id(a));
    tickAt(monday(7, 31, 0));
    EXPECT_EQ(am().autoSnoozeScheduledAlarmID(), id(b));
    am().stopAlarmWithID(id(b));
    // Stopping b leaves nothing scheduled, so a's earlier timer is gone and not just hidden.
    EXPECT_FALSE(am().isAutoSnoozeScheduled()) << "no stray timer is left for the first alarm";
}

TEST_F(Ring, StopAndSnoozeSilenceEveryKindOfSound)
{
    QTemporaryDir music;
    const QString song = music.path() + QStringLiteral("/song.wav");
    // The copied app sound gives the music library one playable file in the overridden directory;
    // its first item is what the songs alarm plays.
    QFile::copy(am().soundFileForName(QStringLiteral("Lullaby")), song);
    platform::Config::setOverride(QStringLiteral("music_dir"), music.path());
    const auto item = platform::MusicLibrary::allItems().value(0);
    AlarmRow songs;
    songs.soundType = 2;
    songs.music = QString::number(item.persistentID);
    const auto a = add(songs);
    AlarmRow sound;
    sound.time = QTime(7, 31);
    const auto b = add(sound);

    // a (songs) starts the music player. At 7:31 b starts the app-sound player, and both players
    // may now have run.
    tickAt(monday(7, 30, 0));
    EXPECT_EQ(am().musicPlayerController().playbackState(), platform::MusicPlayer::PlaybackState::Playing);
    tickAt(monday(7, 31, 0));
    // The user switches the ringing alarm to songs in the editor, then stops it.
    a->setValue(QStringLiteral("SelectedSoundType"), 0);
    b->setValue(QStringLiteral("SelectedSoundType"), 2);
    am().stopAlarmWithID(id(b));
    EXPECT_FALSE(am().avAudioPlayer()->isPlaying());
    EXPECT_EQ(am().musicPlayerController().playbackState(), platform::MusicPlayer::PlaybackState::Stopped);
    // Removes the override so later tests read the normal music directory.
    platform::Config::clearOverrides();
}

// A long night of alarms, each snoozed or stopped, sometimes at once and
// sometimes once its sound is up. Every ring's pipeline and threads go;
// none is left to pile up in the process.
TEST_F(Ring, ANightOfRingsLeavesNoSoundPipelineBehind)
{
    using testsupport::threadCount;
    // Each ring adds a one-time alarm 180 seconds after the previous one, starting at 5:00, and
    // ticks one second into its minute. With letItPlay it waits up to 2000 ms for the thread count
    // to rise by more than one, which shows the sound pipeline is running.
    const auto ringAndEnd = [&](int ring, bool letItPlay) {
        const auto a = add(timed(QTime(5, 0).addSecs(180 * ring)));
        const auto fired = recorder.fired.size();
        tickAt(monday(5, 0).addSecs(180 * ring + 1));
        ASSERT_EQ(recorder.fired.size(), fired + 1);
        ASSERT_EQ(recorder.fired.last(), id(a));
        ASSERT_TRUE(am().avAudioPlayer()->isPlaying());
        if (letItPlay) {
            const int ringing = threadCount();
            testsupport::waitUntil([&] { return threadCount() > ringing + 1; }, 2000);
        }
        // Odd rings are snoozed and even rings stopped, so both ways of ending a ring must release
        // the pipeline.
        if (ring % 2)
            am().snoozeAlarmWithID(id(a));
        else
            am().stopAlarmWithID(id(a));
        EXPECT_FALSE(am().avAudioPlayer()->isPlaying());
        am().deleteAlarmWithID(id(a)); // a snoozed one would ring again in a later tick
    };
    using platform::AudioPlayer;
    const int others = AudioPlayer::liveBackendCount(); // what earlier tests left playing, or still ending
    ringAndEnd(0, true); // GStreamer's own threads come up once
    // Backends from this first ring may end after a delay, so the wait settles them before the
    // baseline thread count is taken.
    ASSERT_TRUE(testsupport::waitUntil([&] { return AudioPlayer::liveBackendCount() <= others; }));
    // Measured after the first ring, so threads that come up once and stay are not counted as a
    // leak.
    const int before = threadCount();

    // Sixteen more rings; every third (3, 6, 9, 12, 15) is left to play before it ends.
    for (int ring = 1; ring <= 16; ++ring) {
        SCOPED_TRACE(ring);
        ringAndEnd(ring, ring % 3 == 0);
    }

    // Both waits let backends and threads end in their own time; the messages report how many were
    // still left.
    EXPECT_TRUE(testsupport::waitUntil([&] { return AudioPlayer::liveBackendCount() <= others; }))
        << AudioPlayer::liveBackendCount() - others << " sound pipelines left";
    EXPECT_TRUE(testsupport::waitUntil([&] { return threadCount() <= before; }))
        << threadCount() << " threads, " << before << " before the night";
}

TEST_F(Ring, OperationsOnAnUnknownIDDoNothing)
{
    // The ring is started first, so a stray stop or snooze on the wrong alarm would show up as
    // silence or changed fields.
    const auto a = add();
    tickAt(monday(7, 30, 0));
    // Calls snooze, auto-snooze and stop through member pointers, with an ID offset by 100 so it
    // matches no alarm.
    for (auto op : {&AlarmsManager::snoozeAlarmWithID, &AlarmsManager::autoSnoozeAlarmWithID, &AlarmsManager::stopAlarmWithID})
        (am().*op)(id(a) + 100);
    EXPECT_TRUE(am().avAudioPlayer()->isPlaying());
    EXPECT_EQ(v(a, "SnoozeCounter").toInt(), 0);
    EXPECT_TRUE(v(a, "IsEnabled").toBool());
}

TEST_F(Ring, UnknownSoundsRingWithAnAppSoundAndAreLogged)
{
    struct Case {
        int type;
        QString sound;
        QString logged;
    };
    // Type 1 with a name that is not an app sound (one with parent-directory steps, one that
    // doesn't exist) must play the Classic file. Type 7 is an unknown type; these cases expect it
    // to play the file for the named sound and log the type.
    const Case cases[] = {
        {1, QStringLiteral("../../etc/passwd"), QStringLiteral("is not one of the app's sounds")},
        {1, QStringLiteral("Gone"), QStringLiteral("is not one of the app's sounds")},
        {7, QStringLiteral("Bell"), QStringLiteral("Unknown sound type 7")},
    };
    const QString classic = am().soundFileForName(QStringLiteral("Classic"));
    // Without a Classic file the fallback comparison below would compare empty paths.
    ASSERT_FALSE(classic.isEmpty());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sound.toStdString());
        AlarmRow s;
        s.soundType = c.type;
        s.sound = c.sound;
        const auto a = add(s);
        testsupport::ConsoleCapture console;
        recorder.fired.clear();
        tickAt(monday(7, 30, 0));
        EXPECT_EQ(recorder.fired, QList<int>{id(a)});
        ASSERT_NE(am().avAudioPlayer(), nullptr) << "a sound wakes the user";
        EXPECT_EQ(am().avAudioPlayer()->filePath(), c.type == 1 ? classic : am().soundFileForName(c.sound));
        EXPECT_TRUE(console.contains(c.logged));
        // Stopped and deleted so that the next case's alarm at the same minute is the only one
        // that rings.
        am().stopAlarmWithID(id(a));
        am().deleteAlarmWithID(id(a));
    }
}

TEST_F(Ring, StoredValuesOutOfRangeOrUnreadableNeitherSilenceNorMisplaceARing)
{
    // Four alarms are written normally, then their columns are damaged in SQL and the app
    // relaunches on the damaged store.
    AlarmRow huge = timed(QTime(7, 30), QStringLiteral("Huge auto-snooze"));
    huge.autoSnoozeSecs = 30;
    const int hugeID = id(add(huge));
    const int nullID = id(add(timed(QTime(0, 0), QStringLiteral("No time"))));
    const int junkID = id(add(timed(QTime(0, 0), QStringLiteral("Junk time"))));
    const int quietID = id(add(timed(QTime(8, 0), QStringLiteral("No volume"))));
    // What an old, damaged or hand-edited store may hold; the next run
    // reads the store as it is.
    ASSERT_NO_FATAL_FAILURE(
        tamperAndRelaunch({QStringLiteral("UPDATE Alarm SET AutoSnoozeSecs = 3000000 WHERE ID = %1").arg(hugeID),
                           QStringLiteral("UPDATE Alarm SET Time = NULL WHERE ID = %1").arg(nullID),
                           QStringLiteral("UPDATE Alarm SET Time = 'quarter past' WHERE ID = %1").arg(junkID),
                           QStringLiteral("UPDATE Alarm SET Volume = NULL WHERE ID = %1").arg(quietID)}));

    testsupport::ConsoleCapture console;
    for (int second = 0; second <= 5; ++second)
        tickAt(tue(0, 0, second));
    EXPECT_TRUE(recorder.fired.isEmpty()) << "a time that cannot be read is not midnight";
    // Two unreadable times, each logged once, even though six ticks ran.
    EXPECT_EQ(console.lines().filter(QStringLiteral("has no readable time")).size(), 2) << "logged once per alarm";

    tickAt(tue(7, 30, 0));
    EXPECT_EQ(recorder.fired, QList<int>{hugeID});
    // The 3000000-second auto-snooze is stored but still arms a timer for this alarm.
    EXPECT_TRUE(am().isAutoSnoozeScheduled()) << "a huge auto-snooze still arms, shortened to a day";
    EXPECT_EQ(am().autoSnoozeScheduledAlarmID(), hugeID);

    tickAt(tue(8, 0, 0));
    EXPECT_EQ(recorder.fired.last(), quietID);
    // A NULL volume rings at 0.8, the defaults' volume.
    EXPECT_FLOAT_EQ(am().musicPlayerController().volume(), 0.8f) << "the defaults' volume, not silence";

    am().enableLocalNotifcationForAllAlarms();
    const auto scheduled = platform::Application::shared().localNotifications().scheduledLocalNotifications();
    for (const auto& n : scheduled)
        EXPECT_FALSE(n.alertBody.endsWith(QLatin1String("time"))) << n.alertBody.toStdString();
    EXPECT_EQ(scheduled.size(), 2);
}

TEST_F(Ring, RepeatDaysThatNameNoDayRingOnceAsAOneTimeAlarm)
{
    // Stored as one-time alarms, then damaged: no pattern, an empty one, words.
    const int noneID = id(add(timed(QTime(7, 30), QStringLiteral("No pattern"))));
    const int emptyID = id(add(timed(QTime(7, 30), QStringLiteral("Empty pattern"))));
    const int wordsID = id(add(timed(QTime(7, 30), QStringLiteral("Words"))));
    ASSERT_NO_FATAL_FAILURE(
        tamperAndRelaunch({QStringLiteral("UPDATE Alarm SET RepeatDays = NULL WHERE ID = %1").arg(noneID),
                           QStringLiteral("UPDATE Alarm SET RepeatDays = '' WHERE ID = %1").arg(emptyID),
                           QStringLiteral("UPDATE Alarm SET RepeatDays = 'weekdays' WHERE ID = %1").arg(wordsID)}));

    // What the faces and the background notifications promise...
    EXPECT_EQ(am().getFireDateOfNextAlarm(), std::optional<QDateTime>(monday(7, 30))) << "today, not a week later";
    am().enableLocalNotifcationForAllAlarms();
    for (const auto& n : platform::Application::shared().localNotifications().scheduledLocalNotifications())
        EXPECT_EQ(n.fireDate, monday(7, 30)) << n.alertBody.toStdString();
    for (const auto& a : am().allAlarms())
        EXPECT_EQ(AlarmsManager::getRepeatDaysDescriptionFromCode(v(a, "RepeatDays").toString()), QStringLiteral("Never Repeat"));
    // ...is when they ring, once.
    tickAt(monday(7, 30, 0));
    // All three ring at the first tick, in list order.
    EXPECT_EQ(recorder.fired, (QList<int>{noneID, emptyID, wordsID}));
    for (int alarmID : {noneID, emptyID, wordsID})
        am().stopAlarmWithID(alarmID);
    for (const auto& a : am().allAlarms())
        EXPECT_FALSE(v(a, "IsEnabled").toBool()) << "a stopped one-time alarm is switched off";
    // Stopping switches the alarm off but does not rewrite the pattern; the first alarm in the
    // list is the one stored with NULL.
    EXPECT_TRUE(v(am().allAlarms().first(), "RepeatDays").isNull()) << "the stored pattern is left as it was";
}

TEST_F(Ring, ResetSnoozeOfAllAlarms)
{
    const auto a = add();
    const auto b = add();
    for (const auto& r : {a, b}) {
        r->setValue(QStringLiteral("SnoozeCounter"), 2);
        r->setValue(QStringLiteral("LastSnoozeDateTime"), monday(7, 30));
    }
    am().resetSnoozeOfAllAlarms();
    for (const auto& r : {a, b}) {
        EXPECT_EQ(v(r, "SnoozeCounter").toInt(), 0);
        EXPECT_FALSE(v(r, "LastSnoozeDateTime").toDateTime().isValid());
    }
}

TEST_F(Ring, OneTimeAlarmsMissedWhileNotRunningAreSwitchedOffAtLaunch)
{
    struct Case {
        const char* what;
        QTime alarm;
        QDateTime saved;
        QDateTime launch;
        bool stillOn;
        // Due time here is the first alarm time after the saved moment: saved Monday 22:00 with
        // the alarm at 8:00 gives Tuesday 8:00, and a launch at Tuesday 9:00 or any later day
        // switches it off and reports Tuesday 8:00.
        QDateTime due; // when it was, said as it is turned off
    } cases[] = {
        {"due next day, launch after it", QTime(8, 0), mon(22, 0), tue(9, 0), false, tue(8, 0)},
        {"due next day, launch before it", QTime(8, 0), mon(22, 0), tue(7, 0), true, {}},
        {"due next day, launch same evening", QTime(8, 0), mon(22, 0), mon(23, 0), true, {}},
        {"due next day, missed by days", QTime(8, 0), mon(22, 0), QDateTime(QDate(2024, 6, 6), QTime(7, 0)), false, tue(8, 0)},
        {"due same day, launch after it", QTime(23, 0), mon(22, 0), mon(23, 30), false, mon(23, 0)},
        {"due same day, launch before it", QTime(23, 0), mon(22, 0), mon(22, 30), true, {}},
        {"due same day, launch next morning", QTime(23, 0), mon(22, 0), tue(6, 0), false, mon(23, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The clock at add time becomes the alarm's save moment; the launch moment is set
        // afterwards.
        clock.set(c.saved);
        AlarmRow s;
        s.time = c.alarm;
        const auto a = add(s);
        AlarmRow repeating = s;
        // A repeating twin with the same time must stay on in every case, since only one-time
        // alarms are switched off.
        repeating.repeat = QStringLiteral("0010000");
        const auto r = add(repeating);
        clock.set(c.launch);
        testsupport::ConsoleCapture console;
        am().turnOffNonRepeatingAlarmsThatRungOffline();
        EXPECT_EQ(v(a, "IsEnabled").toBool(), c.stillOn);
        EXPECT_TRUE(v(r, "IsEnabled").toBool());
        // The switch-off is saved at once.
        EXPECT_FALSE(delegate->managedObjectContext()->hasChanges());
        const QStringList turnedOff = console.lines().filter(QStringLiteral("it is turned off"));
        if (c.stillOn)
            EXPECT_TRUE(turnedOff.isEmpty()) << turnedOff.join(u'\n').toStdString();
        else
            EXPECT_EQ(turnedOff.join(u'\n').toStdString(),
                      QStringLiteral("Alarm %1 (\"Wake\") was due at %2, while the app was not running; it is turned off")
                          .arg(id(a))
                          .arg(c.due.toOffsetFromUtc(c.due.offsetFromUtc()).toString(Qt::ISODateWithMs))
                          .toStdString());
        am().deleteAlarmWithID(id(a));
        am().deleteAlarmWithID(id(r));
    }
}

// The launch check reads save moments in local time across daylight-saving
// changes, whatever the order of the alarms: each saved just before or just
// after a change is due on the day its own offset says.
TEST_F(Ring, MissedOneTimeAlarmsAreJudgedInTheOffsetOfTheirSaveMoment)
{
    // Save moments are given in UTC, so each keeps the local offset in force at that instant, on
    // either side of a daylight-saving change.
    const auto utc = [](int mo, int d, int h, int mi, int s = 0) {
        return QDateTime(QDate(2024, mo, d), QTime(h, mi, s), Qt::UTC);
    };
    struct Case {
        const char* what;
        QDateTime saved; // UTC
        QTime alarm;
        bool stillOn;
    };
    struct Group {
        QDateTime launch; // local
        std::vector<Case> cases;
    } groups[] = {
        {at(2024, 3, 31, 12, 0),
         {{"last second of winter time, 01:59:59", utc(3, 31, 0, 59, 59), QTime(2, 30), false},
          {"first second of summer time, 03:00:00", utc(3, 31, 1, 0), QTime(2, 30), true},
          {"winter night before the change, 00:30", utc(3, 30, 23, 30), QTime(0, 45), false},
          {"summer morning after the change, 11:00", utc(3, 31, 9, 0), QTime(10, 30), true},
          {"a winter evening months before, 22:30", utc(1, 15, 21, 30), QTime(22, 0), false}}},
        {at(2024, 10, 27, 12, 0),
         {{"last second of summer time, 02:59:59", utc(10, 27, 0, 59, 59), QTime(2, 30), true},
          {"first second of winter time, 02:00:00", utc(10, 27, 1, 0), QTime(2, 30), false},
          {"summer evening before, 23:30", utc(10, 26, 21, 30), QTime(23, 45), false},
          {"winter morning after, 10:00", utc(10, 27, 9, 0), QTime(9, 30), true}}},
    };
    for (const Group& g : groups)
        for (const bool reversed : {false, true}) {
            std::vector<Case> cases = g.cases;
            if (reversed)
                std::reverse(cases.begin(), cases.end());
            std::vector<platform::ManagedObjectPtr> alarms;
            for (const Case& c : cases) {
                alarms.push_back(add(timed(c.alarm, QString::fromLatin1(c.what))));
                // LastSaveDateTime is written directly, so the saved moment is exactly the case's
                // UTC instant, whatever the clock says.
                alarms.back()->setValue(QStringLiteral("LastSaveDateTime"), c.saved);
            }
            delegate->saveContext();
            clock.set(g.launch);
            am().turnOffNonRepeatingAlarmsThatRungOffline();
            for (std::size_t i = 0; i < cases.size(); ++i) {
                SCOPED_TRACE(cases[i].what);
                EXPECT_EQ(v(alarms[i], "IsEnabled").toBool(), cases[i].stillOn);
                // Deleted as checked, so the reversed run starts from an empty list.
                am().deleteAlarmWithID(id(alarms[i]));
            }
        }
}

TEST_F(Ring, ASnoozedOneTimeAlarmSurvivesARestartAndRingsAtItsReRing)
{
    struct Case {
        const char* what;
        bool closed;        // the window was closed; otherwise the process was killed
        QDateTime restart;
        bool reRings;
        bool notifierRang = false; // the re-ring, while the app was closed
    } cases[] = {
        {"closed, restarted before the re-ring", true, mon(20, 59), true},
        {"killed, restarted before the re-ring", false, mon(20, 59), true},
        {"closed, restarted after the re-ring", true, mon(21, 5), false, true},
        {"killed, restarted the next day", false, tue(20, 0), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Nap rings at 20:58:01 and is snoozed at 20:58:30; the cut moment 20:58 plus 2 minutes
        // gives a re-ring at 21:00.
        clock.set(mon(20, 50));
        AlarmRow s = timed(QTime(20, 58), QStringLiteral("Nap"));
        s.snooze = 2;
        const int alarmID = id(add(s));
        tickAt(mon(20, 58, 1));
        clock.set(mon(20, 58, 30));
        am().snoozeAlarmWithID(alarmID);

        clock.set(mon(20, 59));
        if (c.closed) {
            // Closing schedules the pending re-ring as a local notification at 21:00 that carries
            // the alarm's name.
            platform::Application::shared().terminate();
            // The closed app hands its re-ring to the notifications too.
            bool reRingScheduled = false;
            for (const auto& n : platform::Application::shared().localNotifications().scheduledLocalNotifications())
                reRingScheduled |= n.fireDate == mon(21, 0) && n.alertBody == QStringLiteral("Nap");
            EXPECT_TRUE(reRingScheduled);
        }
        if (c.notifierRang) {
            // As the notifier delivers it: off the list, and on its record.
            clock.set(mon(21, 0));
            RecordingDesktop desktop;
            platform::LocalNotificationStore notifier;
            notifier.setNotifier(&desktop);
            // Delivering at 21:00 hands out the single due notification, which marks the re-ring
            // as done on the alarm's record.
            EXPECT_EQ(notifier.deliverDueNotifications(), 1);
        }

        // A new process on the same data directory.
        am().setDelegate(nullptr);
        newDelegate();
        AlarmsManager::resetSharedInstance();
        clock.set(c.restart);
        launch();
        am().timerAlarm()->stop();
        recorder.fired.clear();
        recorder.install(*delegate);
        // The recorder forwards nothing after recording, so no ring reaches another handler.
        recorder.next = nullptr;
        const auto alarm = am().getAlarmWithID(alarmID);
        ASSERT_NE(alarm, nullptr);
        // Only a restart before 21:00 with the re-ring not yet delivered keeps the one-time alarm
        // on.
        EXPECT_EQ(v(alarm, "IsEnabled").toBool(), c.reRings);

        // Ticks at the re-ring, or a day later for the cases that must not ring, to show that a
        // dropped snooze does not come back.
        tickAt(c.reRings ? mon(21, 0, 1) : tue(21, 0, 1));
        // As vectors: comparing two empty lists hands memcmp null pointers.
        const std::vector<int> fired(recorder.fired.cbegin(), recorder.fired.cend());
        EXPECT_EQ(fired, c.reRings ? std::vector<int>{alarmID} : std::vector<int>{});
        if (!c.reRings) {
            EXPECT_EQ(v(alarm, "SnoozeCounter").toInt(), 0) << "a passed snooze is dropped, not kept for another day";
        }
        am().stopAlarmWithID(alarmID);
        am().deleteAlarmWithID(alarmID);
    }
}

// A launch whose alarms were read while the app started: the face and the
// first tick see the list a plain fetch of the store makes, with the
// one-time alarms missed meanwhile already off.
TEST_F(Ring, ALaunchThatReadTheAlarmsAheadSeesTheWholeStore)
{
    // Missed was saved at 6:00 for 6:30, and the launch is at 7:00, so it must already be off. The
    // 300 daily alarms make the list large, and Due rings at 7:00 on weekdays.
    clock.set(mon(6, 0));
    const int missedID = id(add(timed(QTime(6, 30), QStringLiteral("Missed"))));
    for (int i = 0; i < 300; ++i)
        add(timed(QTime(i % 24, i % 60), QStringLiteral("Alarm %1").arg(i), QStringLiteral("1111111")));
    const int dueID = id(add(timed(QTime(7, 0), QStringLiteral("Due"), QStringLiteral("1111100"))));

    am().setDelegate(nullptr);
    newDelegate();
    AlarmsManager::resetSharedInstance();
    // The store is read ahead, before launch() runs at 7:00.
    AlarmsManager::startReadingAlarms(storePath());
    clock.set(mon(7, 0));
    launch();
    am().timerAlarm()->stop();
    recorder.fired.clear();
    recorder.install(*delegate);
    recorder.next = nullptr;
    tickAt(mon(7, 0, 0));
    // The first tick at 7:00:00 must ring Due from the list read ahead.
    EXPECT_EQ(recorder.fired.value(0), dueID) << "rings at the first tick";

    // A second coordinator and context on the same SQLite file give the list a plain fetch with
    // the launch request returns, to compare with the manager's list.
    auto coordinator = std::make_shared<platform::PersistentStoreCoordinator>(DataModel::model());
    platform::Error error;
    ASSERT_TRUE(coordinator->addSQLiteStore(storePath(), &error));
    platform::ManagedObjectContext plain(coordinator);
    const auto expected = plain.executeFetchRequest(AlarmsManager::launchFetchRequest());
    const auto& got = am().allAlarms();
    ASSERT_EQ(got.size(), expected.size());
    ASSERT_EQ(got.size(), 302);
    for (int i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        for (const char* attribute : {"ID", "IsEnabled", "Time", "RepeatDays", "Name", "LastSaveDateTime"})
            EXPECT_EQ(v(got[i], attribute), v(expected[i], attribute)) << attribute;
        // Objects read ahead must belong to the delegate's context, not to the context the early
        // read used.
        EXPECT_EQ(got[i]->managedObjectContext(), delegate->managedObjectContext());
    }
    EXPECT_FALSE(v(am().getAlarmWithID(missedID), "IsEnabled").toBool());
    // The SQL row shows that the switch-off was saved.
    EXPECT_EQ(rows(QStringLiteral("SELECT IsEnabled FROM Alarm WHERE ID = %1").arg(missedID)), QList<QStringList>{{"0"}})
        << "switched off and saved before anything read it";
}

TEST_F(Ring, ARingThatCannotBeHeardIsShownOnTheDesktop)
{
    RecordingDesktop desktop;
    // Desktop messages go to the recorder for this test; the shared notifier is reset at the end.
    platform::DesktopNotifier::setShared(&desktop);
    QTemporaryDir music;
    QFile::copy(am().soundFileForName(QStringLiteral("Lullaby")), music.path() + QStringLiteral("/song.wav"));
    platform::Config::setOverride(QStringLiteral("music_dir"), music.path());
    struct Case {
        const char* what;
        QList<QByteArray> outputs;
        int soundType;
        QString name;
        QString shown; // empty: nothing
        // outputs is what the output provider reports: an empty list means no sound output was
        // found. outputHeld keeps the song's sound load stuck, so its output never opens.
        bool outputHeld = false;
    } cases[] = {
        {"no output, an app sound", {}, 1, QStringLiteral("Work"), QStringLiteral("\"Work\" is ringing without sound: no sound output was found.")},
        {"no output, songs", {}, 2, QString(), QStringLiteral("An alarm is ringing without sound: no sound output was found.")},
        {"an output", {QByteArrayLiteral("pulsesink")}, 1, QStringLiteral("Work"), QString()},
        {"no sound chosen", {}, 0, QStringLiteral("Quiet"), QString()},
        {"a song whose output does not open", {QByteArrayLiteral("pulsesink")}, 2, QString(),
         QStringLiteral("An alarm is ringing without sound: its sound did not start."), true},
    };
    // Each case rings at its own minute past 8:00, so earlier alarms do not ring again.
    int minute = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        platform::SoundOutputs::setProvider([&c] { return c.outputs; });
        desktop.bodies.clear();
        AlarmRow s = timed(QTime(8, minute), c.name);
        s.soundType = c.soundType;
        s.music = QString::number(platform::MusicLibrary::allItems().value(0).persistentID);
        const auto a = add(s);
        std::optional<testsupport::StuckSoundLoads> stuck;
        // Holds one sound load, so the sound for this ring never starts.
        if (c.outputHeld)
            stuck.emplace(1);
        tickAt(monday(8, minute++, 1));
        ASSERT_EQ(recorder.fired.last(), id(a)) << "it rings all the same";
        if (stuck)
            testsupport::waitUntil([&] { return !desktop.bodies.isEmpty(); });
        testsupport::flushEvents();
        EXPECT_EQ(desktop.bodies, c.shown.isEmpty() ? QStringList{} : QStringList{c.shown});
        am().stopAlarmWithID(id(a));
    }
    // Restores the default output provider, the notifier and the music directory for later tests.
    platform::SoundOutputs::setProvider({});
    platform::DesktopNotifier::setShared(nullptr);
    platform::Config::clearOverrides();
}

// A ring's output does not open (a server that never answers holds its
// opening), and ten more alarms ring, each taking over from the last: each
// is heard at once, behind none of it, and says nothing. Once the held
// opening comes back, the ring it was for, ended meanwhile, makes nothing.
TEST_F(Ring, WhileARingsOpeningIsHeldTheRingsThatFollowAreHeard)
{
    using platform::AudioPlayer;
    RecordingDesktop desktop;
    platform::DesktopNotifier::setShared(&desktop);
    testsupport::ScopedSoundOutputs outputs;
    // Waits up to 15 s for earlier tests' ending pipelines, then takes whatever remains as the
    // baseline.
    testsupport::waitUntil([] { return AudioPlayer::liveBackendCount() == 0; }, 15000); // earlier tests' ending ones
    const int others = AudioPlayer::liveBackendCount();
    const auto unheard = [](const QString& name) {
        return QStringLiteral("\"%1\" is ringing without sound: its sound did not start.").arg(name);
    };
    const auto ring = [&](int minute) {
        const QString name = QStringLiteral("Ring %1").arg(minute);
        const auto a = add(timed(QTime(9, minute), name));
        tickAt(monday(9, minute, 1));
        EXPECT_EQ(recorder.fired.last(), id(a));
        return name;
    };
    // Counts pipelines that start playing, so the check can tell which rings were heard.
    const int played = AudioPlayer::pipelinePlayCount();
    {
        // Holds exactly one load: the first ring's, which never plays while held.
        testsupport::StuckSoundLoads stuck(1);
        const QString first = ring(0);
        ASSERT_TRUE(testsupport::waitUntil([&] { return !desktop.bodies.isEmpty(); }));
        EXPECT_EQ(desktop.bodies, QStringList{unheard(first)});
        // Ten rings, one per minute, each must start its sound while the first load is still held.
        for (int minute = 1; minute <= 10; ++minute) {
            SCOPED_TRACE(minute);
            const int before = AudioPlayer::pipelinePlayCount();
            ring(minute);
            EXPECT_TRUE(testsupport::waitUntil([&] { return AudioPlayer::pipelinePlayCount() > before; })) << "heard";
        }
        testsupport::flushEvents();
        EXPECT_EQ(desktop.bodies, QStringList{unheard(first)}) << "the rings that followed said nothing";
        // What is held is the first ring's opening alone (threads the sound
        // calls used and left idle end by themselves).
        EXPECT_TRUE(testsupport::waitUntil([] { return AudioPlayer::stuckLoadCount() == 1; })) << AudioPlayer::stuckLoadCount();
        stuck.letGo();
        EXPECT_TRUE(testsupport::waitUntil([] { return AudioPlayer::stuckLoadCount() == 0; }));
        testsupport::waitUntilQuiet();
        // Eleven loads ran in all (the held one plus ten), but only the ten later rings played.
        // The first ring, taken over while it was held, is never heard after it is let go.
        EXPECT_EQ(stuck.loads(), 11);
        EXPECT_EQ(AudioPlayer::pipelinePlayCount(), played + 10) << "the ring ended while held is never heard";
    }
    // Once the hold has ended, stopping the last ring and letting backends drain must leave the
    // player able to ring and be heard again, with no desktop message.
    am().stopAlarmWithID(recorder.fired.last());
    ASSERT_TRUE(testsupport::waitUntil([&] { return AudioPlayer::liveBackendCount() <= others; }));
    const int before = AudioPlayer::pipelinePlayCount();
    desktop.bodies.clear();
    ring(11);
    EXPECT_TRUE(testsupport::waitUntil([&] { return AudioPlayer::pipelinePlayCount() > before; })) << "heard again";
    testsupport::flushEvents();
    EXPECT_EQ(desktop.bodies, QStringList{});
    platform::DesktopNotifier::setShared(nullptr);
}

} // namespace
