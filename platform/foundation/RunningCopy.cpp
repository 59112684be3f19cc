/*
 * Keeps one copy of the app per data directory through a private socket named after that
 * directory. listen() runs a server in the copy that holds the directory; it answers a "show" line
 * by running the callback and replying "shown". askToShow() in a later launch connects, retrying
 * until its deadline, then sends the request and waits for that reply. The server sits in a
 * function-local QPointer, so close() deletes it and the pointer clears itself.
 */
#include "platform/foundation/RunningCopy.h"
#include "platform/foundation/PrivateSocket.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLocalSocket>
#include <QPointer>
#include <QThread>

#include <algorithm>

namespace platform {
namespace {

const QByteArray kShow = "show\n";
const QByteArray kShown = "shown\n";
constexpr qint64 kRetryMs = 100;

QPointer<PrivateSocketServer>& server()
{
    static QPointer<PrivateSocketServer> s;
    return s;
}

} // namespace

QString RunningCopy::socketName(const QString& dataDir) { return privateSocketPath(QStringLiteral("app"), dataDir); }

bool RunningCopy::listen(const QString& dataDir, std::function<void()> show)
{
    // Any earlier server is deleted first, so a second listen replaces it.
    close();
    auto* s = new PrivateSocketServer(QCoreApplication::instance());
    // The caller holds the data directory: a socket of that name is one a
    // copy that ended left behind.
    const auto listening = s->listen(socketName(dataDir), [show = std::move(show)](QLocalSocket* c, const QByteArray& line) {
        // Any other line drops the connection without running the callback.
        if (line != kShow) {
            c->abort();
            return;
        }
        show();
        c->write(kShown);
        c->flush();
        c->disconnectFromServer();
    }, true);
    if (listening != PrivateSocketServer::Listen::Listening) {
        // On failure the new server is deleted; the stored pointer stays empty because close() ran
        // above.
        delete s;
        return false;
    }
    server() = s;
    return true;
}

void RunningCopy::close()
{
    delete server().data();
}

bool RunningCopy::askToShow(const QString& dataDir, int timeoutMs)
{
    // One deadline covers connecting, writing and reading, so each wait gets only the time that
    // remains, and at least 1 ms.
    QDeadlineTimer deadline(timeoutMs);
    const QString name = socketName(dataDir);
    QLocalSocket s;
    // A copy that has just taken the directory listens a moment later.
    for (;;) {
        bool foreign = false;
        if (connectToPrivateSocket(s, name, int(std::max<qint64>(1, deadline.remainingTime())), &foreign))
            break;
        // A foreign result ends the retries at once; otherwise attempts repeat about every 100 ms
        // until the deadline.
        if (foreign || deadline.hasExpired())
            return false;
        QThread::msleep(std::min<qint64>(kRetryMs, std::max<qint64>(1, deadline.remainingTime())));
    }
    s.write(kShow);
    if (!s.waitForBytesWritten(int(std::max<qint64>(1, deadline.remainingTime()))))
        return false;
    QByteArray reply;
    // Reading stops at a newline, at the deadline, when the peer disconnects, or once MaxRequest
    // bytes have come.
    while (!reply.contains('\n') && !deadline.hasExpired() && reply.size() < PrivateSocketServer::MaxRequest) {
        if (s.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime()))))
            reply += s.readAll();
        else if (s.state() != QLocalSocket::ConnectedState)
            break;
    }
    return reply.startsWith(kShown);
}

} // namespace platform
