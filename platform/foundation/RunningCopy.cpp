#include "platform/foundation/RunningCopy.h"
#include "platform/foundation/Paths.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QThread>

#include <algorithm>

namespace platform {
namespace {

const QByteArray kShow = "show\n";
const QByteArray kShown = "shown\n";
// A request is one short line: anything longer is not one of ours.
constexpr qint64 kMaxRequest = 64;
constexpr qint64 kRetryMs = 100;

QPointer<QLocalServer>& server()
{
    static QPointer<QLocalServer> s;
    return s;
}

} // namespace

QString RunningCopy::socketName(const QString& dataDir)
{
    const QString app = QCoreApplication::applicationName().isEmpty() ? QStringLiteral("app") : QCoreApplication::applicationName();
    return QStringLiteral("%1-app-%2").arg(app, Paths::directoryKey(dataDir));
}

bool RunningCopy::listen(const QString& dataDir, std::function<void()> show)
{
    close();
    auto* s = new QLocalServer(QCoreApplication::instance());
    // Only this user's own launches may ask.
    s->setSocketOptions(QLocalServer::UserAccessOption);
    const QString name = socketName(dataDir);
    // The caller holds the data directory: a socket of that name is one a
    // copy that ended left behind.
    QLocalServer::removeServer(name);
    if (!s->listen(name)) {
        delete s;
        return false;
    }
    QObject::connect(s, &QLocalServer::newConnection, s, [s, show = std::move(show)] {
        while (QLocalSocket* c = s->nextPendingConnection()) {
            QObject::connect(c, &QLocalSocket::disconnected, c, &QObject::deleteLater);
            QObject::connect(c, &QLocalSocket::readyRead, c, [c, show] {
                if (!c->canReadLine()) {
                    if (c->bytesAvailable() > kMaxRequest)
                        c->abort();
                    return;
                }
                if (c->readLine(kMaxRequest + 1) != kShow) {
                    c->abort();
                    return;
                }
                show();
                c->write(kShown);
                c->flush();
                c->disconnectFromServer();
            });
        }
    });
    server() = s;
    return true;
}

void RunningCopy::close()
{
    delete server().data();
}

bool RunningCopy::askToShow(const QString& dataDir, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    const QString name = socketName(dataDir);
    QLocalSocket s;
    // A copy that has just taken the directory listens a moment later.
    for (;;) {
        s.connectToServer(name);
        if (s.waitForConnected(int(std::max<qint64>(1, deadline.remainingTime()))))
            break;
        if (deadline.hasExpired())
            return false;
        QThread::msleep(std::min<qint64>(kRetryMs, std::max<qint64>(1, deadline.remainingTime())));
    }
    s.write(kShow);
    if (!s.waitForBytesWritten(int(std::max<qint64>(1, deadline.remainingTime()))))
        return false;
    QByteArray reply;
    while (!reply.contains('\n') && !deadline.hasExpired() && reply.size() < kMaxRequest) {
        if (s.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime()))))
            reply += s.readAll();
        else if (s.state() != QLocalSocket::ConnectedState)
            break;
    }
    return reply.startsWith(kShown);
}

} // namespace platform
