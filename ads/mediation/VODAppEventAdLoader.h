#pragma once
#include "ads/core/NSTimer+VODWeakTargetAdditions.h"
#include "ads/core/VODBannerView.h"
#include "ads/core/VODMacros.h"
#include "ads/mediation/VODAppEventDelegate.h"
#include "ads/mediation/VODNativeAd.h"

#include "platform/foundation/Error.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>

class VEZBannerView;
class VODAdLoader;
class VODAppEventAdLoader;
class VODRequest;

// The side an app-event loader works for: it hears the one outcome of
// each load.
class VODAppEventAdLoaderDelegate {
public:
    virtual ~VODAppEventAdLoaderDelegate() = default;
    virtual void appEventAdLoaderDidReceiveAd(VODAppEventAdLoader& loader, const std::shared_ptr<VODNativeAd>& ad) = 0;
    virtual void appEventAdLoaderDidFailToReceiveAdWithError(VODAppEventAdLoader& loader, const platform::Error& error) = 0;
    virtual VODAdLoader* adLoaderForAppEventAdLoader(VODAppEventAdLoader& loader) = 0;
};

// Fetches one native ad through a hidden publisher banner: the banner's
// creative sends the ad configuration as the app event
// "native_ad_content"; the loader makes the native ad of it, loads its
// images and hands it over. The creative has 5 seconds after the banner
// loaded to send it. Each load ends in one report, unless a new load or a
// cancel comes first. Main thread.
class VODAppEventAdLoader : public QObject,
                            public VODBannerViewDelegate,
                            public VODAppEventDelegate,
                            public VODNativeAdLoadDelegate {
    Q_OBJECT
public:
    static inline const QString kNativeAdContentEvent = QStringLiteral("native_ad_content");
    static constexpr double kConfigurationTimeoutSeconds = 5.0;

    VODAppEventAdLoader(const QString& adUnitID, platform::ViewController* rootViewController,
                        const QList<const VODNativeAdFormat*>& adTypes, QObject* parent = nullptr);
    ~VODAppEventAdLoader() override;

    VODAppEventAdLoaderDelegate* delegate() const { return delegate_.get(); }
    void setDelegate(VODAppEventAdLoaderDelegate* delegate) { delegate_.set(delegate); }
    QString adUnitID() const { return adUnitID_; }
    platform::ViewController* rootViewController() const { return rootViewController_.data(); }
    QList<const VODNativeAdFormat*> adTypes() const { return adTypes_; }
    VEZBannerView* loadingBannerView() const;
    std::shared_ptr<VODNativeAd> loadingNativeAd() const { return loadingNativeAd_; }
    // The time-out waiting for the configuration (none before the banner
    // loaded or once it is over).
    std::shared_ptr<VODTimer> configurationTimeoutTimer() const { return configurationTimeout_; }

    void loadRequest(const std::shared_ptr<VODRequest>& request);
    void cancel();
    void cancelBannerView();
    void cancelNativeAd();

    // VODBannerViewDelegate
    void adViewDidReceiveAd(VODBannerView& banner) override;
    void adViewDidFailToReceiveAdWithError(VODBannerView& banner, const platform::Error& error) override;
    // VODAppEventDelegate
    void adViewDidReceiveAppEvent(VEZBannerView& banner, const QString& name, const std::optional<QString>& info) override;
    // VODNativeAdLoadDelegate
    void nativeAdDidFinishLoadingAssets(VODNativeAd& ad) override;
    void nativeAdDidFailToLoadRequiredAssets(VODNativeAd& ad) override;

    void failedToLoadAdWithError(const std::optional<platform::Error>& error);
    void loadAssetsForAdConfiguration(const QVariantMap& configuration, const QString& adUnitID, VODSlot* slot,
                                      std::shared_ptr<QObject> slotOwner);

private:
    // Detaches the hidden banner; it goes on a later turn (its own calls
    // may be on the stack) once the holder lets go of it.
    std::shared_ptr<QObject> takeBannerView();
    bool isLoadingBanner(const VODBannerView& banner) const;

    VODWeakDelegate<VODAppEventAdLoaderDelegate> delegate_;
    QString adUnitID_;
    QPointer<platform::ViewController> rootViewController_;
    QList<const VODNativeAdFormat*> adTypes_;
    QPointer<VEZBannerView> loadingBannerView_;
    std::shared_ptr<VODNativeAd> loadingNativeAd_;
    std::shared_ptr<VODTimer> configurationTimeout_;
};
