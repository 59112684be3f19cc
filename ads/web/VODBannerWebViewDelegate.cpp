/*
 * Handles a slot's creative web view. The constructor wires the opener to the slot and adds the
 * app-event, web-app and swipe handlers. Navigation requests go to the base unless they are
 * clicks. A click is reported to the slot and opened outside, and it never loads in the ad. A
 * finished or failed load moves a slot that is still rendering to loaded or failed. Each base call
 * can destroy this delegate, so a QPointer guards every step after it.
 */
#include "ads/web/VODBannerWebViewDelegate.h"

#include "ads/core/VODAd.h"
#include "ads/core/VODRequestError.h"
#include "ads/core/VODSlot.h"
#include "ads/core/VODSwipeToViewControllerVMSGHandler.h"
#include "ads/web/VODActiveViewMonitor.h"
#include "ads/web/VODAppEventVMSGHandler.h"
#include "ads/web/VODOpener.h"
#include "ads/web/VODWebAppVMSGHandler.h"
#include "ads/web/VODWebView.h"

VODBannerWebViewDelegate::VODBannerWebViewDelegate(VODSlot* slot, QObject* parent)
    : VODWebViewDelegateImpl(parent), slot_(slot)
{
    opener()->setSlot(slot);
    addVMSGHandler(std::make_shared<VODAppEventVMSGHandler>(slot));
    addVMSGHandler(std::make_shared<VODWebAppVMSGHandler>());
    addVMSGHandler(std::make_shared<VODSwipeToViewControllerVMSGHandler>(slot));
}

VODBannerWebViewDelegate::~VODBannerWebViewDelegate() = default;

VODSlot* VODBannerWebViewDelegate::slot() const { return qobject_cast<VODSlot*>(slot_.data()); }

bool VODBannerWebViewDelegate::isClick(int navigationType) const
{
    VODSlot* s = slot();
    if (!s)
        return false;
    const int state = s->state();
    // Core failure, rendering and invalidated states never yield clicks.
    if (state == kVODSlotStateSDKCoreFailed || state == kVODSlotStateRendering || state == kVODSlotStateInvalidated)
        return false;
    const quint64 now = VODAbsoluteTime::absoluteTimeInMilliseconds();
    const quint64 loaded = s->timeLastLoaded().value_or(0);
    // A navigation within 0.15 s of the last load counts as the page's own: loaded at 1000 ms and
    // navigating at 1100 ms gives 0.1 s, so no click. A clock reading before the load time skips
    // this test.
    if (now >= loaded && double(now - loaded) / 1000.0 < 0.15)
        return false;
    if (navigationType == platform::WebViewNavigationTypeBackForward ||
        navigationType == platform::WebViewNavigationTypeReload)
        return false;
    return s->webView() && s->webView()->touched();
}

bool VODBannerWebViewDelegate::webViewShouldStartLoadWithRequest(VODWebView* webView,
                                                                 const platform::WebRequest& request,
                                                                 int navigationType)
{
    VODSlot* s = slot();
    // A non-interstitial ad opens from the view controller that currently holds its web view.
    if (s && !s->adType()->isInterstitial() && webView)
        opener()->setViewController(webView->viewController());
    // Frames inside the ad make no clicks.
    if (!request.isMainFrame || !isClick(navigationType))
        return VODWebViewDelegateImpl::webViewShouldStartLoadWithRequest(webView, request, navigationType);
    QPointer<VODBannerWebViewDelegate> self(this);
    // The base may still refuse a click, and the call may destroy this delegate.
    if (!VODWebViewDelegateImpl::webViewShouldStartLoadWithRequest(webView, request, navigationType) || !self)
        return false;
    // A click never loads in the ad's own web view; only a web page the
    // desktop may open counts as one.
    const QString scheme = request.url.scheme().toLower();
    if (!(scheme == QLatin1String("http") || scheme == QLatin1String("https")) || !canOpenOutside(request.url))
        return false;
    if (webView)
        opener()->setReferringURL(webView->request());
    s = slot();
    if (!s)
        return false;
    s->adWasClicked();
    // The slot may rewrite the URL. Only an http or https result is opened, and the request itself
    // is always refused.
    const QUrl prepared = s->spamClickURLWithURL(request.url);
    if (prepared.scheme().toLower().startsWith(QLatin1String("http")))
        opener()->openApp(prepared);
    return false;
}

void VODBannerWebViewDelegate::webViewDidFinishLoad(VODWebView* webView)
{
    QPointer<VODBannerWebViewDelegate> self(this);
    VODWebViewDelegateImpl::webViewDidFinishLoad(webView);
    if (!self)
        return;
    QPointer<VODSlot> s = slot();
    // Only a slot still rendering takes the load as its ad, so later loads in the same view do
    // nothing here.
    if (!s || s->state() != kVODSlotStateRendering)
        return;
    s->didReceiveValidAd();
    s->didLoadAdHTMLInWebView();
    if (s->isMRAIDEnabled())
        s->didLoadMRAIDAd();
    if (webView)
        webView->setHidden(false);
    // An interstitial records no impression here.
    if (!s->adType()->isInterstitial())
        s->didMakeAdImpression();
    if (webView) {
        s->resetActiveViewReporting();
        if (VODActiveViewMonitor* monitor = s->activeViewMonitor()) {
            // One sample at once, then scheduled sampling only while the view is inside the device
            // screen.
            monitor->sample();
            if (s->monitoredViewIsSubviewOfDeviceScreen())
                monitor->startMonitoring();
        }
    }
    // Reported last, after the impression and the viewability setup.
    s->adFinishedLoadingContent();
}

void VODBannerWebViewDelegate::webViewDidFailLoadWithError(VODWebView* webView, const platform::Error& error)
{
    QPointer<VODBannerWebViewDelegate> self(this);
    VODWebViewDelegateImpl::webViewDidFailLoadWithError(webView, error);
    if (!self)
        return;
    // Only the ad's own page failing while it renders fails the request;
    // once the ad is up, a failure of whatever the page does later is no
    // failure of the ad.
    VODSlot* s = slot();
    if (!s || s->state() != kVODSlotStateRendering)
        return;
    s->didFailToReceiveAdWithError(VODRequestError::errorWithCode(kVODErrorNetworkError, s->request().get()), false,
                                   false);
}
