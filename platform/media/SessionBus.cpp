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

// Waits until fd has something to read (or was hung up), at most until the
// deadline. False when it said nothing in time.
bool readable(int fd, const QDeadlineTimer& deadline)
{
    pollfd p {fd, POLLIN, 0};
    int ready = 0;
    do
        ready = ::poll(&p, 1, int(deadline.remainingTime()));
    while (ready < 0 && errno == EINTR && !deadline.hasExpired());
    return ready != 0;
}

// The bus's first call, Hello, as a little-endian message with no body.
QByteArray helloCall()
{
    QByteArray fields; // each an 8-aligned (code, variant) pair
    const auto le32 = [](QByteArray& to, quint32 v) {
        for (int i = 0; i < 4; ++i)
            to.append(char((v >> (8 * i)) & 0xff));
    };
    const auto field = [&](char code, char type, const QByteArray& value) {
        while (fields.size() % 8)
            fields.append('\0');
        fields.append(code).append('\1').append(type).append('\0');
        le32(fields, quint32(value.size()));
        fields.append(value).append('\0');
    };
    field(1, 'o', "/org/freedesktop/DBus");
    field(2, 's', "org.freedesktop.DBus");
    field(3, 's', "Hello");
    field(6, 's', "org.freedesktop.DBus");
    QByteArray m("l\1\0\1", 4); // little-endian, a method call, no flags, version 1
    le32(m, 0); // the body's length
    le32(m, 1); // the serial
    le32(m, quint32(fields.size()));
    m.append(fields);
    while (m.size() % 8)
        m.append('\0');
    return m;
}

// True unless the bus at `address` takes the connection and then says
// nothing within the deadline: neither to the handshake nor, once that is
// done, to the first call, which is what every connection of D-Bus waits
// for. One that cannot be reached at all (no such socket, refused), that
// hangs up or that turns the handshake down fails at once in D-Bus too, and
// is left to it, as are transports other than local sockets.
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
    const auto say = [fd](const QByteArray& bytes) {
        return ::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size();
    };
    bool answered = true;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&sa), length) == 0) {
        // The first words of the handshake: a NUL, then an AUTH the daemon
        // answers with OK or REJECTED (or by hanging up).
        if (say(QByteArray(1, '\0') + "AUTH EXTERNAL " + QByteArray::number(::getuid()).toHex() + "\r\n")) {
            QByteArray reply;
            char chunk[256];
            ssize_t n = 0;
            while (!reply.contains("\r\n") && (answered = readable(fd, deadline))) {
                n = ::recv(fd, chunk, sizeof chunk, 0);
                if (n <= 0 && !(n < 0 && (errno == EINTR || errno == EAGAIN)))
                    break; // hung up
                if (n > 0)
                    reply.append(chunk, n);
            }
            // Taken: the daemon has to answer the first call too.
            if (answered && reply.startsWith("OK ") && say("BEGIN\r\n" + helloCall()))
                answered = readable(fd, deadline);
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
