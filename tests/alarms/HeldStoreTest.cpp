// Another program holds the store file, reading and writing, around a ring.
#include "AlarmsFixture.h"
#include "tests/common/HeldStore.h"

#include "Classes/AlarmStopSnoozeViewController.h"
#include "Classes/LCDClockViewController.h"

#include "platform/media/AudioPlayer.h"
#include "platform/media/MusicPlayer.h"
#include "platform/ui/AlertView.h"

#include <QElapsedTimer>
#include <QTest>

namespace {

using HeldStore = AlarmsTest;

// The alarm, read as a launch reads it (most of it left for later), rings
// while another program holds the store from before the ring: with its own
// sound, volume, vibration and auto-snooze, from memory, and the first key
// snoozes it at once. The snooze is written once the file is free.
TEST_F(HeldStore, ARingWhileAnotherProgramHoldsTheStoreGoesOnFromMemory)
{
    AlarmRow s;
    s.name = QStringLiteral("Held");
    s.sound = QStringLiteral("Rooster");
    s.volume = 0.6f;
    s.vibrate = true;
    s.autoSnoozeSecs = 30;
    const int alarm = id(add(s));
    alertWithTag(1)->dismissWithClickedButtonIndex(0); // the first launch's question
    // A new process, with the faces and the ringing screen of its own.
    newDelegate();
    AlarmStopSnoozeViewController::resetSharedInstance();
    LCDClockViewController::resetSharedInstance();
    AlarmsManager::resetSharedInstance();
    launch();
    am().timerAlarm()->stop();
    recorder.install(*delegate);
    QWidget* window = delegate->window();
    ASSERT_TRUE(window->isVisible());
    testsupport::flushEvents(); // the launch is done
    ASSERT_TRUE(testsupport::waitUntil([&] { return !delegate->managedObjectContext()->isReadingInBackground(); }));

    testsupport::HeldStore other(storePath());
    ASSERT_TRUE(other.isHeld()) << other.output().toStdString();
    testsupport::ConsoleCapture console;
    QElapsedTimer elapsed;
    elapsed.start();
    tickAt(monday(7, 30, 1));
    ASSERT_EQ(recorder.fired, QList<int>{alarm});
    ASSERT_NE(am().avAudioPlayer(), nullptr);
    EXPECT_EQ(am().avAudioPlayer()->filePath(), am().soundFileForName(QStringLiteral("Rooster")));
    EXPECT_FLOAT_EQ(am().musicPlayerController().volume(), 0.6f);
    EXPECT_TRUE(am().isVibrating());
    EXPECT_EQ(am().autoSnoozeScheduledAlarmID(), alarm);
    EXPECT_FALSE(console.contains(QStringLiteral("is not one of the app's sounds")))
        << console.lines().join(QLatin1Char('\n')).toStdString();
    // The ring's check goes on each second.
    for (int second = 2; second <= 4; ++second)
        tickAt(monday(7, 30, second));
    EXPECT_EQ(recorder.fired, QList<int>{alarm});

    AlarmStopSnoozeViewController& overlay = *AlarmStopSnoozeViewController::sharedInstance();
    ASSERT_EQ(overlay.alarmID(), alarm);
    testsupport::flushEvents();
    QTest::keyClick(window->focusWidget() ? window->focusWidget() : window, Qt::Key_Space);
    testsupport::flushEvents();
    EXPECT_EQ(overlay.alarmID(), -1) << "the ringing screen is gone";
    EXPECT_EQ(v(am().getAlarmWithID(alarm), "SnoozeCounter").toInt(), 1);
    EXPECT_FALSE(am().avAudioPlayer()->isPlaying());
    EXPECT_FALSE(am().isVibrating());
    // Less than one of SQLite's own waits for the file (five seconds).
    EXPECT_LT(elapsed.elapsed(), 4500);
    EXPECT_TRUE(delegate->managedObjectContext()->hasChanges());
    ASSERT_TRUE(delegate->isSaveRetryScheduled());

    other.letGo();
    delegate->retrySaveNow();
    EXPECT_FALSE(delegate->managedObjectContext()->hasChanges());
    EXPECT_EQ(rows(QStringLiteral("SELECT SnoozeCounter, LastRungDateTime IS NULL FROM Alarm WHERE ID = %1").arg(alarm)),
              (QList<QStringList>{{QStringLiteral("1"), QStringLiteral("0")}}));
}

} // namespace
