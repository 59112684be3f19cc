#include <gtest/gtest.h>

#ifdef ALARMCLOCK_TEST_GUI
#include "platform/media/AudioPlayer.h"
#include "platform/media/ProcessEnd.h"

#include <QApplication>
#else
#include "platform/foundation/Dispatch.h"

#include <QCoreApplication>
#endif
#include "tests/common/PrivatePulse.h"

#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <optional>

// Every test executable runs offscreen with its own throw-away XDG home, so
// no test reads or writes a real user's files, nor plays on the machine's
// sound servers. Areas that link no GUI library get a core application.
int main(int argc, char** argv)
{
#ifdef ALARMCLOCK_TEST_GUI
    platform::prepareSoundEnvironment(); // as the app's main does, before any thread
#endif
    ::testing::InitGoogleTest(&argc, argv);
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QTemporaryDir home;
    const QByteArray base = home.path().toUtf8();
    for (const char* var : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        qputenv(var, base + "/" + var);
    qputenv("XDG_RUNTIME_DIR", base + "/runtime");
    // Folders found through the home directory (pictures, music) too.
    qputenv("HOME", base + "/home");
    // No sound reaches a sound server of the machine's: sounds play to a
    // PulseAudio of this run's own with a null sink (started before any
    // thread: it is forked), or, without one, to a socket where none
    // listens. GStreamer never opens the JACK output (its client locks
    // shared memory of the whole machine).
    // A child run for one case of sound servers (hung, dead) is given its
    // own instead.
    const QByteArray given = qgetenv("ALARMCLOCK_TEST_SOUND_SERVER");
    std::optional<testsupport::PrivatePulse> pulse;
    if (!given.isEmpty()) {
        qputenv("PULSE_SERVER", given);
    } else if (pulse.emplace(home.path() + QStringLiteral("/pulse")); pulse->running()) {
        qputenv("PULSE_SERVER", pulse->server().toLocal8Bit());
        qunsetenv(testsupport::kNoPrivatePulseVariable);
    } else {
        const QString why = pulse->failure().section(QLatin1Char('\n'), 0, 0);
        std::fprintf(stderr, "No private PulseAudio, sounds go to a dead socket: %s\n", qPrintable(why));
        qputenv("PULSE_SERVER", testsupport::deadSoundServer(home.path()).toLocal8Bit());
        qputenv(testsupport::kNoPrivatePulseVariable, why.isEmpty() ? QByteArray("it did not start") : why.toLocal8Bit());
    }
    const QByteArray ranks = qgetenv("GST_PLUGIN_FEATURE_RANK");
    qputenv("GST_PLUGIN_FEATURE_RANK", (ranks.isEmpty() ? QByteArray() : ranks + ",") + "jackaudiosink:NONE");
#ifdef ALARMCLOCK_TEST_GUI
    QApplication app(argc, argv);
#else
    QCoreApplication app(argc, argv);
#endif
    QCoreApplication::setOrganizationName(QStringLiteral("alarmclock-tests"));
    QCoreApplication::setApplicationName(QStringLiteral("alarmclock-tests"));
    const int result = RUN_ALL_TESTS();
    // As the app ends: nothing of a test's may still run in the exit handlers.
#ifdef ALARMCLOCK_TEST_GUI
    const bool ended = platform::endBackgroundWorkForExit(10000);
#else
    const bool ended = platform::DispatchQueue::waitForAllQueues(10000);
#endif
    if (!ended) {
        std::fflush(nullptr);
        std::_Exit(result);
    }
    return result;
}
