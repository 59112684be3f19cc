// The real program started on a desktop session bus that does not answer:
// its window comes up without waiting on the bus, and the screen is kept on
// once the bus answers.
#include "platform/foundation/RunningCopy.h"

#include "tests/common/FakeScreenSaver.h"
#include "tests/common/MuteBus.h"
#include "tests/common/PrivateDBus.h"
#include "tests/common/PrivateX.h"
#include "tests/common/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// Named: the test programs are unity builds.
namespace session_bus_launch {

// A launch on a busy machine (two busy cores, other suites beside it): these
// deadlines only end a wait that fails.
constexpr int kLaunchMs = 180000;

// The app on its own data directory, with this environment; what it says
// goes to a file, so that nothing the test does holds it up.
class Launch {
public:
    explicit Launch(const QProcessEnvironment& env)
    {
        QDir().mkpath(dataDir());
        app_.setProcessEnvironment(env);
        app_.setProcessChannelMode(QProcess::MergedChannels);
        app_.setStandardOutputFile(dir_.filePath(QStringLiteral("output.txt")));
        app_.start(testsupport::appProgram(), {QStringLiteral("--data-dir"), dataDir()});
    }
    ~Launch()
    {
        app_.terminate();
        if (!app_.waitForFinished(30000)) {
            app_.kill();
            app_.waitForFinished(30000);
        }
    }
    QString dataDir() const { return dir_.filePath(QStringLiteral("data")); }
    bool running() const { return app_.state() != QProcess::NotRunning; }
    std::string output() const
    {
        QFile f(dir_.filePath(QStringLiteral("output.txt")));
        return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
    }
    bool says(const char* text) const { return output().find(text) != std::string::npos; }
    // Ends it as a logout would: true when it ended well.
    bool end()
    {
        app_.terminate();
        return app_.waitForFinished(kLaunchMs) && app_.exitStatus() == QProcess::NormalExit && app_.exitCode() == 0;
    }

private:
    QTemporaryDir dir_;
    QProcess app_;
};

QProcessEnvironment environment(const QString& platform, const QString& busAddress)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
    // Accessibility finds its bus through the session bus.
    env.remove(QStringLiteral("AT_SPI_BUS_ADDRESS"));
    env.remove(QStringLiteral("PLATFORM_SESSION_BUS_SET_ASIDE"));
    return env;
}

// On an X screen window accessibility asks the session bus, on the main
// thread, whether the accessibility bus is there as the window shows; a bus
// that answers the first call of a connection and no call after it would
// hold the window (and the ring check) 25 seconds.
TEST(SessionBusLaunch, OnABusThatAnswersOnlyItsFirstCallTheWindowAnswersWithoutWaitingOnIt)
{
    ASSERT_FALSE(testsupport::appProgram().isEmpty());
    testsupport::PrivateX x;
    ASSERT_TRUE(x.ok()) << qPrintable(x.failure());
    testsupport::MuteBus bus(testsupport::MuteBus::Says::TheHandshakeAndHello);
    ASSERT_FALSE(bus.address().isEmpty());
    QProcessEnvironment env = environment(QStringLiteral("xcb"), QString::fromLocal8Bit(bus.address()));
    env.insert(QStringLiteral("DISPLAY"), x.display());
    Launch app(env);
    ASSERT_TRUE(testsupport::waitUntil([&] { return bus.connections() > 0 || !app.running(); }, kLaunchMs)) << app.output();

    // The launch's first word to the bus starts the wait it must not make:
    // from then on it answers a later launch well within those 25 seconds.
    const QString testName = QCoreApplication::applicationName();
    QCoreApplication::setApplicationName(QStringLiteral("alarmclock")); // as the program names its socket
    const auto restore = qScopeGuard([testName] { QCoreApplication::setApplicationName(testName); });
    EXPECT_TRUE(platform::RunningCopy::askToShow(app.dataDir(), 20000)) << app.output();
    EXPECT_TRUE(app.says("does not answer")) << app.output();
}

// A bus too slow to answer as the app starts (a busy login) is set aside,
// then asked again: once it answers, the screen saver is held off. Without
// an address D-Bus finds the bus in the runtime folder: it is the same bus.
TEST(SessionBusLaunch, TheScreenIsKeptOnOnceTheBusAnswers)
{
    ASSERT_FALSE(testsupport::appProgram().isEmpty());
    const struct {
        const char* what;
        bool named; // in DBUS_SESSION_BUS_ADDRESS, or else at $XDG_RUNTIME_DIR/bus
        bool silentAtStart;
    } cases[] = {
        {"a named bus, silent at the start", true, true},
        {"a bus in the runtime folder, silent at the start", false, true},
        {"a bus in the runtime folder that answers", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir runtime; // private, as a runtime folder is
        testsupport::PrivateDBus dbus(QStringLiteral("session-bus-launch-test"),
                                      c.named ? QString() : runtime.filePath(QStringLiteral("bus")));
        ASSERT_TRUE(dbus.ok()) << qPrintable(dbus.failure());
        testsupport::FakeScreenSaver screenSaver(dbus.bus());
        ASSERT_TRUE(screenSaver.ok() && screenSaver.start());
        dbus.setFrozen(c.silentAtStart);
        QProcessEnvironment env = environment(QStringLiteral("offscreen"), dbus.address());
        if (!c.named) {
            env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
            env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        }
        Launch app(env);
        if (c.silentAtStart) {
            ASSERT_TRUE(testsupport::waitUntil([&] { return app.says("does not answer") || !app.running(); }, kLaunchMs))
                << app.output();
            dbus.setFrozen(false);
        }
        EXPECT_TRUE(testsupport::waitUntil([&] { return !screenSaver.inhibits().isEmpty(); }, kLaunchMs)) << app.output();
        EXPECT_EQ(app.says("does not answer"), c.silentAtStart) << app.output();
        EXPECT_EQ(app.says("answers now"), c.silentAtStart) << app.output();
        EXPECT_TRUE(app.end()) << app.output();
    }
}

} // namespace session_bus_launch
