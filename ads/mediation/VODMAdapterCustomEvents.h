#pragma once
#include "ads/mediation/VODCustomEvent.h"
#include "ads/mediation/VODMAdNetworkAdapter.h"

#include <functional>
#include <memory>

// The adapter of waterfall entries served by a publisher's own class: it
// makes the custom event named by the entry's "class_name" (registered by
// the publisher under that name), hands it the user's targeting and passes
// its reports on to the connector.
class VODMAdapterCustomEvents : public VODMAdNetworkAdapter,
                                public VODCustomEventBannerDelegate,
                                public VODCustomEventInterstitialDelegate {
public:
    static inline const QString kClassName = QStringLiteral("VODMAdapterCustomEvents");
    // Domain of this adapter's own failures (code 1).
    static inline const QString kErrorDomain = QStringLiteral("ad_mediation");
    static VODMAdNetworkAdapter::Class adapterClass();

    // Custom-event classes by the name mediation responses use. Nothing a
    // server names is made unless it was registered.
    using Factory = std::function<std::unique_ptr<VODCustomEvent>()>;
    static void registerCustomEventClass(const QString& className, Factory factory);
    static void unregisterCustomEventClass(const QString& className);

    explicit VODMAdapterCustomEvents(VODMAdNetworkConnector* connector);
    ~VODMAdapterCustomEvents() override;

    VODCustomEventBanner* customEventBanner() const { return customEventBanner_.get(); }
    VODCustomEventInterstitial* customEventInterstitial() const { return customEventInterstitial_.get(); }

    // VODMAdNetworkAdapter
    void getBannerWithSize(const VODAdSize& adSize) override;
    void getInterstitial() override;
    void stopBeingDelegate() override;
    bool isBannerAnimationOK(int) override { return true; }
    void presentInterstitialFromRootViewController(platform::ViewController* rootViewController) override;

    // VODCustomEventBannerDelegate
    void customEventBannerDidReceiveAd(VODCustomEventBanner* customEvent, QWidget* view) override;
    void customEventBannerDidFailAd(VODCustomEventBanner* customEvent, const platform::Error& error) override;
    void customEventBannerClickDidOccurInAd(VODCustomEventBanner* customEvent, QWidget* view) override;
    void customEventBannerWillPresentModal(VODCustomEventBanner* customEvent) override;
    void customEventBannerWillDismissModal(VODCustomEventBanner* customEvent) override;
    void customEventBannerDidDismissModal(VODCustomEventBanner* customEvent) override;
    void customEventBannerWillLeaveApplication(VODCustomEventBanner* customEvent) override;
    platform::ViewController* viewControllerForPresentingModalView() override;

    // VODCustomEventInterstitialDelegate
    void customEventInterstitialDidReceiveAd(VODCustomEventInterstitial* customEvent, QObject* ad) override;
    void customEventInterstitialDidFailAd(VODCustomEventInterstitial* customEvent, const platform::Error& error) override;
    void customEventInterstitialWillPresent(VODCustomEventInterstitial* customEvent) override;
    void customEventInterstitialWillDismiss(VODCustomEventInterstitial* customEvent) override;
    void customEventInterstitialDidDismiss(VODCustomEventInterstitial* customEvent) override;
    void customEventInterstitialWillLeaveApplication(VODCustomEventInterstitial* customEvent) override;

private:
    // The custom event the credentials name, or nothing after failing the
    // request with the reason.
    std::unique_ptr<VODCustomEvent> customEventWithCredentials(const QVariantMap& credentials, bool isInterstitial);
    void callBackToConnectorWithError(const QString& message, bool isInterstitial);
    // The configured custom event as a T, owned by the caller; null (and
    // the failure reported) when there is none or it is not a T.
    template <class T>
    T* conformingCustomEvent(const QVariantMap& credentials, bool isInterstitial, const QString& protocol);

    VODMAdNetworkConnector* connector_;
    std::unique_ptr<VODCustomEventBanner> customEventBanner_;
    std::unique_ptr<VODCustomEventInterstitial> customEventInterstitial_;
};
