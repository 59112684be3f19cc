#pragma once
#include "ads/core/VODAd.h"

#include "platform/foundation/Error.h"

#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>
#include <optional>

class QObject;
class QWidget;
class VODAdNetworkExtras;
class VODLocation;
class VODMAdManager;
class VODMAdNetworkAdapter;
class VODMAdNetworkConfig;
class VODMConfig;
class VODMDelegate;

namespace platform {
class ViewController;
}

// What an adapter reads of, and reports to, the mediation that drives it.
// Every event carries the adapter that sends it. Main thread.
class VODMAdNetworkConnector {
public:
    virtual ~VODMAdNetworkConnector() = default;

    virtual QString publisherId() const = 0;
    virtual QVariantMap credentials() const = 0;
    virtual bool testMode() const = 0;
    virtual std::shared_ptr<VODAdNetworkExtras> networkExtras() const = 0;
    virtual platform::ViewController* viewControllerForPresentingModalView() const = 0;
    virtual std::optional<bool> childDirectedTreatment() const = 0;
    virtual int userGender() const = 0;
    virtual std::optional<QDateTime> userBirthday() const = 0;
    virtual bool userHasLocation() const = 0;
    virtual double userLatitude() const = 0;
    virtual double userLongitude() const = 0;
    virtual double userLocationAccuracyInMeters() const = 0;
    virtual QString userLocationDescription() const = 0;
    virtual std::optional<QStringList> userKeywords() const = 0;

    virtual void adapterDidReceiveAdView(VODMAdNetworkAdapter* adapter, QWidget* view) = 0;
    virtual void adapterDidFailAd(VODMAdNetworkAdapter* adapter, const platform::Error& error) = 0;
    virtual void adapterDidReceiveInterstitial(VODMAdNetworkAdapter* adapter, QObject* interstitial) = 0;
    virtual void adapterDidFailInterstitial(VODMAdNetworkAdapter* adapter, const platform::Error& error) = 0;
    virtual void adapterClickDidOccurInBanner(VODMAdNetworkAdapter* adapter, QWidget* view) = 0;
    virtual void adapterWillPresentFullScreenModal(VODMAdNetworkAdapter* adapter) = 0;
    virtual void adapterWillDismissFullScreenModal(VODMAdNetworkAdapter* adapter) = 0;
    virtual void adapterDidDismissFullScreenModal(VODMAdNetworkAdapter* adapter) = 0;
    virtual void adapterWillPresentInterstitial(VODMAdNetworkAdapter* adapter) = 0;
    virtual void adapterWillDismissInterstitial(VODMAdNetworkAdapter* adapter) = 0;
    virtual void adapterDidDismissInterstitial(VODMAdNetworkAdapter* adapter) = 0;
    virtual void adapterWillLeaveApplication(VODMAdNetworkAdapter* adapter) = 0;
};

// The connector of one network in one waterfall: it makes the network's
// adapter, answers it from the configuration and the mediating slot, passes
// its results to the waterfall and sends the impression and click pings.
// The waterfall owns it through a shared pointer and lets it go only on a
// later turn of the main loop, so an adapter is never destroyed inside one
// of its own calls.
class VODMAdNetworkConnectorImpl : public VODMAdNetworkConnector,
                                   public std::enable_shared_from_this<VODMAdNetworkConnectorImpl> {
public:
    static inline const QString kShareLocationKey = QStringLiteral("gwrotor_share_location");

    VODMAdNetworkConnectorImpl(std::shared_ptr<VODMConfig> config, std::shared_ptr<VODMAdNetworkConfig> networkConfig);
    ~VODMAdNetworkConnectorImpl() override;
    VODMAdNetworkConnectorImpl(const VODMAdNetworkConnectorImpl&) = delete;
    VODMAdNetworkConnectorImpl& operator=(const VODMAdNetworkConnectorImpl&) = delete;

    // The publisher lets mediated networks see the user's location (off by
    // default). Even then a network sees it only when its configuration
    // asks for it, and never for child-directed requests.
    static void setPublisherSharesLocation(bool shares);
    static bool publisherSharesLocation();

    // The credentials without the location flag; the flag is "1" or not.
    static QVariantMap stripCredentials(const QVariantMap& credentials, bool* shareLocation);

    // Asks the adapter for an ad of the type: nothing for no type or a
    // banner of an invalid size (the waterfall's time-out ends that attempt).
    void getAdFromAdapterWithType(const std::shared_ptr<VODAdType>& type);
    void askAdapterToStopBeingDelegate();
    bool askAdapterIsBannerAnimationOK(int animationType);

    VODMAdNetworkAdapter* adapter() const { return adapter_.get(); }
    std::shared_ptr<VODMConfig> mediationConfig() const { return mediationConfig_; }
    std::shared_ptr<VODMAdNetworkConfig> networkConfig() const { return networkConfig_; }
    VODMDelegate* vodmDelegate() const { return vodmDelegate_; }
    void setVodmDelegate(VODMDelegate* delegate) { vodmDelegate_ = delegate; }
    VODMAdManager* adManager() const;
    void setAdManager(VODMAdManager* manager);
    bool shareLocation() const { return shareLocation_; }
    bool didNetworkRefresh() const { return didNetworkRefresh_; }
    bool clicked() const { return clicked_; }

    void reportImpression();
    void reportClick();

    // VODMAdNetworkConnector
    QString publisherId() const override;
    QVariantMap credentials() const override { return strippedCredentials_; }
    bool testMode() const override;
    std::shared_ptr<VODAdNetworkExtras> networkExtras() const override;
    platform::ViewController* viewControllerForPresentingModalView() const override;
    std::optional<bool> childDirectedTreatment() const override;
    int userGender() const override;
    std::optional<QDateTime> userBirthday() const override;
    bool userHasLocation() const override;
    double userLatitude() const override;
    double userLongitude() const override;
    double userLocationAccuracyInMeters() const override;
    QString userLocationDescription() const override;
    std::optional<QStringList> userKeywords() const override;

    // Events: the base ignores them all.
    void adapterDidReceiveAdView(VODMAdNetworkAdapter*, QWidget*) override {}
    void adapterDidFailAd(VODMAdNetworkAdapter*, const platform::Error&) override {}
    void adapterDidReceiveInterstitial(VODMAdNetworkAdapter*, QObject*) override {}
    void adapterDidFailInterstitial(VODMAdNetworkAdapter*, const platform::Error&) override {}
    void adapterClickDidOccurInBanner(VODMAdNetworkAdapter*, QWidget*) override {}
    void adapterWillPresentFullScreenModal(VODMAdNetworkAdapter*) override {}
    void adapterWillDismissFullScreenModal(VODMAdNetworkAdapter*) override {}
    void adapterDidDismissFullScreenModal(VODMAdNetworkAdapter*) override {}
    void adapterWillPresentInterstitial(VODMAdNetworkAdapter*) override {}
    void adapterWillDismissInterstitial(VODMAdNetworkAdapter*) override {}
    void adapterDidDismissInterstitial(VODMAdNetworkAdapter*) override {}
    void adapterWillLeaveApplication(VODMAdNetworkAdapter*) override {}

protected:
    // The location the adapter may see: the request's, when sharing is
    // allowed for this network and request.
    std::shared_ptr<VODLocation> sharedLocation() const;
    // The shared location when it is precise enough to hand over.
    std::shared_ptr<VODLocation> preciseLocation() const;
    void pingMediationURLs(const std::optional<QStringList>& templates, const QString& defaultTemplate,
                           const QString& durations, const QString& exitCodes);
    bool isOwn(VODMAdNetworkAdapter* adapter) const { return adapter && adapter == adapter_.get(); }

    bool didNetworkRefresh_ = false;
    bool clicked_ = false;

private:
    std::shared_ptr<VODMConfig> mediationConfig_;
    std::shared_ptr<VODMAdNetworkConfig> networkConfig_;
    QVariantMap strippedCredentials_;
    bool shareLocation_ = false;
    VODMDelegate* vodmDelegate_ = nullptr;
    QPointer<VODMAdManager> adManager_;
    std::unique_ptr<VODMAdNetworkAdapter> adapter_;
};

class VODMAdNetworkConnectorBanner : public VODMAdNetworkConnectorImpl {
public:
    using VODMAdNetworkConnectorImpl::VODMAdNetworkConnectorImpl;

    bool didNetworkReturn() const { return didNetworkReturn_; }

    void adapterDidReceiveAdView(VODMAdNetworkAdapter* adapter, QWidget* view) override;
    void adapterDidFailAd(VODMAdNetworkAdapter* adapter, const platform::Error& error) override;
    void adapterClickDidOccurInBanner(VODMAdNetworkAdapter* adapter, QWidget* view) override;
    void adapterWillPresentFullScreenModal(VODMAdNetworkAdapter* adapter) override;
    void adapterWillDismissFullScreenModal(VODMAdNetworkAdapter* adapter) override;
    void adapterDidDismissFullScreenModal(VODMAdNetworkAdapter* adapter) override;
    void adapterWillLeaveApplication(VODMAdNetworkAdapter* adapter) override;

private:
    bool didNetworkReturn_ = false;
};

class VODMAdNetworkConnectorInterstitial : public VODMAdNetworkConnectorImpl {
public:
    using VODMAdNetworkConnectorImpl::VODMAdNetworkConnectorImpl;

    bool calledWillDismissInterstitial() const { return calledWillDismissInterstitial_; }

    void adapterDidReceiveInterstitial(VODMAdNetworkAdapter* adapter, QObject* interstitial) override;
    void adapterDidFailInterstitial(VODMAdNetworkAdapter* adapter, const platform::Error& error) override;
    void adapterWillPresentInterstitial(VODMAdNetworkAdapter* adapter) override;
    void adapterWillDismissInterstitial(VODMAdNetworkAdapter* adapter) override;
    void adapterDidDismissInterstitial(VODMAdNetworkAdapter* adapter) override;
    void adapterWillLeaveApplication(VODMAdNetworkAdapter* adapter) override;

private:
    bool calledWillDismissInterstitial_ = false;
};
