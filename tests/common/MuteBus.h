#pragma once
// A session bus daemon that takes every connection and goes no further than
// it is told: not a word, the handshake's OK and then nothing (a daemon
// stuck once it has authenticated its peer), or the handshake and the
// answer to the first call (Hello) and then nothing (one stuck just after).
#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace testsupport {

class MuteBus {
public:
    enum class Says { Nothing, OnlyTheHandshake, TheHandshakeAndHello };

    explicit MuteBus(Says says) : says_(says)
    {
        const QByteArray path = QFile::encodeName(dir_.filePath(QStringLiteral("bus")));
        sockaddr_un sa {};
        sa.sun_family = AF_UNIX;
        std::memcpy(sa.sun_path, path.constData(), size_t(path.size()));
        listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener_ < 0 || ::bind(listener_, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0 || ::listen(listener_, 8) != 0)
            return;
        address_ = "unix:path=" + path;
        thread_ = std::thread([this] { serve(); });
    }
    ~MuteBus()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        for (const Peer& p : peers_)
            ::close(p.fd);
        if (listener_ >= 0)
            ::close(listener_);
    }
    MuteBus(const MuteBus&) = delete;
    MuteBus& operator=(const MuteBus&) = delete;

    const QByteArray& address() const { return address_; }
    // The private folder its socket ("bus") is in: as XDG_RUNTIME_DIR, where
    // D-Bus looks for the session bus when it is given no address.
    QString folder() const { return dir_.path(); }
    // Bytes its peers sent after the first line of their handshake.
    int afterHandshake() const { return afterHandshake_; }
    // Connections it took.
    int connections() const { return connections_; }

private:
    struct Peer {
        int fd = -1;
        QByteArray heard;
        QByteArray first; // until the handshake's first line is in
        qsizetype firstLineEnd = -1;
        int lines = 0; // of the handshake
        bool begun = false; // the handshake is over: messages follow
        bool greeted = false; // Hello answered
        bool gone = false;
    };

    void serve()
    {
        while (!stop_) {
            std::vector<pollfd> p{{listener_, POLLIN, 0}};
            for (const Peer& peer : peers_)
                p.push_back({peer.gone ? -1 : peer.fd, POLLIN, 0});
            if (::poll(p.data(), p.size(), 50) <= 0)
                continue;
            if (p[0].revents & POLLIN) {
                if (const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC); fd >= 0) {
                    peers_.push_back({fd});
                    ++connections_;
                }
            }
            for (size_t i = 1; i < p.size(); ++i) {
                if (!(p[i].revents & (POLLIN | POLLHUP)))
                    continue;
                char chunk[512];
                const ssize_t n = ::recv(p[i].fd, chunk, sizeof chunk, 0);
                if (n <= 0)
                    peers_[i - 1].gone = true;
                else
                    heard(peers_[i - 1], QByteArray(chunk, int(n)));
            }
        }
    }

    void heard(Peer& peer, const QByteArray& bytes)
    {
        if (peer.firstLineEnd >= 0) {
            afterHandshake_ += int(bytes.size());
        } else {
            peer.first += bytes;
            if (const qsizetype end = peer.first.indexOf("\r\n"); end >= 0) {
                peer.firstLineEnd = end + 2;
                afterHandshake_ += int(peer.first.size() - peer.firstLineEnd);
            }
        }
        peer.heard += bytes;
        while (!peer.begun && says_ != Says::Nothing) {
            const qsizetype end = peer.heard.indexOf("\r\n");
            if (end < 0)
                return;
            const QByteArray line = peer.heard.left(end);
            peer.heard.remove(0, end + 2);
            if (++peer.lines == 1)
                say(peer, "OK 0123456789abcdef0123456789abcdef\r\n");
            else if (says_ == Says::OnlyTheHandshake)
                continue;
            else if (line.startsWith("NEGOTIATE_UNIX_FD"))
                say(peer, "AGREE_UNIX_FD\r\n");
            else if (line == "BEGIN")
                peer.begun = true;
        }
        // The first message is Hello: its serial is at byte 8.
        if (peer.begun && !peer.greeted && peer.heard.size() >= 16) {
            peer.greeted = true;
            say(peer, helloReply(peer.heard.at(0) == 'l', peer.heard.mid(8, 4)));
        }
    }

    static void say(const Peer& peer, const QByteArray& bytes) { ::send(peer.fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL); }

    // The answer to Hello: the unique name ":1.1", in the byte order asked.
    static QByteArray helloReply(bool littleEndian, const QByteArray& serial)
    {
        const auto u32 = [littleEndian](quint32 v) {
            QByteArray b(4, '\0');
            for (int i = 0; i < 4; ++i)
                b[littleEndian ? i : 3 - i] = char((v >> (8 * i)) & 0xff);
            return b;
        };
        QByteArray fields;
        const auto pad = [&fields] {
            while (fields.size() % 8)
                fields.append('\0');
        };
        pad();
        fields += QByteArray("\5\1u\0", 4) + serial; // the serial answered
        pad();
        fields += QByteArray("\6\1s\0", 4) + u32(4) + QByteArray(":1.1", 5); // to
        pad();
        fields += QByteArray("\7\1s\0", 4) + u32(20) + QByteArray("org.freedesktop.DBus", 21); // from
        pad();
        fields += QByteArray("\x08\1g\0\1s\0", 7); // the body's signature
        const QByteArray body = u32(4) + QByteArray(":1.1", 5);
        QByteArray m = QByteArray(1, littleEndian ? 'l' : 'B') + QByteArray("\2\1\1", 3); // a return, no reply wanted, version 1
        m += u32(quint32(body.size())) + u32(1) + u32(quint32(fields.size())) + fields;
        while (m.size() % 8)
            m.append('\0');
        return m + body;
    }

    Says says_;
    QTemporaryDir dir_;
    QByteArray address_;
    int listener_ = -1;
    std::vector<Peer> peers_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> afterHandshake_{0};
    std::atomic<int> connections_{0};
};

} // namespace testsupport
