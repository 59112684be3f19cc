// A second launch on a data directory in use shows the copy that runs, as a
// second tap on the icon does, and ends well.
#include "OtherUser.h"
#include "StoreFile.h"
#include "tests/common/AppFixture.h"

#include "platform/foundation/DataDirectoryLock.h"
#include "platform/foundation/RunningCopy.h"
#include "platform/ui/Window.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <vector>

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>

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

// Connections to the app's socket opened by the thousand and held, far
// more than the app has descriptors (its limit lowered to 256): the alarm
// still rings with its sound, and its ring is saved.
TEST(SecondLaunchProcess, HeldConnectionsLeaveTheRingTheStoreAndTheSoundTheirDescriptors)
{
    ASSERT_FALSE(testsupport::appProgram().isEmpty());
    QTemporaryDir dir;
    const QString store = dir.path() + QStringLiteral("/AlarmClockApp.sqlite");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")); // no desktop: a sound that fails is said in the output
    {
        QProcess seed;
        seed.setProcessEnvironment(env);
        seed.start(testsupport::appProgram(), {QStringLiteral("--data-dir"), dir.path(), QStringLiteral("--screenshot"), dir.path() + QStringLiteral("/seed.png")});
        ASSERT_TRUE(seed.waitForFinished(60000));
        ASSERT_EQ(seed.exitCode(), 0) << seed.readAll().toStdString();
    }
    storeRows(store, QStringLiteral("UPDATE Settings SET Value = '0' WHERE Key = 'SETTING_MISC_BACKGROUND_ALARMS_ON'"));
    const QDateTime now = QDateTime::currentDateTime();
    QDateTime due(now.date(), QTime(now.time().hour(), now.time().minute()));
    due = due.addSecs(now.secsTo(due.addSecs(60)) < 15 ? 120 : 60);
    storeOneTimeAlarm(store, due, now);

    QProcess running;
    running.setProcessEnvironment(env);
    running.setProcessChannelMode(QProcess::MergedChannels);
    running.setChildProcessModifier([] {
        const rlimit few{256, 256};
        ::setrlimit(RLIMIT_NOFILE, &few);
    });
    running.start(testsupport::appProgram(), {QStringLiteral("--data-dir"), dir.path()});
    std::vector<int> held;
    const auto end = qScopeGuard([&] {
        for (const int fd : held)
            ::close(fd);
        running.terminate();
        running.waitForFinished(30000);
    });
    ASSERT_TRUE(testsupport::waitUntil([&] { return storedRunCount(store) == QStringLiteral("2"); }, 60000)) << "the app starts";
    QString path;
    ASSERT_TRUE(testsupport::waitUntil([&] { return !(path = otheruser::socketFileOf(QStringLiteral("app"), dir.path())).isEmpty(); }));
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    ASSERT_LT(size_t(name.size()), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, name.constData(), size_t(name.size()));

    // As many as will connect, again and again: those the app dropped are
    // opened anew, up to 2,000 held at once.
    const auto holdMore = [&] {
        std::erase_if(held, [](int fd) {
            pollfd p {fd, POLLIN, 0};
            if (::poll(&p, 1, 0) == 0)
                return false;
            ::close(fd);
            return true;
        });
        while (held.size() < 2000) {
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
                if (fd >= 0)
                    ::close(fd);
                return;
            }
            held.push_back(fd);
        }
    };
    QByteArray output;
    const auto rung = [&] {
        holdMore();
        output += running.readAll();
        return output.contains("******FIRE ALARM*******") || running.state() != QProcess::Running;
    };
    ASSERT_TRUE(testsupport::waitUntil(rung, 150000)) << output.toStdString();
    // A few seconds of the ring, still under siege.
    QDeadlineTimer ringing(5000);
    testsupport::waitUntil([&] { return !rung() || ringing.hasExpired(); }, 10000);

    EXPECT_EQ(running.state(), QProcess::Running) << output.toStdString();
    EXPECT_FALSE(storeRows(store, QStringLiteral("SELECT LastRungDateTime FROM Alarm WHERE ID = 1")).value(0).isEmpty())
        << "the ring was saved\n" << output.toStdString();
    // Heard, or silent only for want of a sound output on this machine.
    for (const QByteArray& line : output.split('\n')) {
        if (line.contains("ringing without sound")) {
            EXPECT_TRUE(line.endsWith("no sound output was found.")) << line.toStdString();
        }
    }
    EXPECT_FALSE(output.contains("Changes cannot be saved")) << output.toStdString();
}

} // namespace
