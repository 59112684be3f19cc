#include <gtest/gtest.h>

#include "ads/web/VODWebView.h"
#include "platform/media/AudioPlayer.h"
#include "platform/media/ProcessEnd.h"
#include "tests/common/PrivatePulse.h"

#include <QApplication>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

// The main of test executables that run web views: the ads' message schemes
// are known before the first web view loads the engine (as in the app, after
// the QApplication exists), and every page is gone before the application
// object goes. Otherwise as the shared main: offscreen, a throw-away XDG home
// per run.
int main(int argc, char** argv)
{
    // As the app's main does, before any thread.
    platform::prepareSoundEnvironment();
    VODWebView::prepareWebEngineEnvironment();
    ::testing::InitGoogleTest(&argc, argv);
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    if (qgetenv("QTWEBENGINE_DISABLE_SANDBOX").isEmpty())
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QTemporaryDir home;
    const QByteArray base = home.path().toUtf8();
    for (const char* var : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        qputenv(var, base + "/" + var);
    qputenv("XDG_RUNTIME_DIR", base + "/runtime");
    // Folders found through the home directory (pictures, music) too.
    qputenv("HOME", base + "/home");
    // These programs play no sound; what a page might play reaches no sound
    // server of the machine's.
    qputenv("PULSE_SERVER", testsupport::deadSoundServer(home.path()).toLocal8Bit());
    int result = 0;
    {
        QApplication app(argc, argv);
        VODWebView::registerCustomURLSchemes();
        QCoreApplication::setOrganizationName(QStringLiteral("alarmclock-tests"));
        QCoreApplication::setApplicationName(QStringLiteral("alarmclock-tests"));
        result = RUN_ALL_TESTS();
        VODWebView::destroyAllWebViews();
        if (!platform::endBackgroundWorkForExit(10000)) {
            std::fflush(nullptr);
            std::_Exit(result);
        }
    }
    return result;
}
