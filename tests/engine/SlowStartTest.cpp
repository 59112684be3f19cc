// The real program whose start waits: on a desktop session bus that takes
// the connection and answers nothing after the handshake (two seconds),
// named or found where D-Bus looks without a name, or on a notifier that
// takes the app's "quit" and says nothing more (five).
// An alarm that comes due meanwhile is the app's, started before it: it
// rings, though its time passed before the launch got to the alarms.
#include "StoreFile.h"
#include "tests/common/MuteBus.h"
#include "tests/common/PrivatePulse.h"
#include "tests/common/TestSupport.h"

#include "platform/foundation/PrivateSocket.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <iterator>
#include <unistd.h>

// Named: the test programs are unity builds.
namespace slow_start {

using testsupport::kBusyMs;

// When a process began, from the kernel's record: clock ticks after boot.
QDateTime startOf(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    QFile uptime(QStringLiteral("/proc/uptime"));
    if (!stat.open(QIODevice::ReadOnly) || !uptime.open(QIODevice::ReadOnly))
        return QDateTime();
    const QByteArray fields = stat.readAll();
    const qint64 ticks = fields.mid(fields.lastIndexOf(')') + 2).split(' ').value(19).toLongLong();
    const double up = uptime.readAll().split(' ').value(0).toDouble();
    return QDateTime::currentDateTime().addMSecs(ticks * 1000 / ::sysconf(_SC_CLK_TCK) - qint64(up * 1000));
}

TEST(SlowStart, AOneTimeAlarmDueWhileTheStartWaitsRings)
{
    const QString program = testsupport::appProgram();
    ASSERT_FALSE(program.isEmpty());
    testsupport::PulseStreams streams(QString::fromLocal8Bit(qgetenv("PULSE_SERVER")));
    ASSERT_TRUE(streams.watching()) << streams.failure().toStdString();
    testsupport::MuteBus bus(testsupport::MuteBus::Says::OnlyTheHandshake);
    ASSERT_FALSE(bus.address().isEmpty());
    // Named as the program names itself, so that the app finds the notifier.
    const QString testName = QCoreApplication::applicationName();
    QCoreApplication::setApplicationName(QStringLiteral("alarmclock"));
    const auto restore = qScopeGuard([testName] { QCoreApplication::setApplicationName(testName); });

    struct Start {
        Start(const char* n, const char* w) : name(n), waited(w) {}
        const char* name;
        const char* waited; // what the app says of the wait
        QTemporaryDir dir;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        QLocalServer notifier;
        QProcess app;
        QString output;
        QString store() const { return dir.filePath(QStringLiteral("AlarmClockApp.sqlite")); }
        void read()
        {
            app.waitForReadyRead(20);
            output += QString::fromLocal8Bit(app.readAll());
        }
    } starts[] = {
        {"on a session bus that answers only its handshake", "does not answer"},
        {"on a notifier that says nothing", "it said nothing in 5 s"},
        {"on such a bus found in the runtime folder, with no address given", "does not answer"},
    };
    Start& onBus = starts[0];
    Start& onNotifier = starts[1];
    Start& onFoundBus = starts[2];
    for (Start& s : starts) {
        s.env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        s.env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        s.env.remove(QStringLiteral("AT_SPI_BUS_ADDRESS"));
        s.env.remove(QStringLiteral("PLATFORM_SESSION_BUS_SET_ASIDE"));
        s.app.setProcessEnvironment(s.env);
        s.app.setProcessChannelMode(QProcess::MergedChannels);
    }
    const auto ending = qScopeGuard([&] {
        for (Start& s : starts)
            s.app.terminate();
        for (Start& s : starts)
            s.app.waitForFinished(kBusyMs);
    });

    // Stores after their first launch, with Background Alarms off: the apps
    // end at the test's end without a notifier.
    for (Start& s : starts)
        s.app.start(program, {QStringLiteral("--data-dir"), s.dir.path(), QStringLiteral("--screenshot"), s.dir.filePath(QStringLiteral("seed.png"))});
    for (Start& s : starts) {
        SCOPED_TRACE(s.name);
        ASSERT_TRUE(s.app.waitForFinished(kBusyMs));
        const std::string seeding = s.app.readAll().toStdString();
        ASSERT_EQ(storedRunCount(s.store()).toStdString(), "1") << seeding;
        storeRows(s.store(), QStringLiteral("UPDATE Settings SET Value = '0' WHERE Key = 'SETTING_MISC_BACKGROUND_ALARMS_ON'"));
    }
    onBus.env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromLocal8Bit(bus.address()));
    onBus.app.setProcessEnvironment(onBus.env);
    onFoundBus.env.insert(QStringLiteral("XDG_RUNTIME_DIR"), bus.folder());
    onFoundBus.app.setProcessEnvironment(onFoundBus.env);
    // Asked to end, it takes the question, and answers nothing.
    onNotifier.notifier.setSocketOptions(QLocalServer::UserAccessOption);
    ASSERT_TRUE(onNotifier.notifier.listen(platform::privateSocketPath(QStringLiteral("notifier"), onNotifier.dir.path())));
    QByteArray asked;
    QObject::connect(&onNotifier.notifier, &QLocalServer::newConnection, &onNotifier.notifier, [&] {
        QLocalSocket* asker = onNotifier.notifier.nextPendingConnection();
        QObject::connect(asker, &QLocalSocket::readyRead, asker, [&asked, asker] { asked += asker->readAll(); });
    });

    // A one-time alarm in each store alone (no list of notifications beside
    // it), due at the next whole minute, a second after the apps start.
    const QDateTime now = QDateTime::currentDateTime();
    QDateTime due(now.date(), QTime(now.time().hour(), now.time().minute()));
    do
        due = due.addSecs(60);
    while (now.msecsTo(due) < 3000);
    for (Start& s : starts)
        storeOneTimeAlarm(s.store(), due, now);
    ASSERT_TRUE(testsupport::waitUntil([&] { return QDateTime::currentDateTime().msecsTo(due) <= 1000; }, 120000));
    for (Start& s : starts)
        s.app.start(program, {QStringLiteral("--data-dir"), s.dir.path()});

    for (Start& s : starts) {
        SCOPED_TRACE(s.name);
        ASSERT_TRUE(s.app.waitForStarted(kBusyMs));
        const QDateTime started = startOf(s.app.processId());
        ASSERT_GT(started.msecsTo(due), 0) << "the app started before the alarm's time, not at "
                                           << started.toString(Qt::ISODateWithMs).toStdString();
    }
    for (Start& s : starts) {
        SCOPED_TRACE(s.name);
        // Rung, or turned off as due while the app was not running.
        ASSERT_TRUE(testsupport::waitUntil([&] {
            s.read();
            return s.output.contains(QStringLiteral("******FIRE ALARM*******")) ||
                queryStore(s.store(), QStringLiteral("SELECT IsEnabled FROM Alarm")) == QStringLiteral("0") ||
                s.app.state() == QProcess::NotRunning;
        }, kBusyMs)) << s.output.toStdString();
        EXPECT_TRUE(s.output.contains(QLatin1String(s.waited))) << "the start waited\n" << s.output.toStdString();
        // The ring is saved as it starts: on, and rung.
        ASSERT_EQ(queryStore(s.store(), QStringLiteral("SELECT IsEnabled FROM Alarm")).toStdString(), "1") << s.output.toStdString();
        ASSERT_NE(queryStore(s.store(), QStringLiteral("SELECT IFNULL(LastRungDateTime, 'none') FROM Alarm")).toStdString(), "none");
    }
    EXPECT_EQ(asked, QByteArrayLiteral("quit\n"));
    EXPECT_TRUE(testsupport::waitUntil([&] { return streams.aliveAmongMadeAfter(0) >= int(std::size(starts)); }, kBusyMs))
        << "each sounds";
    for (Start& s : starts) {
        s.read();
        EXPECT_FALSE(s.output.contains(QStringLiteral("it is turned off"))) << s.output.toStdString();
        s.app.terminate();
    }
    for (Start& s : starts) {
        SCOPED_TRACE(s.name);
        EXPECT_TRUE(s.app.waitForFinished(kBusyMs));
        EXPECT_EQ(s.app.exitCode(), 0) << s.output.toStdString();
    }
}

} // namespace slow_start
