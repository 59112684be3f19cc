#pragma once
#include <QObject>
#include <QPointer>

namespace platform {
class WebView;
}

class VODMWebViewRenderedCheckerDelegate {
public:
    virtual ~VODMWebViewRenderedCheckerDelegate() = default;
    virtual void webViewIsRendered(platform::WebView* webView, bool rendered) = 0;
};

// Tells whether a web view shows anything: it does when less than 90 % of
// its pixels are its background colour. A view with no pixels shows
// nothing. The pixels are the page's only once the view has been shown.
class VODMWebViewRenderedChecker : public QObject {
    Q_OBJECT
public:
    VODMWebViewRenderedChecker(platform::WebView* webView, VODMWebViewRenderedCheckerDelegate* delegate);

    platform::WebView* webView() const { return webView_.data(); }
    VODMWebViewRenderedCheckerDelegate* delegate() const { return delegate_; }
    // After this every check is skipped.
    void detach();

    // Only with both a web view and a delegate.
    void checkIsContentRenderedInWebView();

private:
    QPointer<platform::WebView> webView_;
    VODMWebViewRenderedCheckerDelegate* delegate_ = nullptr;
};
