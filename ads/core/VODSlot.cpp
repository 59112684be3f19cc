/*
 * Drives one ad slot through a request. The states run Idle, RequestingAdURL, AdURLReceived,
 * FetchingAd, Rendering, then AdReady, Failed or SDKCoreFailed; Invalidated is terminal.
 * loadRequest either loads an ad handed in through the network extras or has the shared SDK core
 * controller build the ad URL. Core-page answers count only while requesting and only when they
 * carry the recorded request ID. loadAd hands the ad to a VODAdFetcher, whose result comes back
 * through adResponseDelegate_ (the slot itself by default) and is sent by response type to HTML
 * rendering, mediation through the glue, or custom rendering. Around this the slot keeps the
 * reload timer, the request timeout, viewability reporting, rich-media notifications and the
 * swipe-to-store sheet.
 */
#include "ads/core/VODSlot.h"


#include "ads/core/NSDictionary+VODJSONAdditions.h"
#include "ads/core/NSURL+VODNSURLUtilities.h"
#include "ads/core/VODApplication+VODStatisticsAdditions.h"
#include "ads/core/VODApplication.h"
#include "ads/core/VODClickTrackerCollection.h"
#include "ads/core/VODDevice.h"
#include "ads/core/VODInterstitial.h"
#include "ads/core/VODMRAIDInterceptor.h"
#include "ads/core/VODMacros.h"
#include "ads/core/VODRequest.h"
#include "ads/core/VODRequestError.h"
#include "ads/core/VODSignalGatherer.h"
#include "ads/core/VODSlotStatistics.h"
#include "ads/core/VODStatisticDictionary.h"
#include "ads/core/VODViewUtilities.h"
#include "ads/mediation/VODInAppPurchase.h"
#include "ads/mediation/VODMAdNetworkAdapter.h"
#include "ads/mediation/VODMConfig.h"
#include "ads/mediation/VODMToVODGlue.h"
#include "ads/web/VODActiveViewMonitor.h"
#include "ads/web/VODAdNetworkJavasSciptWebViewDelegate.h"
#include "ads/web/VODBannerWebViewDelegate.h"
#include "ads/web/VODNotification.h"
#include "ads/web/VODNotificationCenter.h"
#include "ads/web/VODOpener.h"
#include "ads/web/VODPublisherToolbarCredentials.h"
#include "ads/web/VODSwipeToViewControllerConfigurations.h"
#include "ads/web/VODViewController.h"
#include "ads/web/VODWebView.h"

#include "platform/foundation/Application.h"
#include "platform/foundation/Config.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/PanGestureRecognizer.h"
#include "platform/ui/Window.h"

#include <QAbstractScrollArea>
#include <QWidget>

namespace {

// Posted by didChangeDeviceOrientation when the creative's bounds change; a slot observing it
// since didLoadMRAIDAd then sends the screen info to its creative.
const QString kCreativeOrientationChanged = QStringLiteral("vod_slot_creative_orientation_changed");

// The current VODAbsoluteTime in milliseconds as a decimal number, used for every timestamp the
// statistics get here.
QVariant now() { return vod_decimalNumber(static_cast<qint64>(VODAbsoluteTime::absoluteTimeInMilliseconds())); }

// Both sides zero means no pending ad size; newAdSize_ is reset to that once setViewForAdUsingView
// has used it.
bool isZeroSize(const QSizeF& s) { return s.width() == 0 && s.height() == 0; }

// Takes every state numbered from RequestingAdURL through Rendering as running; requestTimedOut
// and didFailToLoadMRAIDImplementation act only inside this range.
bool isRunningState(int state) { return state >= kVODSlotStateRequestingAdURL && state <= kVODSlotStateRendering; }

// Reaching any of these states in setState releases the interceptor and stops the request timeout.
bool isEndState(int state)
{
    return state == kVODSlotStateSDKCoreFailed || state == kVODSlotStateAdReady || state == kVODSlotStateFailed ||
           state == kVODSlotStateInvalidated;
}

// The standardised rectangle as float numbers "x", "y", "w", "h".
QVariantMap rectangleDictionary(const QRectF& r)
{
    // Normalizing first turns a negative size into a positive one: (10, 10, -4, 5) becomes x 6, w
    // 4.
    const QRectF n = r.normalized();
    return {{QStringLiteral("x"), float(n.x())}, {QStringLiteral("y"), float(n.y())},
            {QStringLiteral("w"), float(n.width())}, {QStringLiteral("h"), float(n.height())}};
}

void runEarlyActivitiesOnce()
{
    // A function-local static is set up once, on the first slot made. The probe lets the
    // statistics ask any slot whether it is mediating.
    static const bool once = [] {
        VODApplication::sharedApplication().runEarlyActivities();
        VODMAdNetworkAdapter::registerWithRequests();
        VODStatisticsSetSlotMediatingProbe([](VODSlot& slot) { return slot.isMediating(); });
        return true;
    }();
    (void)once;
}

} // namespace

// ------------------------------------------------------------ class level

const QStringList& VODSlot::defaultDudidiAdDomains()
{
    // The host list used when user defaults hold no "as_domains" text.
    static const QStringList domains{QStringLiteral("dudidi.com"), QStringLiteral("razavsyndication.com"),
                                     QStringLiteral("vureadservices.com")};
    return domains;
}

bool VODSlot::isDudidiAdURL(const QUrl& url)
{
    const QString host = url.host().toLower();
    if (host.isEmpty())
        return false;
    QStringList domains = defaultDudidiAdDomains();
    // A nonempty string under "as_domains" replaces the defaults wholesale, split on commas; each
    // entry is trimmed and lower-cased before matching, and blank entries are skipped.
    const QVariant stored = platform::UserDefaults::standard().objectForKey(QStringLiteral("as_domains"));
    if (stored.typeId() == QMetaType::QString && !stored.toString().isEmpty())
        domains = stored.toString().split(QLatin1Char(','));
    for (const QString& entry : domains) {
        const QString domain = entry.trimmed().toLower();
        if (domain.isEmpty())
            continue;
        // Matches the domain itself or any subdomain: "ads.dudidi.com" matches "dudidi.com", but
        // "notdudidi.com" does not, because the dot is required.
        if (host == domain || host.endsWith(QLatin1Char('.') + domain))
            return true;
    }
    return false;
}

QUrl VODSlot::jsBuildAdURL() { return VODSDKCoreWebView::SDKCoreURL(); }

int VODSlot::requestTimeoutMilliseconds()
{
    bool ok = false;
    // The setting is in seconds: "2.5" gives 2500 ms, and text that is not a number or a value of
    // zero or less gives 60000.
    const double seconds =
        platform::Config::value(QStringLiteral("ads.request_timeout"), QStringLiteral("60")).toDouble(&ok);
    return ok && seconds > 0 ? int(seconds * 1000) : 60000;
}

// ------------------------------------------------------ creation, teardown

VODSlot::VODSlot(QObject* parent) : VODSDKCoreControllerDelegate(parent) { commonInit(QRectF()); }

VODSlot::VODSlot(const QRectF& frame, QObject* parent) : VODSDKCoreControllerDelegate(parent) { commonInit(frame); }

void VODSlot::commonInit(const QRectF& frame)
{
    // Must come before anything else the slot does, so the app and mediation set-up has run by the
    // first request.
    runEarlyActivitiesOnce();
    // By default the slot takes its own fetch results through slotDidReceiveAd and
    // slotDidFailToReceiveAdWithError below.
    adResponseDelegate_ = this;
    webView_ = new VODWebView(frame);
    webViewDelegate_ = std::make_unique<VODBannerWebViewDelegate>(this);
    webView_->setDelegate(webViewDelegate_.get());
    adType_ = VODAdType::interstitialAdType();
    slotStats_ = std::make_unique<VODSlotStatistics>();
    adMediationGlue_ = std::make_unique<VODMToVODGlue>();
    adMediationGlue_->setSlot(this);
    // Viewability watches the creative web view unless something else sets the monitored view.
    activeViewMonitoredView_ = webView_.data();

    // Single-shot: started in willRequestAdURL, and stopped by end states in setState, by
    // cancelPendingActions and before a mediation waterfall.
    requestTimeout_.setSingleShot(true);
    connect(&requestTimeout_, &QTimer::timeout, this, &VODSlot::requestTimedOut);

    platform::NotificationCenter& center = platform::NotificationCenter::defaultCenter();
    // All four observers are registered with this slot as owner, so the single
    // removeObserver(this) in the destructor drops them together.
    center.addObserver(this, platform::Application::WillResignActiveNotification,
                       [this](const platform::Notification&) { appWillBecomeInactive(); });
    center.addObserver(this, platform::Application::DidBecomeActiveNotification,
                       [this](const platform::Notification&) { appDidBecomeActive(); });
    center.addObserver(this, VODViewController::kAdModalViewControllerWillPresentFullScreen,
                       [this](const platform::Notification&) { adWillPresentFullScreen(); });
    center.addObserver(this, VODViewController::kAdModalViewControllerDidDismissFullScreen,
                       [this](const platform::Notification&) { adDidRelinquishFullScreen(); });
}

VODSlot::~VODSlot()
{
    // Teardown stops orientation listening, cancels the fetcher and the reload timer, and removes
    // observers before the delegates and views are let go, so no callback reaches a half-destroyed
    // slot.
    didUnloadMRAIDAd();
    dropFetcher();
    deactivateReloadTimer();
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    // The opener can outlive the slot; clearing its delegate stops calls into this object.
    if (webViewDelegate_ && webViewDelegate_->opener())
        webViewDelegate_->opener()->setDelegate(nullptr);
    // The glue forgets this slot before it is cancelled, so it holds no pointer to it afterwards.
    adMediationGlue_->setSlot(nullptr);
    adMediationGlue_->cancel();
    releaseInterceptorRequest();
    // Statistics taken by requestParameters and not yet settled by a valid ad go back to the
    // application.
    if (!pendingAdStatistics_.empty())
        VODApplication::sharedApplication().didNotSendAdStatistics(pendingAdStatistics_);
    finishActiveViewReporting();
    // A pull under way goes back at once: nothing is left to end it.
    if (animationController_ && animationController_->hasInteractiveTransition()) {
        animationController_->updateInteractiveTransition(0);
        animationController_->cancelInteractiveTransition();
    }
    releaseSwipeableStoreProductViewController();
    if (webView_) {
        if (webView_->delegate() == webViewDelegate_.get())
            webView_->setDelegate(nullptr);
        // A web view placed in a view (a banner, a full-screen screen) goes
        // with that view; one never placed goes with its slot.
        if (!webView_->parentWidget())
            delete webView_.data();
    }
}

QString VODSlot::description() const
{
    return QStringLiteral("<%1: 0x%2>\nad unit ID:%3")
        .arg(QStringLiteral("VODSlot"))
        .arg(quintptr(this), 0, 16)
        .arg(adUnitID_);
}

void VODSlot::setAdUnitID(const QString& adUnitID)
{
    adUnitID_ = adUnitID;
    // The slot statistics carry the same identifier as the ad unit.
    slotStats_->setIdentifier(adUnitID);
}

VODWebView* VODSlot::webView() const { return webView_.data(); }

// Null when the stored object is null or is not a VODInterstitial.
VODInterstitial* VODSlot::interstitial() const { return qobject_cast<VODInterstitial*>(interstitial_.data()); }

void VODSlot::setInterstitial(VODInterstitial* interstitial) { interstitial_ = interstitial; }

// ------------------------------------------------------------------ state

void VODSlot::setState(int state)
{
    // Invalidated never changes again, and setting the current state again emits nothing.
    if (state == state_ || state_ == kVODSlotStateInvalidated)
        return;
    // Each request holds the rich-media interceptor once, from its start to
    // its outcome, whatever state it started from.
    if (state == kVODSlotStateRequestingAdURL && !holdsInterceptorRequest_) {
        // Paired with releaseInterceptorRequest through holdsInterceptorRequest_, so enable and
        // disable stay balanced even when a request restarts.
        VODMRAIDInterceptor::enableCanInitWithRequest();
        holdsInterceptorRequest_ = true;
    }
    // Idle is not an end state, which is why cancelPendingActions stops the timeout and releases
    // the interceptor itself.
    if (isEndState(state)) {
        releaseInterceptorRequest();
        requestTimeout_.stop();
    }
    // The new state is stored before the signal, so its handlers read it.
    state_ = state;
    emit stateChanged(state);
}

void VODSlot::releaseInterceptorRequest()
{
    // Safe to call again: only a held interceptor is disabled, once.
    if (!holdsInterceptorRequest_)
        return;
    holdsInterceptorRequest_ = false;
    VODMRAIDInterceptor::disableCanInitWithRequest();
}

bool VODSlot::isMakingRequest() const
{
    // True for RequestingAdURL through Rendering and also for Invalidated.
    return !(state_ == kVODSlotStateIdle || state_ == kVODSlotStateSDKCoreFailed || state_ == kVODSlotStateAdReady ||
             state_ == kVODSlotStateFailed);
}

bool VODSlot::shouldMakeRequest(const std::shared_ptr<VODRequest>&) const
{
    if (state_ == kVODSlotStateInvalidated || isMakingRequest())
        return false;
    // A new request also needs an active app and a supported OS.
    return VODApplication::sharedApplication().isAppActive() && VODDevice::OSIsSupported();
}

bool VODSlot::isMediating() const { return ad_ && ad_->responseType() == kVODAdResponseTypeMediation; }

QObject* VODSlot::mediatedInterstitial() const { return adMediationGlue_->mediatedInterstitial(); }

bool VODSlot::isMRAIDEnabled() const { return ad_ && ad_->isMRAIDEnabled(); }

QString VODSlot::adNetworkClassName() const
{
    if (state_ != kVODSlotStateAdReady)
        return QString();
    // A ready ad that is not mediated reports the built-in adapter's name.
    if (!isMediating())
        return QStringLiteral("VODMAdapterDudidiRaZavAds");
    return adMediationGlue_->adapterClassName();
}

// ------------------------------------------------------------------ requests

void VODSlot::loadRequest(const std::shared_ptr<VODRequest>& request) { loadRequest(request, false); }

void VODSlot::loadRequest(const std::shared_ptr<VODRequest>& given, bool autoRefresh)
{
    // A null request is replaced by a default VODRequest.
    const std::shared_ptr<VODRequest> request = given ? given : VODRequest::request();
    if (!shouldMakeRequest(request))
        return;
    willRequestAdURL();
    // A copy is kept, so later changes to the caller's request do not reach this one; reloads and
    // the type change reuse it.
    request_ = request->copy();
    hasAutoRefreshed_ = autoRefresh;

    const std::optional<QVariantMap> extras = request_->networkExtrasAdditionalParameters();
    int orientation = 0;
    if (extras) {
        const QString o = extras->value(QStringLiteral("_orientation")).toString();
        // "p" gives 2 and "l" gives 3; anything else gives 0, which leaves the ad's orientations
        // untouched.
        orientation = o == QLatin1String("p") ? 2 : o == QLatin1String("l") ? 3 : 0;
        const QVariant adDictionary = extras->value(QStringLiteral("_ad"));
        // A ready ad dictionary skips the core page and the URL step; its class follows the slot's
        // ad type.
        if (adDictionary.typeId() == QMetaType::QVariantMap) {
            std::shared_ptr<VODAd> ad;
            if (adType_->isInterstitial())
                ad = std::make_shared<VODAdInterstitial>(adDictionary.toMap());
            else
                ad = std::make_shared<VODAdBanner>(adDictionary.toMap());
            if (orientation != 0)
                ad->setSupportedOrientations(orientation);
            const QVariant headers = extras->value(QStringLiteral("_adHeaders"));
            loadAd(ad, headers.typeId() == QMetaType::QVariantMap ? std::optional<QVariantMap>(headers.toMap())
                                                                  : std::nullopt);
            return;
        }
        const QVariant requestURL = extras->value(QStringLiteral("_requestUrl"));
        // Only a QUrl value is taken; a URL held as a string falls through to the core page.
        if (requestURL.typeId() == QMetaType::QUrl) {
            VODMRAIDInterceptor::allow();
            auto ad = std::make_shared<VODAd>();
            ad->setAdURL(requestURL.toUrl());
            if (orientation != 0)
                ad->setSupportedOrientations(orientation);
            loadAd(ad, std::nullopt);
            return;
        }
    }
    // With no ad in the extras the core page builds the URL; setRequestID then records its ID, and
    // only answers carrying it count.
    awaitingSDKCore_ = true;
    requestID_.clear();
    VODSDKCoreController::sharedInstance().buildAdURL(this);
}

void VODSlot::setAdType(const std::shared_ptr<VODAdType>& type) { setAdType(type, true); }

void VODSlot::setAdType(const std::shared_ptr<VODAdType>& type, bool reloadRequest)
{
    // A null type or one equal to the current type changes nothing.
    if (!type || (adType_ && *adType_ == *type))
        return;
    adType_ = type;
    // When a reload follows and no ad size is pending, the web view is hidden.
    if (reloadRequest && isZeroSize(newAdSize_) && webView_)
        webView_->setHidden(true);
    if (isMediating()) {
        // When the glue takes the new type itself nothing more happens; otherwise the delegate is
        // told there is no ad view.
        if (adMediationGlue_->changeAdTypeTo(type))
            return;
        if (slotDelegate_)
            slotDelegate_->slotDidReceiveAdView(*this, nullptr);
    }
    if (!reloadRequest)
        return;
    // A running request is cancelled first, because loadRequest refuses while isMakingRequest is
    // true.
    if (isMakingRequest())
        cancelPendingActions();
    if (request_)
        loadRequest(request_, false);
}

// ------------------------------------------------------------ cancellation

void VODSlot::cancelPendingActions()
{
    // The steps run before resetState sets Idle; Idle is not an end state, so the timeout and
    // interceptor are handled here.
    deactivateReloadTimer();
    dropFetcher();
    loadingAd_.reset();
    adMediationGlue_->cancel();
    // A cancelled request is over: a late answer of the core page is dropped.
    requestID_.clear();
    awaitingSDKCore_ = false;
    requestTimeout_.stop();
    releaseInterceptorRequest();
    resetState();
}

void VODSlot::cancelPendingAndFutureActions()
{
    cancelPendingActions();
    // No delegate and no reloads, then Invalidated, which blocks every later request since
    // setState never leaves it.
    slotDelegate_ = nullptr;
    reloadable_ = false;
    invalidateState();
}

void VODSlot::resetRequestState()
{
    finishActiveViewReporting();
    disableSwipeToViewController();
    // The old ad's sheet goes back for the next ad that names its product.
    // One on the screen stays there: its "Done" still reaches this slot.
    std::shared_ptr<platform::StoreProductViewController> sheet = std::move(swipeableStoreProductViewController_);
    swipeableStoreProductViewController_.reset();
    const auto configurations = swipeConfigurations();
    // The sheet is returned to the application cache only when the ad named a store product, keyed
    // by the ID it was loaded with.
    if (sheet && configurations && configurations->swipeableInAppStoreProductID().isValid())
        VODApplication::sharedApplication().finishedUsingStoreProductViewController(sheet, swipeableStoreProductID_);
    didUnloadMRAIDAd();
    // The ad is dropped only after its swipe configurations were read above.
    ad_.reset();
    resetState();
}

void VODSlot::dropFetcher()
{
    // Cancelled before it is released, so the fetcher stops calling back into the slot.
    if (!adFetcher_)
        return;
    adFetcher_->cancel();
    adFetcher_.reset();
}

// ------------------------------------------------------------ reload timer

void VODSlot::scheduleReloadTimer(double seconds)
{
    // Any scheduled timer is replaced, never stacked.
    deactivateReloadTimer();
    if (!reloadable_)
        return;
    // Slots made for mediation requests never reload by themselves.
    if (slotDelegate_ && slotDelegate_->createdOnMediationRequest())
        return;
    if (seconds > 0) {
        // The timer calls reloadCurrentRequestWithTimer on this slot after the interval.
        reloadTimer_ = vod_scheduledTimerWithTimeInterval(
            seconds, this, [](QObject* target, VODTimer&) { static_cast<VODSlot*>(target)->reloadCurrentRequestWithTimer(); },
            QVariant(), false);
        reloadInterval_ = seconds;
    } else {
        // An interval of zero or less is stored as 0, so later scheduleAdReloadTimer calls
        // schedule nothing.
        reloadInterval_ = 0;
    }
}

// Starts again with the full stored interval, not what was left: a 30 s banner brought back after
// 20 s waits another 30 s.
void VODSlot::scheduleAdReloadTimer() { scheduleReloadTimer(reloadInterval_); }

void VODSlot::deactivateReloadTimer()
{
    if (reloadTimer_) {
        reloadTimer_->invalidate();
        reloadTimer_.reset();
    }
}

void VODSlot::reloadCurrentRequestWithTimer() { reloadCurrentRequest(); }

void VODSlot::reloadCurrentRequest()
{
    if (!reloadable_ || !slotDelegate_)
        return;
    // A missing answer from the delegate counts as no; a reload is marked as auto-refresh.
    if (slotDelegate_->slotShouldReloadCurrentRequest(*this).value_or(false))
        loadRequest(request_, true);
}

// ------------------------------------------- application and presentation

void VODSlot::appWillBecomeInactive()
{
    // The timer stops while the app is inactive; the monitor records viewability at that moment.
    deactivateReloadTimer();
    if (activeViewMonitor_)
        activeViewMonitor_->sample();
}

void VODSlot::appDidBecomeActive()
{
    scheduleAdReloadTimer();
    if (activeViewMonitor_)
        activeViewMonitor_->sample();
}

void VODSlot::adWillPresentFullScreen() { deactivateReloadTimer(); }

void VODSlot::adDidRelinquishFullScreen() { scheduleAdReloadTimer(); }

void VODSlot::bannerDidMoveToWindow(QWidget* window)
{
    if (!activeViewMonitor_)
        return;
    // In a window monitoring starts; leaving one takes a last sample, then stops.
    if (window) {
        activeViewMonitor_->startMonitoring();
    } else {
        activeViewMonitor_->sample();
        activeViewMonitor_->stopMonitoring();
    }
}

void VODSlot::interstitialViewWillAppear()
{
    if (activeViewMonitor_)
        activeViewMonitor_->startMonitoring();
}

void VODSlot::interstitialViewWillDisappear()
{
    if (activeViewMonitor_) {
        activeViewMonitor_->sample();
        activeViewMonitor_->stopMonitoring();
    }
}

// ------------------------------------------------------------ state hooks

void VODSlot::willRequestAdURL()
{
    setState(kVODSlotStateRequestingAdURL);
    // This request's statistics are taken now; their "currts" and "seq_num" are stamped on the ad
    // in willFetchAdContent.
    applicationStatistics_ = VODApplication::sharedApplication().nextRequestStatisticsDictionaryForSlot(*this);
    // The timeout covers the whole request until an end state, a cancel or the start of mediation.
    requestTimeout_.start(requestTimeoutMilliseconds());
}

void VODSlot::didFailToRetrieveSDKCoreWithError(const platform::Error& error)
{
    setState(kVODSlotStateSDKCoreFailed);
    adFailedToReceiveContentWithError(error);
}

void VODSlot::didReceiveAdURL() { setState(kVODSlotStateAdURLReceived); }

void VODSlot::willFetchAdContent()
{
    setState(kVODSlotStateFetchingAd);
    // loadAd sets loadingAd_ just before this, so it is null only when the ad given was null.
    if (!loadingAd_)
        return;
    VODStatisticDictionary& stats = *loadingAd_->statistics();
    const QVariant currts = applicationStatistics_.value(QStringLiteral("currts"));
    // "treq" is the request time from the app statistics when there is one, else now.
    stats.setObjectForKeyedSubscript(currts.isValid() ? currts : now(), QStringLiteral("treq"));
    stats.setObjectForKeyedSubscript(now(), QStringLiteral("tfetch"));
    if (!adUnitID_.isEmpty())
        stats.setObjectForKeyedSubscript(adUnitID_, QStringLiteral("slotid"));
    const QVariant seq = applicationStatistics_.value(QStringLiteral("seq_num"));
    if (seq.isValid())
        stats.setObjectForKeyedSubscript(seq, QStringLiteral("seq_num"));
}

void VODSlot::didFetchAdContent()
{
    if (loadingAd_)
        loadingAd_->statistics()->setObjectForKeyedSubscript(now(), QStringLiteral("tresponse"));
    VODStatisticDictionary& app = *VODApplication::sharedApplication().statistics();
    // The three counters go back to zero after each fetched response; loadAdURLWithParameters
    // raises them by scenario.
    for (const char* key : {"oar", "bas_on", "bas_off"})
        app.setObjectForKeyedSubscript(vod_decimalNumber(0), QString::fromLatin1(key));
}

void VODSlot::willProcessMediationResponse()
{
    // The ad being loaded is marked as mediated.
    if (loadingAd_)
        loadingAd_->statistics()->setObject(true, QStringLiteral("ismediation"), true);
    // Mediation keeps the slot in FetchingAd until the glue reports.
    setState(kVODSlotStateFetchingAd);
}

void VODSlot::willStartAdRendering() { setState(kVODSlotStateRendering); }

void VODSlot::willLoadAdHTMLInWebView() { willStartAdRendering(); }

void VODSlot::didLoadAdHTMLInWebView()
{
    finishedLoadingAdResponse(loadingAd_);
    // The loading ad became ad_ above; the web view's touch flag is cleared for the new content.
    if (webView_)
        webView_->setTouched(false);
    if (ad_)
        ad_->statistics()->setObject(now(), QStringLiteral("tload"), true);
    timeLastLoaded_ = VODAbsoluteTime::absoluteTimeInMilliseconds();
}

void VODSlot::didReceiveValidAd()
{
    setState(kVODSlotStateAdReady);
    // The statistics went with this request, so nothing is handed back for them.
    pendingAdStatistics_.clear();
}

void VODSlot::didFailToReceiveAdWithError(const std::optional<platform::Error>& error, bool shouldReloadTimer,
                                          bool shouldCancelPendingActions)
{
    // Failed comes first, so setState stops the timeout and releases the interceptor before
    // anything else.
    setState(kVODSlotStateFailed);
    loadingAd_.reset();
    // Forgetting the request ID drops any late core-page answer for this request.
    requestID_.clear();
    awaitingSDKCore_ = false;
    if (!pendingAdStatistics_.empty()) {
        VODApplication::sharedApplication().didNotSendAdStatistics(pendingAdStatistics_);
        pendingAdStatistics_.clear();
    }
    // Rescheduling before an optional cancel: cancelPendingActions would drop the timer again and
    // set Idle.
    if (shouldReloadTimer)
        scheduleAdReloadTimer();
    if (shouldCancelPendingActions)
        cancelPendingActions();
    // With no error given the delegate gets an internal error.
    adFailedToReceiveContentWithError(error ? *error : VODRequestError::errorWithCode(kVODErrorInternalError));
}

void VODSlot::didMakeAdImpression()
{
    VODApplication::sharedApplication().statistics()->incrementNumberForKey(QStringLiteral("pimp"), false);
    pingImpressionURLs();
}

void VODSlot::willLeaveAppDueToClick()
{
    if (ad_)
        ad_->statistics()->setObjectForKeyedSubscript(true, QStringLiteral("pclb"));
}

void VODSlot::resetState() { setState(kVODSlotStateIdle); }

void VODSlot::invalidateState() { setState(kVODSlotStateInvalidated); }

void VODSlot::requestTimedOut()
{
    // A fire after the request ended is ignored.
    if (!isRunningState(state_))
        return;
    dropFetcher();
    adMediationGlue_->cancel();
    // Only while rendering is a page loading in the web view.
    if (state_ == kVODSlotStateRendering && webView_)
        webView_->stopLoading();
    // A timed-out request schedules a reload but is not cancelled, so the state stays Failed.
    didFailToReceiveAdWithError(VODRequestError::errorWithCode(kVODErrorTimeout, request_.get()), true, false);
}

// ------------------------------------------------------- core page answers

bool VODSlot::acceptsAnswer(const QString& requestID) const
{
    // An answer counts once: with "7" recorded, an answer for "7" is taken and its handler then
    // clears the ID, so a second one is dropped; an empty ID never matches.
    return state_ == kVODSlotStateRequestingAdURL && !requestID.isEmpty() && requestID == requestID_;
}

bool VODSlot::setRequestID(const QString& requestID)
{
    // The ID is taken once per request, only while the core page is still awaited.
    if (state_ != kVODSlotStateRequestingAdURL || !awaitingSDKCore_)
        return false;
    awaitingSDKCore_ = false;
    requestID_ = requestID;
    return true;
}

void VODSlot::loadAdURLWithParameters(const QVariantMap& parameters, const QString& requestID)
{
    if (!acceptsAnswer(requestID))
        return;
    // Cleared first, so the same answer cannot run twice.
    requestID_.clear();
    didReceiveAdURL();
    // Any "errors" key fails the request, whatever its value.
    if (parameters.contains(QStringLiteral("errors"))) {
        didFailToReceiveAdWithError(VODRequestError::errorWithCode(kVODErrorInvalidRequest, request_.get()), false,
                                    false);
        return;
    }
    VODStatisticDictionary& app = *VODApplication::sharedApplication().statistics();
    const QString scenario = parameters.value(QStringLiteral("request_scenario")).toString();
    // Offline scenarios raise "oar" and copy the current "seq_num" to "losn".
    auto countOffline = [&app] {
        app.incrementNumberForKey(QStringLiteral("oar"), false);
        app.setObjectForKeyedSubscript(app.objectForKey(QStringLiteral("seq_num")), QStringLiteral("losn"));
    };
    if (scenario == QLatin1String("offline_empty")) {
        countOffline();
    } else if (scenario == QLatin1String("offline_buffer")) {
        app.incrementNumberForKey(QStringLiteral("bas_off"), false);
        countOffline();
    } else if (scenario == QLatin1String("online_buffer")) {
        app.incrementNumberForKey(QStringLiteral("bas_on"), false);
    }
    // Only the text "1" turns on auto-click protection, and only when an opener exists.
    if (parameters.value(QStringLiteral("enable_auto_click_protection")).toString() == QLatin1String("1") &&
        webViewDelegate_->opener())
        webViewDelegate_->opener()->setAutoClickProtected(true);
    auto ad = std::make_shared<VODAd>();
    ad->setAdURL(QUrl(parameters.value(QStringLiteral("url")).toString()));
    loadAd(ad, std::nullopt);
}

void VODSlot::loadAd(const std::shared_ptr<VODAd>& ad, const std::optional<QVariantMap>& headers,
                     const QString& requestID)
{
    if (!acceptsAnswer(requestID))
        return;
    requestID_.clear();
    loadAd(ad, headers);
}

void VODSlot::invalidJavaScriptRequest(const QString& requestID)
{
    if (!acceptsAnswer(requestID))
        return;
    didFailToReceiveAdWithError(VODRequestError::errorWithCode(kVODErrorInvalidRequest, request_.get()), false, false);
}

void VODSlot::failedJavaScriptFile()
{
    // A script file failure counts only while the core page is awaited; afterwards it is ignored.
    if (state_ != kVODSlotStateRequestingAdURL || !awaitingSDKCore_)
        return;
    awaitingSDKCore_ = false;
    didFailToRetrieveSDKCoreWithError(VODRequestError::errorWithCode(kVODErrorNetworkError));
}

void VODSlot::SDKCoreRequestDidFailWithError(const platform::Error& error, const QString& requestID)
{
    if (!acceptsAnswer(requestID))
        return;
    didFailToReceiveAdWithError(error, false, false);
}

// ------------------------------------------------------------ responses

void VODSlot::loadAd(const std::shared_ptr<VODAd>& ad, const std::optional<QVariantMap>& headers)
{
    // The old fetcher and the old ad's state go before the new ad starts loading.
    dropFetcher();
    resetRequestState();
    loadingAd_ = ad;
    // Must follow the assignment: it stamps the new loadingAd_'s statistics.
    willFetchAdContent();
    if (!ad)
        return;
    if (ad->hasAdNetworkJavaScript()) {
        loadAdNetworkJavaScriptRequest(ad);
        return;
    }
    // Banners take their size and refresh interval from the banner ad.
    if (!adType_->isInterstitial()) {
        if (const auto* banner = dynamic_cast<const VODAdBanner*>(ad.get())) {
            newAdSize_ = banner->size().size;
            reloadInterval_ = banner->refreshInterval();
        }
    }
    adFetcher_ = std::make_unique<VODAdFetcher>();
    // The fetcher answers through adFetcherDidFetchAd or adFetcherDidFailToFetchAdWithError.
    adFetcher_->fetchRemainingContentForAd(ad, headers, this, request_, nullptr);
}

void VODSlot::loadAdNetworkJavaScriptRequest(const std::shared_ptr<VODAd>& ad)
{
    // Empty HTML fails, schedules a reload and cancels the request.
    if (ad->adHTML().isEmpty()) {
        didFailToReceiveAdWithError(VODRequestError::errorWithCode(kVODErrorNetworkError, QStringLiteral("Empty ad HTML.")),
                                    true, true);
        return;
    }
    // The ad network's script runs in the creative web view under a
    // delegate that watches for its passback and checks that it drew.
    loadingAd_ = ad;
    // The new delegate takes over the opener's click protection in useWebViewDelegate.
    useWebViewDelegate(std::make_unique<VODAdNetworkJavasSciptWebViewDelegate>(this, ad->adNetworkPassbackURL()));
    if (webView_)
        webView_->loadHTMLString(ad->adHTML(), ad->adBaseURL());
}

void VODSlot::adFetcherDidFetchAd(VODAdFetcher&, const std::shared_ptr<VODAd>& ad)
{
    didFetchAdContent();
    // No delegate or a false answer (an unknown response type) counts as a failed fetch with an
    // internal error.
    const bool taken = adResponseDelegate_ && adResponseDelegate_->slotDidReceiveAd(*this, ad);
    if (!taken)
        fetchFailed(std::nullopt);
}

void VODSlot::adFetcherDidFailToFetchAdWithError(VODAdFetcher&, const platform::Error& error) { fetchFailed(error); }

void VODSlot::fetchFailed(const std::optional<platform::Error>& error)
{
    // Then the response delegate hears of it; as the default, the slot schedules a reload.
    didFailToReceiveAdWithError(error, false, false);
    if (adResponseDelegate_)
        adResponseDelegate_->slotDidFailToReceiveAdWithError(
            *this, error ? *error : VODRequestError::errorWithCode(kVODErrorInternalError));
}

bool VODSlot::slotDidReceiveAd(VODSlot&, const std::shared_ptr<VODAd>& ad)
{
    if (!ad)
        return false;
    // Only these three response types are handled; any other returns false.
    switch (ad->responseType()) {
    case kVODAdResponseTypeHTML:
        processAdResponse(ad);
        return true;
    case kVODAdResponseTypeMediation:
        processMediationAdResponse(ad);
        return true;
    case kVODAdResponseTypeCustomRendering:
        processCustomRenderingAdResponse(ad);
        return true;
    default:
        return false;
    }
}

void VODSlot::slotDidFailToReceiveAdWithError(VODSlot&, const platform::Error&) { scheduleAdReloadTimer(); }

void VODSlot::processAdResponse(const std::shared_ptr<VODAd>& ad)
{
    loadingAd_ = ad;
    // The ad's own positive interval overrides the stored one; zero keeps it.
    if (ad->reloadInterval() > 0)
        reloadInterval_ = ad->reloadInterval();
    scheduleAdReloadTimer();
    // A custom size applies only to banners; interstitials get no pending size.
    if (!ad->customAdSizeString().isEmpty())
        newAdSize_ = adType_->isInterstitial() ? QSizeF(0, 0) : VODCGSizeFromString(ad->customAdSizeString());
    if (webView_)
        webView_->setScrollEnabled(ad->isScrollEnabled());
    const QString html = ad->adHTML().trimmed();
    // HTML of only whitespace is no fill.
    if (html.isEmpty() || !webView_) {
        didFailToReceiveAdWithError(VODRequestError::errorWithCode(kVODErrorNoFill, request_.get()), false, false);
        return;
    }
    webView_->setAdDebugDialog(ad->debugDialog());
    // After an ad network's script, plain HTML gets a plain delegate again.
    if (dynamic_cast<VODAdNetworkJavasSciptWebViewDelegate*>(webViewDelegate_.get()))
        useWebViewDelegate(std::make_unique<VODBannerWebViewDelegate>(this));
    // Rendering is set before the load, so the timeout covers rendering and requestTimedOut can
    // stop the load.
    willLoadAdHTMLInWebView();
    webView_->loadHTMLString(html, ad->adBaseURL());
    // The delegate gets the web view and any pending size is checked and applied.
    setViewForAdUsingView(webView_);
}

void VODSlot::processCustomRenderingAdResponse(const std::shared_ptr<VODAd>& ad)
{
    // Custom rendering only when the delegate says yes.
    if (slotDelegate_ && slotDelegate_->slotShouldUseCustomRenderingForAd(*this, ad).value_or(false)) {
        // The app shows this ad: its clicks and impressions are this one's.
        finishedLoadingAdResponse(ad);
        adCustomRendered_ = true;
        // A custom-rendered slot stops reloading for good, since reloadable_ stays false.
        reloadable_ = false;
        deactivateReloadTimer();
        return;
    }
    // Otherwise the ad is shown as ordinary HTML.
    ad->setResponseType(kVODAdResponseTypeHTML);
    processAdResponse(ad);
}

void VODSlot::processMediationAdResponse(const std::shared_ptr<VODAd>& ad)
{
    willProcessMediationResponse();
    platform::Error error;
    // The ad's HTML holds the mediation configuration as JSON.
    const std::shared_ptr<VODMConfig> config =
        VODMConfig::initWithAppKey(adUnitID_, VODMacros::readJsonIntoDictionary(ad->adHTML()), &error);
    if (!config) {
        didFailToReceiveAdWithError(error, false, false);
        return;
    }
    finishedLoadingAdResponse(ad);
    std::shared_ptr<VODAdType> requested = adType_;
    // A banner with a pending size asks mediation for that size.
    if (!adType_->isInterstitial() && !isZeroSize(newAdSize_))
        requested = VODAdType::bannerAdTypeForSize(VODAdSizeFromCGSize(newAdSize_));
    // A missing or invalid configured type is replaced by the requested one.
    if (!config->adType() || !config->adType()->isValid()) {
        VODMacros::pubLog(QStringLiteral("Warning: mediated ad type is unknown or invalid. Resetting type to %1.")
                              .arg(requested->description()));
        config->setAdType(requested);
    }
    // The waterfall bounds its own time: each network has its time-out.
    requestTimeout_.stop();
    adMediationGlue_->requestAdWithType(requested, config);
    // Banners reload on the configuration's refresh interval.
    if (!adType_->isInterstitial())
        scheduleReloadTimer(config->refreshInterval());
}

void VODSlot::finishedLoadingAdResponse(std::shared_ptr<VODAd> ad)
{
    ad_ = std::move(ad);
    loadingAd_.reset();
}

void VODSlot::setViewForAdUsingView(QWidget* view)
{
    if (slotDelegate_)
        slotDelegate_->slotDidReceiveAdView(*this, view);
    // A pending size applies only when the delegate lists it among its valid sizes.
    if (!isZeroSize(newAdSize_) && slotDelegate_) {
        const VODAdSize size = VODAdSizeFromCGSize(newAdSize_);
        const std::optional<QList<VODAdSize>> valid = slotDelegate_->validAdSizes();
        // The delegate hears of a resize only when the size differs from the ad type's; the web
        // view then takes the slot bounds.
        if (valid && validateAdResponseWithAdSize(size, *valid)) {
            if (!VODAdSizeEqualToSize(size, adType_->adSize()))
                slotDelegate_->slotWillResizeToAdSize(*this, size);
            slotDelegate_->setAdSize(size, false);
            if (view == webView_.data()) {
                if (const std::optional<QRectF> bounds = slotDelegate_->slotBounds())
                    webView_->setFrame(*bounds);
            }
        }
    }
    // The pending size is used up whether or not it applied.
    newAdSize_ = QSizeF(0, 0);
}

bool VODSlot::validateAdResponseWithAdSize(const VODAdSize& size, const QList<VODAdSize>& validAdSizes)
{
    // An empty list never matches.
    return std::any_of(validAdSizes.cbegin(), validAdSizes.cend(),
                       [&size](const VODAdSize& s) { return VODAdSizeEqualToSize(s, size); });
}

void VODSlot::presentMediatedInterstitialFromRootViewController(platform::ViewController* controller)
{
    if (isMediating() && adType_->isInterstitial())
        adMediationGlue_->presentInterstitialFromRootViewController(controller);
}

// ------------------------------------------------------------ pings, clicks

void VODSlot::pingClickURLs()
{
    if (ad_)
        VODClickTrackerCollection::sharedInstance().trackURLList(ad_->clickURLs(), false);
}

void VODSlot::pingImpressionURLs()
{
    if (ad_)
        VODClickTrackerCollection::sharedInstance().trackURLList(ad_->impressionURLs(), false);
}

void VODSlot::pingManualTrackingURLs()
{
    if (ad_)
        VODClickTrackerCollection::sharedInstance().trackURLList(ad_->manualImpressionURLs(), false);
}

void VODSlot::adWasClicked()
{
    VODApplication::sharedApplication().incrementTotalAdClickCount();
    if (!ad_)
        return;
    ad_->statistics()->setObjectForKeyedSubscript(now(), QStringLiteral("tclickcurr"));
    ad_->statistics()->incrementNumberForKey(QStringLiteral("pcc"), true);
}

QUrl VODSlot::spamClickURLWithURL(const QUrl& url)
{
    // Notification URLs and about:blank go back unchanged.
    if (VODNotification::isNotificationURL(url) || url.toString() == QLatin1String("about:blank"))
        return url;
    // An impression ticket in the URL is stored as "pit" on the current ad.
    if (const std::optional<QString> ticket = vod_impressionTicket(url); ticket && ad_)
        ad_->statistics()->setObjectForKeyedSubscript(*ticket, QStringLiteral("pit"));
    // Only the SDK's own ad hosts with a query get click signals.
    if (!url.query().isEmpty() && isDudidiAdURL(url)) {
        const std::optional<QString> ai = vod_parameterValueForKey(url, QStringLiteral("ai"));
        QString signal;
        // vod_gmcs gives 1 only when it filled the signal; anything else keeps the URL.
        if (ai && !ai->isEmpty() && vod_gmcs(*ai, &signal) == 1) {
            // The signal is appended with an empty key; when that fails the original URL is used.
            if (const std::optional<QUrl> extended = vod_appendQueryValue(url, QString(), signal))
                return *extended;
        }
    }
    return url;
}

// ------------------------------------------------- content, screen events

void VODSlot::adFinishedLoadingContent()
{
    if (adEventDelegate_)
        adEventDelegate_->slotFinishedLoadingAdContent(*this);
}

void VODSlot::adFailedToReceiveContentWithError(const platform::Error& error)
{
    if (adEventDelegate_)
        adEventDelegate_->slotDidFailToLoadAdContentWithError(*this, error);
}

void VODSlot::adWillPresentScreen()
{
    if (adEventDelegate_)
        adEventDelegate_->slotWillPresentScreen(*this);
}

void VODSlot::adWillDismissScreen()
{
    if (adEventDelegate_)
        adEventDelegate_->slotWillDismissScreen(*this);
}

void VODSlot::adDidDismissScreen()
{
    if (adEventDelegate_)
        adEventDelegate_->slotDidDismissScreen(*this);
}

void VODSlot::adWillLeaveApplication()
{
    // The application hears of the click even without a current ad.
    VODApplication::sharedApplication().willLeaveApplicationDueToClickOnAd(ad_);
    if (adEventDelegate_)
        adEventDelegate_->slotWillLeaveApplication(*this);
}

// ------------------------------------------------------------ purchases

VODInAppPurchaseDelegate* VODSlot::inAppPurchaseDelegate() const
{
    VODPaymentTransactionObserver& observer = VODPaymentTransactionObserver::sharedInstance();
    // The default purchase flow, when on, wins over the slot delegate.
    if (observer.isDefaultPurchaseFlowEnabled())
        return &observer;
    return slotDelegate_ ? slotDelegate_->inAppPurchaseDelegate() : nullptr;
}

void VODSlot::didReceiveInAppPurchase(const std::shared_ptr<VODInAppPurchase>& purchase)
{
    VODInAppPurchaseDelegate* delegate = inAppPurchaseDelegate();
    if (!delegate) {
        VODMacros::pubLog(QStringLiteral("You must set the in-app purchase delegate. Transaction cannot be completed."));
        return;
    }
    // The delegate runs on the main thread, and this call waits for it.
    VODMacros::runSynchronouslyOnMainThreadWithBlock([delegate, purchase] { delegate->didReceiveInAppPurchase(purchase); });
}

// ------------------------------------------------------ rich-media creative

void VODSlot::useWebViewDelegate(std::unique_ptr<VODBannerWebViewDelegate> delegate)
{
    if (webViewDelegate_) {
        // Click protection moves to the new opener, and the old opener stops calling back.
        delegate->opener()->setAutoClickProtected(webViewDelegate_->opener()->autoClickProtected());
        webViewDelegate_->opener()->setDelegate(nullptr);
        // The old one may be on the stack below us.
        webViewDelegate_.release()->deleteLater();
    }
    webViewDelegate_ = std::move(delegate);
    if (webView_)
        webView_->setDelegate(webViewDelegate_.get());
}

void VODSlot::postCreativeNotification(const QString& name, const std::optional<QVariantMap>& userInfo)
{
    VODNotificationCenter::defaultCenter().postJSNotification(name, userInfo, webView_.data());
}

void VODSlot::willLoadMRAIDAd()
{
    // Both ads are marked, as this can come before or after finishedLoadingAdResponse moves the
    // ad.
    if (loadingAd_)
        loadingAd_->setMRAIDEnabled(true);
    if (ad_)
        ad_->setMRAIDEnabled(true);
}

void VODSlot::didFailToLoadMRAIDImplementation(const platform::Error& error)
{
    // A late failure after the request ended is ignored.
    if (isRunningState(state_))
        didFailToReceiveAdWithError(error, false, false);
}

void VODSlot::didLoadMRAIDAd()
{
    // endListeningToDeviceOrientationChangeEvent removes this observer by name.
    platform::NotificationCenter::defaultCenter().addObserver(
        this, kCreativeOrientationChanged, [this](const platform::Notification&) { notifyOrientationToMRAIDCreative(); },
        this);
    beginListeningToDeviceOrientationChangeEvent();
    notifyDeviceFeatures();
    // Orientation and features reach the creative before the ready event.
    SDKDidBecomeReady();
}

void VODSlot::didUnloadMRAIDAd() { endListeningToDeviceOrientationChangeEvent(); }

void VODSlot::notifyMRAIDCreativeWithVisibility(bool visible)
{
    if (isMRAIDEnabled())
        postCreativeNotification(QStringLiteral("onAdVisibilityChanged"),
                                 QVariantMap{{QStringLiteral("visible"), visible ? QStringLiteral("1") : QStringLiteral("0")}});
}

void VODSlot::notifyOrientationToMRAIDCreative()
{
    if (!isMRAIDEnabled())
        return;
    const QRectF bounds = VODDevice::standardizedScreenBounds();
    postCreativeNotification(QStringLiteral("onScreenInfoChanged"),
                             QVariantMap{{QStringLiteral("width"), bounds.width()},
                                         {QStringLiteral("height"), bounds.height()},
                                         {QStringLiteral("isOrientationLandscape"),
                                          VODDevice::isOrientationLandscape() ? QStringLiteral("1") : QStringLiteral("0")}});
}

void VODSlot::notifyDeviceFeatures()
{
    // The answer is keyed by the URL strings asked about.
    const QVariantMap canOpen = VODDevice::canOpenURLs({QStringLiteral("sms://"), QStringLiteral("tel://")});
    postCreativeNotification(QStringLiteral("onDeviceFeaturesReceived"),
                             QVariantMap{{QStringLiteral("sms"), canOpen.value(QStringLiteral("sms://")).toBool()},
                                         {QStringLiteral("tel"), canOpen.value(QStringLiteral("tel://")).toBool()},
                                         {QStringLiteral("calendar"), false},
                                         {QStringLiteral("storePicture"), true},
                                         {QStringLiteral("inlineVideo"), true}});
}

void VODSlot::SDKDidBecomeReady() { postCreativeNotification(QStringLiteral("onReadyEventReceived"), std::nullopt); }

void VODSlot::beginListeningToDeviceOrientationChangeEvent()
{
    // Guard against registering the observer twice.
    if (isListeningToDeviceOrientationChangeEvent_)
        return;
    // A first check sends the starting bounds before any change arrives.
    didChangeDeviceOrientation();
    isListeningToDeviceOrientationChangeEvent_ = true;
    orientationObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        this, platform::Application::DeviceOrientationDidChangeNotification, [this](const platform::Notification&) { didChangeDeviceOrientation(); });
}

void VODSlot::endListeningToDeviceOrientationChangeEvent()
{
    if (!isListeningToDeviceOrientationChangeEvent_)
        return;
    isListeningToDeviceOrientationChangeEvent_ = false;
    platform::NotificationCenter::defaultCenter().removeObserver(orientationObserver_);
    orientationObserver_ = 0;
    platform::NotificationCenter::defaultCenter().removeObserver(this, kCreativeOrientationChanged);
}

void VODSlot::didChangeDeviceOrientation()
{
    if (!webView_)
        return;
    const QRectF bounds = platform::screenPointsFromPixels(webView_, webView_->rect());
    // Only a change is posted: a rotation that swaps width and height counts.
    if (bounds == creativeViewBounds_)
        return;
    creativeViewBounds_ = bounds;
    platform::NotificationCenter::defaultCenter().post(kCreativeOrientationChanged, this);
}

// ------------------------------------------------------------ viewability

bool VODSlot::canEnableActiveViewMonitoring() const
{
    // Monitoring needs an ad with viewability configurations, rich media or swipe configurations.
    return ad_ && (ad_->activeViewConfigurations() || ad_->isMRAIDEnabled() || ad_->swipeToViewControllerConfigurations());
}

void VODSlot::finishActiveViewReporting()
{
    // The monitor stops and sends its final report before the core web view is let go, since
    // activeViewMonitorWillUnload needs both.
    if (activeViewMonitor_) {
        activeViewMonitor_->stopMonitoring();
        activeViewMonitor_->setDelegate(nullptr);
        activeViewMonitorWillUnload();
        activeViewMonitor_.reset();
    }
    if (SDKCoreWebView_) {
        if (VODWebView* view = SDKCoreWebView_->webView())
            if (view->activeViewObserver() == this)
                view->setActiveViewObserver(nullptr);
        VODSDKCoreController::sharedInstance().finishedUsingSDKCoreWebView(SDKCoreWebView_);
        SDKCoreWebView_.reset();
    }
}

void VODSlot::resetActiveViewReporting()
{
    finishActiveViewReporting();
    if (!canEnableActiveViewMonitoring())
        return;
    activeViewMonitor_ = VODActiveViewMonitor::initWithView(
        activeViewMonitoredView_.data(), VODSDKCoreController::sharedInstance().activeViewMonitorRefreshIntervals());
    if (!activeViewMonitor_)
        return;
    // The number goes out as "hashCode", telling each monitor's reports apart.
    ++activeViewMonitorSequenceNumber_;
    SDKCoreWebView_ = VODSDKCoreController::sharedInstance().nextSDKCoreWebView();
    // Rich-media ads then hear visibility changes through webViewDidChangeActiveViewVisibility.
    if (isMRAIDEnabled() && SDKCoreWebView_ && SDKCoreWebView_->webView())
        SDKCoreWebView_->webView()->setActiveViewObserver(this);
    activeViewMonitor_->setDelegate(this);
}

void VODSlot::activeViewMonitorWillUnload()
{
    if (!activeViewMonitor_ || !SDKCoreWebView_)
        return;
    if (const std::optional<QString> command = activeViewJSCommandWithParams(activeViewParameters(*activeViewMonitor_, true)))
        SDKCoreWebView_->executeJavaScriptCommand(*command);
}

void VODSlot::didRefreshActiveViewMonitor(VODActiveViewMonitor& monitor)
{
    // The guard lets the method stop if the slot was deleted inside
    // canEnableSwipeToViewController.
    QPointer<VODSlot> self(this);
    canEnableSwipeToViewController();
    if (!self || !SDKCoreWebView_)
        return;
    if (const std::optional<QString> command = activeViewJSCommandWithParams(activeViewParameters(monitor, false)))
        SDKCoreWebView_->executeJavaScriptCommand(*command);
}

std::optional<QString> VODSlot::activeViewJSCommandWithParams(const std::optional<QVariantMap>& parameters)
{
    // Missing or empty parameters give no command.
    if (!parameters || parameters->isEmpty())
        return std::nullopt;
    const std::optional<QString> json = vod_JSONScriptLiteral(*parameters);
    if (!json)
        return std::nullopt;
    // The report function called with the parameters as a JSON literal.
    return QStringLiteral("%1(%2)").arg(kActiveViewReportFunction, *json);
}

QVariantMap VODSlot::activeViewParameters(VODActiveViewMonitor& monitor, bool activeViewUnloaded) const
{
    QWidget* view = monitor.monitoredView();
    QWidget* window = view ? view->window() : nullptr;
    // A view that is its own window counts as not in a window and gets an empty box.
    const bool inWindow = window && window != view;
    // In points, as the screen is, whatever the window's size.
    const QRectF adBox = inWindow ? platform::screenPointsFromPixels(view, view->rect()) : QRectF();
    // Shown only when the window is visible and the app is Active.
    const bool windowShown = inWindow && window->isVisible() &&
                             platform::Application::shared().state() == platform::Application::State::Active;
    QVariantMap unit{
        {QStringLiteral("adBox"), dictionaryForBounds(adBox)},
        {QStringLiteral("globalVisibleBox"), dictionaryForBounds(monitor.monitoredViewVisibleBounds())},
        {QStringLiteral("viewBox"), dictionaryForBounds(VODDevice::standardizedApplicationFrame())},
        {QStringLiteral("isSubViewOfVisibleWindow"), windowShown ? QStringLiteral("1") : QStringLiteral("0")},
        {QStringLiteral("isVisible"), monitor.isMonitoredViewVisible() ? QStringLiteral("1") : QStringLiteral("0")},
        {QStringLiteral("vureVersion"), VODRequest::sdkVersion()},
        {QStringLiteral("adFormat"), adFormat()},
        {QStringLiteral("timestamp"), double(VODAbsoluteTime::absoluteTimeInMilliseconds())},
        {QStringLiteral("hashCode"), qint64(activeViewMonitorSequenceNumber_)},
    };
    // The configuration goes as the JSON value it was read as, never as
    // the header's text.
    if (ad_ && ad_->activeViewConfigurations())
        unit.insert(QStringLiteral("activeViewJSON"), *ad_->activeViewConfigurations());
    // Only the unload report carries the reason "u".
    if (activeViewUnloaded)
        unit.insert(QStringLiteral("doneReasonCode"), QStringLiteral("u"));
    // The unit goes in a one-element "units" list.
    return {{QStringLiteral("units"), QVariantList{unit}}};
}

QString VODSlot::adFormat() const
{
    return adType_ && adType_->isInterstitial() ? QStringLiteral("interstitial_mb") : QStringLiteral("banner_mb");
}

QVariantMap VODSlot::dictionaryForBounds(const QRectF& bounds)
{
    const QRectF r = bounds.normalized();
    // (10, 20, 30, 40) gives top 20, bottom 60, left 10, right 40.
    return {{QStringLiteral("top"), r.y()},
            {QStringLiteral("bottom"), r.y() + r.height()},
            {QStringLiteral("left"), r.x()},
            {QStringLiteral("right"), r.x() + r.width()}};
}

bool VODSlot::monitoredViewIsSubviewOfDeviceScreen() const
{
    return activeViewMonitoredView_ && activeViewMonitoredView_->window() &&
           activeViewMonitoredView_->window() != activeViewMonitoredView_.data();
}

void VODSlot::webViewDidChangeActiveViewVisibility(VODWebView* webView)
{
    if (webView)
        notifyMRAIDCreativeWithVisibility(webView->activeViewVisibility());
}

// ---------------------------------------------------------- swipe to store

bool VODSlot::canEnableSwipeToViewController()
{
    const std::shared_ptr<VODAd> ad = ad_;
    // No swipe while the store sheet is shown or without swipe configurations.
    if (!ad || !ad->swipeToViewControllerConfigurations() || !webView_ || storeSheetShown())
        return false;
    QWidget* window = webView_->window();
    const QRectF creativeFrame = window && window != webView_.data()
                                     ? platform::screenPointsFromPixels(webView_, webView_->rect())
                                     : QRectF();
    bool scrollable = false;
    // Walks up the ancestors until a scroll area is found.
    for (QWidget* w = webView_->parentWidget(); w && !scrollable; w = w->parentWidget())
        scrollable = qobject_cast<QAbstractScrollArea*>(w) != nullptr;
    const QVariantMap parameters{
        {QStringLiteral("creativeFrame"), VODDictionaryFromCGRect(creativeFrame)},
        {QStringLiteral("deviceFrame"), VODDictionaryFromCGRect(VODDevice::standardizedApplicationFrame())},
        {QStringLiteral("deviceOrientation"),
         VODDevice::isOrientationLandscape() ? QStringLiteral("landscape") : QStringLiteral("portrait")},
        {QStringLiteral("anySuperViewScrollable"), scrollable ? QStringLiteral("1") : QStringLiteral("0")},
    };
    // Posts only on change, so repeated monitor refreshes send "onAdVisible" once; the result is
    // true either way.
    if (swipeToViewControllerParameters_ != parameters) {
        swipeToViewControllerParameters_ = parameters;
        postCreativeNotification(QStringLiteral("onAdVisible"), parameters);
    }
    return true;
}

void VODSlot::enableSwipeToViewController()
{
    QWidget* view = slotDelegate_ ? slotDelegate_->swipeToViewControllerView() : nullptr;
    // Needs both the delegate's swipe view and a root view controller.
    if (!view || !slotDelegate_->rootViewController())
        return;
    setUpAnimationController();
    // Systems without custom transitions have no animation: the feature
    // stays off.
    if (!animation_)
        return;
    // The pan is watched on the delegate's view.
    swipeGestureRecognizer_->attachToView(view);
    swipeToViewControllerEnabled_ = true;
    animationController_->setDelegate(this);
    swipeGestureRecognizer_->setAction(
        [this](platform::GestureRecognizer& r) { handlePanGesture(static_cast<platform::PanGestureRecognizer&>(r)); });
    const auto configurations = swipeConfigurations();
    // Without configurations the direction is none.
    animation_->setDirection(configurations ? configurations->swipeDirection() : kVODSwipeDirectionNone);
    animation_->setDraggableView(configurations && configurations->isAdDraggable() ? view : nullptr);
}

void VODSlot::disableSwipeToViewController()
{
    if (!swipeToViewControllerEnabled_)
        return;
    // Cleared so the next canEnableSwipeToViewController posts "onAdVisible" again.
    swipeToViewControllerParameters_.reset();
    swipeToViewControllerEnabled_ = false;
    if (swipeGestureRecognizer_) {
        // A pan under way is cancelled first, so a sheet it pulls goes back.
        swipeGestureRecognizer_->attachToView(nullptr);
        swipeGestureRecognizer_->setAction(nullptr);
    }
}

std::shared_ptr<VODSwipeToViewControllerConfigurations> VODSlot::swipeConfigurations() const
{
    return ad_ ? ad_->swipeToViewControllerConfigurations() : nullptr;
}

void VODSlot::postSwipeEvent(const QString& name)
{
    const auto configurations = swipeConfigurations();
    postCreativeNotification(name, configurations ? configurations->swipeEventCreativeMetadata() : std::nullopt);
}

void VODSlot::setUpAnimationController()
{
    if (animation_)
        return;
    animation_ = VODViewControllerFullScreenSwipeAnimation::init();
    // A null animation leaves nothing set up; enableSwipeToViewController checks animation_.
    if (!animation_)
        return;
    const auto configurations = swipeConfigurations();
    // 1.0 when there are no configurations.
    animation_->setTransitionDuration(configurations ? configurations->swipeAnimationTransitionDuration() : 1.0);
    animationController_ = std::make_unique<VODPercentDrivenUserInteractionAnimationController>(animation_.get());
    swipeGestureRecognizer_ = std::make_unique<platform::PanGestureRecognizer>();
}

void VODSlot::handlePanGesture(platform::PanGestureRecognizer& recognizer)
{
    if (!animationController_)
        return;
    // Began checks the touch and may present the sheet; a Cancelled pan with the recognizer off
    // only switches it back on; every other state goes to the animation controller.
    switch (recognizer.state()) {
    case platform::GestureRecognizer::Began: {
        QWidget* view = slotDelegate_ ? slotDelegate_->swipeToViewControllerView() : nullptr;
        const QPointF location = recognizer.locationInView(nullptr);
        if (!shouldProcessTouch(location, view)) {
            // This cancels the pan, and the cancel switches it on again.
            recognizer.setEnabled(false);
            return;
        }
        // The animation measures the pull from this Y.
        animation_->setStartY(location.y());
        platform::ViewController* root = slotDelegate_ ? slotDelegate_->rootViewController() : nullptr;
        const auto configurations = swipeConfigurations();
        // The sheet is presented once per pan, only when it is not already shown.
        if (root && configurations && configurations->swipeableInAppStoreProductID().isValid() && !storeSheetShown()) {
            loadStoreProductViewController();
            if (swipeableStoreProductViewController_)
                root->presentViewController(swipeableStoreProductViewController_.get(), true);
        }
        return;
    }
    case platform::GestureRecognizer::Cancelled:
        if (!recognizer.isEnabled()) {
            recognizer.setEnabled(true);
            return;
        }
        break;
    default:
        break;
    }
    animationController_->handlePanGesture(recognizer);
}

bool VODSlot::shouldProcessTouch(const QPointF& point, QWidget* view) const
{
    const auto configurations = swipeConfigurations();
    if (!view || !configurations)
        return false;
    // A copy held here: the loop must not run over a temporary's insides.
    const std::optional<QList<QRectF>> rectangles = configurations->swipeableRectangles();
    if (!rectangles)
        return false;
    // The window point moves into the view's coordinates; any swipeable rectangle holding it
    // counts.
    const QPointF inView = platform::convertPoint(point, nullptr, view);
    for (const QRectF& r : *rectangles)
        if (r.contains(inView))
            return true;
    return false;
}

void VODSlot::loadStoreProductViewController()
{
    const auto configurations = swipeConfigurations();
    const QVariant productID = configurations ? configurations->swipeableInAppStoreProductID() : QVariant();
    if (!productID.isValid())
        return;
    // Any earlier sheet is given back first.
    releaseSwipeableStoreProductViewController();
    // The product ID as an integer string is the cache key: 12345 gives "12345".
    const QString key = QString::number(productID.toLongLong());
    std::shared_ptr<platform::StoreProductViewController> sheet =
        VODApplication::sharedApplication().cachedStoreProductViewControllerForProductID(key);
    // A cached sheet still shown elsewhere cannot be reused; a new one loads the product.
    if (!sheet || sheet->presentingViewController()) {
        sheet = platform::StoreProductViewController::makeStoreProductViewController();
        sheet->loadProductWithParameters(
            {{platform::StoreProductViewController::ParameterITunesItemIdentifier, productID.toLongLong()}});
    }
    sheet->setDelegate(this);
    // Its presentation is driven by the slot's animation controller.
    sheet->setTransitioningDelegate(animationController_.get());
    swipeableStoreProductViewController_ = sheet;
    swipeableStoreProductID_ = key;
}

void VODSlot::productViewControllerDidFinish(platform::StoreProductViewController* controller)
{
    if (!controller)
        return;
    std::shared_ptr<platform::StoreProductViewController> sheet;
    // Only the slot's own sheet is taken; any other controller is still dismissed.
    if (swipeableStoreProductViewController_.get() == controller) {
        sheet = std::move(swipeableStoreProductViewController_);
        swipeableStoreProductViewController_.reset();
    }
    // The ID is copied now, since the lambda may run after the slot loads another sheet.
    const QString productID = swipeableStoreProductID_;
    // Given back once it is off the screen, so it is never deleted while
    // it moves.
    auto giveBack = [sheet, productID] {
        if (sheet)
            VODApplication::sharedApplication().finishedUsingStoreProductViewController(sheet, productID);
    };
    if (platform::ViewController* presenter = controller->presentingViewController())
        presenter->dismissViewController(true, giveBack);
    else
        giveBack();
    postSwipeEvent(QStringLiteral("onSwipeToViewControllerDismissed"));
}

void VODSlot::animationControllerDidFinishAnimationTransition(VODPercentDrivenUserInteractionAnimationController&)
{
    postSwipeEvent(QStringLiteral("onSwipeableViewControllerPresentationFinished"));
}

void VODSlot::animationControllerDidCancelAnimationTransition(VODPercentDrivenUserInteractionAnimationController&)
{
    postSwipeEvent(QStringLiteral("onSwipeableViewControllerPresentationCanceled"));
}

bool VODSlot::storeSheetShown() const
{
    // Shown means presented or in the middle of a transition.
    return swipeableStoreProductViewController_ && (swipeableStoreProductViewController_->presentingViewController() ||
                                                    swipeableStoreProductViewController_->isBeingPresentedOrDismissed());
}

void VODSlot::releaseSwipeableStoreProductViewController()
{
    std::shared_ptr<platform::StoreProductViewController> sheet = std::move(swipeableStoreProductViewController_);
    swipeableStoreProductViewController_.reset();
    if (!sheet)
        return;
    // Only delegates that point at this slot are cleared.
    if (sheet->delegate() == this)
        sheet->setDelegate(nullptr);
    if (sheet->transitioningDelegate() == animationController_.get())
        sheet->setTransitioningDelegate(nullptr);
    if (sheet->presentingViewController()) {
        // The slot goes while its sheet shows: the sheet goes with it.
        sheet->dismissViewController(false);
    }
    // The sheet goes back to the cache even after being dismissed.
    VODApplication::sharedApplication().finishedUsingStoreProductViewController(sheet, swipeableStoreProductID_);
}

// ---------------------------------------------------- request parameters

QVariantMap VODSlot::requestParameters()
{
    // The request's own parameters, with the slot's added below.
    QVariantMap parameters = request_ ? request_->parameters() : QVariantMap();

    QVariantMap qualitySignals;
    if (!applicationStatistics_.isEmpty())
        qualitySignals.insert(QStringLiteral("app"), applicationStatistics_);
    const QVariantMap slotStatistics = VODApplication::sharedApplication().slotStatisticsDictionary();
    if (!slotStatistics.isEmpty())
        qualitySignals.insert(QStringLiteral("slots"), slotStatistics);
    if (request_) {
        if (const std::optional<QVariantMap> extras = request_->privateMediationExtras(); extras && !extras->isEmpty())
            qualitySignals.insert(QStringLiteral("request"), *extras);
    }
    // Held until a valid ad clears them or a failure or the destructor hands them back.
    pendingAdStatistics_ = VODApplication::sharedApplication().pendingAdStatistics();
    QVariantList ads;
    for (const auto& stats : pendingAdStatistics_)
        ads.append(stats->dictionary());
    if (!ads.isEmpty())
        qualitySignals.insert(QStringLiteral("ads"), ads);
    if (!qualitySignals.isEmpty())
        parameters.insert(QStringLiteral("quality_signals"), qualitySignals);

    if (!adUnitID_.isEmpty())
        parameters.insert(QStringLiteral("slotname"), adUnitID_);

    if (adType_->isInterstitial()) {
        parameters.insert(QStringLiteral("format"), QStringLiteral("interstitial_mb"));
    } else {
        if (slotDelegate_) {
            if (const std::optional<QList<VODAdSize>> sizes = slotDelegate_->validAdSizes()) {
                QStringList written;
                for (const VODAdSize& s : *sizes) {
                    const QSizeF points = CGSizeFromVODAdSize(s);
                    // Sizes in points, truncated: 320.0 by 50.0 gives "320x50"; several are joined
                    // with "|".
                    written << QStringLiteral("%1x%2").arg(qulonglong(points.width())).arg(qulonglong(points.height()));
                }
                if (!written.isEmpty())
                    parameters.insert(QStringLiteral("sz"), written.join(QLatin1Char('|')));
            }
        }
        const QRectF webFrame = webView_ ? webView_->frame() : QRectF();
        const QRectF webBounds = webView_ ? webView_->bounds() : QRectF();
        const std::optional<QRectF> frame = slotDelegate_ ? slotDelegate_->slotFrame() : std::nullopt;
        const std::optional<QRectF> bounds = slotDelegate_ ? slotDelegate_->slotBounds() : std::nullopt;
        // The delegate's frame and bounds win; without them the web view's are used.
        parameters.insert(QStringLiteral("ad_frame"), rectangleDictionary(frame.value_or(webFrame)));
        parameters.insert(QStringLiteral("ad_bounds"), rectangleDictionary(bounds.value_or(webBounds)));
    }
    // Auto height is sent only together with full width.
    if (VODAdSizeIsFullWidth(adType_->adSize())) {
        parameters.insert(QStringLiteral("smart_w"), QStringLiteral("full"));
        if (VODAdSizeIsAutoHeight(adType_->adSize()))
            parameters.insert(QStringLiteral("smart_h"), QStringLiteral("auto"));
    }
    // Sent only while a request ID is known.
    if (!requestID_.isEmpty())
        parameters.insert(QStringLiteral("request_id"), requestID_);
    if (slotDelegate_) {
        if (const std::optional<QVariantMap> position =
                slotDelegate_->coordinatesOfContentInScreen(VODDevice::standardizedApplicationFrame()))
            parameters.insert(QStringLiteral("ad_pos"), *position);
    }
    if (VODPublisherToolbarCredentials::hasToolbarCredentials())
        parameters.insert(QStringLiteral("dpt"), QStringLiteral("1"));
    // One-shot: only the next request carries it.
    if (calledLoadAndDisplayRequest_) {
        parameters.insert(QStringLiteral("cladr"), QStringLiteral("1"));
        calledLoadAndDisplayRequest_ = false;
    }
    if (manualImpressionsEnabled_)
        parameters.insert(QStringLiteral("d_imp_hdr"), QStringLiteral("1"));
    if (inAppPurchaseDelegate())
        parameters.insert(QStringLiteral("iap_set"), QStringLiteral("1"));
    const QVariant useHTTPS = platform::UserDefaults::standard().objectForKey(QStringLiteral("dudidi_vod_use_https"));
    // HTTPS is forced unless the stored value is false; a missing or null value forces it.
    if (!useHTTPS.isValid() || useHTTPS.isNull() || useHTTPS.toBool())
        parameters.insert(QStringLiteral("force_https"), QStringLiteral("1"));
    return parameters;
}
