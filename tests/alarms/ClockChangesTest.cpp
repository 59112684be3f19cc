// What the system clock and the desktop can do to an alarm's time: the wall
// clock stepped forward (suspend and resume, a clock set, NTP) or back, the
// machine's time zone changed while the app runs, daylight-saving changes
// (Europe/Berlin: 2024-03-31 02:00 CET skips to 03:00 CEST, 2024-10-27
// 03:00 CEST falls back to 02:00 CET) and snoozes across them. An alarm
// rings exactly once, late rather than never.
#include "AlarmsFixture.h"

#include "engine/LocalNotificationsScheduler.h"

#include "platform/media/DesktopNotifications.h"
#include "platform/media/LocalNotificationStore.h"

#include <ctime>
#include <optional>

namespace {

using ClockChanges = AlarmsTest;

QDateTime utc(int mo, int d, int h, int mi, int s = 0) { return QDateTime(QDate(2024, mo, d), QTime(h, mi, s), Qt::UTC); }

QList<platform::LocalNotification> scheduled()
{
    return platform::Application::shared().localNotifications().scheduledLocalNotifications();
}

// The alarm saved from its editor with the row's values.
void setAnew(int alarm, const AlarmRow& row)
{
    AlarmsManager::sharedInstance().updateAlarmWithID(alarm, row.enabled, row.name, row.time, row.sound, row.repeat, row.volume,
                                                      row.fadeIn, row.snooze, row.vibrate, row.shuffle, row.music, row.soundType,
                                                      row.autoSnoozeSecs, row.autoSnoozeTimes);
}

// The machine's zone set anew while the app runs (a move, the desktop's
// settings); Berlin again afterwards.
class ZoneChange {
public:
    explicit ZoneChange(const char* zone)
    {
        qputenv("TZ", zone);
        tzset();
    }
    ~ZoneChange()
    {
        qputenv("TZ", "Europe/Berlin");
        tzset();
    }
};

// ------------------------------------------------------------------ the wall clock steps

TEST_F(ClockChanges, AStepForwardPastAnAlarmRingsItLateAndOnce)
{
    const auto once = add(timed(QTime(7, 30), QStringLiteral("Once")));
    const auto daily = add(timed(QTime(7, 30), QStringLiteral("Daily"), QStringLiteral("1111111")));
    const auto tuesdays = add(timed(QTime(7, 30), QStringLiteral("Tuesdays"), QStringLiteral("0100000")));
    const auto later = add(timed(QTime(11, 0), QStringLiteral("Later")));
    tickAt(monday(7, 29, 59));
    // Suspended over the alarm, resumed a quarter of an hour later.
    tickAt(monday(7, 45, 0));
    EXPECT_EQ(recorder.fired, (QList<int>{id(once), id(daily)})) << "rung late, not skipped";
    for (int s = 1; s <= 10; ++s)
        tickAt(monday(7, 45, s));
    EXPECT_EQ(recorder.fired.size(), 2) << "once each";
    EXPECT_FALSE(recorder.fired.contains(id(tuesdays)));
    EXPECT_FALSE(recorder.fired.contains(id(later)));
    am().stopAlarmWithID(id(once));
    am().stopAlarmWithID(id(daily));

    // A step of a few seconds over the first seconds of the minute (NTP).
    recorder.fired.clear();
    const auto nine = add(timed(QTime(9, 30), QStringLiteral("Nine")));
    tickAt(monday(9, 29, 59));
    tickAt(monday(9, 30, 7));
    EXPECT_EQ(recorder.fired, QList<int>{id(nine)});
}

TEST_F(ClockChanges, AStepOverMidnightRingsEachAlarmItPassedOnce)
{
    const auto monNight = add(timed(QTime(23, 30), QStringLiteral("Monday night"), QStringLiteral("1000000")));
    const auto tueMorning = add(timed(QTime(7, 30), QStringLiteral("Tuesday morning"), QStringLiteral("0100000")));
    const auto wedMorning = add(timed(QTime(7, 30), QStringLiteral("Wednesday morning"), QStringLiteral("0010000")));
    tickAt(monday(23, 0));
    tickAt(at(2024, 6, 4, 8, 0)); // the lid opened on Tuesday morning
    EXPECT_EQ(recorder.fired, (QList<int>{id(monNight), id(tueMorning)}));
    EXPECT_FALSE(recorder.fired.contains(id(wedMorning)));
}

TEST_F(ClockChanges, ASnoozeReRingPassedInAStepComesLate)
{
    AlarmRow s = timed(QTime(7, 30), QStringLiteral("Nap"));
    s.snooze = 10;
    const int nap = id(add(s));
    tickAt(monday(7, 30, 1));
    clock.set(monday(7, 30, 20));
    am().snoozeAlarmWithID(nap);
    tickAt(monday(7, 35, 0));
    tickAt(monday(7, 55, 0)); // suspended over the re-ring at 07:40
    EXPECT_EQ(recorder.fired, (QList<int>{nap, nap}));
    tickAt(monday(7, 55, 1));
    EXPECT_EQ(recorder.fired.size(), 2);
}

// Snoozed on a clock a day ahead that is then set right: the snooze rings
// at its end's time on the wall clock, as long after it as it was set for,
// not a day later.
TEST_F(ClockChanges, ASnoozeRingsAtItsTimeAfterTheClockIsSetBackADay)
{
    AlarmRow s = timed(QTime(7, 30), QStringLiteral("Nap"), QStringLiteral("1111111"));
    s.snooze = 10;
    const int nap = id(add(s));
    tickAt(at(2024, 6, 4, 7, 30, 1));
    clock.set(at(2024, 6, 4, 7, 30, 20));
    am().snoozeAlarmWithID(nap);
    tickAt(monday(7, 31, 0));
    for (int sec = 0; sec <= 5; ++sec)
        tickAt(monday(7, 40, sec));
    EXPECT_EQ(recorder.fired, (QList<int>{nap, nap}));
}

// A ring dated after the clock: the clock set back after it, or set right
// after it ran ahead, or a file that says so. Within its day nothing rings
// twice; no other day is kept silent, however far ahead the ring is dated,
// while the app runs and at a launch after the notifier missed a ring.
TEST_F(ClockChanges, ARingDatedAheadOfTheClockKeepsOnlyItsOwnDay)
{
    const struct {
        const char* what;
        QDateTime setTo;    // after the ring at 07:30 on Monday; invalid: none
        QTime movedTo;      // set anew to this in the ring's seconds, if valid
        const char* stored; // else, the ring the file holds instead, SQL
        QDateTime until;    // looked at, or the launch's moment with the app closed
        bool launch;
        const char* rings;
    } cases[] = {
        {"set back an hour", monday(6, 35), {}, nullptr, monday(7, 45), false, ""},
        {"moved to 07:00, set back an hour", monday(6, 35), QTime(7, 0), nullptr, monday(7, 45), false, ""},
        {"set back a day", at(2024, 6, 2, 7, 0), {}, nullptr, at(2024, 6, 4, 7, 45), false, "Sun 07:30, Mon 07:30, Tue 07:30"},
        {"set back a week", at(2024, 5, 27, 7, 0), {}, nullptr, at(2024, 5, 29, 7, 45), false, "Mon 07:30, Tue 07:30, Wed 07:30"},
        {"the file's ring a year ahead", {}, {}, "'2025-06-03T07:30:01.000+02:00'", monday(7, 45), false, "Mon 07:30"},
        {"the file's ring yesterday 12 hours west, an instant ahead", {}, {}, "'2024-06-02T19:30:01.000-12:00'", monday(7, 45),
         false, "Mon 07:30"},
        {"the file's ring later today", {}, {}, "'2024-06-03T09:00:00.000+02:00'", monday(7, 45), false, ""},
        {"the file's ring a week ahead, the notifier's ring missed", {}, {}, "'2024-06-10T07:30:01.000+02:00'", monday(7, 35), true,
         "launch"},
        {"the file's ring a year ahead, the notifier's ring missed", {}, {}, "'2025-06-03T07:30:01.000+02:00'", monday(7, 35), true,
         "launch"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& a : QList<platform::ManagedObjectPtr>(am().allAlarms()))
            am().deleteAlarmWithID(id(a));
        recorder.fired.clear();
        tickAt(at(2024, 6, 2, 22, 0));
        AlarmRow row = timed(QTime(7, 30), QStringLiteral("Wake"), QStringLiteral("1111111"));
        row.soundType = 0;
        const int alarm = id(add(row));
        QDateTime from = c.setTo;
        if (c.stored) {
            tamperAndRelaunch(
                {QStringLiteral("UPDATE Alarm SET LastRungDateTime = %1 WHERE ID = %2").arg(QLatin1String(c.stored)).arg(alarm)});
            from = monday(7, 0);
        } else {
            tickAt(monday(7, 30, 1));
            ASSERT_EQ(recorder.fired, QList<int>{alarm});
            clock.set(monday(7, 30, 2));
            am().stopAlarmWithID(alarm);
            if (c.movedTo.isValid()) {
                row.time = c.movedTo;
                setAnew(alarm, row);
            }
            tickAt(monday(7, 31));
        }
        QStringList rang;
        if (c.launch) {
            platform::Application::shared().terminate();
            testsupport::flushEvents();
            ASSERT_EQ(scheduled().size(), 1);
            clock.set(c.until); // nothing delivered it
            relaunch();
            if (am().ringingAlarmID() == alarm)
                rang << QStringLiteral("launch");
        } else {
            for (QDateTime m = from; m <= c.until; m = m.addSecs(60))
                for (int s = 0; s <= 5; ++s) {
                    const qsizetype before = recorder.fired.size();
                    tickAt(m.addSecs(s));
                    if (recorder.fired.size() > before) {
                        rang << m.toString(QStringLiteral("ddd HH:mm"));
                        am().stopAlarmWithID(alarm);
                    }
                }
        }
        EXPECT_EQ(rang.join(QStringLiteral(", ")).toStdString(), c.rings);
        am().stopAlarmWithID(alarm);
    }
}

// A launch held up for a minute and more (a desktop bus that does not
// answer): what came due after the app took the alarms over from the
// notifier rings at its first check, late and once; what came due before
// was the notifier's to ring.
TEST_F(ClockChanges, WhatComesDueDuringALongLaunchRingsAtTheFirstCheck)
{
    struct Case {
        const char* what;
        QDateTime tookOver; // the launch reaches its first check at 07:31:10
        bool rings;
    } cases[] = {
        {"taken over before the alarms' minute", monday(7, 29, 50), true},
        {"taken over in their ring seconds", monday(7, 30, 3), false},
        {"taken over after their minute", monday(7, 31, 0), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clock.set(monday(7, 0));
        const int once = id(add(timed(QTime(7, 30), QStringLiteral("Once"))));
        const int daily = id(add(timed(QTime(7, 30), QStringLiteral("Daily"), QStringLiteral("1111111"))));
        // Snoozed at 07:20 for ten minutes: its re-ring is due at 07:30 too.
        const int nap = id(add(timed(QTime(7, 10), QStringLiteral("Nap"))));
        tickAt(monday(7, 10, 1));
        clock.set(monday(7, 20, 30));
        am().snoozeAlarmWithID(nap);

        // A new process, whose launch took 80 seconds.
        am().setDelegate(nullptr);
        newDelegate();
        AlarmsManager::resetSharedInstance();
        AlarmsManager::setTakeOverMoment(c.tookOver);
        clock.set(monday(7, 31, 10));
        launch();
        am().timerAlarm()->stop();
        recorder.fired.clear();
        recorder.install(*delegate);
        recorder.next = nullptr;
        EXPECT_EQ(v(am().getAlarmWithID(once), "IsEnabled").toBool(), c.rings) << "on until it rings, off once it rang away";

        tickAt(monday(7, 31, 11));
        const std::vector<int> fired(recorder.fired.cbegin(), recorder.fired.cend());
        EXPECT_EQ(fired, c.rings ? std::vector<int>({once, daily, nap}) : std::vector<int>());
        for (int s = 12; s <= 20; ++s)
            tickAt(monday(7, 31, s));
        EXPECT_EQ(int(recorder.fired.size()), c.rings ? 3 : 0) << "once each";
        for (const int alarmID : {once, daily, nap}) {
            am().stopAlarmWithID(alarmID);
            am().deleteAlarmWithID(alarmID);
        }
    }
}

// ------------------------------------------------------------------ daylight saving

TEST_F(ClockChanges, AnAlarmInTheSpringForwardGapRingsOnceWhenTheClockPassesIt)
{
    clock.set(at(2024, 3, 30, 22, 0)); // Saturday evening
    const auto daily = add(timed(QTime(2, 30), QStringLiteral("Daily"), QStringLiteral("1111111")));
    const auto once = add(timed(QTime(2, 30), QStringLiteral("Once")));
    const QDateTime gapEnd = utc(3, 31, 1, 0); // 03:00 CEST
    for (const auto& a : {daily, once}) {
        EXPECT_EQ(am().getNextFireDateTimeOfAlarm(a).date, gapEnd) << "a time to come, where the clock passes 02:30";
        EXPECT_EQ(am().getRemainingTimeOfAlarmToFire(a), QStringLiteral("In 4h")) << "on, not \"Off\"";
    }
    EXPECT_EQ(am().getFireDateOfNextAlarm(), std::optional<QDateTime>(gapEnd));

    // Closed for the night: the notifier rings them too.
    platform::Application::shared().enterBackground();
    ASSERT_EQ(scheduled().size(), 2);
    for (const auto& n : scheduled())
        EXPECT_EQ(n.fireDate, gapEnd);
    platform::Application::shared().enterForeground();

    tickAt(at(2024, 3, 31, 1, 59, 59));
    tickAt(at(2024, 3, 31, 3, 0, 0));
    EXPECT_EQ(recorder.fired, (QList<int>{id(daily), id(once)}));
    for (int s = 1; s <= 6; ++s)
        tickAt(at(2024, 3, 31, 3, 0, s));
    EXPECT_EQ(recorder.fired.size(), 2);
    am().stopAlarmWithID(id(daily));
    am().stopAlarmWithID(id(once));
    tickAt(at(2024, 4, 1, 2, 30, 1));
    EXPECT_EQ(recorder.fired.size(), 3) << "the daily one on the next night at its time";
}

TEST_F(ClockChanges, AnAlarmSetInTheRepeatedHourIsDueInItsSecondPass)
{
    clock.set(utc(10, 27, 1, 10)); // 02:10 CET, the second time round
    const auto once = add(timed(QTime(2, 30), QStringLiteral("Once")));
    EXPECT_EQ(am().getNextFireDateTimeOfAlarm(once).date, utc(10, 27, 1, 30)) << "02:30 CET, not the 02:30 CEST gone by";
    EXPECT_EQ(am().getRemainingTimeOfAlarmToFire(once), QStringLiteral("In 20m"));

    // Closed now, the notifier rings it at 02:30 CET, not at once.
    platform::Application::shared().enterBackground();
    ASSERT_EQ(scheduled().size(), 1);
    EXPECT_EQ(scheduled()[0].fireDate, utc(10, 27, 1, 30));
    RecordingDesktop notifier;
    auto* store = dynamic_cast<platform::LocalNotificationStore*>(platform::Application::shared().localNotificationService());
    ASSERT_NE(store, nullptr);
    store->setNotifier(&notifier);
    EXPECT_EQ(store->deliverDueNotifications(), 0);
    store->setNotifier(nullptr);
}

// Snoozed in the first pass of the repeated hour, with the face showing the
// next alarm (tomorrow, in winter time): the re-ring comes ten minutes
// later, not an hour and ten.
TEST_F(ClockChanges, ASnoozeInTheRepeatedHourReRingsItsMinutesLater)
{
    clock.set(utc(10, 26, 20, 0)); // Saturday 22:00 CEST
    AlarmRow s = timed(QTime(2, 50), QStringLiteral("Nap"));
    s.snooze = 10;
    const int nap = id(add(s));
    tickAt(utc(10, 27, 0, 50, 1)); // 02:50 CEST
    ASSERT_EQ(recorder.fired, QList<int>{nap});
    clock.set(utc(10, 27, 0, 55, 30)); // 02:55 CEST
    am().getStringFireDateOfNextAlarm(); // as the face does
    am().snoozeAlarmWithID(nap);
    const auto pending = am().pendingSnoozeReRings();
    ASSERT_EQ(pending.size(), 1);
    EXPECT_EQ(pending[0].date, utc(10, 27, 1, 5)) << "02:05 CET";
    for (int s = 0; s <= 5; ++s)
        tickAt(utc(10, 27, 1, 5, s));
    EXPECT_EQ(recorder.fired, (QList<int>{nap, nap}));
}

// ------------------------------------------------------------------ the time zone changes

TEST_F(ClockChanges, AZoneChangeEastwardPastAnAlarmRingsItLate)
{
    clock.set(utc(6, 3, 4, 0)); // 06:00 in Berlin
    const auto daily = add(timed(QTime(7, 30), QStringLiteral("Daily"), QStringLiteral("1111111")));
    tickAt(utc(6, 3, 5, 0, 0)); // 07:00 in Berlin
    const ZoneChange helsinki("Europe/Helsinki");
    tickAt(utc(6, 3, 5, 0, 1)); // 08:00:01 in Helsinki: the wall clock passed 07:30
    EXPECT_EQ(recorder.fired, QList<int>{id(daily)});
}

// The wall clock shows a minute a second time when summer time ends or the
// zone is moved west: a daily alarm rung in it rings once, whether a second's
// check meets that minute again or a step of the clock passes it, in a zone
// at offset 0 too, and rung by the notifier while the app was closed. What
// counts is the wall clock of its ring, also for the snooze's re-ring after
// it; a ring of an earlier minute keeps no later one off, nor a minute the
// alarm was moved back to after it rang.
TEST_F(ClockChanges, AMinuteTheWallClockShowsTwiceRingsOnce)
{
    enum Answer { Stop, SnoozeThenStop };
    const struct {
        const char* what;
        QTime time;        // the alarm's
        QDateTime rings;   // its first ring, answered at once
        Answer answer;
        QTime movedTo;     // set anew to this in the first ring's seconds, if valid
        const char* zone;  // the machine's zone set anew at zoneAt, if any
        QDateTime zoneAt;
        QDateTime asleepFrom, asleepTo; // suspended: no check in between
        QDateTime lookedUntil;
        const char* ringsAfter; // on the wall clock
        const char* startZone = nullptr; // the machine's zone to begin with; else the tests' own
        const char* repeat = "1111111";
        // Valid: the app closed half an hour before the first ring, which is
        // the notifier's, and started at this moment.
        QDateTime startedAt = {};
    } cases[] = {
        // The rows of one process go back in time: a step of the clock
        // forward from one to the next would ring late.
        // 02:30 CEST is 00:30 UTC, 02:30 CET 01:30 UTC.
        {"summer time ends after a stop at the first 02:30", QTime(2, 30), utc(10, 27, 0, 30, 1), Stop, {}, nullptr, {}, {}, {},
         utc(10, 27, 1, 45), ""},
        {"summer time ends after a snooze at the first 02:30, its re-ring stopped", QTime(2, 30), utc(10, 27, 0, 30, 1),
         SnoozeThenStop, {}, nullptr, {}, {}, {}, utc(10, 27, 1, 45), "02:40"},
        {"summer time ends, asleep over the second 02:30", QTime(2, 30), utc(10, 27, 0, 30, 1), Stop, {}, nullptr, {},
         utc(10, 27, 1, 20), utc(10, 27, 1, 40), utc(10, 27, 1, 45), ""},
        {"summer time ends after a stop at the first 02:30, moved to 02:45 in its seconds", QTime(2, 30), utc(10, 27, 0, 30, 1),
         Stop, QTime(2, 45), nullptr, {}, {}, {}, utc(10, 27, 1, 50), "02:45"},
        {"summer time ends after a stop at the first 02:30, moved back to 02:15 in its seconds", QTime(2, 30),
         utc(10, 27, 0, 30, 1), Stop, QTime(2, 15), nullptr, {}, {}, {}, utc(10, 27, 1, 45), "02:15"},
        // 07:30 in Berlin is 05:30 UTC, 07:30 in London 06:30 UTC.
        {"the zone set to London after a stop at 07:30", QTime(7, 30), utc(6, 3, 5, 30, 1), Stop, {}, "Europe/London",
         utc(6, 3, 5, 31), {}, {}, utc(6, 3, 6, 45), ""},
        {"the zone set to London while snoozed, its re-ring stopped", QTime(7, 30), utc(6, 3, 5, 30, 1), SnoozeThenStop, {},
         "Europe/London", utc(6, 3, 5, 35), {}, {}, utc(6, 3, 6, 45), "06:40"},
        {"the zone set to London after a stop at 07:30, asleep over its 07:30", QTime(7, 30), utc(6, 3, 5, 30, 1), Stop, {},
         "Europe/London", utc(6, 3, 5, 31), utc(6, 3, 6, 20), utc(6, 3, 6, 40), utc(6, 3, 6, 45), ""},
        {"stopped at 07:30, moved to 07:45 in its seconds", QTime(7, 30), utc(6, 3, 5, 30, 1), Stop, QTime(7, 45), nullptr, {}, {},
         {}, utc(6, 3, 5, 50), "07:45"},
        // Moved back after its ring: the minute it was moved to rings when
        // the clock shows it.
        {"stopped at 07:30, moved to 07:00 in its seconds, the zone set to London", QTime(7, 30), utc(6, 3, 5, 30, 1), Stop,
         QTime(7, 0), "Europe/London", utc(6, 3, 5, 31), {}, {}, utc(6, 3, 6, 45), "07:00"},
        {"stopped at 07:30, moved to 07:00 in its seconds, the zone set to London, asleep over its 07:00", QTime(7, 30),
         utc(6, 3, 5, 30, 1), Stop, QTime(7, 0), "Europe/London", utc(6, 3, 5, 31), utc(6, 3, 5, 50), utc(6, 3, 6, 10),
         utc(6, 3, 6, 45), "07:10"},
        // At offset 0: London in winter (07:30 is 07:30 UTC), or a machine
        // set to UTC; the Azores are an hour west (07:30 is 08:30 UTC).
        {"in London in winter, the zone set to the Azores after a stop at 07:30", QTime(7, 30), utc(1, 15, 7, 30, 1), Stop, {},
         "Atlantic/Azores", utc(1, 15, 7, 31), {}, {}, utc(1, 15, 8, 45), "", "Europe/London"},
        {"at UTC, the zone set to the Azores after a stop at 07:30", QTime(7, 30), utc(1, 15, 7, 30, 1), Stop, {}, "Atlantic/Azores",
         utc(1, 15, 7, 31), {}, {}, utc(1, 15, 8, 45), "", "UTC"},
        {"in London in winter, the zone set to the Azores while snoozed, its re-ring stopped", QTime(7, 30), utc(1, 15, 7, 30, 1),
         SnoozeThenStop, {}, "Atlantic/Azores", utc(1, 15, 7, 35), {}, {}, utc(1, 15, 8, 45), "06:40", "Europe/London"},
        {"in London in winter, the zone set to the Azores after a stop at 07:30, asleep over its 07:30", QTime(7, 30),
         utc(1, 15, 7, 30, 1), Stop, {}, "Atlantic/Azores", utc(1, 15, 7, 31), utc(1, 15, 8, 20), utc(1, 15, 8, 40), utc(1, 15, 8, 45),
         "", "Europe/London"},
        // Rung by the notifier with the app closed, the zone then set west,
        // the app started before the alarm's time there.
        {"rung by the notifier, the zone set to London, started at 06:40", QTime(7, 30), utc(6, 3, 5, 30, 1), Stop, {},
         "Europe/London", utc(6, 3, 5, 35), {}, {}, utc(6, 3, 6, 45), "", nullptr, "1111111", utc(6, 3, 5, 40)},
        {"a one-time alarm rung by the notifier, the zone set to London, started at 06:40", QTime(7, 30), utc(6, 3, 5, 30, 1), Stop,
         {}, "Europe/London", utc(6, 3, 5, 35), {}, {}, utc(6, 3, 6, 45), "", nullptr, "0000000", utc(6, 3, 5, 40)},
        {"in London in winter, rung by the notifier, the zone set to the Azores, started at 06:40", QTime(7, 30), utc(1, 15, 7, 30, 1),
         Stop, {}, "Atlantic/Azores", utc(1, 15, 7, 35), {}, {}, utc(1, 15, 8, 45), "", "Europe/London", "1111111",
         utc(1, 15, 7, 40)},
        {"in London in winter, a one-time alarm rung by the notifier, the zone set to the Azores, started at 06:40", QTime(7, 30),
         utc(1, 15, 7, 30, 1), Stop, {}, "Atlantic/Azores", utc(1, 15, 7, 35), {}, {}, utc(1, 15, 8, 45), "", "Europe/London",
         "0000000", utc(1, 15, 7, 40)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<ZoneChange> startZone;
        if (c.startZone)
            startZone.emplace(c.startZone);
        for (const auto& a : QList<platform::ManagedObjectPtr>(am().allAlarms()))
            am().deleteAlarmWithID(id(a));
        recorder.fired.clear();
        clock.set(c.rings.addSecs(-3600));
        AlarmRow row = timed(c.time, QStringLiteral("Wake"), QString::fromLatin1(c.repeat));
        row.soundType = 0;
        const int alarm = id(add(row));
        std::optional<ZoneChange> zone;
        QStringList rang;
        if (c.startedAt.isValid()) {
            clock.set(c.rings.addSecs(-1800));
            platform::Application::shared().terminate();
            testsupport::flushEvents();
            {
                // The notifier, in a process of its own, rings it.
                platform::LocalNotificationStore notifierStore;
                RecordingDesktop shown;
                notifierStore.setNotifier(&shown);
                clock.set(c.rings);
                ASSERT_EQ(notifierStore.deliverDueNotifications(), 1);
            }
            zone.emplace(c.zone);
            clock.set(c.startedAt);
            relaunch();
            if (am().ringingAlarmID() != -1) {
                rang << QStringLiteral("launch ") + c.startedAt.toLocalTime().toString(QStringLiteral("HH:mm"));
                am().stopAlarmWithID(alarm);
            }
        } else {
            tickAt(c.rings);
            ASSERT_EQ(recorder.fired, QList<int>{alarm});
            clock.set(c.rings.addSecs(1));
            if (c.answer == Stop)
                am().stopAlarmWithID(alarm);
            else
                am().snoozeAlarmWithID(alarm);
            if (c.movedTo.isValid()) {
                row.time = c.movedTo;
                setAnew(alarm, row);
            }
        }

        const QDateTime from = c.startedAt.isValid() ? c.startedAt : c.rings;
        for (QDateTime minute = platform::cutToMinute(from).addSecs(60); minute <= c.lookedUntil; minute = minute.addSecs(60)) {
            for (int s = 0; s <= 5; ++s) {
                const QDateTime t = minute.addSecs(s);
                if (c.zone && !zone && t >= c.zoneAt)
                    zone.emplace(c.zone);
                if (c.asleepFrom.isValid() && t >= c.asleepFrom && t < c.asleepTo)
                    continue;
                const qsizetype before = recorder.fired.size();
                tickAt(t);
                if (recorder.fired.size() > before) {
                    rang << t.toLocalTime().toString(QStringLiteral("HH:mm"));
                    am().stopAlarmWithID(alarm);
                }
            }
        }
        EXPECT_EQ(rang.join(QStringLiteral(", ")).toStdString(), c.ringsAfter);
    }
}

TEST_F(ClockChanges, ScheduledNotificationsKeepTheirWallTimeWhenTheZoneChanges)
{
    clock.set(utc(6, 2, 20, 0)); // Sunday 22:00 in Berlin
    add(timed(QTime(7, 30), QStringLiteral("Wake")));
    platform::Application::shared().enterBackground();
    testsupport::flushEvents();

    // The app closed in Berlin; the notifier runs on in London.
    const ZoneChange london("Europe/London");
    platform::LocalNotificationStore notifierStore;
    RecordingDesktop notifier;
    notifierStore.setNotifier(&notifier);
    clock.set(utc(6, 3, 5, 30, 1)); // 06:30 in London
    EXPECT_EQ(notifierStore.deliverDueNotifications(), 0) << "not an hour early";
    clock.set(utc(6, 3, 6, 30, 1)); // 07:30 in London
    EXPECT_EQ(notifierStore.deliverDueNotifications(), 1);
    EXPECT_EQ(notifier.bodies, QStringList{QStringLiteral("Wake")});
}

} // namespace

// ------------------------------------------------------------------ the app closed for days

// Closed on a Monday evening and left closed: the notifier rings each of
// a repeating alarm's days, not only the first.
TEST_F(ClockChanges, ARepeatingAlarmRingsEachOfItsDaysWhileTheAppIsClosed)
{
    clock.set(monday(22, 0));
    add(timed(QTime(7, 30), QStringLiteral("Daily"), QStringLiteral("1111111")));
    add(timed(QTime(6, 0), QStringLiteral("Weekdays"), QStringLiteral("1111100")));
    add(timed(QTime(9, 0), QStringLiteral("Once")));
    platform::Application::shared().terminate();

    platform::LocalNotificationStore notifierStore; // the notifier's
    RecordingDesktop notifier;
    notifierStore.setNotifier(&notifier);
    QStringList expected;
    for (int day = 1; day <= 8; ++day) { // Tuesday to the next Tuesday
        const QDate date = QDate(2024, 6, 3).addDays(day);
        SCOPED_TRACE(date.toString(Qt::ISODate).toStdString());
        clock.set(QDateTime(date, QTime(6, 0, 1)));
        notifierStore.deliverDueNotifications();
        if (date.dayOfWeek() <= 5)
            expected << QStringLiteral("Weekdays");
        clock.set(QDateTime(date, QTime(7, 30, 1)));
        notifierStore.deliverDueNotifications();
        expected << QStringLiteral("Daily");
        clock.set(QDateTime(date, QTime(9, 0, 1)));
        notifierStore.deliverDueNotifications();
        if (day == 1)
            expected << QStringLiteral("Once");
        EXPECT_EQ(notifier.bodies.join(u' ').toStdString(), expected.join(u' ').toStdString());
    }

    // Asleep over three mornings: the missed ones ring once, and the
    // alarm goes on from the next.
    notifier.bodies.clear();
    clock.set(QDateTime(QDate(2024, 6, 14), QTime(12, 0)));
    notifierStore.deliverDueNotifications();
    notifier.bodies.sort();
    EXPECT_EQ(notifier.bodies, (QStringList{QStringLiteral("Daily"), QStringLiteral("Weekdays")}));
    clock.set(QDateTime(QDate(2024, 6, 15), QTime(7, 30, 1))); // Saturday
    notifierStore.deliverDueNotifications();
    EXPECT_EQ(notifier.bodies.size(), 3);
    EXPECT_EQ(notifier.bodies.last(), QStringLiteral("Daily"));
}
