#include "tests/common/HeldStore.h"
#include "tests/common/TestSupport.h"
#include "StoreFile.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <optional>

namespace {

// Runs the real program the way a person would.
struct AppRun {
    int exitCode;
    QString output;
};

AppRun runApp(const QStringList& args)
{
    QProcess p;
    p.setProgram(QString::fromLocal8Bit(qgetenv("ALARMCLOCK_APP")));
    p.setArguments(args);
    p.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(env);
    p.start();
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        return {-1, QString::fromLocal8Bit(p.readAll())};
    }
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromLocal8Bit(p.readAll())};
}

QString query(const QString& file, const QString& sql) { return queryStore(file, sql); }

TEST(AppProcess, TwoRunsSeedOnceAndCountLaunches)
{
    ASSERT_FALSE(qgetenv("ALARMCLOCK_APP").isEmpty());
    QTemporaryDir d;
    const QString shot = d.path() + QStringLiteral("/s.png");
    const QString store = d.path() + QStringLiteral("/AlarmClockApp.sqlite");

    AppRun first = runApp({QStringLiteral("--data-dir"), d.path(), QStringLiteral("--screenshot"), shot});
    ASSERT_EQ(first.exitCode, 0) << first.output.toStdString();
    EXPECT_EQ(query(store, QStringLiteral("SELECT COUNT(*) FROM Settings")), QStringLiteral("23"));
    EXPECT_EQ(query(store, QStringLiteral("SELECT COUNT(*) FROM DefaultAlarmSettings")), QStringLiteral("1"));
    EXPECT_EQ(query(store, QStringLiteral("SELECT Value FROM Settings WHERE Key = 'SETTING_APP_RUN_COUNT'")), QStringLiteral("1"));
    QImage img(shot);
    ASSERT_FALSE(img.isNull());
    EXPECT_EQ(img.size(), QSize(320, 480));
    // The first-run alert dims the clock and draws its light box in the middle.
    EXPECT_GT(qGray(img.pixel(160, 240)), 200);

    AppRun second = runApp({QStringLiteral("--data-dir"), d.path(), QStringLiteral("--screenshot"), shot, QStringLiteral("--tall")});
    ASSERT_EQ(second.exitCode, 0) << second.output.toStdString();
    EXPECT_EQ(query(store, QStringLiteral("SELECT Value FROM Settings WHERE Key = 'SETTING_APP_RUN_COUNT'")), QStringLiteral("2"));
    EXPECT_EQ(query(store, QStringLiteral("SELECT COUNT(*) FROM Settings")), QStringLiteral("23"));
    EXPECT_EQ(QImage(shot).size(), QSize(320, 568));
}

// Every file under the directory with a digest of its bytes.
QStringList snapshot(const QString& dir)
{
    QStringList out;
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile f(path);
        const QByteArray digest =
            f.open(QIODevice::ReadOnly) ? QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha1).toHex() : QByteArray();
        out << QDir(dir).relativeFilePath(path) + QLatin1Char(' ') + QString::fromLatin1(digest);
    }
    out.sort();
    return out;
}

// True once every thread of the process has stopped.
bool isStopped(qint64 pid)
{
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    const QStringList ids = tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    if (ids.isEmpty())
        return false;
    for (const QString& id : ids) {
        QFile stat(tasks.filePath(id + QStringLiteral("/stat")));
        if (!stat.open(QIODevice::ReadOnly))
            return false;
        const QByteArray line = stat.readAll();
        const qsizetype end = line.lastIndexOf(')');
        if (end < 0 || line.mid(end + 2, 1) != "T")
            return false;
    }
    return true;
}

TEST(AppProcess, ASecondCopyOnTheSameDataDirectoryIsRefusedAndChangesNothing)
{
    QTemporaryDir d;
    const QString store = d.path() + QStringLiteral("/AlarmClockApp.sqlite");
    QProcess first;
    first.setProgram(QString::fromLocal8Bit(qgetenv("ALARMCLOCK_APP")));
    first.setArguments({QStringLiteral("--data-dir"), d.path()});
    first.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    first.setProcessEnvironment(env);
    first.start();
    ASSERT_TRUE(first.waitForStarted());
    // Up once its launch has been counted.
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            return QFile::exists(store)
                && query(store, QStringLiteral("SELECT Value FROM Settings WHERE Key = 'SETTING_APP_RUN_COUNT'")) == QStringLiteral("1");
        },
        60000));
    // Held still (and still holding its lock), so every change is the second's.
    ASSERT_EQ(::kill(pid_t(first.processId()), SIGSTOP), 0);
    ASSERT_TRUE(testsupport::waitUntil([&] { return isStopped(first.processId()); }));
    const QStringList before = snapshot(d.path());

    const QString shot = d.path() + QStringLiteral("/second.png");
    AppRun second = runApp({QStringLiteral("--data-dir"), d.path(), QStringLiteral("--screenshot"), shot});
    EXPECT_NE(second.exitCode, 0);
    EXPECT_TRUE(second.output.contains(QStringLiteral("already running for the data directory"))) << second.output.toStdString();
    EXPECT_TRUE(second.output.contains(QString::number(first.processId()))) << "names the running copy";
    EXPECT_EQ(snapshot(d.path()), before) << "the store, settings and reports are as the first copy left them";
    EXPECT_EQ(query(store, QStringLiteral("SELECT Value FROM Settings WHERE Key = 'SETTING_APP_RUN_COUNT'")), QStringLiteral("1"));

    // A copy that was killed leaves its lock behind; the next start takes it.
    first.kill();
    first.waitForFinished();
    AppRun third = runApp({QStringLiteral("--data-dir"), d.path(), QStringLiteral("--screenshot"), shot});
    EXPECT_EQ(third.exitCode, 0) << third.output.toStdString();
    EXPECT_EQ(query(store, QStringLiteral("SELECT Value FROM Settings WHERE Key = 'SETTING_APP_RUN_COUNT'")), QStringLiteral("2"));
}

// A launch on a data directory that nobody holds looks into no other
// process, whatever its lock file names: a descriptor of another's on a
// hung network or FUSE mount would hold the launch there, and with it every
// alarm. Every file the launch names is seen through strace.
TEST(AppProcess, ALaunchOnADataDirectoryNobodyHoldsLooksIntoNoOtherProcess)
{
    const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
    ASSERT_FALSE(strace.isEmpty()) << "strace is needed (scripts/deps.sh test installs it)";
    const struct {
        const char* what;
        QByteArray lockFile;
    } cases[] = {
        {"nothing left", {}},
        {"the id of a live process left in the lock file", QByteArray::number(::getpid()) + '\n'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir d;
        const QString lockFile = d.path() + QStringLiteral("/.instance.lock");
        if (!c.lockFile.isEmpty()) {
            QFile f(lockFile);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.lockFile);
        }
        const QString trace = d.path() + QStringLiteral("/launch.trace");
        QProcess traced;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        traced.setProcessEnvironment(env);
        traced.setProcessChannelMode(QProcess::MergedChannels);
        traced.start(strace, {QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-e"), QStringLiteral("trace=%file,flock"),
                              QStringLiteral("-o"), trace, testsupport::appProgram(), QStringLiteral("--data-dir"), d.path()});
        const auto end = qScopeGuard([&] {
            traced.kill();
            traced.waitForFinished();
        });
        // Up once its launch has been counted, holding the directory.
        qint64 app = 0;
        ASSERT_TRUE(testsupport::waitUntil(
            [&] {
                QFile f(lockFile);
                app = f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().toLongLong() : 0;
                return app > 0 && app != ::getpid() && storedRunCount(d.path() + QStringLiteral("/AlarmClockApp.sqlite")) == QStringLiteral("1");
            },
            testsupport::kBusyMs))
            << traced.readAll().toStdString();
        ASSERT_EQ(::kill(pid_t(app), SIGTERM), 0);
        ASSERT_TRUE(traced.waitForFinished(testsupport::kBusyMs));

        QFile f(trace);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = f.readAll().split('\n');
        QSet<QByteArray> own; // the app's processes and threads
        for (const QByteArray& line : lines)
            own << line.left(line.indexOf(' '));
        EXPECT_TRUE(own.contains(QByteArray::number(app)));
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const QByteArray& l) { return l.contains("flock(") && l.endsWith("= 0"); }))
            << "the directory was locked";
        static const QRegularExpression process(QStringLiteral("/proc/(\\d+)/"));
        QByteArrayList others;
        for (const QByteArray& line : lines) {
            const QRegularExpressionMatch m = process.match(QString::fromLatin1(line));
            if (m.hasMatch() && !own.contains(m.captured(1).toLatin1()))
                others << line;
        }
        EXPECT_TRUE(others.isEmpty()) << others.size() << " calls looked into other processes, the first:\n"
                                      << others.mid(0, 5).join('\n').toStdString();
    }
}

TEST(AppProcess, CorruptStoreGivesAClearErrorAndStaysUntouched)
{
    QTemporaryDir d;
    const QString store = d.path() + QStringLiteral("/AlarmClockApp.sqlite");
    QByteArray junk = "This is not a database, but it is the user's file.\n";
    junk = junk.repeated(200);
    {
        QFile f(store);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(junk);
    }
    AppRun r = runApp({QStringLiteral("--data-dir"), d.path(), QStringLiteral("--screenshot"), d.path() + QStringLiteral("/s.png")});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_TRUE(r.output.contains(QStringLiteral("Unresolved error"))) << r.output.toStdString();
    EXPECT_TRUE(r.output.contains(store)) << "names the file";
    QFile f(store);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), junk);
    EXPECT_FALSE(QFile::exists(store + QStringLiteral("-journal")));
}

// Another program holds the store as the app starts. Held for a moment, it
// is waited for and the app starts as usual; held for more than five
// seconds, it is reported as in use, not as damaged, and left as it was.
TEST(AppProcess, AStoreHeldAtTheStartIsWaitedForFiveSecondsAtMost)
{
    QTemporaryDir d;
    const QString store = d.path() + QStringLiteral("/AlarmClockApp.sqlite");
    const QStringList args{QStringLiteral("--data-dir"), d.path(), QStringLiteral("--screenshot"), d.path() + QStringLiteral("/s.png")};
    const AppRun seed = runApp(args);
    ASSERT_EQ(seed.exitCode, 0) << seed.output.toStdString();
    auto bytes = [&] {
        QFile f(store);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    const struct {
        const char* what;
        std::optional<int> heldMs; // none: until the app has ended
    } cases[] = {{"held a moment", 1500}, {"held past the wait", std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray before = bytes();
        const QString runs = query(store, QStringLiteral("SELECT Value FROM Settings WHERE Key = 'SETTING_APP_RUN_COUNT'"));
        testsupport::HeldStore held(store, c.heldMs);
        ASSERT_TRUE(held.isHeld()) << held.output().toStdString();
        const AppRun r = runApp(args);
        held.letGo();
        if (c.heldMs) {
            EXPECT_EQ(r.exitCode, 0) << r.output.toStdString();
            EXPECT_EQ(query(store, QStringLiteral("SELECT Value FROM Settings WHERE Key = 'SETTING_APP_RUN_COUNT'")),
                      QString::number(runs.toInt() + 1));
        } else {
            EXPECT_NE(r.exitCode, 0);
            EXPECT_TRUE(r.output.contains(QStringLiteral("The store file is in use by another program."))) << r.output.toStdString();
            EXPECT_TRUE(r.output.contains(store)) << "names the file";
            EXPECT_EQ(bytes(), before);
        }
    }
}

} // namespace

namespace {

// Listening sockets of a process at a port, from /proc: "0100007F" for
// 127.0.0.1, "00000000" (or the IPv6 zeros) for every interface.
QStringList listenersOf(qint64 pid, quint16 port)
{
    QStringList out;
    const QString hexPort = QStringLiteral(":%1 ").arg(port, 4, 16, QLatin1Char('0')).toUpper();
    for (const char* table : {"tcp", "tcp6"}) {
        QFile f(QStringLiteral("/proc/%1/net/%2").arg(pid).arg(QLatin1String(table)));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : f.readAll().split('\n')) {
            const QList<QByteArray> cols = line.simplified().split(' ');
            // local address, then state 0A = listening
            if (cols.size() > 3 && cols[3] == "0A" && (cols[1] + ' ').endsWith(hexPort.toLatin1()))
                out << QString::fromLatin1(cols[1].left(cols[1].indexOf(':')));
        }
    }
    return out;
}

} // namespace

// Whether a process holds the socket that listens at a port on this
// machine: its descriptors against the kernel's table of listeners.
bool holdsListener(qint64 pid, quint16 port)
{
    const QString hexPort = QStringLiteral(":%1").arg(port, 4, 16, QLatin1Char('0')).toUpper();
    QStringList sockets;
    for (const char* table : {"tcp", "tcp6"}) {
        QFile f(QStringLiteral("/proc/net/%1").arg(QLatin1String(table)));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : f.readAll().split('\n')) {
            const QList<QByteArray> cols = line.simplified().split(' ');
            // local address, state 0A = listening, inode
            if (cols.size() > 9 && cols[3] == "0A" && cols[1].endsWith(hexPort.toLatin1()))
                sockets << QStringLiteral("socket:[%1]").arg(QString::fromLatin1(cols[9]));
        }
    }
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QString& fd : fds.entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
        if (sockets.contains(QFile::symLinkTarget(fds.filePath(fd)).section(u'/', -1)))
            return true;
    return false;
}

// The app without a display, asked to serve VNC from a port.
void startWithoutDisplay(QProcess& p, const QString& dataDir, quint16 port)
{
    p.setProgram(QString::fromLocal8Bit(qgetenv("ALARMCLOCK_APP")));
    p.setArguments({QStringLiteral("--data-dir"), dataDir, QStringLiteral("--vnc-port"), QString::number(port)});
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QLatin1String(v));
    p.setProcessEnvironment(env);
    p.start();
}

// The port it says to connect to; 0 when it says none. Its output so far
// in err.
quint16 printedVncPort(QProcess& p, QByteArray& err)
{
    testsupport::waitUntil([&] {
        p.waitForReadyRead(50);
        err += p.readAllStandardError();
        return err.contains("localhost:") || p.state() == QProcess::NotRunning;
    }, 120000);
    const int at = err.indexOf("localhost:") + 10;
    return at < 10 ? 0 : quint16(err.mid(at, err.indexOf('\n', at) - at).toInt());
}

// What a VNC server at the loopback port says first.
QByteArray vncGreeting(quint16 port)
{
    QByteArray greeting;
    testsupport::waitUntil([&] {
        QTcpSocket s;
        s.connectToHost(QHostAddress::LocalHost, port);
        if (!s.waitForConnected(200) || !s.waitForReadyRead(500))
            return false;
        greeting = s.readAll();
        return true;
    }, 60000);
    return greeting;
}

void end(QProcess& p)
{
    p.terminate();
    if (!p.waitForFinished(10000)) {
        p.kill();
        p.waitForFinished();
    }
}

TEST(AppProcess, WithoutADisplayItServesVncOnLoopbackOnlyFromTheNextFreePort)
{
    QTemporaryDir d;
    // Someone already listens on the port asked for.
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::Any, 0));
    const quint16 asked = taken.serverPort();

    QProcess p;
    startWithoutDisplay(p, d.path(), asked);
    QByteArray err;
    const quint16 port = printedVncPort(p, err);
    EXPECT_TRUE(err.contains(QStringLiteral("port %1 is taken").arg(asked).toLatin1())) << err.toStdString();
    ASSERT_GT(port, asked) << err.toStdString();
    EXPECT_TRUE(err.contains("without a password")) << "says that it is open";

    // The viewer's greeting comes on the loopback address, and nothing
    // listens on the other interfaces.
    const QByteArray greeting = vncGreeting(port);
    EXPECT_TRUE(greeting.startsWith("RFB ")) << greeting.toStdString();
    EXPECT_EQ(listenersOf(p.processId(), port).join(u' ').toStdString(), "0100007F");
    end(p);
}

// Two apps started at once without a display, from the same port: each
// binds a port of its own before it names it, and serves its own window
// there.
TEST(AppProcess, TwoAppsStartedAtOnceWithoutADisplayServeVncEachOnThePortItNames)
{
    // A port the system had free a moment ago; other runs on the machine
    // may take it, or the next ones, meanwhile: the apps move past them.
    quint16 from = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        from = probe.serverPort();
    }
    QTemporaryDir dirs[2];
    QProcess apps[2];
    for (int i = 0; i < 2; ++i)
        startWithoutDisplay(apps[i], dirs[i].path(), from);
    quint16 ports[2] = {};
    for (int i = 0; i < 2; ++i) {
        QByteArray err;
        ports[i] = printedVncPort(apps[i], err);
        ASSERT_GE(ports[i], from) << err.toStdString();
    }
    EXPECT_NE(ports[0], ports[1]);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const QByteArray greeting = vncGreeting(ports[i]);
        EXPECT_TRUE(greeting.startsWith("RFB 003.00")) << greeting.toStdString();
        EXPECT_TRUE(holdsListener(apps[i].processId(), ports[i])) << "the port it names is its own";
        EXPECT_EQ(listenersOf(apps[i].processId(), ports[i]).join(u' ').toStdString(), "0100007F");
    }
    for (QProcess& p : apps)
        end(p);
}

TEST(AppProcess, InstalledIntoAPrefixItRunsFromThereWithItsDesktopEntry)
{
    QTemporaryDir prefix;
    QProcess install;
    install.setProcessChannelMode(QProcess::MergedChannels);
    install.start(QStringLiteral(ALARMCLOCK_CMAKE),
                  {QStringLiteral("--install"), QStringLiteral(ALARMCLOCK_BUILD_DIR), QStringLiteral("--prefix"), prefix.path()});
    ASSERT_TRUE(install.waitForFinished(120000));
    ASSERT_EQ(install.exitCode(), 0) << install.readAll().toStdString();

    const QString p = prefix.path();
    const QFileInfo bin(p + QStringLiteral("/bin/alarmclock"));
    EXPECT_TRUE(bin.isExecutable());
    QFile desktop(p + QStringLiteral("/share/applications/alarmclock.desktop"));
    ASSERT_TRUE(desktop.open(QIODevice::ReadOnly));
    const QString entry = QString::fromUtf8(desktop.readAll());
    for (const char* line : {"[Desktop Entry]", "Type=Application", "Name=Alarm Clock Zelk", "Exec=alarmclock", "Icon=alarmclock"})
        EXPECT_TRUE(entry.contains(QLatin1String(line))) << line;
    EXPECT_TRUE(entry.contains(QLatin1String("Categories=Utility;Clock;")));
    EXPECT_EQ(QImage(p + QStringLiteral("/share/icons/hicolor/256x256/apps/alarmclock.png")).size(), QSize(256, 256));

    // The tree holds what belongs there and nothing else: the program, its
    // web engine module, the desktop entry, the icons, and the images and
    // sounds the generators made (no generator, object file or build script).
    QStringList expected{QStringLiteral("bin/alarmclock"), QStringLiteral("share/applications/alarmclock.desktop"),
                         QStringLiteral("share/icons/hicolor/128x128/apps/alarmclock.png"),
                         QStringLiteral("share/icons/hicolor/256x256/apps/alarmclock.png")};
    const QString generated = QStringLiteral(ALARMCLOCK_BUILD_DIR "/resources/");
    for (const auto& [kind, pattern] : {std::pair{"images", "*.png"}, std::pair{"sounds", "*.wav"}}) {
        const QDir made(generated + QLatin1String(kind));
        for (const QString& f : made.entryList({QLatin1String(pattern)}, QDir::Files))
            expected << QStringLiteral("share/alarmclock/%1/%2").arg(QLatin1String(kind), f);
        // What the generators make, and nothing else, lies there.
        EXPECT_EQ(made.entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join(QLatin1Char('\n')).toStdString(),
                  made.entryList({QLatin1String(pattern)}, QDir::Files).join(QLatin1Char('\n')).toStdString())
            << kind;
    }
    QStringList installed, modules;
    for (QDirIterator it(p, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories); it.hasNext();) {
        const QFileInfo f(it.next());
        const QString path = QDir(p).relativeFilePath(f.filePath());
        if (f.isDir())
            continue;
        if (path.startsWith(QLatin1String("lib/")) && f.fileName() == QLatin1String("libplatform_web_engine.so"))
            modules << path;
        else
            installed << path;
    }
    const auto missing = [](const QStringList& from, const QStringList& in) {
        QStringList out;
        for (const QString& f : from)
            if (!in.contains(f))
                out << f;
        return out.join(QLatin1Char('\n')).toStdString();
    };
    EXPECT_EQ(missing(installed, expected), "") << "installed, but no part of the program";
    EXPECT_EQ(missing(expected, installed), "") << "not installed";
    EXPECT_EQ(modules.size(), 1) << modules.join(QLatin1Char(' ')).toStdString();
    for (const char* sound : {"Classic", "Silence", "Telephone Ring - Long"})
        EXPECT_TRUE(expected.contains(QStringLiteral("share/alarmclock/sounds/%1.wav").arg(QLatin1String(sound)))) << sound;
    EXPECT_GT(expected.filter(QStringLiteral("share/alarmclock/images/")).size(), 40);
    // No folder is left empty (a build folder whose files were filtered out).
    for (QDirIterator it(p, QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories); it.hasNext();) {
        const QString dir = it.next();
        EXPECT_FALSE(QDir(dir).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) << dir.toStdString();
    }

    // The installed program draws with the installed images: a background
    // painted red there shows red on its screen.
    for (const char* name : {"BG Cyan LCD.png", "BG Cyan LCD@2x.png"}) {
        const QString file = p + QStringLiteral("/share/alarmclock/images/") + QLatin1String(name);
        QImage red(QImage(file).size(), QImage::Format_RGB32);
        ASSERT_FALSE(red.isNull()) << name;
        red.fill(Qt::red);
        ASSERT_TRUE(red.save(file));
    }
    QTemporaryDir data;
    QProcess run;
    run.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    run.setProcessEnvironment(env);
    const QString shot = data.path() + QStringLiteral("/s.png");
    run.start(bin.filePath(), {QStringLiteral("--data-dir"), data.path(), QStringLiteral("--screenshot"), shot});
    ASSERT_TRUE(run.waitForFinished(60000));
    ASSERT_EQ(run.exitCode(), 0) << run.readAll().toStdString();
    const QImage img(shot);
    ASSERT_EQ(img.size(), QSize(320, 480));
    const QColor below = img.pixelColor(40, 440); // under the first-run alert's dimming
    EXPECT_GT(below.red(), 90);
    EXPECT_LT(below.green(), 30);
    EXPECT_LT(below.blue(), 30);
}
