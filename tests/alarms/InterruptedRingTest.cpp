// A ring that ends with the process (a kill, a crash, a power cut) rather
// than with a stop or a snooze. Each "kill" here drops the process's store
// context unsaved and launches a new one on the same data directory.
#include "AlarmsFixture.h"

#include "platform/media/AudioPlayer.h"

namespace {

class InterruptedRing : public AlarmsTest {
protected:
    // A new process on the same data directory, started at t; what the old
    // one had not saved is gone.
    void killAndRestartAt(const QDateTime& t)
    {
        clock.set(t);
        relaunch();
        recorder.fired.clear();
    }
    bool ringsNow() const { return am().avAudioPlayer() && am().avAudioPlayer()->isPlaying(); }
};

QDateTime mon(int h, int m, int s = 0) { return QDateTime(QDate(2024, 6, 3), QTime(h, m, s)); }

TEST_F(InterruptedRing, AtTheNextStartARingNeitherStoppedNorSnoozedRingsAgainWithinTheHour)
{
    enum class Before { Nothing, Stop, Snooze, AutoSnooze, ReRing, ReRingSnoozed, Minimised };
    struct Case {
        const char* what;
        Before before;   // what happened between the ring at 07:30:01 and the kill
        QDateTime restart;
        bool ringsAgain;
        bool oneTimeStaysOn;
    } cases[] = {
        {"killed while ringing, restarted a minute later", Before::Nothing, mon(7, 31), true, true},
        {"killed while ringing, restarted in the same second", Before::Nothing, mon(7, 30, 1), true, true},
        {"killed while ringing, restarted 59 minutes later", Before::Nothing, mon(8, 29), true, true},
        {"killed while ringing, restarted an hour and a minute later", Before::Nothing, mon(8, 31), false, false},
        {"killed while ringing, restarted the next day", Before::Nothing, mon(7, 31).addDays(1), false, false},
        {"killed while ringing minimised", Before::Minimised, mon(7, 35), true, true},
        {"stopped, then killed", Before::Stop, mon(7, 31), false, false},
        {"snoozed, then killed before the re-ring", Before::Snooze, mon(7, 35), false, true},
        {"auto-snoozed, then killed before the re-ring", Before::AutoSnooze, mon(7, 35), false, true},
        {"killed during the snooze's re-ring", Before::ReRing, mon(7, 45), true, true},
        {"killed during the re-ring, restarted too late", Before::ReRing, mon(9, 0), false, false},
        {"re-ring snoozed, then killed before the next", Before::ReRingSnoozed, mon(7, 45), false, true},
    };
    for (const Case& c : cases)
        for (const char* repeat : {"0000000", "1111111"}) {
            const bool oneTime = QLatin1String(repeat) == QLatin1String("0000000");
            SCOPED_TRACE(std::string(c.what) + (oneTime ? ", one-time alarm" : ", daily alarm"));
            clock.set(mon(6, 0));
            AlarmRow s = timed(QTime(7, 30), QStringLiteral("Wake"), QString::fromLatin1(repeat));
            s.autoSnoozeSecs = 30;
            const int alarmID = id(add(s));
            tickAt(mon(7, 30, 1));
            ASSERT_EQ(recorder.fired, QList<int>{alarmID});
            switch (c.before) {
            case Before::Nothing:
                break;
            case Before::Stop:
                am().stopAlarmWithID(alarmID);
                break;
            case Before::Snooze:
                clock.set(mon(7, 30, 40));
                am().snoozeAlarmWithID(alarmID);
                break;
            case Before::AutoSnooze:
                clock.set(mon(7, 30, 31));
                am().autoSnoozeAlarmWithID(alarmID);
                break;
            case Before::ReRing:
            case Before::ReRingSnoozed:
                clock.set(mon(7, 30, 40));
                am().snoozeAlarmWithID(alarmID);
                tickAt(mon(7, 40, 2));
                ASSERT_EQ(recorder.fired, (QList<int>{alarmID, alarmID}));
                if (c.before == Before::ReRingSnoozed) {
                    clock.set(mon(7, 40, 20));
                    am().snoozeAlarmWithID(alarmID);
                }
                break;
            case Before::Minimised:
                clock.set(mon(7, 30, 20));
                platform::Application::shared().enterBackground();
                break;
            }

            killAndRestartAt(c.restart);
            const auto alarm = am().getAlarmWithID(alarmID);
            ASSERT_NE(alarm, nullptr);
            EXPECT_EQ(ringsNow(), c.ringsAgain);
            EXPECT_EQ(v(alarm, "LastRungDateTime").toDateTime() == c.restart, c.ringsAgain);
            EXPECT_EQ(v(alarm, "IsEnabled").toBool(), oneTime ? c.oneTimeStaysOn : true);
            if (c.ringsAgain) {
                EXPECT_TRUE(am().isAutoSnoozeScheduled() || c.before == Before::ReRing)
                    << "it rings as it did, its auto-snooze too";
                // Saved as it rings again: a second kill rings it once more.
                EXPECT_FALSE(delegate->managedObjectContext()->hasChanges());
                killAndRestartAt(c.restart.addSecs(60));
                EXPECT_TRUE(ringsNow());
                // A stop ends it for good, however it was started.
                am().stopAlarmWithID(alarmID);
                killAndRestartAt(c.restart.addSecs(120));
                EXPECT_FALSE(ringsNow());
            } else if (c.before == Before::Nothing || c.before == Before::ReRing) {
                EXPECT_EQ(v(alarm, "SnoozeCounter").toInt(), 0) << "a ring too old to resume is done with";
                EXPECT_TRUE(v(alarm, "LastSnoozeDateTime").isNull());
            }
            // The first tick after the start rings nothing more.
            tickAt(c.restart.addSecs(c.ringsAgain ? 121 : 1));
            EXPECT_TRUE(recorder.fired.isEmpty());
            am().stopAlarmWithID(alarmID);
            am().deleteAlarmWithID(alarmID);
        }
}

// A ring that crashes the app each time it rings, under a session that
// starts the app again: resumed, it is still the ring that began first, and
// an hour after that start it is given up, logged once.
TEST_F(InterruptedRing, AResumedRingIsGivenUpAnHourAfterItsFirstStart)
{
    struct Case {
        const char* what;
        bool reRing; // the ring resumed is a snooze's re-ring (07:40:02), not the first ring (07:30:01)
        QList<QDateTime> resumed; // starts that ring it again, each after a kill
        QDateTime lastStart;      // after one more kill
        bool ringsAgain;
    } cases[] = {
        {"a ring resumed, started again 59 minutes after it began", false, {mon(8, 0)}, mon(8, 29), true},
        {"a ring resumed, started again 61 minutes after it began", false, {mon(8, 0)}, mon(8, 31, 2), false},
        {"a ring resumed twice, started again 61 minutes after it began", false, {mon(7, 45), mon(8, 15)}, mon(8, 31, 2), false},
        {"a re-ring resumed, started again 59 minutes after it began", true, {mon(8, 10)}, mon(8, 39), true},
        {"a re-ring resumed, started again 61 minutes after it began", true, {mon(8, 10)}, mon(8, 41, 3), false},
    };
    for (const Case& c : cases)
        for (const char* repeat : {"0000000", "1111111"}) {
            const bool oneTime = QLatin1String(repeat) == QLatin1String("0000000");
            SCOPED_TRACE(std::string(c.what) + (oneTime ? ", one-time alarm" : ", daily alarm"));
            clock.set(mon(6, 0));
            const int alarmID = id(add(timed(QTime(7, 30), QStringLiteral("Crashing"), QString::fromLatin1(repeat))));
            tickAt(mon(7, 30, 1));
            ASSERT_EQ(recorder.fired, QList<int>{alarmID});
            if (c.reRing) {
                clock.set(mon(7, 30, 40));
                am().snoozeAlarmWithID(alarmID);
                tickAt(mon(7, 40, 2));
                ASSERT_EQ(recorder.fired, (QList<int>{alarmID, alarmID}));
            }
            for (const QDateTime& t : c.resumed) {
                killAndRestartAt(t);
                ASSERT_TRUE(ringsNow()) << "resumed within the hour";
            }

            testsupport::ConsoleCapture console;
            killAndRestartAt(c.lastStart);
            EXPECT_EQ(ringsNow(), c.ringsAgain);
            if (!c.ringsAgain) {
                const auto alarm = am().getAlarmWithID(alarmID);
                ASSERT_NE(alarm, nullptr);
                EXPECT_EQ(v(alarm, "IsEnabled").toBool(), !oneTime) << "the one-time alarm is done with";
                // Once: the next start has nothing more to say of it.
                killAndRestartAt(c.lastStart.addSecs(60));
                EXPECT_FALSE(ringsNow());
                const QString given = QStringLiteral("Alarm %1 (\"Crashing\") was still ringing when the app ended").arg(alarmID);
                EXPECT_EQ(console.lines().filter(given).size(), 1) << console.lines().join(QLatin1Char('\n')).toStdString();
            }
            am().stopAlarmWithID(alarmID);
            am().deleteAlarmWithID(alarmID);
        }
}

TEST_F(InterruptedRing, ARingTooOldToResumeIsLogged)
{
    const int alarmID = id(add(timed(QTime(7, 30), QStringLiteral("Early shift"))));
    tickAt(mon(7, 30, 1));
    testsupport::ConsoleCapture console;
    killAndRestartAt(mon(9, 0));
    EXPECT_TRUE(console.contains(QStringLiteral("Alarm %1 (\"Early shift\") was still ringing when the app ended").arg(alarmID)))
        << console.lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(ringsNow());
}

} // namespace
