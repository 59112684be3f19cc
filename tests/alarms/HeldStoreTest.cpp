// Another program holds the store file, reading and writing, around a ring.
#include "AlarmsFixture.h"
#include "tests/common/HeldStore.h"

#include "Classes/AlarmStopSnoozeViewController.h"
#include "Classes/LCDClockViewController.h"

#include "platform/media/AudioPlayer.h"
#include "platform/media/MusicPlayer.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/View.h"

#include <QElapsedTimer>
#include <QTest>

#include <optional>

namespace {

class HeldStore : public AlarmsTest {
protected:
    void TearDown() override
    {
        platform::View::setAnimationsEnabled(true);
        AlarmsTest::TearDown();
    }
    // A new process on the store, with the faces and the ringing screen of
    // its own, the ringing screen there at once (Stop a Tab away from the
    // start); rightAfterLaunch runs before its event loop turns.
    void newProcess(bool readAhead, const std::function<void()>& rightAfterLaunch = {})
    {
        alertWithTag(1)->dismissWithClickedButtonIndex(0); // the first launch's question
        platform::View::setAnimationsEnabled(false);
        newDelegate();
        AlarmStopSnoozeViewController::resetSharedInstance();
        LCDClockViewController::resetSharedInstance();
        AlarmsManager::resetSharedInstance();
        if (readAhead)
            AlarmsManager::startReadingAlarms(storePath());
        launch();
        if (rightAfterLaunch)
            rightAfterLaunch();
        am().timerAlarm()->stop();
        recorder.install(*delegate);
    }
};

// Alarms, read as a launch reads them, ring
// while another program holds the store from before the ring: each with its
// own sound, volume, vibration and auto-snooze, from memory, and the keys
// snooze or stop it at once. What they changed is written once the file is
// free.
TEST_F(HeldStore, RingsWhileAnotherProgramHoldsTheStoreGoOnFromMemory)
{
    struct Case {
        const char* what;
        const char* sound;
        QList<Qt::Key> keys;
        int snoozeCounter;
        bool enabled;
        int alarm = 0;
    } cases[] = {
        {"snoozed with Space", "Rooster", {Qt::Key_Space}, 1, true},
        {"stopped with Tab and Space", "Bell", {Qt::Key_Tab, Qt::Key_Space}, 0, false},
    };
    int minute = 30;
    for (Case& c : cases) {
        AlarmRow s = timed(QTime(7, minute++), QString::fromLatin1(c.what));
        s.sound = QString::fromLatin1(c.sound);
        s.volume = 0.6f;
        s.vibrate = true;
        s.autoSnoozeSecs = 30;
        c.alarm = id(add(s));
    }
    newProcess(false);
    QWidget* window = delegate->window();
    ASSERT_TRUE(window->isVisible());
    testsupport::flushEvents(); // the launch is done
    ASSERT_TRUE(testsupport::waitUntil([&] { return !delegate->managedObjectContext()->isReadingInBackground(); }));

    testsupport::HeldStore other(storePath());
    ASSERT_TRUE(other.isHeld()) << other.output().toStdString();
    AlarmStopSnoozeViewController& overlay = *AlarmStopSnoozeViewController::sharedInstance();
    minute = 30;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::ConsoleCapture console;
        QElapsedTimer elapsed;
        elapsed.start();
        tickAt(monday(7, minute, 1));
        ASSERT_EQ(recorder.fired.value(0), c.alarm);
        ASSERT_NE(am().avAudioPlayer(), nullptr);
        EXPECT_EQ(am().avAudioPlayer()->filePath(), am().soundFileForName(QString::fromLatin1(c.sound)));
        EXPECT_FLOAT_EQ(am().musicPlayerController().volume(), 0.6f);
        EXPECT_TRUE(am().isVibrating());
        EXPECT_EQ(am().autoSnoozeScheduledAlarmID(), c.alarm);
        EXPECT_FALSE(console.contains(QStringLiteral("is not one of the app's sounds")))
            << console.lines().join(QLatin1Char('\n')).toStdString();
        // The ring's check goes on each second.
        for (int second = 2; second <= 4; ++second)
            tickAt(monday(7, minute, second));
        EXPECT_EQ(recorder.fired, QList<int>{c.alarm});

        ASSERT_EQ(overlay.alarmID(), c.alarm);
        for (const Qt::Key key : c.keys) {
            testsupport::flushEvents();
            QTest::keyClick(window->focusWidget() ? window->focusWidget() : window, key);
        }
        testsupport::flushEvents();
        EXPECT_EQ(overlay.alarmID(), -1) << "the ringing screen is gone";
        const platform::ManagedObjectPtr alarm = am().getAlarmWithID(c.alarm);
        ASSERT_TRUE(alarm);
        EXPECT_EQ(v(alarm, "SnoozeCounter").toInt(), c.snoozeCounter);
        EXPECT_EQ(v(alarm, "IsEnabled").toBool(), c.enabled);
        EXPECT_FALSE(am().avAudioPlayer()->isPlaying());
        EXPECT_FALSE(am().isVibrating());
        // Less than one of SQLite's own waits for the file (five seconds).
        EXPECT_LT(elapsed.elapsed(), 4500);
        ASSERT_TRUE(delegate->isSaveRetryScheduled());
        // The notice that changes cannot be saved, once the ring is over.
        for (platform::AlertView* a : platform::AlertView::visibleAlerts())
            a->dismissWithClickedButtonIndex(0);
        recorder.fired.clear();
        ++minute;
    }

    other.letGo();
    delegate->retrySaveNow();
    EXPECT_FALSE(delegate->managedObjectContext()->hasChanges());
    for (const Case& c : cases)
        EXPECT_EQ(rows(QStringLiteral("SELECT SnoozeCounter, IsEnabled, LastRungDateTime IS NULL FROM Alarm WHERE ID = %1").arg(c.alarm)),
                  (QList<QStringList>{{QString::number(c.snoozeCounter), QString::number(int(c.enabled)), QStringLiteral("0")}}))
            << c.what;
}

} // namespace

namespace {

// Another program takes the store right after a launch has read the alarms,
// before anything else of them is read: the alarm that rings is the one
// whose time it is, with its own sound and volume, and Space snoozes that
// one, not another.
TEST_F(HeldStore, ARingRightAfterALaunchWhoseStoreIsHeldActsOnTheAlarmThatRang)
{
    const int other = id(add(timed(QTime(7, 45), QStringLiteral("Other"))));
    AlarmRow s = timed(QTime(7, 31), QStringLiteral("Rooster alarm"));
    s.sound = QStringLiteral("Rooster");
    s.volume = 0.6f;
    const int rooster = id(add(s));
    ASSERT_NE(other, rooster);
    // Taken once the launch has read the alarms, before its event loop turns.
    std::optional<testsupport::HeldStore> held;
    newProcess(true, [&] { held.emplace(storePath(), std::nullopt, false); });
    ASSERT_TRUE(held->isHeld()) << held->output().toStdString();
    QWidget* window = delegate->window();
    testsupport::flushEvents();

    tickAt(monday(7, 31, 1));
    ASSERT_EQ(recorder.fired, QList<int>{rooster});
    ASSERT_NE(am().avAudioPlayer(), nullptr);
    EXPECT_EQ(am().avAudioPlayer()->filePath(), am().soundFileForName(QStringLiteral("Rooster")));
    EXPECT_FLOAT_EQ(am().musicPlayerController().volume(), 0.6f);
    AlarmStopSnoozeViewController& overlay = *AlarmStopSnoozeViewController::sharedInstance();
    ASSERT_EQ(overlay.alarmID(), rooster);
    testsupport::flushEvents();
    QTest::keyClick(window->focusWidget() ? window->focusWidget() : window, Qt::Key_Space);
    testsupport::flushEvents();
    EXPECT_EQ(overlay.alarmID(), -1);
    EXPECT_EQ(v(am().getAlarmWithID(rooster), "SnoozeCounter").toInt(), 1);
    EXPECT_EQ(v(am().getAlarmWithID(other), "SnoozeCounter").toInt(), 0);
    EXPECT_FALSE(v(am().getAlarmWithID(other), "LastRungDateTime").isValid());
    for (platform::AlertView* a : platform::AlertView::visibleAlerts())
        a->dismissWithClickedButtonIndex(0); // the notice that changes cannot be saved

    held->letGo();
    delegate->retrySaveNow();
    EXPECT_FALSE(delegate->managedObjectContext()->hasChanges());
    EXPECT_EQ(rows(QStringLiteral("SELECT ID, Name, Sound, SnoozeCounter, LastRungDateTime IS NULL FROM Alarm ORDER BY ID")),
              (QList<QStringList>{{QString::number(other), QStringLiteral("Other"), QStringLiteral("Classic"), QStringLiteral("0"), QStringLiteral("1")},
                                  {QString::number(rooster), QStringLiteral("Rooster alarm"), QStringLiteral("Rooster"), QStringLiteral("1"),
                                   QStringLiteral("0")}}));
}

} // namespace
