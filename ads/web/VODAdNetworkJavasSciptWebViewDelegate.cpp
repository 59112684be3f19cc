/*
 * Runs another network's script in a slot's web view and decides whether it filled or passed back.
 * A passback navigation fails the slot with no fill. Otherwise the first finished load starts a
 * repeating timer that asks a rendered checker whether anything was drawn. Drawn content continues
 * through the banner's finished-load path; too many blank checks report a load error.
 * stopRenderingTimer tears down the checker and timer, and runs on every end path and in the
 * destructor.
 */
#include "ads/web/VODAdNetworkJavasSciptWebViewDelegate.h"

#include "ads/core/NSString+VODPathValidation.h"
#include "ads/core/VODRequestError.h"
#include "ads/core/VODSlot.h"
#include "ads/web/VODWebView.h"
#include "platform/foundation/Dispatch.h"

VODAdNetworkJavasSciptWebViewDelegate::VODAdNetworkJavasSciptWebViewDelegate(VODSlot* slot, const QUrl& passbackURL,
                                                                             QObject* parent)
    : VODBannerWebViewDelegate(slot, parent), passbackURL_(passbackURL)
{
}

VODAdNetworkJavasSciptWebViewDelegate::~VODAdNetworkJavasSciptWebViewDelegate() { stopRenderingTimer(); }

bool VODAdNetworkJavasSciptWebViewDelegate::isPassbackRequest(const platform::WebRequest& request) const
{
    const QUrl& url = request.url;
    // The scheme is matched without case, whatever the host or path.
    if (url.scheme().compare(QLatin1String("passback"), Qt::CaseInsensitive) == 0)
        return true;
    // Without a passback URL of its own the ad has only the scheme: an
    // empty host would otherwise match every page without one.
    if (passbackURL_.isEmpty() || passbackURL_.host().isEmpty())
        return false;
    // The host is compared without case and the path through vod_isEquivalentToURLString.
    return passbackURL_.host().compare(url.host(), Qt::CaseInsensitive) == 0 &&
           vod_isEquivalentToURLString(passbackURL_.path(), url.path());
}

bool VODAdNetworkJavasSciptWebViewDelegate::webViewShouldStartLoadWithRequest(VODWebView* webView,
                                                                             const platform::WebRequest& request,
                                                                             int navigationType)
{
    if (request.url.isEmpty())
        return false;
    // The passback never loads. Stopping the check keeps a blank-check error from following the
    // no-fill failure. The flag keeps a later finished load from starting the check again.
    if (isPassbackRequest(request)) {
        wasPassbackReceived_ = true;
        stopRenderingTimer();
        if (VODSlot* s = slot())
            s->didFailToReceiveAdWithError(VODRequestError::errorWithCode(kVODErrorNoFill, kPassbackMessage), true, true);
        return false;
    }
    return VODBannerWebViewDelegate::webViewShouldStartLoadWithRequest(webView, request, navigationType);
}

void VODAdNetworkJavasSciptWebViewDelegate::webViewDidFinishLoad(VODWebView* webView)
{
    // Only the first finished load starts a check, so later loads do not restart the count.
    if (renderingCheckHasStarted_ || wasPassbackReceived_)
        return;
    renderingCheckHasStarted_ = true;
    // willLoadAdHTMLInWebView may destroy this delegate; the guard keeps the timer from starting
    // on a dead object.
    QPointer<VODAdNetworkJavasSciptWebViewDelegate> self(this);
    if (VODSlot* s = slot())
        s->willLoadAdHTMLInWebView();
    if (self)
        startRenderingTimerForWebView(webView);
}

void VODAdNetworkJavasSciptWebViewDelegate::startRenderingTimerForWebView(VODWebView* webView)
{
    platform::runSynchronouslyOnMainThread([this, webView] {
        // Stopping first leaves at most one checker and one timer.
        stopRenderingTimer();
        webViewRenderedChecker_ = std::make_unique<VODWebViewRenderedChecker>();
        webViewRenderedChecker_->webView = webView;
        webViewRenderedChecker_->delegate = this;
        // The timer repeats every 0.2 s. The checker reports back through webViewDidRenderContent
        // or webViewDidFailToRenderContent.
        ownedTimer_ = vod_scheduledTimerWithTimeInterval(
            kCheckRenderingInterval, this,
            [](QObject* target, VODTimer&) {
                auto* self = static_cast<VODAdNetworkJavasSciptWebViewDelegate*>(target);
                if (self->webViewRenderedChecker_)
                    self->webViewRenderedChecker_->checkIsContentRenderedInWebView();
            },
            QVariant(), true);
        // The weak copy serves only the public accessor; ownedTimer_ holds the timer.
        checkRenderingTimer_ = ownedTimer_;
    });
}

void VODAdNetworkJavasSciptWebViewDelegate::stopRenderingTimer()
{
    platform::runSynchronouslyOnMainThread([this] {
        if (webViewRenderedChecker_) {
            // The checker's links are cleared before its release so nothing reaches this delegate
            // through it.
            webViewRenderedChecker_->webView = nullptr;
            webViewRenderedChecker_->delegate = nullptr;
            webViewRenderedChecker_.reset();
        }
        if (ownedTimer_)
            ownedTimer_->invalidate();
        ownedTimer_.reset();
        checkRenderingTimer_.reset();
    });
}

void VODAdNetworkJavasSciptWebViewDelegate::webViewDidRenderContent(platform::View* webView)
{
    stopRenderingTimer();
    // This calls the banner's finished-load path directly, because this class's override would
    // return at once with the check already started.
    VODBannerWebViewDelegate::webViewDidFinishLoad(qobject_cast<VODWebView*>(webView));
}

void VODAdNetworkJavasSciptWebViewDelegate::webViewDidFailToRenderContent(platform::View* webView)
{
    ++checkRenderingCount_;
    // With a limit of 100, the first 100 blank reports pass and the 101st fails the load, about 20
    // s after checking began.
    if (checkRenderingCount_ <= kMaximumBlankChecks)
        return;
    stopRenderingTimer();
    webViewDidFailLoadWithError(qobject_cast<VODWebView*>(webView),
                                platform::Error(QStringLiteral("com.dudidi.ads.private"), 2,
                                                {{platform::Error::LocalizedDescriptionKey,
                                                  QStringLiteral("The ad network's script drew nothing.")}}));
}
