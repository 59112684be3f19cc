// The real program killed while an alarm rings, and started again.
#include "tests/common/TestSupport.h"

#include <QDateTime>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

namespace {

// A test fixture that gives each test its own temporary data directory, seeded by one full run of
// the program, and two program processes it can start and kill in turn.
class RingKill : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The program under test comes from ALARMCLOCK_APP; without it the fixture stops before
        // anything is launched.
        ASSERT_FALSE(qgetenv("ALARMCLOCK_APP").isEmpty());
        // A store after its first launch.
        QProcess seed;
        seed.setProcessEnvironment(env());
        // The screenshot run has to finish with exit code 0 within 60 s; otherwise the test fails
        // and prints its output.
        seed.start(app(), {QStringLiteral("--data-dir"), dir.path(), QStringLiteral("--screenshot"), dir.path() + QStringLiteral("/seed.png")});
        ASSERT_TRUE(seed.waitForFinished(60000));
        ASSERT_EQ(seed.exitCode(), 0) << seed.readAll().toStdString();
    }
    void TearDown() override
    {
        // Any instance still running, for example after a failed assertion, is killed and reaped
        // before the temporary directory goes away.
        for (QProcess* p : {&first, &second})
            if (p->state() != QProcess::NotRunning) {
                p->kill();
                p->waitForFinished();
            }
    }

    static QString app() { return QString::fromLocal8Bit(qgetenv("ALARMCLOCK_APP")); }
    QString store() const { return dir.path() + QStringLiteral("/AlarmClockApp.sqlite"); }
    static QProcessEnvironment env()
    {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        e.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")); // no desktop to tell
        return e;
    }
    void start(QProcess& p)
    {
        p.setProcessEnvironment(env());
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(app(), {QStringLiteral("--data-dir"), dir.path()});
        ASSERT_TRUE(p.waitForStarted());
    }
    // Waits for a line of the program's output; all of it so far in `seen`.
    static bool waitForOutput(QProcess& p, const QString& text, QString& seen, int timeoutMs)
    {
        return testsupport::waitUntil(
            [&] {
                // Each poll blocks for at most 20 ms, so waitUntil does not spin. Output builds up
                // in `seen` across polls, so text split over two reads still matches.
                p.waitForReadyRead(20);
                seen += QString::fromLocal8Bit(p.readAll());
                return seen.contains(text);
            },
            timeoutMs);
    }
    QStringList alarmRow(const QString& columns) const
    {
        QStringList out;
        {
            // Both helpers use the "ring-kill" connection name. The inner block destroys the
            // database and query handles before removeDatabase, which Qt expects for a connection
            // that is no longer in use.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("ring-kill"));
            db.setDatabaseName(store());
            db.open();
            QSqlQuery q(db);
            // The columns are spliced into the SQL as given. If the store cannot be read or has no
            // alarm 1, the list comes back empty.
            q.exec(QStringLiteral("SELECT %1 FROM Alarm WHERE ID = 1").arg(columns));
            if (q.next())
                for (int i = 0; i < q.record().count(); ++i)
                    out << q.value(i).toString();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("ring-kill"));
        return out;
    }
    void addAlarm(const QTime& time, const QString& repeatDays)
    {
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("ring-kill"));
            db.setDatabaseName(store());
            ASSERT_TRUE(db.open());
            QSqlQuery q(db);
            // Writes alarm 1, enabled, straight into the store. The three placeholders are filled
            // in order: time, repeat days, save time.
            q.prepare(QStringLiteral("INSERT INTO Alarm (ID, IsEnabled, Name, Time, RepeatDays, Sound, Music, SelectedSoundType, Volume, "
                                     "ShouldVibrate, ShuffleiPodMusic, SoundFadeInMins, SnoozeMins, SnoozeCounter, LastSaveDateTime, "
                                     "AutoSnoozeSecs, AutoSnoozeTotalTimes, AutoSnoozeExecutedTimes) "
                                     "VALUES (1, 1, 'Wake up', ?, ?, 'Classic', '', 1, 0.8, 0, 0, -1, 10, 0, ?, -1, 5, 0)"));
            // Seconds are forced to 00, so the alarm falls on a whole minute.
            q.addBindValue(time.toString(QStringLiteral("HH:mm:00")));
            q.addBindValue(repeatDays);
            q.addBindValue(QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
            ASSERT_TRUE(q.exec());
        }
        QSqlDatabase::removeDatabase(QStringLiteral("ring-kill"));
    }

    QTemporaryDir dir;
    QProcess first, second;
};

TEST_F(RingKill, AOneTimeAlarmKilledWhileRingingRingsAgainAtTheNextStart)
{
    // Due at the next whole minute that is at least 8 seconds away.
    const QDateTime now = QDateTime::currentDateTime();
    QDateTime due(now.date(), QTime(now.time().hour(), now.time().minute()));
    // If now is 10:15:55, the next whole minute (10:16:00) is 5 s away, which is under 8, so the
    // alarm is set for 10:17:00. At 10:15:30 it would be 10:16:00. The alarm is due between 8 and
    // 120 s from now.
    due = due.addSecs(now.secsTo(due.addSecs(60)) < 8 ? 120 : 60);
    // "0000000" gives no repeat days, which makes the alarm one-time.
    addAlarm(due.time(), QStringLiteral("0000000"));

    start(first);
    QString out;
    // 150 s covers the wait of up to 120 s plus the program's start-up.
    ASSERT_TRUE(waitForOutput(first, QStringLiteral("******FIRE ALARM*******"), out, 150000)) << out.toStdString();
    // SIGKILL lets the program run no exit handling, so only what it saved before the kill
    // survives.
    ASSERT_EQ(::kill(pid_t(first.processId()), SIGKILL), 0);
    ASSERT_TRUE(first.waitForFinished(30000));
    EXPECT_EQ(first.exitStatus(), QProcess::CrashExit);
    // The row read after the kill shows what the second start will find.
    const QStringList killed = alarmRow(QStringLiteral("IsEnabled, LastRungDateTime"));
    ASSERT_EQ(killed.size(), 2);
    EXPECT_EQ(killed[0], QStringLiteral("1"));
    EXPECT_FALSE(killed[1].isEmpty()) << "the ring was saved as it started";

    start(second);
    QString again;
    EXPECT_TRUE(waitForOutput(second, QStringLiteral("Alarm 1 (\"Wake up\") was ringing when the app ended"), again, 60000))
        << again.toStdString();
    EXPECT_TRUE(again.contains(QStringLiteral("it rings again"))) << again.toStdString();
    // Rung anew, still on: nobody stopped it.
    EXPECT_TRUE(testsupport::waitUntil([&] {
        const QStringList row = alarmRow(QStringLiteral("IsEnabled, LastRungDateTime"));
        // A LastRungDateTime that differs from the one saved before the kill means the second
        // start recorded a new ring.
        return row.size() == 2 && row[1] != killed[1];
    }));
    EXPECT_EQ(alarmRow(QStringLiteral("IsEnabled")), QStringList{QStringLiteral("1")});
    ::kill(pid_t(second.processId()), SIGKILL);
    second.waitForFinished(30000);
}

} // namespace
