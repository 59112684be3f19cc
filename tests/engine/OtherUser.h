#pragma once
// Another local user at the app's sockets: a connection of theirs, and
// things of theirs planted where the app puts its sockets. Root is needed
// to act as another user; the tests run as root in CI.
#include "platform/foundation/Paths.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace otheruser {

constexpr uid_t kUid = 65534; // nobody

inline bool possible() { return ::geteuid() == 0; }

// The socket of a role ("app", "notifier") for a data directory, wherever
// the program put it: in the runtime folder or the shared temporary one.
// Empty when there is none.
inline QString socketFileOf(const QString& role, const QString& dataDir)
{
    const QString name = QStringLiteral("alarmclock-%1-%2").arg(role, platform::Paths::directoryKey(dataDir));
    for (const QString& folder : {qEnvironmentVariable("XDG_RUNTIME_DIR"), QDir::tempPath()}) {
        const QString path = folder + u'/' + name;
        struct stat st {};
        if (!folder.isEmpty() && ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISSOCK(st.st_mode))
            return path;
    }
    return QString();
}

struct Asked {
    bool connected = false;
    QByteArray reply; // all the server wrote until it closed
};

// Connects to the socket as another user and asks; the server's answer.
// The file system lets this user in as root would (its checks go by the
// file-system id), the kernel still names the connection's user by the
// effective id: what is tested is the server's own check.
inline Asked askAs(const QString& path, const QByteArray& request)
{
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    if (name.isEmpty() || size_t(name.size()) >= sizeof addr.sun_path)
        return {};
    std::memcpy(addr.sun_path, name.constData(), size_t(name.size()));
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return {};
    const pid_t child = ::fork();
    if (child == 0) {
        // Only system calls from here on: the test has threads.
        ::close(out[0]);
        if (::seteuid(kUid) != 0)
            ::_exit(2);
        ::setfsuid(0);
        const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (s < 0 || ::connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
            ::_exit(3);
        const char connected = 'c';
        (void)!::write(out[1], &connected, 1);
        (void)!::write(s, request.constData(), size_t(request.size()));
        char buf[256];
        pollfd p {s, POLLIN, 0};
        while (::poll(&p, 1, 10000) > 0) {
            const ssize_t n = ::read(s, buf, sizeof buf);
            if (n <= 0)
                break;
            (void)!::write(out[1], buf, size_t(n));
        }
        ::_exit(0);
    }
    ::close(out[1]);
    QByteArray got;
    char buf[256];
    for (;;) {
        const ssize_t n = child > 0 ? ::read(out[0], buf, sizeof buf) : 0;
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got.append(buf, n);
    }
    ::close(out[0]);
    int status = 0;
    if (child > 0)
        ::waitpid(child, &status, 0);
    Asked asked;
    asked.connected = got.startsWith('c');
    asked.reply = got.mid(1);
    return asked;
}

// A folder or a file of the other user's at path.
inline bool plant(const QString& path, bool folder)
{
    const QByteArray name = QFile::encodeName(path);
    if (folder ? ::mkdir(name.constData(), 0755) != 0 : !QFile(path).open(QIODevice::WriteOnly))
        return false;
    return ::chown(name.constData(), kUid, kUid) == 0;
}

} // namespace otheruser
