#pragma once
#include "ads/core/NSTimer+VODWeakTargetAdditions.h"
#include "ads/mediation/VODMAdNetworkAdapter.h"
#include "ads/mediation/VODMWebViewRenderedChecker.h"

#include "platform/web/WebView.h"

#include <QPointer>
#include <QUrl>

#include <memory>
#include <optional>

// The adapter of waterfall entries that carry a ready HTML creative
// ("vxtym_html"): renders it in a web view of its own, reports an ad once
// the view shows something, and "no ad" when the page navigates to its
// passback ("vxtym_passback_url", or any "passback:" address). Banners only.
class VODMAdapterHTML : public VODMAdNetworkAdapter,
                        public VODMWebViewRenderedCheckerDelegate,
                        public platform::WebViewDelegate {
public:
    static inline const QString kClassName = QStringLiteral("VODMAdapterHTML");
    // Navigations to this scheme always mean "no ad"; it is registered with
    // the web views' other message schemes.
    static inline const QString kPassbackScheme = QStringLiteral("passback");
    static constexpr double kCheckRenderingInterval = 0.2;
    // Checks after which a page that never showed anything is given up.
    static constexpr unsigned kMaximumRenderingChecks = 100;
    static VODMAdNetworkAdapter::Class adapterClass();
    // The host the creative is loaded under (setting "mediation_html_host").
    static QString htmlAdServerHost();

    explicit VODMAdapterHTML(VODMAdNetworkConnector* connector);
    ~VODMAdapterHTML() override;

    platform::WebView* webView() const { return webView_.data(); }
    std::optional<QUrl> passbackUrl() const { return passbackUrl_; }
    std::shared_ptr<VODTimer> checkRenderingTimer() const { return checkRenderingTimer_; }
    unsigned checkRenderingCount() const { return checkRenderingCount_; }

    // A navigation to the passback: the "passback" scheme, or the passback
    // URL's host and path (one trailing "/" aside; scheme, port and query
    // do not count).
    bool isPassbackRequest(const QUrl& url) const;
    static bool isPathEquivalentToPath(const QString& a, const QString& b);
    static QString stripTrailingSlashFromPath(const QString& path);

    // VODMAdNetworkAdapter
    void getBannerWithSize(const VODAdSize& adSize) override;
    void getInterstitial() override;
    void stopBeingDelegate() override;
    bool isBannerAnimationOK(int) override { return true; }
    void presentInterstitialFromRootViewController(platform::ViewController* rootViewController) override;

    // VODMWebViewRenderedCheckerDelegate
    void webViewIsRendered(platform::WebView* webView, bool rendered) override;

    // platform::WebViewDelegate
    bool webViewShouldStartLoadWithRequest(platform::WebView* webView, const platform::WebRequest& request,
                                           int navigationType) override;

private:
    void createWebViewWithSize(const VODAdSize& adSize);
    void clearWebView();
    void startRenderingTimer();
    void stopRenderingTimer();
    void fail(int code, const QString& message);

    VODMAdNetworkConnector* connector_;
    QPointer<platform::WebView> webView_;
    std::optional<QUrl> passbackUrl_;
    std::unique_ptr<VODMWebViewRenderedChecker> webViewRenderedChecker_;
    std::shared_ptr<VODTimer> checkRenderingTimer_;
    unsigned checkRenderingCount_ = 0;
};
