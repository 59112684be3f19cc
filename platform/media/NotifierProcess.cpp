#include "platform/media/NotifierProcess.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/DataDirectoryLock.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/OtherProcess.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PrivateSocket.h"
#include "platform/media/DesktopNotifications.h"
#include "platform/media/LocalNotificationStore.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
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
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

namespace platform {
namespace {

const QByteArray kQuit = "quit\n";
const QByteArray kReleased = "released\n";
// Said before "released" by a companion that holds a list: "handing back
// MS SIZE", then the SIZE bytes of the list (MS: when it stopped delivering,
// in milliseconds since the epoch). One of an earlier version says only
// "released".
const QByteArray kHandingBack = "handing back ";
// What a starting companion tells the app that started it, on its input.
const QByteArray kTaken = "taken\n";
const QByteArray kInUse = "in use\n";
// Left on the desktop, a delivered notification may still be clicked; the
// companion waits that long for it at the most.
constexpr int kLingerMs = 30 * 60 * 1000;
constexpr int kRetryMs = 2000;
// The longest the app waits for a starting companion to take a list too
// large for the socket's buffer, and the companion for the rest of it.
constexpr int kHandOverMs = 10000;
// The longest an ending companion waits for the desktop to answer the
// closes of its notifications.
constexpr int kCloseMs = 3000;
// The longest the app waits for a companion it starts to take its list: a
// starved machine was seen to leave a starting program unrun for over a
// minute. A companion that fails to start says so at once.
constexpr int kTakeMs = 120000;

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

// A companion that does not answer (stopped, or stuck in a call) is ended
// by its process id: asked first, then killed. A stopped one is not
// continued: it would first deliver what came due meanwhile, which the app
// now rings itself; it is killed as it stands, at once. A killed one rings
// nothing more, but holds the data directory until the kernel has ended all
// its threads, which on a starved machine was seen to take over a minute:
// the app waits for that rather than give up with neither it nor the
// companion ringing.
bool endCompanion(qint64 pid)
{
    if (!processIsStopped(pid)) {
        ::kill(pid_t(pid), SIGTERM);
        if (waitForProcessEnd(pid, 1000))
            return true;
    }
    ::kill(pid_t(pid), SIGKILL);
    return waitForProcessEnd(pid, 120000);
}

// Writes all of bytes to a socket, waiting for room until the deadline.
bool sendAll(int fd, const QByteArray& bytes, const QDeadlineTimer& deadline)
{
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.constData() + sent, size_t(bytes.size() - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return false; // the companion is gone
        pollfd p {fd, POLLOUT, 0};
        if (deadline.hasExpired() || (::poll(&p, 1, int(deadline.remainingTime())) < 0 && errno != EINTR))
            return false;
    }
    return true;
}

// The line a starting companion answers on its input (the socket the app
// handed the list through); empty when it ended without one, or took too
// long.
QByteArray answerOfStarted(int fd, const QDeadlineTimer& deadline)
{
    QByteArray line;
    char c = 0;
    while (!line.endsWith('\n') && line.size() < 64) {
        pollfd p {fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, int(deadline.remainingTime()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return {};
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return {};
        line.append(c);
    }
    return line;
}

// Tells the app that started this companion how its start went.
void tellStarter(const QByteArray& line)
{
    struct stat st;
    if (::fstat(0, &st) != 0 || !S_ISSOCK(st.st_mode))
        return;
    // An app of an earlier version has gone without waiting for it.
    [[maybe_unused]] const ssize_t n = ::send(0, line.constData(), size_t(line.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(0, SHUT_RDWR);
}

// What a companion asked to end answered, once it said "released".
struct Released {
    QByteArray list;
    QDateTime letGo;
};

// Asks the companion at the other end to end and waits for its answer.
// None when it gave none in time, or one that cannot be read (said in the
// log).
std::optional<Released> askToEnd(QLocalSocket& s, int timeoutMs)
{
    s.write(kQuit);
    s.flush();
    QByteArray reply;
    QDeadlineTimer deadline(timeoutMs);
    qint64 size = -1; // of the list, once its line came
    qsizetype from = 0; // where the list starts in the reply
    QDateTime letGo;
    const auto unreadable = [](const QString& why) {
        consoleLog(QStringLiteral("The notifier's answer cannot be read (%1); the list in the data directory is used").arg(why));
        return std::nullopt;
    };
    for (;;) {
        if (size < 0) {
            if (reply.startsWith(kReleased))
                return Released{{}, Clock::shared().now()};
            const qsizetype end = reply.indexOf('\n');
            if (end < 0 && reply.size() > 64)
                return unreadable(QStringLiteral("no line"));
            if (end >= 0) {
                if (!reply.startsWith(kHandingBack))
                    return unreadable(QStringLiteral("an unknown line"));
                const QList<QByteArray> fields = reply.mid(kHandingBack.size(), end - kHandingBack.size()).split(' ');
                bool msOk = false, sizeOk = false;
                const qint64 ms = fields.value(0).toLongLong(&msOk);
                size = fields.size() == 2 ? fields.value(1).toLongLong(&sizeOk) : -1;
                if (!msOk || !sizeOk || size < 0 || size > LocalNotificationStore::MaxFileSize)
                    return unreadable(QStringLiteral("a list of no size it could have"));
                letGo = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
                from = end + 1;
                // A long list takes its time.
                deadline = QDeadlineTimer(std::max<qint64>(deadline.remainingTime(), kHandOverMs));
            }
        }
        if (size >= 0 && reply.size() >= from + size + kReleased.size()) {
            if (reply.mid(from + size) != kReleased)
                return unreadable(QStringLiteral("the list is not followed by its end"));
            // Its clock is this machine's: a moment ahead of it is none.
            const QDateTime now = Clock::shared().now();
            return Released{reply.mid(from, size), letGo.isValid() && letGo <= now ? letGo : now};
        }
        if (s.bytesAvailable() > 0) {
            reply += s.readAll();
            continue;
        }
        // What came while this thread waited its turn still counts.
        if (const bool gone = s.state() != QLocalSocket::ConnectedState; gone || (deadline.hasExpired() && !s.waitForReadyRead(0))) {
            if (size >= 0)
                return unreadable(QStringLiteral("the list was cut short"));
            const QString said = reply.isEmpty() ? QStringLiteral("nothing") : QStringLiteral("half a line");
            return unreadable(gone ? QStringLiteral("it said %1 and hung up").arg(said)
                                   : QStringLiteral("it said %1 in %2 s").arg(said).arg(timeoutMs / 1000.0));
        }
        if (!deadline.hasExpired())
            s.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
    }
}

// The list the app handed over on the companion's input (a socket only the
// app makes), whole; empty without one, or when the app stopped half-way.
QByteArray handedOver()
{
    struct stat st;
    if (::fstat(0, &st) != 0 || !S_ISSOCK(st.st_mode))
        return {};
    QByteArray bytes;
    QDeadlineTimer deadline(kHandOverMs);
    char chunk[65536];
    for (;;) {
        pollfd p {0, POLLIN, 0};
        const int ready = ::poll(&p, 1, int(deadline.remainingTime()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return {};
        const ssize_t n = ::read(0, chunk, sizeof chunk);
        if (n == 0)
            return bytes;
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n < 0 || bytes.size() + n > LocalNotificationStore::MaxFileSize)
            return {};
        bytes.append(chunk, n);
    }
}

// The companion: waits for the lock, then delivers until nothing is left.
class Companion : public QObject {
public:
    Companion(const QString& dataDir, const QString& program, QByteArray handOver, std::function<int()> alarmsDue)
        : lock_(dataDir), dataDir_(dataDir), program_(program), handOver_(std::move(handOver)), alarmsDue_(std::move(alarmsDue))
    {
    }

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

    // An ending companion is none: whoever asks finds none, and starts another.
    void stopAnswering() { server_.close(); }

    // Its notifications go with it: one that stayed (an alarm said to be
    // ringing) would speak for a companion long gone, after the app took
    // the alarms back. Nothing is delivered meanwhile.
    void closeNotifications()
    {
        delete store_.data();
        linger_.stop();
        DesktopNotifications& desktop = DesktopNotifications::desktop();
        const int open = desktop.openCount();
        desktop.closeAll();
        if (desktop.closingCount() > 0) {
            QEventLoop answers;
            QTimer::singleShot(kCloseMs, &answers, &QEventLoop::quit);
            const auto check = [&] {
                if (desktop.closingCount() == 0)
                    answers.quit();
            };
            connect(&desktop, &DesktopNotifications::closeAnswered, &answers, check);
            connect(&desktop, &DesktopNotifications::closed, &answers, check);
            answers.exec();
        }
        if (open > 0)
            consoleLog(QStringLiteral("Notifier: its %1 notifications on the desktop are closed").arg(open));
    }

private:
    void deliver()
    {
        store_ = new LocalNotificationStore(this);
        // What the app handed over is what it held last, written or not.
        if (!handOver_.isEmpty()) {
            if (store_->takeOver(handOver_))
                consoleLog(QStringLiteral("Notifier: the app handed %1 notifications over").arg(store_->scheduledLocalNotifications().size()));
            else
                consoleLog(QStringLiteral("Notifier: the list the app handed over cannot be read; the one in %1 is delivered").arg(dataDir_));
            handOver_.clear();
        }
        if (store_->scheduledLocalNotifications().isEmpty() && alarmsDue_)
            if (const int due = alarmsDue_(); due > 0)
                consoleLog(QStringLiteral("Notifier: nothing to deliver, but the app's store has %1 alarms to ring while it is "
                                          "closed: their notifications were lost, and they do not ring until the app runs")
                               .arg(due));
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
        // From here on it is no companion: it delivers nothing more, and one
        // asked for later is started anew. The connection outlives the server.
        s->setParent(this);
        stopAnswering();
        // What it holds goes back, also what no disk could take, with what
        // it delivered.
        const QByteArray held = store_ ? LocalNotificationStore::encode(store_->scheduledLocalNotifications(),
                                                                        store_->applicationIconBadgeNumber(),
                                                                        store_->deliveredLocalNotifications())
                                       : handOver_;
        delete store_.data();
        const qint64 letGo = Clock::shared().now().toMSecsSinceEpoch();
        lock_.release();
        QByteArray answer;
        if (!held.isEmpty())
            answer = kHandingBack + QByteArray::number(letGo) + ' ' + QByteArray::number(held.size()) + '\n' + held;
        s->write(answer + kReleased);
        QDeadlineTimer deadline(kHandOverMs);
        while (s->bytesToWrite() > 0 && s->state() == QLocalSocket::ConnectedState && !deadline.hasExpired())
            s->waitForBytesWritten(int(std::max<qint64>(1, deadline.remainingTime())));
        QCoreApplication::quit();
    }

    PrivateSocketServer server_;
    DataDirectoryLock lock_;
    QString dataDir_, program_;
    QByteArray handOver_;
    std::function<int()> alarmsDue_;
    QPointer<LocalNotificationStore> store_;
    QTimer linger_;
};

NotifierProcess::HandBack takeBackFrom(const QString& dataDir, int timeoutMs, DataDirectoryLock* lock)
{
    NotifierProcess::HandBack back;
    bool found = false; // one was there, answering or not
    QLocalSocket s;
    qint64 serving = 0;
    if (connectToPrivateSocket(s, controlPath(dataDir), 500)) {
        found = true;
        serving = privateSocketPeerPid(s);
        if (processIsStopped(serving)) {
            consoleLog(QStringLiteral("The notifier (process %1) is stopped: it cannot answer").arg(serving));
        } else if (processIsEnding(serving)) {
            consoleLog(QStringLiteral("The notifier (process %1) is ending: it cannot answer").arg(serving));
        } else if (const std::optional<Released> released = askToEnd(s, timeoutMs)) {
            back.list = released->list;
            back.letGo = released->letGo;
            return back;
        }
    }
    // It will not let go, or cannot be reached: it is the app's own helper,
    // ended by its process id (the one serving the socket, and the lock's
    // holder). A lock taken here had no holder, and nobody is looked for:
    // that is the usual launch, and it looks into no other process.
    QList<qint64> pids{serving};
    if (!lock || (!lock->tryLock() && lock->isHeldElsewhere()))
        pids << DataDirectoryLock(dataDir).holderPid();
    for (const qint64 pid : pids) {
        if (!isCompanionOf(pid, dataDir))
            continue;
        found = true;
        // It lets go as its last thread ends; the lock waits for that.
        if (processIsEnding(pid))
            continue;
        consoleLog(QStringLiteral("The notifier (process %1) did not hand %2 back; it is ended").arg(pid).arg(dataDir));
        if (!endCompanion(pid)) {
            consoleLog(QStringLiteral("The notifier (process %1) could not be ended").arg(pid));
            back.ended = false;
        }
    }
    // What it did deliver it took off the list it wrote; what it did not
    // is still on it.
    if (found)
        back.letGo = Clock::shared().now();
    return back;
}

} // namespace

NotifierProcess::HandBack NotifierProcess::takeBack(const QString& dataDir, int timeoutMs)
{
    return takeBackFrom(dataDir, timeoutMs, nullptr);
}

NotifierProcess::HandBack NotifierProcess::takeBack(DataDirectoryLock& lock, int timeoutMs)
{
    return takeBackFrom(lock.directory(), timeoutMs, &lock);
}

bool NotifierProcess::start(const QString& program, const QString& dataDir, const QByteArray& handOver)
{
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
    // Its input: a socket, which needs no room on a disk, for the list
    // handed over and for its answer that it took it; else nothing.
    int feed[2] = {-1, -1};
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, feed) != 0) {
        consoleLog(QStringLiteral("The notifier cannot be handed the list (%1); it delivers the one in %2")
                       .arg(QString::fromLocal8Bit(std::strerror(errno)), dataDir));
        feed[0] = feed[1] = -1;
    }
    const int in = feed[1] >= 0 ? feed[1] : open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (out < 0 || in < 0) {
        if (out >= 0)
            close(out);
        if (in >= 0)
            close(in);
        if (feed[0] >= 0)
            close(feed[0]);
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
        if (feed[0] >= 0)
            close(feed[0]);
        consoleLog(QStringLiteral("The notifier could not be started"));
        return false;
    }
    if (feed[0] < 0)
        return true; // it reads the list in the directory, and cannot say
    const QDeadlineTimer deadline(kTakeMs);
    const bool sent = sendAll(feed[0], handOver, deadline);
    ::shutdown(feed[0], SHUT_WR);
    const QByteArray answer = answerOfStarted(feed[0], deadline);
    close(feed[0]);
    if (answer == kTaken) {
        if (!sent)
            consoleLog(QStringLiteral("The notifier did not take the list handed to it; it delivers the one in %1").arg(dataDir));
        return true;
    }
    if (answer == kInUse)
        consoleLog(QStringLiteral("Another notifier delivers for %1; the list is not handed to it").arg(dataDir));
    else
        consoleLog(QStringLiteral("No notifier took the list of %1 (%2; see notifier.log there): the alarms do not ring while the "
                                  "app is closed")
                       .arg(dataDir, answer.isEmpty() && !deadline.hasExpired() ? QStringLiteral("it ended as it started")
                                                                                 : QStringLiteral("it did not answer")));
    return false;
}

int NotifierProcess::run(const QString& dataDir, const QString& program, std::function<int()> alarmsDue)
{
    // Read at once: the app may wait for it.
    Companion companion(dataDir, program, handedOver(), std::move(alarmsDue));
    if (!companion.listen()) {
        tellStarter(kInUse);
        return 0; // another one delivers for this directory
    }
    tellStarter(kTaken);
    companion.takeLock();
    const int status = QCoreApplication::exec();
    companion.stopAnswering();
    companion.closeNotifications();
    return status;
}

NotifierWhileRunning::NotifierWhileRunning(const QString& program, const QString& dataDir, int answerMs)
    : program_(program), dataDir_(dataDir), answerMs_(answerMs), queue_(DispatchQueue::createSerial(QStringLiteral("notifier")))
{
}

NotifierWhileRunning::~NotifierWhileRunning() { finish(); }

void NotifierWhileRunning::start(const QByteArray& handOver)
{
    queue_->async([program = program_, dataDir = dataDir_, handOver] { NotifierProcess::start(program, dataDir, handOver); });
}

void NotifierWhileRunning::stop()
{
    queue_->async([dataDir = dataDir_, answerMs = answerMs_] { NotifierProcess::stop(dataDir, answerMs); });
}

void NotifierWhileRunning::finish()
{
    queue_->sync([] {});
}

} // namespace platform
