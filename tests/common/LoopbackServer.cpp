#include "tests/common/LoopbackServer.h"

#include "tests/common/TestSupport.h"

#include <QLocale>

#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

// Reaches the listening socket, so stopping does not depend on whether the
// accept loop has begun (httplib's own stop() does nothing before it has).
class LoopbackServer::Http : public httplib::Server {
public:
    // Takes the socket away from the accept loop and wakes it: a shut-down
    // listening socket fails accept() at once. The caller closes it once
    // the loop is gone, so its number is never reused under the loop.
    int takeListeningSocket()
    {
        const int s = svr_sock_.exchange(INVALID_SOCKET);
        if (s != INVALID_SOCKET)
            ::shutdown(s, SHUT_RDWR);
        return s;
    }
};

std::string LoopbackServer::Request::header(const std::string& name) const
{
    const auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

LoopbackServer::LoopbackServer() : http_(std::make_unique<Http>())
{
    http_->set_keep_alive_max_count(1);
    http_->set_keep_alive_timeout(1);
    http_->set_pre_routing_handler([this](const httplib::Request&, httplib::Response&) {
        ++arrivals_;
        return httplib::Server::HandlerResponse::Unhandled;
    });
    http_->set_post_routing_handler([this](const httplib::Request& req, httplib::Response&) {
        std::lock_guard l(requestsMutex_);
        requests_.push_back({req.method, req.path, req.target, req.body, req.headers, req.params});
    });
    port_ = http_->bind_to_any_port("127.0.0.1");
}

LoopbackServer::~LoopbackServer() { stop(); }

httplib::Server& LoopbackServer::server() { return *http_; }

void LoopbackServer::start()
{
    std::lock_guard l(stateMutex_);
    if (started_ || stopped_)
        return;
    started_ = true;
    thread_ = std::thread([http = http_.get()] { http->listen_after_bind(); });
}

void LoopbackServer::stop()
{
    std::lock_guard l(stateMutex_);
    if (stopped_)
        return;
    stopped_ = true;
    const int socket = http_->takeListeningSocket();
    if (thread_.joinable())
        thread_.join();
    if (socket != INVALID_SOCKET)
        ::close(socket);
}

QString LoopbackServer::host() const { return QStringLiteral("127.0.0.1:%1").arg(port_); }

QUrl LoopbackServer::url(const QString& pathAndQuery) const
{
    return QUrl(QStringLiteral("http://%1%2").arg(host(), pathAndQuery));
}

std::vector<LoopbackServer::Request> LoopbackServer::requests() const
{
    std::lock_guard l(requestsMutex_);
    return requests_;
}

size_t LoopbackServer::requestCount() const
{
    std::lock_guard l(requestsMutex_);
    return requests_.size();
}

QList<QByteArray> LoopbackServer::postedBodies(const std::string& path) const
{
    QList<QByteArray> out;
    for (const Request& r : requests())
        if (r.method == "POST" && r.path == path)
            out << QByteArray::fromStdString(r.body);
    return out;
}

void LoopbackServer::clearRequests()
{
    std::lock_guard l(requestsMutex_);
    requests_.clear();
}

bool LoopbackServer::waitForRequests(size_t count, int timeoutMs) const
{
    return waitUntil([&] { return requestCount() >= count; }, timeoutMs);
}

std::string httpDate(const QDateTime& t)
{
    return QLocale::c().toString(t.toUTC(), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'")).toStdString();
}

} // namespace testsupport
