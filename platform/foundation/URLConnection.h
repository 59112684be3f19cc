#pragma once
#include "platform/foundation/Error.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QUrl>
#include <QVariantMap>

#include <optional>

class QNetworkReply;
class QTimer;

namespace platform {

// A URL request as the phone platform's loader took it.
struct URLRequest {
    enum CachePolicy : quint32 { UseProtocolCachePolicy = 0, ReloadIgnoringLocalCacheData = 1 };

    QUrl url;
    quint32 cachePolicy = UseProtocolCachePolicy;
    double timeoutInterval = 60.0;
    bool HTTPShouldHandleCookies = true;
    QByteArray HTTPMethod = "GET";
    QByteArray HTTPBody;
    QList<QPair<QByteArray, QByteArray>> headers;

    URLRequest() = default;
    explicit URLRequest(QUrl u) : url(std::move(u)) {}
    void setValueForHTTPHeaderField(const QByteArray& value, const QByteArray& field);
    QByteArray valueForHTTPHeaderField(const QByteArray& field) const;
};

// A response: the status and header fields of an HTTP response (status 0
// and no headers for other schemes).
struct URLResponse {
    QUrl url;
    bool isHTTP = false;
    int statusCode = 0;
    QVariantMap allHeaderFields; // field name as sent -> value text

    QString valueForHeader(const QString& field) const; // case-insensitive
    // The platform's text for an HTTP status ("not found").
    static QString localizedStringForStatusCode(int status);
};

class URLConnection;

// Every redirect is offered first, as soon as its header is in: return the
// request to send (possibly changed), or nothing to stop following it (the
// redirect response is then the load's final response, its body following
// as any body does). Redirects to schemes other than http and https are
// offered too; following one of those fails the load.
class URLConnectionDelegate {
public:
    virtual ~URLConnectionDelegate() = default;
    virtual std::optional<URLRequest> connectionWillSendRequest(URLConnection&, const URLRequest& request,
                                                                const URLResponse* redirectResponse)
    {
        (void)redirectResponse;
        return request;
    }
    virtual void connectionDidReceiveResponse(URLConnection&, const URLResponse&) {}
    virtual void connectionDidReceiveData(URLConnection&, const QByteArray&) {}
    virtual void connectionDidFinishLoading(URLConnection&) {}
    virtual void connectionDidFailWithError(URLConnection&, const Error&) {}
};

// One load through QNetworkAccessManager on the main thread, reporting to
// a delegate (not owned; a delegate that goes away first must cancel).
// Cookies are kept; no local cache is used. After cancel() nothing more is
// reported. Errors are in the "NSURLErrorDomain" with the platform's codes;
// their texts never carry the request's query. Every HTTP status, 4xx and
// 5xx included, is a response, not an error.
//
// A body longer than the deployment setting "max_http_body_bytes" (by
// default 16 MiB, far above any reply the app expects) fails the load with
// ErrorDataLengthExceedsMaximum as soon as it is known to be too long; the
// body is read in bounded steps. A request's timeoutInterval is an idle
// time-out (nothing sent or received for that long); the whole load,
// redirects included, may take at most "max_http_load_seconds" (by default
// 300). Either fails the load with ErrorTimedOut.
class URLConnection : public QObject {
    Q_OBJECT
public:
    static inline const QString ErrorDomain = QStringLiteral("NSURLErrorDomain");
    enum ErrorCode {
        ErrorUnknown = -1,
        ErrorCancelled = -999,
        ErrorBadURL = -1000,
        ErrorTimedOut = -1001,
        ErrorUnsupportedURL = -1002,
        ErrorCannotFindHost = -1003,
        ErrorCannotConnectToHost = -1004,
        ErrorNetworkConnectionLost = -1005,
        ErrorTooManyRedirects = -1007,
        ErrorNotConnectedToInternet = -1009,
        ErrorBadServerResponse = -1011,
        ErrorDataLengthExceedsMaximum = -1103,
    };
    static constexpr qint64 kDefaultMaximumBodyLength = 16 * 1024 * 1024;
    static qint64 maximumBodyLength();
    static constexpr int kDefaultMaximumLoadSeconds = 300;
    static int maximumLoadSeconds();
    // What Qt's network thread may read ahead of this thread.
    static constexpr qint64 kReadBufferSize = 256 * 1024;

    URLConnection(const URLRequest& request, URLConnectionDelegate* delegate);
    ~URLConnection() override;

    void start();
    void cancel();
    const URLRequest& originalRequest() const { return original_; }
    const URLRequest& currentRequest() const { return current_; }
    bool isRunning() const;

    // The user agent sent when a request sets none.
    static void setDefaultUserAgent(const QByteArray& agent);
    // Loads in flight in the process. Once none is left and the main loop's
    // queue is empty, no load can report anything more (tests wait for it).
    static int runningCount();

private:
    void send(const URLRequest& request);
    void onMetaData();
    void onReadyRead();
    void onFinished();
    void onDeadline();
    URLResponse responseOf(QNetworkReply* reply) const;
    void detachReply();
    // Offers a redirect to the delegate and follows it as a new request.
    void offerRedirect(const QUrl& target, const URLResponse& redirectResponse);
    // Counts body bytes; past the limit the load fails and this says false.
    bool acceptBody(qint64 length);
    bool announcesTooLong(QNetworkReply* reply) const;
    // An error of this loader about the current request.
    Error loadError(int code, const QString& text) const;
    void failTooLong();

    URLRequest original_;
    URLRequest current_;
    URLConnectionDelegate* delegate_;
    QPointer<QNetworkReply> reply_;
    bool responseSent_ = false;
    int redirects_ = 0;
    qint64 bodyLength_ = 0;
    qint64 maximumBodyLength_ = kDefaultMaximumBodyLength;
    QTimer* deadline_ = nullptr; // the whole load's, from start()
};

} // namespace platform
