#pragma once
#include "ads/core/NSTimer+VODWeakTargetAdditions.h"
#include "ads/core/VODWebViewRenderedChecker.h"
#include "ads/web/VODBannerWebViewDelegate.h"

#include <QUrl>

#include <memory>

// The delegate of a slot's web view running another ad network's script.
// Such a script either draws an ad or, with none, navigates to its
// passback URL; since a loaded page says nothing about whether the network
// filled it, the delegate checks every 0.2 s after the load whether
// anything was drawn, and gives up after 100 blank checks (about 20 s).
class VODAdNetworkJavasSciptWebViewDelegate : public VODBannerWebViewDelegate,
                                              public VODWebViewRenderedCheckerDelegate {
    Q_OBJECT
public:
    static inline const QString kPassbackMessage = QStringLiteral("Passback URL received.");
    static constexpr double kCheckRenderingInterval = 0.2;
    static constexpr unsigned kMaximumBlankChecks = 100;

    VODAdNetworkJavasSciptWebViewDelegate(VODSlot* slot, const QUrl& passbackURL, QObject* parent = nullptr);
    ~VODAdNetworkJavasSciptWebViewDelegate() override;

    // The "passback" scheme, or, when the ad named a passback URL, a
    // request to its host with an equivalent path.
    bool isPassbackRequest(const platform::WebRequest& request) const;

    bool webViewShouldStartLoadWithRequest(VODWebView* webView, const platform::WebRequest& request,
                                           int navigationType) override;
    void webViewDidFinishLoad(VODWebView* webView) override;

    void startRenderingTimerForWebView(VODWebView* webView);
    void stopRenderingTimer();
    void webViewDidRenderContent(platform::View* webView) override;
    void webViewDidFailToRenderContent(platform::View* webView) override;

    QUrl passbackURL() const { return passbackURL_; }
    bool renderingCheckHasStarted() const { return renderingCheckHasStarted_; }
    bool wasPassbackReceived() const { return wasPassbackReceived_; }
    unsigned checkRenderingCount() const { return checkRenderingCount_; }
    std::shared_ptr<VODTimer> checkRenderingTimer() const { return checkRenderingTimer_.lock(); }

private:
    unsigned checkRenderingCount_ = 0;
    std::weak_ptr<VODTimer> checkRenderingTimer_;
    std::shared_ptr<VODTimer> ownedTimer_;
    std::unique_ptr<VODWebViewRenderedChecker> webViewRenderedChecker_;
    bool renderingCheckHasStarted_ = false;
    bool wasPassbackReceived_ = false;
    QUrl passbackURL_;
};
