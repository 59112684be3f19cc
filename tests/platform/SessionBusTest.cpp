// The session bus a process finds at its start: one that takes connections
// and then answers nothing is set aside before anything waits on it.
#include "platform/media/SessionBus.h"

#include "tests/common/PrivateDBus.h"
#include "tests/common/TestSupport.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// A bus daemon that takes every connection and goes no further than it is
// told: not a word, or the handshake's OK and then nothing (as a daemon
// stuck once it has authenticated its peer).
class MuteBus {
public:
    enum class Says { Nothing, OnlyTheHandshake };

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
        for (const int fd : peers_)
            ::close(fd);
        if (listener_ >= 0)
            ::close(listener_);
    }
    const QByteArray& address() const { return address_; }
    // Bytes its peers sent after the handshake.
    int afterHandshake() const { return afterHandshake_; }

private:
    void serve()
    {
        std::vector<QByteArray> heard;
        while (!stop_) {
            std::vector<pollfd> p{{listener_, POLLIN, 0}};
            for (const int fd : peers_)
                p.push_back({fd, POLLIN, 0});
            if (::poll(p.data(), p.size(), 50) <= 0)
                continue;
            if (p[0].revents & POLLIN) {
                if (const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC); fd >= 0) {
                    peers_.push_back(fd);
                    heard.emplace_back();
                }
            }
            for (size_t i = 1; i < p.size(); ++i) {
                if (!(p[i].revents & (POLLIN | POLLHUP)))
                    continue;
                char chunk[512];
                const ssize_t n = ::recv(p[i].fd, chunk, sizeof chunk, 0);
                if (n <= 0)
                    continue;
                QByteArray& h = heard[i - 1];
                const bool authenticated = h.contains("\r\n");
                h.append(chunk, n);
                if (authenticated)
                    afterHandshake_ += int(n);
                else if (says_ == Says::OnlyTheHandshake && h.contains("\r\n"))
                    ::send(p[i].fd, "OK 0123456789abcdef0123456789abcdef\r\n", 37, MSG_NOSIGNAL);
            }
        }
    }

    Says says_;
    QTemporaryDir dir_;
    QByteArray address_;
    int listener_ = -1;
    std::vector<int> peers_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> afterHandshake_{0};
};

// The bus's variables as the process started, given back after each case.
class SessionBusTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "PLATFORM_SESSION_BUS_SET_ASIDE"})
            saved_.push_back({name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt});
    }
    void TearDown() override { restore(); }
    void restore()
    {
        for (const auto& [name, value] : saved_)
            value ? qputenv(name, *value) : qunsetenv(name);
    }
    static void useAddress(const QByteArray& address)
    {
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        qunsetenv("PLATFORM_SESSION_BUS_SET_ASIDE");
    }

private:
    std::vector<std::pair<const char*, std::optional<QByteArray>>> saved_;
};

TEST_F(SessionBusTest, ABusIsSetAsideUnlessItAnswersTheFirstCall)
{
    testsupport::PrivateDBus real(QStringLiteral("session-bus-test"));
    ASSERT_TRUE(real.ok()) << "dbus-daemon (Debian package dbus) is needed";
    testsupport::PrivateDBus frozen(QStringLiteral("session-bus-test-frozen"));
    ASSERT_TRUE(frozen.ok());
    frozen.setFrozen(true);
    MuteBus handshakeOnly(MuteBus::Says::OnlyTheHandshake);
    ASSERT_FALSE(handshakeOnly.address().isEmpty());
    QTemporaryDir nobody;

    const struct {
        const char* what;
        QByteArray address;
        bool used;
    } cases[] = {
        {"a bus that answers", real.address().toUtf8(), true},
        {"a bus whose daemon is stopped", frozen.address().toUtf8(), false},
        {"a bus that answers the handshake and nothing after it", handshakeOnly.address(), false},
        // D-Bus finds out at once by itself.
        {"no bus at the address", "unix:path=" + QFile::encodeName(nobody.filePath(QStringLiteral("bus"))), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        useAddress(c.address);
        EXPECT_EQ(platform::SessionBus::setAsideIfSilent(2000), c.used);
        EXPECT_EQ(qgetenv("DBUS_SESSION_BUS_ADDRESS") == c.address, c.used) << qgetenv("DBUS_SESSION_BUS_ADDRESS").toStdString();
        // The processes it starts are given the bus back, and ask again.
        EXPECT_EQ(qgetenv("PLATFORM_SESSION_BUS_SET_ASIDE").toStdString(), c.used ? std::string() : c.address.toStdString());
        restore();
    }
    EXPECT_GT(handshakeOnly.afterHandshake(), 0) << "it was asked something once the handshake was done";
}

} // namespace
