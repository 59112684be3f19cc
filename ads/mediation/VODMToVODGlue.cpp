/*
 * Bridges one slot and its mediation manager. Requests are checked against the stored
 * configuration before the waterfall runs. Mediation callbacks are then turned into slot events,
 * full-screen notifications and statistics calls. Targeting questions are answered from the slot's
 * request. The slot is held through a QPointer, so every call tolerates a slot that is gone. Where
 * a callback makes several slot calls, a local guard is re-read between them.
 */
#include "ads/mediation/VODMToVODGlue.h"

#include "ads/core/VODAd.h"
#include "ads/core/VODRequest.h"
#include "ads/core/VODRequestError.h"
#include "ads/core/VODSlot.h"
#include "ads/core/VODSlotStatistics.h"
#include "ads/mediation/VODMAdManager.h"
#include "ads/mediation/VODMAdNetworkConnector.h"
#include "ads/mediation/VODMConfig.h"
#include "ads/web/VODViewController.h"

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/NotificationCenter.h"

// A null manager posts nothing; otherwise the delete runs on a later main-queue turn, after the
// current call stack unwinds.
void VODMToVODGlue::LaterDelete::operator()(VODMAdManager* manager) const
{
    if (manager)
        platform::DispatchQueue::main().async([manager] { delete manager; });
}

VODMToVODGlue::VODMToVODGlue() : mediationManager_(new VODMAdManager)
{
    // The manager reports to this glue from here on; the destructor clears this before anything
    // else.
    mediationManager_->setDelegate(this);
}

VODMToVODGlue::~VODMToVODGlue()
{
    // Cleared before cancel, so nothing cancel triggers and nothing the manager does before its
    // deferred delete can reach this half-destroyed glue.
    mediationManager_->setDelegate(nullptr);
    mediationManager_->cancel();
}

// Null once the slot object is destroyed, or when the held object is not a VODSlot.
VODSlot* VODMToVODGlue::slot() const { return qobject_cast<VODSlot*>(slot_.data()); }

void VODMToVODGlue::setSlot(VODSlot* slot) { slot_ = slot; }

void VODMToVODGlue::cancel() { mediationManager_->cancel(); }

bool VODMToVODGlue::changeAdTypeTo(const std::shared_ptr<VODAdType>& type)
{
    VODSlot* s = slot();
    // Both the slot's current type and the new one must exist and be non-interstitial; otherwise
    // nothing is asked of the manager.
    if (!s || !s->adType() || s->adType()->isInterstitial() || !type || type->isInterstitial())
        return false;
    return mediationManager_->changeAdTypeTo(type);
}

void VODMToVODGlue::requestAdWithType(const std::shared_ptr<VODAdType>& type, const std::shared_ptr<VODMConfig>& config)
{
    // Stored before the check, because the check reads mediationConfig_; it stays stored even when
    // the request then fails.
    mediationConfig_ = config;
    if (hasConsistentMediationConfigForAdType(type))
        mediationManager_->mediateForAdType(type, config);
}

void VODMToVODGlue::failRequest(int code, const QString& message)
{
    // Passes true as the second flag, where failures reported by the waterfall pass false; with no
    // slot, nothing happens.
    if (VODSlot* s = slot())
        s->didFailToReceiveAdWithError(VODRequestError::errorWithCode(code, s->request().get(), 0, message), true,
                                       false);
}

// Checks run in a fixed order and the first failure wins: a null requested type, then a null
// configured type, then an interstitial mismatch either way, then a banner's size. For example, a
// banner request against an interstitial configuration fails with an invalid-size code and a
// message that names the requested size.
bool VODMToVODGlue::hasConsistentMediationConfigForAdType(const std::shared_ptr<VODAdType>& requested)
{
    const std::shared_ptr<VODAdType> configured = mediationConfig_ ? mediationConfig_->adType() : nullptr;
    if (!requested) {
        failRequest(kVODErrorInvalidRequest, QStringLiteral("Invalid requested VODAdType: (null)."));
        return false;
    }
    if (!configured) {
        failRequest(kVODErrorMediationDataError, QStringLiteral("Invalid mediation configuration VODAdType: (null)."));
        return false;
    }
    if (requested->isInterstitial() && !configured->isInterstitial()) {
        failRequest(kVODErrorMediationInvalidAdSize,
                    QStringLiteral("Unable to request an interstitial when mediation configuration was for %1.")
                        .arg(NSStringFromVODAdSize(configured->adSize())));
        return false;
    }
    if (!requested->isInterstitial() && configured->isInterstitial()) {
        failRequest(kVODErrorMediationInvalidAdSize,
                    QStringLiteral("Unable to request %1 when mediation configuration was for an interstitial.")
                        .arg(NSStringFromVODAdSize(requested->adSize())));
        return false;
    }
    // Interstitials carry no size to check; only banners reach the size test.
    if (requested->isInterstitial())
        return true;
    if (IsVODAdSizeValid(requested->adSize()))
        return true;
    failRequest(kVODErrorMediationInvalidAdSize, QStringLiteral("Unable to request ad with invalid size: %1.")
                                                     .arg(NSStringFromVODAdSize(requested->adSize())));
    return false;
}

void VODMToVODGlue::presentInterstitialFromRootViewController(platform::ViewController* controller)
{
    VODSlot* s = slot();
    if (s && s->adType() && s->adType()->isInterstitial())
        mediationManager_->presentInterstitialFromRootViewController(controller);
}

QString VODMToVODGlue::adapterClassName() const
{
    // Any missing link in the chain, from received connector to network config to adapter class,
    // yields an empty name.
    const auto connector = mediationManager_->receivedConnector();
    const auto network = connector ? connector->networkConfig() : nullptr;
    const auto adapterClass = network ? network->adapterClass() : nullptr;
    return adapterClass ? adapterClass->name : QString();
}

// ------------------------------------------------------------ VODMDelegate

platform::ViewController* VODMToVODGlue::viewControllerForPresentingModalView()
{
    VODSlot* s = slot();
    return s && s->slotDelegate() ? s->slotDelegate()->rootViewController() : nullptr;
}

void VODMToVODGlue::vodmDidReceiveAd(QWidget* view)
{
    // A local copy of the pointer. If a slot call destroys the slot, and this glue with it, the
    // copy still nulls out and nothing in the destroyed glue is read.
    QPointer<QObject> guard = slot_;
    if (VODSlot* s = slot())
        s->setViewForAdUsingView(view);
    if (VODSlot* s = qobject_cast<VODSlot*>(guard.data()))
        s->didReceiveValidAd();
    if (VODSlot* s = qobject_cast<VODSlot*>(guard.data()))
        s->adFinishedLoadingContent();
}

void VODMToVODGlue::vodmDidReceiveInterstitial(QObject* interstitial)
{
    // Kept through a QPointer, so mediatedInterstitial() turns null once that object is destroyed.
    mediatedInterstitial_ = interstitial;
    QPointer<QObject> guard = slot_;
    if (VODSlot* s = slot())
        s->didReceiveValidAd();
    if (VODSlot* s = qobject_cast<VODSlot*>(guard.data()))
        s->adFinishedLoadingContent();
}

void VODMToVODGlue::vodmDidFailToReceiveAdWithError(const platform::Error& error)
{
    // A single slot call, so no guard is needed.
    if (VODSlot* s = slot())
        s->didFailToReceiveAdWithError(error, false, false);
}

void VODMToVODGlue::vodmBannerAdRefreshFailedWithError(const platform::Error& error)
{
    // The refresh is recorded first, and the failure is then reported only if the slot survived
    // it.
    QPointer<QObject> guard = slot_;
    if (VODSlot* s = slot())
        s->mediatedAdNetworkAutoRefreshed();
    if (VODSlot* s = qobject_cast<VODSlot*>(guard.data()))
        s->adFailedToReceiveContentWithError(error);
}

void VODMToVODGlue::vodmWillPresentFullScreenModal()
{
    QPointer<QObject> guard = slot_;
    // The notification goes out before the slot is told, and observers may destroy the slot, hence
    // the guard.
    platform::NotificationCenter::defaultCenter().post(VODViewController::kAdModalViewControllerWillPresentFullScreen,
                                                       nullptr);
    if (VODSlot* s = qobject_cast<VODSlot*>(guard.data()))
        s->adWillPresentScreen();
}

void VODMToVODGlue::vodmWillDismissFullScreenModal()
{
    if (VODSlot* s = slot())
        s->adWillDismissScreen();
}

void VODMToVODGlue::vodmDidDismissFullScreenModal()
{
    QPointer<QObject> guard = slot_;
    platform::NotificationCenter::defaultCenter().post(VODViewController::kAdModalViewControllerDidDismissFullScreen,
                                                       nullptr);
    if (VODSlot* s = qobject_cast<VODSlot*>(guard.data()))
        s->adDidDismissScreen();
}

// Interstitial screen events reuse the full-screen modal ones, so both post the same notifications
// and slot calls.
void VODMToVODGlue::vodmWillPresentInterstitial() { vodmWillPresentFullScreenModal(); }

void VODMToVODGlue::vodmWillDismissInterstitial() { vodmWillDismissFullScreenModal(); }

void VODMToVODGlue::vodmDidDismissInterstitial() { vodmDidDismissFullScreenModal(); }

void VODMToVODGlue::vodmWillLeaveApplication()
{
    QPointer<QObject> guard = slot_;
    if (VODSlot* s = slot())
        s->adWillLeaveApplication();
    if (VODSlot* s = qobject_cast<VODSlot*>(guard.data()))
        s->willLeaveAppDueToClick();
}

bool VODMToVODGlue::vodmTestMode()
{
    VODSlot* s = slot();
    // False without a slot or a request.
    return s && s->request() && s->request()->isATestDevice();
}

std::shared_ptr<VODAdNetworkExtras> VODMToVODGlue::networkExtrasFor(const QString& className)
{
    VODSlot* s = slot();
    // Returns no extras without a slot or a request.
    if (!s || !s->request() || className.isEmpty())
        return nullptr;
    return s->request()->adNetworkExtrasFor(className);
}

int VODMToVODGlue::userGender()
{
    VODSlot* s = slot();
    // Falls back to kVODGenderUnknown when there is no slot or request.
    return s && s->request() ? s->request()->gender() : kVODGenderUnknown;
}

std::optional<QDateTime> VODMToVODGlue::userBirthday()
{
    VODSlot* s = slot();
    return s && s->request() ? s->request()->birthday() : std::nullopt;
}

std::shared_ptr<VODLocation> VODMToVODGlue::userLocation()
{
    VODSlot* s = slot();
    return s && s->request() ? s->request()->location() : nullptr;
}

std::optional<QStringList> VODMToVODGlue::userKeywords()
{
    VODSlot* s = slot();
    return s && s->request() ? s->request()->keywords() : std::nullopt;
}

std::optional<bool> VODMToVODGlue::childDirectedTreatment()
{
    VODSlot* s = slot();
    return s && s->request() ? s->request()->childDirectedTreatment() : std::nullopt;
}

void VODMToVODGlue::startTimingAdapter()
{
    // Timing calls do nothing without a slot.
    if (VODSlot* s = slot())
        s->slotStats()->startTimingAdapter();
}

void VODMToVODGlue::resetTimingAdapters()
{
    if (VODSlot* s = slot())
        s->slotStats()->resetTimingAdapters();
}

void VODMToVODGlue::endTimingAdapterWithExitCode(long exitCode)
{
    if (VODSlot* s = slot())
        s->slotStats()->endTimingAdapterWithExitCode(exitCode);
}

QString VODMToVODGlue::adapterDurationsParameter()
{
    VODSlot* s = slot();
    // A null string without a slot.
    return s ? s->slotStats()->adapterDurationsParameter() : QString();
}

QString VODMToVODGlue::adapterExitCodesParameter()
{
    VODSlot* s = slot();
    return s ? s->slotStats()->adapterExitCodesParameter() : QString();
}
