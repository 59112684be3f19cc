/*
 * Runs one render check on demand and reports the answer synchronously to its delegate. It holds
 * the web view weakly and the delegate raw, so detach is the way to drop the delegate before it
 * goes.
 */
#include "ads/mediation/VODMWebViewRenderedChecker.h"

#include "ads/core/VODWebViewRenderedChecker.h"

#include "platform/web/WebView.h"

VODMWebViewRenderedChecker::VODMWebViewRenderedChecker(platform::WebView* webView,
                                                       VODMWebViewRenderedCheckerDelegate* delegate)
    : webView_(webView), delegate_(delegate)
{
}

void VODMWebViewRenderedChecker::detach()
{
    webView_ = nullptr;
    delegate_ = nullptr;
}

void VODMWebViewRenderedChecker::checkIsContentRenderedInWebView()
{
    // The QPointer goes null when the view is destroyed, so a check after that does nothing.
    platform::WebView* view = webView_.data();
    if (!view || !delegate_)
        return;
    const float share = VODWebViewRenderedChecker::percentOfImageOfColor(view->renderImage(), view->backgroundColor());
    // No pixels at all (a share of NaN) is nothing rendered.
    delegate_->webViewIsRendered(view, share < 0.9f);
}
