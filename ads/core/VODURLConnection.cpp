/*
 * Runs one HTTP load at a time through a transfer made by the mediation connection factory. It
 * acts as that transfer's delegate and passes its events on to a VODURLConnectionDelegate.
 * startWithURL either answers from the process-wide memory cache or starts the transfer.
 * Redirects, the response, data chunks and the finish or failure then arrive through the platform
 * callbacks, and stop resets the per-load state afterwards. Delegate callbacks may destroy this
 * object, so every path that does more work after one holds a copy of the shared alive flag, which
 * the destructor clears, and checks it before touching members again.
 */
#include "ads/core/VODURLConnection.h"

#include "ads/core/NSHTTPURLResponse+VODHeaderParser.h"
#include "ads/core/NSString+VODStringNumberAdditions.h"
#include "ads/core/NSURL+VODNSURLUtilities.h"
#include "ads/core/VODDevice.h"
#include "ads/core/VODRequestError.h"
#include "ads/mediation/VODMNSURLConnectionFactory.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/Paths.h"

#include <QCache>
#include <QDir>
#include <QMutex>
#include <QMutexLocker>
#include <QStringDecoder>

namespace {
// A single static instance is shared by all connections, and the mutex guards the QCache. Each
// insert costs 1 against a limit of 25, so inserting a 26th entry evicts the least recently used
// one; the cache owns and deletes the heap-held shared_ptr.
struct MemoryCache {
    QMutex lock;
    QCache<QString, std::shared_ptr<VODCachedURLResponse>> entries{VODURLConnection::kMemoryCacheCountLimit};
};

MemoryCache& memoryCache()
{
    // A function-local static is built once, on first use, with thread-safe initialisation.
    static MemoryCache cache;
    return cache;
}

std::optional<QString> utf8Text(const QByteArray& data)
{
    // Stateless strict decoding means any invalid UTF-8 turns the whole body into nothing rather
    // than replacement characters. An empty body still gives an empty string.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(data);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}
} // namespace

std::shared_ptr<VODCachedURLResponse> VODCachedURLResponse::create(const platform::URLResponse& response,
                                                                   const QByteArray& data,
                                                                   const QDateTime& expirationDate,
                                                                   const QUrl& destinationURL)
{
    if (!expirationDate.isValid())
        return nullptr;
    // new is needed because the constructor is private, which rules out make_shared.
    std::shared_ptr<VODCachedURLResponse> entry(new VODCachedURLResponse);
    entry->response_ = response;
    entry->data_ = data;
    entry->expirationDate_ = expirationDate;
    entry->destinationURL_ = destinationURL;
    return entry;
}

VODURLConnection::VODURLConnection() = default;

VODURLConnection::~VODURLConnection()
{
    *alive_ = false;
    delegate_ = nullptr;
    stop();
}

bool VODURLConnection::startWithURL(const QUrl& url, VODURLConnectionDelegate* delegate, platform::Error* error)
{
    return startWithURL(url, QByteArray(), QString(), delegate, error);
}

bool VODURLConnection::startWithURL(const QUrl& url, const QByteArray& data, const QString& type,
                                    VODURLConnectionDelegate* delegate)
{
    return startWithURL(url, data, type, delegate, nullptr);
}

bool VODURLConnection::startWithURL(const QUrl& url, const QByteArray& data, const QString& type,
                                    VODURLConnectionDelegate* delegate, platform::Error* error)
{
    // A second start during a load is refused without disturbing the running one. The error names
    // the URL being loaded.
    if (isInProgress_) {
        if (error) {
            *error = VODRequestError::errorWithCode(
                kVODErrorNetworkError, QStringLiteral("Ignoring -- Currently loading %1").arg(sourceURL_.toString()));
        }
        return false;
    }
    delegate_ = delegate;
    sourceURL_ = url;
    destinationURL_ = url;

    // allowCache_ starts false and is switched on only once a delegate accepts a response as
    // cacheable. It is never reset, so a connection's first load always goes to the network and
    // later ones check the cache first.
    if (allowCache_) {
        if (const auto entry = cachedResponseForURL(url)) {
            // Delivered synchronously, before this returns. The result is true even if the
            // delegate was lost during delivery.
            deliverCached(*entry);
            return true;
        }
    }

    connection_ = VODMNSURLConnectionFactory::sharedFactory().connectionWithRequest(requestForURL(url, data, type), this,
                                                                                   false);
    // When no transfer can be made, the failure is reported at once with no error and status -1,
    // and isInProgress_ stays false. The URLs are cleared only if the delegate did not destroy
    // this object.
    if (!connection_) {
        const std::shared_ptr<bool> alive = alive_;
        if (delegate_)
            delegate_->connectionLoadDidFail(*this, std::nullopt, -1);
        if (*alive) {
            sourceURL_.clear();
            destinationURL_.clear();
        }
        return true;
    }
    // Leftovers from an earlier load are cleared before the flag is raised and the transfer
    // starts.
    receivedData_.clear();
    response_.reset();
    isInProgress_ = true;
    connection_->start();
    return true;
}

platform::URLRequest VODURLConnection::requestForURL(const QUrl& url, const QByteArray& data, const QString& type)
{
    platform::URLRequest request(url);
    const QString agent = VODDevice::currentDevice().userAgentString();
    if (!agent.isEmpty())
        request.setValueForHTTPHeaderField(agent.toUtf8(), "User-Agent");
    // A POST needs both a non-null body and a non-empty type; otherwise the request keeps its
    // default method and the body is dropped. For example, 12 bytes of JSON with type
    // application/json give Content-Length 12.
    if (!data.isNull() && !type.isEmpty()) {
        request.HTTPMethod = "POST";
        request.HTTPBody = data;
        request.setValueForHTTPHeaderField(QByteArray::number(data.size()), "Content-Length");
        request.setValueForHTTPHeaderField(type.toUtf8(), "Content-Type");
    }
    return request;
}

void VODURLConnection::stop()
{
    if (connection_) {
        // The transfer may be the one calling us: let it unwind first.
        platform::URLConnection* c = connection_.release();
        c->cancel();
        c->deleteLater();
    }
    // All per-load state is reset, but allowCache_ and the delegate are kept; cancel clears the
    // delegate separately.
    sourceURL_.clear();
    destinationURL_.clear();
    response_.reset();
    receivedData_.clear();
    isInProgress_ = false;
}

void VODURLConnection::cancel()
{
    delegate_ = nullptr;
    stop();
}

bool VODURLConnection::deliverCached(const VODCachedURLResponse& entry)
{
    const std::shared_ptr<bool> alive = alive_;
    VODURLConnectionDelegate* d = delegate_;
    // Stopping before telling the delegate means it sees an idle connection and may start another
    // load from inside its callbacks.
    stop();
    if (!d)
        return true;
    d->connectionLoadDidReceiveCachedResponse(*this, entry.response());
    // A destroyed object, or a delegate changed during the first callback (as after cancel), ends
    // delivery without a finish.
    if (!*alive || delegate_ != d)
        return false;
    d->connectionLoadDidFinish(*this, utf8Text(entry.data()), entry.destinationURL());
    return *alive;
}

// The delegate is saved and the load reset before reporting. The report is therefore the last step
// here, and the delegate may restart or delete the connection.
void VODURLConnection::fail(const std::optional<platform::Error>& error, int status)
{
    VODURLConnectionDelegate* d = delegate_;
    stop();
    if (d)
        d->connectionLoadDidFail(*this, error, status);
}

std::optional<platform::URLRequest> VODURLConnection::connectionWillSendRequest(platform::URLConnection&,
                                                                                const platform::URLRequest& request,
                                                                                const platform::URLResponse* redirectResponse)
{
    // The first send, which is not a redirect, goes ahead unchanged. A redirect is also followed
    // when there is no delegate to ask.
    if (!redirectResponse)
        return request;
    const std::shared_ptr<bool> alive = alive_;
    if (delegate_) {
        const std::optional<platform::Error> refusal = delegate_->connectionShouldRedirectToURL(*this, request.url);
        if (!*alive)
            return std::nullopt;
        // A refusal fails the load with status -1, and nullopt tells the transfer not to follow
        // the redirect.
        if (refusal) {
            fail(refusal, -1);
            return std::nullopt;
        }
    }
    // A delegate that stopped or cancelled the load while being asked also ends the redirect.
    if (!isInProgress_)
        return std::nullopt;
    // destinationURL_ follows each hop while sourceURL_ keeps the first URL. After two redirects
    // it holds the third URL, which the finish and any cache entry then use.
    destinationURL_ = request.url;
    if (delegate_) {
        delegate_->connectionLoadDidReceiveRedirectResponse(*this, *redirectResponse);
        if (!*alive || !isInProgress_)
            return std::nullopt;
    }
    return request;
}

void VODURLConnection::connectionDidReceiveResponse(platform::URLConnection&, const platform::URLResponse& response)
{
    response_ = response;
    // Bytes buffered for an earlier response are dropped, so the body is only what follows this
    // one.
    receivedData_.clear();
    if (response.isHTTP && response.statusCode >= 400) {
        // An error page is never an ad: the load fails with the status.
        const int code = response.statusCode == 400 ? kVODErrorInvalidRequest : kVODErrorServerError;
        fail(VODRequestError::errorWithCode(code, nullptr, response.statusCode).error(), response.statusCode);
        return;
    }
    if (!delegate_)
        return;
    const std::shared_ptr<bool> alive = alive_;
    const bool useCache = delegate_->connectionLoadShouldUseCachedResponse(*this, response);
    if (!*alive || !isInProgress_)
        return;
    // Accepting turns caching on for this connection from now on, so the finish stores this
    // answer. If a live entry for the source URL already exists, it is delivered at once and the
    // running transfer is stopped.
    if (useCache) {
        allowCache_ = true;
        if (const auto entry = cachedResponseForURL(sourceURL_))
            deliverCached(*entry);
    }
}

void VODURLConnection::connectionDidReceiveData(platform::URLConnection&, const QByteArray& data)
{
    receivedData_.append(data);
}

void VODURLConnection::connectionDidFinishLoading(platform::URLConnection&)
{
    // Stored before stop clears the response and the bytes it needs.
    if (allowCache_)
        tryToStoreResponseAndData();
    VODURLConnectionDelegate* d = delegate_;
    // Delegate, body and base URL are copied out because stop clears the members they come from.
    const std::optional<QString> body = utf8Text(receivedData_);
    const QUrl base = destinationURL_;
    stop();
    if (d)
        d->connectionLoadDidFinish(*this, body, base);
}

void VODURLConnection::connectionDidFailWithError(platform::URLConnection&, const platform::Error& error)
{
    // Falls back to -1 when no response arrived or it was not HTTP.
    const int status = response_ && response_->isHTTP ? response_->statusCode : -1;
    fail(error, status);
}

bool VODURLConnection::tryToStoreResponseAndData()
{
    if (!response_ || !response_->isHTTP)
        return false;
    const std::optional<QDateTime> expiration = vod_expirationDate(*response_);
    // Only HTTP responses whose expiry, read by vod_expirationDate, is present and not already
    // past are kept.
    if (!expiration || *expiration < platform::Clock::shared().now())
        return false;
    auto entry = VODCachedURLResponse::create(*response_, receivedData_, *expiration, destinationURL_);
    if (!entry)
        return false;
    MemoryCache& cache = memoryCache();
    QMutexLocker locker(&cache.lock);
    // Keyed by the source URL, so a later start of the same request finds the entry even when the
    // answer came through a redirect. An existing entry under the key is replaced.
    cache.entries.insert(cacheKeyForURL(sourceURL_), new std::shared_ptr<VODCachedURLResponse>(std::move(entry)));
    return true;
}

QString VODURLConnection::cacheKeyForURL(const QUrl& url)
{
    const std::optional<QString> slotName = vod_parameterValueForKey(url, QStringLiteral("slotname"));
    if (slotName)
        return vod_MD5String(url.host() + url.path() + *slotName);
    return vod_MD5String(url.toString(QUrl::FullyEncoded));
}

void VODURLConnection::clearCache()
{
    MemoryCache& cache = memoryCache();
    QMutexLocker locker(&cache.lock);
    cache.entries.clear();
}

QString VODURLConnection::defaultCachePath()
{
    return QDir(platform::Paths::cachesDirectory()).filePath(QStringLiteral("RaZav"));
}

std::shared_ptr<VODCachedURLResponse> VODURLConnection::cachedResponseForURL(const QUrl& url)
{
    const QString key = cacheKeyForURL(url);
    MemoryCache& cache = memoryCache();
    QMutexLocker locker(&cache.lock);
    std::shared_ptr<VODCachedURLResponse>* entry = cache.entries.object(key);
    if (!entry)
        return nullptr;
    // Expiry is checked on read: an entry at or past its date is removed and reported as absent.
    // The shared_ptr is copied out under the lock, so the caller keeps the entry even if the cache
    // evicts it later.
    if ((*entry)->expirationDate() <= platform::Clock::shared().now()) {
        cache.entries.remove(key);
        return nullptr;
    }
    return *entry;
}

int VODURLConnection::cachedResponseCount()
{
    MemoryCache& cache = memoryCache();
    QMutexLocker locker(&cache.lock);
    // Expired entries count until a read removes them or they are evicted.
    return static_cast<int>(cache.entries.count());
}
