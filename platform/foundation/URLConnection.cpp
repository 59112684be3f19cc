#include "platform/foundation/URLConnection.h"

#include "platform/foundation/Config.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <QTimer>

#include <atomic>

namespace platform {
namespace {

std::atomic<int> g_running{0};

QByteArray& defaultUserAgent()
{
    static QByteArray agent;
    return agent;
}

QNetworkAccessManager& manager()
{
    // One manager on the main thread keeps the cookies of every load.
    static QNetworkAccessManager* m = [] {
        auto* n = new QNetworkAccessManager;
        if (QCoreApplication::instance())
            n->moveToThread(QCoreApplication::instance()->thread());
        // Redirects are followed here, each as a request of its own: Qt's
        // own following, racing the redirect's end, lost the final body and
        // corrupted the heap under load.
        n->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
        return n;
    }();
    return *m;
}

bool isHTTPScheme(const QString& scheme)
{
    const QString s = scheme.toLower();
    return s == QLatin1String("http") || s == QLatin1String("https");
}

int urlErrorCode(QNetworkReply::NetworkError e)
{
    switch (e) {
    case QNetworkReply::ConnectionRefusedError:
        return URLConnection::ErrorCannotConnectToHost;
    case QNetworkReply::RemoteHostClosedError:
        return URLConnection::ErrorNetworkConnectionLost;
    case QNetworkReply::HostNotFoundError:
        return URLConnection::ErrorCannotFindHost;
    case QNetworkReply::TimeoutError:
        return URLConnection::ErrorTimedOut;
    case QNetworkReply::OperationCanceledError:
        return URLConnection::ErrorCancelled;
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
        return URLConnection::ErrorNotConnectedToInternet;
    case QNetworkReply::TooManyRedirectsError:
        return URLConnection::ErrorTooManyRedirects;
    case QNetworkReply::ProtocolUnknownError:
        return URLConnection::ErrorUnsupportedURL;
    case QNetworkReply::ProtocolFailure:
        return URLConnection::ErrorBadServerResponse;
    default:
        return URLConnection::ErrorUnknown;
    }
}

// Errors Qt raises for an HTTP status (400 and 407 included) rather than
// for the transport: the status is then the answer.
bool isHTTPStatusError(QNetworkReply::NetworkError e, int status)
{
    if (e == QNetworkReply::NoError)
        return true;
    if (status < 400)
        return false;
    return e == QNetworkReply::ProtocolInvalidOperationError || e == QNetworkReply::ProxyAuthenticationRequiredError
        || (e >= QNetworkReply::ContentAccessDenied && e <= QNetworkReply::UnknownContentError)
        || (e >= QNetworkReply::InternalServerError && e <= QNetworkReply::UnknownServerError);
}

// Qt's error texts may quote the whole address; its query (keys, places)
// stays out of every error text.
QString withoutQuery(QString text, const QUrl& url)
{
    if (!url.hasQuery() && url.userInfo().isEmpty())
        return text;
    const QString shown = url.adjusted(QUrl::RemoveQuery | QUrl::RemoveUserInfo | QUrl::RemoveFragment).toString();
    for (const QString& form : {url.toString(), url.toString(QUrl::FullyEncoded), url.toDisplayString()})
        text.replace(form, shown);
    const QString query = url.query(QUrl::FullyDecoded);
    if (!query.isEmpty())
        text.replace(query, QStringLiteral("..."));
    return text;
}

} // namespace

void URLRequest::setValueForHTTPHeaderField(const QByteArray& value, const QByteArray& field)
{
    for (auto& h : headers) {
        if (h.first.compare(field, Qt::CaseInsensitive) == 0) {
            h.second = value;
            return;
        }
    }
    headers.append({field, value});
}

QByteArray URLRequest::valueForHTTPHeaderField(const QByteArray& field) const
{
    for (const auto& h : headers)
        if (h.first.compare(field, Qt::CaseInsensitive) == 0)
            return h.second;
    return {};
}

QString URLResponse::valueForHeader(const QString& field) const
{
    for (auto it = allHeaderFields.begin(); it != allHeaderFields.end(); ++it)
        if (it.key().compare(field, Qt::CaseInsensitive) == 0)
            return it.value().toString();
    return QString();
}

QString URLResponse::localizedStringForStatusCode(int status)
{
    switch (status) {
    case 200: return QStringLiteral("no error");
    case 201: return QStringLiteral("created");
    case 204: return QStringLiteral("no content");
    case 301: return QStringLiteral("moved permanently");
    case 302: return QStringLiteral("found");
    case 304: return QStringLiteral("not modified");
    case 400: return QStringLiteral("bad request");
    case 401: return QStringLiteral("unauthorized");
    case 403: return QStringLiteral("forbidden");
    case 404: return QStringLiteral("not found");
    case 408: return QStringLiteral("request timed out");
    case 500: return QStringLiteral("internal server error");
    case 502: return QStringLiteral("bad gateway");
    case 503: return QStringLiteral("service unavailable");
    case 504: return QStringLiteral("gateway timed out");
    default: break;
    }
    if (status >= 200 && status < 300) return QStringLiteral("success");
    if (status >= 300 && status < 400) return QStringLiteral("redirected");
    if (status >= 400 && status < 500) return QStringLiteral("client error");
    if (status >= 500 && status < 600) return QStringLiteral("server error");
    return QStringLiteral("unknown");
}

URLConnection::URLConnection(const URLRequest& request, URLConnectionDelegate* delegate)
    : original_(request), current_(request), delegate_(delegate)
{
}

URLConnection::~URLConnection()
{
    delegate_ = nullptr;
    detachReply();
}

bool URLConnection::isRunning() const
{
    return reply_ != nullptr;
}

int URLConnection::runningCount() { return g_running.load(); }

void URLConnection::setDefaultUserAgent(const QByteArray& agent)
{
    defaultUserAgent() = agent;
}

qint64 URLConnection::maximumBodyLength()
{
    bool ok = false;
    const qint64 v = Config::value(QStringLiteral("max_http_body_bytes"), QString()).toLongLong(&ok);
    return ok && v > 0 ? v : kDefaultMaximumBodyLength;
}

int URLConnection::maximumLoadSeconds()
{
    bool ok = false;
    const int v = Config::value(QStringLiteral("max_http_load_seconds"), QString()).toInt(&ok);
    return ok && v > 0 ? v : kDefaultMaximumLoadSeconds;
}

bool URLConnection::acceptBody(qint64 length)
{
    bodyLength_ += length;
    if (bodyLength_ <= maximumBodyLength_)
        return true;
    failTooLong();
    return false;
}

bool URLConnection::announcesTooLong(QNetworkReply* reply) const
{
    // A body announced too long is not waited for.
    const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
    return announced.isValid() && announced.toLongLong() > maximumBodyLength_;
}

Error URLConnection::loadError(int code, const QString& text) const
{
    return Error(ErrorDomain, code,
                 {{Error::LocalizedDescriptionKey, text}, {QStringLiteral("NSErrorFailingURLStringKey"), current_.url.toString()}});
}

void URLConnection::failTooLong()
{
    detachReply();
    URLConnectionDelegate* d = delegate_;
    delegate_ = nullptr; // reported once
    if (d)
        d->connectionDidFailWithError(
            *this, loadError(ErrorDataLengthExceedsMaximum,
                             QStringLiteral("resource exceeds maximum size (%1 bytes)").arg(maximumBodyLength_)));
}

void URLConnection::start()
{
    if (reply_)
        return;
    if (!current_.url.isValid() || !isHTTPScheme(current_.url.scheme())) {
        // Reported from the loop, as a load would.
        QPointer<URLConnection> self(this);
        DispatchQueue::main().async([self] {
            if (self && self->delegate_)
                self->delegate_->connectionDidFailWithError(
                    *self, Error(ErrorDomain, ErrorUnsupportedURL,
                                 {{Error::LocalizedDescriptionKey, QStringLiteral("unsupported URL")}}));
        });
        return;
    }
    redirects_ = 0;
    // The idle time-out of each request ends a server that goes quiet; this
    // ends one that keeps a load alive with a trickle.
    if (!deadline_) {
        deadline_ = new QTimer(this);
        deadline_->setSingleShot(true);
        connect(deadline_, &QTimer::timeout, this, &URLConnection::onDeadline);
    }
    deadline_->start(maximumLoadSeconds() * 1000);
    send(current_);
}

void URLConnection::onDeadline()
{
    if (!reply_)
        return;
    detachReply();
    if (delegate_)
        delegate_->connectionDidFailWithError(
            *this, loadError(ErrorTimedOut, QStringLiteral("the load took longer than %1 seconds").arg(maximumLoadSeconds())));
}

void URLConnection::cancel()
{
    delegate_ = nullptr;
    detachReply();
}

void URLConnection::detachReply()
{
    if (!reply_)
        return;
    QNetworkReply* r = reply_;
    reply_ = nullptr;
    --g_running;
    QObject::disconnect(r, nullptr, this, nullptr);
    if (!r->isFinished()) {
        r->abort();
        // What Qt's network thread sent the reply before the abort (its
        // error, its end) would still reach it, and Qt takes a second error
        // for an internal fault. Nothing of an aborted reply is wanted.
        QCoreApplication::removePostedEvents(r);
    }
    r->deleteLater();
}

void URLConnection::send(const URLRequest& request)
{
    current_ = request;
    responseSent_ = false;
    bodyLength_ = 0;
    maximumBodyLength_ = maximumBodyLength();
    QNetworkRequest r(request.url);
    r.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    r.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    r.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    if (!request.HTTPShouldHandleCookies) {
        r.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        r.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    }
    if (request.timeoutInterval > 0)
        r.setTransferTimeout(int(request.timeoutInterval * 1000));
    for (const auto& h : request.headers)
        r.setRawHeader(h.first, h.second);
    // Bodies are small; asking for them uncompressed keeps Qt's brotli
    // decoder, which fails on some tiny bodies, out of the path.
    if (request.valueForHTTPHeaderField("Accept-Encoding").isEmpty())
        r.setRawHeader("Accept-Encoding", "identity");
    if (request.valueForHTTPHeaderField("User-Agent").isEmpty() && !defaultUserAgent().isEmpty())
        r.setRawHeader("User-Agent", defaultUserAgent());

    // Qt starts a request without a body within the call that makes it, and
    // one with a body (even an empty one) on the next turn of the loop.
    const bool startsAtOnce =
        request.HTTPBody.isEmpty() && (request.HTTPMethod == "GET" || request.HTTPMethod == "HEAD");
    QNetworkReply* reply = startsAtOnce ? manager().sendCustomRequest(r, request.HTTPMethod)
                                        : manager().sendCustomRequest(r, request.HTTPMethod, request.HTTPBody);
    // Without a bound Qt's network thread reads a fast server's body into
    // memory whole, and hands it over only once the body ends: the limit
    // above would then be found too late, after a long stall of this
    // thread. Bounded, the server waits for what is read here. Qt 6.4 hands
    // the bound to its network thread only once the request has started (one
    // set before is forgotten), and that thread reads from then on: the
    // bound follows the start with nothing in between.
    if (startsAtOnce)
        reply->setReadBufferSize(kReadBufferSize);
    else
        QMetaObject::invokeMethod(
            reply, [reply] { reply->setReadBufferSize(kReadBufferSize); }, Qt::QueuedConnection);
    reply_ = reply;
    ++g_running;
    connect(reply, &QNetworkReply::metaDataChanged, this, &URLConnection::onMetaData);
    connect(reply, &QNetworkReply::readyRead, this, &URLConnection::onReadyRead);
    connect(reply, &QNetworkReply::finished, this, &URLConnection::onFinished);
}

URLResponse URLConnection::responseOf(QNetworkReply* reply) const
{
    URLResponse resp;
    resp.url = current_.url;
    resp.isHTTP = isHTTPScheme(current_.url.scheme());
    resp.statusCode = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    for (const auto& pair : reply->rawHeaderPairs())
        resp.allHeaderFields.insert(QString::fromLatin1(pair.first), QString::fromLatin1(pair.second));
    return resp;
}

static bool isRedirectStatus(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

void URLConnection::onMetaData()
{
    if (!reply_ || responseSent_)
        return;
    const URLResponse resp = responseOf(reply_);
    if (resp.statusCode == 0)
        return;
    if (isRedirectStatus(resp.statusCode)) {
        // Offered as soon as its header is in: a redirect's body is never
        // waited for, whatever its length or pace.
        const QString location = resp.valueForHeader(QStringLiteral("Location"));
        const QUrl target = current_.url.resolved(QUrl(location));
        if (!location.isEmpty() && target.isValid()) {
            offerRedirect(target, resp);
            return;
        }
    }
    if (announcesTooLong(reply_)) {
        failTooLong();
        return;
    }
    responseSent_ = true;
    if (delegate_)
        delegate_->connectionDidReceiveResponse(*this, resp);
}

void URLConnection::onReadyRead()
{
    if (!reply_)
        return;
    QPointer<URLConnection> self(this);
    QNetworkReply* const r = reply_;
    if (!responseSent_) {
        onMetaData();
        // Cancelled, failed, or a redirect followed (a new reply).
        if (!self || reply_ != r || !responseSent_)
            return;
    }
    const QByteArray data = r->readAll();
    if (!acceptBody(data.size()))
        return;
    if (!data.isEmpty() && delegate_)
        delegate_->connectionDidReceiveData(*this, data);
}

void URLConnection::offerRedirect(const QUrl& target, const URLResponse& redirectResponse)
{
    QPointer<URLConnection> self(this);
    URLRequest next = current_;
    next.url = target;
    if (redirectResponse.statusCode == 303) {
        next.HTTPMethod = "GET";
        next.HTTPBody.clear();
    }
    std::optional<URLRequest> decision = next;
    if (delegate_)
        decision = delegate_->connectionWillSendRequest(*this, next, &redirectResponse);
    if (!self || !reply_ || !delegate_)
        return; // cancelled while deciding
    if (!decision) {
        // Not followed: the redirect response is the final one; its body
        // comes as any body does, under the same limit.
        if (announcesTooLong(reply_)) {
            failTooLong();
            return;
        }
        responseSent_ = true;
        delegate_->connectionDidReceiveResponse(*this, redirectResponse);
        return;
    }
    if (!isHTTPScheme(decision->url.scheme())) {
        detachReply();
        delegate_->connectionDidFailWithError(
            *this, Error(ErrorDomain, ErrorUnsupportedURL,
                         {{Error::LocalizedDescriptionKey, QStringLiteral("unsupported URL")},
                          {QStringLiteral("NSErrorFailingURLStringKey"), decision->url.toString()}}));
        return;
    }
    if (++redirects_ > 16) {
        detachReply();
        delegate_->connectionDidFailWithError(
            *this, Error(ErrorDomain, ErrorTooManyRedirects,
                         {{Error::LocalizedDescriptionKey, QStringLiteral("too many HTTP redirects")}}));
        return;
    }
    detachReply();
    send(*decision);
}

void URLConnection::onFinished()
{
    if (!reply_)
        return;
    QPointer<URLConnection> self(this);
    QNetworkReply* const r = reply_;
    const QNetworkReply::NetworkError err = r->error();
    const URLResponse resp = responseOf(r);

    if (resp.statusCode > 0 && isHTTPStatusError(err, resp.statusCode)) {
        if (!responseSent_) {
            // A redirect is offered here, and a response reported, when no
            // header signal came first.
            onMetaData();
            if (!self || reply_ != r || !responseSent_)
                return;
        }
        const QByteArray rest = r->readAll();
        if (!acceptBody(rest.size()))
            return;
        if (!rest.isEmpty() && delegate_)
            delegate_->connectionDidReceiveData(*this, rest);
        if (!self || reply_ != r)
            return;
        detachReply();
        if (delegate_)
            delegate_->connectionDidFinishLoading(*this);
        return;
    }
    // Our own cancellations disconnect before they abort: a cancelled reply
    // that still reports here was ended by its idle time-out.
    const bool timedOut = err == QNetworkReply::OperationCanceledError;
    const QString text = timedOut ? QStringLiteral("the server sent nothing for %1 seconds")
                                        .arg(current_.timeoutInterval)
                                  : withoutQuery(r->errorString(), current_.url);
    detachReply();
    if (delegate_)
        delegate_->connectionDidFailWithError(
            *this, loadError(timedOut ? int(ErrorTimedOut) : urlErrorCode(err), text));
}

} // namespace platform
