/*
 * Builds per-user local socket names in the runtime folder and checks, through the kernel's
 * SO_PEERCRED credentials, that the other end runs as this effective user. Clients connect with
 * connectToPrivateSocket, which drops a server owned by anyone else. PrivateSocketServer first
 * clears whatever holds its name, then listens owner-only. It admits connections one at a time
 * through takePending and serve. Each connection is checked for its user and for free descriptors,
 * counted in open_ until destroyed, given a time limit, and handed to the request callback once a
 * full line has arrived; a freed slot pulls in the next pending one.
 */
#include "platform/foundation/PrivateSocket.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"

#include <QCoreApplication>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <limits>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {

// Fills cred with the peer's pid, uid and gid; false for a negative descriptor or when the kernel
// refuses.
bool peerCredentials(qintptr fd, ucred* cred)
{
    socklen_t size = sizeof *cred;
    return fd >= 0 && ::getsockopt(int(fd), SOL_SOCKET, SO_PEERCRED, cred, &size) == 0;
}

// Descriptors this process may still open.
qint64 freeDescriptors()
{
    // No limit, or a limit that cannot be read, counts as unlimited.
    rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return std::numeric_limits<qint64>::max();
    DIR* fds = ::opendir("/proc/self/fd");
    // Failing to open the listing for lack of descriptors means none are left; any other failure
    // is treated as no limit.
    if (!fds)
        return errno == EMFILE || errno == ENFILE ? 0 : std::numeric_limits<qint64>::max();
    // Starting at -1 discounts the descriptor the listing itself holds, and "." and ".." are
    // skipped by their leading dot; e.g. a limit of 1024 with 11 entries listed leaves 1024 - 10 =
    // 1014.
    qint64 open = -1; // the listing's own
    while (const dirent* e = ::readdir(fds))
        if (e->d_name[0] != '.')
            ++open;
    ::closedir(fds);
    return qint64(limit.rlim_cur) - open;
}

// What a name is taken by, for the log; empty for a socket.
QString whatIsAt(const struct stat& st)
{
    // Empty tells listen that the name holds a socket, which is probed before it is replaced.
    if (S_ISSOCK(st.st_mode))
        return QString();
    if (S_ISDIR(st.st_mode))
        return QStringLiteral("a folder");
    if (S_ISLNK(st.st_mode))
        return QStringLiteral("a link");
    return QStringLiteral("a file");
}

} // namespace

QString privateSocketPath(const QString& role, const QString& dataDir)
{
    const QString dir = Paths::runtimeDirectory();
    if (dir.isEmpty())
        return QString();
    // An app without a name still gets a usable prefix.
    const QString app = QCoreApplication::applicationName().isEmpty() ? QStringLiteral("app") : QCoreApplication::applicationName();
    // E.g. runtime folder /run/user/1000, app "app" and role "notifier" give
    // /run/user/1000/app-notifier-<key>, with the same key for every spelling of the data
    // directory.
    return QStringLiteral("%1/%2-%3-%4").arg(dir, app, role, Paths::directoryKey(dataDir));
}

bool connectToPrivateSocket(QLocalSocket& socket, const QString& path, int timeoutMs, bool* foreign)
{
    // Cleared up front so it ends true only when a live server of another user answered.
    if (foreign)
        *foreign = false;
    if (path.isEmpty())
        return false;
    socket.connectToServer(path);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    ucred cred {};
    // Connecting is not enough: the peer must run as this effective user, and a failed credentials
    // query rejects it too.
    if (peerCredentials(socket.socketDescriptor(), &cred) && cred.uid == ::geteuid())
        return true;
    consoleLog(QStringLiteral("The socket %1 is served by user %2 (process %3), not by this user; it is not used")
                   .arg(path)
                   .arg(cred.uid)
                   .arg(cred.pid));
    if (foreign)
        *foreign = true;
    // Aborting drops the connection at once, so nothing is sent to the other user's server.
    socket.abort();
    return false;
}

qint64 privateSocketPeerPid(const QLocalSocket& socket)
{
    ucred cred {};
    // Zero when the descriptor is gone or the kernel cannot tell.
    return peerCredentials(socket.socketDescriptor(), &cred) ? cred.pid : 0;
}

PrivateSocketServer::PrivateSocketServer(QObject* parent) : QObject(parent) {}

PrivateSocketServer::~PrivateSocketServer() { close(); }

PrivateSocketServer::Listen PrivateSocketServer::listen(const QString& path, Request onRequest, bool takeOver)
{
    // Any previous server is closed first, so one object listens at one path at a time and its
    // count restarts at zero.
    close();
    if (path.isEmpty()) {
        consoleLog(QStringLiteral("A local socket cannot be made: this user has no private runtime folder"));
        return Listen::Failed;
    }
    const QByteArray name = QFile::encodeName(path);
    struct stat st {};
    // lstat, not stat, so a link at the name is itself replaced rather than followed.
    if (::lstat(name.constData(), &st) == 0) {
        QString taken = whatIsAt(st);
        if (taken.isEmpty()) {
            QLocalSocket probe;
            bool foreign = false;
            // A live server of this user's keeps its name unless takeOver; with takeOver, or when
            // nobody answers, the socket is removed and remade.
            if (connectToPrivateSocket(probe, path, 500, &foreign) && !takeOver)
                return Listen::InUse;
            if (foreign)
                taken = QStringLiteral("another user's socket");
            // Otherwise one that a process that ended left behind.
        }
        if (!taken.isEmpty())
            consoleLog(QStringLiteral("The socket name %1 was taken by %2; it is replaced").arg(path, taken));
        // A folder needs rmdir, anything else unlink; a name that vanished meanwhile (ENOENT) is
        // not an error.
        if ((S_ISDIR(st.st_mode) ? ::rmdir(name.constData()) : ::unlink(name.constData())) != 0 && errno != ENOENT) {
            consoleLog(QStringLiteral("The socket %1 cannot be made: what is at its name cannot be removed (%2)")
                           .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
            return Listen::Failed;
        }
    }
    auto* server = new QLocalServer(this);
    // Owner-only whatever the umask, and at most one waiting beyond those
    // served: the rest wait in the kernel, holding no descriptor of ours.
    server->setSocketOptions(QLocalServer::UserAccessOption);
    server->setMaxPendingConnections(1);
    if (!server->listen(path)) {
        consoleLog(QStringLiteral("The socket %1 cannot be made: %2").arg(path, server->errorString()));
        delete server;
        return Listen::Failed;
    }
    onRequest_ = std::move(onRequest);
    // From here every arriving connection goes through takePending.
    connect(server, &QLocalServer::newConnection, this, &PrivateSocketServer::takePending);
    server_ = server;
    return Listen::Listening;
}

void PrivateSocketServer::close()
{
    // Deleting the server also deletes the peer sockets it parents; their destroyed handlers find
    // server_ null and leave the count alone, which is reset here instead.
    delete server_.data();
    open_ = 0;
}

bool PrivateSocketServer::isListening() const { return server_ && server_->isListening(); }

void PrivateSocketServer::takePending()
{
    // Stops at MaxConnections; the rest stay queued until a served connection is destroyed and
    // calls back here.
    while (server_ && open_ < MaxConnections) {
        QLocalSocket* peer = server_->nextPendingConnection();
        if (!peer)
            return;
        serve(peer);
    }
}

void PrivateSocketServer::serve(QLocalSocket* peer)
{
    ucred cred {};
    if (!peerCredentials(peer->socketDescriptor(), &cred)) {
        // Gone while it waited behind the others: nobody to answer or refuse.
        peer->abort();
        peer->deleteLater();
        return;
    }
    // A peer running as another effective user is logged and dropped before anything is read.
    if (cred.uid != ::geteuid()) {
        consoleLog(QStringLiteral("A connection to %1 from user %2 (process %3) is refused")
                       .arg(server_->fullServerName())
                       .arg(cred.uid)
                       .arg(cred.pid));
        peer->abort();
        peer->deleteLater();
        return;
    }
    // E.g. with 40 descriptors left, below ReservedDescriptors (64), the peer is refused; the
    // message is logged once per stretch of shortage, until a connection is accepted again.
    if (const qint64 left = freeDescriptors(); left < ReservedDescriptors) {
        if (!short_)
            consoleLog(QStringLiteral("Connections to %1 are refused while only %2 descriptors are left")
                           .arg(server_->fullServerName())
                           .arg(left));
        short_ = true;
        peer->abort();
        peer->deleteLater();
        return;
    }
    short_ = false;
    ++open_;
    // Counted until it goes, however it goes; the server's going ends the count.
    connect(peer, &QObject::destroyed, this, [this, server = server_] {
        if (server_ != server || !server_)
            return;
        --open_;
        takePending();
    });
    connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
    // The timer has peer as its context, so it is dropped if the peer goes first; otherwise a
    // silent peer is cut off after AskWithinMs.
    QTimer::singleShot(AskWithinMs, peer, [peer] {
        peer->abort();
        peer->deleteLater();
    });
    connect(peer, &QLocalSocket::readyRead, peer, [this, peer] {
        if (!peer->canReadLine()) {
            // A request is one short line: anything longer is not one of ours.
            if (peer->bytesAvailable() > MaxRequest) {
                peer->abort();
                peer->deleteLater();
            }
            return;
        }
        // No more than MaxRequest + 1 bytes are read, room for a request of MaxRequest bytes and
        // its newline.
        onRequest_(peer, peer->readLine(MaxRequest + 1));
    });
    // Bytes that came with the connection.
    if (peer->bytesAvailable() > 0)
        QMetaObject::invokeMethod(peer, "readyRead", Qt::QueuedConnection);
}

} // namespace platform
