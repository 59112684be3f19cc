// The real program's start: what it sets in its environment is set before
// the sound system starts on a thread of its own, reading the environment
// as it does (the web engine's settings too, which a first page would
// otherwise make while GStreamer may be starting). A plugin on a fresh
// home folder's first registry build writes down the environment that
// GStreamer's start was given.
#include "StoreFile.h"
#include "tests/common/TestSupport.h"

#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// Named: the test programs are unity builds.
namespace start_environment {

using testsupport::kBusyMs;

TEST(StartEnvironment, TheSoundSystemStartsWithTheEnvironmentTheAppSetsAtItsStart)
{
    const QString program = testsupport::appProgram();
    ASSERT_FALSE(program.isEmpty());
    // The values the app sets, from an environment without them.
    const QList<std::pair<QString, QByteArray>> set = {
        {QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"),
         "--disable-background-timer-throttling --disable-renderer-backgrounding --disable-backgrounding-occluded-windows"},
        {QStringLiteral("force_s3tc_enable"), "true"},
        {QStringLiteral("ORC_CODE"), "backup"},
    };
    QTemporaryDir dir;
    const QString seen = dir.filePath(QStringLiteral("environment"));
    const QString home = dir.filePath(QStringLiteral("home"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const auto& [name, value] : set)
        env.remove(name);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    // A registry to build, by GStreamer's own helper as by default.
    env.insert(QStringLiteral("GST_REGISTRY"), dir.filePath(QStringLiteral("registry.bin")));
    env.remove(QStringLiteral("GST_REGISTRY_UPDATE"));
    env.remove(QStringLiteral("GST_REGISTRY_FORK"));
    env.insert(QStringLiteral("GST_PLUGIN_PATH"), QStringLiteral(ALARMCLOCK_SLOW_PLUGIN_DIR));
    env.insert(QStringLiteral("ALARMCLOCK_TEST_PLUGIN_ENVIRONMENT"), seen);
    QProcess app;
    app.setProcessChannelMode(QProcess::MergedChannels);
    app.setProcessEnvironment(env);
    const auto ending = qScopeGuard([&] {
        app.terminate();
        if (!app.waitForFinished(kBusyMs)) {
            app.kill();
            app.waitForFinished();
        }
    });
    const QString data = dir.filePath(QStringLiteral("data"));
    app.start(program, {QStringLiteral("--data-dir"), data});
    ASSERT_TRUE(testsupport::waitUntil([&] { return QFile::exists(seen) || app.state() == QProcess::NotRunning; }, kBusyMs));
    QFile file(seen);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "GStreamer started\n" << app.readAll().toStdString();
    const QList<QByteArray> environment = file.readAll().split('\n');
    for (const auto& [name, value] : set) {
        SCOPED_TRACE(name.toStdString());
        const QByteArray prefix = name.toLatin1() + '=';
        QByteArrayList found;
        for (const QByteArray& line : environment)
            if (line.startsWith(prefix))
                found << line.mid(prefix.size());
        EXPECT_EQ(found.join(" | ").toStdString(), value.toStdString()) << "once, as the app sets it";
    }
    // Up, counted, and so past where it takes the termination signals.
    EXPECT_TRUE(testsupport::waitUntil(
        [&] { return storedRunCount(data + QStringLiteral("/AlarmClockApp.sqlite")) == QStringLiteral("1"); }, kBusyMs));
    app.terminate();
    EXPECT_TRUE(app.waitForFinished(kBusyMs));
    EXPECT_TRUE(app.exitStatus() == QProcess::NormalExit && app.exitCode() == 0) << app.readAll().toStdString();
}

} // namespace start_environment
