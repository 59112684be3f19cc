#pragma once
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QLocalServer;
class QLocalSocket;

namespace platform {

// Local sockets between this user's own processes (a later launch and the
// running app, the app and its notifier). They live in the user's runtime
// folder (Paths::runtimeDirectory), never in the shared temporary folder,
// and each end checks with the kernel that the other is the same user.

// The socket of a role ("app", "notifier") for a data directory, named
// after the directory's key however the directory was named. Empty when
// there is no runtime folder.
QString privateSocketPath(const QString& role, const QString& dataDir);

// Connects to the server at path, waiting at most timeoutMs. False when
// none listens there, or when the one that does is another user's (which is
// said in the log, and sets *foreign).
bool connectToPrivateSocket(QLocalSocket& socket, const QString& path, int timeoutMs, bool* foreign = nullptr);

// The process at the other end of a connected socket, by the kernel's
// word; 0 when unknown.
qint64 privateSocketPeerPid(const QLocalSocket& socket);

// The server end, for requests of one short line. The socket is the
// owner's alone whatever the umask; a connection from another user is
// refused; at most MaxConnections are served at once and each has
// AskWithinMs to ask, the others wait in the kernel's queue, and none is
// taken while fewer than ReservedDescriptors descriptors are left, so that
// a flood of connections never takes the descriptors the ring, the store
// and the sound need.
class PrivateSocketServer : public QObject {
public:
    // Called with each request line (the newline included); it answers on
    // the socket and closes it, or leaves it to the time limit.
    using Request = std::function<void(QLocalSocket* peer, const QByteArray& line)>;
    enum class Listen { Listening, InUse, Failed };

    static constexpr int MaxConnections = 8;
    static constexpr int AskWithinMs = 3000;
    static constexpr int ReservedDescriptors = 64;
    static constexpr qint64 MaxRequest = 64;

    explicit PrivateSocketServer(QObject* parent = nullptr);
    ~PrivateSocketServer() override;

    // Listens at path. A server of this user's that answers there is
    // InUse, unless takeOver; anything else at the name (another user's
    // server, a file, what a process that ended left) is said in the log
    // and replaced. Failed is said in the log too.
    Listen listen(const QString& path, Request onRequest, bool takeOver = false);
    void close();
    bool isListening() const;
    // Connections being served now.
    int connectionCount() const { return open_; }

private:
    void takePending();
    void serve(QLocalSocket* peer);

    QPointer<QLocalServer> server_;
    Request onRequest_;
    int open_ = 0;
    bool short_ = false; // refusing for want of descriptors, said once
};

} // namespace platform
