/*
 * Builds the adapter that shows ad HTML from the mediation response in an off-screen web view. It
 * passes the view to the connector only once a checker reports that the content has rendered. An
 * optional passback URL from the credentials marks navigations that mean no fill: such a load is
 * blocked and reported as a failure. A render-check timer, its checker and a check count make up
 * state shared by the start, stop and report methods. clearWebView resets all of them for each new
 * request.
 */
#include "ads/mediation/VODMAdapterHTML.h"

#include "ads/core/NSError+VODInternalErrorAdditions.h"
#include "ads/core/VODMacros.h"
#include "ads/core/VODRequestError.h"
#include "ads/mediation/VODMAdNetworkConnector.h"

#include "platform/foundation/Config.h"

VODMAdNetworkAdapter::Class VODMAdapterHTML::adapterClass()
{
    Class c;
    c.name = kClassName;
    c.factory = [](VODMAdNetworkConnector* connector) -> std::unique_ptr<VODMAdNetworkAdapter> {
        return std::make_unique<VODMAdapterHTML>(connector);
    };
    // Unlike the other adapters, this one reports a fixed version string instead of the SDK
    // version.
    c.adapterVersion = QStringLiteral("1.1");
    return c;
}

QString VODMAdapterHTML::htmlAdServerHost()
{
    // The host comes from platform config, with a built-in default when the key is unset.
    return platform::Config::value(QStringLiteral("mediation_html_host"), QStringLiteral("tym.dudidi.com"));
}

VODMAdapterHTML::VODMAdapterHTML(VODMAdNetworkConnector* connector) : connector_(connector) {}

VODMAdapterHTML::~VODMAdapterHTML()
{
    // connector_ is nulled first, so fail and the render report skip the connector during
    // teardown.
    connector_ = nullptr;
    clearWebView();
}

void VODMAdapterHTML::fail(int code, const QString& message)
{
    if (connector_)
        connector_->adapterDidFailAd(this, vod_errorWithDomain(kVODErrorDomain, code, message));
}

// ------------------------------------------------------------ adapter

void VODMAdapterHTML::getBannerWithSize(const VODAdSize& adSize)
{
    clearWebView();
    if (!connector_)
        return;
    const QVariantMap credentials = connector_->credentials();
    const QVariant passback = credentials.value(QStringLiteral("vxtym_passback_url"));
    // A passback URL is optional. If the key holds a string, it must be non-empty and valid in
    // strict parsing, or the request fails. Absent or non-string values leave passbackUrl_ cleared
    // by clearWebView.
    if (passback.typeId() == QMetaType::QString) {
        const QString text = passback.toString();
        if (text.isEmpty()) {
            fail(kVODErrorNetworkError, QStringLiteral("Empty passback URL in TYM response."));
            return;
        }
        const QUrl url(text, QUrl::StrictMode);
        if (!url.isValid()) {
            fail(kVODErrorNetworkError, QStringLiteral("Invalid passback URL in TYM response."));
            return;
        }
        passbackUrl_ = url;
    }
    const QVariant html = credentials.value(QStringLiteral("vxtym_html"));
    if (html.typeId() != QMetaType::QString || html.toString().isEmpty()) {
        // The passback URL is dropped so that no stale host matches later navigations.
        passbackUrl_.reset();
        fail(kVODErrorNetworkError, QStringLiteral("Missing HTML in TYM response."));
        return;
    }
    createWebViewWithSize(adSize);
    // The HTML loads against a base URL on the ad server host, and the render checks start after
    // the load begins.
    webView_->loadHTML(html.toString(), QUrl(QStringLiteral("http://") + htmlAdServerHost()));
    startRenderingTimer();
}

void VODMAdapterHTML::createWebViewWithSize(const VODAdSize& adSize)
{
    // The frame starts at the origin and has the ad size's dimensions. The view is transparent and
    // not scaled, and this adapter becomes its delegate.
    platform::WebView* view = platform::WebView::create(QRectF(QPointF(0, 0), CGSizeFromVODAdSize(adSize)));
    view->setScalesPageToFit(false);
    view->setOpaque(false);
    view->setBackgroundColor(platform::Color::clear());
    view->setAllowsInlineMediaPlayback(true);
    view->setMediaPlaybackRequiresUserAction(true);
    view->setDataDetectorTypes(0);
    view->setDelegate(this);
    // A view draws its page only once shown: until it is placed in an ad,
    // it is shown without appearing on any screen.
    view->setAttribute(Qt::WA_DontShowOnScreen);
    view->QWidget::show();
    webView_ = view;
}

void VODMAdapterHTML::clearWebView()
{
    stopBeingDelegate();
    // webView_ is a guarded pointer, so a view already deleted elsewhere gives null here and the
    // delete does nothing.
    delete webView_.data();
    webView_ = nullptr;
    passbackUrl_.reset();
}

void VODMAdapterHTML::getInterstitial()
{
    // Interstitials always fail with an invalid-request error.
    // presentInterstitialFromRootViewController calls this too, so presenting gives the same
    // failure.
    if (connector_)
        connector_->adapterDidFailInterstitial(
            this, vod_errorWithDomain(kVODErrorDomain, kVODErrorInvalidRequest, QStringLiteral("Interstitials not supported.")));
}

void VODMAdapterHTML::presentInterstitialFromRootViewController(platform::ViewController*) { getInterstitial(); }

void VODMAdapterHTML::stopBeingDelegate()
{
    // The delegate is cleared only if it still points to this adapter, which leaves a delegate set
    // by anyone else untouched.
    if (webView_ && webView_->delegate() == this)
        webView_->setDelegate(nullptr);
    stopRenderingTimer();
}

// ------------------------------------------------------------ passback

QString VODMAdapterHTML::stripTrailingSlashFromPath(const QString& path)
{
    // Only one slash is removed: "/a/" becomes "/a", and "/a//" becomes "/a/".
    return path.endsWith(QLatin1Char('/')) ? path.chopped(1) : path;
}

bool VODMAdapterHTML::isPathEquivalentToPath(const QString& a, const QString& b)
{
    return stripTrailingSlashFromPath(a) == stripTrailingSlashFromPath(b);
}

bool VODMAdapterHTML::isPassbackRequest(const QUrl& url) const
{
    // A matching scheme counts as a passback even when no passback URL was given. Otherwise host
    // (ignoring case) and path (ignoring one trailing slash) must both match the passback URL.
    if (url.scheme().compare(kPassbackScheme, Qt::CaseInsensitive) == 0)
        return true;
    if (!passbackUrl_)
        return false;
    return url.host().compare(passbackUrl_->host(), Qt::CaseInsensitive) == 0 &&
           isPathEquivalentToPath(url.path(), passbackUrl_->path());
}

bool VODMAdapterHTML::webViewShouldStartLoadWithRequest(platform::WebView* webView, const platform::WebRequest& request,
                                                        int)
{
    // Loads in a view other than the current one, and loads with an empty URL, are blocked.
    if (webView != webView_.data() || request.url.isEmpty())
        return false;
    if (!isPassbackRequest(request.url))
        return true;
    // A passback stops the render checks, reports no fill, and blocks the navigation.
    stopRenderingTimer();
    fail(kVODErrorNoFill, QStringLiteral("Ad network returned no ad."));
    return false;
}

// ------------------------------------------------------------ rendering

void VODMAdapterHTML::startRenderingTimer()
{
    // This runs synchronously on the main thread. It first stops any earlier timer and resets the
    // count, then binds a new checker to the current view and this adapter. Each timer firing asks
    // the checker to test the content.
    VODMacros::runSynchronouslyOnMainThreadWithBlock([this] {
        stopRenderingTimer();
        checkRenderingCount_ = 0;
        webViewRenderedChecker_ = std::make_unique<VODMWebViewRenderedChecker>(webView_.data(), this);
        checkRenderingTimer_ = vod_scheduledTimerWithTimeInterval(
            kCheckRenderingInterval, webViewRenderedChecker_.get(),
            [](QObject* checker, VODTimer&) {
                static_cast<VODMWebViewRenderedChecker*>(checker)->checkIsContentRenderedInWebView();
            },
            QVariant(), true);
    });
}

void VODMAdapterHTML::stopRenderingTimer()
{
    // Each step is skipped when its object is absent, so repeated calls are harmless.
    VODMacros::runSynchronouslyOnMainThreadWithBlock([this] {
        if (webViewRenderedChecker_)
            webViewRenderedChecker_->detach();
        if (checkRenderingTimer_) {
            checkRenderingTimer_->invalidate();
            checkRenderingTimer_.reset();
        }
    });
}

void VODMAdapterHTML::webViewIsRendered(platform::WebView* webView, bool rendered)
{
    // Reports for a view that has since been replaced are ignored.
    if (webView != webView_.data())
        return;
    ++checkRenderingCount_;
    if (rendered) {
        stopRenderingTimer();
        // The ad's own view shows it from now on.
        webView->QWidget::hide();
        webView->setAttribute(Qt::WA_DontShowOnScreen, false);
        if (connector_)
            connector_->adapterDidReceiveAdView(this, webView);
        return;
    }
    // Unrendered reports are counted. If the limit were 3, the fourth unrendered report would stop
    // the checks.
    if (checkRenderingCount_ > kMaximumRenderingChecks)
        stopRenderingTimer();
}
