// The platform loader against servers that misbehave on the wire: bodies
// far past the limit sent as fast as loopback goes, redirects whose bodies
// never end, servers that go quiet or trickle. Every load ends, with a clear
// error, and reports no more than the limit.
#include "tests/common/TestSupport.h"

#include "platform/foundation/Config.h"
#include "platform/foundation/URLConnection.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace {

using platform::URLConnection;

// One connection on 127.0.0.1, answered by a script that writes raw bytes.
// send() says false once the peer has gone; the script then returns. The
// server gives up on its own after `lifetimeMs`, so a client that never
// lets go cannot hold a test forever.
class RawServer {
public:
    using Script = std::function<void(RawServer&)>;

    explicit RawServer(Script script, int lifetimeMs = 20000) : script_(std::move(script)), lifetimeMs_(lifetimeMs)
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = 0;
        int on = 1;
        ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listener_, 8) != 0)
            return;
        socklen_t len = sizeof a;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~RawServer()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        ::close(listener_);
    }

    QUrl url(const QString& path) const { return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(path)); }
    bool alive() const { return !stop_ && !expired(); }
    int connections() const { return connections_.load(); }

    bool send(const std::string& bytes)
    {
        size_t off = 0;
        while (off < bytes.size()) {
            if (!alive())
                return false;
            pollfd p{client_, POLLOUT, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const ssize_t n = ::send(client_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            off += size_t(n);
        }
        return true;
    }
    // Streams a chunked body of 64 KiB chunks until the peer goes or `total`
    // bytes are out.
    void streamChunked(long long total)
    {
        const std::string block(64 * 1024, 'x');
        const std::string chunk = "10000\r\n" + block + "\r\n";
        for (long long sent = 0; sent < total; sent += static_cast<long long>(block.size()))
            if (!send(chunk))
                return;
        send("0\r\n\r\n");
    }
    // Waits, keeping the connection, until the peer goes.
    void holdUntilPeerGoes()
    {
        while (alive()) {
            pollfd p{client_, POLLIN, 0};
            if (::poll(&p, 1, 50) > 0) {
                char c[512];
                if (::recv(client_, c, sizeof c, 0) <= 0)
                    return;
            }
        }
    }
    // Sleeps in small steps; false once the peer has gone.
    bool pause(int ms)
    {
        for (int waited = 0; waited < ms && alive(); waited += 10) {
            pollfd p{client_, POLLIN, 0};
            if (::poll(&p, 1, 10) > 0) {
                char c[512];
                if (::recv(client_, c, sizeof c, MSG_DONTWAIT) == 0)
                    return false;
            }
        }
        return alive();
    }

private:
    bool expired() const { return clock_.elapsed() > lifetimeMs_; }
    void run()
    {
        clock_.start();
        while (alive()) {
            pollfd p{listener_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            client_ = ::accept(listener_, nullptr, nullptr);
            if (client_ < 0)
                continue;
            ++connections_;
            readRequestHead();
            script_(*this);
            ::close(client_);
            client_ = -1;
        }
    }
    void readRequestHead()
    {
        std::string head;
        char c[4096];
        while (alive() && head.find("\r\n\r\n") == std::string::npos) {
            pollfd p{client_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const ssize_t n = ::recv(client_, c, sizeof c, 0);
            if (n <= 0)
                return;
            head.append(c, size_t(n));
        }
    }

    Script script_;
    int lifetimeMs_;
    int listener_ = -1;
    int client_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    QElapsedTimer clock_;
};

struct Outcome : platform::URLConnectionDelegate {
    QList<int> redirects;
    bool refuseRedirects = false;
    int status = 0;
    QByteArray body;
    std::optional<platform::Error> error;
    bool finished = false;

    std::optional<platform::URLRequest> connectionWillSendRequest(URLConnection&, const platform::URLRequest& r,
                                                                  const platform::URLResponse* redirect) override
    {
        if (!redirect)
            return r;
        redirects << redirect->statusCode;
        if (refuseRedirects)
            return std::nullopt;
        return r;
    }
    void connectionDidReceiveResponse(URLConnection&, const platform::URLResponse& r) override
    {
        status = r.statusCode;
        body.clear();
    }
    void connectionDidReceiveData(URLConnection&, const QByteArray& d) override { body += d; }
    void connectionDidFinishLoading(URLConnection&) override { finished = true; }
    void connectionDidFailWithError(URLConnection&, const platform::Error& e) override { error = e; }
    bool ended() const { return finished || error.has_value(); }
};

class URLConnectionTransport : public ::testing::Test {
protected:
    void TearDown() override { platform::Config::clearOverrides(); }

    // Runs one load to its end (or the wait's); a body makes it a POST.
    void load(Outcome& o, const QUrl& url, double idleTimeout = 60, int waitMs = 30000, const QByteArray& body = {})
    {
        platform::URLRequest request(url);
        request.timeoutInterval = idleTimeout;
        if (!body.isEmpty()) {
            request.HTTPMethod = "POST";
            request.HTTPBody = body;
        }
        URLConnection c(request, &o);
        c.start();
        testsupport::waitUntil([&] { return o.ended(); }, waitMs);
        c.cancel();
        testsupport::waitUntilQuiet();
    }
};

TEST_F(URLConnectionTransport, ABodyFarPastTheLimitIsCutAtTheLimitNotReadWhole)
{
    platform::Config::setOverride(QStringLiteral("max_http_body_bytes"), QStringLiteral("1048576"));
    // A request with a body goes out on another path through Qt.
    const struct {
        const char* status;
        QByteArray requestBody;
    } cases[] = {{"200 OK", {}}, {"500 Internal Server Error", {}}, {"200 OK", "event=1"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.status) + (c.requestBody.isEmpty() ? ", GET" : ", POST"));
        RawServer server([status = c.status](RawServer& s) {
            if (s.send(std::string("HTTP/1.1 ") + status + "\r\nTransfer-Encoding: chunked\r\n\r\n"))
                s.streamChunked(512LL * 1024 * 1024);
        });
        Outcome o;
        load(o, server.url(QStringLiteral("/huge")), 60, 30000, c.requestBody);
        ASSERT_TRUE(o.error.has_value());
        EXPECT_EQ(o.error->code, URLConnection::ErrorDataLengthExceedsMaximum);
        EXPECT_LE(o.body.size(), 1048576);
    }
}

// Once the load is under way its read-ahead is bounded: a body sent as fast
// as loopback goes stays in the socket instead of in memory. (The header
// comes first and the body a moment later, so the bound has reached Qt's
// network thread whatever the load on the machine.)
TEST_F(URLConnectionTransport, ABodyFarPastTheLimitIsNotReadAheadIntoMemory)
{
    platform::Config::setOverride(QStringLiteral("max_http_body_bytes"), QStringLiteral("1048576"));
    auto sent = std::make_shared<std::atomic<long long>>(0);
    RawServer server([sent](RawServer& s) {
        if (!s.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n") || !s.pause(1000))
            return;
        const std::string block(64 * 1024, 'x');
        const std::string chunk = "10000\r\n" + block + "\r\n";
        while (*sent < 512LL * 1024 * 1024 && s.send(chunk))
            *sent += static_cast<long long>(chunk.size());
    });
    Outcome o;
    load(o, server.url(QStringLiteral("/huge")));
    ASSERT_TRUE(o.error.has_value());
    EXPECT_EQ(o.error->code, URLConnection::ErrorDataLengthExceedsMaximum);
    // The limit, the bounded buffer and what the sockets hold: a few MB.
    EXPECT_LT(sent->load(), 64LL * 1024 * 1024);
}

TEST_F(URLConnectionTransport, ARedirectIsFollowedWithoutWaitingForItsBody)
{
    auto served = std::make_shared<std::atomic<int>>(0);
    RawServer server([served](RawServer& s) {
        if ((*served)++ == 0) {
            // A redirect whose body never ends.
            if (s.send("HTTP/1.1 302 Found\r\nLocation: /final\r\nTransfer-Encoding: chunked\r\n\r\n"))
                s.streamChunked(512LL * 1024 * 1024);
            return;
        }
        s.send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nfinal");
    });
    Outcome o;
    load(o, server.url(QStringLiteral("/start")));
    EXPECT_TRUE(o.finished);
    EXPECT_FALSE(o.error.has_value()) << o.error->localizedDescription().toStdString();
    EXPECT_EQ(o.redirects, QList<int>{302});
    EXPECT_EQ(o.status, 200);
    EXPECT_EQ(o.body, QByteArray("final"));
}

TEST_F(URLConnectionTransport, ARefusedRedirectsBodyCountsAgainstTheLimit)
{
    platform::Config::setOverride(QStringLiteral("max_http_body_bytes"), QStringLiteral("1048576"));
    RawServer server([](RawServer& s) {
        if (s.send("HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\nTransfer-Encoding: chunked\r\n\r\n"))
            s.streamChunked(512LL * 1024 * 1024);
    });
    Outcome o;
    o.refuseRedirects = true;
    load(o, server.url(QStringLiteral("/start")));
    EXPECT_EQ(o.redirects, QList<int>{302});
    ASSERT_TRUE(o.error.has_value());
    EXPECT_EQ(o.error->code, URLConnection::ErrorDataLengthExceedsMaximum);
}

TEST_F(URLConnectionTransport, AServerThatGoesQuietTimesOutAsATimeOut)
{
    for (bool withHeader : {false, true}) {
        SCOPED_TRACE(withHeader ? "quiet after the header" : "quiet from the start");
        RawServer server([withHeader](RawServer& s) {
            if (withHeader && !s.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nsome"))
                return;
            s.holdUntilPeerGoes();
        });
        Outcome o;
        load(o, server.url(QStringLiteral("/quiet")), 1);
        ASSERT_TRUE(o.error.has_value());
        EXPECT_EQ(o.error->code, URLConnection::ErrorTimedOut) << o.error->localizedDescription().toStdString();
        EXPECT_TRUE(o.error->localizedDescription().contains(QStringLiteral("sent nothing")))
            << o.error->localizedDescription().toStdString();
        EXPECT_FALSE(o.finished);
    }
}

TEST_F(URLConnectionTransport, ATrickleIsEndedByTheWholeLoadsTimeLimit)
{
    platform::Config::setOverride(QStringLiteral("max_http_load_seconds"), QStringLiteral("3"));
    for (const char* head : {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
                             "HTTP/1.1 302 Found\r\nLocation: /x\r\nTransfer-Encoding: chunked\r\n\r\n"}) {
        SCOPED_TRACE(head);
        RawServer server([head](RawServer& s) {
            if (!s.send(head))
                return;
            // A byte far within the idle time-out, for ever.
            while (s.send("1\r\nx\r\n") && s.pause(100)) {
            }
        });
        Outcome o;
        o.refuseRedirects = true;
        load(o, server.url(QStringLiteral("/trickle")), 2, 15000);
        ASSERT_TRUE(o.error.has_value()) << "still loading";
        EXPECT_EQ(o.error->code, URLConnection::ErrorTimedOut);
        EXPECT_TRUE(o.error->localizedDescription().contains(QStringLiteral("longer than 3 seconds")))
            << o.error->localizedDescription().toStdString();
        EXPECT_FALSE(o.body.isEmpty()) << "nothing trickled";
    }
}

// A load cancelled just after the server closed: what Qt's network thread
// had already sent the reply (the lost connection) must not reach it.
TEST_F(URLConnectionTransport, ALoadCancelledAsTheServerClosesLeavesQtNothingToReport)
{
    RawServer server([](RawServer& s) { s.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nsome"); });
    struct CancelOnData : Outcome {
        URLConnection* connection = nullptr;
        void connectionDidReceiveData(URLConnection&, const QByteArray&) override
        {
            // Qt's network thread sees the close meanwhile.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            connection->cancel();
            finished = true;
        }
    } o;
    static QStringList messages;
    messages.clear();
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) { messages << text; });
    {
        URLConnection c(platform::URLRequest(server.url(QStringLiteral("/closes"))), &o);
        o.connection = &c;
        c.start();
        testsupport::waitUntil([&] { return o.ended(); });
        testsupport::waitUntilQuiet();
    }
    testsupport::flushEvents();
    qInstallMessageHandler(previous);
    EXPECT_TRUE(o.finished);
    EXPECT_TRUE(messages.isEmpty()) << qPrintable(messages.join(QLatin1Char('\n')));
}

} // namespace
