#pragma once
#include "platform/foundation/Error.h"
#include "platform/foundation/URLConnection.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

class VODURLConnection;

// What a load tells its owner. Each load ends with exactly one of
// connectionLoadDidFinish or connectionLoadDidFail.
class VODURLConnectionDelegate {
public:
    virtual ~VODURLConnectionDelegate() = default;
    // An error refuses the redirect (the load then fails with it).
    virtual std::optional<platform::Error> connectionShouldRedirectToURL(VODURLConnection&, const QUrl& url) = 0;
    virtual void connectionLoadDidReceiveRedirectResponse(VODURLConnection&, const platform::URLResponse&) = 0;
    // Whether this response may be kept in (and answered from) the cache.
    virtual bool connectionLoadShouldUseCachedResponse(VODURLConnection&, const platform::URLResponse&) = 0;
    virtual void connectionLoadDidReceiveCachedResponse(VODURLConnection&, const platform::URLResponse&) = 0;
    // The body as UTF-8 text (nothing when it is not UTF-8) and the final URL.
    virtual void connectionLoadDidFinish(VODURLConnection&, const std::optional<QString>& body, const QUrl& baseURL) = 0;
    // An HTTP status of 400 and up fails the load with that status; a
    // transport failure has status -1 when no HTTP response came.
    virtual void connectionLoadDidFail(VODURLConnection&, const std::optional<platform::Error>& error,
                                       int httpStatusCode) = 0;
};

// A cached answer: the response, its body, until when it may be used and
// the URL it finally came from.
class VODCachedURLResponse {
public:
    // Nothing when the expiration date is missing.
    static std::shared_ptr<VODCachedURLResponse> create(const platform::URLResponse& response, const QByteArray& data,
                                                        const QDateTime& expirationDate, const QUrl& destinationURL);
    const platform::URLResponse& response() const { return response_; }
    const QByteArray& data() const { return data_; }
    const QDateTime& expirationDate() const { return expirationDate_; }
    const QUrl& destinationURL() const { return destinationURL_; }

private:
    VODCachedURLResponse() = default;
    platform::URLResponse response_;
    QByteArray data_;
    QDateTime expirationDate_;
    QUrl destinationURL_;
};

// The SDK's one-request HTTP loader: the SDK's user agent, an optional POST
// body, redirects reported to the delegate, the body delivered as text with
// its final URL. Responses the delegate declares cacheable are kept in a
// small process-wide memory cache. Main thread only; reusable once idle.
class VODURLConnection : private platform::URLConnectionDelegate {
public:
    static constexpr int kMemoryCacheCountLimit = 25;

    VODURLConnection();
    ~VODURLConnection() override;
    VODURLConnection(const VODURLConnection&) = delete;
    VODURLConnection& operator=(const VODURLConnection&) = delete;

    // Refuses (false, error code 2) while a load runs. With data and a
    // content type the request is a POST of that body.
    bool startWithURL(const QUrl& url, const QByteArray& data, const QString& type, VODURLConnectionDelegate* delegate,
                      platform::Error* error);
    bool startWithURL(const QUrl& url, VODURLConnectionDelegate* delegate, platform::Error* error = nullptr);
    bool startWithURL(const QUrl& url, const QByteArray& data, const QString& type, VODURLConnectionDelegate* delegate);

    // Cancels the transfer and forgets the load.
    void stop();
    // Forgets the delegate, then stops: nothing more is reported.
    void cancel();

    static platform::URLRequest requestForURL(const QUrl& url, const QByteArray& data, const QString& type);

    bool isInProgress() const { return isInProgress_; }
    QUrl sourceURL() const { return sourceURL_; }
    QUrl destinationURL() const { return destinationURL_; }
    bool allowCache() const { return allowCache_; }
    VODURLConnectionDelegate* delegate() const { return delegate_; }
    const std::optional<platform::URLResponse>& response() const { return response_; }

    // The process-wide memory cache.
    static QString cacheKeyForURL(const QUrl& url);
    static void clearCache();
    static QString defaultCachePath();
    // The live entry for the URL; an expired one is removed.
    static std::shared_ptr<VODCachedURLResponse> cachedResponseForURL(const QUrl& url);
    static int cachedResponseCount();

private:
    bool tryToStoreResponseAndData();
    // Delivers a cached entry as the answer; false when the delegate went
    // away while being told.
    bool deliverCached(const VODCachedURLResponse& entry);
    void fail(const std::optional<platform::Error>& error, int status);

    // platform::URLConnectionDelegate
    std::optional<platform::URLRequest> connectionWillSendRequest(platform::URLConnection&,
                                                                  const platform::URLRequest& request,
                                                                  const platform::URLResponse* redirectResponse) override;
    void connectionDidReceiveResponse(platform::URLConnection&, const platform::URLResponse&) override;
    void connectionDidReceiveData(platform::URLConnection&, const QByteArray&) override;
    void connectionDidFinishLoading(platform::URLConnection&) override;
    void connectionDidFailWithError(platform::URLConnection&, const platform::Error&) override;

    bool isInProgress_ = false;
    QUrl sourceURL_;
    QUrl destinationURL_;
    bool allowCache_ = false;
    VODURLConnectionDelegate* delegate_ = nullptr;
    std::unique_ptr<platform::URLConnection> connection_;
    std::optional<platform::URLResponse> response_;
    QByteArray receivedData_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
