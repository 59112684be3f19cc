// The real program on a disk it cannot write: full, remounted read-only,
// or under a file size limit. It still starts, rings and says so.
#include "StoreFile.h"
#include "tests/common/SmallFileSystem.h"
#include "tests/common/TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include <sys/resource.h>

namespace {

// Copies the contents of `from` into `to` with `cp -a`, so file modes and times are kept. The "/."
// suffix copies what is inside `from`, hidden files included, instead of nesting a subdirectory.
// Returns false if cp takes over 30 s or exits non-zero.
bool copyTree(const QString& from, const QString& to)
{
    QProcess cp;
    cp.start(QStringLiteral("cp"), {QStringLiteral("-a"), from + QStringLiteral("/."), to});
    return cp.waitForFinished(30000) && cp.exitCode() == 0;
}

// One way of not being able to write, with the data directory it applies to.
struct Unwritable {
    // Full and ReadOnly mount a SmallFileSystem over mountPoint. SizeLimit keeps the plain
    // temporary directory and limits only the child process instead.
    enum Kind { Full, ReadOnly, SizeLimit };
    Unwritable(Kind k, const char* n) : kind(k), name(n) {}
    Kind kind;
    const char* name;
    // Doubles as the data directory, so a filesystem mounted here holds the store itself.
    QTemporaryDir mountPoint;
    // Stays null for SizeLimit, which is why prepare() reaches fill() and makeReadOnly() only for
    // the kinds that made it.
    std::unique_ptr<testsupport::SmallFileSystem> fs;
    QProcess process;
    // Merged stdout and stderr, added to by read() and cleared by each start().
    QString output;

    QString dataDir() const { return mountPoint.path(); }
    QString store() const { return dataDir() + QStringLiteral("/AlarmClockApp.sqlite"); }

    // False with a reason in `skipped` when this machine does not allow it.
    bool prepare(const QString& seeded, QString* skipped)
    {
        // Only this failure sets `skipped`. A failed copy, fill or remount returns false with it
        // empty, and the test turns that into a failure instead of a skip.
        if (kind != SizeLimit) {
            fs = std::make_unique<testsupport::SmallFileSystem>(mountPoint.path());
            if (!fs->ok()) {
                *skipped = QStringLiteral("no tmpfs can be mounted here (%1)").arg(QString::fromLocal8Bit(strerror(fs->error())));
                return false;
            }
        }
        // The seeded store is copied in while the disk can still be written; filling it or making
        // it read-only only afterwards.
        if (!copyTree(seeded, dataDir()))
            return false;
        if (kind == Full)
            return fs->fill();
        if (kind == ReadOnly)
            return fs->makeReadOnly();
        return true;
    }

    // The environment is rebuilt on each call, so both runs of a case get the same offscreen
    // platform.
    void start(const QStringList& more = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::MergedChannels);
        // The modifier runs in the child after fork and before exec, so only the app is limited,
        // not the test. A soft limit of 0 makes any write that grows a file fail; the hard limit
        // stays unlimited.
        if (kind == SizeLimit)
            process.setChildProcessModifier([] {
                // SIGXFSZ left as it is: the program has to cope itself.
                const rlimit none{0, RLIM_INFINITY};
                ::setrlimit(RLIMIT_FSIZE, &none);
            });
        // Cleared so the ringing run's checks never match text from the earlier screenshot run.
        output.clear();
        process.start(testsupport::appProgram(), QStringList{QStringLiteral("--data-dir"), dataDir()} + more);
    }

    // Takes whatever has arrived without waiting, so callers poll it inside waitUntil.
    void read() { output += QString::fromLocal8Bit(process.readAll()); }
};

TEST(FullDisk, TheAppStartsRingsAndSaysItCannotSaveOnADiskItCannotWrite)
{
    ASSERT_FALSE(testsupport::appProgram().isEmpty());
    // A store after its first launch, with background alarms off (nothing is
    // handed to a notifier) and a one-time alarm at a minute still ahead.
    QTemporaryDir seeded;
    {
        QProcess seed;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        seed.setProcessEnvironment(env);
        seed.start(testsupport::appProgram(), {QStringLiteral("--data-dir"), seeded.path(), QStringLiteral("--screenshot"),
                           seeded.path() + QStringLiteral("/seed.png")});
        // With --screenshot the app exits by itself, leaving a store as it is after one launch.
        ASSERT_TRUE(seed.waitForFinished(60000));
        ASSERT_EQ(seed.exitCode(), 0) << seed.readAll().toStdString();
        // Removed so the picture is not copied into every case's data directory.
        QFile::remove(seeded.path() + QStringLiteral("/seed.png"));
    }
    const QString seededStore = seeded.path() + QStringLiteral("/AlarmClockApp.sqlite");
    storeRows(seededStore, QStringLiteral("UPDATE Settings SET Value = '0' WHERE Key = 'SETTING_MISC_BACKGROUND_ALARMS_ON'"));
    const QDateTime now = QDateTime::currentDateTime();
    // The alarm falls on the next whole minute, pushed one more if under 20 s away. At 10:15:50
    // the due time becomes 10:17:00 rather than 10:16:00; at 10:15:30 it stays 10:16:00. It is
    // therefore never more than 80 s ahead.
    QDateTime due(now.date(), QTime(now.time().hour(), now.time().minute()));
    due = due.addSecs(60);
    if (now.secsTo(due) < 20)
        due = due.addSecs(60);
    // RepeatDays '0000000' makes it one-time. The two placeholders take the time as HH:mm:00 and
    // LastSaveDateTime as the current UTC time.
    storeRows(seededStore,
         QStringLiteral("INSERT INTO Alarm (ID, IsEnabled, Name, Time, RepeatDays, Sound, Music, SelectedSoundType, Volume, "
                        "ShouldVibrate, ShuffleiPodMusic, SoundFadeInMins, SnoozeMins, SnoozeCounter, LastSaveDateTime, "
                        "AutoSnoozeSecs, AutoSnoozeTotalTimes, AutoSnoozeExecutedTimes) "
                        "VALUES (1, 1, 'Wake up', ?, '0000000', 'Classic', '', 1, 0.8, 0, 0, -1, 10, 0, ?, -1, 5, 0)"),
         {due.time().toString(QStringLiteral("HH:mm:00")), now.toUTC().toString(Qt::ISODateWithMs)});
    ASSERT_EQ(storeRows(seededStore, QStringLiteral("SELECT Name FROM Alarm")), QStringList{QStringLiteral("Wake up")});

    // Unwritable holds a QProcess and a QTemporaryDir, so each element is built in place from its
    // braces.
    Unwritable cases[] = {
        {Unwritable::Full, "a full disk"},
        {Unwritable::ReadOnly, "a read-only file system"},
        {Unwritable::SizeLimit, "a file size limit of 0"},
    };
    // Points into `cases`. Every app is started first and then checked, so all of them wait for
    // the same due minute together.
    QList<Unwritable*> running;
    for (Unwritable& c : cases) {
        QString skipped;
        if (!c.prepare(seeded.path(), &skipped)) {
            ASSERT_FALSE(skipped.isEmpty()) << c.name << ": the data directory could not be prepared";
            std::printf("[ SKIPPED  ] %s: %s\n", c.name, qPrintable(skipped));
            continue;
        }
        if (c.kind != Unwritable::SizeLimit) {
            // At once on screen: the notice that changes cannot be saved,
            // over the clock (the screenshot is written elsewhere; under a
            // file size limit it could not be written at all).
            QTemporaryDir elsewhere;
            const QString shot = elsewhere.path() + QStringLiteral("/s.png");
            c.start({QStringLiteral("--screenshot"), shot});
            ASSERT_TRUE(c.process.waitForFinished(60000)) << c.name;
            c.read();
            EXPECT_EQ(c.process.exitCode(), 0) << c.name << "\n" << c.output.toStdString();
            const QImage image(shot);
            EXPECT_FALSE(image.isNull()) << c.name;
            if (!image.isNull()) {
                // A grey level above 200 at that point counts as light.
                EXPECT_GT(qGray(image.pixel(160, 240)), 200) << c.name << ": the notice's light box in the middle";
            }
        }

        // Started again without --screenshot, this run stays up until the alarm.
        c.start();
        running << &c;
    }
    // With every case skipped, nothing below would be checked.
    ASSERT_FALSE(running.isEmpty());

    for (Unwritable* c : running) {
        SCOPED_TRACE(c->name);
        // The wait ends at the ring line or at the app's exit. 150 s leaves room beyond the at
        // most 80 s until the alarm.
        EXPECT_TRUE(testsupport::waitUntil(
            [&] {
                c->read();
                return c->output.contains(QStringLiteral("******FIRE ALARM*******")) || c->process.state() == QProcess::NotRunning;
            },
            150000))
            << c->output.toStdString();
        EXPECT_TRUE(c->output.contains(QStringLiteral("******FIRE ALARM*******"))) << c->output.toStdString();
        // An app that rang and then exited would still pass the checks above; this one does not.
        EXPECT_EQ(c->process.state(), QProcess::Running) << "rings, and runs on";
        EXPECT_TRUE(c->output.contains(QStringLiteral("Changes cannot be saved to ") + c->store())) << c->output.toStdString();
        // Nothing half-written: the store reads as it was.
        EXPECT_EQ(storeRows(c->store(), QStringLiteral("SELECT IsEnabled || ',' || (LastRungDateTime IS NULL) FROM Alarm")),
                  QStringList{QStringLiteral("1,1")});
        EXPECT_EQ(storeRows(c->store(), QStringLiteral("SELECT Value FROM Settings WHERE Key = 'SETTING_APP_RUN_COUNT'")),
                  QStringList{QStringLiteral("1")});
        c->process.terminate();
        EXPECT_TRUE(c->process.waitForFinished(30000));
        // NormalExit means the app handled SIGTERM itself rather than being killed by it.
        EXPECT_EQ(c->process.exitStatus(), QProcess::NormalExit);
    }
}

} // namespace
