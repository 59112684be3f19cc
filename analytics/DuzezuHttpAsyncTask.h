#pragma once
#include "platform/foundation/Error.h"
#include "platform/foundation/URLConnection.h"

#include <QByteArray>
#include <QMap>
#include <QMutex>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <memory>
#include <optional>

// One HTTP answer: body, status (0 without an answer), header fields under
// lower-case names, and the connection error if any.
class DuzezuHTTPResponse {
public:
    DuzezuHTTPResponse() = default;
    // With an answer: body, status and headers; without: only the error.
    static DuzezuHTTPResponse initWithResponse(const platform::URLResponse* response, const QByteArray& body,
                                               const std::optional<platform::Error>& error);
    static DuzezuHTTPResponse initWithBody(const QByteArray& body, int32_t statusCode,
                                           const QMap<QString, QString>& headers,
                                           const std::optional<platform::Error>& error);

    QByteArray body;
    int32_t statusCode = 0;
    QMap<QString, QString> headers;
    std::optional<platform::Error> error;

    bool isSuccess() const { return statusCode >= 200 && statusCode <= 399; }
    bool isError() const { return !isSuccess(); }
    QString description() const;

    // A record of the answer in the analytics file area, named by the time.
    bool saveToDisk() const;
    static std::optional<DuzezuHTTPResponse> readFromURL(const QString& url);
    static QString filePath(qint64 secondsSince1970);
};

class DuzezuHttpAsyncTask;

// Receives the outcome of a task on the main thread. Operations a receiver
// does not override do nothing.
class DuzezuHttpAsyncTaskDelegate {
public:
    virtual ~DuzezuHttpAsyncTaskDelegate() = default;
    virtual void requestSuccessful(const std::shared_ptr<DuzezuHttpAsyncTask>&, const DuzezuHTTPResponse&) {}
    virtual void requestDidFail(const std::shared_ptr<DuzezuHttpAsyncTask>&, const DuzezuHTTPResponse&) {}
    virtual void requestDidCancel(const std::shared_ptr<DuzezuHttpAsyncTask>&, const DuzezuHTTPResponse&) {}
};

// Collects one exchange and reports it once to the task delegate. Redirects
// are followed only to the same scheme, host and port, and for a POST only
// when the method and body stay (307, 308); a refused redirect ends the
// load with the redirect as its answer, which counts as a failure.
// Credentials are never offered and certificate errors never ignored.
class DuzezuConnectionDelegate final : public platform::URLConnectionDelegate {
public:
    DuzezuConnectionDelegate(std::shared_ptr<DuzezuHttpAsyncTaskDelegate> delegate,
                             std::shared_ptr<DuzezuHttpAsyncTask> task);
    bool isDone() const { return done_; }
    static bool mayFollowRedirect(const platform::URLRequest& from, const QUrl& to, int status);

    std::optional<platform::URLRequest> connectionWillSendRequest(platform::URLConnection&,
                                                                  const platform::URLRequest& request,
                                                                  const platform::URLResponse* redirect) override;
    void connectionDidReceiveResponse(platform::URLConnection&, const platform::URLResponse& response) override;
    void connectionDidReceiveData(platform::URLConnection&, const QByteArray& data) override;
    void connectionDidFinishLoading(platform::URLConnection&) override;
    void connectionDidFailWithError(platform::URLConnection&, const platform::Error& error) override;
    void connectionCanceled();
    DuzezuHTTPResponse constructResponse() const;

private:
    void report(int outcome);
    QByteArray body_;
    std::optional<platform::URLResponse> response_;
    std::optional<platform::Error> error_;
    std::shared_ptr<DuzezuHttpAsyncTaskDelegate> httpTaskDelegate_;
    std::shared_ptr<DuzezuHttpAsyncTask> httpTask_;
    bool done_ = false;
};

// A request run on the main loop. Tasks are made by the class operations
// and shared: the caller, the main loop and the delegate all hold them.
class DuzezuHttpAsyncTask : public std::enable_shared_from_this<DuzezuHttpAsyncTask> {
public:
    using HeaderFields = QList<QPair<QString, QString>>;
    static constexpr double DuzezuHttpAsyncTaskDefaultTimeoutInterval = 20.0;
    static constexpr int ReloadIgnoringLocalAndRemoteCacheData = 4;

    static std::shared_ptr<DuzezuHttpAsyncTask> get(const QUrl& url, std::shared_ptr<DuzezuHttpAsyncTaskDelegate> d);
    static std::shared_ptr<DuzezuHttpAsyncTask> get(const QUrl& url, const HeaderFields& headers,
                                                    std::shared_ptr<DuzezuHttpAsyncTaskDelegate> d);
    static std::shared_ptr<DuzezuHttpAsyncTask> post(const QUrl& url, const QByteArray& body,
                                                     std::shared_ptr<DuzezuHttpAsyncTaskDelegate> d);
    static std::shared_ptr<DuzezuHttpAsyncTask> post(const QUrl& url, const QByteArray& body, const HeaderFields& headers,
                                                     std::shared_ptr<DuzezuHttpAsyncTaskDelegate> d);
    static std::shared_ptr<DuzezuHttpAsyncTask> sendMethod(const QString& method, const QUrl& url, const QByteArray& body,
                                                           const HeaderFields& headers,
                                                           std::shared_ptr<DuzezuHttpAsyncTaskDelegate> d,
                                                           bool startImmediately = true);
    // The default time-out is the configured one (20 s unless set).
    static std::shared_ptr<DuzezuHttpAsyncTask> sendMethod(const QString& method, const QUrl& url, const QByteArray& body,
                                                           const HeaderFields& headers, int timeoutSeconds,
                                                           int cachePolicy,
                                                           std::shared_ptr<DuzezuHttpAsyncTaskDelegate> d,
                                                           bool startImmediately);

    ~DuzezuHttpAsyncTask();

    // Starts on the main loop (hops there when called elsewhere).
    void startInRunLoop();
    void cancelTask();

    QString tag() const;
    void setTag(const QString& tag);
    QVariantMap& taskParams() { return taskParams_; }
    const platform::URLRequest& request() const { return request_; }

    static QString queryDictionaryToString(const QList<QPair<QString, QString>>& query);
    static QList<QPair<QString, QString>> stringToQueryDictionary(const QString& s);
    static QString urlWithProtocol(const QString& protocol, const QString& host, int port, const QString& path,
                                   const QString& query);

private:
    DuzezuHttpAsyncTask() = default;
    void startOnMain();
    void cancelOnMain();

    platform::URLRequest request_;
    std::shared_ptr<DuzezuConnectionDelegate> connectionDelegate_;
    std::unique_ptr<platform::URLConnection> connection_;
    mutable QMutex mutex_;
    QString tag_;
    QVariantMap taskParams_;
    bool started_ = false;
    bool cancelled_ = false;
};
