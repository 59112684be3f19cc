/*
 * Wraps a slot that loads the ad and a full-screen web-app screen that shows it, and lets the ad
 * be presented once. The constructor links the slot back to this object as its interstitial, slot
 * delegate and ad-event delegate, and hands the slot's web view to a new screen. Loading goes to
 * the slot, and the slot's events come back through the six forwarders at the end to the app's
 * delegate. Presenting spends the interstitial and, for a web ad, hands the screen to the
 * presentation, so after that this object no longer points at it. The destructor undoes these
 * links in a set order.
 */
#include "ads/core/VODInterstitial.h"

#include "ads/core/VODDevice.h"
#include "ads/core/VODMacros.h"
#include "ads/core/VODRequest.h"
#include "ads/core/VODRequestError.h"
#include "ads/core/VODViewUtilities.h"
#include "ads/web/VODNotificationCenter.h"
#include "ads/web/VODWebAppViewController.h"
#include "ads/web/VODWebView.h"
#include "ads/web/VODWebViewDelegateImpl.h"

VODInterstitial::VODInterstitial(QObject* parent) : QObject(parent)
{
    // The slot is sized to the standardized screen bounds, the area the full-screen ad fills.
    slot_ = std::make_unique<VODSlot>(VODDevice::standardizedScreenBounds());
    slot_->setInterstitial(this);
    slot_->setSlotDelegate(this);
    slot_->setAdEventDelegate(this);
    VODWebView* webView = slot_->webView();
    webView->configureAsInterstitialAdView();
    viewController_ = new VODWebAppViewController(webView);
    viewController_->setInterstitial(this);
    webView->setViewController(viewController_);
    // Only web actions posted by this interstitial's own web view reach webAction, and the
    // destructor removes the observer before the captured this goes away.
    VODNotificationCenter::defaultCenter().addObserver(
        this, VODWebViewDelegateImpl::kDidReceiveWebAction,
        [this](const platform::Notification& note) { webAction(note.userInfo); }, webView);
}

VODInterstitial::~VODInterstitial()
{
    // Active-view reporting is finished first, while the slot is still linked to this
    // interstitial.
    slot_->finishActiveViewReporting();
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    VODNotificationCenter::defaultCenter().removeObserver(this);
    // The web view is unhooked only from a screen this object still holds; a presented screen
    // keeps its link to the web view.
    if (VODWebView* webView = slot_->webView()) {
        if (webView->viewController() == viewController_.data())
            webView->setViewController(nullptr);
    }
    // The slot is a member destroyed after this body, so its back-pointer is cleared and its
    // pending and future actions are cancelled before then.
    slot_->setInterstitial(nullptr);
    slot_->cancelPendingAndFutureActions();
    // A screen never presented is still the interstitial's own.
    if (viewController_ && !viewController_->wasPresentedFromViewController() && !viewController_->presentingViewController())
        delete viewController_.data();
}

QString VODInterstitial::adUnitID() const { return slot_->adUnitID(); }

void VODInterstitial::setAdUnitID(const QString& adUnitID) { slot_->setAdUnitID(adUnitID); }

VODInterstitialDelegate* VODInterstitial::delegate() const { return delegate_.get(); }

void VODInterstitial::setDelegate(VODInterstitialDelegate* delegate) { delegate_.set(delegate); }

VODWebAppViewController* VODInterstitial::viewController() const { return viewController_.data(); }

void VODInterstitial::loadRequest(const std::shared_ptr<VODRequest>& request)
{
    // The request is kept even for a spent interstitial, so that the usage error can name it.
    request_ = request;
    if (hasBeenUsed_) {
        sendInterstitialUsageError();
        return;
    }
    slot_->loadRequest(request);
}

bool VODInterstitial::isReady() const { return slot_->state() == kVODSlotStateAdReady; }

QString VODInterstitial::adNetworkClassName() const { return slot_->adNetworkClassName(); }

void VODInterstitial::cancel() { slot_->cancelPendingAndFutureActions(); }

// True only for an unused interstitial whose slot is in the ad-ready state; a used one also
// reports the usage error, while a not-ready one only logs.
bool VODInterstitial::canPresentFullScreen()
{
    if (hasBeenUsed_) {
        sendInterstitialUsageError();
        return false;
    }
    if (isReady())
        return true;
    VODMacros::pubLog(QStringLiteral("Cannot present interstitial. It is not ready."));
    return false;
}

void VODInterstitial::presentFromRootViewController(platform::ViewController* controller)
{
    if (!canPresentFullScreen())
        return;
    // Without a screen to present from, the ad is neither shown nor spent.
    if (!controller) {
        VODMacros::pubLog(QStringLiteral("No UIViewController supplied to the ad. Cannot continue."));
        return;
    }
    // A mediated ad is shown by the slot's mediation path. The screen stays in place and, never
    // having been presented, is deleted with the interstitial.
    if (slot_->isMediating()) {
        slot_->presentMediatedInterstitialFromRootViewController(controller);
    } else if (viewController_) {
        // For a web ad, the web view's delegate is cleared and the screen gets the ad's
        // orientations and the slot. Only then is the impression counted and the screen presented.
        if (VODWebView* webView = slot_->webView())
            webView->setDelegate(nullptr);
        if (slot_->ad())
            viewController_->setSupportedOrientations(slot_->ad()->supportedOrientations());
        viewController_->setSlot(slot_.get());
        slot_->didMakeAdImpression();
        viewController_->presentFromViewController(controller);
        // The presentation now owns the screen; dropping the pointer keeps the destructor from
        // deleting it.
        viewController_ = nullptr;
    }
    // This line runs after either branch, and also when neither branch applies, so every call that
    // passes both checks spends the interstitial.
    hasBeenUsed_ = true;
}

void VODInterstitial::sendInterstitialUsageError()
{
    // The error carries the last request, if any. It is logged and then goes through the slot's
    // own failure path.
    const VODRequestError error = VODRequestError::errorWithCode(kVODErrorInterstitialAlreadyUsed, request_.get());
    VODMacros::pubLog(error.localizedDescription());
    slot_->didFailToReceiveAdWithError(error, false, true);
}

void VODInterstitial::webAction(const QVariantMap& userInfo)
{
    // Every navigation of the page posts a web action; only a named page
    // message is one the interstitial acts on.
    if (!userInfo.contains(QStringLiteral("a")))
        return;
    // Only the "open" action is handled; any other named action is ignored.
    if (userInfo.value(QStringLiteral("a")).toString() != QLatin1String("open"))
        return;
    const int state = slot_->state();
    // States from requesting the ad URL through rendering count as still loading; this range test
    // needs the slot states numbered in that order.
    if (state >= kVODSlotStateRequestingAdURL && state <= kVODSlotStateRendering) {
        // An ad that opens something while it is still loading ends its
        // request; the app hears of it once.
        slot_->didFailToReceiveAdWithError(VODRequestError::errorWithCode(kVODErrorInternalError, request_.get()), false,
                                           true);
        return;
    }
    // In any state outside that range, an open cancels only the slot's pending actions, not its
    // future ones.
    slot_->cancelPendingActions();
}

std::optional<QVariantMap> VODInterstitial::coordinatesOfContentInScreen(const QRectF& screen)
{
    // Nothing without a web view; otherwise the view's position within the given screen rectangle.
    VODWebView* webView = slot_->webView();
    if (!webView)
        return std::nullopt;
    return VODViewUtilities::positionOfView(webView, screen);
}

void VODInterstitial::slotFinishedLoadingAdContent(VODSlot&)
{
    // Each slot event from here on is passed to the app's delegate through the weak holder, with
    // this interstitial as the ad and the slot argument unused.
    delegate_.call([this](VODInterstitialDelegate& d) { d.interstitialDidReceiveAd(*this); });
}

void VODInterstitial::slotDidFailToLoadAdContentWithError(VODSlot&, const platform::Error& error)
{
    delegate_.call([this, &error](VODInterstitialDelegate& d) { d.interstitialDidFailToReceiveAdWithError(*this, error); });
}

void VODInterstitial::slotWillPresentScreen(VODSlot&)
{
    delegate_.call([this](VODInterstitialDelegate& d) { d.interstitialWillPresentScreen(*this); });
}

void VODInterstitial::slotWillDismissScreen(VODSlot&)
{
    delegate_.call([this](VODInterstitialDelegate& d) { d.interstitialWillDismissScreen(*this); });
}

void VODInterstitial::slotDidDismissScreen(VODSlot&)
{
    delegate_.call([this](VODInterstitialDelegate& d) { d.interstitialDidDismissScreen(*this); });
}

void VODInterstitial::slotWillLeaveApplication(VODSlot&)
{
    delegate_.call([this](VODInterstitialDelegate& d) { d.interstitialWillLeaveApplication(*this); });
}
