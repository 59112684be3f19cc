#pragma once
#include "ads/core/VODMacros.h"
#include "ads/core/VODSlot.h"

#include "platform/foundation/Error.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class VODInAppPurchaseDelegate;
class VODInterstitial;
class VODRequest;
class VODWebAppViewController;

namespace platform {
class ViewController;
}

// What the app hears of its interstitial, always on the main thread. Every
// call is optional.
class VODInterstitialDelegate {
public:
    virtual ~VODInterstitialDelegate() = default;
    virtual void interstitialDidReceiveAd(VODInterstitial&) {}
    virtual void interstitialDidFailToReceiveAdWithError(VODInterstitial&, const platform::Error&) {}
    virtual void interstitialWillPresentScreen(VODInterstitial&) {}
    virtual void interstitialWillDismissScreen(VODInterstitial&) {}
    virtual void interstitialDidDismissScreen(VODInterstitial&) {}
    virtual void interstitialWillLeaveApplication(VODInterstitial&) {}
};

// The public full-screen ad: made, given an ad unit and a delegate, loaded
// with a request, then presented once over the app's view controller. It
// cannot load or present again after that: the app makes a new one. Its
// slot does the loading; its full-screen screen shows the ad. Main thread.
class VODInterstitial : public QObject, public VODSlotDelegate, public VODSlotAdEventDelegate {
    Q_OBJECT
public:
    explicit VODInterstitial(QObject* parent = nullptr);
    ~VODInterstitial() override;

    QString adUnitID() const;
    void setAdUnitID(const QString& adUnitID);
    // Not owned; a QObject delegate that goes away is dropped by itself.
    VODInterstitialDelegate* delegate() const;
    void setDelegate(VODInterstitialDelegate* delegate);
    VODInAppPurchaseDelegate* inAppPurchaseDelegate() const override { return inAppPurchaseDelegate_; }
    void setInAppPurchaseDelegate(VODInAppPurchaseDelegate* delegate) { inAppPurchaseDelegate_ = delegate; }

    virtual void loadRequest(const std::shared_ptr<VODRequest>& request);
    bool isReady() const;
    bool hasBeenUsed() const { return hasBeenUsed_; }
    virtual void presentFromRootViewController(platform::ViewController* controller);
    void cancel();
    QString adNetworkClassName() const;
    // The page's web actions ("didReceiveWebAction" of the slot's web view).
    void webAction(const QVariantMap& userInfo);

    VODSlot* slot() const { return slot_.get(); }
    std::shared_ptr<VODRequest> request() const { return request_; }
    // The full-screen screen until it is presented (it then belongs to the
    // presentation).
    VODWebAppViewController* viewController() const;

    // VODSlotDelegate
    std::optional<bool> slotShouldReloadCurrentRequest(VODSlot&) override { return false; }
    std::optional<QVariantMap> coordinatesOfContentInScreen(const QRectF& screen) override;

    // VODSlotAdEventDelegate
    void slotFinishedLoadingAdContent(VODSlot& slot) override;
    void slotDidFailToLoadAdContentWithError(VODSlot& slot, const platform::Error& error) override;
    void slotWillPresentScreen(VODSlot& slot) override;
    void slotWillDismissScreen(VODSlot& slot) override;
    void slotDidDismissScreen(VODSlot& slot) override;
    void slotWillLeaveApplication(VODSlot& slot) override;

private:
    bool canPresentFullScreen();
    void sendInterstitialUsageError();

    std::unique_ptr<VODSlot> slot_;
    QPointer<VODWebAppViewController> viewController_;
    std::shared_ptr<VODRequest> request_;
    VODWeakDelegate<VODInterstitialDelegate> delegate_;
    VODInAppPurchaseDelegate* inAppPurchaseDelegate_ = nullptr;
    bool hasBeenUsed_ = false;
};
