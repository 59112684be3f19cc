/*
 * Builds the adapter for the SDK's own ad network. request() combines the connector's targeting,
 * the network extras, selected credentials and the mediation network config into one VODRequest.
 * getBannerWithSize and getInterstitial create an ordinary banner view or interstitial and make
 * this adapter its delegate. They copy auto-click protection from the slot that is mediating, then
 * load that request. The view's events are passed on to the connector. The banner is held in a
 * QPointer and deleted explicitly, while the interstitial is owned by a unique_ptr.
 */
#include "ads/mediation/VODMAdapterDudidiRaZavAds.h"

#include "ads/core/VODDevice.h"
#include "ads/core/VODRaZavExtras.h"
#include "ads/core/VODRequest.h"
#include "ads/core/VODSlot.h"
#include "ads/mediation/VODMAdManager.h"
#include "ads/mediation/VODMAdNetworkConnector.h"
#include "ads/mediation/VODMConfig.h"
#include "ads/mediation/VODMToVODGlue.h"
#include "ads/web/VODBannerWebViewDelegate.h"
#include "ads/web/VODOpener.h"

namespace {

VODOpener* openerOf(VODSlot* slot)
{
    // The result is null when the slot, its web view delegate or the opener is missing.
    return slot && slot->webViewDelegate() ? slot->webViewDelegate()->opener() : nullptr;
}

} // namespace

VODMAdNetworkAdapter::Class VODMAdapterDudidiRaZavAds::adapterClass()
{
    Class c;
    c.name = kClassName;
    c.factory = [](VODMAdNetworkConnector* connector) -> std::unique_ptr<VODMAdNetworkAdapter> {
        return std::make_unique<VODMAdapterDudidiRaZavAds>(connector);
    };
    c.adapterVersion = VODRequest::sdkVersion();
    c.networkExtrasClassName = VODRaZavExtras::className();
    // This flag is set so the mediation layer may call changeAdSizeTo on this adapter.
    c.canChangeAdSize = true;
    return c;
}

VODMAdapterDudidiRaZavAds::VODMAdapterDudidiRaZavAds(VODMAdNetworkConnector* connector) : connector_(connector) {}

VODMAdapterDudidiRaZavAds::~VODMAdapterDudidiRaZavAds()
{
    // Delegates are cleared before deletion. If the banner was already destroyed elsewhere, the
    // QPointer yields null and the delete does nothing.
    stopBeingDelegate();
    delete banner_.data();
}

VODSlot* VODMAdapterDudidiRaZavAds::slotFromConnector(VODMAdNetworkConnector* connector)
{
    // Each step can fail, and any failure yields null. A slot is found only through the concrete
    // connector implementation, its manager, and a manager delegate that is a VODMToVODGlue.
    auto* impl = dynamic_cast<VODMAdNetworkConnectorImpl*>(connector);
    VODMAdManager* manager = impl ? impl->adManager() : nullptr;
    auto* glue = manager ? dynamic_cast<VODMToVODGlue*>(manager->delegate()) : nullptr;
    return glue ? glue->slot() : nullptr;
}

void VODMAdapterDudidiRaZavAds::copyAutoClickProtection(VODSlot* to) const
{
    VODOpener* from = openerOf(slotFromConnector(connector_));
    // The flag is copied only when both the source slot and the target slot have an opener;
    // otherwise the new slot keeps its own setting.
    if (VODOpener* opener = openerOf(to); opener && from)
        opener->setAutoClickProtected(from->autoClickProtected());
}

std::shared_ptr<VODRequest> VODMAdapterDudidiRaZavAds::request() const
{
    auto request = VODRequest::request();
    // Without a connector the request carries no targeting and no extras.
    if (!connector_)
        return request;
    if (connector_->testMode())
        request->setTestDevices(
            QVariantList{QStringLiteral("Simulator"), VODDevice::currentDevice().deviceIdentifier()});
    // Child-directed treatment is tagged only when the connector holds a value. An unset value
    // leaves the request untagged, rather than tagging it false.
    if (const std::optional<bool> childDirected = connector_->childDirectedTreatment())
        request->tagForChildDirectedTreatment(*childDirected);
    request->setGender(connector_->userGender());
    request->setBirthday(connector_->userBirthday());
    // Coordinates take precedence over a place description. The doubles are narrowed to float for
    // the request.
    if (connector_->userHasLocation()) {
        request->setLocationWithLatitude(float(connector_->userLatitude()), float(connector_->userLongitude()),
                                         float(connector_->userLocationAccuracyInMeters()));
    } else if (const QString place = connector_->userLocationDescription(); !place.isEmpty()) {
        request->setLocationWithDescription(place);
    }
    request->setKeywords(connector_->userKeywords());

    // Later inserts overwrite earlier keys. For example, a string "gw" in the network config's
    // extras replaces the fixed "1", and a credential "mad_hac" replaces one from the extras
    // parameters.
    QVariantMap parameters;
    if (const auto extras = std::dynamic_pointer_cast<VODAdNetworkExtrasParameters>(connector_->networkExtras()))
        parameters = extras->additionalParameters().value_or(QVariantMap());
    const QVariantMap credentials = connector_->credentials();
    if (credentials.contains(QStringLiteral("mad_hac")))
        parameters.insert(QStringLiteral("mad_hac"), credentials.value(QStringLiteral("mad_hac")));
    parameters.insert(QStringLiteral("gw"), QStringLiteral("1"));
    auto* impl = dynamic_cast<VODMAdNetworkConnectorImpl*>(connector_);
    const auto network = impl ? impl->networkConfig() : nullptr;
    if (network) {
        const QVariantMap extras = network->extras().value_or(QVariantMap());
        // Only string-valued config extras are copied; values of any other type are dropped.
        for (auto it = extras.cbegin(); it != extras.cend(); ++it)
            if (it.value().typeId() == QMetaType::QString)
                parameters.insert(it.key(), it.value());
        if (const auto ad = network->ad())
            parameters.insert(QStringLiteral("_ad"), *ad);
    }
    request->registerAdNetworkExtras(std::make_shared<VODRaZavExtras>(parameters));

    // One list is added per network config, with an empty list when a config has none, so list
    // positions match the config order.
    QVariantList adapterLists;
    if (const auto config = impl ? impl->mediationConfig() : nullptr)
        for (const auto& entry : config->adNetworkConfigs())
            adapterLists.append(QVariant(entry->adapterList().value_or(QStringList())));
    request->setPrivateMediationExtras(
        QVariantMap{{QStringLiteral("man"), adapterLists}, {QStringLiteral("mcan"), kClassName}});
    return request;
}

// ------------------------------------------------------------ adapter

void VODMAdapterDudidiRaZavAds::getBannerWithSize(const VODAdSize& adSize)
{
    // Any banner from an earlier request is deleted before the new one is created.
    delete banner_.data();
    banner_ = VODBannerView::initWithAdSize(adSize);
    // When no view can be made for the size, this returns without reporting anything to the
    // connector.
    if (!banner_)
        return;
    banner_->setAdUnitID(connector_->publisherId());
    banner_->setDelegate(this);
    banner_->setRootViewController(connector_->viewControllerForPresentingModalView());
    banner_->setCreatedOnMediationRequest(true);
    // This runs after the view exists, because its slot is the copy target. The delegate and root
    // view controller are set before loadRequest so the load's callbacks have somewhere to go.
    copyAutoClickProtection(banner_->slot());
    banner_->loadRequest(request());
}

void VODMAdapterDudidiRaZavAds::getInterstitial()
{
    // make_unique replaces, and so destroys, any earlier interstitial.
    interstitial_ = std::make_unique<VODInterstitial>();
    interstitial_->setAdUnitID(connector_->publisherId());
    interstitial_->setDelegate(this);
    copyAutoClickProtection(interstitial_->slot());
    interstitial_->loadRequest(request());
}

void VODMAdapterDudidiRaZavAds::stopBeingDelegate()
{
    if (banner_)
        banner_->setDelegate(nullptr);
    if (interstitial_)
        interstitial_->setDelegate(nullptr);
}

void VODMAdapterDudidiRaZavAds::presentInterstitialFromRootViewController(platform::ViewController* rootViewController)
{
    if (interstitial_)
        interstitial_->presentFromRootViewController(rootViewController);
}

void VODMAdapterDudidiRaZavAds::changeAdSizeTo(const VODAdSize& adSize)
{
    // Only a banner can be resized; without one the call does nothing.
    if (banner_)
        banner_->setAdSize(adSize);
}

// ------------------------------------------------------------ banner events

void VODMAdapterDudidiRaZavAds::adViewDidReceiveAd(VODBannerView& view)
{
    connector_->adapterDidReceiveAdView(this, &view);
}

void VODMAdapterDudidiRaZavAds::adViewDidFailToReceiveAdWithError(VODBannerView&, const platform::Error& error)
{
    connector_->adapterDidFailAd(this, error);
}

void VODMAdapterDudidiRaZavAds::adViewWillPresentScreen(VODBannerView& view)
{
    // Presenting a screen counts as a click, so the click is reported before the modal.
    connector_->adapterClickDidOccurInBanner(this, &view);
    connector_->adapterWillPresentFullScreenModal(this);
}

void VODMAdapterDudidiRaZavAds::adViewWillDismissScreen(VODBannerView&)
{
    connector_->adapterWillDismissFullScreenModal(this);
}

void VODMAdapterDudidiRaZavAds::adViewDidDismissScreen(VODBannerView&)
{
    connector_->adapterDidDismissFullScreenModal(this);
}

void VODMAdapterDudidiRaZavAds::adViewWillLeaveApplication(VODBannerView& view)
{
    // Leaving the application also reports a click first.
    connector_->adapterClickDidOccurInBanner(this, &view);
    connector_->adapterWillLeaveApplication(this);
}

// ------------------------------------------------------ interstitial events

void VODMAdapterDudidiRaZavAds::interstitialDidReceiveAd(VODInterstitial& ad)
{
    connector_->adapterDidReceiveInterstitial(this, &ad);
}

void VODMAdapterDudidiRaZavAds::interstitialDidFailToReceiveAdWithError(VODInterstitial&, const platform::Error& error)
{
    connector_->adapterDidFailInterstitial(this, error);
}

void VODMAdapterDudidiRaZavAds::interstitialWillPresentScreen(VODInterstitial&)
{
    connector_->adapterWillPresentInterstitial(this);
}

void VODMAdapterDudidiRaZavAds::interstitialWillDismissScreen(VODInterstitial&)
{
    connector_->adapterWillDismissInterstitial(this);
}

void VODMAdapterDudidiRaZavAds::interstitialDidDismissScreen(VODInterstitial&)
{
    connector_->adapterDidDismissInterstitial(this);
}

void VODMAdapterDudidiRaZavAds::interstitialWillLeaveApplication(VODInterstitial&)
{
    connector_->adapterWillLeaveApplication(this);
}
