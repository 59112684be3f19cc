#pragma once
#include "ads/core/VODBannerView.h"
#include "ads/core/VODInterstitial.h"
#include "ads/mediation/VODMAdNetworkAdapter.h"

#include <QPointer>

#include <memory>

class VODRequest;
class VODSlot;

// The adapter of the SDK's own ad network: loads an ordinary banner or
// interstitial with a request made from the connector's targeting and the
// network entry, and passes their events on to the connector.
class VODMAdapterDudidiRaZavAds : public VODMAdNetworkAdapter,
                                  public VODMAdNetworkAdapterChangeAdSize,
                                  public VODBannerViewDelegate,
                                  public VODInterstitialDelegate {
public:
    static inline const QString kClassName = QStringLiteral("VODMAdapterDudidiRaZavAds");
    static VODMAdNetworkAdapter::Class adapterClass();

    explicit VODMAdapterDudidiRaZavAds(VODMAdNetworkConnector* connector);
    ~VODMAdapterDudidiRaZavAds() override;

    // The slot mediating through the connector, when there is one.
    static VODSlot* slotFromConnector(VODMAdNetworkConnector* connector);
    // The request the network's ad view loads.
    std::shared_ptr<VODRequest> request() const;

    VODBannerView* banner() const { return banner_.data(); }
    VODInterstitial* interstitial() const { return interstitial_.get(); }

    // VODMAdNetworkAdapter
    void getBannerWithSize(const VODAdSize& adSize) override;
    void getInterstitial() override;
    void stopBeingDelegate() override;
    bool isBannerAnimationOK(int) override { return true; }
    void presentInterstitialFromRootViewController(platform::ViewController* rootViewController) override;
    void changeAdSizeTo(const VODAdSize& adSize) override;

    // VODBannerViewDelegate
    void adViewDidReceiveAd(VODBannerView& view) override;
    void adViewDidFailToReceiveAdWithError(VODBannerView& view, const platform::Error& error) override;
    void adViewWillPresentScreen(VODBannerView& view) override;
    void adViewWillDismissScreen(VODBannerView& view) override;
    void adViewDidDismissScreen(VODBannerView& view) override;
    void adViewWillLeaveApplication(VODBannerView& view) override;

    // VODInterstitialDelegate
    void interstitialDidReceiveAd(VODInterstitial& ad) override;
    void interstitialDidFailToReceiveAdWithError(VODInterstitial& ad, const platform::Error& error) override;
    void interstitialWillPresentScreen(VODInterstitial& ad) override;
    void interstitialWillDismissScreen(VODInterstitial& ad) override;
    void interstitialDidDismissScreen(VODInterstitial& ad) override;
    void interstitialWillLeaveApplication(VODInterstitial& ad) override;

private:
    void copyAutoClickProtection(VODSlot* to) const;

    VODMAdNetworkConnector* connector_;
    QPointer<VODBannerView> banner_;
    std::unique_ptr<VODInterstitial> interstitial_;
};
