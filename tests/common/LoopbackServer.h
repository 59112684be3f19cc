#pragma once
#include <httplib.h>

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUrl>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

// The tests' one HTTP peer: cpp-httplib on 127.0.0.1, a free port, its own
// thread. The port is bound and listening from construction, so a request
// sent at any time after start() is answered. stop() is safe at any moment
// (before start, twice, from the destructor) and waits for running handlers.
// Every connection carries one request, so no idle connection outlives a
// test and a later server on the same port never meets a stale one.
class LoopbackServer {
public:
    struct Request {
        std::string method;
        std::string path;
        std::string target; // path and query as sent
        std::string body;
        httplib::Headers headers;
        httplib::Params params;
        std::string header(const std::string& name) const;
    };

    LoopbackServer();
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // Routes: add them before start(). The pre- and post-routing handlers
    // and the logger are the server's own.
    httplib::Server& server();
    void start();
    void stop();

    int port() const { return port_; }
    QString host() const; // "127.0.0.1:port"
    QUrl url(const QString& pathAndQuery = QStringLiteral("/")) const;

    // Requests whose handling has begun (the body may still be coming).
    size_t arrivals() const { return arrivals_.load(); }
    // Requests answered, in order: each is recorded once its handler has
    // run and before its answer goes out.
    std::vector<Request> requests() const;
    size_t requestCount() const;
    // The bodies of the POSTs to the path, in order.
    QList<QByteArray> postedBodies(const std::string& path) const;
    void clearRequests();
    bool waitForRequests(size_t count, int timeoutMs = 30000) const;

private:
    class Http;
    std::unique_ptr<Http> http_;
    std::thread thread_;
    std::mutex stateMutex_;
    bool started_ = false;
    bool stopped_ = false;
    int port_ = 0;
    std::atomic<size_t> arrivals_{0};
    mutable std::mutex requestsMutex_;
    std::vector<Request> requests_;
};

// Holds handlers back until the test opens it. It opens when it goes, so a
// test that fails early never leaves a handler, and the server's stop,
// waiting.
class Gate {
public:
    Gate() = default;
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;
    ~Gate() { open(); }
    void open()
    {
        {
            std::lock_guard l(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }
    void wait()
    {
        std::unique_lock l(mutex_);
        opened_.wait(l, [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};

// A content type the server never compresses, for bodies whose bytes a test
// compares.
inline constexpr const char* kPlainType = "application/x-test";

// The HTTP date text of a time.
std::string httpDate(const QDateTime& t);

} // namespace testsupport
