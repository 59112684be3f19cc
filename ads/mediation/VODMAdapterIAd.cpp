/*
 * Connects the waterfall's connector to the platform's ad network. A banner request is checked
 * against the sizes the network accepts for the device kind. The adapter then creates a banner
 * view, keeps it with the requested size and sets whether it lays out in portrait or landscape.
 * The adapter is delegate of its banner view and its interstitial, and forwards their load,
 * failure, click and dismissal events to the connector. Interstitials are created only on tablets
 * and presented only while loaded; once they fail or unload, they are deleted on a later
 * main-queue turn.
 */
#include "ads/mediation/VODMAdapterIAd.h"

#include "ads/core/NSError+VODInternalErrorAdditions.h"
#include "ads/core/VODRequestError.h"
#include "ads/mediation/VODMAdNetworkConnector.h"

#include "platform/foundation/DeviceInfo.h"
#include "platform/foundation/Dispatch.h"

#include <QSizeF>

namespace {

// Tablet means the pad idiom reported by the device info. Every other idiom counts as a phone,
// which decides the accepted banner sizes and whether interstitials are allowed at all.
bool isTablet() { return platform::DeviceInfo::shared().userInterfaceIdiom() == platform::DeviceInfo::IdiomPad; }

// Exact floating-point equality: 320.0 x 50.0 matches (320, 50), while 320.5 x 50 matches nothing,
// so callers compare only against whole-number sizes.
bool sizeIs(const QSizeF& size, double width, double height) { return size.width() == width && size.height() == height; }

} // namespace

// Registration entry: the factory builds one adapter per connector, and canChangeAdSize marks that
// changeAdSizeTo may be used on this adapter.
VODMAdNetworkAdapter::Class VODMAdapterIAd::adapterClass()
{
    Class c;
    c.name = kClassName;
    c.factory = [](VODMAdNetworkConnector* connector) -> std::unique_ptr<VODMAdNetworkAdapter> {
        return std::make_unique<VODMAdapterIAd>(connector);
    };
    c.adapterVersion = adapterVersion();
    c.canChangeAdSize = true;
    return c;
}

QString VODMAdapterIAd::adapterVersion()
{
    return QStringLiteral("Oct  4 2012").remove(QLatin1Char(' '));
}

// Whether the banner view supports ad types is read once, here. It picks the creation path in
// getBannerWithSize and decides whether a medium rectangle is accepted on tablets.
VODMAdapterIAd::VODMAdapterIAd(VODMAdNetworkConnector* connector)
    : connector_(connector), useIOS6API_(platform::AdNetwork::shared().bannerViewHasAdTypes())
{
}

VODMAdapterIAd::~VODMAdapterIAd()
{
    // Delegates are cleared before the deletes below, so the views lose their link to this adapter
    // before they go away.
    stopBeingDelegate();
    delete adView_.data();
    delete interstitialAd_.data();
}

void VODMAdapterIAd::failBanner(const QString& message)
{
    // Banner failures reach the connector as an error in the adapter's domain with the
    // invalid-ad-size code and the given message.
    connector_->adapterDidFailAd(this, vod_errorWithDomain(kVODErrorDomain, kVODErrorMediationInvalidAdSize, message));
}

void VODMAdapterIAd::failInterstitial(int code, const QString& message)
{
    connector_->adapterDidFailInterstitial(this, vod_errorWithDomain(kVODErrorDomain, code, message));
}

// ------------------------------------------------------------ banners

bool VODMAdapterIAd::usePortraitIdentifier() const
{
    // Portrait covers 320x50 and the two 768-wide tablet sizes. Every other kept size, such as
    // 480x32, 1024x90 or 300x250, is laid out as landscape.
    const QSizeF size = CGSizeFromVODAdSize(adSize_);
    return sizeIs(size, 320, 50) || sizeIs(size, 768, 66) || sizeIs(size, 768, 90);
}

void VODMAdapterIAd::adjustADBannerToAdSize()
{
    // adView_ is a guarded pointer, so a view deleted elsewhere reads as null here and the call
    // does nothing.
    if (adView_)
        adView_->setCurrentContentSizeIdentifier(usePortraitIdentifier()
                                                     ? platform::AdBannerView::ContentSizeIdentifierPortrait
                                                     : platform::AdBannerView::ContentSizeIdentifierLandscape);
}

void VODMAdapterIAd::getBannerWithSize(const VODAdSize& adSize)
{
    platform::AdNetwork& network = platform::AdNetwork::shared();
    // Without banner view support the request fails before any size check.
    if (!network.hasBannerView()) {
        failBanner(QStringLiteral("iAd Framework not present, are you running on iOS 3.x or below?"));
        return;
    }
    const QSizeF size = CGSizeFromVODAdSize(adSize);
    const bool mediumRectangle = sizeIs(size, 300, 250);
    // Tablets accept 768 or 1024 wide by 66 or 90 high, plus 300x250 only when ad types exist.
    // Phones accept 320x50, 480x32 or 568x32. For example, 300x250 fails on a phone, and also on a
    // tablet without ad types.
    if (isTablet()) {
        const bool accepted = sizeIs(size, 768, 66) || sizeIs(size, 1024, 66) || sizeIs(size, 768, 90) ||
                              sizeIs(size, 1024, 90) || (mediumRectangle && useIOS6API_);
        if (!accepted) {
            failBanner(QStringLiteral("Invalid size (%1) for iAd on tablet.").arg(NSStringFromVODAdSize(adSize)));
            return;
        }
    } else if (!sizeIs(size, 320, 50) && !sizeIs(size, 480, 32) && !sizeIs(size, 568, 32)) {
        failBanner(QStringLiteral("Invalid size (%1) for iAd on phone.").arg(NSStringFromVODAdSize(adSize)));
        return;
    }

    platform::AdBannerView* view = nullptr;
    // With ad types, the view is built for the banner or medium-rectangle type. Otherwise it gets
    // an empty frame and both content size identifiers, so adjustADBannerToAdSize can switch
    // between them later.
    if (useIOS6API_) {
        view = network.createBannerView(mediumRectangle ? platform::AdBannerView::AdTypeMediumRectangle
                                                        : platform::AdBannerView::AdTypeBanner);
    } else {
        view = network.createBannerViewWithFrame(QRectF());
        if (view)
            view->setRequiredContentSizeIdentifiers({platform::AdBannerView::ContentSizeIdentifierPortrait,
                                                     platform::AdBannerView::ContentSizeIdentifierLandscape});
    }
    // Either creation call may return null, which is reported like a missing framework.
    if (!view) {
        failBanner(QStringLiteral("iAd Framework not present, are you running on iOS 3.x or below?"));
        return;
    }
    // A repeat request replaces the earlier view: the old one is deleted and the new one takes the
    // delegate. The size is stored before adjusting, so the identifier follows the new size.
    delete adView_.data();
    view->setDelegate(this);
    adView_ = view;
    adSize_ = adSize;
    adjustADBannerToAdSize();
}

// Only the stored size and the identifier change; the view is kept, and with no view yet only the
// size is stored.
void VODMAdapterIAd::changeAdSizeTo(const VODAdSize& adSize)
{
    adSize_ = adSize;
    adjustADBannerToAdSize();
}

void VODMAdapterIAd::bannerViewDidLoadAd(platform::AdBannerView* banner)
{
    // A failure hides the view and a load shows it again, so a view that failed once becomes
    // visible when a later ad arrives.
    banner->setHidden(false);
    connector_->adapterDidReceiveAdView(this, banner);
}

void VODMAdapterIAd::bannerViewDidFailToReceiveAdWithError(platform::AdBannerView* banner, const platform::Error& error)
{
    banner->setHidden(true);
    connector_->adapterDidFailAd(this, error);
}

// Each tap reports a click and then a full-screen modal about to open, and always lets the action
// proceed. bannerViewActionDidFinish reports the matching dismissal.
bool VODMAdapterIAd::bannerViewActionShouldBegin(platform::AdBannerView* banner, bool)
{
    connector_->adapterClickDidOccurInBanner(this, banner);
    connector_->adapterWillPresentFullScreenModal(this);
    return true;
}

void VODMAdapterIAd::bannerViewActionDidFinish(platform::AdBannerView*)
{
    connector_->adapterDidDismissFullScreenModal(this);
}

// ------------------------------------------------------------ interstitials

void VODMAdapterIAd::getInterstitial()
{
    // The checks run in order: interstitial support, then device kind, then creation. Each failure
    // goes to the connector with its own code, and nothing is kept.
    platform::AdNetwork& network = platform::AdNetwork::shared();
    if (!network.hasInterstitialAd()) {
        failInterstitial(kVODErrorOSVersionTooLow,
                         QStringLiteral("ADInterstitialAd not present, are you running on iOS 4.x or below?"));
        return;
    }
    if (!isTablet()) {
        failInterstitial(kVODErrorMediationInvalidAdSize, QStringLiteral("ADInterstitialAd can only be used on an iPad"));
        return;
    }
    platform::AdInterstitialAd* ad = network.createInterstitialAd();
    if (!ad) {
        failInterstitial(kVODErrorOSVersionTooLow,
                         QStringLiteral("ADInterstitialAd not present, are you running on iOS 4.x or below?"));
        return;
    }
    // An earlier interstitial is released before the new one is adopted. Success is not reported
    // here but later, through interstitialAdDidLoad.
    releaseInterstitial();
    ad->setDelegate(this);
    interstitialAd_ = ad;
}

void VODMAdapterIAd::presentInterstitialFromRootViewController(platform::ViewController* rootViewController)
{
    // An ad that failed or unloaded is gone: nothing is shown, so nothing is
    // counted as shown.
    if (!interstitialAd_ || !interstitialAd_->isLoaded()) {
        failInterstitial(kVODErrorInternalError, QStringLiteral("ADInterstitialAd is not loaded."));
        return;
    }
    // The local guarded pointer is checked again after the connector call, so an ad deleted during
    // that call is not presented.
    QPointer<platform::AdInterstitialAd> ad = interstitialAd_;
    connector_->adapterWillPresentInterstitial(this);
    if (ad)
        ad->presentFromViewController(rootViewController);
}

// The delegate is detached and the member cleared at once, so no further event reaches the
// adapter, while the object itself is deleted later. With no interstitial held, the call does
// nothing.
void VODMAdapterIAd::releaseInterstitial()
{
    if (!interstitialAd_)
        return;
    interstitialAd_->setDelegate(nullptr);
    // It may be the caller: it goes on a later turn.
    platform::DispatchQueue::main().async([ad = interstitialAd_] { delete ad.data(); });
    interstitialAd_ = nullptr;
}

void VODMAdapterIAd::interstitialAdDidLoad(platform::AdInterstitialAd* ad)
{
    connector_->adapterDidReceiveInterstitial(this, ad);
}

void VODMAdapterIAd::interstitialAdDidFailWithError(platform::AdInterstitialAd* ad, const platform::Error& error)
{
    connector_->adapterDidFailInterstitial(this, error);
    // Only the current interstitial is released. An event from an ad already replaced still
    // reaches the connector but leaves the current one alone.
    if (ad == interstitialAd_.data())
        releaseInterstitial();
}

void VODMAdapterIAd::interstitialAdDidUnload(platform::AdInterstitialAd* ad)
{
    // An unload is reported to the connector as a dismissal before the ad is released.
    connector_->adapterDidDismissInterstitial(this);
    if (ad == interstitialAd_.data())
        releaseInterstitial();
}

bool VODMAdapterIAd::interstitialAdActionShouldBegin(platform::AdInterstitialAd*, bool willLeaveApplication)
{
    // Only actions that leave the application are reported, and every action is allowed.
    if (willLeaveApplication)
        connector_->adapterWillLeaveApplication(this);
    return true;
}

void VODMAdapterIAd::stopBeingDelegate()
{
    // Both delegates are cleared, but the objects are kept; the destructor deletes them
    // afterwards.
    if (adView_)
        adView_->setDelegate(nullptr);
    if (interstitialAd_)
        interstitialAd_->setDelegate(nullptr);
}
