#include "AlarmsFixture.h"
#include "tests/common/SmallFileSystem.h"

#include "Classes/AlarmStopSnoozeViewController.h"

#include "platform/ui/AlertView.h"
#include "platform/ui/Window.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>

#include <cstring>
#include <functional>

namespace {

using SaveFailure = AlarmsTest;

// Another program that holds the store's write lock until it lets go: the
// app can still read the file but cannot write it.
class WriteLockHolder {
public:
    explicit WriteLockHolder(const QString& path)
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name());
        db.setDatabaseName(path);
        locked_ = db.open() && QSqlQuery(db).exec(QStringLiteral("BEGIN IMMEDIATE"));
    }
    ~WriteLockHolder() { letGo(); }
    bool isLocked() const { return locked_; }
    void letGo()
    {
        {
            QSqlDatabase db = QSqlDatabase::database(name(), false);
            if (locked_)
                QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
            db.close();
        }
        locked_ = false;
        QSqlDatabase::removeDatabase(name());
    }

private:
    static QString name() { return QStringLiteral("other-program"); }
    bool locked_ = false;
};

QList<platform::AlertView*> saveAlerts()
{
    QList<platform::AlertView*> out;
    for (platform::AlertView* a : platform::AlertView::visibleAlerts())
        if (a->title() == QStringLiteral("Changes Not Saved"))
            out << a;
    return out;
}

// The store cannot be written for a while (here another program holds it;
// a full disk or a read-only remount fail the same save): the clock keeps
// running, says so, rings the next alarm, hands its alarms over on the way
// to the background, and writes everything once the file is writable again.
TEST_F(SaveFailure, AnUnwritableStoreKeepsTheClockRingingAndIsWrittenLater)
{
    const int first = id(add(timed(QTime(7, 0), QStringLiteral("First"))));
    const int daily = id(add(timed(QTime(7, 30), QStringLiteral("Daily"), QStringLiteral("1111111"))));
    tickAt(monday(7, 0, 2));
    ASSERT_EQ(recorder.fired, QList<int>{first});

    WriteLockHolder other(storePath());
    ASSERT_TRUE(other.isLocked());
    testsupport::ConsoleCapture console;
    const int alertsBefore = delegate->totalAlertViewsCurrentlyDisplayed();
    am().stopAlarmWithID(first);

    EXPECT_TRUE(console.contains(QStringLiteral("Unresolved error"))) << console.lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(console.contains(QStringLiteral("Changes cannot be saved to ") + storePath()))
        << console.lines().join(QLatin1Char('\n')).toStdString();
    ASSERT_EQ(saveAlerts().size(), 1);
    EXPECT_TRUE(saveAlerts().first()->message().contains(QStringLiteral("Your alarms are still set")))
        << saveAlerts().first()->message().toStdString();
    EXPECT_EQ(delegate->totalAlertViewsCurrentlyDisplayed(), alertsBefore + 1);
    // The stop holds in memory; the file is as it was (the ring saved as it
    // started, still unended), nothing half-written.
    EXPECT_FALSE(v(am().getAlarmWithID(first), "IsEnabled").toBool());
    EXPECT_TRUE(delegate->managedObjectContext()->hasChanges());
    const QString byID = QStringLiteral("SELECT IsEnabled, LastRungDateTime IS NULL, LastSnoozeDateTime IS NULL FROM Alarm WHERE ID = %1");
    EXPECT_EQ(rows(byID.arg(first)), (QList<QStringList>{{QStringLiteral("1"), QStringLiteral("0"), QStringLiteral("0")}}));

    tickAt(monday(7, 30, 1));
    EXPECT_EQ(recorder.fired, (QList<int>{first, daily}));

    // Still unwritable on the way to the background: the alarms go to the
    // notifications all the same, and one notice is enough.
    platform::Application::shared().enterBackground();
    const auto handedOver = platform::Application::shared().localNotifications().scheduledLocalNotifications();
    ASSERT_EQ(handedOver.size(), 1);
    EXPECT_EQ(handedOver.first().alertBody, QStringLiteral("Daily"));
    EXPECT_EQ(saveAlerts().size(), 1);

    // Tried again later on its own, quietly while it still fails: the
    // notice dismissed stays dismissed.
    ASSERT_TRUE(delegate->isSaveRetryScheduled());
    saveAlerts().first()->dismissWithClickedButtonIndex(0);
    delegate->retrySaveNow();
    EXPECT_TRUE(saveAlerts().isEmpty());
    EXPECT_TRUE(delegate->managedObjectContext()->hasChanges());
    ASSERT_TRUE(delegate->isSaveRetryScheduled());

    // Writable again: the next try writes everything, with no change made.
    other.letGo();
    delegate->retrySaveNow();
    EXPECT_FALSE(delegate->managedObjectContext()->hasChanges());
    EXPECT_FALSE(delegate->isSaveRetryScheduled());
    EXPECT_TRUE(console.contains(QStringLiteral("The changes kept in memory are saved now.")));
    EXPECT_EQ(rows(byID.arg(first)), (QList<QStringList>{{QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("1")}}));
    platform::Application::shared().terminate();
    EXPECT_FALSE(delegate->managedObjectContext()->hasChanges());
    EXPECT_EQ(rows(byID.arg(first)), (QList<QStringList>{{QStringLiteral("0"), QStringLiteral("0"), QStringLiteral("1")}}));
    EXPECT_EQ(rows(byID.arg(daily)), (QList<QStringList>{{QStringLiteral("1"), QStringLiteral("0"), QStringLiteral("0")}}))
        << "the daily alarm still rings: closed now, it rings again at the next start";
}

// Another program holds the store's write lock (a second connection in a
// write transaction): each save gives up after a moment instead of holding
// the main thread for SQLite's 5 s, so the ring, the stop and the retry go
// on at once; what they kept is written once the lock goes.
TEST_F(SaveFailure, AStoreHeldByAnotherWriterHoldsTheMainThreadOnlyAMoment)
{
    const int first = id(add(timed(QTime(7, 0), QStringLiteral("First"))));
    WriteLockHolder other(storePath());
    ASSERT_TRUE(other.isLocked());
    const std::pair<const char*, std::function<void()>> steps[] = {
        {"ring start", [&] { tickAt(monday(7, 0, 2)); }},
        {"stop", [&] { am().stopAlarmWithID(first); }},
        {"the minute's retry", [&] { delegate->retrySaveNow(); }},
    };
    for (const auto& [what, step] : steps) {
        QElapsedTimer held;
        held.start();
        step();
        EXPECT_LT(held.elapsed(), 500) << what;
        EXPECT_TRUE(delegate->managedObjectContext()->hasChanges()) << what;
        EXPECT_TRUE(delegate->isSaveRetryScheduled()) << what;
    }
    EXPECT_EQ(recorder.fired, QList<int>{first});

    other.letGo();
    delegate->retrySaveNow();
    EXPECT_FALSE(delegate->managedObjectContext()->hasChanges());
    EXPECT_FALSE(delegate->isSaveRetryScheduled());
    EXPECT_EQ(rows(QStringLiteral("SELECT IsEnabled, LastRungDateTime IS NULL FROM Alarm WHERE ID = %1").arg(first)),
              (QList<QStringList>{{QStringLiteral("0"), QStringLiteral("0")}}));
}

// The data directory is on a disk that is read-only when the app starts
// and writable again later (remounted once checked): the store opened
// read-only is opened anew, and what the app kept meanwhile (a ring and its
// snooze) is written by the minute's retry or at close. The next start then
// rings the snooze again.
TEST_F(SaveFailure, AStoreOpenedReadOnlyIsWrittenOnceTheDiskIsWritableAgain)
{
    const int nap = id(add(timed(QTime(7, 0), QStringLiteral("Nap"))));
    QByteArray stored;
    {
        QFile f(storePath());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        stored = f.readAll();
    }
    const std::pair<const char*, std::function<void()>> savesAgain[] = {
        {"the minute's retry", [&] { delegate->retrySaveNow(); }},
        {"closing", [] { platform::Application::shared().terminate(); }},
    };
    for (const auto& [how, saveAgain] : savesAgain) {
        SCOPED_TRACE(how);
        newDelegate(); // the app ends, and the disk goes read-only
        testsupport::SmallFileSystem disk(dir.path());
        if (!disk.ok())
            GTEST_SKIP() << "no tmpfs can be mounted here: " << std::strerror(disk.error());
        {
            QFile f(storePath());
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            ASSERT_EQ(f.write(stored), stored.size());
        }
        ASSERT_TRUE(disk.makeReadOnly());
        clock.set(monday(6, 30));
        relaunch();
        recorder.fired.clear();

        tickAt(monday(7, 0, 2));
        am().snoozeAlarmWithID(nap);
        ASSERT_EQ(recorder.fired, QList<int>{nap});
        ASSERT_TRUE(delegate->isSaveRetryScheduled());

        ASSERT_TRUE(disk.makeWritable());
        saveAgain();
        EXPECT_FALSE(delegate->managedObjectContext()->hasChanges());
        EXPECT_EQ(rows(QStringLiteral("SELECT IsEnabled, SnoozeCounter, LastRungDateTime IS NULL FROM Alarm WHERE ID = %1").arg(nap)),
                  (QList<QStringList>{{QStringLiteral("1"), QStringLiteral("1"), QStringLiteral("0")}}));

        clock.set(monday(7, 5));
        relaunch();
        recorder.fired.clear();
        tickAt(monday(7, 10, 1));
        EXPECT_EQ(recorder.fired, QList<int>{nap}) << "the snooze rings again after the next start";
        newDelegate(); // ends before the disk goes
    }
}

// A save that fails while an alarm rings (the ring's own, as it starts)
// leaves Stop and Snooze within reach: the notice would take every tap
// over them. It comes up once the ring has ended.
TEST_F(SaveFailure, StopAndSnoozeStayWithinReachAndTheNoticeComesWhenTheRingEnds)
{
    recorder.next = delegate->clockManagerViewController(); // the faces and the overlay
    AlarmStopSnoozeViewController& overlay = *AlarmStopSnoozeViewController::sharedInstance();
    QWidget* window = delegate->window();
    ASSERT_TRUE(window->isVisible());
    alertWithTag(1)->dismissWithClickedButtonIndex(0); // the first launch's question
    struct Case {
        const char* what;
        platform::Button* (AlarmStopSnoozeViewController::*button)() const;
        int snoozeCounter;
    } cases[] = {
        {"stopped", &AlarmStopSnoozeViewController::btnStopAlarm, 0},
        {"snoozed", &AlarmStopSnoozeViewController::btnSnoozeAlarm, 1},
    };
    QList<int> alarms;
    for (int minute = 0; minute < 2; ++minute)
        alarms << id(add(timed(QTime(7, minute), QStringLiteral("Alarm %1").arg(minute))));
    WriteLockHolder other(storePath());
    ASSERT_TRUE(other.isLocked());
    int minute = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int alarm = alarms.at(minute);
        tickAt(monday(7, minute++, 1));
        ASSERT_EQ(overlay.alarmID(), alarm);
        EXPECT_TRUE(delegate->managedObjectContext()->hasChanges()) << "the ring's own save failed";
        EXPECT_TRUE(saveAlerts().isEmpty()) << "no notice over the ringing screen";

        // Once the bars have slid in and the ring takes input (its first
        // half second is over), a tap on the button reaches it.
        platform::Button* button = (overlay.*c.button)();
        const QPoint centre = button->rect().center();
        const auto under = [&] { return window->childAt(button->mapTo(window, centre)); };
        ASSERT_TRUE(testsupport::waitUntil([&] { return under() == button; }, 5000)) << "covered by " << under();
        ASSERT_TRUE(testsupport::waitUntil([&] { return overlay.takesInput(); }, 5000));
        QTest::mouseClick(under(), Qt::LeftButton, Qt::NoModifier, centre);
        EXPECT_EQ(overlay.alarmID(), -1);
        EXPECT_EQ(v(am().getAlarmWithID(alarm), "SnoozeCounter").toInt(), c.snoozeCounter);
        ASSERT_EQ(saveAlerts().size(), 1) << "the ring has ended: the notice comes up";
        saveAlerts().first()->dismissWithClickedButtonIndex(0);
    }
}

} // namespace
