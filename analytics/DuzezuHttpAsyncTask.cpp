/*
 * Runs one HTTP request on the main thread and reports its outcome once to a delegate. It also has
 * helpers to persist a response and to build and parse query strings. sendMethod fills a
 * URLRequest and creates a DuzezuConnectionDelegate that holds both the task and the caller's
 * delegate; it then starts the task unless told not to. Starting and cancelling hop to the main
 * thread. The connection delegate gathers the response head and body and decides redirects; on
 * finish, failure or cancel it calls report, which fires the matching delegate method and drops
 * the task/delegate cycle. The task destructor sends the connection to the main thread to be
 * cancelled and deleted.
 */
#include "analytics/DuzezuHttpAsyncTask.h"

#include "analytics/DuzezuConfiguration.h"
#include "analytics/DuzezuNetworkUtil.h"
#include "analytics/DuzezuUtil.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"

#include <QCborMap>
#include <QDir>
#include <QFileInfo>

// Response ---------------------------------------------------------------

DuzezuHTTPResponse DuzezuHTTPResponse::initWithResponse(const platform::URLResponse* response, const QByteArray& body,
                                                        const std::optional<platform::Error>& error)
{
    DuzezuHTTPResponse r;
    r.error = error;
    // Without a response the body argument is dropped and status stays 0, so only the error
    // survives.
    if (!response)
        return r;
    r.body = body;
    r.statusCode = response->statusCode;
    for (auto it = response->allHeaderFields.cbegin(); it != response->allHeaderFields.cend(); ++it)
        r.headers.insert(it.key().toLower(), it.value().toString());
    return r;
}

DuzezuHTTPResponse DuzezuHTTPResponse::initWithBody(const QByteArray& body, int32_t statusCode,
                                                    const QMap<QString, QString>& headers,
                                                    const std::optional<platform::Error>& error)
{
    DuzezuHTTPResponse r;
    r.body = body;
    r.statusCode = statusCode;
    for (auto it = headers.cbegin(); it != headers.cend(); ++it)
        r.headers.insert(it.key().toLower(), it.value());
    r.error = error;
    return r;
}

QString DuzezuHTTPResponse::description() const
{
    // A missing error prints "(null)", and the body is decoded as UTF-8 whatever its content type.
    return QStringLiteral("status:%1 error:%2 body:%3")
        .arg(statusCode)
        .arg(error ? error->localizedDescription() : QStringLiteral("(null)"), QString::fromUtf8(body));
}

QString DuzezuHTTPResponse::filePath(qint64 secondsSince1970)
{
    QString dir;
    // Below system version 50100 the caches directory is used. Otherwise a DuzezuFiles folder
    // under the data directory is created if missing and marked to skip backup on every call.
    if (DuzezuUtil::getSystemVersionAsAnInteger() < 50100) {
        dir = platform::Paths::cachesDirectory();
        platform::Paths::ensureDirectory(dir);
    } else {
        dir = QStringLiteral("%1/DuzezuFiles").arg(platform::Paths::dataDirectory());
        if (!QDir(dir).exists())
            platform::Paths::ensureDirectory(dir);
        DuzezuUtil::addSkipBackupAttributeToItemAtURL(dir);
    }
    // For 42 seconds the name is ".../duzezuResponse42", so two saves within the same second write
    // to the same path.
    return QStringLiteral("%1/duzezuResponse%2").arg(dir).arg(secondsSince1970);
}

bool DuzezuHTTPResponse::saveToDisk() const
{
    // Headers are stored under their lower-case names; the error is not written.
    QCborMap headerMap;
    for (auto it = headers.cbegin(); it != headers.cend(); ++it)
        headerMap.insert(it.key(), it.value());
    QCborMap m;
    m.insert(QStringLiteral("statusCode"), statusCode);
    m.insert(QStringLiteral("body"), body);
    m.insert(QStringLiteral("headers"), headerMap);
    const QString path = filePath(QDateTime::currentSecsSinceEpoch());
    if (!platform::KeyedArchive::writeFile(path, m))
        return false;
    DuzezuUtil::addSkipBackupAttributeToItemAtURL(path);
    return true;
}

std::optional<DuzezuHTTPResponse> DuzezuHTTPResponse::readFromURL(const QString& url)
{
    const QUrl u(url);
    const QString path = u.isLocalFile() ? u.toLocalFile() : url;
    const auto r = platform::KeyedArchive::readFile(path);
    // A missing or unreadable file, or an archive whose root is not a map, yields nothing.
    if (!r.ok() || !r.value.isMap())
        return std::nullopt;
    const QCborMap m = r.value.toMap();
    QMap<QString, QString> headers;
    const QCborMap hm = m.value(QStringLiteral("headers")).toMap();
    for (auto it = hm.cbegin(); it != hm.cend(); ++it)
        headers.insert(it.key().toString(), it.value().toString());
    // Missing fields become an empty body, status 0 and no headers; no error is restored from
    // disk.
    return initWithBody(m.value(QStringLiteral("body")).toByteArray(),
                        int32_t(platform::cborInteger(m.value(QStringLiteral("statusCode")))), headers, std::nullopt);
}

// Connection delegate ----------------------------------------------------

DuzezuConnectionDelegate::DuzezuConnectionDelegate(std::shared_ptr<DuzezuHttpAsyncTaskDelegate> delegate,
                                                   std::shared_ptr<DuzezuHttpAsyncTask> task)
    : httpTaskDelegate_(std::move(delegate)), httpTask_(std::move(task))
{
}

DuzezuHTTPResponse DuzezuConnectionDelegate::constructResponse() const
{
    // Passing null when no head arrived makes initWithResponse keep only the error.
    return DuzezuHTTPResponse::initWithResponse(response_ ? &*response_ : nullptr, body_, error_);
}

bool DuzezuConnectionDelegate::mayFollowRedirect(const platform::URLRequest& from, const QUrl& to, int status)
{
    const QUrl& f = from.url;
    const int defPort = f.scheme() == QLatin1String("https") ? 443 : 80;
    if (!to.isValid() || to.scheme() != f.scheme() || to.host() != f.host() || to.port(defPort) != f.port(defPort))
        return false;
    // 301, 302 and 303 would turn a POST into a GET without its body.
    const QByteArray m = from.HTTPMethod;
    // Example: a POST answered by a 302 to the same host is refused, while a 307 or 308 is
    // followed; a GET or HEAD follows any of them.
    return m == "GET" || m == "HEAD" || status == 307 || status == 308;
}

std::optional<platform::URLRequest> DuzezuConnectionDelegate::connectionWillSendRequest(
    platform::URLConnection& c, const platform::URLRequest& request, const platform::URLResponse* redirect)
{
    // A null redirect means this is the original request, which is always sent unchanged.
    if (!redirect)
        return request;
    // The check uses the connection's current request, so after one followed redirect the next one
    // is compared with the redirected URL, not the first.
    if (mayFollowRedirect(c.currentRequest(), request.url, redirect->statusCode))
        return request;
    DZ_LOG2(QStringLiteral("Duzezu: redirect [%1] to another host or method not followed").arg(redirect->statusCode));
    // Returning nothing refuses the redirect.
    return std::nullopt;
}

void DuzezuConnectionDelegate::connectionDidReceiveResponse(platform::URLConnection&, const platform::URLResponse& response)
{
    // Each head overwrites the last, so the final one received is the one reported.
    response_ = response;
    DZ_LOG2(QStringLiteral("Duzezu: HTTP connection delegate received response[%1]").arg(response.statusCode));
}

void DuzezuConnectionDelegate::connectionDidReceiveData(platform::URLConnection&, const QByteArray& data)
{
    body_.append(data);
}

enum { Success, Failure, Cancel };

void DuzezuConnectionDelegate::report(int outcome)
{
    // Finish, failure and cancel can each arrive; only the first is reported, and later calls
    // return here.
    if (done_)
        return;
    done_ = true;
    // Dropping the task and delegate here ends the cycle task -> connection
    // delegate -> task.
    auto delegate = std::move(httpTaskDelegate_);
    auto task = std::move(httpTask_);
    if (delegate) {
        // Built before the callbacks, so the delegate sees the body, head and error gathered so
        // far.
        const DuzezuHTTPResponse r = constructResponse();
        if (outcome == Success)
            delegate->requestSuccessful(task, r);
        else if (outcome == Failure)
            delegate->requestDidFail(task, r);
        else
            delegate->requestDidCancel(task, r);
    }
    // We are inside the connection's callback: the task (which owns the
    // connection and this object) goes only after it has returned.
    if (task)
        platform::DispatchQueue::main().async([task] {});
}

void DuzezuConnectionDelegate::connectionDidFinishLoading(platform::URLConnection&)
{
    // A load with no response head counts as status 0, and so as a failure.
    const int status = response_ ? response_->statusCode : 0;
    // Only 2xx counts as success here, although DuzezuHTTPResponse::isSuccess also accepts 3xx, so
    // a 304 answer goes to requestDidFail.
    if (status >= 200 && status <= 299) {
        DuzezuNetworkUtil::setLastNetworkOperationError(std::nullopt);
        report(Success);
    } else {
        // The shared last-operation error is set on every non-2xx finish and cleared on success.
        DuzezuNetworkUtil::setLastNetworkOperationError(platform::Error(QStringLiteral("Failed to load url"), 4));
        report(Failure);
    }
}

void DuzezuConnectionDelegate::connectionDidFailWithError(platform::URLConnection&, const platform::Error& error)
{
    // Kept so that the reported response carries the error.
    error_ = error;
    DuzezuNetworkUtil::setLastNetworkOperationError(error);
    report(Failure);
}

void DuzezuConnectionDelegate::connectionCanceled() { report(Cancel); }

// Task ---------------------------------------------------------------------

std::shared_ptr<DuzezuHttpAsyncTask> DuzezuHttpAsyncTask::get(const QUrl& url, std::shared_ptr<DuzezuHttpAsyncTaskDelegate> d)
{
    // The GET wrappers send an empty body, the wrappers without headers pass an empty list, and
    // all of them start the task at once.
    return sendMethod(QStringLiteral("GET"), url, QByteArray(), {}, std::move(d));
}

std::shared_ptr<DuzezuHttpAsyncTask> DuzezuHttpAsyncTask::get(const QUrl& url, const HeaderFields& headers,
                                                              std::shared_ptr<DuzezuHttpAsyncTaskDelegate> d)
{
    return sendMethod(QStringLiteral("GET"), url, QByteArray(), headers, std::move(d));
}

std::shared_ptr<DuzezuHttpAsyncTask> DuzezuHttpAsyncTask::post(const QUrl& url, const QByteArray& body,
                                                               std::shared_ptr<DuzezuHttpAsyncTaskDelegate> d)
{
    return sendMethod(QStringLiteral("POST"), url, body, {}, std::move(d));
}

std::shared_ptr<DuzezuHttpAsyncTask> DuzezuHttpAsyncTask::post(const QUrl& url, const QByteArray& body,
                                                               const HeaderFields& headers,
                                                               std::shared_ptr<DuzezuHttpAsyncTaskDelegate> d)
{
    return sendMethod(QStringLiteral("POST"), url, body, headers, std::move(d));
}

std::shared_ptr<DuzezuHttpAsyncTask> DuzezuHttpAsyncTask::sendMethod(const QString& method, const QUrl& url,
                                                                     const QByteArray& body, const HeaderFields& headers,
                                                                     std::shared_ptr<DuzezuHttpAsyncTaskDelegate> d,
                                                                     bool startImmediately)
{
    // Uses the configured time-out and the cache-ignoring policy.
    return sendMethod(method, url, body, headers, DuzezuConfiguration::httpTimeoutSeconds(),
                      ReloadIgnoringLocalAndRemoteCacheData, std::move(d), startImmediately);
}

std::shared_ptr<DuzezuHttpAsyncTask> DuzezuHttpAsyncTask::sendMethod(const QString& method, const QUrl& url,
                                                                     const QByteArray& body, const HeaderFields& headers,
                                                                     int timeoutSeconds, int cachePolicy,
                                                                     std::shared_ptr<DuzezuHttpAsyncTaskDelegate> d,
                                                                     bool startImmediately)
{
    DZ_LOG3(QStringLiteral("Duzezu: %1: %2").arg(method, url.toString()));
    // Built with new because the constructor is private and std::make_shared could not reach it.
    std::shared_ptr<DuzezuHttpAsyncTask> task(new DuzezuHttpAsyncTask);
    platform::URLRequest& r = task->request_;
    r.url = url;
    // The method is sent as Latin-1 and header values as UTF-8, in the given order, with
    // duplicates kept.
    r.HTTPMethod = method.toLatin1();
    r.HTTPBody = body;
    for (const auto& [name, value] : headers)
        r.headers.append({name.toLatin1(), value.toUtf8()}); // names as given ("content-type")
    r.timeoutInterval = timeoutSeconds;
    // Only ReloadIgnoringLocalAndRemoteCacheData maps to ignoring the local cache; any other
    // cachePolicy value falls back to the protocol's policy.
    r.cachePolicy = cachePolicy == ReloadIgnoringLocalAndRemoteCacheData
                        ? platform::URLRequest::ReloadIgnoringLocalCacheData
                        : platform::URLRequest::UseProtocolCachePolicy;
    r.HTTPShouldHandleCookies = false;
    // The delegate holds the task and the task holds the delegate. This cycle keeps the task alive
    // while it runs, and lasts until report drops its half.
    task->connectionDelegate_ = std::make_shared<DuzezuConnectionDelegate>(std::move(d), task);
    if (startImmediately)
        task->startInRunLoop();
    return task;
}

DuzezuHttpAsyncTask::~DuzezuHttpAsyncTask()
{
    // The last owner may be on the analytics queue, but the connection is a
    // main-thread object: it goes there, with the delegate it reports to.
    if (!connection_)
        return;
    // Released from the unique_ptr so the connection outlives this object; the lambda owns it
    // until deleteLater runs.
    platform::URLConnection* c = connection_.release();
    // The connection holds only a raw pointer to the delegate, so this copy keeps the delegate
    // alive until the connection is cancelled and deleted.
    auto delegate = connectionDelegate_;
    auto finish = [c, delegate] {
        c->cancel();
        c->deleteLater();
    };
    // On the main thread the cancel runs now. Elsewhere it is queued, and the task itself is
    // already gone when it runs.
    if (platform::DispatchQueue::isMainThread())
        finish();
    else
        platform::DispatchQueue::main().async(finish);
}

QString DuzezuHttpAsyncTask::tag() const
{
    QMutexLocker l(&mutex_);
    return tag_;
}

void DuzezuHttpAsyncTask::setTag(const QString& tag)
{
    QMutexLocker l(&mutex_);
    tag_ = tag;
}

void DuzezuHttpAsyncTask::startInRunLoop()
{
    // The self copy keeps the task alive until the queued start runs, even if every caller has
    // dropped it.
    auto self = shared_from_this();
    if (platform::DispatchQueue::isMainThread())
        startOnMain();
    else
        platform::DispatchQueue::main().async([self] { self->startOnMain(); });
}

void DuzezuHttpAsyncTask::startOnMain()
{
    // started_ and cancelled_ are only touched on the main thread, so they need no lock. A second
    // start, or a start after cancel, does nothing.
    if (started_ || cancelled_)
        return;
    started_ = true;
    // The connection reports to the delegate through a plain pointer; connectionDelegate_ keeps
    // that delegate alive for the task's lifetime.
    connection_ = std::make_unique<platform::URLConnection>(request_, connectionDelegate_.get());
    connection_->start();
}

void DuzezuHttpAsyncTask::cancelTask()
{
    auto self = shared_from_this();
    if (platform::DispatchQueue::isMainThread())
        cancelOnMain();
    else
        platform::DispatchQueue::main().async([self] { self->cancelOnMain(); });
}

void DuzezuHttpAsyncTask::cancelOnMain()
{
    // Set first, so a start still queued behind this cancel returns early.
    cancelled_ = true;
    if (connection_)
        connection_->cancel();
    // Reports Cancel even when nothing was started. If the exchange already ended, the delegate's
    // done_ flag makes this call do nothing.
    connectionDelegate_->connectionCanceled();
}

QString DuzezuHttpAsyncTask::queryDictionaryToString(const QList<QPair<QString, QString>>& query)
{
    // Keys and values are joined as given: [("a","1"),("b","")] gives "a=1&b=", and an empty list
    // gives an empty string.
    QStringList parts;
    for (const auto& [k, v] : query)
        parts << QStringLiteral("%1=%2").arg(k, v);
    return parts.join(QLatin1Char('&'));
}

QList<QPair<QString, QString>> DuzezuHttpAsyncTask::stringToQueryDictionary(const QString& s)
{
    QList<QPair<QString, QString>> out;
    // Example: "a=1&b=2&a=3" gives [("a","3"),("b","2")]; a repeated key keeps its first position
    // and takes the last value.
    for (const QString& part : s.split(QLatin1Char('&'))) {
        const QStringList kv = part.split(QLatin1Char('='));
        const QString key = kv.first();
        // A part without '=' gets a null value, "x=1=2" keeps only "1", and an empty input yields
        // one pair with an empty key and a null value.
        const QString value = kv.size() > 1 ? kv.at(1) : QString();
        bool replaced = false;
        for (auto& e : out)
            if (e.first == key) {
                e.second = value;
                replaced = true;
            }
        if (!replaced)
            out.append({key, value});
    }
    return out;
}

QString DuzezuHttpAsyncTask::urlWithProtocol(const QString& protocol, const QString& host, int port,
                                             const QString& path, const QString& query)
{
    // An empty protocol defaults to http.
    QString s = QStringLiteral("%1://").arg(protocol.isEmpty() ? QStringLiteral("http") : protocol);
    if (!host.isEmpty())
        s += host;
    if (port != 0 && port != 80)
        s += QStringLiteral(":%1").arg(port);
    // The path is expected without a leading slash; one is added here.
    if (!path.isEmpty())
        s += QStringLiteral("/%1").arg(path);
    if (!query.isEmpty())
        s += QStringLiteral("?%1").arg(query);
    return s;
}
