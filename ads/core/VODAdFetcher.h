#pragma once
#include "ads/core/VODURLConnection.h"

#include "platform/foundation/Error.h"

#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <memory>
#include <optional>

class VODAd;
class VODAdFetcher;
class VODRequest;
class VODTiming;

// The slot hears the end of a fetch through this: exactly one of the two
// calls per fetch, on the main thread, never from inside the call that
// started a successful fetch.
class VODAdFetcherDelegate {
public:
    virtual ~VODAdFetcherDelegate() = default;
    virtual void adFetcherDidFetchAd(VODAdFetcher& fetcher, const std::shared_ptr<VODAd>& ad) = 0;
    virtual void adFetcherDidFailToFetchAdWithError(VODAdFetcher& fetcher, const platform::Error& error) = 0;
};

// Turns one ad response into a filled VODAd: downloads the ad URL when the
// ad holds no HTML yet, reads the X-Vure response headers into the ad,
// classifies the response (HTML, mediation, native, custom rendering) and
// reports once to its delegate. One fetch per object; main thread only.
// The delegate is not owned: it must cancel (or destroy) the fetcher before
// it goes away. The fetcher may be destroyed from inside a delegate call.
class VODAdFetcher : private VODURLConnectionDelegate {
public:
    static inline const QString kUseHTTPSDefaultsKey = QStringLiteral("dudidi_vod_use_https");
    static inline const QString kApplicationTimeoutDefaultsKey = QStringLiteral("applicationTimeout");

    VODAdFetcher();
    ~VODAdFetcher() override;
    VODAdFetcher(const VODAdFetcher&) = delete;
    VODAdFetcher& operator=(const VODAdFetcher&) = delete;

    // Starts the fetch of what the ad still lacks. False (with the error)
    // when the object was used before or the download could not start; in
    // the latter case the delegate hears the failure as well.
    bool fetchRemainingContentForAd(const std::shared_ptr<VODAd>& ad, const std::optional<QVariantMap>& headers,
                                    VODAdFetcherDelegate* delegate, const std::shared_ptr<VODRequest>& request,
                                    platform::Error* error);

    // Detaches the delegate and stops the download: nothing is reported
    // after this.
    void cancel();

    // Reads the X-Vure headers into the ad; a response type the headers
    // reject fails the fetch.
    void processHTTPHeaders(const QVariantMap& headers);
    // The response type the headers ask for; 0 with the error when the
    // body cannot be what they claim.
    unsigned adResponseTypeFromHeaders(const QVariantMap& headers, platform::Error* requestError) const;

    // Set to true when the fetcher is destroyed (for an owner that may lose
    // it inside a callback).
    void setWasDeallocated(bool* flag) { wasDeallocated_ = flag; }

    VODAdFetcherDelegate* delegate() const { return delegate_; }
    std::shared_ptr<VODAd> ad() const { return ad_; }
    std::shared_ptr<VODRequest> request() const { return request_; }
    const VODURLConnection& adConnection() const { return adConnection_; }
    const VODTiming& timer() const { return *timer_; }
    bool adConnectionHasCompleted() const { return adConnectionHasCompleted_; }
    bool hasStartedFetch() const { return hasStartedFetch_; }
    bool hasNotifiedDelegate() const { return hasNotifiedDelegate_; }

private:
    bool startFetchWithAdURL(const std::optional<QUrl>& adURL, const std::optional<QVariantMap>& headers,
                             platform::Error* error);
    void completedURLConnection();
    void markFetchStart();
    void markFetchComplete();
    void resourceFailedToLoadWithError(const platform::Error& error);

    // VODURLConnectionDelegate
    std::optional<platform::Error> connectionShouldRedirectToURL(VODURLConnection&, const QUrl& url) override;
    void connectionLoadDidReceiveRedirectResponse(VODURLConnection&, const platform::URLResponse& response) override;
    bool connectionLoadShouldUseCachedResponse(VODURLConnection&, const platform::URLResponse& response) override;
    void connectionLoadDidReceiveCachedResponse(VODURLConnection&, const platform::URLResponse& response) override;
    void connectionLoadDidFinish(VODURLConnection&, const std::optional<QString>& body, const QUrl& baseURL) override;
    void connectionLoadDidFail(VODURLConnection&, const std::optional<platform::Error>& error,
                               int httpStatusCode) override;

    VODURLConnection adConnection_;
    std::unique_ptr<VODTiming> timer_;
    bool* wasDeallocated_ = nullptr;
    VODAdFetcherDelegate* delegate_ = nullptr;
    std::shared_ptr<VODAd> ad_;
    bool adConnectionHasCompleted_ = false;
    bool hasStartedFetch_ = false;
    bool hasNotifiedDelegate_ = false;
    std::shared_ptr<VODRequest> request_;
    // Lets deferred work and callers notice that the fetcher went away.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
