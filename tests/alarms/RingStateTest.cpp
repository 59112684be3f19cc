// What rings after a ring ends and the alarm is saved: from the editor that
// was open since before the ring, or from the list's switch; in the ring's
// own seconds or after; then with the app going on, closed and started
// again, minimised and killed, or closed while the notifier rings alone.
// Each row lists every ring from the save on, seconds 0 to 5 of each minute
// looked at, so a minute rung twice shows twice.
#include "AlarmsFixture.h"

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
    enum From { EditorOpenBefore, ListSwitch, NoSave };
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
        AlarmRow row = timed(QTime(7, 30), QStringLiteral("Wake"), QString::fromLatin1(c.repeat));
        row.soundType = 0;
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
        // what the ring left.
        if (c.from == ListSwitch)
            row.enabled = am().getAlarmWithID(alarm)->value(QStringLiteral("IsEnabled")).toBool();
        c.edit(row);
        tickAt(c.savedAt);
        if (c.from != NoSave)
            am().updateAlarmWithID(alarm, row.enabled, row.name, row.time, row.sound, row.repeat, row.volume, row.fadeIn, row.snooze,
                                   row.vibrate, row.shuffle, row.music, row.soundType, row.autoSnoozeSecs, row.autoSnoozeTimes,
                                   c.from == EditorOpenBefore ? RS::AsRung : RS::Afresh);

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

} // namespace
