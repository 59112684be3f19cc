// A second launch on a data directory in use shows the copy that runs, as a
// second tap on the icon does, and ends well.
#include "OtherUser.h"
#include "StoreFile.h"
#include "tests/common/AppFixture.h"
#include "tests/common/LockHolder.h"

#include "platform/foundation/DataDirectoryLock.h"
#include "platform/foundation/PrivateSocket.h"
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

void startApp(QProcess& p, const QString& dataDir, const QStringList& more = {})
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(testsupport::appProgram(), QStringList{QStringLiteral("--data-dir"), dataDir} + more);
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

// A launch on a data directory whose holder is ending (its main thread has
// ended while another thread keeps the lock, as a copy closed or killed on
// a starved machine does) waits for it, says so once naming it, and starts
// once it has ended: a screenshot too, and beside an ending holder at the
// notifier's socket, which is not asked. A holder whose main thread lives
// is named and refused, as a copy that does not answer.
TEST(SecondLaunchProcess, ALaunchWaitsForTheCopyThatIsEndingAndStartsOnceItHasEnded)
{
    ASSERT_FALSE(testsupport::appProgram().isEmpty());
    const struct {
        const char* name;
        LockHolder::MainThread main;
        bool screenshot;
        bool atNotifiersSocket;
    } cases[] = {
        {"a screenshot, the holder's main thread ended", LockHolder::MainThread::Ends, true, false},
        {"a launch, the holder's main thread ended", LockHolder::MainThread::Ends, false, false},
        {"a launch, the holder's main thread ended, at the notifier's socket", LockHolder::MainThread::Ends, false, true},
        {"a screenshot, the holder's main thread lives", LockHolder::MainThread::Lives, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString store = dir.filePath(QStringLiteral("AlarmClockApp.sqlite"));
        const QString shot = dir.filePath(QStringLiteral("shot.png"));
        QString socket;
        if (c.atNotifiersSocket) {
            // Named as the program names it.
            const QString testName = QCoreApplication::applicationName();
            QCoreApplication::setApplicationName(QStringLiteral("alarmclock"));
            socket = platform::privateSocketPath(QStringLiteral("notifier"), dir.path());
            QCoreApplication::setApplicationName(testName);
        }
        LockHolder holder(dir.path(), c.main, socket);
        ASSERT_GT(holder.pid(), 0);

        QProcess launch;
        startApp(launch, dir.path(), c.screenshot ? QStringList{QStringLiteral("--screenshot"), shot} : QStringList{});
        const auto end = qScopeGuard([&] {
            launch.terminate();
            launch.waitForFinished(30000);
        });
        QString output;
        const auto said = [&](const QString& text) {
            output += QString::fromLocal8Bit(launch.readAll());
            return output.contains(text);
        };
        const QString waits = QStringLiteral("alarmclock: the data directory %1 is held by process %2, which is ending; "
                                             "starting once it has ended\n")
                                  .arg(dir.path())
                                  .arg(holder.pid());
        if (c.main == LockHolder::MainThread::Lives) {
            ASSERT_TRUE(launch.waitForFinished(testsupport::kBusyMs));
            EXPECT_TRUE(said(QStringLiteral("alarmclock: already running for the data directory %1 (process %2); not starting again")
                                 .arg(dir.path())
                                 .arg(holder.pid())))
                << output.toStdString();
            EXPECT_EQ(launch.exitCode(), 3) << output.toStdString();
            EXPECT_FALSE(output.contains(QStringLiteral("which is ending"))) << output.toStdString();
            continue;
        }
        testsupport::waitUntil([&] { return said(waits) || launch.state() == QProcess::NotRunning; }, testsupport::kBusyMs);
        if (!said(waits)) {
            ADD_FAILURE() << "it did not wait: " << output.toStdString();
            continue;
        }
        EXPECT_EQ(launch.state(), QProcess::Running) << "it waits\n" << output.toStdString();
        EXPECT_FALSE(QFile::exists(store)) << "nothing started meanwhile";

        holder.end();
        if (c.screenshot) {
            ASSERT_TRUE(launch.waitForFinished(testsupport::kBusyMs));
            said({});
            EXPECT_EQ(launch.exitStatus(), QProcess::NormalExit);
            EXPECT_EQ(launch.exitCode(), 0) << output.toStdString();
            EXPECT_TRUE(QFile::exists(shot));
        } else {
            const bool started = testsupport::waitUntil([&] {
                said({});
                return storedRunCount(store) == QStringLiteral("1");
            }, testsupport::kBusyMs);
            EXPECT_TRUE(started) << output.toStdString();
            EXPECT_EQ(launch.state(), QProcess::Running) << output.toStdString();
        }
        EXPECT_EQ(output.count(waits), 1) << "said once\n" << output.toStdString();
        EXPECT_FALSE(output.contains(QStringLiteral("already running"))) << output.toStdString();
        if (c.atNotifiersSocket) {
            EXPECT_TRUE(output.contains(QStringLiteral("The notifier (process %1) is ending: it cannot answer").arg(holder.pid())))
                << output.toStdString();
            EXPECT_FALSE(output.contains(QStringLiteral("The notifier's answer cannot be read"))) << "it was not asked\n"
                                                                                                 << output.toStdString();
        }
    }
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
