/*
 * Runs a pulseaudio daemon of the test's own and watches its playback streams (sink-inputs).
 * PrivatePulse::start() writes a startup script, starts the daemon with private folders, and
 * retries pactl info until the daemon answers. It then makes a PulseStreams, whose pactl subscribe
 * child writes server events to a file that readEvents() parses in steps, under mutex_, into the
 * shared counters. caughtUp() loads and unloads a marker module and waits for its event, so it is
 * known that the file has been read that far. HungSoundServer accepts clients but never answers,
 * and deadSoundServer() names a socket that nothing serves.
 */
#include "tests/common/PrivatePulse.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QStandardPaths>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <utility>

#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace testsupport {

namespace {

// Limit for the daemon's first answer and for the subscription's first event.
constexpr int kStartDeadlineMs = 60000; // a daemon starting on busy cores
// Limit for each single pactl call.
constexpr int kRequestDeadlineMs = 10000;
// How long end() waits after terminate(), and again after kill().
constexpr int kTermGraceMs = 5000;

// Prefixes of pactl subscribe lines, which only match in the C locale; the object's index follows
// the '#'.
const QByteArray kNewStream = "Event 'new' on sink-input #";
const QByteArray kStreamGone = "Event 'remove' on sink-input #";
const QByteArray kNewModule = "Event 'new' on module #";

// The child ends with the thread that started it, and does not start at all
// when that has already ended between fork and here.
void endWithParent(QProcess& process)
{
    // Taken before the fork, so the child can compare it with getppid(): if the parent ended
    // before prctl took effect, the child has been reparented and exits with 127.
    const pid_t parent = ::getpid();
    process.setChildProcessModifier([parent] {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent)
            ::_exit(127);
    });
}

// Does nothing for a process that is not running; otherwise asks it to end, then kills it after
// kTermGraceMs.
void end(QProcess& process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(kTermGraceMs)) {
        process.kill();
        process.waitForFinished(kTermGraceMs);
    }
}

// pactl's output is read in its own words.
QProcessEnvironment pactlEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // LC_ALL=C keeps pactl's event lines in the English words that the prefixes above match.
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    return env;
}

bool installed(const char* program) { return !QStandardPaths::findExecutable(QString::fromLatin1(program)).isEmpty(); }

} // namespace

// With no folder given, a temporary folder owned by the object holds the events file for as long
// as the object lives.
PulseStreams::PulseStreams(const QString& server, const QString& folder) : server_(server)
{
    QString dir = folder;
    if (dir.isEmpty()) {
        ownFolder_ = std::make_unique<QTemporaryDir>();
        dir = ownFolder_->path();
    }
    eventsPath_ = dir + QStringLiteral("/events");
    if (!installed("pactl")) {
        failure_ = QStringLiteral("pactl is not on the PATH");
        return;
    }
    if (!QDir().mkpath(dir)) {
        failure_ = QStringLiteral("%1 cannot be made").arg(dir);
        return;
    }
    // The events file starts empty, so only this subscription's events are read.
    QFile::remove(eventsPath_);
    subscriber_.setProcessEnvironment(pactlEnvironment());
    subscriber_.setStandardInputFile(QProcess::nullDevice());
    subscriber_.setStandardOutputFile(eventsPath_);
    subscriber_.setStandardErrorFile(QProcess::nullDevice());
    endWithParent(subscriber_);
    subscriber_.start(QStringLiteral("pactl"), {QStringLiteral("--server"), server_, QStringLiteral("subscribe")});
    if (!subscriber_.waitForStarted(kRequestDeadlineMs)) {
        failure_ = QStringLiteral("pactl did not start: %1").arg(subscriber_.errorString());
        return;
    }
    // Subscribed once another client's coming is told.
    const QDeadlineTimer deadline(kStartDeadlineMs);
    // Each pactl info is a new client, and the server tells the subscription of it; the first
    // bytes in the file therefore prove the subscription is live.
    while (QFileInfo(eventsPath_).size() == 0) {
        // A zero wait only checks whether pactl has already ended.
        const bool ended = subscriber_.waitForFinished(0);
        if (deadline.hasExpired() || ended) {
            failure_ = ended ? QStringLiteral("pactl's subscription to %1 ended (status %2)").arg(server_).arg(subscriber_.exitCode())
                             : QStringLiteral("%1 told pactl's subscription nothing in %2 s").arg(server_).arg(kStartDeadlineMs / 1000);
            end(subscriber_);
            return;
        }
        pactl(server_, {QStringLiteral("info")}, kRequestDeadlineMs);
        QThread::msleep(20);
    }
    // Set only here: without it readEvents() and countPresent() do nothing and caughtUp() returns
    // false.
    watching_ = true;
}

PulseStreams::~PulseStreams() { end(subscriber_); }

// Returns nullopt on timeout (the child is ended), on a crash or on a non-zero exit status;
// otherwise it returns the whole standard output.
std::optional<QByteArray> PulseStreams::pactl(const QString& server, const QStringList& arguments, int timeoutMs)
{
    QProcess p;
    p.setProcessEnvironment(pactlEnvironment());
    p.setStandardInputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    endWithParent(p);
    p.start(QStringLiteral("pactl"), QStringList{QStringLiteral("--server"), server} + arguments);
    if (!p.waitForFinished(timeoutMs)) {
        end(p);
        return std::nullopt;
    }
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return std::nullopt;
    return p.readAllStandardOutput();
}

int PulseStreams::connectionsOf(const QString& server, qint64 pid)
{
    const std::optional<QByteArray> list = pactl(server, {QStringLiteral("list"), QStringLiteral("clients")}, kRequestDeadlineMs);
    if (!list)
        return -1;
    // Counts the client entries carrying that process id; for example, two connections from pid 42
    // give 2. Returns -1 when pactl fails.
    return int(list->count("application.process.id = \"" + QByteArray::number(pid) + '"'));
}

// Counts the non-empty lines of the short list, so it shows streams present now; it does not touch
// the event state.
int PulseStreams::now() const
{
    const std::optional<QByteArray> list = pactl(server_, {QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sink-inputs")},
                                                 kRequestDeadlineMs);
    if (!list)
        return -1;
    int count = 0;
    for (const QByteArray& line : list->split('\n'))
        count += line.trimmed().isEmpty() ? 0 : 1;
    return count;
}

// Counts each 'new' stream event plus each stream found by countPresent(); each stream's order is
// its value of made_ at its arrival.
int PulseStreams::everMade() const
{
    QMutexLocker lock(&mutex_);
    readEvents();
    return made_;
}

// Counts live streams whose order lies in [made, before); for example, made=2, before=5 and live
// orders {1,3,4} give 2.
int PulseStreams::aliveAmongMadeAfter(int made, int before) const
{
    QMutexLocker lock(&mutex_);
    readEvents();
    int alive = 0;
    for (const int order : std::as_const(alive_))
        alive += order >= made && order < before ? 1 : 0;
    return alive;
}

void PulseStreams::countPresent()
{
    // pactl runs before the lock is taken, so the mutex is never held while a child process runs.
    const std::optional<QByteArray> list = pactl(server_, {QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sink-inputs")},
                                                 kRequestDeadlineMs);
    QMutexLocker lock(&mutex_);
    if (!watching_ || !list)
        return;
    readEvents();
    for (const QByteArray& line : list->split('\n')) {
        bool ok = false;
        const quint32 index = line.split('\t').value(0).trimmed().toUInt(&ok);
        // Lines that do not start with a number, and streams already known, are skipped.
        if (!ok || alive_.contains(index))
            continue;
        alive_.insert(index, made_++);
        // A snapshot of the live orders after each arrival; since removals only lower the count,
        // each peak falls on one of these snapshots.
        aliveAsMade_ << alive_.values();
        // Remembered so that this stream's own 'new' event, if it is still in the file, is skipped
        // rather than counted a second time.
        listed_.insert(index);
    }
}

// The largest number, over all snapshots, of live streams with order ≥ made; for example,
// snapshots {0},{0,1},{1,2} with made=1 give 2.
int PulseStreams::mostAliveAmongMadeAfter(int made) const
{
    QMutexLocker lock(&mutex_);
    readEvents();
    int most = 0;
    for (const QList<int>& alive : std::as_const(aliveAsMade_))
        most = std::max(most, int(std::count_if(alive.cbegin(), alive.cend(), [made](int order) { return order >= made; })));
    return most;
}

// Events come in the order the server sends them, so once this call's module event has been read,
// every event sent before it has been read too.
bool PulseStreams::caughtUp(int timeoutMs) const
{
    if (!watching_)
        return false;
    const QDeadlineTimer deadline(timeoutMs);
    static std::atomic<int> calls{0};
    // Process id and call count make the sink name unique, even across tests that share a server.
    const QString sink = QStringLiteral("caught_up_%1_%2").arg(::getpid()).arg(++calls);
    const std::optional<QByteArray> loaded =
        pactl(server_, {QStringLiteral("load-module"), QStringLiteral("module-null-sink"), QStringLiteral("sink_name=") + sink},
              int(deadline.remainingTime()));
    bool ok = false;
    // load-module prints the new module's index; output that is not a number counts as failure.
    const quint32 module = loaded ? loaded->trimmed().toUInt(&ok) : 0;
    if (!ok)
        return false;
    // Unloaded at once; the wait is only for the event, and the result also reports whether the
    // unload worked.
    const bool unloaded =
        pactl(server_, {QStringLiteral("unload-module"), QString::number(module)}, int(deadline.remainingTime()))
            .has_value();
    for (;;) {
        {
            QMutexLocker lock(&mutex_);
            readEvents();
            // Removed once seen, so a later module that reuses this index must bring its own
            // event.
            if (modulesLoaded_.remove(module))
                return unloaded;
        }
        if (deadline.hasExpired())
            return false;
        QThread::msleep(5);
    }
}

// Called with mutex_ held. Reads only the bytes after read_; an unfinished last line waits in
// partialLine_ and is joined to the next read. For example, "…#3\nEvent 'new' on si" handles #3
// and keeps the fragment.
void PulseStreams::readEvents() const
{
    QFile events(eventsPath_);
    if (!watching_ || !events.open(QIODevice::ReadOnly) || !events.seek(read_))
        return;
    const QByteArray more = events.readAll();
    read_ += more.size();
    QList<QByteArray> lines = (partialLine_ + more).split('\n');
    partialLine_ = lines.takeLast(); // a line still being written
    for (const QByteArray& line : lines) {
        bool ok = false;
        if (line.startsWith(kNewStream)) {
            const quint32 index = line.mid(kNewStream.size()).toUInt(&ok);
            // Each listed stream skips exactly one 'new' event.
            if (ok && listed_.remove(index))
                continue; // counted as it was listed
            // An index that does not parse still raises made_ but cannot be tracked as live.
            if (ok)
                alive_.insert(index, made_);
            ++made_;
            aliveAsMade_ << alive_.values();
        } else if (line.startsWith(kStreamGone)) {
            // Removing an index that is not known changes nothing.
            alive_.remove(line.mid(kStreamGone.size()).toUInt(&ok));
        } else if (line.startsWith(kNewModule)) {
            if (const quint32 index = line.mid(kNewModule.size()).toUInt(&ok); ok)
                modulesLoaded_.insert(index);
        }
    }
}

// A folder that is given is made absolute. If start() fails, the watcher and the daemon are ended
// and the daemon log's tail is added to failure_.
PrivatePulse::PrivatePulse(const QString& folder)
{
    if (folder.isEmpty()) {
        ownFolder_ = std::make_unique<QTemporaryDir>();
        folder_ = ownFolder_->path();
    } else {
        folder_ = QDir(folder).absolutePath();
    }
    server_ = QStringLiteral("unix:") + folder_ + QStringLiteral("/native");
    if (!start()) {
        streams_.reset();
        end(daemon_);
        failure_ += logTail();
    }
}

PrivatePulse::~PrivatePulse()
{
    // Thawed first: a stopped process leaves SIGTERM pending. The watcher ends before the daemon.
    setFrozen(false);
    streams_.reset();
    end(daemon_);
}

void PrivatePulse::setFrozen(bool frozen)
{
    const qint64 pid = daemon_.processId();
    // frozen_ keeps a repeated call from sending a signal twice; with no process, nothing is sent.
    if (frozen == frozen_ || pid <= 0)
        return;
    frozen_ = frozen;
    ::kill(pid_t(pid), frozen ? SIGSTOP : SIGCONT);
}

// Continues the daemon, ends it with SIGKILL and waits for the exit.
void PrivatePulse::kill()
{
    setFrozen(false);
    if (const qint64 pid = daemon_.processId(); pid > 0)
        ::kill(pid_t(pid), SIGKILL);
    daemon_.waitForFinished(kTermGraceMs);
}

bool PrivatePulse::start()
{
    for (const char* program : {"pulseaudio", "pactl"})
        if (!installed(program)) {
            failure_ = QStringLiteral("%1 is not installed").arg(QString::fromLatin1(program));
            return false;
        }
    const QString socket = folder_ + QStringLiteral("/native");
    // The path must fit in sun_path and must not contain '"', because the script puts it between
    // quotes.
    if (socket.toLocal8Bit().size() >= int(sizeof(sockaddr_un::sun_path)) || socket.contains(QLatin1Char('"'))) {
        failure_ = QStringLiteral("its socket cannot be at ") + socket;
        return false;
    }
    // Used below as HOME, PULSE_RUNTIME_PATH and PULSE_STATE_PATH.
    for (const char* sub : {"home", "runtime", "state"})
        if (!QDir().mkpath(folder_ + QLatin1Char('/') + QLatin1String(sub))) {
            failure_ = QStringLiteral("cannot make its folders in ") + folder_;
            return false;
        }
    // Removes a socket left by an earlier daemon in the same folder.
    QFile::remove(socket);
    QFile script(folder_ + QStringLiteral("/default.pa"));
    // A null sink named speakers becomes the default output, and the native socket allows
    // anonymous clients, so pactl needs no cookie.
    const QByteArray commands = QStringLiteral("load-module module-null-sink sink_name=speakers\n"
                                               "load-module module-native-protocol-unix auth-anonymous=1 socket=\"%1\"\n"
                                               "set-default-sink speakers\n")
                                    .arg(socket)
                                    .toLocal8Bit();
    if (!script.open(QIODevice::WriteOnly | QIODevice::Truncate) || script.write(commands) != commands.size()) {
        failure_ = QStringLiteral("cannot write ") + script.fileName();
        return false;
    }
    script.close();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), folder_ + QStringLiteral("/home"));
    env.insert(QStringLiteral("PULSE_RUNTIME_PATH"), folder_ + QStringLiteral("/runtime"));
    env.insert(QStringLiteral("PULSE_STATE_PATH"), folder_ + QStringLiteral("/state"));
    // Its own configuration, not the user's; and no bus of the machine's
    // (it would take a name on the session bus).
    env.remove(QStringLiteral("XDG_CONFIG_HOME"));
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    // Points at a path in the folder where no bus is started.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + folder_ + QStringLiteral("/no-bus"));
    daemon_.setProcessEnvironment(env);
    daemon_.setWorkingDirectory(folder_);
    daemon_.setStandardInputFile(QProcess::nullDevice());
    // With merged channels, the log written to stderr also ends up in this file.
    daemon_.setStandardOutputFile(folder_ + QStringLiteral("/pulseaudio.log"));
    daemon_.setProcessChannelMode(QProcess::MergedChannels);
    endWithParent(daemon_);
    // -n skips the default script for the one given with -F. Staying in the foreground keeps the
    // process QProcess started as the daemon, and an idle time of -1 keeps it from exiting when it
    // has no clients.
    daemon_.start(QStringLiteral("pulseaudio"),
                  {QStringLiteral("-n"), QStringLiteral("-F"), script.fileName(), QStringLiteral("--daemonize=no"),
                   QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--use-pid-file=no"), QStringLiteral("--log-target=stderr")});
    if (!daemon_.waitForStarted(kRequestDeadlineMs)) {
        failure_ = QStringLiteral("pulseaudio does not start: ") + daemon_.errorString();
        return false;
    }
    // Its socket exists before the daemon serves it: only an answer counts.
    const QDeadlineTimer deadline(kStartDeadlineMs);
    while (!PulseStreams::pactl(server_, {QStringLiteral("info")}, kRequestDeadlineMs)) {
        // This 50 ms wait is also the pause between tries.
        if (daemon_.waitForFinished(50)) {
            failure_ = QStringLiteral("pulseaudio ended as it started");
            return false;
        }
        if (deadline.hasExpired()) {
            failure_ = QStringLiteral("pulseaudio did not answer in time");
            return false;
        }
    }
    // Shares folder_, so the events file is folder_/events.
    streams_ = std::make_unique<PulseStreams>(server_, folder_);
    if (!streams_->watching()) {
        failure_ = QStringLiteral("its events do not come");
        return false;
    }
    // A client of a server restarted under it may come before the watch.
    streams_->countPresent();
    return true;
}

bool PrivatePulse::running() const
{
    // waitForFinished() is not const; a zero wait notices an exit that QProcess has not processed
    // yet.
    auto& daemon = const_cast<QProcess&>(daemon_);
    // Polled: no event loop may have run since it started.
    return streams_ && daemon.state() == QProcess::Running && !daemon.waitForFinished(0);
}

QString PrivatePulse::logTail() const
{
    QFile log(folder_ + QStringLiteral("/pulseaudio.log"));
    if (!log.open(QIODevice::ReadOnly))
        return QString();
    // Only the last 2000 bytes are kept, to keep a failure message short.
    const QByteArray text = log.readAll().right(2000).trimmed();
    return text.isEmpty() ? QString() : QStringLiteral("\n") + QString::fromLocal8Bit(text);
}

namespace {

QString hungServerPath(const QString& folder) { return QDir(folder).absolutePath() + QStringLiteral("/hung-sound-server"); }

} // namespace

// If the path does not fit in sun_path, fd_ stays -1 and nothing listens, so clients cannot
// connect.
HungSoundServer::HungSoundServer(const QString& folder)
{
    QString dir = folder;
    if (dir.isEmpty()) {
        ownFolder_ = std::make_unique<QTemporaryDir>();
        dir = ownFolder_->path();
    }
    QDir().mkpath(dir);
    path_ = hungServerPath(dir);
    const QByteArray native = path_.toLocal8Bit();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (native.size() >= int(sizeof(address.sun_path)))
        return;
    std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
    ::unlink(native.constData());
    // Non-blocking for firstClient(), which must not wait for one.
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // The backlog takes every connection a test makes: none waits in connect().
    if (fd_ >= 0
        && (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd_, SOMAXCONN) != 0)) {
        ::close(fd_);
        fd_ = -1;
    }
}

// The socket file is unlinked only when this object made a socket.
HungSoundServer::~HungSoundServer()
{
    if (first_ >= 0)
        ::close(first_);
    if (fd_ >= 0) {
        ::close(fd_);
        ::unlink(path_.toLocal8Bit().constData());
    }
}

// Gives the same address a HungSoundServer made in that folder listens at, without needing the
// object.
QString HungSoundServer::serverIn(const QString& folder) { return QStringLiteral("unix:") + hungServerPath(folder); }

// Takes at most one client, the first in the backlog, and reads everything it has sent without
// blocking. Still open with nothing more to read gives Waiting; an end or an error gives Gone, and
// Gone is kept from then on.
HungSoundServer::FirstClient HungSoundServer::firstClient()
{
    if (firstGone_)
        return FirstClient::Gone;
    if (first_ < 0 && fd_ >= 0)
        first_ = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK); // the backlog's first
    if (first_ < 0)
        return FirstClient::None;
    // What it sent is read and dropped, never answered; its end is the
    // client gone.
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(first_, buffer, sizeof buffer, 0);
        if (n > 0 || (n < 0 && errno == EINTR))
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return FirstClient::Waiting;
        firstGone_ = true;
        return FirstClient::Gone;
    }
}

// Nothing creates this socket; the folder is used as given and is not made absolute.
QString deadSoundServer(const QString& folder) { return QStringLiteral("unix:") + folder + QStringLiteral("/no-sound-server"); }

} // namespace testsupport
