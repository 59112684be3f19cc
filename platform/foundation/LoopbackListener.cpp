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

// A listener on the wildcard address, IPv4 or dual-stack IPv6, at port.
bool listensEverywhereOn(int fd, quint16 port)
{
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return false;
    int accepting = 0;
    socklen_t optLen = sizeof accepting;
    if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &optLen) != 0 || !accepting)
        return false;
    if (addr.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&addr);
        return ntohs(in->sin_port) == port && in->sin_addr.s_addr == htonl(INADDR_ANY);
    }
    if (addr.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&addr);
        return ntohs(in6->sin6_port) == port && IN6_IS_ADDR_UNSPECIFIED(&in6->sin6_addr);
    }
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

bool moveListenerToLoopback(quint16 port)
{
    const QStringList fds = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System);
    for (const QString& name : fds) {
        bool ok = false;
        const int fd = name.toInt(&ok);
        if (!ok || !listensEverywhereOn(fd, port))
            continue;
        // A fresh socket takes over the descriptor (closing the old one and
        // freeing the port), then binds the loopback address. The owner's
        // poll on this descriptor never runs in between: this runs on the
        // thread that owns it.
        const int fresh = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fresh < 0)
            return false;
        const bool moved = dup3(fresh, fd, O_CLOEXEC) == fd;
        close(fresh);
        return moved && bindLoopback(fd, port) && listen(fd, 30) == 0;
    }
    return false;
}

} // namespace platform
