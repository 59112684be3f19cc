#include <gtest/gtest.h>

#ifdef ALARMCLOCK_TEST_GUI
#include <QApplication>
#else
#include <QCoreApplication>
#endif
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdlib>

// Every test executable runs offscreen with its own throw-away XDG home, so
// no test reads or writes a real user's files. Areas that link no GUI
// library get a core application.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QTemporaryDir home;
    const QByteArray base = home.path().toUtf8();
    for (const char* var : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
        qputenv(var, base + "/" + var);
    qputenv("XDG_RUNTIME_DIR", base + "/runtime");
    // Folders found through the home directory (pictures, music) too.
    qputenv("HOME", base + "/home");
#ifdef ALARMCLOCK_TEST_GUI
    QApplication app(argc, argv);
#else
    QCoreApplication app(argc, argv);
#endif
    QCoreApplication::setOrganizationName(QStringLiteral("alarmclock-tests"));
    QCoreApplication::setApplicationName(QStringLiteral("alarmclock-tests"));
    return RUN_ALL_TESTS();
}
