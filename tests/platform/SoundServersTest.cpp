#include "tests/common/PrivatePulse.h"
#include "tests/common/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <unistd.h>

using testsupport::PrivatePulse;

namespace {

// pactl's request of the server's facts, started against `server`.
void askForInfo(QProcess& pactl, const QString& server)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    pactl.setProcessEnvironment(env);
    pactl.setProcessChannelMode(QProcess::MergedChannels);
    pactl.start(QStringLiteral("pactl"), {QStringLiteral("--server"), server, QStringLiteral("info")});
}

// What the server said about itself; empty when it did not answer.
QString info(const QString& server)
{
    return QString::fromLocal8Bit(testsupport::PulseStreams::pactl(server, {QStringLiteral("info")}, 60000).value_or(QByteArray()));
}

// A stream that plays silence to the server until it is ended.
struct EndlessStream {
    explicit EndlessStream(const QString& server)
    {
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.start(QStringLiteral("pacat"), {QStringLiteral("--server"), server, QStringLiteral("/dev/zero")});
    }
    ~EndlessStream()
    {
        process.terminate();
        process.waitForFinished();
    }
    QProcess process;
};

const char* const kCrashingOwnerVariable = "ALARMCLOCK_TEST_PULSE_OWNER_FOLDER";

} // namespace

// The whole suite plays to a server of its own with one null sink: sound
// paths meet a real server, and none of the machine's.
TEST(SoundServersTest, EveryTestProgramPlaysToAServerOfItsOwn)
{
    ASSERT_TRUE(qEnvironmentVariableIsEmpty(testsupport::kNoPrivatePulseVariable)) << testsupport::withoutPrivatePulse();
    const QString server = QString::fromLocal8Bit(qgetenv("PULSE_SERVER"));
    ASSERT_TRUE(server.startsWith(QStringLiteral("unix:") + QDir::tempPath())) << qPrintable(server);
    const QString facts = info(server);
    EXPECT_TRUE(facts.contains(QStringLiteral("Default Sink: speakers"))) << qPrintable(server) << "\n" << qPrintable(facts);
}

// Each stream a server is given is counted as it comes, and the streams it
// has now are told apart from those it ever had.
TEST(SoundServersTest, APrivatePulseCountsTheStreamsPlayedToIt)
{
    PrivatePulse pulse;
    ASSERT_TRUE(pulse.running()) << qPrintable(pulse.failure());
    EXPECT_TRUE(info(pulse.server()).contains(QStringLiteral("Default Sink: speakers")));
    EXPECT_EQ(pulse.streams(), 0);
    EXPECT_EQ(pulse.streamsEverMade(), 0);
    {
        EndlessStream first(pulse.server());
        EndlessStream second(pulse.server());
        EXPECT_TRUE(testsupport::waitUntil([&] { return pulse.streamsEverMade() == 2; }, 60000)) << pulse.streamsEverMade();
        EXPECT_EQ(pulse.streams(), 2);
        first.process.terminate();
        EXPECT_TRUE(testsupport::waitUntil([&] { return pulse.streams() == 1; }, 60000)) << pulse.streams();
        // As the events tell it, too.
        EXPECT_TRUE(testsupport::waitUntil([&] { return pulse.watch()->aliveAmongMadeAfter(0) == 1; }, 60000));
    }
    EXPECT_TRUE(testsupport::waitUntil([&] { return pulse.streams() == 0; }, 60000)) << pulse.streams();
    EXPECT_TRUE(testsupport::waitUntil([&] { return pulse.watch()->aliveAmongMadeAfter(0) == 0; }, 60000));
    EndlessStream third(pulse.server());
    EXPECT_TRUE(testsupport::waitUntil([&] { return pulse.streamsEverMade() == 3; }, 60000)) << pulse.streamsEverMade();
    EXPECT_EQ(pulse.streams(), 1);
    EXPECT_TRUE(testsupport::waitUntil([&] { return pulse.watch()->aliveAmongMadeAfter(2) == 1; }, 60000));
    EXPECT_EQ(pulse.watch()->aliveAmongMadeAfter(3), 0);
}

// A server ends with its owner: at the end of its scope, and when the
// process that owns it is killed (a crash runs no destructor).
TEST(SoundServersTest, APrivatePulseEndsWithItsOwner)
{
    QString server;
    {
        PrivatePulse pulse;
        ASSERT_TRUE(pulse.running()) << qPrintable(pulse.failure());
        server = pulse.server();
    }
    EXPECT_TRUE(info(server).isEmpty()) << "it still answers";

    QTemporaryDir dir;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kCrashingOwnerVariable), dir.path() + QStringLiteral("/pulse"));
    env.insert(QStringLiteral("TMPDIR"), dir.path()); // the child's own home goes with this test's
    QProcess child;
    child.setProcessEnvironment(testsupport::childTestEnvironment(env));
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                testsupport::childTestArguments(QStringLiteral("SoundServersTest.DISABLED_KilledWhileItOwnsAPrivatePulse")));
    ASSERT_TRUE(child.waitForFinished(120000));
    const QString out = QString::fromLocal8Bit(child.readAll());
    ASSERT_EQ(child.exitStatus(), QProcess::CrashExit) << qPrintable(out);
    ASSERT_TRUE(out.contains(QStringLiteral("serving unix:"))) << qPrintable(out);
    const QString owned = QStringLiteral("unix:") + dir.path() + QStringLiteral("/pulse/native");
    EXPECT_TRUE(testsupport::waitUntil([&] { return info(owned).isEmpty(); }, 60000)) << "it outlived its owner";
}

TEST(SoundServersTest, DISABLED_KilledWhileItOwnsAPrivatePulse)
{
    const QString folder = QString::fromLocal8Bit(qgetenv(kCrashingOwnerVariable));
    if (folder.isEmpty())
        GTEST_SKIP() << "run by the test above, in a child process";
    PrivatePulse pulse(folder);
    ASSERT_TRUE(pulse.running()) << qPrintable(pulse.failure());
    std::printf("serving %s\n", qPrintable(pulse.server()));
    std::fflush(stdout);
    ::kill(::getpid(), SIGKILL);
}

// The servers a sound path can meet, as a client sees each: one that
// answers, one that takes the connection and never answers, and none.
TEST(SoundServersTest, EachKindOfServerMeetsAClientAsItShould)
{
    PrivatePulse pulse;
    ASSERT_TRUE(pulse.running()) << qPrintable(pulse.failure());
    testsupport::HungSoundServer hung;
    ASSERT_TRUE(hung.listening());
    QTemporaryDir nowhere;
    enum Outcome { Answers, Hangs, Fails };
    const struct {
        const char* name;
        QString server;
        Outcome outcome;
    } cases[] = {
        {"private", pulse.server(), Answers},
        {"hung", hung.server(), Hangs},
        {"dead", testsupport::deadSoundServer(nowhere.path()), Fails},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QProcess pactl;
        askForInfo(pactl, c.server);
        if (c.outcome == Hangs) {
            // Neither an answer nor a refusal in this time (libpulse gives up
            // after about 30 s).
            EXPECT_FALSE(pactl.waitForFinished(3000)) << pactl.readAll().toStdString();
            pactl.kill();
            pactl.waitForFinished();
            continue;
        }
        ASSERT_TRUE(pactl.waitForFinished(60000));
        EXPECT_EQ(pactl.exitCode() == 0, c.outcome == Answers) << pactl.readAll().toStdString();
    }
}
