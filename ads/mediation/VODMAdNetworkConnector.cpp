/*
 * Makes one network's adapter from its configuration, answers the adapter's questions from the
 * mediation delegate, and forwards its results. On receive or fail, the banner and interstitial
 * connectors tell the ad manager; modal, dismiss and leave events go to the delegate. Impression
 * and click pings go through the shared click-tracker collection. Most answers fall back to a
 * default when no delegate is set. The user's location passes only through several gates: the
 * network's flag, the publisher's switch and a request that is not child-directed.
 */
#include "ads/mediation/VODMAdNetworkConnector.h"

#include "ads/core/VODClickTrackerCollection.h"
#include "ads/core/VODLocation.h"
#include "ads/core/VODMacros.h"
#include "ads/core/VODRequest.h"
#include "ads/mediation/VODMAdManager.h"
#include "ads/mediation/VODMAdNetworkAdapter.h"
#include "ads/mediation/VODMConfig.h"
#include "ads/mediation/VODMDelegate.h"
#include "ads/mediation/VODMUtilities.h"

#include <atomic>

namespace {
// Process-wide and off until the publisher turns it on; atomic, so the value set on any thread is
// the one read.
std::atomic<bool> g_publisherSharesLocation{false};
} // namespace

VODMAdNetworkConnectorImpl::VODMAdNetworkConnectorImpl(std::shared_ptr<VODMConfig> config,
                                                       std::shared_ptr<VODMAdNetworkConfig> networkConfig)
    : mediationConfig_(std::move(config)), networkConfig_(std::move(networkConfig))
{
    if (networkConfig_) {
        // Missing credentials count as an empty map; shareLocation_ is set from the flag that is
        // taken out.
        strippedCredentials_ = stripCredentials(networkConfig_->credentials().value_or(QVariantMap()), &shareLocation_);
        // With no registered adapter class adapter_ stays null, and every request and question to
        // the adapter is then a no-op or false.
        if (const auto adapterClass = networkConfig_->adapterClass())
            adapter_ = adapterClass->make(this);
    }
}

VODMAdNetworkConnectorImpl::~VODMAdNetworkConnectorImpl()
{
    // Both links are cleared first, so an event that comes in while the adapter stops is forwarded
    // to neither.
    vodmDelegate_ = nullptr;
    adManager_ = nullptr;
    // Runs in the body, before the adapter_ member itself is destroyed.
    if (adapter_)
        adapter_->stopBeingDelegate();
}

void VODMAdNetworkConnectorImpl::setPublisherSharesLocation(bool shares) { g_publisherSharesLocation = shares; }

bool VODMAdNetworkConnectorImpl::publisherSharesLocation() { return g_publisherSharesLocation; }

QVariantMap VODMAdNetworkConnectorImpl::stripCredentials(const QVariantMap& credentials, bool* shareLocation)
{
    QVariantMap stripped = credentials;
    const QVariant flag = stripped.take(kShareLocationKey);
    if (shareLocation)
        *shareLocation = flag.typeId() == QMetaType::QString && flag.toString() == QLatin1String("1");
    return stripped;
}

// QPointer turns null once the manager is destroyed, so later events are not forwarded.
VODMAdManager* VODMAdNetworkConnectorImpl::adManager() const { return adManager_.data(); }

void VODMAdNetworkConnectorImpl::setAdManager(VODMAdManager* manager) { adManager_ = manager; }

void VODMAdNetworkConnectorImpl::getAdFromAdapterWithType(const std::shared_ptr<VODAdType>& type)
{
    if (!type || !adapter_)
        return;
    // The adapter may fail at once, and the waterfall then move on: this
    // connector and its adapter stay until the call has returned.
    const auto self = shared_from_this();
    // Interstitial is tested first; a banner with an invalid size makes no call at all.
    if (type->isInterstitial())
        adapter_->getInterstitial();
    else if (IsVODAdSizeValid(type->adSize()))
        adapter_->getBannerWithSize(type->adSize());
}

void VODMAdNetworkConnectorImpl::askAdapterToStopBeingDelegate()
{
    if (adapter_)
        adapter_->stopBeingDelegate();
}

bool VODMAdNetworkConnectorImpl::askAdapterIsBannerAnimationOK(int animationType)
{
    return adapter_ && adapter_->isBannerAnimationOK(animationType);
}

// ------------------------------------------------------------ answers

QString VODMAdNetworkConnectorImpl::publisherId() const
{
    return networkConfig_ ? networkConfig_->publisherID() : QString();
}

bool VODMAdNetworkConnectorImpl::testMode() const { return vodmDelegate_ && vodmDelegate_->vodmTestMode(); }

std::shared_ptr<VODAdNetworkExtras> VODMAdNetworkConnectorImpl::networkExtras() const
{
    const auto adapterClass = networkConfig_ ? networkConfig_->adapterClass() : nullptr;
    // Both a missing class and a class that does not answer are logged and give no extras.
    if (!adapterClass || !adapterClass->answersNetworkExtrasClass) {
        VODMacros::pubLog(QStringLiteral("Adapter class %1 does not response to SEL: %2. Unable to retrieve network extras.")
                              .arg(adapterClass ? adapterClass->name : QStringLiteral("(null)"),
                                   QStringLiteral("networkExtrasClass")));
        return nullptr;
    }
    // An empty class name is the class's answer "none".
    if (!vodmDelegate_ || adapterClass->networkExtrasClassName.isEmpty())
        return nullptr;
    return vodmDelegate_->networkExtrasFor(adapterClass->networkExtrasClassName);
}

platform::ViewController* VODMAdNetworkConnectorImpl::viewControllerForPresentingModalView() const
{
    return vodmDelegate_ ? vodmDelegate_->viewControllerForPresentingModalView() : nullptr;
}

std::optional<bool> VODMAdNetworkConnectorImpl::childDirectedTreatment() const
{
    return vodmDelegate_ ? vodmDelegate_->childDirectedTreatment() : std::nullopt;
}

// With no delegate the gender is 0.
int VODMAdNetworkConnectorImpl::userGender() const { return vodmDelegate_ ? vodmDelegate_->userGender() : 0; }

std::optional<QDateTime> VODMAdNetworkConnectorImpl::userBirthday() const
{
    return vodmDelegate_ ? vodmDelegate_->userBirthday() : std::nullopt;
}

std::shared_ptr<VODLocation> VODMAdNetworkConnectorImpl::sharedLocation() const
{
    // Location is shared only when the network's credentials, the publisher's switch and a
    // delegate all allow it.
    if (!shareLocation_ || !publisherSharesLocation() || !vodmDelegate_)
        return nullptr;
    // An unknown child-directed setting counts as not child-directed.
    if (vodmDelegate_->childDirectedTreatment().value_or(false))
        return nullptr;
    return vodmDelegate_->userLocation();
}

std::shared_ptr<VODLocation> VODMAdNetworkConnectorImpl::preciseLocation() const
{
    auto location = sharedLocation();
    // An imprecise location yields null here, so userHasLocation is false and the coordinates are
    // 0.0. The description below still uses the non-precise location.
    return location && location->isPreciseLocation() ? location : nullptr;
}

bool VODMAdNetworkConnectorImpl::userHasLocation() const { return preciseLocation() != nullptr; }

double VODMAdNetworkConnectorImpl::userLatitude() const
{
    const auto location = preciseLocation();
    return location ? double(location->latitude()) : 0.0;
}

double VODMAdNetworkConnectorImpl::userLongitude() const
{
    const auto location = preciseLocation();
    return location ? double(location->longitude()) : 0.0;
}

double VODMAdNetworkConnectorImpl::userLocationAccuracyInMeters() const
{
    const auto location = preciseLocation();
    return location ? double(location->accuracy()) : 0.0;
}

QString VODMAdNetworkConnectorImpl::userLocationDescription() const
{
    const auto location = sharedLocation();
    return location ? location->locationDescription() : QString();
}

std::optional<QStringList> VODMAdNetworkConnectorImpl::userKeywords() const
{
    return vodmDelegate_ ? vodmDelegate_->userKeywords() : std::nullopt;
}

// ------------------------------------------------------------ pings

void VODMAdNetworkConnectorImpl::pingMediationURLs(const std::optional<QStringList>& templates,
                                                   const QString& defaultTemplate, const QString& durations,
                                                   const QString& exitCodes)
{
    // Without both configurations no ping is sent.
    if (!mediationConfig_ || !networkConfig_)
        return;
    // didNetworkRefresh_ goes along so a banner's own refresh is told apart from its first
    // delivery.
    VODClickTrackerCollection::sharedInstance().trackMediationURLsFromTemplates(
        templates, defaultTemplate, networkConfig_->networkID(), networkConfig_->allocationID(),
        mediationConfig_->qdata(), mediationConfig_->appKey(), didNetworkRefresh_, durations, exitCodes);
}

void VODMAdNetworkConnectorImpl::reportImpression()
{
    QString durations, exitCodes;
    // Durations and exit codes are read before the delegate is asked to reset its timings; with no
    // delegate both stay empty.
    if (vodmDelegate_) {
        durations = vodmDelegate_->adapterDurationsParameter();
        exitCodes = vodmDelegate_->adapterExitCodesParameter();
        vodmDelegate_->resetTimingAdapters();
    }
    // The network's impression URLs take precedence; the mediation-wide ones are the fallback, and
    // the default template is passed in either case.
    std::optional<QStringList> templates = networkConfig_ ? networkConfig_->impressionURLs() : std::nullopt;
    if (!templates && mediationConfig_)
        templates = mediationConfig_->impressionURLs();
    pingMediationURLs(templates, VODMUtilities::defaultImpressionURLTemplate(), durations, exitCodes);
}

void VODMAdNetworkConnectorImpl::reportClick()
{
    // Only the first click on a delivered ad is pinged; clicked_ is cleared on each new delivery.
    if (clicked_)
        return;
    clicked_ = true;
    pingMediationURLs(mediationConfig_ ? mediationConfig_->clickURLs() : std::nullopt,
                      VODMUtilities::defaultClickURLTemplate(), QString(), QString());
}

// ------------------------------------------------------------ banner events

void VODMAdNetworkConnectorBanner::adapterDidReceiveAdView(VODMAdNetworkAdapter* adapter, QWidget* view)
{
    if (!isOwn(adapter))
        return;
    // The manager may let go of this connector during the call below, so a strong reference keeps
    // it alive until return.
    const auto self = shared_from_this();
    // The first delivery sees didNetworkReturn_ false, so refresh is false. Every later delivery
    // or failure gives true.
    didNetworkRefresh_ = didNetworkReturn_;
    didNetworkReturn_ = true;
    clicked_ = false;
    VODMAdManager* manager = adManager();
    // An answer the waterfall no longer hears was never shown.
    if (manager && manager->adRequestReturnsFromConnectorWithView(this, view))
        reportImpression();
}

void VODMAdNetworkConnectorBanner::adapterDidFailAd(VODMAdNetworkAdapter* adapter, const platform::Error& error)
{
    if (!isOwn(adapter))
        return;
    const auto self = shared_from_this();
    // A failure also counts as a return, so the next delivery is pinged as a refresh.
    didNetworkRefresh_ = didNetworkReturn_;
    didNetworkReturn_ = true;
    if (VODMAdManager* manager = adManager())
        manager->adRequestFailedFromConnector(this, error);
}

void VODMAdNetworkConnectorBanner::adapterClickDidOccurInBanner(VODMAdNetworkAdapter* adapter, QWidget*)
{
    // Clicks are counted only from this connector's own adapter.
    if (isOwn(adapter))
        reportClick();
}

void VODMAdNetworkConnectorBanner::adapterWillPresentFullScreenModal(VODMAdNetworkAdapter*)
{
    // Modal events skip the isOwn check. Opening a modal counts as a click, after the delegate has
    // been told.
    const auto self = shared_from_this();
    if (VODMDelegate* d = vodmDelegate())
        d->vodmWillPresentFullScreenModal();
    reportClick();
}

void VODMAdNetworkConnectorBanner::adapterWillDismissFullScreenModal(VODMAdNetworkAdapter*)
{
    if (VODMDelegate* d = vodmDelegate())
        d->vodmWillDismissFullScreenModal();
}

void VODMAdNetworkConnectorBanner::adapterDidDismissFullScreenModal(VODMAdNetworkAdapter*)
{
    if (VODMDelegate* d = vodmDelegate())
        d->vodmDidDismissFullScreenModal();
}

void VODMAdNetworkConnectorBanner::adapterWillLeaveApplication(VODMAdNetworkAdapter*)
{
    const auto self = shared_from_this();
    if (VODMDelegate* d = vodmDelegate())
        d->vodmWillLeaveApplication();
    reportClick();
}

// ------------------------------------------------------ interstitial events

void VODMAdNetworkConnectorInterstitial::adapterDidReceiveInterstitial(VODMAdNetworkAdapter* adapter,
                                                                       QObject* interstitial)
{
    if (!isOwn(adapter))
        return;
    const auto self = shared_from_this();
    clicked_ = false;
    // The manager's answer is not used; an interstitial's impression is sent when it is presented,
    // not when it arrives.
    if (VODMAdManager* manager = adManager())
        manager->adRequestReturnsFromConnectorWithInterstitial(this, interstitial);
}

void VODMAdNetworkConnectorInterstitial::adapterDidFailInterstitial(VODMAdNetworkAdapter* adapter,
                                                                    const platform::Error& error)
{
    if (!isOwn(adapter))
        return;
    const auto self = shared_from_this();
    if (VODMAdManager* manager = adManager())
        manager->adRequestFailedFromConnector(this, error);
}

void VODMAdNetworkConnectorInterstitial::adapterWillPresentInterstitial(VODMAdNetworkAdapter*)
{
    const auto self = shared_from_this();
    if (VODMDelegate* d = vodmDelegate())
        d->vodmWillPresentInterstitial();
    // The impression follows the delegate's will-present call.
    reportImpression();
}

void VODMAdNetworkConnectorInterstitial::adapterWillDismissInterstitial(VODMAdNetworkAdapter*)
{
    // Recorded so that a did-dismiss with no will-dismiss before it can send the will-dismiss
    // first.
    calledWillDismissInterstitial_ = true;
    if (VODMDelegate* d = vodmDelegate())
        d->vodmWillDismissInterstitial();
}

void VODMAdNetworkConnectorInterstitial::adapterDidDismissInterstitial(VODMAdNetworkAdapter* adapter)
{
    const auto self = shared_from_this();
    // Sends the missing will-dismiss so the delegate always sees will before did.
    if (!calledWillDismissInterstitial_)
        adapterWillDismissInterstitial(adapter);
    if (VODMDelegate* d = vodmDelegate())
        d->vodmDidDismissInterstitial();
}

void VODMAdNetworkConnectorInterstitial::adapterWillLeaveApplication(VODMAdNetworkAdapter*)
{
    // Unlike the banner connector, leaving the application here sends no click ping.
    if (VODMDelegate* d = vodmDelegate())
        d->vodmWillLeaveApplication();
}
