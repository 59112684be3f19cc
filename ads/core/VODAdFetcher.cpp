/*
 * Drives one ad fetch per object. fetchRemainingContentForAd records the ad, delegate and request.
 * startFetchWithAdURL then either starts the connection for the ad URL or treats the content as
 * already complete, applies any given headers, and defers completion to the main queue. Connection
 * callbacks feed response headers through processHTTPHeaders and the body into the ad.
 * completedURLConnection and resourceFailedToLoadWithError share hasNotifiedDelegate_, so the
 * delegate hears a single outcome. A delegate call may destroy the fetcher, so callers copy the
 * shared alive_ flag beforehand and check it before touching members again.
 */
#include "ads/core/VODAdFetcher.h"

#include "ads/core/NSString+VODJSONAdditions.h"
#include "ads/core/VODAd.h"
#include "ads/core/VODAdHeaderValues.h"
#include "ads/core/VODMacros.h"
#include "ads/core/VODRequest.h"
#include "ads/core/VODRequestError.h"
#include "ads/core/VODTiming.h"

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/UserDefaults.h"

#include <QRegularExpression>

namespace {

const QString kMediationHeader = QStringLiteral("X-Vure-Mediation");
const QString kNativeHeader = QStringLiteral("X-Vure-Native");
const QString kCustomRenderingHeader = QStringLiteral("X-Vure-Custom-Rendering-Allowed");
const QString kContentTypeHeader = QStringLiteral("Content-Type");
const QString kClickTrackingHeader = QStringLiteral("X-Vure-Click-Tracking-Urls");
const QString kTrackingHeader = QStringLiteral("X-Vure-Tracking-Urls");
const QString kManualTrackingHeader = QStringLiteral("X-Vure-Manual-Tracking-Urls");
const QString kActiveViewHeader = QStringLiteral("X-Vure-ActiveView");
const QString kOrientationHeader = QStringLiteral("X-Vure-Orientation");
const QString kInterstitialTimeoutHeader = QStringLiteral("X-Vure-Interstitial-Timeout");
const QString kRefreshRateHeader = QStringLiteral("X-Vure-Refresh-Rate");
const QString kDebugDialogHeader = QStringLiteral("X-Vure-Debug-Dialog");
const QString kAdSizeHeader = QStringLiteral("X-Vure-Ad-Size");
const QString kDisableActivationHeader = QStringLiteral("X-Vure-Disable-Activation-And-Scroll");
const QString kUseHTTPSHeader = QStringLiteral("X-Vure-Use-HTTPS");
const QString kSwipeHeader = QStringLiteral("X-Vure-Swipe-To-View-Controller");

// The URLs of a whitespace-separated list; parts that make no URL are
// dropped.
QList<QUrl> trackingURLs(const QString& list)
{
    static const QRegularExpression whitespace(QStringLiteral("\\s+"));
    QList<QUrl> urls;
    // Runs of whitespace separate the entries, and empty pieces are skipped: "a  b" yields two
    // parts. A part that fails strict parsing is dropped without affecting the rest.
    for (const QString& part : list.split(whitespace, Qt::SkipEmptyParts)) {
        const QUrl url(part, QUrl::StrictMode);
        if (url.isValid())
            urls << url;
    }
    return urls;
}

bool isJSONContentType(const QVariantMap& headers)
{
    const std::optional<QString> type = vod_headerText(headers, kContentTypeHeader);
    // A prefix match accepts "application/json; charset=utf-8". The comparison is case-sensitive,
    // so "Application/JSON" fails.
    return type && type->startsWith(QLatin1String("application/json"));
}

} // namespace

// The timer is labelled with this object's address in hex, which tells concurrent fetchers apart.
VODAdFetcher::VODAdFetcher()
    : timer_(std::make_unique<VODTiming>(
          QStringLiteral("VODAdFetcher (0x%1)").arg(quintptr(this), 0, 16)))
{
}

VODAdFetcher::~VODAdFetcher()
{
    *alive_ = false;
    cancel();
    if (wasDeallocated_)
        *wasDeallocated_ = true;
}

bool VODAdFetcher::fetchRemainingContentForAd(const std::shared_ptr<VODAd>& ad,
                                              const std::optional<QVariantMap>& headers,
                                              VODAdFetcherDelegate* delegate,
                                              const std::shared_ptr<VODRequest>& request, platform::Error* error)
{
    // A second use fails without changing any state, and the delegate is not told.
    if (hasStartedFetch_) {
        if (error) {
            *error = VODRequestError::errorWithCode(
                kVODErrorNetworkError,
                QStringLiteral("Could not start fetch. This object has already been used to fetch."));
        }
        return false;
    }
    hasStartedFetch_ = true;
    markFetchStart();
    ad_ = ad;
    delegate_ = delegate;
    request_ = request;
    // A null ad fails synchronously, so in this case the delegate hears the failure inside the
    // caller's call.
    if (!ad_) {
        // Nothing to fill: a failure the caller hears at once.
        const platform::Error failure = VODRequestError::errorWithCode(kVODErrorInternalError, request_.get());
        if (error)
            *error = failure;
        adConnectionHasCompleted_ = true;
        resourceFailedToLoadWithError(failure);
        return false;
    }
    // HTML delivered with the answer is not downloaded again.
    std::optional<QUrl> adURL;
    // A download starts only when there is no HTML and there is a URL. Otherwise the content
    // counts as complete and only the deferred completion runs.
    if (ad_->adHTML().isEmpty() && !ad_->adURL().isEmpty())
        adURL = ad_->adURL();
    return startFetchWithAdURL(adURL, headers, error);
}

bool VODAdFetcher::startFetchWithAdURL(const std::optional<QUrl>& adURL, const std::optional<QVariantMap>& headers,
                                       platform::Error* error)
{
    // The copy keeps the flag readable even if a callback below destroys this object.
    const std::shared_ptr<bool> alive = alive_;
    std::optional<platform::Error> connectionError;
    if (adURL) {
        platform::Error refusal;
        // A refused start is not reported yet. Its error is held until the headers have been
        // applied.
        if (!adConnection_.startWithURL(*adURL, this, &refusal)) {
            connectionError = refusal;
            if (error) {
                *error = VODRequestError::errorWithCode(kVODErrorNetworkError,
                                                        QStringLiteral("Failed to start ad connection."));
            }
            adConnectionHasCompleted_ = true;
        }
        // A load that fails at once reports from inside the start.
        if (!*alive)
            return false;
    } else {
        adConnectionHasCompleted_ = true;
    }

    // The type defaults to HTML, and the headers processed next may change it.
    ad_->setResponseType(kVODAdResponseTypeHTML);
    if (headers) {
        processHTTPHeaders(*headers);
        // Header processing may have failed the fetch, and the delegate may have destroyed the
        // fetcher, so only the result is returned.
        if (!*alive)
            return !connectionError;
    }

    // If a header failure already notified the delegate, this second report is suppressed by
    // resourceFailedToLoadWithError.
    if (connectionError) {
        resourceFailedToLoadWithError(*connectionError);
        return false;
    }
    if (adConnectionHasCompleted_) {
        // Never report from inside the caller's own call.
        platform::DispatchQueue::main().async([this, weak = std::weak_ptr<bool>(alive)] {
            const std::shared_ptr<bool> alive = weak.lock();
            if (alive && *alive)
                completedURLConnection();
        });
    }
    return true;
}

void VODAdFetcher::cancel()
{
    // Clearing the delegate first means a deferred completion that still runs reaches no one.
    // Marking the connection complete lets completedURLConnection proceed silently.
    delegate_ = nullptr;
    adConnection_.cancel();
    adConnectionHasCompleted_ = true;
}

unsigned VODAdFetcher::adResponseTypeFromHeaders(const QVariantMap& headers, platform::Error* requestError) const
{
    // Mediation and native responses must carry a JSON content type. Otherwise the type is None
    // with a server error.
    const auto jsonOnly = [&](unsigned type) -> unsigned {
        if (isJSONContentType(headers))
            return type;
        if (requestError)
            *requestError = VODRequestError::errorWithCode(kVODErrorServerError, request_.get());
        return kVODAdResponseTypeNone;
    };
    // Precedence runs mediation, then native, then custom rendering. Custom rendering is accepted
    // without checking the content type.
    if (vod_headerBoolValue(headers, kMediationHeader))
        return jsonOnly(kVODAdResponseTypeMediation);
    if (vod_headerBoolValue(headers, kNativeHeader))
        return jsonOnly(kVODAdResponseTypeNative);
    if (vod_headerBoolValue(headers, kCustomRenderingHeader))
        return kVODAdResponseTypeCustomRendering;
    return kVODAdResponseTypeHTML;
}

void VODAdFetcher::processHTTPHeaders(const QVariantMap& headers)
{
    if (!ad_)
        return;
    // The ad is held here: a failure below may end this fetcher.
    const std::shared_ptr<VODAd> ad = ad_;
    const std::shared_ptr<bool> alive = alive_;

    platform::Error classificationError;
    const unsigned type = adResponseTypeFromHeaders(headers, &classificationError);
    ad->setResponseType(type);
    // A rejected type fails the fetch. If the fetcher survives, the remaining headers are still
    // read into the ad.
    if (type == kVODAdResponseTypeNone) {
        resourceFailedToLoadWithError(classificationError);
        if (!*alive)
            return;
    }

    if (const auto list = vod_headerString(headers, kClickTrackingHeader))
        ad->addClickURLsFromArray(trackingURLs(*list));
    if (const auto list = vod_headerString(headers, kTrackingHeader))
        ad->addImpressionURLsFromArray(trackingURLs(*list));
    if (const auto list = vod_headerString(headers, kManualTrackingHeader))
        ad->addManualImpressionURLsFromArray(trackingURLs(*list));

    // Only a JSON object configures active view; any other value keeps
    // what the ad had.
    if (!vod_headerValue(headers, kActiveViewHeader).isValid()) {
        ad->setActiveViewConfigurations(std::nullopt);
    } else if (const auto json = vod_headerString(headers, kActiveViewHeader)) {
        if (const std::optional<QVariantMap> configurations = VODMacros::readJsonIntoDictionary(*json))
            ad->setActiveViewConfigurations(configurations);
    }

    const int orientations = VODAdSupportedOrientationsFromString(
        vod_headerText(headers, kOrientationHeader).value_or(QString()));
    // An unknown or missing orientation, which reads as 0, keeps the ad's current value.
    if (orientations != 0)
        ad->setSupportedOrientations(orientations);

    const QString timeout = vod_headerText(headers, kInterstitialTimeoutHeader).value_or(QString());
    // The timeout goes into the standard user defaults, shared by the whole process, not into the
    // ad.
    if (!timeout.isEmpty())
        platform::UserDefaults::standard().setObject(kApplicationTimeoutDefaultsKey, vod_doubleValue(timeout));

    const QString refreshRate = vod_headerText(headers, kRefreshRateHeader).value_or(QString());
    if (!refreshRate.isEmpty()) {
        const double seconds = vod_doubleValue(refreshRate);
        // A negative rate is ignored: "-1" keeps the old interval, while "0" sets 0.
        if (seconds >= 0)
            ad->setReloadInterval(seconds);
    }

    // These two fields are overwritten on every header pass, so a later response without the
    // headers resets them to empty.
    ad->setDebugDialog(vod_headerText(headers, kDebugDialogHeader).value_or(QString()));
    ad->setCustomAdSizeString(vod_headerText(headers, kAdSizeHeader).value_or(QString()));
    // Scrolling stays on unless the header reads as true.
    ad->setScrollEnabled(!vod_headerBoolValue(headers, kDisableActivationHeader));

    // A response without the header turns the preference off only when the
    // server has never stated one.
    auto& defaults = platform::UserDefaults::standard();
    const QVariant useHTTPS = vod_headerValue(headers, kUseHTTPSHeader);
    // A present header is stored as given. An absent one writes false only if nothing was ever
    // stored, and otherwise keeps the earlier choice.
    if (useHTTPS.isValid())
        defaults.setObject(kUseHTTPSDefaultsKey, vod_boolValue(useHTTPS));
    else if (!defaults.objectForKey(kUseHTTPSDefaultsKey).isValid())
        defaults.setObject(kUseHTTPSDefaultsKey, false);

    if (const auto json = vod_headerString(headers, kSwipeHeader)) {
        platform::Error decodeError;
        // A decode failure only skips the swipe settings; decodeError is not reported.
        const std::optional<QVariant> decoded = vod_decodedJSONObjectError(*json, &decodeError);
        // Swipe settings are a JSON object; anything else is ignored.
        if (decoded && decoded->typeId() == QMetaType::QVariantMap)
            ad->setSwipeToViewControllerConfigurations(VODAd::makeSwipeConfigurations(decoded->toMap()));
    }
}

void VODAdFetcher::completedURLConnection()
{
    // Runs at most once, and only after the connection has completed or been cancelled.
    if (!adConnectionHasCompleted_ || hasNotifiedDelegate_)
        return;
    markFetchComplete();
    // This is marked before the delegate is looked up, so even with no delegate no later report is
    // possible.
    hasNotifiedDelegate_ = true;
    VODAdFetcherDelegate* delegate = delegate_;
    if (!delegate)
        return;
    const std::shared_ptr<VODAd> ad = ad_;
    const unsigned type = ad ? ad->responseType() : unsigned(kVODAdResponseTypeNone);
    // Success needs both a known type and non-empty HTML. For example, a mediation response with
    // an empty body ends as no fill.
    if (type != kVODAdResponseTypeNone && !ad->adHTML().isEmpty()) {
        delegate->adFetcherDidFetchAd(*this, ad);
        return;
    }
    // A None type, or no ad at all, is reported as an internal error rather than as no fill.
    const int code = type != kVODAdResponseTypeNone ? kVODErrorNoFill : kVODErrorInternalError;
    delegate->adFetcherDidFailToFetchAdWithError(*this, VODRequestError::errorWithCode(code, request_.get()));
}

void VODAdFetcher::markFetchStart()
{
    timer_->start();
}

void VODAdFetcher::markFetchComplete()
{
    timer_->end();
}

void VODAdFetcher::resourceFailedToLoadWithError(const platform::Error& error)
{
    // The failure is the fetch's one report: nothing may follow it.
    const bool alreadyNotified = hasNotifiedDelegate_;
    VODAdFetcherDelegate* delegate = delegate_;
    hasNotifiedDelegate_ = true;
    if (timer_->isActive())
        markFetchComplete();
    // cancel() runs before the delegate call, so anything the connection would report afterwards
    // reaches no one.
    cancel();
    // The delegate may destroy the fetcher, so this call is the last statement.
    if (delegate && !alreadyNotified)
        delegate->adFetcherDidFailToFetchAdWithError(*this, error);
}

std::optional<platform::Error> VODAdFetcher::connectionShouldRedirectToURL(VODURLConnection&, const QUrl&)
{
    // Every redirect target is accepted: no error is returned.
    return std::nullopt;
}

void VODAdFetcher::connectionLoadDidReceiveRedirectResponse(VODURLConnection&, const platform::URLResponse& response)
{
    if (response.isHTTP)
        processHTTPHeaders(response.allHeaderFields);
}

bool VODAdFetcher::connectionLoadShouldUseCachedResponse(VODURLConnection&, const platform::URLResponse& response)
{
    if (!response.isHTTP)
        return false;
    const std::shared_ptr<bool> alive = alive_;
    const std::shared_ptr<VODAd> ad = ad_;
    processHTTPHeaders(response.allHeaderFields);
    // Only mediation configurations are worth keeping.
    return *alive && !hasNotifiedDelegate_ && ad && ad->responseType() == kVODAdResponseTypeMediation;
}

void VODAdFetcher::connectionLoadDidReceiveCachedResponse(VODURLConnection&, const platform::URLResponse& response)
{
    if (response.isHTTP)
        processHTTPHeaders(response.allHeaderFields);
}

void VODAdFetcher::connectionLoadDidFinish(VODURLConnection&, const std::optional<QString>& body, const QUrl& baseURL)
{
    if (ad_) {
        // A missing body becomes empty HTML, which completedURLConnection then reports as a
        // failure.
        ad_->setAdHTML(body.value_or(QString()));
        ad_->setAdBaseURL(baseURL);
    }
    adConnectionHasCompleted_ = true;
    completedURLConnection();
}

void VODAdFetcher::connectionLoadDidFail(VODURLConnection&, const std::optional<platform::Error>& error,
                                         int httpStatusCode)
{
    if (ad_) {
        ad_->setAdHTML(QString());
        ad_->setAdBaseURL(QUrl());
    }
    VODRequestError failure;
    // A 400 is the request's fault and is reported as an invalid request.
    if (httpStatusCode == 400) {
        VODMacros::pubLog(QStringLiteral(
            "Server rejected ad parameters. Typically this is because the ad unit ID is incorrect."));
        failure = VODRequestError::errorWithCode(kVODErrorInvalidRequest, request_.get());
    } else {
        // Statuses above 400 map to a server error, and everything else maps to a network error.
        // For example, 503 gives a server error without a cause, while status 0 gives a network
        // error carrying the transport error.
        const int code = httpStatusCode > 400 ? kVODErrorServerError : kVODErrorNetworkError;
        // A transport failure keeps its cause; a status says it all.
        const std::optional<platform::Error> cause = code == kVODErrorNetworkError ? error : std::nullopt;
        failure = VODRequestError::errorWithCode(code, request_.get(), httpStatusCode, QString(), cause);
    }
    resourceFailedToLoadWithError(failure);
}
