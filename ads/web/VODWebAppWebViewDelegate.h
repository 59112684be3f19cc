#pragma once
#include "ads/web/VODWebViewDelegateImpl.h"

#include <QPointer>

class VODWebAppViewController;

// The delegate of the web view inside a full-screen web app screen: it
// records the landing page's load times and sends the page "onshow" once,
// when the later of the two happens: the page has loaded, the screen is up.
class VODWebAppWebViewDelegate : public VODWebViewDelegateImpl {
    Q_OBJECT
public:
    static inline const QString kLandingPageLoadStart = QStringLiteral("tlanding_page_load_start");
    static inline const QString kLandingPageLoadEnd = QStringLiteral("tlanding_page_load_end");

    explicit VODWebAppWebViewDelegate(VODWebAppViewController* controller, QObject* parent = nullptr);
    ~VODWebAppWebViewDelegate() override;

    VODWebAppViewController* webAppViewController() const;

    platform::ViewController* viewControllerForPresentingFromWebView(VODWebView* webView) override;
    void webViewDidStartLoad(VODWebView* webView) override;
    void webViewDidFinishLoad(VODWebView* webView) override;

    bool pendingOnShow() const { return pendingOnShow_; }
    // The screen is up: "onshow" goes out now when the page has loaded,
    // else at its load.
    void setPendingOnShow(bool pending);
    bool calledOnShow() const { return calledOnShow_; }
    void postOnShowEvent();
    // A rich-media ad whose expansion loaded a second page.
    bool isTwoPieceExpandable() const;

private:
    QPointer<VODWebAppViewController> webAppViewController_;
    bool pendingOnShow_ = false;
    bool calledOnShow_ = false;
};
