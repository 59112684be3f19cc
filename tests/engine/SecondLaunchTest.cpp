// A second launch on a data directory in use shows the copy that runs, as a
// second tap on the icon does, and ends well.
#include "StoreFile.h"
#include "tests/common/AppFixture.h"

#include "platform/foundation/DataDirectoryLock.h"
#include "platform/foundation/RunningCopy.h"
#include "platform/ui/Window.h"

#include <QProcess>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

namespace {

void startApp(QProcess& p, const QString& dataDir)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(testsupport::appProgram(), {QStringLiteral("--data-dir"), dataDir});
}

// The copy that runs is this test's app with its real window, minimised;
// the later launch is the real program.
class SecondLaunch : public LaunchedAppTest {};

TEST_F(SecondLaunch, BringsTheMinimisedWindowOfTheRunningCopyBackAndEndsWell)
{
    ASSERT_FALSE(testsupport::appProgram().isEmpty());
    launch();
    platform::Window* window = delegate->window();
    platform::DataDirectoryLock held(dir.path());
    ASSERT_TRUE(held.tryLock()) << held.errorString().toStdString();
    // Named as the program names itself, so that its launches find this copy.
    const QString testName = QCoreApplication::applicationName();
    QCoreApplication::setApplicationName(QStringLiteral("alarmclock"));
    const auto restore = qScopeGuard([testName] {
        platform::RunningCopy::close();
        QCoreApplication::setApplicationName(testName);
    });
    ASSERT_TRUE(platform::RunningCopy::listen(dir.path(), [] { platform::raiseKeyWindow(); }));
    window->showMinimized();
    ASSERT_TRUE(testsupport::waitUntil([&] { return window->isMinimized(); }));
    ASSERT_EQ(platform::Application::shared().state(), platform::Application::State::Background);

    QProcess second;
    startApp(second, dir.path());
    ASSERT_TRUE(testsupport::waitUntil([&] { return second.state() == QProcess::NotRunning; }, 30000));
    const QString output = QString::fromLocal8Bit(second.readAll());
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("already running for the data directory ") + dir.path())) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("its window is brought to the front"))) << output.toStdString();

    EXPECT_FALSE(window->isMinimized());
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(platform::Application::shared().state(), platform::Application::State::Active) << "back in front";
    EXPECT_TRUE(testsupport::waitUntil([&] { return window->isActiveWindow(); }));
    EXPECT_TRUE(held.isLocked()) << "the running copy keeps its data directory";
}

TEST(SecondLaunchProcess, ASecondLaunchShowsTheRunningAppChangesNothingAndExitsZero)
{
    ASSERT_FALSE(testsupport::appProgram().isEmpty());
    QTemporaryDir dir;
    QProcess first;
    startApp(first, dir.path());
    const auto endFirst = qScopeGuard([&] {
        first.terminate();
        first.waitForFinished(30000);
    });
    ASSERT_TRUE(testsupport::waitUntil([&] { return storedRunCount(dir.path() + QStringLiteral("/AlarmClockApp.sqlite")) == QStringLiteral("1"); }, 60000)) << "the first is up";

    // At once, while the first may still be finishing its start.
    QProcess second;
    startApp(second, dir.path());
    ASSERT_TRUE(testsupport::waitUntil([&] { return second.state() == QProcess::NotRunning; }, 30000));
    const QString output = QString::fromLocal8Bit(second.readAll());
    EXPECT_EQ(second.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(QStringLiteral("its window is brought to the front"))) << output.toStdString();

    QByteArray firstOutput;
    EXPECT_TRUE(testsupport::waitUntil([&] {
        firstOutput += first.readAll();
        return firstOutput.contains("Another launch asked for the window");
    }));
    EXPECT_EQ(first.state(), QProcess::Running);
    EXPECT_EQ(storedRunCount(dir.path() + QStringLiteral("/AlarmClockApp.sqlite")), QStringLiteral("1")) << "the second did not run on the store";

    // A first copy that cannot answer (held still here, as a hung one):
    // the later launch says what it said before and ends with status 3.
    ASSERT_EQ(::kill(pid_t(first.processId()), SIGSTOP), 0);
    const auto resume = qScopeGuard([&] { ::kill(pid_t(first.processId()), SIGCONT); });
    QProcess third;
    startApp(third, dir.path());
    ASSERT_TRUE(testsupport::waitUntil([&] { return third.state() == QProcess::NotRunning; }, 30000));
    const QString refused = QString::fromLocal8Bit(third.readAll());
    EXPECT_EQ(third.exitCode(), 3) << refused.toStdString();
    EXPECT_TRUE(refused.contains(QStringLiteral("already running for the data directory %1 (process %2); not starting again")
                                     .arg(dir.path())
                                     .arg(first.processId())))
        << refused.toStdString();
    EXPECT_EQ(storedRunCount(dir.path() + QStringLiteral("/AlarmClockApp.sqlite")), QStringLiteral("1"));
}

} // namespace
