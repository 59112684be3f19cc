/*
 * Records landing-page load times in the slot ad's statistics and sends the "onshow" SDK event to
 * the screen's web view exactly once. Two flags control the event. setPendingOnShow marks the
 * screen as up. postOnShowEvent runs both from there, when the page has already loaded, and after
 * each finished load. It fires only while the event is pending and has not yet been sent.
 */
#include "ads/web/VODWebAppWebViewDelegate.h"

#include "ads/core/VODAd.h"
#include "ads/core/VODInterstitial.h"
#include "ads/core/VODSlot.h"
#include "ads/core/VODStatisticDictionary.h"
#include "ads/web/VODAppEventVMSGHandler.h"
#include "ads/web/VODOpener.h"
#include "ads/web/VODWebAppVMSGHandler.h"
#include "ads/web/VODWebAppViewController.h"
#include "ads/web/VODWebView.h"

namespace {
// Walks from controller to slot, ad and statistics; a null at any step yields null, so callers
// skip recording.
std::shared_ptr<VODStatisticDictionary> adStatistics(VODWebAppViewController* controller)
{
    VODSlot* slot = controller ? controller->slot() : nullptr;
    const std::shared_ptr<VODAd> ad = slot ? slot->ad() : nullptr;
    return ad ? ad->statistics() : nullptr;
}

QVariant now() { return vod_decimalNumber(qint64(VODAbsoluteTime::absoluteTimeInMilliseconds())); }
} // namespace

VODWebAppWebViewDelegate::VODWebAppWebViewDelegate(VODWebAppViewController* controller, QObject* parent)
    : VODWebViewDelegateImpl(parent), webAppViewController_(controller)
{
    // The app-event handler is added only when the controller already has an interstitial at
    // construction time.
    addVMSGHandler(std::make_shared<VODWebAppVMSGHandler>());
    if (VODInterstitial* interstitial = controller ? controller->interstitial() : nullptr)
        addVMSGHandler(std::make_shared<VODAppEventVMSGHandler>(interstitial->slot()));
}

VODWebAppWebViewDelegate::~VODWebAppWebViewDelegate() = default;

VODWebAppViewController* VODWebAppWebViewDelegate::webAppViewController() const { return webAppViewController_.data(); }

platform::ViewController* VODWebAppWebViewDelegate::viewControllerForPresentingFromWebView(VODWebView* webView)
{
    VODWebAppViewController* controller = webAppViewController();
    // A transparent interstitial has no modal screen of its own, so anything the page opens is
    // presented from the host controller.
    if (controller && controller->displayingAsTransparentInterstitial())
        return controller->hostViewController();
    return VODWebViewDelegateImpl::viewControllerForPresentingFromWebView(webView);
}

void VODWebAppWebViewDelegate::webViewDidStartLoad(VODWebView* webView)
{
    // The start time is set only on the first load and later loads keep it, while the end time
    // below is overwritten by every finished load.
    if (const auto statistics = adStatistics(webAppViewController()))
        if (!statistics->objectForKey(kLandingPageLoadStart).isValid())
            statistics->setObject(now(), kLandingPageLoadStart, true);
    VODWebViewDelegateImpl::webViewDidStartLoad(webView);
}

void VODWebAppWebViewDelegate::webViewDidFinishLoad(VODWebView* webView)
{
    if (const auto statistics = adStatistics(webAppViewController()))
        statistics->setObject(now(), kLandingPageLoadEnd, true);
    // The base handler may destroy this delegate, so onshow is attempted only if it survives.
    QPointer<VODWebAppWebViewDelegate> self(this);
    VODWebViewDelegateImpl::webViewDidFinishLoad(webView);
    if (self)
        postOnShowEvent();
}

void VODWebAppWebViewDelegate::setPendingOnShow(bool pending)
{
    pendingOnShow_ = pending;
    VODWebAppViewController* controller = webAppViewController();
    // If the page has already loaded, onshow goes out now; otherwise webViewDidFinishLoad sends
    // it.
    if (controller && controller->webView() && controller->webView()->didReceiveLoadEvent())
        postOnShowEvent();
}

void VODWebAppWebViewDelegate::postOnShowEvent()
{
    if (!pendingOnShow_ || calledOnShow_)
        return;
    VODWebAppViewController* controller = webAppViewController();
    VODWebView* view = controller ? controller->webView() : nullptr;
    if (!view)
        return;
    view->notifyOfSdkEvent(QStringLiteral("onshow"));
    if (isTwoPieceExpandable())
        view->notifyOfSdkEvent(QStringLiteral("onReadyEventReceived"));
    // Clearing pending and setting called makes every later call return at the first check.
    pendingOnShow_ = false;
    calledOnShow_ = true;
}

bool VODWebAppWebViewDelegate::isTwoPieceExpandable() const
{
    VODWebAppViewController* controller = webAppViewController();
    VODSlot* slot = controller ? controller->slot() : nullptr;
    // True when the controller shows a different web view from the slot's own: the expansion
    // loaded its own page instead of moving the banner's view in.
    return slot && slot->isMRAIDEnabled() && controller->webView() != slot->webView();
}
