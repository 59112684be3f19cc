#include "platform/media/SessionBus.h"

#include "platform/foundation/Log.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QDeadlineTimer>
#include <QString>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform {
namespace {

const char kAddressVariable[] = "DBUS_SESSION_BUS_ADDRESS";
// Where a bus set aside is kept for the processes started from this one.
const char kSetAsideVariable[] = "PLATFORM_SESSION_BUS_SET_ASIDE";
// An address of a kind D-Bus does not know: every connection fails at once.
const char kNoBus[] = "disabled:";

// The value of `key` in one address ("unix:path=/run/user/1000/bus,guid=..."),
// its %-escapes undone; empty when absent.
QByteArray addressValue(const QByteArray& address, const QByteArray& key)
{
    const QByteArrayList pairs = address.mid(address.indexOf(':') + 1).split(',');
    for (const QByteArray& pair : pairs)
        if (pair.startsWith(key + '='))
            return QByteArray::fromPercentEncoding(pair.mid(key.size() + 1));
    return {};
}

// True unless the bus at `address` takes the connection and then says
// nothing within the deadline. One that cannot be reached at all (no such
// socket, refused) fails at once in D-Bus too, and is left to it, as are
// transports other than local sockets.
bool answers(const QByteArray& address, QDeadlineTimer deadline)
{
    if (!address.startsWith("unix:"))
        return true;
    sockaddr_un sa {};
    sa.sun_family = AF_UNIX;
    const QByteArray path = addressValue(address, "path");
    const QByteArray abstract = addressValue(address, "abstract");
    const QByteArray name = path.isEmpty() ? abstract : path;
    if (name.isEmpty() || size_t(name.size()) + 1 >= sizeof sa.sun_path)
        return true;
    const int offset = path.isEmpty() ? 1 : 0; // an abstract name begins with a NUL
    std::memcpy(sa.sun_path + offset, name.constData(), size_t(name.size()));
    const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + size_t(offset) + size_t(name.size()) + size_t(1 - offset));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return true;
    bool answered = true;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&sa), length) == 0) {
        // The first words of the handshake: a NUL, then an AUTH the daemon
        // answers with OK or REJECTED (or by hanging up).
        const QByteArray hello = QByteArray(1, '\0') + "AUTH EXTERNAL " + QByteArray::number(::getuid()).toHex() + "\r\n";
        if (::send(fd, hello.constData(), size_t(hello.size()), MSG_NOSIGNAL) == hello.size()) {
            pollfd p {fd, POLLIN, 0};
            int ready = 0;
            do
                ready = ::poll(&p, 1, int(deadline.remainingTime()));
            while (ready < 0 && errno == EINTR && !deadline.hasExpired());
            answered = ready != 0;
        }
    } else if (errno == EAGAIN) {
        answered = false; // its queue of connections is full: nobody takes them
    }
    ::close(fd);
    return answered;
}

} // namespace

bool SessionBus::setAsideIfSilent(int timeoutMs)
{
    if (qEnvironmentVariableIsSet(kSetAsideVariable)) {
        qputenv(kAddressVariable, qgetenv(kSetAsideVariable));
        qunsetenv(kSetAsideVariable);
    }
    const QByteArray addresses = qgetenv(kAddressVariable);
    if (addresses.isEmpty())
        return true;
    // D-Bus goes to the first address unless it cannot connect there.
    if (answers(addresses.split(';').value(0), QDeadlineTimer(timeoutMs)))
        return true;
    consoleLog(QStringLiteral("The desktop's session bus (%1) does not answer: this run goes without it (no desktop notifications, "
                              "no screen saver inhibition, no accessibility)")
                   .arg(QString::fromLocal8Bit(addresses)));
    qputenv(kSetAsideVariable, addresses);
    qputenv(kAddressVariable, kNoBus);
    return false;
}

} // namespace platform
