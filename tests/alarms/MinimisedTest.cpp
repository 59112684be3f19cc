// The road of an alarm while the window is minimised: the process runs on,
// in the background, with its notifications scheduled for the notifier in
// case it ends. The store's own timer is stepped here as it would go off.
#include "AlarmsFixture.h"

#include "platform/media/AudioPlayer.h"
#include "platform/media/LocalNotificationStore.h"

#include <functional>

namespace {

class Minimised : public AlarmsWithNotificationsTest {
protected:
    // One second of the running app at t: what the store's timer delivers,
    // then the ring check.
    void secondAt(const QDateTime& t)
    {
        clock.set(t);
        store->deliverDueNotifications();
        am().timerAlarmFired();
    }

    // Each case of a table starts with none.
    void deleteAllAlarms()
    {
        const QList<platform::ManagedObjectPtr> earlier = am().allAlarms();
        for (const auto& a : earlier)
            am().deleteAlarmWithID(id(a));
    }

    // Snoozed for 10 minutes at 07:30:40: the re-ring is due at 07:40.
    int ringAndSnooze()
    {
        const int wake = id(add(timed(QTime(7, 30))));
        tickAt(monday(7, 30, 1));
        clock.set(monday(7, 30, 40));
        am().snoozeAlarmWithID(wake);
        return wake;
    }
};

TEST_F(Minimised, ASnoozeSurvivesMinimisingAndRestoringBeforeItsEnd)
{
    const int wake = ringAndSnooze();
    platform::Application& app = platform::Application::shared();
    clock.set(monday(7, 32));
    app.enterBackground();
    EXPECT_EQ(rows(QStringLiteral("SELECT SnoozeCounter FROM Alarm"))[0][0], QStringLiteral("0")) << "dropped on the way out";
    clock.set(monday(7, 35));
    app.enterForeground();
    EXPECT_EQ(am().getFireDateOfNextAlarm(), std::optional<QDateTime>(monday(7, 40))) << "the face shows the re-ring";

    for (int s = 0; s <= 5; ++s)
        secondAt(monday(7, 40, s));
    EXPECT_EQ(recorder.fired, (QList<int>{wake, wake})) << "re-rung once at the snooze's end";
    am().stopAlarmWithID(wake);
}

// Closed while minimised and started again before the snooze ends: the
// store still holds the snooze, so the new process re-rings it.
TEST_F(Minimised, ASnoozeSurvivesClosingWhileMinimisedAndARestartBeforeItsEnd)
{
    const int wake = ringAndSnooze();
    platform::Application& app = platform::Application::shared();
    clock.set(monday(7, 32));
    app.enterBackground();
    clock.set(monday(7, 33));
    app.terminate();
    EXPECT_EQ(rows(QStringLiteral("SELECT SnoozeCounter FROM Alarm"))[0][0], QStringLiteral("1")) << "kept for a restart";

    clock.set(monday(7, 35));
    tamperAndRelaunch({});
    EXPECT_EQ(am().getFireDateOfNextAlarm(), std::optional<QDateTime>(monday(7, 40)));
    tickAt(monday(7, 40, 1));
    EXPECT_EQ(recorder.fired, (QList<int>{wake, wake})) << "re-rung by the new process";
    am().stopAlarmWithID(wake);
}

// Rung while minimised and snoozed there again: the new re-ring holds,
// whether the app is then closed (handed to the notifier, and kept for a
// restart before it) or brought back to the front.
TEST_F(Minimised, ASnoozeTakenWhileMinimisedHoldsWhenClosedOrRestored)
{
    struct Case {
        const char* what;
        bool snoozedBefore; // rung at a snooze's end, else at the alarm's time
        bool byHand;        // else auto-snoozed
        bool closed;        // else restored
    } cases[] = {
        {"a re-ring snoozed by hand, then closed", true, true, true},
        {"an alarm auto-snoozed, then closed", false, false, true},
        {"a re-ring snoozed by hand, then restored", true, true, false},
        {"an alarm auto-snoozed, then restored", false, false, false},
    };
    platform::Application* app = &platform::Application::shared();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        deleteAllAlarms();
        clock.set(monday(7, 0));
        AlarmRow row = timed(QTime(7, 30));
        row.autoSnoozeSecs = 30;
        const int wake = c.snoozedBefore ? ringAndSnooze() : id(add(row));
        const QDateTime due = c.snoozedBefore ? monday(7, 40) : monday(7, 30);
        const QDateTime reRing = due.addSecs(10 * 60);
        clock.set(due.addSecs(-60));
        app->enterBackground();
        recorder.fired.clear();
        for (int s = 0; s <= 5; ++s)
            secondAt(due.addSecs(s));
        ASSERT_EQ(recorder.fired, QList<int>{wake}) << "rung by the app";
        clock.set(due.addSecs(35));
        if (c.byHand)
            am().snoozeAlarmWithID(wake);
        else
            am().autoSnoozeAlarmWithID(wake);
        recorder.fired.clear();

        clock.set(due.addSecs(5 * 60));
        if (c.closed) {
            app->terminate();
            const QString snoozes = QString::number(c.snoozedBefore ? 2 : 1);
            EXPECT_EQ(rows(QStringLiteral("SELECT SnoozeCounter FROM Alarm WHERE ID = %1").arg(wake)), QList<QStringList>{{snoozes}})
                << "kept for a restart";
            bool handedOver = false;
            for (const auto& n : app->localNotifications().scheduledLocalNotifications())
                handedOver |= n.fireDate == reRing && n.alertBody == QStringLiteral("Wake");
            EXPECT_TRUE(handedOver) << "the notifier rings the new re-ring";
            clock.set(due.addSecs(7 * 60));
            tamperAndRelaunch({});
            app = &platform::Application::shared();
            EXPECT_EQ(am().getFireDateOfNextAlarm(), std::optional<QDateTime>(reRing));
            tickAt(reRing.addSecs(1));
        } else {
            app->enterForeground();
            EXPECT_EQ(am().getFireDateOfNextAlarm(), std::optional<QDateTime>(reRing)) << "the face shows the re-ring";
            for (int s = 0; s <= 5; ++s)
                secondAt(reRing.addSecs(s));
        }
        EXPECT_EQ(recorder.fired, QList<int>{wake}) << "re-rung once at the new snooze's end";
        am().stopAlarmWithID(wake);
    }
}

// Whatever comes due while minimised rings once, with the alarm's own sound,
// shown on the desktop too; stopping it leaves nothing playing.
TEST_F(Minimised, WhatIsDueRingsOnceWithOneSoundThatStopEnds)
{
    struct Case {
        const char* what;
        bool snoozed;
        QDateTime due;
    } cases[] = {
        {"an alarm at its time", false, monday(7, 30)},
        {"a snooze's re-ring", true, monday(7, 40)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        deleteAllAlarms();
        recorder.fired.clear();
        desktop.bodies.clear();
        clock.set(monday(7, 0));
        const int wake = c.snoozed ? ringAndSnooze() : id(add(timed(QTime(7, 30))));
        recorder.fired.clear();
        clock.set(c.due.addSecs(-60));
        platform::Application::shared().enterBackground();

        platform::AudioPlayer::resetPlayStartCount();
        for (int s = 0; s <= 5; ++s)
            secondAt(c.due.addSecs(s));
        EXPECT_EQ(recorder.fired, QList<int>{wake}) << "rung by the app, once";
        EXPECT_EQ(desktop.bodies, QStringList{QStringLiteral("Wake")});
        EXPECT_EQ(platform::AudioPlayer::playStartCount(), 1) << "one sound, not the alarm's and the notification's";

        am().stopAlarmWithID(wake);
        EXPECT_FALSE(store->isPlayingSound());
        ASSERT_NE(am().avAudioPlayer(), nullptr);
        EXPECT_FALSE(am().avAudioPlayer()->isPlaying());
        platform::Application::shared().enterForeground();
    }
}

// Killed while minimised, the store holds no snooze (dropped on the way
// out), only the list handed over does: the next start takes it back from
// there and re-rings at its time, once, and says so. A list from before a
// later change (the alarm edited or switched off back in front) brings
// nothing back, and says why.
TEST_F(Minimised, AKillWhileMinimisedKeepsTheHandedOverReRingUnlessTheAlarmChangedSince)
{
    const auto edit = [](int wake, bool enabled, int snoozeMins = 10) {
        am().updateAlarmWithID(wake, enabled, QStringLiteral("Wake"), QTime(7, 30), QStringLiteral("Classic"), QStringLiteral("0000000"),
                               0.8f, -1, snoozeMins, false, false, QString(), 1, -1, 5);
    };
    struct Case {
        const char* what;
        std::function<void(int)> inFront; // back in front before the kill; none: killed minimised
        bool reRings;
        const char* says;
    } cases[] = {
        {"killed while minimised", {}, true, "was snoozed until"},
        {"brought back, edited, then killed", [&](int wake) { edit(wake, true); }, false, "the alarm rang or was changed since"},
        // Worked out from the new length, the snooze would seem to come
        // after the edit: 07:40 less 2 minutes.
        {"brought back, its snooze shortened, then killed", [&](int wake) { edit(wake, true, 2); }, false,
         "the alarm rang or was changed since"},
        {"brought back, switched off, then killed", [&](int wake) { edit(wake, false); }, false, "the alarm is deleted or off"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        deleteAllAlarms();
        clock.set(monday(7, 0));
        const int wake = ringAndSnooze();
        platform::Application& app = platform::Application::shared();
        clock.set(monday(7, 32));
        app.enterBackground();
        if (c.inFront) {
            clock.set(monday(7, 33));
            app.enterForeground();
            c.inFront(wake);
        }
        ASSERT_EQ(rows(QStringLiteral("SELECT SnoozeCounter FROM Alarm WHERE ID = %1").arg(wake)), QList<QStringList>{{QStringLiteral("0")}});

        clock.set(monday(7, 35));
        testsupport::ConsoleCapture console;
        relaunch(); // nothing saved on the way out
        recorder.fired.clear();
        for (int s = 0; s <= 5; ++s)
            tickAt(monday(7, 40, s));
        EXPECT_EQ(recorder.fired, c.reRings ? QList<int>{wake} : QList<int>{});
        EXPECT_TRUE(console.contains(QLatin1String(c.says))) << console.lines().join(QLatin1Char('\n')).toStdString();
        am().stopAlarmWithID(wake);
    }
}

} // namespace
