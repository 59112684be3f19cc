/*
 * Wraps the ads SDK's interstitial behind the InterstitialAd seam and decides when an ad is loaded
 * and shown. InterstitialAd::create uses a settable factory and yields nothing while none is set.
 * SDKInterstitialAd passes each SDK callback on to its delegate. InterstitialAdManager preloads an
 * ad and shows the first one to arrive. While alert views are up it waits on a 2-second
 * single-shot retry. It records each showing time in user defaults and preloads a new ad once one
 * is dismissed.
 */
#include "engine/InterstitialAdManager.h"

#include "engine/AlarmClockAppAppDelegate.h"

#include "ads/core/VODInterstitial.h"
#include "ads/core/VODRequest.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Config.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

#include <QTimer>

namespace {
// Empty until setFactory is called; while empty, create() returns null.
InterstitialAd::Factory& adFactory()
{
    static InterstitialAd::Factory f;
    return f;
}

// While empty, showInterstitialsAd falls back to the app delegate's count.
std::function<int()>& alertCount()
{
    static std::function<int()> f;
    return f;
}

// The ads SDK's interstitial behind the app's seam.
class SDKInterstitialAd final : public InterstitialAd, private VODInterstitialDelegate {
public:
    // The destructor detaches from the SDK object, so callbacks reaching ad_ while it is torn down
    // never reach this half-destroyed wrapper.
    ~SDKInterstitialAd() override;

    void setAdUnitID(const QString& adUnitID) override { ad_.setAdUnitID(adUnitID); }
    void setDelegate(InterstitialAdDelegate* delegate) override;
    void loadRequest(const std::shared_ptr<VODRequest>& request) override { ad_.loadRequest(request); }
    bool hasBeenUsed() const override { return ad_.hasBeenUsed(); }
    void presentFromRootViewController(platform::ViewController* controller) override
    {
        ad_.presentFromRootViewController(controller);
    }
    QString description() const override;
    VODInterstitial& interstitial() { return ad_; }

private:
    void interstitialDidReceiveAd(VODInterstitial&) override;
    void interstitialDidFailToReceiveAdWithError(VODInterstitial&, const platform::Error& error) override;
    void interstitialWillPresentScreen(VODInterstitial&) override;
    void interstitialWillDismissScreen(VODInterstitial&) override;
    void interstitialDidDismissScreen(VODInterstitial&) override;
    void interstitialWillLeaveApplication(VODInterstitial&) override;

    VODInterstitial ad_;
    // Not owned; the manager clears it before it drops the ad.
    InterstitialAdDelegate* delegate_ = nullptr;
};

} // namespace

std::unique_ptr<InterstitialAd> InterstitialAd::createSDKInterstitial() { return std::make_unique<SDKInterstitialAd>(); }

// Gives null for any ad that is not an SDKInterstitialAd, for example one made by a custom
// factory.
VODInterstitial* InterstitialAd::sdkInterstitialOf(InterstitialAd* ad)
{
    auto* sdk = dynamic_cast<SDKInterstitialAd*>(ad);
    return sdk ? &sdk->interstitial() : nullptr;
}

SDKInterstitialAd::~SDKInterstitialAd() { ad_.setDelegate(nullptr); }

// The wrapper registers itself with the SDK only while there is someone to forward to; passing
// null detaches both.
void SDKInterstitialAd::setDelegate(InterstitialAdDelegate* delegate)
{
    delegate_ = delegate;
    ad_.setDelegate(delegate ? this : nullptr);
}

QString SDKInterstitialAd::description() const
{
    return QStringLiteral("<VODInterstitial: 0x%1>").arg(quintptr(&ad_), 0, 16);
}

// Each forwarder passes the wrapper, not the SDK object, so the delegate sees the same
// InterstitialAd it holds.
void SDKInterstitialAd::interstitialDidReceiveAd(VODInterstitial&)
{
    if (delegate_)
        delegate_->interstitialDidReceiveAd(*this);
}

void SDKInterstitialAd::interstitialDidFailToReceiveAdWithError(VODInterstitial&, const platform::Error& error)
{
    if (delegate_)
        delegate_->interstitialDidFailToReceiveAdWithError(*this, error);
}

void SDKInterstitialAd::interstitialWillPresentScreen(VODInterstitial&)
{
    if (delegate_)
        delegate_->interstitialWillPresentScreen(*this);
}

void SDKInterstitialAd::interstitialWillDismissScreen(VODInterstitial&)
{
    if (delegate_)
        delegate_->interstitialWillDismissScreen(*this);
}

void SDKInterstitialAd::interstitialDidDismissScreen(VODInterstitial&)
{
    if (delegate_)
        delegate_->interstitialDidDismissScreen(*this);
}

void SDKInterstitialAd::interstitialWillLeaveApplication(VODInterstitial&)
{
    if (delegate_)
        delegate_->interstitialWillLeaveApplication(*this);
}

// Callers must handle null; preLoadInterstitial returns early on it.
std::unique_ptr<InterstitialAd> InterstitialAd::create() { return adFactory() ? adFactory()() : nullptr; }

void InterstitialAd::setFactory(Factory f) { adFactory() = std::move(f); }

void InterstitialAdManager::setAlertCountProvider(std::function<int()> provider) { alertCount() = std::move(provider); }

InterstitialAdManager& InterstitialAdManager::sharedInstance()
{
    return *sharedInstanceMadeBy([] { return new InterstitialAdManager; });
}

InterstitialAdManager::InterstitialAdManager()
    : Singleton("InterstitialAdManager")
{
    // QTimer::start on an active timer restarts it, so the retry fires 2 seconds after the last
    // deferral.
    retryTimer_.setSingleShot(true);
    retryTimer_.setInterval(2000);
    connect(&retryTimer_, &QTimer::timeout, this, &InterstitialAdManager::showInterstitialsAd);
}

InterstitialAdManager::~InterstitialAdManager()
{
    // The ad is destroyed after this body runs, so it must stop calling back into the manager
    // first.
    if (interstitialObj_)
        interstitialObj_->setDelegate(nullptr);
}

void InterstitialAdManager::preLoadInterstitial()
{
    // The old ad is detached before the assignment destroys it, so none of its callbacks reach the
    // manager.
    if (interstitialObj_)
        interstitialObj_->setDelegate(nullptr);
    interstitialObj_ = InterstitialAd::create();
    if (!interstitialObj_)
        return;
    // The unit ID is read from config, with a built-in fallback.
    interstitialObj_->setAdUnitID(
        platform::Config::value(QStringLiteral("interstitial_ad_unit_id"), QStringLiteral("c81e9d07fa3b6624")));
    interstitialObj_->setDelegate(this);
    // The result comes back through interstitialDidReceiveAd or
    // interstitialDidFailToReceiveAdWithError.
    interstitialObj_->loadRequest(VODRequest::request());
}

void InterstitialAdManager::showInterstitialsAd()
{
    if (!interstitialObj_) {
        // Nothing has arrived to show; the new one is shown when it comes.
        preLoadInterstitial();
        return;
    }
    int alerts = 0;
    // The installed provider comes first, then the app delegate; with neither, alerts stays 0 and
    // the ad is shown.
    if (alertCount())
        alerts = alertCount()();
    else if (AlarmClockAppAppDelegate* app = AlarmClockAppAppDelegate::shared())
        alerts = app->totalAlertViewsCurrentlyDisplayed();
    platform::consoleLog(QStringLiteral("AppDelegate.totalAlertViewsCurrentlyDisplayed = %1").arg(alerts));
    if (alerts != 0) {
        // One pending retry at a time, however often this is asked.
        retryTimer_.start();
        return;
    }
    // An ad already shown is never shown again; a fresh one arrives only through a preload after
    // dismissal.
    if (interstitialObj_->hasBeenUsed())
        return;
    interstitialObj_->presentFromRootViewController(topMostController());
    // Only a showing that happened is recorded.
    if (interstitialObj_ && interstitialObj_->hasBeenUsed())
        setNextInterstitialAdTime();
}

// Walks from the key window's root to the deepest presented controller, so the ad goes above any
// modal already showing. Gives null when the key window is not a platform::Window.
platform::ViewController* InterstitialAdManager::topMostController()
{
    auto* window = qobject_cast<platform::Window*>(platform::Application::shared().keyWindow());
    if (!window)
        return nullptr;
    platform::ViewController* top = platform::ViewController::forView(window->rootViewController());
    while (top && top->presentedViewController())
        top = top->presentedViewController();
    return top;
}

// Writes the current clock time under InterstitialsAdTimeKey and synchronizes so the value is
// saved at once; this file only writes it.
void InterstitialAdManager::setNextInterstitialAdTime()
{
    const QDateTime now = platform::Clock::shared().now();
    platform::consoleLog(QStringLiteral("Date: %1").arg(now.toString(Qt::ISODate)));
    platform::UserDefaults::standard().setObject(InterstitialsAdTimeKey, now);
    platform::UserDefaults::standard().synchronize();
}

void InterstitialAdManager::interstitialDidReceiveAd(InterstitialAd& ad)
{
    platform::consoleLog(QStringLiteral("interstitialDidReceiveAd: %1").arg(ad.description()));
    // Only the first ad received after creation is shown on arrival; later ads wait for an
    // explicit showInterstitialsAd.
    if (!firstLaunch_)
        return;
    firstLaunch_ = false;
    showInterstitialsAd();
}

// Nothing is reloaded here; interstitialObj_ keeps the failed ad until the next preload.
void InterstitialAdManager::interstitialDidFailToReceiveAdWithError(InterstitialAd&, const platform::Error& error)
{
    platform::consoleLog(QStringLiteral("interstitial didFailToReceiveAdWithError: %1").arg(error.localizedDescription()));
}

void InterstitialAdManager::interstitialWillDismissScreen(InterstitialAd& ad)
{
    platform::consoleLog(QStringLiteral("interstitialWillDismissScreen: %1").arg(ad.description()));
}

// Preloading replaces interstitialObj_, which would destroy the ad whose callback is still
// running.
void InterstitialAdManager::interstitialDidDismissScreen(InterstitialAd&)
{
    // The dismissed ad goes away after its own callback has returned.
    QTimer::singleShot(0, this, &InterstitialAdManager::preLoadInterstitial);
}

void InterstitialAdManager::interstitialWillLeaveApplication(InterstitialAd& ad)
{
    platform::consoleLog(QStringLiteral("interstitialWillLeaveApplication: %1").arg(ad.description()));
}
