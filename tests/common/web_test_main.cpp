#include <gtest/gtest.h>

#include "ads/web/VODWebView.h"

#include <QApplication>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdlib>

// The main of test executables that run web views: the web schemes must be
// registered before the QApplication exists, and every page must be gone
// before it goes. Otherwise as the shared main: offscreen, a throw-away XDG
// home per run.
int main(int argc, char** argv)
{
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
    VODWebView::registerCustomURLSchemes();
    int result = 0;
    {
        QApplication app(argc, argv);
        QCoreApplication::setOrganizationName(QStringLiteral("alarmclock-tests"));
        QCoreApplication::setApplicationName(QStringLiteral("alarmclock-tests"));
        result = RUN_ALL_TESTS();
        VODWebView::destroyAllWebViews();
    }
    return result;
}
