/*
 * Runs the sound server for the stress on a thread of its own. start() launches run() on that
 * thread and blocks until run() reports through ready(). run() then loops until the keeper is
 * ended. On each pass it either kills its own server when the random moment comes, follows the
 * streams again after the server left by itself, or lets ServerStreams tell the new streams apart
 * and pauses. stop_, state_ and why_ are guarded by the mutex. Every pause goes through waitOrStop
 * on the same condition variable, so the destructor's stop cuts any pause short.
 */
#include "bench/sound/ServerKeeper.h"

#include "tests/common/PrivatePulse.h"

#include <QFile>
#include <QRandomGenerator>
#include <QThread>

#include <cstdio>
#include <cstring>
#include <limits>

#include <csignal>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Its own server is up this long (at random, within) before it is killed,
// and away this long before it is started again.
constexpr int kUpLeastMs = 200;
constexpr int kUpMostMs = 4000;
constexpr int kAwayMostMs = 1000;
// The pause between passes of run()'s loop, between tries to follow the server again, and between
// tries to start its own server again.
constexpr int kLookEveryMs = 5;
constexpr int kFollowAgainMs = 200;
constexpr int kStartAgainMs = 1000;

// The whole text when it holds no newline.
QString firstLine(const QString& text) { return text.section(QLatin1Char('\n'), 0, 0); }

// The parent of process `pid`, as /proc tells it; -1 when it is gone.
pid_t parentOf(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    // "pid (name) state ppid ...": the name may hold anything, ")" too.
    const QByteArray line = stat.readAll();
    // Fields are taken after the last ')': "12 (a) b) S 7 ..." leaves "S 7 ...", so field 1 is the
    // parent, 7.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 1).simplified().split(' ');
    bool ok = false;
    // -1 when fewer than two fields remain or the field is not a number.
    const pid_t parent = fields.size() > 1 ? pid_t(fields.at(1).toInt(&ok)) : -1;
    return ok ? parent : -1;
}

// The process that listens on the server's socket, when it is a child of
// this process's: the daemon it started, and nothing else.
pid_t ownServerProcess(const QString& server)
{
    const QString prefix = QStringLiteral("unix:");
    // Only a "unix:" server has a socket path to connect to. The path must leave room for the
    // terminating zero in sun_path, hence >=.
    const QByteArray path = server.startsWith(prefix) ? server.mid(prefix.size()).toLocal8Bit() : QByteArray();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.isEmpty() || path.size() >= int(sizeof(address.sun_path)))
        return -1;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    ucred peer{};
    socklen_t size = sizeof peer;
    // SO_PEERCRED gives the pid of the process that accepted the connection; any failed step
    // leaves told false.
    const bool told = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0
                      && ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.pid > 0;
    ::close(fd);
    // The parent check means a server started by anyone other than this process is never killed.
    return told && parentOf(peer.pid) == ::getpid() ? peer.pid : -1;
}

} // namespace

// A given server is never killed, whatever restarts says.
ServerKeeper::ServerKeeper(const QString& given, bool restarts) : given_(given), killsOwn_(restarts && given.isEmpty()) {}

// stop_ is set under the lock before the notify, so a waitOrStop in progress wakes and sees it.
// The wait then lets run() unfollow and end its own server.
ServerKeeper::~ServerKeeper()
{
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    if (thread_)
        thread_->wait();
}

bool ServerKeeper::start(QString* why)
{
    thread_.reset(QThread::create([this] { run(); }));
    thread_->setObjectName(QStringLiteral("Sound server keeper"));
    thread_->start();
    std::unique_lock lock(mutex_);
    // Every path of run() calls ready() once before its loop, so this wait returns once run() has
    // either followed the server or given up.
    changed_.wait(lock, [this] { return state_ != State::Starting; });
    if (state_ == State::Up)
        return true;
    if (why)
        *why = why_;
    return false;
}

void ServerKeeper::ready(bool up, const QString& why)
{
    {
        std::lock_guard lock(mutex_);
        state_ = up ? State::Up : State::Failed;
        why_ = why;
    }
    changed_.notify_all();
}

bool ServerKeeper::stopping()
{
    std::lock_guard lock(mutex_);
    return stop_;
}

bool ServerKeeper::waitOrStop(int ms)
{
    std::unique_lock lock(mutex_);
    // The predicate makes this true as soon as stop_ is set, and false only on timeout.
    return changed_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stop_; });
}

void ServerKeeper::run()
{
    // Its own server is started here: the daemon ends with the thread that
    // started it, and every later one is started here too.
    if (given_.isEmpty()) {
        pulse_ = std::make_unique<testsupport::PrivatePulse>(folder_.filePath(QStringLiteral("pulse")));
        if (!pulse_->running()) {
            ready(false, QStringLiteral("no PulseAudio of its own: ") + pulse_->failure());
            pulse_.reset();
            return;
        }
        server_ = pulse_->server();
        // Set while no other thread runs: the caller waits in start().
        qputenv("PULSE_SERVER", server_.toLocal8Bit());
    } else {
        server_ = given_;
    }
    streams_ = std::make_unique<ServerStreams>(server_);
    if (!streams_->follow()) {
        ready(false, QStringLiteral("the server at %1 does not answer").arg(server_));
        pulse_.reset();
        return;
    }
    ready(true, QString());

    // kills turns false for good once killOwn() cannot tell its server's process; nextKill() then
    // gives the largest time, so no kill comes again.
    bool kills = killsOwn_;
    const auto nextKill = [&] {
        // At 10,000 ms, for example, the next kill falls between 10,200 and 13,999 ms.
        return kills ? ServerStreams::nowMs() + QRandomGenerator::global()->bounded(kUpLeastMs, kUpMostMs)
                     : std::numeric_limits<qint64>::max();
    };
    qint64 killAt = nextKill();
    while (!stopping()) {
        if (ServerStreams::nowMs() >= killAt) {
            kills = killOwn();
            killAt = nextKill();
        } else if (streams_->subscriptionEnded()) {
            streams_->lost();
            ++wentByItself_;
            std::fprintf(stderr, "sound_stress: the server went away; it is followed until it is back\n");
            if (pulse_) {
                pulse_.reset();
                startOwn();
            }
            followAgain();
            killAt = nextKill();
        } else {
            streams_->tellApart();
            waitOrStop(kLookEveryMs);
        }
    }
    streams_->unfollow();
    pulse_.reset();
}

bool ServerKeeper::killOwn()
{
    const pid_t pid = pulse_ ? ownServerProcess(server_) : -1;
    if (pid <= 0) {
        std::fprintf(stderr, "sound_stress: the process of its server cannot be told; it is killed no more\n");
        return false;
    }
    // The away span is opened before the kill, so no stream can fail inside a window not yet
    // counted as away.
    streams_->going();
    ::kill(pid, SIGKILL);
    pulse_.reset(); // waits for it to have ended
    streams_->lost();
    ++restarts_;
    // Ended during the random pause: true keeps kills on, but run()'s loop exits on its next
    // check.
    if (waitOrStop(QRandomGenerator::global()->bounded(kAwayMostMs)))
        return true;
    // startOwn() fails only when the keeper is ended, so following is skipped in that case alone.
    if (startOwn())
        followAgain();
    return true;
}

bool ServerKeeper::startOwn()
{
    // Each failed start is reported with the first line of its failure, and is retried after a
    // second.
    while (!stopping()) {
        pulse_ = std::make_unique<testsupport::PrivatePulse>(folder_.filePath(QStringLiteral("pulse")));
        if (pulse_->running())
            return true;
        std::fprintf(stderr, "sound_stress: its PulseAudio does not start again: %s\n", qPrintable(firstLine(pulse_->failure())));
        pulse_.reset();
        if (waitOrStop(kStartAgainMs))
            break;
    }
    return false;
}

void ServerKeeper::followAgain()
{
    // Retried every 200 ms until followed or ended.
    while (!stopping() && !streams_->follow())
        waitOrStop(kFollowAgainMs);
}
