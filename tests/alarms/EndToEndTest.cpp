/*
 * Runs the alarm engine from start to ring to stop. It first stores an enabled one-time 07:30
 * alarm under a fixed clock, then launches a fresh delegate and manager under a running clock
 * three seconds before that minute. It then waits for the real second timer to ring the alarm, and
 * checks the sound, the vibration and that the ring does not repeat. Finally it stops the alarm
 * and reads the store. The shared clock and shared manager are global, so the test installs both
 * before use and clears both at the end.
 */
#include "AlarmsFixture.h"

#include "platform/media/AudioPlayer.h"

#include <QTimer>

namespace {

using EndToEnd = EngineTest;

TEST_F(EndToEnd, AStoredAlarmRingsInTheFirstSecondsOfItsMinuteAndStopSwitchesItOff)
{
    const QDate today = QDate::currentDate();
    {
        // A previous run left an enabled one-time alarm for 07:30.
        platform::FixedClock earlier(QDateTime(today, QTime(7, 0)));
        // The clock is made shared before the manager is reset and the store opened, so the alarm
        // is added as at 07:00, before its time.
        platform::Clock::setShared(&earlier);
        AlarmsManager::resetSharedInstance();
        delegate->initDatabase(); // the store of an earlier run, without its window
        AlarmsManager::sharedInstance().addAlarm(true, QStringLiteral("Work"), QTime(7, 30), QStringLiteral("Bell"),
                                                 QStringLiteral("0000000"), 0.9f, -1, 10, true, false, QString(), 1, -1, 5);
    }

    newDelegate();
    AlarmsManager::resetSharedInstance();
    // Starting at 07:29:57 leaves three ticks before 07:30; the ring is expected within its first
    // five seconds.
    platform::RunningClock clock(QDateTime(today, QTime(7, 29, 57)));
    platform::Clock::setShared(&clock);
    launch();
    AlarmsManager& am = AlarmsManager::sharedInstance();
    ASSERT_EQ(am.allAlarms().size(), 1);
    const int alarmID = am.allAlarms().first()->value(QStringLiteral("ID")).toInt();
    RecordingAlarmsDelegate recorder;
    QDateTime firedAt;
    int ticks = 0, ticksAtFire = 0;
    // Counts every timeout of the manager's timer, so ticks after the ring can be measured from
    // the one that rang.
    QObject::connect(am.timerAlarm(), &platform::SecondTimer::timeout, [&] { ++ticks; });
    recorder.onFire = [&](int) {
        // Records the clock time and the tick count at the moment of the fire, for the checks
        // below.
        firedAt = clock.now();
        ticksAtFire = ticks;
    };
    recorder.install(*delegate);
    ASSERT_NE(recorder.next, nullptr) << "the root controller is the delegate";
    EXPECT_TRUE(am.timerAlarm()->isActive());

    ASSERT_TRUE(testsupport::waitUntil([&] { return !recorder.fired.isEmpty(); }));
    EXPECT_EQ(recorder.fired, QList<int>{alarmID});
    EXPECT_EQ(firedAt.time().hour(), 7);
    EXPECT_EQ(firedAt.time().minute(), 30);
    EXPECT_LE(firedAt.time().second(), 5);
    ASSERT_NE(am.avAudioPlayer(), nullptr);
    EXPECT_TRUE(am.avAudioPlayer()->filePath().endsWith(QStringLiteral("/Bell.wav")));
    EXPECT_TRUE(am.avAudioPlayer()->isPlaying());
    EXPECT_TRUE(am.isVibrating());

    // Later ticks of the window do not ring it again: the ringing tick
    // and two more.
    ASSERT_TRUE(testsupport::waitUntil([&] { return ticks >= ticksAtFire + 3; }));
    EXPECT_EQ(recorder.fired.size(), 1);

    am.stopAlarmWithID(alarmID);
    EXPECT_FALSE(am.avAudioPlayer()->isPlaying());
    // Stopping the one-time alarm disables it in the store, not only in memory.
    EXPECT_EQ(rows(QStringLiteral("SELECT IsEnabled FROM Alarm"))[0][0], QStringLiteral("0"));

    // The delegate is detached before the shared manager and clock are reset, so nothing of this
    // run reaches later tests.
    am.setDelegate(nullptr);
    AlarmsManager::resetSharedInstance();
    platform::Clock::setShared(nullptr);
}

} // namespace
