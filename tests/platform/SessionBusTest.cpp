// The session bus a process finds at its start: one that takes connections
// and then answers nothing, or not all that the start asks, is set aside
// before anything waits on it.
#include "platform/foundation/Application.h"
#include "platform/media/DesktopNotifications.h"
#include "platform/media/ScreenSaverInhibitor.h"
#include "platform/media/SessionBus.h"

#include "tests/common/FakeNotifications.h"
#include "tests/common/FakeScreenSaver.h"
#include "tests/common/MuteBus.h"
#include "tests/common/PrivateDBus.h"
#include "tests/common/TestSupport.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <vector>

namespace {

using testsupport::MuteBus;

// The bus's variables as the process started, given back after each case.
class SessionBusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "PLATFORM_SESSION_BUS_SET_ASIDE"})
            saved_.push_back({name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt});
    }
    void TearDown() override { restore(); }
    void restore()
    {
        for (const auto& [name, value] : saved_)
            value ? qputenv(name, *value) : qunsetenv(name);
    }
    static void useAddress(const QByteArray& address)
    {
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        qunsetenv("PLATFORM_SESSION_BUS_SET_ASIDE");
    }

private:
    std::vector<std::pair<const char*, std::optional<QByteArray>>> saved_;
};

TEST_F(SessionBusTest, ABusIsSetAsideUnlessItAnswersWhatTheStartAsks)
{
    testsupport::PrivateDBus real(QStringLiteral("session-bus-test"));
    ASSERT_TRUE(real.ok()) << qPrintable(real.failure());
    testsupport::PrivateDBus frozen(QStringLiteral("session-bus-test-frozen"));
    ASSERT_TRUE(frozen.ok());
    frozen.setFrozen(true);
    MuteBus handshakeOnly(MuteBus::Says::OnlyTheHandshake);
    ASSERT_FALSE(handshakeOnly.address().isEmpty());
    MuteBus helloOnly(MuteBus::Says::TheHandshakeAndHello);
    ASSERT_FALSE(helloOnly.address().isEmpty());
    QTemporaryDir nobody;

    const struct {
        const char* what;
        QByteArray address;
        bool used;
    } cases[] = {
        {"a bus that answers", real.address().toUtf8(), true},
        {"a bus whose daemon is stopped", frozen.address().toUtf8(), false},
        {"a bus that answers the handshake and nothing after it", handshakeOnly.address(), false},
        // Window accessibility's first question would wait 25 seconds.
        {"a bus that answers the handshake and the first call, and no call after it", helloOnly.address(), false},
        // D-Bus finds out at once by itself.
        {"no bus at the address", "unix:path=" + QFile::encodeName(nobody.filePath(QStringLiteral("bus"))), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        useAddress(c.address);
        EXPECT_EQ(platform::SessionBus::setAsideIfSilent(2000), c.used);
        EXPECT_EQ(qgetenv("DBUS_SESSION_BUS_ADDRESS") == c.address, c.used) << qgetenv("DBUS_SESSION_BUS_ADDRESS").toStdString();
        // The processes it starts are given the bus back, and ask again.
        EXPECT_EQ(qgetenv("PLATFORM_SESSION_BUS_SET_ASIDE").toStdString(), c.used ? std::string() : c.address.toStdString());
        restore();
    }
    EXPECT_GT(handshakeOnly.afterHandshake(), 0) << "it was asked something once the handshake was done";
}

const char* const kComesBackChild = "ALARMCLOCK_TEST_SESSION_BUS_COMES_BACK_CHILD";

// A process started as the app starts, on a bus whose daemon is stopped
// until the parent below continues it.
TEST(SessionBusComesBack, DISABLED_InAChildProcess)
{
    if (qgetenv(kComesBackChild).isEmpty())
        GTEST_SKIP() << "run by the test below, in a child process";
    const bool used = platform::SessionBus::setAsideIfSilent(2000);
    platform::DesktopNotifications& desktop = platform::DesktopNotifications::desktop();
    // Not shown: its owner shows it on the screen instead.
    desktop.showUpdatable(QStringLiteral("Clock"), QStringLiteral("Meanwhile"), QString(), QString());
    platform::Application& app = platform::Application::shared();
    app.setIdleTimerDisabled(true);
    platform::ScreenSaverInhibitor::install(app, QString(), {});
    std::printf("set aside %d\n", !used);
    std::fflush(stdout);

    // A notification shown once the desktop takes them again.
    quint64 back = 0;
    EXPECT_TRUE(testsupport::waitUntil([&] {
        if (!back && desktop.isAvailable())
            back = desktop.showUpdatable(QStringLiteral("Clock"), QStringLiteral("Back"), QString(), QString());
        return back && desktop.isShown(back);
    }, 120000));
    EXPECT_TRUE(testsupport::waitUntil([] { return platform::ScreenSaverInhibitor::isInhibiting(); }, 60000));
    std::printf("shown %d, inhibiting %d\n", back && desktop.isShown(back), platform::ScreenSaverInhibitor::isInhibiting());
    platform::ScreenSaverInhibitor::uninstall();
}

// A session bus too slow to answer at the start (a busy login) is set
// aside, then asked again: once it answers, notifications reach the desktop
// and the screen is kept on.
TEST(SessionBusComesBack, ABusSetAsideAtTheStartIsUsedOnceItAnswers)
{
    testsupport::PrivateDBus dbus(QStringLiteral("session-bus-comes-back-test"));
    ASSERT_TRUE(dbus.ok()) << qPrintable(dbus.failure());
    testsupport::FakeNotifications notices(dbus.bus());
    ASSERT_TRUE(notices.ok());
    testsupport::FakeScreenSaver screenSaver(dbus.bus());
    ASSERT_TRUE(screenSaver.ok() && screenSaver.start());
    dbus.setFrozen(true);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kComesBackChild), QStringLiteral("1"));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), dbus.address());
    env.remove(QStringLiteral("PLATFORM_SESSION_BUS_SET_ASIDE"));
    QProcess child;
    child.setProcessEnvironment(testsupport::childTestEnvironment(env));
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), testsupport::childTestArguments(QStringLiteral("SessionBusComesBack.DISABLED_InAChildProcess")));
    const auto end = qScopeGuard([&] {
        if (child.state() != QProcess::NotRunning) {
            child.kill();
            child.waitForFinished();
        }
    });
    QByteArray out;
    const auto read = [&] {
        out += child.readAll();
        return child.state() == QProcess::NotRunning;
    };
    ASSERT_TRUE(testsupport::waitUntil([&] { return read() || out.contains("set aside"); }, 180000)) << out.toStdString();
    dbus.setFrozen(false);
    ASSERT_TRUE(testsupport::waitUntil(read, 240000)) << out.toStdString();
    EXPECT_TRUE(out.contains("set aside 1")) << out.toStdString();
    EXPECT_TRUE(out.contains("shown 1, inhibiting 1")) << out.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
    EXPECT_EQ(notices.withBody(QStringLiteral("Back")).body, QStringLiteral("Back"));
    EXPECT_TRUE(notices.withBody(QStringLiteral("Meanwhile")).body.isEmpty());
    EXPECT_FALSE(screenSaver.inhibits().isEmpty());
}

} // namespace
