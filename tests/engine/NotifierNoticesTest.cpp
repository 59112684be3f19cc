// The notifier's notifications on the desktop go with it: the real notifier
// program on a private session bus with a stand-in notification service
// that keeps every notification up until it is closed.
#include "tests/common/FakeNotifications.h"
#include "tests/common/PrivateDBus.h"
#include "tests/common/TestSupport.h"

#include "platform/foundation/DataDirectoryLock.h"
#include "platform/foundation/LocalNotification.h"
#include "platform/foundation/Paths.h"
#include "platform/media/LocalNotificationStore.h"
#include "platform/media/NotifierProcess.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <optional>
#include <unistd.h>

// Named: the test programs are unity builds.
namespace notifier_notices {

using testsupport::FakeNotifications;

bool alive(qint64 pid) { return pid > 0 && ::kill(pid_t(pid), 0) == 0 && QFile::exists(QStringLiteral("/proc/%1").arg(pid)); }

// "Nap", due as the notifier starts; silent, as only its notification
// matters here.
void leaveDueNotification(const QString& dataDir)
{
    platform::Paths::setDataDirectory(dataDir);
    {
        platform::LocalNotificationStore scheduled;
        platform::LocalNotification n;
        n.fireDate = QDateTime::currentDateTime();
        n.alertBody = QStringLiteral("Nap");
        n.alertAction = QStringLiteral("View");
        scheduled.scheduleLocalNotification(n);
        scheduled.synchronize();
    }
    platform::Paths::setDataDirectory(QString());
}

std::string logOf(const QString& dataDir)
{
    QFile log(dataDir + QStringLiteral("/notifier.log"));
    return log.open(QIODevice::ReadOnly) ? log.readAll().toStdString() : std::string("(no notifier.log)");
}

// The real notifier program on a private bus whose notification service
// is the stand-in.
class NotifierNotices : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(qgetenv("ALARMCLOCK_APP").isEmpty());
        ASSERT_TRUE(dbus.ok()) << qPrintable(dbus.failure());
        service.emplace(dbus.bus());
        ASSERT_TRUE(service->ok());
    }
    // The notifier program for the data directory, on the private bus.
    bool startNotifier(const QString& dataDir)
    {
        const std::optional<QByteArray> address =
            qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS") ? std::optional(qgetenv("DBUS_SESSION_BUS_ADDRESS")) : std::nullopt;
        qputenv("DBUS_SESSION_BUS_ADDRESS", dbus.address().toUtf8());
        const bool started = platform::NotifierProcess::start(QString::fromLocal8Bit(qgetenv("ALARMCLOCK_APP")), dataDir);
        address ? qputenv("DBUS_SESSION_BUS_ADDRESS", *address) : qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        return started;
    }

    testsupport::PrivateDBus dbus{QStringLiteral("notifier-notices-test")};
    std::optional<FakeNotifications> service; // on the bus, once it is up
};

// However the notifier ends, as the app takes the alarms back or as the
// session ends, the notification it showed is closed.
TEST_F(NotifierNotices, ANotifierThatHandsOverOrEndsClosesItsNotifications)
{
    // Named as the program names itself, so that the notifier's socket is found.
    const QString testName = QCoreApplication::applicationName();
    QCoreApplication::setApplicationName(QStringLiteral("alarmclock"));
    const auto restore = qScopeGuard([testName] { QCoreApplication::setApplicationName(testName); });

    const struct {
        const char* what;
        std::function<void(const QString& dataDir, qint64 notifier)> end;
    } cases[] = {
        {"the app takes over", [](const QString& dataDir, qint64) {
             EXPECT_TRUE(platform::NotifierProcess::stop(dataDir));
             EXPECT_NE(logOf(dataDir).find("the app takes over"), std::string::npos) << logOf(dataDir);
         }},
        {"it is ended", [](const QString&, qint64 notifier) { ::kill(pid_t(notifier), SIGTERM); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir dir;
        leaveDueNotification(dir.path());
        const qsizetype before = service->notified().size();
        ASSERT_TRUE(startNotifier(dir.path()));
        // Ended with the case, however it ends.
        const auto endNotifier = qScopeGuard([&] { platform::NotifierProcess::stop(dir.path()); });

        ASSERT_TRUE(testsupport::waitUntil([&] { return service->notified().size() > before; }, 60000)) << logOf(dir.path());
        const uint shown = service->notified().at(before).id;
        qint64 notifier = 0;
        ASSERT_TRUE(testsupport::waitUntil([&] { return alive(notifier = platform::DataDirectoryLock(dir.path()).holderPid()); }));
        // Still up: it waits for the person.
        testsupport::flushEvents();
        ASSERT_TRUE(alive(notifier)) << logOf(dir.path());
        ASSERT_FALSE(service->closed().contains(shown));

        c.end(dir.path(), notifier);
        EXPECT_TRUE(testsupport::waitUntil([&] { return !alive(notifier); }, 30000)) << logOf(dir.path());
        EXPECT_TRUE(testsupport::waitUntil([&] { return service->closed().contains(shown); }, 10000)) << logOf(dir.path());
    }
}

// A notification the desktop closes (the person dismissed it, or it
// expired) is gone, even when the desktop says so before it answers that it
// shows it: the notifier, with nothing else left, ends, rather than wait on
// for a click that cannot come.
TEST_F(NotifierNotices, ANotificationClosedBeforeItsAnswerLetsTheNotifierEnd)
{
    // Sent on the same connection before the answer: heard first.
    service->setOnNotify([&](const FakeNotifications::Notify& n) { service->dismiss(n.id); });
    QTemporaryDir dir;
    leaveDueNotification(dir.path());
    ASSERT_TRUE(startNotifier(dir.path()));
    const auto holder = [&] { return platform::DataDirectoryLock(dir.path()).holderPid(); };
    const auto ending = qScopeGuard([&] {
        if (alive(holder()))
            ::kill(pid_t(holder()), SIGKILL);
    });

    // Deadlines for a busy machine; it would have waited half an hour.
    ASSERT_TRUE(testsupport::waitUntil([&] { return !service->notified().isEmpty(); }, 180000)) << logOf(dir.path());
    EXPECT_TRUE(testsupport::waitUntil([&] { return !alive(holder()); }, 180000)) << logOf(dir.path());
    EXPECT_NE(logOf(dir.path()).find("nothing left to deliver"), std::string::npos) << logOf(dir.path());
}

} // namespace notifier_notices
