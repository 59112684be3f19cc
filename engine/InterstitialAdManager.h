#pragma once
#include "platform/foundation/Error.h"
#include "platform/foundation/Singleton.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

class VODRequest;
namespace platform {
class ViewController;
}

class InterstitialAd;
class VODInterstitial;

// What a full-screen ad tells its owner, always on the main thread.
class InterstitialAdDelegate {
public:
    virtual ~InterstitialAdDelegate() = default;
    virtual void interstitialDidReceiveAd(InterstitialAd&) {}
    virtual void interstitialDidFailToReceiveAdWithError(InterstitialAd&, const platform::Error& error) { (void)error; }
    virtual void interstitialWillPresentScreen(InterstitialAd&) {}
    virtual void interstitialWillDismissScreen(InterstitialAd&) {}
    virtual void interstitialDidDismissScreen(InterstitialAd&) {}
    virtual void interstitialWillLeaveApplication(InterstitialAd&) {}
};

// A single-use full-screen ad as the app sees it: load, wait for it to
// arrive, present once. The ads SDK's interstitial sits behind this.
class InterstitialAd {
public:
    virtual ~InterstitialAd() = default;
    virtual void setAdUnitID(const QString& adUnitID) = 0;
    virtual void setDelegate(InterstitialAdDelegate* delegate) = 0;
    virtual void loadRequest(const std::shared_ptr<VODRequest>& request) = 0;
    virtual bool hasBeenUsed() const = 0;
    virtual void presentFromRootViewController(platform::ViewController* controller) = 0;
    virtual QString description() const { return QStringLiteral("<Interstitial>"); }

    // A new ad from the installed factory; nothing while none is installed.
    static std::unique_ptr<InterstitialAd> create();
    using Factory = std::function<std::unique_ptr<InterstitialAd>()>;
    static void setFactory(Factory factory);
    // Makes the ads SDK's interstitial (VODInterstitial); the app installs it
    // at start.
    static std::unique_ptr<InterstitialAd> createSDKInterstitial();
    // The SDK's interstitial behind an ad made by createSDKInterstitial;
    // null for any other.
    static VODInterstitial* sdkInterstitialOf(InterstitialAd* ad);
};

// The app's interstitial-ad policy: the first ad that arrives after a
// launch is shown over the top-most screen once no alert of the app is
// up; the time of a showing is recorded ("InterstitialsAdTime"); a dismissed
// ad is replaced by a freshly loaded one. Nothing here asks for an ad on
// its own: becoming active shows nothing.
class InterstitialAdManager : public QObject, public InterstitialAdDelegate, public platform::Singleton<InterstitialAdManager> {
    Q_OBJECT
public:
    static inline const QString InterstitialsAdTimeKey = QStringLiteral("InterstitialsAdTime");

    static InterstitialAdManager& sharedInstance();
    ~InterstitialAdManager() override;

    bool firstLaunch() const { return firstLaunch_; }
    bool isFirstLaunch() const { return firstLaunch_; }
    void setFirstLaunch(bool first) { firstLaunch_ = first; }
    InterstitialAd* interstitialObj() const { return interstitialObj_.get(); }

    // Asked on every become-active; requests nothing.
    void showInterstitialAdIfRequired() {}
    void preLoadInterstitial();
    void showInterstitialsAd();
    static platform::ViewController* topMostController();
    void setNextInterstitialAdTime();
    // Retrying while the app's alerts are up.
    bool isShowingDeferred() const { return retryTimer_.isActive(); }

    // How many of the app's own alerts are on screen; by default the app
    // delegate's count. Tests may install another.
    static void setAlertCountProvider(std::function<int()> provider);

    void interstitialDidReceiveAd(InterstitialAd& ad) override;
    void interstitialDidFailToReceiveAdWithError(InterstitialAd& ad, const platform::Error& error) override;
    void interstitialWillDismissScreen(InterstitialAd& ad) override;
    void interstitialDidDismissScreen(InterstitialAd& ad) override;
    void interstitialWillLeaveApplication(InterstitialAd& ad) override;

private:
    InterstitialAdManager();
    std::unique_ptr<InterstitialAd> interstitialObj_;
    bool firstLaunch_ = false;
    QTimer retryTimer_;
};
