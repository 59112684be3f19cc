#pragma once
#include <httplib.h>

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// An HTTP server on 127.0.0.1 for one test, on its own thread. The client
// keeps idle connections per host and port, so a finished server keeps
// listening (without handlers) until the process ends: its port is never
// handed to a later test's server while such a connection is cached.
class LoopbackServer {
public:
    LoopbackServer() : running_(std::make_unique<Running>()) {}
    ~LoopbackServer()
    {
        if (!running_->thread.joinable())
            return;
        running_->server.Get(".*", [](const httplib::Request&, httplib::Response& res) { res.status = 410; });
        retired().push_back(std::move(running_));
    }

    httplib::Server& server() { return running_->server; }
    void start()
    {
        running_->server.set_keep_alive_timeout(1);
        port_ = running_->server.bind_to_any_port("127.0.0.1");
        running_->thread = std::thread([r = running_.get()] { r->server.listen_after_bind(); });
        while (!running_->server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Stops at once (the tests of a server going away).
    void stop()
    {
        if (running_->thread.joinable()) {
            running_->server.stop();
            running_->thread.join();
        }
    }
    QUrl url(const QString& pathAndQuery) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(pathAndQuery));
    }

private:
    struct Running {
        httplib::Server server;
        std::thread thread;
        ~Running()
        {
            if (thread.joinable()) {
                server.stop();
                thread.join();
            }
        }
    };
    static std::vector<std::unique_ptr<Running>>& retired()
    {
        static std::vector<std::unique_ptr<Running>> list;
        return list;
    }

    std::unique_ptr<Running> running_;
    int port_ = 0;
};

// Bodies the server never compresses: the client's brotli decoding of tiny
// compressed bodies is not what these tests are about.
inline constexpr const char* kPlainType = "application/x-test";

// The HTTP date text of a time.
inline std::string httpDate(const QDateTime& t)
{
    return QLocale::c().toString(t.toUTC(), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'")).toStdString();
}
