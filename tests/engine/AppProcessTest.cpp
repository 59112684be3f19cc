#include "tests/common/TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

namespace {

// Runs the real program the way a person would.
struct AppRun {
    int exitCode;
    QString output;
};

AppRun runApp(const QStringList& args)
{
    QProcess p;
    p.setProgram(QString::fromLocal8Bit(qgetenv("ALARMCLOCK_APP")));
    p.setArguments(args);
    p.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(env);
    p.start();
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        return {-1, QString::fromLocal8Bit(p.readAll())};
    }
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromLocal8Bit(p.readAll())};
}

QString query(const QString& file, const QString& sql)
{
    QString out;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("check"));
        db.setDatabaseName(file);
        db.open();
        QSqlQuery q(db);
        q.exec(sql);
        QStringList rows;
        while (q.next())
            rows << q.value(0).toString();
        out = rows.join(QLatin1Char('|'));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("check"));
    return out;
}

TEST(AppProcess, TwoRunsSeedOnceAndCountLaunches)
{
    ASSERT_FALSE(qgetenv("ALARMCLOCK_APP").isEmpty());
    QTemporaryDir d;
    const QString shot = d.path() + QStringLiteral("/s.png");
    const QString store = d.path() + QStringLiteral("/AlarmClockApp.sqlite");

    AppRun first = runApp({QStringLiteral("--data-dir"), d.path(), QStringLiteral("--screenshot"), shot});
    ASSERT_EQ(first.exitCode, 0) << first.output.toStdString();
    EXPECT_EQ(query(store, QStringLiteral("SELECT COUNT(*) FROM Settings")), QStringLiteral("23"));
    EXPECT_EQ(query(store, QStringLiteral("SELECT COUNT(*) FROM DefaultAlarmSettings")), QStringLiteral("1"));
    EXPECT_EQ(query(store, QStringLiteral("SELECT Value FROM Settings WHERE Key = 'SETTING_APP_RUN_COUNT'")), QStringLiteral("1"));
    QImage img(shot);
    ASSERT_FALSE(img.isNull());
    EXPECT_EQ(img.size(), QSize(320, 480));
    // The first-run alert dims the clock and draws its light box in the middle.
    EXPECT_GT(qGray(img.pixel(160, 240)), 200);

    AppRun second = runApp({QStringLiteral("--data-dir"), d.path(), QStringLiteral("--screenshot"), shot, QStringLiteral("--tall")});
    ASSERT_EQ(second.exitCode, 0) << second.output.toStdString();
    EXPECT_EQ(query(store, QStringLiteral("SELECT Value FROM Settings WHERE Key = 'SETTING_APP_RUN_COUNT'")), QStringLiteral("2"));
    EXPECT_EQ(query(store, QStringLiteral("SELECT COUNT(*) FROM Settings")), QStringLiteral("23"));
    EXPECT_EQ(QImage(shot).size(), QSize(320, 568));
}

// Every file under the directory with a digest of its bytes.
QStringList snapshot(const QString& dir)
{
    QStringList out;
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        const QByteArray digest =
            f.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha1).toHex() : QByteArray();
        out << QDir(dir).relativeFilePath(path) + QLatin1Char(' ') + QString::fromLatin1(digest);
    }
    out.sort();
    return out;
}

// True once every thread of the process has stopped.
bool isStopped(qint64 pid)
{
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    const QStringList ids = tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    if (ids.isEmpty())
        return false;
    for (const QString& id : ids) {
        QFile stat(tasks.filePath(id + QStringLiteral("/stat")));
        if (!stat.open(QIODevice::ReadOnly))
            return false;
        const QByteArray line = stat.readAll();
        const qsizetype end = line.lastIndexOf(')');
        if (end < 0 || line.mid(end + 2, 1) != "T")
            return false;
    }
    return true;
}

TEST(AppProcess, ASecondCopyOnTheSameDataDirectoryIsRefusedAndChangesNothing)
{
    QTemporaryDir d;
    const QString store = d.path() + QStringLiteral("/AlarmClockApp.sqlite");
    QProcess first;
    first.setProgram(QString::fromLocal8Bit(qgetenv("ALARMCLOCK_APP")));
    first.setArguments({QStringLiteral("--data-dir"), d.path()});
    first.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    first.setProcessEnvironment(env);
    first.start();
    ASSERT_TRUE(first.waitForStarted());
    // Up once its launch has been counted.
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            return QFile::exists(store)
                && query(store, QStringLiteral("SELECT Value FROM Settings WHERE Key = 'SETTING_APP_RUN_COUNT'")) == QStringLiteral("1");
        },
        60000));
    // Held still (and still holding its lock), so every change is the second's.
    ASSERT_EQ(::kill(pid_t(first.processId()), SIGSTOP), 0);
    ASSERT_TRUE(testsupport::waitUntil([&] { return isStopped(first.processId()); }));
    const QStringList before = snapshot(d.path());

    const QString shot = d.path() + QStringLiteral("/second.png");
    AppRun second = runApp({QStringLiteral("--data-dir"), d.path(), QStringLiteral("--screenshot"), shot});
    EXPECT_NE(second.exitCode, 0);
    EXPECT_TRUE(second.output.contains(QStringLiteral("already running for the data directory"))) << second.output.toStdString();
    EXPECT_TRUE(second.output.contains(QString::number(first.processId()))) << "names the running copy";
    EXPECT_EQ(snapshot(d.path()), before) << "the store, settings and reports are as the first copy left them";
    EXPECT_EQ(query(store, QStringLiteral("SELECT Value FROM Settings WHERE Key = 'SETTING_APP_RUN_COUNT'")), QStringLiteral("1"));

    // A copy that was killed leaves its lock behind; the next start takes it.
    first.kill();
    first.waitForFinished();
    AppRun third = runApp({QStringLiteral("--data-dir"), d.path(), QStringLiteral("--screenshot"), shot});
    EXPECT_EQ(third.exitCode, 0) << third.output.toStdString();
    EXPECT_EQ(query(store, QStringLiteral("SELECT Value FROM Settings WHERE Key = 'SETTING_APP_RUN_COUNT'")), QStringLiteral("2"));
}

TEST(AppProcess, CorruptStoreGivesAClearErrorAndStaysUntouched)
{
    QTemporaryDir d;
    const QString store = d.path() + QStringLiteral("/AlarmClockApp.sqlite");
    QByteArray junk = "This is not a database, but it is the user's file.\n";
    junk = junk.repeated(200);
    {
        QFile f(store);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(junk);
    }
    AppRun r = runApp({QStringLiteral("--data-dir"), d.path(), QStringLiteral("--screenshot"), d.path() + QStringLiteral("/s.png")});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_TRUE(r.output.contains(QStringLiteral("Unresolved error"))) << r.output.toStdString();
    EXPECT_TRUE(r.output.contains(store)) << "names the file";
    QFile f(store);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), junk);
    EXPECT_FALSE(QFile::exists(store + QStringLiteral("-journal")));
}

} // namespace
