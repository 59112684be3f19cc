/*
 * loadRequest replaces any run in progress with a fresh hidden banner whose delegate and app-event
 * delegate are this loader. The banner's load arms the configuration timer, the app event carries
 * the configuration, and loadAssetsForAdConfiguration turns it into a native ad whose asset
 * callbacks end the run. Two members mark a run: loadingBannerView_ until the event arrives or the
 * run ends, then loadingNativeAd_ until the assets are done. Each callback first checks that it
 * concerns the current banner or ad, so reports from a replaced run are dropped. Every failure
 * goes through failedToLoadAdWithError, which cancels before it reports.
 */
#include "ads/mediation/VODAppEventAdLoader.h"

#include "ads/core/NSString+VODJSONAdditions.h"
#include "ads/core/VODAdSize.h"
#include "ads/core/VODRequest.h"
#include "ads/core/VODRequestError.h"
#include "ads/core/VODSlot.h"
#include "ads/mediation/VEZBannerView.h"

namespace {

const QString kMalformedAdData = QStringLiteral("Received malformed ad data.");
const QString kInvalidAdResponse = QStringLiteral("Received invalid ad response.");

} // namespace

VODAppEventAdLoader::VODAppEventAdLoader(const QString& adUnitID, platform::ViewController* rootViewController,
                                         const QList<const VODNativeAdFormat*>& adTypes, QObject* parent)
    : QObject(parent), adUnitID_(adUnitID), rootViewController_(rootViewController), adTypes_(adTypes)
{
}

VODAppEventAdLoader::~VODAppEventAdLoader()
{
    // cancel detaches the banner and the ad, so neither calls back into the loader once it is
    // gone.
    cancel();
    delegate_.set(nullptr);
}

VEZBannerView* VODAppEventAdLoader::loadingBannerView() const { return loadingBannerView_.data(); }

bool VODAppEventAdLoader::isLoadingBanner(const VODBannerView& banner) const
{
    // Compares addresses, so a banner from an earlier, replaced load never matches.
    return loadingBannerView_ && static_cast<const VODBannerView*>(loadingBannerView_.data()) == &banner;
}

// ------------------------------------------------------------ loading

void VODAppEventAdLoader::loadRequest(const std::shared_ptr<VODRequest>& request)
{
    // A run already in progress is dropped silently and gets no report.
    cancel();
    VEZBannerView* banner = VEZBannerView::initWithAdSize(kVODAdSizeBanner);
    banner->setAdUnitID(adUnitID_);
    banner->setRootViewController(rootViewController_);
    // Loading the hidden creative is no impression.
    banner->setEnableManualImpressions(true);
    banner->setDelegate(this);
    banner->setAppEventDelegate(this);
    loadingBannerView_ = banner;

    QVariantList formatParameters;
    // Each format adds the request parameters it builds for the loader the delegate names. With no
    // delegate or no loader nothing is added, and formats that return an empty map are left out.
    for (const VODNativeAdFormat* format : adTypes_) {
        VODAppEventAdLoaderDelegate* d = delegate_.get();
        VODAdLoader* adLoader = d ? d->adLoaderForAppEventAdLoader(*this) : nullptr;
        if (!format || !adLoader)
            continue;
        const QVariantMap parameters = format->requestParametersForAdLoader(adLoader);
        if (!parameters.isEmpty())
            formatParameters.append(parameters);
    }
    // The caller's request is copied, so setting the format parameters and response type leaves it
    // unchanged. With no request a fresh one is used.
    const std::shared_ptr<VODRequest> copy = request ? request->copy() : VODRequest::request();
    copy->setFormatParameters(formatParameters);
    copy->setResponseType(1);
    banner->loadRequest(copy);
}

void VODAppEventAdLoader::cancel()
{
    cancelBannerView();
    cancelNativeAd();
}

std::shared_ptr<QObject> VODAppEventAdLoader::takeBannerView()
{
    // The configuration timer ends with the banner, whether the event arrived or the run was
    // cancelled.
    if (configurationTimeout_) {
        configurationTimeout_->invalidate();
        configurationTimeout_.reset();
    }
    VEZBannerView* banner = loadingBannerView_.data();
    loadingBannerView_ = nullptr;
    if (!banner)
        return nullptr;
    // Hooks are cleared only while they still point at this loader.
    if (banner->delegate() == this)
        banner->setDelegate(nullptr);
    if (banner->appEventDelegate() == this)
        banner->setAppEventDelegate(nullptr);
    // The deleter defers deletion to the event loop. cancelBannerView discards the returned
    // pointer, so there the banner is scheduled for deletion at once. An ad holding the pointer
    // keeps the banner until it lets go.
    return std::shared_ptr<QObject>(banner, [](QObject* o) { o->deleteLater(); });
}

void VODAppEventAdLoader::cancelBannerView() { takeBannerView(); }

void VODAppEventAdLoader::cancelNativeAd()
{
    if (!loadingNativeAd_)
        return;
    if (loadingNativeAd_->loadingDelegate() == this)
        loadingNativeAd_->setLoadingDelegate(nullptr);
    loadingNativeAd_.reset();
}

// ------------------------------------------------------------ the hidden banner

void VODAppEventAdLoader::adViewDidReceiveAd(VODBannerView& banner)
{
    if (!isLoadingBanner(banner))
        return;
    // The timer keeps a guarded pointer to this banner. If the banner was deleted meanwhile the
    // timer does nothing, and if a new load replaced it, isLoadingBanner drops the failure.
    QPointer<VEZBannerView> loaded = loadingBannerView_;
    if (configurationTimeout_)
        configurationTimeout_->invalidate();
    // A second successful load of the same banner restarts the 5-second wait.
    configurationTimeout_ = vod_scheduledTimerWithTimeInterval(
        kConfigurationTimeoutSeconds, this,
        [loaded](QObject* target, VODTimer&) {
            if (!loaded)
                return;
            static_cast<VODAppEventAdLoader*>(target)->adViewDidFailToReceiveAdWithError(
                *loaded, VODRequestError::errorWithCode(kVODErrorTimeout, QStringLiteral("Failed to receive ad configuration.")));
        },
        QVariant(), false);
}

void VODAppEventAdLoader::adViewDidFailToReceiveAdWithError(VODBannerView& banner, const platform::Error& error)
{
    if (isLoadingBanner(banner))
        failedToLoadAdWithError(error);
}

void VODAppEventAdLoader::adViewDidReceiveAppEvent(VEZBannerView& banner, const QString& name,
                                                   const std::optional<QString>& info)
{
    if (!isLoadingBanner(banner))
        return;
    std::optional<QVariant> decoded;
    if (info)
        decoded = vod_decodedJSONObjectError(*info);
    // Each of these fails the load: a missing info, info that is not JSON, a JSON value other than
    // an object, or any event name other than native_ad_content. So any other event during a load
    // ends it.
    if (name != kNativeAdContentEvent || !decoded || decoded->typeId() != QMetaType::QVariantMap) {
        failedToLoadAdWithError(VODRequestError::errorWithCode(kVODErrorInternalError, kMalformedAdData));
        return;
    }
    // Slot and unit are read before takeBannerView drops the loader's pointer. The banner itself
    // stays alive in owner.
    VODSlot* slot = banner.slot();
    const QString adUnitID = banner.adUnitID();
    // From here the banner only serves the ad's clicks: the time-out is over.
    std::shared_ptr<QObject> owner = takeBannerView();
    loadAssetsForAdConfiguration(decoded->toMap(), adUnitID, slot, std::move(owner));
}

// ------------------------------------------------------------ the native ad

void VODAppEventAdLoader::loadAssetsForAdConfiguration(const QVariantMap& configuration, const QString&, VODSlot* slot,
                                                       std::shared_ptr<QObject> slotOwner)
{
    const VODNativeAdFormat* format = VODNativeAd::classFromAdConfigurationDictionary(configuration);
    // The configuration must name one of the formats this loader was made with. A known format
    // that was not requested fails as an invalid response.
    if (!format || !adTypes_.contains(format)) {
        failedToLoadAdWithError(VODRequestError::errorWithCode(kVODErrorInternalError, kInvalidAdResponse));
        return;
    }
    const std::optional<QVariantMap> adObject = VODNativeAd::firstAdObjectInAdConfigurationDictionary(configuration);
    // Only the first ad object in the configuration becomes an ad.
    const std::shared_ptr<VODNativeAd> ad = adObject ? format->make(*adObject) : nullptr;
    if (!ad) {
        failedToLoadAdWithError(VODRequestError::errorWithCode(kVODErrorInternalError, kMalformedAdData));
        return;
    }
    ad->setAdUnitID(adUnitID_);
    ad->setRootViewController(rootViewController_);
    ad->setLoadingDelegate(this);
    // The creative's screens reach the publisher through the ad.
    if (auto* banner = qobject_cast<VODBannerView*>(slotOwner.get()))
        banner->setDelegate(ad.get());
    ad->setSlot(slot, std::move(slotOwner));
    // Stored before loadAssets, so a completion reported during loadAssets still matches.
    loadingNativeAd_ = ad;
    ad->loadAssets();
}

void VODAppEventAdLoader::nativeAdDidFinishLoadingAssets(VODNativeAd& ad)
{
    if (!loadingNativeAd_ || loadingNativeAd_.get() != &ad)
        return;
    // The ad is kept before cancelNativeAd resets the member and unhooks the loader. The delegate
    // therefore gets a live ad while the loader is already idle.
    const std::shared_ptr<VODNativeAd> finished = loadingNativeAd_;
    cancelNativeAd();
    if (VODAppEventAdLoaderDelegate* d = delegate_.get())
        d->appEventAdLoaderDidReceiveAd(*this, finished);
}

void VODAppEventAdLoader::nativeAdDidFailToLoadRequiredAssets(VODNativeAd& ad)
{
    if (!loadingNativeAd_ || loadingNativeAd_.get() != &ad)
        return;
    failedToLoadAdWithError(
        VODRequestError::errorWithCode(kVODErrorNetworkError, QStringLiteral("Couldn't load native ad assets.")));
}

void VODAppEventAdLoader::failedToLoadAdWithError(const std::optional<platform::Error>& error)
{
    cancel();
    // A missing error becomes a generic network error, so the delegate always receives one.
    const platform::Error reported =
        error ? *error : VODRequestError::errorWithCode(kVODErrorNetworkError, QStringLiteral("Couldn't load ad."));
    if (VODAppEventAdLoaderDelegate* d = delegate_.get())
        d->appEventAdLoaderDidFailToReceiveAdWithError(*this, reported);
}
