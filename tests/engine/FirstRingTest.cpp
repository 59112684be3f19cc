// The real program on a fresh home folder: GStreamer first builds its plugin
// registry there, which a plugin that loads slowly makes take seconds (as a
// busy machine does). The first ring comes due a while after the launch.
#include "StoreFile.h"
#include "tests/common/PrivatePulse.h"
#include "tests/common/TestSupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// Named: the test programs are unity builds.
namespace first_ring {

using testsupport::kBusyMs;

// Longer than a sound may take to start before it says it did not.
constexpr int kPluginLoadMs = 8000;
// The launch, before the alarm's time: the registry built, with room to spare.
constexpr int kLaunchAheadMs = 20000;

// Started well ahead of the ring, the sound system's start is done by then:
// the ring is heard without saying that its sound did not start.
TEST(FirstRing, OnAFreshHomeFolderTheFirstRingIsHeardWithoutWaitingForTheSoundSystemsStart)
{
    const QString program = testsupport::appProgram();
    ASSERT_FALSE(program.isEmpty());
    testsupport::PulseStreams streams(QString::fromLocal8Bit(qgetenv("PULSE_SERVER")));
    ASSERT_TRUE(streams.watching()) << streams.failure().toStdString();
    QTemporaryDir dir;
    const QString data = dir.filePath(QStringLiteral("data"));
    const QString store = data + QStringLiteral("/AlarmClockApp.sqlite");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QProcess app;
    app.setProcessChannelMode(QProcess::MergedChannels);
    app.setProcessEnvironment(env);
    const auto ending = qScopeGuard([&] {
        app.terminate();
        app.waitForFinished(kBusyMs);
    });

    // A store after its first launch (in the test's own home), with
    // Background Alarms off: the app ends at the test's end without a
    // notifier.
    app.start(program, {QStringLiteral("--data-dir"), data, QStringLiteral("--screenshot"), dir.filePath(QStringLiteral("seed.png"))});
    ASSERT_TRUE(app.waitForFinished(kBusyMs));
    const std::string seeding = app.readAll().toStdString();
    ASSERT_EQ(storedRunCount(store).toStdString(), "1") << seeding;
    storeRows(store, QStringLiteral("UPDATE Settings SET Value = '0' WHERE Key = 'SETTING_MISC_BACKGROUND_ALARMS_ON'"));
    const QDateTime now = QDateTime::currentDateTime();
    QDateTime due(now.date(), QTime(now.time().hour(), now.time().minute()));
    do
        due = due.addSecs(60);
    while (now.msecsTo(due) < kLaunchAheadMs + 2000);
    storeOneTimeAlarm(store, due, now);

    const QString home = dir.filePath(QStringLiteral("home"));
    ASSERT_TRUE(QDir().mkpath(home));
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    env.insert(QStringLiteral("GST_PLUGIN_PATH"), QStringLiteral(ALARMCLOCK_SLOW_PLUGIN_DIR));
    env.insert(QStringLiteral("ALARMCLOCK_TEST_PLUGIN_LOAD_MS"), QString::number(kPluginLoadMs));
    app.setProcessEnvironment(env);
    ASSERT_TRUE(testsupport::waitUntil([&] { return QDateTime::currentDateTime().msecsTo(due) <= kLaunchAheadMs; }, 120000));
    const int made = streams.everMade();
    app.start(program, {QStringLiteral("--data-dir"), data});
    QString output;
    const auto read = [&] {
        app.waitForReadyRead(20);
        output += QString::fromLocal8Bit(app.readAll());
        return output;
    };
    ASSERT_TRUE(testsupport::waitUntil([&] {
        return read().contains(QStringLiteral("******FIRE ALARM*******")) || app.state() == QProcess::NotRunning;
    }, kBusyMs)) << output.toStdString();
    ASSERT_TRUE(output.contains(QStringLiteral("******FIRE ALARM*******"))) << output.toStdString();
    EXPECT_TRUE(testsupport::waitUntil([&] { return streams.aliveAmongMadeAfter(made) >= 1; }, kBusyMs))
        << "heard\n" << read().toStdString();
    EXPECT_FALSE(read().contains(QStringLiteral("did not start"))) << output.toStdString();
    EXPECT_TRUE(QFile::exists(home + QStringLiteral("/.cache/gstreamer-1.0"))) << "the registry was built in the fresh home";

    app.terminate();
    EXPECT_TRUE(app.waitForFinished(kBusyMs));
    EXPECT_EQ(app.exitCode(), 0) << read().toStdString();
}

} // namespace first_ring
