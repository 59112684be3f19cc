#pragma once
#include "ads/mediation/VODMAdNetworkAdapter.h"

#include "platform/ui/AdNetwork.h"

#include <QPointer>

// The adapter of the platform's own ad network: banners of the sizes that
// network shows on the device, interstitials on tablets. Where the platform
// has no ad network (the desktop) every request fails at once and the
// waterfall moves on.
class VODMAdapterIAd : public VODMAdNetworkAdapter,
                       public VODMAdNetworkAdapterChangeAdSize,
                       public platform::AdBannerViewDelegate,
                       public platform::AdInterstitialAdDelegate {
public:
    static inline const QString kClassName = QStringLiteral("VODMAdapterIAd");
    static VODMAdNetworkAdapter::Class adapterClass();
    // The build date the adapter carries, blanks removed.
    static QString adapterVersion();

    explicit VODMAdapterIAd(VODMAdNetworkConnector* connector);
    ~VODMAdapterIAd() override;

    platform::AdBannerView* adView() const { return adView_.data(); }
    platform::AdInterstitialAd* interstitialAd() const { return interstitialAd_.data(); }
    VODAdSize adSize() const { return adSize_; }
    bool usesAdTypes() const { return useIOS6API_; }
    // The kept size is one the network shows in portrait.
    bool usePortraitIdentifier() const;
    void adjustADBannerToAdSize();

    // VODMAdNetworkAdapter
    void getBannerWithSize(const VODAdSize& adSize) override;
    void getInterstitial() override;
    void stopBeingDelegate() override;
    bool isBannerAnimationOK(int animationType) override { return animationType != 7; }
    // Presents only an interstitial that is still loaded; otherwise the
    // connector hears the failure.
    void presentInterstitialFromRootViewController(platform::ViewController* rootViewController) override;
    void changeAdSizeTo(const VODAdSize& adSize) override;

    // platform::AdBannerViewDelegate
    void bannerViewDidLoadAd(platform::AdBannerView* banner) override;
    void bannerViewDidFailToReceiveAdWithError(platform::AdBannerView* banner, const platform::Error& error) override;
    bool bannerViewActionShouldBegin(platform::AdBannerView* banner, bool willLeaveApplication) override;
    void bannerViewActionDidFinish(platform::AdBannerView* banner) override;

    // platform::AdInterstitialAdDelegate
    void interstitialAdDidLoad(platform::AdInterstitialAd* ad) override;
    void interstitialAdDidFailWithError(platform::AdInterstitialAd* ad, const platform::Error& error) override;
    void interstitialAdDidUnload(platform::AdInterstitialAd* ad) override;
    bool interstitialAdActionShouldBegin(platform::AdInterstitialAd* ad, bool willLeaveApplication) override;
    void interstitialAdActionDidFinish(platform::AdInterstitialAd*) override {}

private:
    void failBanner(const QString& message);
    void failInterstitial(int code, const QString& message);
    void releaseInterstitial();

    VODMAdNetworkConnector* connector_;
    QPointer<platform::AdBannerView> adView_;
    QPointer<platform::AdInterstitialAd> interstitialAd_;
    VODAdSize adSize_;
    bool useIOS6API_ = false;
};
