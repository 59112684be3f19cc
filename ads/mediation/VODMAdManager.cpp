/*
 * Runs the mediation waterfall. mediateForAdType stores the type and config and queues the
 * config's network entries. makeAdRequest takes entries one at a time, builds a connector for
 * each, and asks its adapter for an ad under a timer. The first answer goes to the delegate; an
 * empty queue ends in no-fill pings and a failure. Two connectors are tracked:
 * requestingConnector_ is the network being asked, and receivedConnector_ is the one whose ad was
 * delivered. A connector that is let go is cut off from the manager and delegate and released on a
 * later main-loop turn. generation_ lets queued work from an abandoned attempt drop out.
 */
#include "ads/mediation/VODMAdManager.h"

#include "ads/core/VODAd.h"
#include "ads/core/VODClickTrackerCollection.h"
#include "ads/core/VODRequestError.h"
#include "ads/mediation/VODMAdNetworkAdapter.h"
#include "ads/mediation/VODMAdNetworkConnector.h"
#include "ads/mediation/VODMConfig.h"
#include "ads/mediation/VODMDelegate.h"
#include "ads/mediation/VODMUtilities.h"

#include "platform/foundation/Dispatch.h"

#include <QPointer>

namespace {

// A connector goes on a later turn of the main loop: its adapter may be the
// caller of what let it go.
void releaseLater(std::shared_ptr<VODMAdNetworkConnectorImpl> connector)
{
    // The lambda's copy keeps the connector alive until the queued task resets it.
    if (connector)
        platform::DispatchQueue::main().async([connector]() mutable { connector.reset(); });
}

} // namespace

VODMAdManager::VODMAdManager(QObject* parent) : QObject(parent) {}

VODMAdManager::~VODMAdManager()
{
    // Stops the timer and bumps generation_, so neither a timeout nor a queued makeAdRequest
    // reaches this object after it is gone.
    cancelPendingActions();
    // Both connectors are cut off before release, so a late adapter callback reaches neither the
    // delegate nor this manager.
    for (const auto& connector : {requestingConnector_, receivedConnector_})
        if (connector) {
            connector->setVodmDelegate(nullptr);
            connector->setAdManager(nullptr);
            releaseLater(connector);
        }
}

void VODMAdManager::setDelegate(VODMDelegate* delegate)
{
    delegate_ = delegate;
    // Live connectors forward adapter events to the delegate, so they get the new one too.
    for (const auto& connector : {requestingConnector_, receivedConnector_})
        if (connector)
            connector->setVodmDelegate(delegate);
}

// ------------------------------------------------------------ starting

void VODMAdManager::mediateForAdType(const std::shared_ptr<VODAdType>& adType, const std::shared_ptr<VODMConfig>& config)
{
    adType_ = adType;
    config_ = config;
    // A new response replaces the one being tried: its remaining networks
    // belong to another type, time-out and ping data.
    abandonRequestingAttempt();
    // Without a config the queue is empty, and makeAdRequest reports no fill at once.
    adNetworkConfigQueue_ = config ? config->adNetworkConfigs() : QList<std::shared_ptr<VODMAdNetworkConfig>>();
    if (delegate_)
        delegate_->resetTimingAdapters();
    makeAdRequest();
}

void VODMAdManager::makeAdRequest()
{
    // Off the main thread the call reposts itself with the current generation. For example,
    // generation 4 is captured, cancel makes it 5, and the queued call is skipped.
    if (!platform::DispatchQueue::isMainThread()) {
        QPointer<VODMAdManager> self(this);
        const quint64 generation = generation_;
        platform::DispatchQueue::main().async([self, generation] {
            if (self && self->generation_ == generation)
                self->makeAdRequest();
        });
        return;
    }
    const std::shared_ptr<VODMAdNetworkConfig> entry = dequeueAdNetworkConfig();
    if (!entry) {
        invalidateTimeout();
        reportNoFill();
        notifyDelegateOfFailureToReceiveWithError(VODRequestError::errorWithCode(kVODErrorMediationNoFill));
        return;
    }
    // Read by adRequestFailedFromConnector to tell whether another network is still being asked.
    requestInProgress_ = true;
    std::shared_ptr<VODMAdNetworkConnectorImpl> connector;
    // Without an ad type the banner connector is used.
    if (adType_ && adType_->isInterstitial())
        connector = std::make_shared<VODMAdNetworkConnectorInterstitial>(config_, entry);
    else
        connector = std::make_shared<VODMAdNetworkConnectorBanner>(config_, entry);
    connector->setVodmDelegate(delegate_);
    connector->setAdManager(this);
    // The old requesting connector is detached, unless it is also the received one, whose ad must
    // stay usable.
    if (requestingConnector_ && requestingConnector_ != receivedConnector_)
        detachConnector(requestingConnector_);
    requestingConnector_ = connector;

    invalidateTimeout();
    const double seconds = config_ ? config_->adNetworkTimeout() : VODMConfig::kDefaultAdNetworkTimeout;
    // The timer holds only a weak pointer, so it does not keep the connector alive, and the
    // handler can check whether it is still the one being asked.
    const std::weak_ptr<VODMAdNetworkConnectorImpl> timed = connector;
    adNetworkTimeoutTimer_ = vod_scheduledTimerWithTimeInterval(
        seconds, this,
        [timed](QObject* target, VODTimer&) { static_cast<VODMAdManager*>(target)->adNetworkTimeoutHandler(timed); },
        QVariant(), false);
    // Started last: an adapter that answers at once finds the connector and timer in place, and
    // its answer invalidates that timer.
    connector->getAdFromAdapterWithType(adType_);
}

std::shared_ptr<VODMAdNetworkConfig> VODMAdManager::dequeueAdNetworkConfig()
{
    // Entries without an adapter class or factory are skipped, each timed and closed with the
    // no-adapter code. With three entries where only the third has a factory, two no-adapter codes
    // are recorded and the third is returned.
    while (!adNetworkConfigQueue_.isEmpty()) {
        std::shared_ptr<VODMAdNetworkConfig> entry = adNetworkConfigQueue_.takeFirst();
        if (delegate_)
            delegate_->startTimingAdapter();
        const auto adapterClass = entry->adapterClass();
        if (adapterClass && adapterClass->factory)
            return entry;
        if (delegate_)
            delegate_->endTimingAdapterWithExitCode(kVODMAdapterExitCodeNoAdapter);
    }
    return nullptr;
}

// ------------------------------------------------------------ answers

void VODMAdManager::adNetworkTimeoutHandler(const std::weak_ptr<VODMAdNetworkConnectorImpl>& timedOut)
{
    const std::shared_ptr<VODMAdNetworkConnectorImpl> connector = timedOut.lock();
    // A timer of a connector that already answered or was replaced does nothing.
    if (!connector || connector != requestingConnector_)
        return;
    if (delegate_)
        delegate_->endTimingAdapterWithExitCode(kVODMAdapterExitCodeTimeout);
    resetRequestingState();
    // The adapter stops calling back, the connector is dropped unless it is the received one, and
    // the next network is tried.
    connector->askAdapterToStopBeingDelegate();
    if (connector != receivedConnector_)
        detachConnector(connector);
    requestingConnector_.reset();
    makeAdRequest();
}

// An answer from the network being asked ends the requesting state. An answer from the received
// connector, such as a banner refresh, is processed without changing that state. Any other
// connector is ignored.
bool VODMAdManager::shouldProcessResponseFromConnector(VODMAdNetworkConnectorImpl* connector)
{
    if (!connector)
        return false;
    if (requestingConnector_ && connector == requestingConnector_.get()) {
        resetRequestingState();
        return true;
    }
    return receivedConnector_ && connector == receivedConnector_.get();
}

bool VODMAdManager::adRequestReturnsFromConnectorWithView(VODMAdNetworkConnectorImpl* connector, QWidget* view)
{
    if (!shouldProcessResponseFromConnector(connector))
        return false;
    // Safe only for connectors owned by a shared_ptr; both tracked connectors are made with
    // make_shared in makeAdRequest.
    const std::shared_ptr<VODMAdNetworkConnectorImpl> answering = connector->shared_from_this();
    if (delegate_)
        delegate_->endTimingAdapterWithExitCode(kVODMAdapterExitCodeSuccess);
    // A refresh from the received connector keeps it; a new network's ad replaces it, and the old
    // one is detached.
    if (answering != receivedConnector_) {
        if (receivedConnector_)
            detachConnector(receivedConnector_);
        receivedConnector_ = answering;
    }
    // The delegate may end this manager's slot: nothing is touched after it.
    if (VODMDelegate* d = delegate_)
        d->vodmDidReceiveAd(view);
    return true;
}

bool VODMAdManager::adRequestReturnsFromConnectorWithInterstitial(VODMAdNetworkConnectorImpl* connector,
                                                                  QObject* interstitial)
{
    if (!shouldProcessResponseFromConnector(connector))
        return false;
    const std::shared_ptr<VODMAdNetworkConnectorImpl> answering = connector->shared_from_this();
    // For interstitials, success timing is recorded only when a different connector answers.
    if (answering != receivedConnector_) {
        if (delegate_)
            delegate_->endTimingAdapterWithExitCode(kVODMAdapterExitCodeSuccess);
        if (receivedConnector_)
            detachConnector(receivedConnector_);
        receivedConnector_ = answering;
    }
    if (answering == requestingConnector_)
        requestingConnector_.reset();
    if (VODMDelegate* d = delegate_)
        d->vodmDidReceiveInterstitial(interstitial);
    return true;
}

void VODMAdManager::adRequestFailedFromConnector(VODMAdNetworkConnectorImpl* connector, const platform::Error& error)
{
    // Tells a failure of the network being asked apart from one of the received connector.
    const bool wasRequesting = requestingConnector_ && connector == requestingConnector_.get();
    if (!shouldProcessResponseFromConnector(connector))
        return;
    const std::shared_ptr<VODMAdNetworkConnectorImpl> failing = connector->shared_from_this();
    // Whether the failure came from the network's own refresh.
    const bool refreshed = failing->didNetworkRefresh();
    if (wasRequesting) {
        if (failing != receivedConnector_)
            detachConnector(failing);
        requestingConnector_.reset();
    }
    if ((adType_ && adType_->isInterstitial()) || !refreshed) {
        // Another network being asked decides where the waterfall goes.
        if (!wasRequesting && requestInProgress_)
            return;
        // Records this adapter's exit code, then continues the waterfall with the next entry.
        updateAdapterTimingsForError(error);
        makeAdRequest();
        return;
    }
    // The shown banner network failed in its own refresh: its ad stays.
    if (VODMDelegate* d = delegate_)
        d->vodmBannerAdRefreshFailedWithError(
            VODRequestError::errorWithCode(kVODErrorServerError, error.localizedDescription()));
}

// ------------------------------------------------------------ state

void VODMAdManager::resetRequestingState()
{
    invalidateTimeout();
    requestInProgress_ = false;
}

void VODMAdManager::invalidateTimeout()
{
    if (adNetworkTimeoutTimer_) {
        adNetworkTimeoutTimer_->invalidate();
        adNetworkTimeoutTimer_.reset();
    }
}

void VODMAdManager::updateAdapterTimingsForError(const platform::Error& error)
{
    if (!delegate_)
        return;
    // Only the VOD domain's no-fill code counts as no fill; every other error gets the error exit
    // code.
    const bool noAd = error.domain == kVODErrorDomain && error.code == kVODErrorNoFill;
    delegate_->endTimingAdapterWithExitCode(noAd ? kVODMAdapterExitCodeNoFill : kVODMAdapterExitCodeError);
}

void VODMAdManager::reportNoFill()
{
    // Timings are read before the delegate resets them; without a delegate both parameters stay
    // empty.
    QString durations, exitCodes;
    if (delegate_) {
        durations = delegate_->adapterDurationsParameter();
        exitCodes = delegate_->adapterExitCodesParameter();
        delegate_->resetTimingAdapters();
    }
    if (!config_)
        return;
    // Pings the config's no-fill URLs, with the default template as a fallback, carrying the
    // adapter durations and exit codes.
    VODClickTrackerCollection::sharedInstance().trackMediationURLsFromTemplates(
        config_->noFillURLs(), VODMUtilities::defaultNoFillURLTemplate(), QString(), QString(), config_->qdata(),
        config_->appKey(), false, durations, exitCodes);
}

void VODMAdManager::notifyDelegateOfFailureToReceiveWithError(const platform::Error& error)
{
    if (VODMDelegate* d = delegate_)
        d->vodmDidFailToReceiveAdWithError(error);
}

void VODMAdManager::abandonRequestingAttempt()
{
    // Any makeAdRequest still queued with the old generation is dropped.
    ++generation_;
    resetRequestingState();
    // With the queue cleared, a later makeAdRequest reports no fill instead of resuming the old
    // waterfall.
    adNetworkConfigQueue_.clear();
    if (requestingConnector_ && requestingConnector_ != receivedConnector_)
        detachConnector(requestingConnector_);
    requestingConnector_.reset();
}

void VODMAdManager::detachConnector(std::shared_ptr<VODMAdNetworkConnectorImpl> connector)
{
    if (!connector)
        return;
    connector->askAdapterToStopBeingDelegate();
    connector->setVodmDelegate(nullptr);
    connector->setAdManager(nullptr);
    releaseLater(std::move(connector));
}

// ------------------------------------------------------------ public

void VODMAdManager::cancelPendingActions()
{
    // Only the timer and queued calls are stopped; connectors and the queue are kept.
    ++generation_;
    invalidateTimeout();
}

void VODMAdManager::cancel()
{
    // Nothing of the cancelled request may answer any more, and the next
    // request starts from a clean state.
    abandonRequestingAttempt();
    // The received connector is kept so its ad can still be presented or resized, but its
    // callbacks reach no one.
    if (receivedConnector_) {
        receivedConnector_->askAdapterToStopBeingDelegate();
        receivedConnector_->setVodmDelegate(nullptr);
        receivedConnector_->setAdManager(nullptr);
    }
}

bool VODMAdManager::changeAdTypeTo(const std::shared_ptr<VODAdType>& adType)
{
    if (!receivedConnector_)
        return false;
    // Only adapters that implement the resize interface can change size; otherwise the result is
    // false.
    auto* resizable = dynamic_cast<VODMAdNetworkAdapterChangeAdSize*>(receivedConnector_->adapter());
    if (!resizable)
        return false;
    // A null ad type resizes to a zero size.
    resizable->changeAdSizeTo(adType ? adType->adSize() : VODAdSize{QSizeF(0, 0), 0});
    return true;
}

void VODMAdManager::presentInterstitialFromRootViewController(platform::ViewController* rootViewController)
{
    // Does nothing without a received connector that has an adapter.
    if (receivedConnector_ && receivedConnector_->adapter())
        receivedConnector_->adapter()->presentInterstitialFromRootViewController(rootViewController);
}
