// What rings after a ring ends and the alarm is saved: from the editor that
// was open since before the ring, from the list's switch, or the defaults
// from another alarm's editor; in the ring's own seconds or after; then
// with the app going on, closed and started again, minimised and killed,
// or closed while the notifier rings alone.
// Each row lists every ring from the save on, seconds 0 to 5 of each minute
// looked at, so a minute rung twice shows twice.
#include "AlarmsFixture.h"

#include "engine/LocalNotificationsScheduler.h"

#include "tests/common/TestSupport.h"

#include <functional>

namespace {

using SavedRing = AlarmsWithNotificationsTest;

QDateTime onMonday(int h, int m, int s = 0) { return QDateTime(QDate(2024, 6, 3), QTime(h, m, s)); }
QDateTime onTuesday(int h, int m, int s = 0) { return QDateTime(QDate(2024, 6, 4), QTime(h, m, s)); }

QString ringMoment(const QDateTime& t)
{
    const QString hm = QStringLiteral("%1:%2").arg(t.time().hour()).arg(t.time().minute(), 2, 10, QLatin1Char('0'));
    return t.date() == onMonday(0, 0).date() ? hm : QStringLiteral("Tue ") + hm;
}

TEST_F(SavedRing, WhatRingsAfterASaveIsWhatTheRingAndThePersonLeft)
{
    using RS = AlarmsManager::RingState;
    enum End { Snooze, AutoSnooze, Stop, LeftRinging };
    // Defaults: "Save as Default" in another alarm's editor. The alarm rung
    // then has its own snooze "Disable": it snoozes for the defaults' length.
    enum From { EditorOpenBefore, ListSwitch, NoSave, Defaults };
    enum After { GoesOn, Closed, MinimisedAndKilled, NotifierAlone };
    // What the person does at each ring after the save.
    enum Then { StopEach, SnoozeFirstThenStop };
    const struct {
        const char* what;
        End end;
        From from;
        QDateTime savedAt;
        std::function<void(AlarmRow&)> edit;
        After after;
        const char* rings; // "launch": as the app starts; "n": by the notifier
        Then then = StopEach;
        const char* repeat = "0000000";
        QDateTime closedAt = onMonday(7, 32), startedAt = onMonday(7, 35);
    } cases[] = {
        // The app goes on.
        {"snoozed, renamed", Snooze, EditorOpenBefore, onMonday(7, 31), [](AlarmRow& r) { r.name = QStringLiteral("Gym"); }, GoesOn, "7:40"},
        {"snoozed for 10, made 15", Snooze, EditorOpenBefore, onMonday(7, 31), [](AlarmRow& r) { r.snooze = 15; }, GoesOn, "7:40, 7:55",
         SnoozeFirstThenStop},
        {"snoozed for 10, made 5", Snooze, EditorOpenBefore, onMonday(7, 31), [](AlarmRow& r) { r.snooze = 5; }, GoesOn, "7:40, 7:45",
         SnoozeFirstThenStop},
        {"snoozed, made Disable", Snooze, EditorOpenBefore, onMonday(7, 31), [](AlarmRow& r) { r.snooze = -1; }, GoesOn, "7:40"},
        {"snoozed, moved to 8:00", Snooze, EditorOpenBefore, onMonday(7, 31), [](AlarmRow& r) { r.time = QTime(8, 0); }, GoesOn, "8:00"},
        {"snoozed, made weekdays", Snooze, EditorOpenBefore, onMonday(7, 31), [](AlarmRow& r) { r.repeat = QStringLiteral("1111100"); },
         GoesOn, "Tue 7:30"},
        {"snoozed, switched off", Snooze, EditorOpenBefore, onMonday(7, 31), [](AlarmRow& r) { r.enabled = false; }, GoesOn, ""},
        {"auto-snoozed, renamed", AutoSnooze, EditorOpenBefore, onMonday(7, 31), [](AlarmRow& r) { r.name = QStringLiteral("Gym"); },
         GoesOn, "7:40"},
        {"stopped, switched on again in the editor", Stop, EditorOpenBefore, onMonday(7, 31), [](AlarmRow&) {}, GoesOn, "Tue 7:30"},
        {"snoozed, switched off from the list", Snooze, ListSwitch, onMonday(7, 31), [](AlarmRow& r) { r.enabled = false; }, GoesOn, ""},
        // In the ring's own seconds: the minute rung does not ring again.
        {"stopped, made weekdays in its seconds", Stop, EditorOpenBefore, onMonday(7, 30, 3),
         [](AlarmRow& r) { r.repeat = QStringLiteral("1111100"); }, GoesOn, "Tue 7:30"},
        {"a daily alarm stopped, made weekdays in its seconds", Stop, EditorOpenBefore, onMonday(7, 30, 3),
         [](AlarmRow& r) { r.repeat = QStringLiteral("1111100"); }, GoesOn, "Tue 7:30", StopEach, "1111111"},
        {"stopped, switched on from the list in its seconds", Stop, ListSwitch, onMonday(7, 30, 3), [](AlarmRow& r) { r.enabled = true; },
         GoesOn, "Tue 7:30"},
        {"a daily alarm stopped, moved a minute on in its seconds", Stop, EditorOpenBefore, onMonday(7, 30, 3),
         [](AlarmRow& r) { r.time = QTime(7, 31); }, GoesOn, "7:31, Tue 7:31", StopEach, "1111111"},
        {"snoozed, renamed in its seconds", Snooze, EditorOpenBefore, onMonday(7, 30, 3), [](AlarmRow& r) { r.name = QStringLiteral("Gym"); },
         GoesOn, "7:40"},
        // The app ends while it rings: it rings again as the app starts.
        {"left ringing, closed", LeftRinging, NoSave, onMonday(7, 31), [](AlarmRow&) {}, Closed, "launch 7:35"},
        {"left ringing, minimised and killed", LeftRinging, NoSave, onMonday(7, 31), [](AlarmRow&) {}, MinimisedAndKilled,
         "launch 7:35"},
        // The app ends before the snooze does.
        {"snoozed, renamed, closed", Snooze, EditorOpenBefore, onMonday(7, 31), [](AlarmRow& r) { r.name = QStringLiteral("Gym"); }, Closed,
         "7:40"},
        {"snoozed, renamed, minimised and killed", Snooze, EditorOpenBefore, onMonday(7, 31),
         [](AlarmRow& r) { r.name = QStringLiteral("Gym"); }, MinimisedAndKilled, "7:40"},
        {"snoozed for 10, made 15, closed", Snooze, EditorOpenBefore, onMonday(7, 31), [](AlarmRow& r) { r.snooze = 15; }, Closed,
         "7:40, 7:55", SnoozeFirstThenStop},
        {"snoozed for 10, made 15, minimised and killed", Snooze, EditorOpenBefore, onMonday(7, 31), [](AlarmRow& r) { r.snooze = 15; },
         MinimisedAndKilled, "7:40, 7:55", SnoozeFirstThenStop},
        {"snoozed for 10, made 5, minimised and killed", Snooze, EditorOpenBefore, onMonday(7, 31), [](AlarmRow& r) { r.snooze = 5; },
         MinimisedAndKilled, "7:40, 7:45", SnoozeFirstThenStop},
        {"auto-snoozed, made 15, minimised and killed", AutoSnooze, EditorOpenBefore, onMonday(7, 31), [](AlarmRow& r) { r.snooze = 15; },
         MinimisedAndKilled, "7:40"},
        {"snoozed, moved to 8:00, minimised and killed", Snooze, EditorOpenBefore, onMonday(7, 31), [](AlarmRow& r) { r.time = QTime(8, 0); },
         MinimisedAndKilled, "8:00"},
        {"snoozed, switched off from the list, minimised and killed", Snooze, ListSwitch, onMonday(7, 31),
         [](AlarmRow& r) { r.enabled = false; }, MinimisedAndKilled, ""},
        {"stopped, made weekdays in its seconds, closed and started in them", Stop, EditorOpenBefore, onMonday(7, 30, 3),
         [](AlarmRow& r) { r.repeat = QStringLiteral("1111100"); }, Closed, "Tue 7:30", StopEach, "0000000", onMonday(7, 30, 3),
         onMonday(7, 30, 4)},
        // The notifier rings it while the app is closed; the app started
        // after rings nothing of it again.
        {"snoozed, renamed, the notifier rings it", Snooze, EditorOpenBefore, onMonday(7, 31),
         [](AlarmRow& r) { r.name = QStringLiteral("Gym"); }, NotifierAlone, "n7:40", StopEach, "0000000", onMonday(7, 32), onMonday(7, 50)},
        {"snoozed for 10, made 15, the notifier rings it", Snooze, EditorOpenBefore, onMonday(7, 31), [](AlarmRow& r) { r.snooze = 15; },
         NotifierAlone, "n7:40", StopEach, "0000000", onMonday(7, 32), onMonday(7, 50)},
        {"a daily alarm snoozed, made 5, the notifier rings it", Snooze, EditorOpenBefore, onMonday(7, 31),
         [](AlarmRow& r) { r.snooze = 5; }, NotifierAlone, "n7:40, Tue 7:30", StopEach, "1111111", onMonday(7, 32), onMonday(7, 50)},
        // Snoozed for the defaults' length, which is then changed: the snooze
        // keeps its end, and the next one is for the new length.
        {"auto-snoozed with Disable, the defaults made 2", AutoSnooze, Defaults, onMonday(7, 33), [](AlarmRow& r) { r.snooze = 2; },
         GoesOn, "7:40, 7:42", SnoozeFirstThenStop},
        {"auto-snoozed with Disable, the defaults made 15", AutoSnooze, Defaults, onMonday(7, 33), [](AlarmRow& r) { r.snooze = 15; },
         GoesOn, "7:40, 7:55", SnoozeFirstThenStop},
        {"snoozed with Disable, the defaults made 15, closed", Snooze, Defaults, onMonday(7, 31), [](AlarmRow& r) { r.snooze = 15; },
         Closed, "7:40"},
        {"auto-snoozed with Disable, the defaults made 2, minimised and killed", AutoSnooze, Defaults, onMonday(7, 31),
         [](AlarmRow& r) { r.snooze = 2; }, MinimisedAndKilled, "7:40"},
        {"auto-snoozed with Disable, the defaults made 15, the notifier rings it", AutoSnooze, Defaults, onMonday(7, 31),
         [](AlarmRow& r) { r.snooze = 15; }, NotifierAlone, "n7:40", StopEach, "0000000", onMonday(7, 32), onMonday(7, 50)},
    };

    QList<QDateTime> moments;
    for (const QDateTime& from : {onMonday(7, 30), onTuesday(7, 30)})
        for (int m = 0; m <= 30; ++m)
            for (int s = 0; s <= 5; ++s)
                moments << from.addSecs(m * 60 + s);

    // Each start makes the application anew.
    const auto app = [] { return &platform::Application::shared(); };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& a : QList<platform::ManagedObjectPtr>(am().allAlarms()))
            am().deleteAlarmWithID(id(a));
        clock.set(onMonday(7, 0));
        const AlarmRow firstDefaults; // a snooze of 10
        ASSERT_TRUE(am().saveDefaultAlarmSettings(firstDefaults.volume, firstDefaults.fadeIn, firstDefaults.snooze,
                                                  firstDefaults.vibrate, firstDefaults.autoSnoozeSecs, firstDefaults.autoSnoozeTimes));
        AlarmRow row = timed(QTime(7, 30), QStringLiteral("Wake"), QString::fromLatin1(c.repeat));
        row.soundType = 0;
        row.snooze = c.from == Defaults ? -1 : 10;
        row.autoSnoozeSecs = c.end == AutoSnooze ? 30 : -1;
        int alarm = id(add(row));
        tickAt(onMonday(7, 30, 1));
        ASSERT_EQ(am().ringingAlarmID(), alarm);
        clock.set(onMonday(7, 30, 2));
        if (c.end == Snooze)
            am().snoozeAlarmWithID(alarm);
        else if (c.end == AutoSnooze)
            am().autoSnoozeAlarmWithID(alarm);
        else if (c.end == Stop)
            am().stopAlarmWithID(alarm);

        // The form still holds what it was opened with; the list's switch
        // what the ring left; another alarm's form its own.
        if (c.from == ListSwitch)
            row.enabled = am().getAlarmWithID(alarm)->value(QStringLiteral("IsEnabled")).toBool();
        AlarmRow form = c.from == Defaults ? AlarmRow() : row;
        c.edit(form);
        tickAt(c.savedAt);
        if (c.from == Defaults)
            ASSERT_TRUE(am().saveDefaultAlarmSettings(form.volume, form.fadeIn, form.snooze, form.vibrate, form.autoSnoozeSecs,
                                                      form.autoSnoozeTimes));
        else if (c.from != NoSave)
            am().updateAlarmWithID(alarm, form.enabled, form.name, form.time, form.sound, form.repeat, form.volume, form.fadeIn,
                                   form.snooze, form.vibrate, form.shuffle, form.music, form.soundType, form.autoSnoozeSecs,
                                   form.autoSnoozeTimes, c.from == EditorOpenBefore ? RS::AsRung : RS::Afresh);

        QStringList rang;
        int ringsAfterTheSave = 0;
        const auto answer = [&] {
            if (c.then == SnoozeFirstThenStop && ringsAfterTheSave++ == 0)
                am().snoozeAlarmWithID(alarm);
            else
                am().stopAlarmWithID(alarm);
        };
        const auto second = [&](const QDateTime& t) {
            const qsizetype before = recorder.fired.size();
            tickAt(t);
            if (recorder.fired.size() > before) {
                rang << ringMoment(t);
                answer();
            }
        };
        bool away = false;
        for (const QDateTime& t : moments) {
            if (t <= clock.now())
                continue;
            if (c.after != GoesOn && !away && t > c.closedAt) {
                away = true;
                clock.set(c.closedAt);
                if (c.after == MinimisedAndKilled) {
                    app()->enterBackground(); // and nothing more: a kill
                } else {
                    app()->terminate();
                    testsupport::flushEvents();
                }
                if (c.after == NotifierAlone) {
                    // The notifier, in a process of its own, rings what comes due.
                    platform::LocalNotificationStore notifier;
                    RecordingDesktop shown;
                    notifier.setNotifier(&shown);
                    for (const QDateTime& n : moments) {
                        if (n <= c.closedAt || n >= c.startedAt)
                            continue;
                        clock.set(n);
                        if (notifier.deliverDueNotifications() > 0)
                            rang << QStringLiteral("n") + ringMoment(n);
                    }
                }
                clock.set(c.startedAt);
                relaunch();
                if (am().ringingAlarmID() != -1) {
                    rang << QStringLiteral("launch ") + ringMoment(c.startedAt);
                    answer();
                }
                continue;
            }
            if (away && t <= c.startedAt)
                continue;
            second(t);
        }
        EXPECT_EQ(rang.join(QStringLiteral(", ")).toStdString(), c.rings);
        EXPECT_EQ(am().ringingAlarmID(), -1);
        recorder.fired.clear();
    }
}

// A snooze as the version before this one left it when it ended. That
// version wrote LastSaveDateTime at every save and cleared LastRungDateTime
// on a save that set the alarm anew; a snooze made longer moved its mark
// back (end less the new length), before the ring it snoozed; its re-ring
// notifications said when it was snoozed by that mark (SnoozedAt) and not
// when the ring began. Killed in front, the store kept the snooze; minimised
// and killed, or closed, the store dropped it and the list kept it.
TEST_F(SavedRing, ASnoozeTheVersionBeforeLeftRingsAtItsEnd)
{
    enum Left { InTheStore, InTheList };
    const struct {
        const char* what;
        Left left;
        int snoozeMins;  // the alarm's, as saved last
        QTime mark;      // the stored mark, or the list's SnoozedAt
        QTime savedAt;   // LastSaveDateTime
        bool setAnew;    // saved with a new time (8:00) after the snooze
        QDateTime startedAt;
        const char* rings;
    } cases[] = {
        {"killed while snoozed", InTheStore, 10, QTime(7, 30), QTime(7, 0), false, onMonday(7, 35), "7:40"},
        {"made 15 while snoozed, killed", InTheStore, 15, QTime(7, 25), QTime(7, 31), false, onMonday(7, 35), "7:40"},
        {"made 5 while snoozed, killed", InTheStore, 5, QTime(7, 35), QTime(7, 31), false, onMonday(7, 33), "7:40"},
        {"renamed while snoozed, killed", InTheStore, 10, QTime(7, 30), QTime(7, 31), false, onMonday(7, 35), "7:40"},
        {"minimised while snoozed, killed", InTheList, 10, QTime(7, 30), QTime(7, 0), false, onMonday(7, 35), "7:40"},
        {"made 15 while snoozed, minimised, killed", InTheList, 15, QTime(7, 25), QTime(7, 31), false, onMonday(7, 35), "7:40"},
        {"made 5 while snoozed, minimised, killed", InTheList, 5, QTime(7, 35), QTime(7, 31), false, onMonday(7, 33), "7:40"},
        {"renamed while snoozed, minimised, killed", InTheList, 10, QTime(7, 30), QTime(7, 31), false, onMonday(7, 35), "7:40"},
        {"renamed while snoozed, closed, started after its end", InTheList, 10, QTime(7, 30), QTime(7, 31), false,
         onMonday(7, 45), "launch 7:45"},
        {"moved to 8:00 while snoozed, minimised, killed", InTheList, 10, QTime(7, 30), QTime(7, 31), true, onMonday(7, 35), "8:00"},
    };
    const auto stored = [](const QTime& t) {
        return QStringLiteral("'%1'").arg(QDateTime(onMonday(0, 0).date(), t).toUTC().toString(Qt::ISODateWithMs));
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& a : QList<platform::ManagedObjectPtr>(am().allAlarms()))
            am().deleteAlarmWithID(id(a));
        platform::Application::shared().localNotifications().cancelAllLocalNotifications();
        clock.set(onMonday(7, 0));
        AlarmRow row = timed(QTime(7, 30));
        row.soundType = 0;
        const int alarm = id(add(row));
        if (c.left == InTheList)
            LocalNotificationsScheduler::sharedInstance().scheduleNotificationOn(
                onMonday(7, 40), row.name, QStringLiteral("View"), QStringLiteral("Classic.wav"), QString(),
                {{QStringLiteral("AlarmID"), alarm}, {QStringLiteral("SnoozeReRing"), true},
                 {QStringLiteral("SnoozedAt"), QDateTime(onMonday(0, 0).date(), c.mark).toUTC()}});
        const bool snoozeKept = c.left == InTheStore;
        clock.set(c.startedAt);
        tamperAndRelaunch({QStringLiteral("UPDATE Alarm SET SnoozeMins = %1, SnoozeCounter = %2, LastSnoozeDateTime = %3, "
                                          "LastRungDateTime = %4, LastSaveDateTime = %5, Time = '%6' WHERE ID = %7")
                               .arg(c.snoozeMins)
                               .arg(snoozeKept ? 1 : 0)
                               .arg(snoozeKept ? stored(c.mark) : QStringLiteral("NULL"))
                               .arg(c.setAnew ? QStringLiteral("NULL") : stored(QTime(7, 30, 1)))
                               .arg(stored(c.savedAt))
                               .arg(c.setAnew ? QStringLiteral("08:00:00") : QStringLiteral("07:30:00"))
                               .arg(alarm)});
        QStringList rang;
        if (am().ringingAlarmID() != -1) {
            rang << QStringLiteral("launch ") + ringMoment(c.startedAt);
            am().stopAlarmWithID(alarm);
        }
        for (QDateTime minute = c.startedAt.addSecs(60); minute <= onMonday(8, 5); minute = minute.addSecs(60))
            for (int sec = 0; sec <= 5; ++sec) {
                const qsizetype before = recorder.fired.size();
                tickAt(minute.addSecs(sec));
                if (recorder.fired.size() > before) {
                    rang << ringMoment(minute);
                    am().stopAlarmWithID(alarm);
                }
            }
        EXPECT_EQ(rang.join(QStringLiteral(", ")).toStdString(), c.rings);
        recorder.fired.clear();
    }
}

} // namespace
