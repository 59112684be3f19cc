#include "platform/media/NotifierProcess.h"

#include "platform/foundation/DataDirectoryLock.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PrivateSocket.h"
#include "platform/media/DesktopNotifications.h"
#include "platform/media/LocalNotificationStore.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QPointer>
#include <QProcess>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace platform {
namespace {

const QByteArray kQuit = "quit\n";
const QByteArray kReleased = "released\n";
// Left on the desktop, a delivered notification may still be clicked; the
// companion waits that long for it at the most.
constexpr int kLingerMs = 30 * 60 * 1000;
constexpr int kRetryMs = 2000;

QString controlPath(const QString& dataDir) { return privateSocketPath(QStringLiteral("notifier"), dataDir); }

// Calls back once the process has ended: through a pidfd where the kernel
// has them, else by looking every few seconds.
void whenProcessEnds(qint64 pid, QObject* context, std::function<void()> done)
{
    const int fd = int(syscall(SYS_pidfd_open, pid_t(pid), 0));
    if (fd >= 0) {
        auto* n = new QSocketNotifier(fd, QSocketNotifier::Read, context);
        QObject::connect(n, &QSocketNotifier::activated, context, [n, fd, done] {
            n->setEnabled(false);
            n->deleteLater();
            close(fd);
            done();
        });
        return;
    }
    QTimer::singleShot(kRetryMs, context, std::move(done));
}

// The data directory a command line names, in either form of the option
// (the last one counts, as for the program).
QString dataDirectoryOf(const QList<QByteArray>& args)
{
    const QByteArray option = QByteArrayLiteral("--data-dir");
    QString dir;
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args.at(i) == option && i + 1 < args.size())
            dir = QFile::decodeName(args.at(++i));
        else if (args.at(i).startsWith(option + '='))
            dir = QFile::decodeName(args.at(i).mid(option.size() + 1));
    }
    return dir;
}

// Only a companion of this user for this data directory is ever ended:
// its command line says what it is.
bool isCompanionOf(qint64 pid, const QString& dataDir)
{
    if (pid <= 0 || pid == ::getpid())
        return false;
    const QByteArray proc = "/proc/" + QByteArray::number(pid);
    struct stat st;
    if (::stat(proc.constData(), &st) != 0 || st.st_uid != ::getuid())
        return false;
    QFile f(QString::fromLatin1(proc + "/cmdline"));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> args = f.readAll().split('\0');
    const QString dir = dataDirectoryOf(args);
    return args.contains(NotifierProcess::Option.toUtf8()) && !dir.isEmpty() &&
        Paths::directoryKey(dir) == Paths::directoryKey(dataDir);
}

// Waits until the process has ended (a zombie has), at most ms.
bool waitForEnd(qint64 pid, int ms)
{
    const int fd = int(syscall(SYS_pidfd_open, pid_t(pid), 0));
    if (fd < 0)
        return errno == ESRCH;
    pollfd p {fd, POLLIN, 0};
    int ready = 0;
    QDeadlineTimer deadline(ms);
    do
        ready = ::poll(&p, 1, int(deadline.remainingTime()));
    while (ready < 0 && errno == EINTR);
    ::close(fd);
    return ready > 0;
}

// A companion that does not answer (stopped, or stuck in a call) is ended
// by its process id: asked first, then killed.
bool endCompanion(qint64 pid)
{
    ::kill(pid_t(pid), SIGTERM);
    ::kill(pid_t(pid), SIGCONT);
    if (waitForEnd(pid, 1000))
        return true;
    ::kill(pid_t(pid), SIGKILL);
    return waitForEnd(pid, 5000);
}

// The companion: waits for the lock, then delivers until nothing is left.
class Companion : public QObject {
public:
    Companion(const QString& dataDir, const QString& program) : lock_(dataDir), dataDir_(dataDir), program_(program) {}

    bool listen()
    {
        const auto listening = server_.listen(controlPath(dataDir_), [this](QLocalSocket* s, const QByteArray& line) {
            if (line == kQuit)
                stopAsked(s);
        });
        if (listening == PrivateSocketServer::Listen::InUse) {
            consoleLog(QStringLiteral("Notifier: another one delivers for %1").arg(dataDir_));
            return false; // one per data directory
        }
        // Unreachable, it still delivers: a starting app ends it by its
        // process id.
        if (listening == PrivateSocketServer::Listen::Failed)
            consoleLog(QStringLiteral("Notifier: the app cannot reach this notifier; it delivers all the same"));
        return true;
    }

    void takeLock()
    {
        if (lock_.tryLock()) {
            consoleLog(QStringLiteral("Notifier: delivering the notifications of %1").arg(dataDir_));
            deliver();
            return;
        }
        // The app still runs: its end frees the lock (or leaves a stale one,
        // which tryLock takes over).
        if (const qint64 holder = lock_.holderPid())
            whenProcessEnds(holder, this, [this] { takeLock(); });
        else
            QTimer::singleShot(kRetryMs, this, [this] { takeLock(); });
    }

private:
    void deliver()
    {
        store_ = new LocalNotificationStore(this);
        DesktopNotifications& desktop = DesktopNotifications::desktop();
        connect(store_, &LocalNotificationStore::notificationsDelivered, this, [this] { endWhenDone(); });
        connect(store_, &LocalNotificationStore::soundsFinished, this, [this] { endWhenDone(); });
        connect(store_, &LocalNotificationStore::nothingScheduled, this, [this] { endWhenDone(); });
        connect(&desktop, &DesktopNotifications::closed, this, [this] { endWhenDone(); });
        connect(&desktop, &DesktopNotifications::actionInvoked, this, [this](const QString& key) {
            // The notification's action opens the app, which then asks this
            // companion to end.
            if (key == QLatin1String("default") && !QProcess::startDetached(program_, {QStringLiteral("--data-dir"), dataDir_}))
                consoleLog(QStringLiteral("Notifier: the app could not be started"));
        });
        linger_.setSingleShot(true);
        connect(&linger_, &QTimer::timeout, this, [] { QCoreApplication::quit(); });
        // Due ones (the app closed just before a fire date) go at once.
        QTimer::singleShot(0, this, [this] { endWhenDone(); });
    }

    void endWhenDone()
    {
        consoleLog(QStringLiteral("Notifier: %1 to deliver, sound %2, %3 on the desktop")
                       .arg(store_ ? store_->scheduledLocalNotifications().size() : -1)
                       .arg(store_ && store_->isPlayingSound() ? QStringLiteral("playing") : QStringLiteral("done"))
                       .arg(DesktopNotifications::desktop().openCount()));
        if (!store_ || !store_->scheduledLocalNotifications().isEmpty() || store_->isPlayingSound())
            return;
        if (DesktopNotifications::desktop().openCount() == 0) {
            consoleLog(QStringLiteral("Notifier: nothing left to deliver"));
            QCoreApplication::quit();
        } else if (!linger_.isActive()) {
            linger_.start(kLingerMs);
        }
    }

    void stopAsked(QLocalSocket* s)
    {
        consoleLog(QStringLiteral("Notifier: the app takes over"));
        delete store_.data();
        lock_.release();
        s->write(kReleased);
        s->flush();
        s->waitForBytesWritten(1000);
        QCoreApplication::quit();
    }

    PrivateSocketServer server_;
    DataDirectoryLock lock_;
    QString dataDir_, program_;
    QPointer<LocalNotificationStore> store_;
    QTimer linger_;
};

} // namespace

bool NotifierProcess::isRunning(const QString& dataDir)
{
    QLocalSocket s;
    return connectToPrivateSocket(s, controlPath(dataDir), 500);
}

bool NotifierProcess::stop(const QString& dataDir, int timeoutMs)
{
    QLocalSocket s;
    qint64 serving = 0;
    if (connectToPrivateSocket(s, controlPath(dataDir), 500)) {
        serving = privateSocketPeerPid(s);
        s.write(kQuit);
        s.flush();
        QByteArray reply;
        QDeadlineTimer deadline(timeoutMs);
        while (!reply.contains(kReleased) && !deadline.hasExpired()) {
            if (s.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime()))))
                reply += s.readAll();
            else if (s.state() != QLocalSocket::ConnectedState)
                break;
        }
        if (reply.contains(kReleased))
            return true;
    }
    // It will not let go, or cannot be reached: it is the app's own helper,
    // ended by its process id (the one serving the socket, and the lock's
    // holder).
    bool ended = true;
    QList<qint64> pids{serving, DataDirectoryLock(dataDir).holderPid()};
    for (const qint64 pid : pids) {
        if (!isCompanionOf(pid, dataDir))
            continue;
        consoleLog(QStringLiteral("The notifier (process %1) did not hand %2 back; it is ended").arg(pid).arg(dataDir));
        if (!endCompanion(pid)) {
            consoleLog(QStringLiteral("The notifier (process %1) could not be ended").arg(pid));
            ended = false;
        }
    }
    return ended;
}

bool NotifierProcess::start(const QString& program, const QString& dataDir)
{
    if (isRunning(dataDir))
        return true;
    // Everything the child needs is made before the fork: after it, in a
    // process with threads, only async-signal-safe calls may run.
    const QByteArray path = QFile::encodeName(program);
    QList<QByteArray> args{path, Option.toUtf8(), QByteArrayLiteral("--data-dir"), QFile::encodeName(dataDir)};
    std::vector<char*> argv;
    for (QByteArray& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const QByteArray log = QFile::encodeName(QDir(dataDir).filePath(QStringLiteral("notifier.log")));
    int out = open(log.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (out < 0) {
        // A log it cannot have is no reason to leave the alarms unrung.
        const int why = errno;
        consoleLog(QStringLiteral("The notifier's log %1 cannot be written (%2); the notifier runs without one")
                       .arg(QString::fromLocal8Bit(log), QString::fromLocal8Bit(std::strerror(why))));
        out = open("/dev/null", O_WRONLY | O_CLOEXEC);
    }
    const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (out < 0 || in < 0) {
        if (out >= 0)
            close(out);
        if (in >= 0)
            close(in);
        consoleLog(QStringLiteral("The notifier could not be started: /dev/null cannot be opened"));
        return false;
    }
    const pid_t child = fork();
    if (child == 0) {
        // A session of its own, and a grandchild that no terminal's hangup
        // reaches and that the app never has to wait for.
        setsid();
        const pid_t grandchild = fork();
        if (grandchild != 0)
            _exit(grandchild < 0 ? 1 : 0);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        close_range(3, ~0U, 0);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(out);
    close(in);
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        consoleLog(QStringLiteral("The notifier could not be started"));
        return false;
    }
    return true;
}

int NotifierProcess::run(const QString& dataDir, const QString& program)
{
    Companion companion(dataDir, program);
    if (!companion.listen())
        return 0; // another one delivers for this directory
    companion.takeLock();
    return QCoreApplication::exec();
}

} // namespace platform
