#include "platform/foundation/LoopbackListener.h"

#include <QDir>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {
namespace {

// A listener on the wildcard address, IPv4 or dual-stack IPv6.
bool listensEverywhere(int fd)
{
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return false;
    int accepting = 0;
    socklen_t optLen = sizeof accepting;
    if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &optLen) != 0 || !accepting)
        return false;
    if (addr.ss_family == AF_INET)
        return reinterpret_cast<const sockaddr_in*>(&addr)->sin_addr.s_addr == htonl(INADDR_ANY);
    if (addr.ss_family == AF_INET6)
        return IN6_IS_ADDR_UNSPECIFIED(&reinterpret_cast<const sockaddr_in6*>(&addr)->sin6_addr);
    return false;
}

bool bindLoopback(int fd, quint16 port)
{
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

} // namespace

quint16 firstFreeTcpPort(quint16 first, int count)
{
    for (int i = 0; i < count && first + i <= 65535; ++i) {
        const quint16 port = quint16(first + i);
        // Free for a listener on every interface, as servers usually bind.
        const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return 0;
        const int zero = 0, one = 1;
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in6 addr{};
        addr.sin6_family = AF_INET6;
        addr.sin6_port = htons(port);
        addr.sin6_addr = in6addr_any;
        const bool free = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(fd, 1) == 0;
        close(fd);
        if (free)
            return port;
    }
    return 0;
}

int listenOnLoopback(quint16 first, int count, quint16* port)
{
    for (int i = 0; i < count && first + i <= 65535; ++i) {
        const quint16 p = quint16(first + i);
        // Free on every interface too: a viewer may reach "localhost" by
        // another loopback address.
        if (firstFreeTcpPort(p, 1) != p)
            continue;
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;
        if (bindLoopback(fd, p) && listen(fd, 30) == 0) {
            *port = p;
            return fd;
        }
        close(fd); // taken since the check
    }
    return -1;
}

QList<int> listenersEverywhere()
{
    QList<int> found;
    const QStringList fds = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System);
    for (const QString& name : fds) {
        bool ok = false;
        const int fd = name.toInt(&ok);
        if (ok && listensEverywhere(fd))
            found << fd;
    }
    return found;
}

bool putListenerInPlace(int listener, const QList<int>& before)
{
    for (const int fd : listenersEverywhere()) {
        if (before.contains(fd))
            continue;
        // The descriptor now names the loopback listener (the one on every
        // interface closes with the move). The owner's poll on it never
        // runs in between: this runs on the thread that owns it.
        if (dup3(listener, fd, O_CLOEXEC) != fd)
            return false;
        close(listener);
        return true;
    }
    return false;
}

} // namespace platform
