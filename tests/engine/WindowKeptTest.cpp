#include "tests/common/TestSupport.h"
#include "StoreFile.h"

#include "platform/foundation/UserDefaults.h"

#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <csignal>

namespace {

QString app() { return QString::fromLocal8Bit(qgetenv("ALARMCLOCK_APP")); }

QProcessEnvironment offscreen()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

int runCount(const QString& dir)
{
    return queryStore(dir + QStringLiteral("/AlarmClockApp.sqlite"),
                      QStringLiteral("SELECT Value FROM Settings WHERE Key = 'SETTING_APP_RUN_COUNT'"))
        .toInt();
}

// Runs the app until its launch has been counted, then ends it as a logout would.
void runAndTerminate(const QString& dir, const QStringList& more)
{
    const int before = runCount(dir);
    QProcess p;
    p.setProcessEnvironment(offscreen());
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(app(), QStringList{QStringLiteral("--data-dir"), dir} + more);
    ASSERT_TRUE(testsupport::waitUntil([&] { return runCount(dir) == before + 1; }, 60000)) << p.readAll().toStdString();
    p.terminate();
    ASSERT_TRUE(p.waitForFinished(30000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAll().toStdString();
}

QSize screenshotSize(const QString& dir, const QStringList& more)
{
    const QString shot = dir + QStringLiteral("/s.png");
    QFile::remove(shot);
    QProcess p;
    p.setProcessEnvironment(offscreen());
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(app(), QStringList{QStringLiteral("--data-dir"), dir, QStringLiteral("--screenshot"), shot} + more);
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        ADD_FAILURE() << p.readAll().toStdString();
        return {};
    }
    return QImage(shot).size();
}

// The window's place and size as the app kept them.
QByteArray keptGeometry(const QString& dir)
{
    platform::UserDefaults defaults(dir + QStringLiteral("/Library/Preferences/alarmclock.ini"));
    return defaults.dictionaryForKey(QStringLiteral("WindowGeometry")).value(QStringLiteral("geometry")).toByteArray();
}

// Placed near (40, 50): Qt adds the frame it guesses for a window not shown.
::testing::AssertionResult placedAt40x50(const QByteArray& geometry, const QSize& size)
{
    QWidget probe;
    if (!probe.restoreGeometry(geometry))
        return ::testing::AssertionFailure() << "nothing kept";
    const QRect r = probe.geometry();
    if (r.size() != size || qAbs(r.x() - 40) > 4 || qAbs(r.y() - 50) > 4)
        return ::testing::AssertionFailure() << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
    return ::testing::AssertionSuccess();
}

} // namespace

TEST(WindowKept, TheTurnAndTheWindowsPlaceAndSizeComeBackAndTheCommandLineWins)
{
    QTemporaryDir d;
    // Lying on its side, the window placed by hand (Qt's own option here).
    runAndTerminate(d.path(), {QStringLiteral("--orientation"), QStringLiteral("3"), QStringLiteral("-qwindowgeometry"),
                               QStringLiteral("+40+50")});
    const QByteArray kept = keptGeometry(d.path());
    ASSERT_TRUE(placedAt40x50(kept, QSize(480, 320)));

    EXPECT_EQ(screenshotSize(d.path(), {}), QSize(480, 320)) << "still on its side";
    // A plain start puts the window where it was, and keeps it there.
    runAndTerminate(d.path(), {});
    EXPECT_EQ(keptGeometry(d.path()).toHex(), kept.toHex());

    // The command line wins, and a screenshot keeps nothing.
    EXPECT_EQ(screenshotSize(d.path(), {QStringLiteral("--orientation"), QStringLiteral("1")}), QSize(320, 480));
    EXPECT_EQ(screenshotSize(d.path(), {QStringLiteral("--window-size"), QStringLiteral("300x300")}), QSize(300, 300));
    EXPECT_EQ(screenshotSize(d.path(), {}), QSize(480, 320));
    // The tall screen has a window of its own, turned as the device is.
    EXPECT_EQ(screenshotSize(d.path(), {QStringLiteral("--tall")}), QSize(568, 320));

    // Stood upright again: a kept landscape window turns with it.
    runAndTerminate(d.path(), {QStringLiteral("--orientation"), QStringLiteral("1")});
    EXPECT_EQ(screenshotSize(d.path(), {}), QSize(320, 480));
    EXPECT_TRUE(placedAt40x50(keptGeometry(d.path()), QSize(320, 480)));
}
