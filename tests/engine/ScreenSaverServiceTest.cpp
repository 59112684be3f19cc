// The real program on a private session bus whose screen-saver service, a
// recording stand-in, starts only after the app.
#include "StoreFile.h"
#include "tests/common/FakeScreenSaver.h"
#include "tests/common/PrivateDBus.h"
#include "tests/common/TestSupport.h"

#include "platform/foundation/DataDirectoryLock.h"

#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

TEST(ScreenSaverService, OneThatStartsAfterTheAppIsAskedToKeepTheScreenOn)
{
    // The test needs the built program's path; an empty path stops the test here.
    ASSERT_FALSE(testsupport::appProgram().isEmpty());
    testsupport::PrivateDBus dbus(QStringLiteral("screen-saver-service-test"));
    ASSERT_TRUE(dbus.ok()) << qPrintable(dbus.failure());
    // The recording service is created on the private bus but not started until later, so the app
    // comes up while the service is absent.
    testsupport::FakeScreenSaver service(dbus.bus());
    ASSERT_TRUE(service.ok());
    QTemporaryDir dir;

    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // The app talks only to the private bus, where the fake service will appear.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), dbus.address());
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::MergedChannels);
    app.start(testsupport::appProgram(), {QStringLiteral("--data-dir"), dir.path()});
    // Kills the app if an assertion ends the test early, so no process outlives the test while
    // holding its data directory.
    const auto ending = qScopeGuard([&] {
        if (app.state() != QProcess::NotRunning) {
            app.kill();
            app.waitForFinished(30000);
        }
    });
    // Up: its store is made.
    const QString store = dir.filePath(QStringLiteral("AlarmClockApp.sqlite"));
    // A run count of 1 in the store shows that the app is up; on a timeout, the app's merged
    // output is printed.
    ASSERT_TRUE(testsupport::waitUntil([&] { return storedRunCount(store) == QStringLiteral("1"); }, 60000))
        << app.readAll().toStdString();
    // The desktop's service comes a few seconds after the app.
    testsupport::waitUntil([] { return false; }, 3000);
    // The three-second wait above, whose condition never holds, gives the app time in which it
    // could have asked too early.
    EXPECT_TRUE(service.inhibits().isEmpty());
    ASSERT_TRUE(service.start());
    // The app must notice the service that starts late and ask it to inhibit within 30 seconds.
    EXPECT_TRUE(testsupport::waitUntil([&] { return !service.inhibits().isEmpty(); }, 30000)) << app.readAll().toStdString();

    app.terminate();
    ASSERT_TRUE(app.waitForFinished(30000));
    EXPECT_EQ(app.exitCode(), 0) << app.readAll().toStdString();
    // A holder pid of 0 means that no process still holds the data directory's lock.
    EXPECT_EQ(platform::DataDirectoryLock(dir.path()).holderPid(), 0) << "nothing left running on the data directory";
}

} // namespace
