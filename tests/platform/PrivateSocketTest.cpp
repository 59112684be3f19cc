// The private socket's server under more connections than it serves at once.
#include "platform/foundation/Log.h"
#include "platform/foundation/PrivateSocket.h"

#include "tests/common/TestSupport.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QLocalSocket>
#include <QPointer>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

int connectTo(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un sa {};
    sa.sun_family = AF_UNIX;
    std::memcpy(sa.sun_path, name.constData(), size_t(name.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

// A connection of this user that went away while it waited behind those
// served is no other user's: it goes without a word, and is not counted.
TEST(PrivateSocketServer, AConnectionGoneBeforeItIsServedIsDroppedQuietly)
{
    QStringList log;
    const int sink = platform::addConsoleSink([&](const QString& line) { log << line; });
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("socket"));
    platform::PrivateSocketServer server;
    ASSERT_EQ(server.listen(path, [](QLocalSocket*, const QByteArray&) {}), platform::PrivateSocketServer::Listen::Listening);

    std::vector<int> served;
    for (int i = 0; i < platform::PrivateSocketServer::MaxConnections; ++i)
        served.push_back(connectTo(path));
    ASSERT_TRUE(testsupport::waitUntil([&] { return server.connectionCount() == platform::PrivateSocketServer::MaxConnections; }));
    const auto peers = [&] { return server.findChildren<QLocalSocket*>(); };
    const int gone = connectTo(path);
    ASSERT_GE(gone, 0);
    // The server takes it and lets it wait; it goes meanwhile.
    ASSERT_TRUE(testsupport::waitUntil([&] { return peers().size() == platform::PrivateSocketServer::MaxConnections + 1; }));
    ::close(gone);
    QPointer<QLocalSocket> waiting;
    ASSERT_TRUE(testsupport::waitUntil([&] {
        for (QLocalSocket* s : peers())
            if (s->state() == QLocalSocket::UnconnectedState)
                waiting = s;
        return !waiting.isNull();
    }));

    // The served ones go, and the one that waited is taken.
    for (const int fd : served)
        ::close(fd);
    ASSERT_TRUE(testsupport::waitUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const auto left = peers();
        return std::all_of(left.cbegin(), left.cend(), [&](QLocalSocket* s) { return s == waiting; });
    }));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(waiting.isNull()) << "dropped, not left to the time limit";
    EXPECT_EQ(server.connectionCount(), 0) << "the one gone is not served";
    EXPECT_TRUE(log.filter(QStringLiteral("refused")).isEmpty()) << log.join(u'\n').toStdString();
    platform::removeConsoleSink(sink);
}

} // namespace
