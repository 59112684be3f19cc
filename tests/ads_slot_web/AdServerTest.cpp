// The test ad server itself: a core page the SDK keeps posts reports until
// the end, so a report may arrive while the server goes.
#include "AdServer.h"

#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace {

// A socket connected to the port on 127.0.0.1, or -1 when refused.
int connectTo(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(quint16(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool sendAll(int fd, const std::string& bytes)
{
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
}

TEST(AdServer, AReportArrivingAsTheServerGoesIsHandledBeforeItsStateGoes)
{
    auto server = std::make_unique<AdServer>();
    const int port = QUrl(server->url(QStringLiteral("/"))).port();
    const std::string body = R"({"units":[]})";
    // One report kept, as in a test that saw reports come.
    ASSERT_EQ(httplib::Client("127.0.0.1", port).Post("/vads/record/activeview", body, "application/json")->status, 204);
    ASSERT_EQ(server->records("activeview").size(), 1u);
    const int fd = connectTo(port);
    ASSERT_GE(fd, 0);
    // Its handling begins and waits for the body's last byte.
    ASSERT_TRUE(sendAll(fd, "POST /vads/record/activeview HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                            "Content-Type: application/json\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\n\r\n" + body.substr(0, body.size() - 1)));
    ASSERT_TRUE(testsupport::waitUntil([&] { return server->arrivals() == 2; }));

    std::string answer;
    std::thread reporter([&] {
        // Once the server refuses connections it is going: only then the
        // last byte.
        testsupport::waitUntil([&] {
            const int probe = connectTo(port);
            if (probe >= 0)
                ::close(probe);
            return probe < 0;
        });
        sendAll(fd, body.substr(body.size() - 1));
        char buffer[512];
        for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;)
            answer.append(buffer, size_t(n));
        ::close(fd);
    });
    server.reset();
    reporter.join();
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 204 ")) << answer;
}

} // namespace
