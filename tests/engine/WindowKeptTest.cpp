#include "tests/common/TestSupport.h"
#include "StoreFile.h"

#include "platform/foundation/UserDefaults.h"

#include <QImage>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <csignal>

namespace {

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
    p.start(testsupport::appProgram(), QStringList{QStringLiteral("--data-dir"), dir} + more);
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
    p.start(testsupport::appProgram(), QStringList{QStringLiteral("--data-dir"), dir, QStringLiteral("--screenshot"), shot} + more);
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

namespace {

bool readExactly(QTcpSocket& s, qint64 n, QByteArray* out)
{
    out->clear();
    while (out->size() < n) {
        if (s.bytesAvailable() == 0 && !s.waitForReadyRead(5000))
            return false;
        out->append(s.read(n - out->size()));
    }
    return true;
}

quint32 bigEndian(const QByteArray& b, int at, int bytes)
{
    quint32 v = 0;
    for (int i = 0; i < bytes; ++i)
        v = (v << 8) | uchar(b[at + i]);
    return v;
}

// The framebuffer size a VNC viewer is told (RFB hand-shake, no password).
QSize vncScreenSize(quint16 port)
{
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, port);
    QByteArray b;
    if (!s.waitForConnected(2000) || !readExactly(s, 12, &b) || !b.startsWith("RFB "))
        return {};
    const int minor = b.mid(8, 3).toInt();
    s.write(b);
    if (minor >= 7) {
        if (!readExactly(s, 1, &b) || !readExactly(s, uchar(b[0]), &b) || !b.contains('\1'))
            return {};
        s.write("\1");
        if (minor >= 8 && (!readExactly(s, 4, &b) || bigEndian(b, 0, 4) != 0))
            return {};
    } else if (!readExactly(s, 4, &b) || bigEndian(b, 0, 4) != 1) {
        return {};
    }
    s.write("\1"); // shared
    if (!readExactly(s, 4, &b))
        return {};
    return QSize(int(bigEndian(b, 0, 2)), int(bigEndian(b, 2, 2)));
}

// The VNC screen the app serves with these arguments, ended once seen.
QSize servedVncScreen(const QString& dir, const QStringList& args)
{
    // A port asked for is taken here first, by a listener the system gave
    // a port: the app serves from a free one after it, and says which.
    QTcpServer taken;
    if (!taken.listen(QHostAddress::Any, 0)) {
        ADD_FAILURE() << "no port to take: " << taken.errorString().toStdString();
        return {};
    }
    const quint16 port = taken.serverPort();
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QLatin1String(v));
    p.setProcessEnvironment(env);
    p.start(testsupport::appProgram(), QStringList{QStringLiteral("--data-dir"), dir, QStringLiteral("--vnc-port"), QString::number(port)} + args);
    // Where it serves.
    QByteArray err;
    const bool told = testsupport::waitUntil([&] {
        p.waitForReadyRead(50);
        err += p.readAllStandardError();
        return err.contains("localhost:") && err.indexOf('\n', err.indexOf("localhost:")) > 0;
    }, 60000);
    QSize size;
    if (told) {
        const qsizetype at = err.indexOf("localhost:") + 10;
        const quint16 served = quint16(err.mid(at, err.indexOf('\n', at) - at).toInt());
        testsupport::waitUntil([&] { return (size = vncScreenSize(served)).isValid(); }, 60000);
    }
    EXPECT_TRUE(size.isValid()) << err.toStdString();
    p.terminate();
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished();
    }
    return size;
}

} // namespace

TEST(VncScreen, IsTheWindowsSizeAsItStarts)
{
    const struct {
        QStringList args;
        QSize size;
    } cases[] = {
        {{}, {320, 480}},
        {{QStringLiteral("--tall")}, {320, 568}},
        {{QStringLiteral("--orientation=3")}, {480, 320}},
        {{QStringLiteral("--tall"), QStringLiteral("--orientation"), QStringLiteral("4")}, {568, 320}},
        {{QStringLiteral("--window-size"), QStringLiteral("400x300"), QStringLiteral("--orientation=3")}, {400, 300}},
    };
    for (const auto& c : cases) {
        QTemporaryDir d;
        EXPECT_EQ(servedVncScreen(d.path(), c.args), c.size) << c.args.join(QLatin1Char(' ')).toStdString();
    }
    // Left on its side, it starts on its side.
    QTemporaryDir kept;
    EXPECT_EQ(servedVncScreen(kept.path(), {QStringLiteral("--orientation"), QStringLiteral("4")}), QSize(480, 320));
    EXPECT_EQ(servedVncScreen(kept.path(), {}), QSize(480, 320));
}
