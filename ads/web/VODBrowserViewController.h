#pragma once
#include "ads/web/VODViewController.h"
#include "ads/web/VODWebView.h"
#include "ads/web/VODWebViewDelegateImpl.h"
#include "platform/ui/Toolbar.h"

#include <QPointer>
#include <QUrl>

#include <memory>

class VODBrowserViewController;

// The in-app browser's page view: a web view that knows its browser.
class VODBrowserWebView : public VODWebView {
    Q_OBJECT
public:
    explicit VODBrowserWebView(const QRectF& frame = QRectF(), QWidget* parent = nullptr);
    // Only a browser controller is taken; anything else leaves the old one.
    void setViewController(platform::ViewController* controller) override;
    VODBrowserViewController* browserViewController() const;
};

// The browser page's delegate: the router's rules, except that a landing
// page sends the SDK no messages; landing-page timings and counters in the
// ad's statistics; the toolbar kept current.
class VODBrowserWebViewDelegate : public VODWebViewDelegateImpl {
    Q_OBJECT
public:
    explicit VODBrowserWebViewDelegate(QObject* parent = nullptr);

    bool webViewShouldStartLoadWithRequest(VODWebView* webView, const platform::WebRequest& request,
                                           int navigationType) override;
    void webViewDidStartLoad(VODWebView* webView) override;
    void webViewDidFinishLoad(VODWebView* webView) override;
    void webViewDidFailLoadWithError(VODWebView* webView, const platform::Error& error) override;

private:
    static VODBrowserViewController* browserFor(VODWebView* webView);
};

// The in-app browser: a full-screen page with a toolbar (back, forward,
// reload or a spinner while loading, "View in Safari" to open the page in
// the desktop's browser, "Done"). It loads only http and https, and sends
// the page's server only the host of the page the click came from
// ("Referer").
class VODBrowserViewController : public VODViewController {
    Q_OBJECT
public:
    explicit VODBrowserViewController(QObject* parent = nullptr);
    ~VODBrowserViewController() override;

    void load(const QUrl& url);
    void load(const QUrl& url, const QUrl& referringURL);
    // The "Referer" value for a page opened from the referring page: its
    // origin, which names no path, query or fragment of the ad.
    static QString refererForReferringURL(const QUrl& referringURL);

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void didRotateFromInterfaceOrientation(int from) override;

    // Toolbar actions.
    void back();
    void forward();
    void reload();
    void stop();
    void openInSafari();
    void refreshToolbar();

    VODBrowserWebView* webView() const { return webView_.data(); }
    VODBrowserWebViewDelegate* webViewDelegate() const { return webViewDelegate_.get(); }
    QUrl URLToLoad() const { return URLToLoad_; }
    QUrl referringURLToLoad() const { return referringURLToLoad_; }
    platform::Toolbar* toolbar() const { return toolbar_.data(); }
    platform::BarButtonItem* backButton() const { return backButton_.data(); }
    platform::BarButtonItem* forwardButton() const { return forwardButton_.data(); }
    platform::BarButtonItem* reloadButton() const { return reloadButton_.data(); }
    platform::BarButtonItem* safariButton() const { return safariButton_.data(); }
    platform::BarButtonItem* doneButton() const { return doneButton_.data(); }
    platform::BarButtonItem* spinnerContainingButton() const { return spinnerContainingButton_.data(); }
    platform::BarButtonItem* flexibleSpaceButton() const { return flexibleSpaceButton_.data(); }
    platform::ActivityIndicatorView* spinner() const { return spinner_.data(); }

private:
    void createToolbarButtons();
    static double toolbarHeightNow();
    bool eventFilter(QObject* watched, QEvent* event) override;

    QPointer<VODBrowserWebView> webView_;
    std::unique_ptr<VODBrowserWebViewDelegate> webViewDelegate_;
    QUrl URLToLoad_;
    QUrl referringURLToLoad_;
    QPointer<platform::Toolbar> toolbar_;
    QPointer<platform::BarButtonItem> flexibleSpaceButton_, backButton_, forwardButton_, reloadButton_, safariButton_,
        doneButton_, spinnerContainingButton_;
    QPointer<platform::ActivityIndicatorView> spinner_;
};
