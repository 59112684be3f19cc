#pragma once
#include "ads/core/VODCachedFile.h"
#include "ads/web/VODNotification.h"
#include "ads/web/VODPublisherToolbarCredentials.h"
#include "ads/web/VODViewController.h"

#include "platform/ui/Toolbar.h"
#include "platform/web/WebView.h"

#include <QPointer>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

// The publisher toolbar: a full-screen screen that downloads the toolbar
// script, runs it in a hidden page with the ad's content and ad unit id, and
// lets it sign the publisher in through an authentication page. The page
// speaks to it with "vmsg" messages; only the toolbar's own page in its
// script view is listened to, never the sign-in page.
class VODPublisherToolbarController : public VODViewController,
                                      public platform::WebViewDelegate,
                                      public VODCachedFileDelegate {
    Q_OBJECT
public:
    static constexpr double kToolbarHeight = 30;
    // The toolbar script (setting "ads.publisher_toolbar_script_url").
    static QUrl toolbarScriptURL();
    // "<method>(<argument>);": the argument as given, or, wrapped as a
    // string, as a JSON string literal.
    static QString javaScriptCall(const QString& method, const std::optional<QString>& argument, bool wrappedAsString);

    VODPublisherToolbarController(const QString& adContent, const QString& adUnitID, QObject* parent = nullptr);
    ~VODPublisherToolbarController() override;

    void viewWillAppear(bool animated) override;

    // Validates the script download; the page is built when it is in.
    void loadJavaScript();
    // "VURE_initializeToolbar" with the ad unit, the stored sign-in and the
    // ad's content.
    void launchToolbar();
    // Shows the sign-in page in place of the script view; http and https
    // only.
    void loadAuthenticationUri(const QString& uriString);
    // "VURE_decodeImpression" with the ad's content and the sign-in page's
    // title.
    void decodeImpression(const QString& authenticationPageTitle);
    void callJavaScriptMethod(const QString& method, const std::optional<QString>& argument, bool wrappedAsString);

    QString adContent() const { return adContent_; }
    QString adUnitID() const { return adUnitID_; }
    VODPublisherToolbarCredentials& credentials() { return credentials_; }
    VODCachedFile& helperJS() { return *helperJS_; }
    platform::WebView* jsWebView() const { return jsWebView_.data(); }
    platform::WebView* oauthWebView() const { return oauthWebView_.data(); }
    platform::ActivityIndicatorView* spinnyWheel() const { return spinnyWheel_.data(); }
    platform::Toolbar* toolbar() const { return toolbar_.data(); }
    platform::BarButtonItem* doneButton() const { return doneButton_.data(); }

    // platform::WebViewDelegate
    bool webViewShouldStartLoadWithRequest(platform::WebView* webView, const platform::WebRequest& request,
                                           int navigationType) override;
    void webViewDidFinishLoad(platform::WebView* webView) override;

    // VODCachedFileDelegate
    std::optional<platform::Error> cachedFileShouldRedirectToURL(VODCachedFile& file, const QUrl& url) override;
    void cachedFileDownloadDidEnd(VODCachedFile& file) override;
    void cachedFileDownloadDidFail(VODCachedFile& file, const std::optional<platform::Error>& error) override;

private:
    void configureWebView(platform::WebView* webView);
    bool isToolbarPage(const platform::WebView* webView) const;
    void handleMessage(const VODNotification& message);

    QString adContent_;
    QString adUnitID_;
    VODPublisherToolbarCredentials credentials_;
    std::unique_ptr<VODCachedFile> helperJS_;
    QPointer<platform::WebView> jsWebView_;
    QPointer<platform::WebView> oauthWebView_;
    QPointer<platform::ActivityIndicatorView> spinnyWheel_;
    QPointer<platform::Toolbar> toolbar_;
    QPointer<platform::BarButtonItem> doneButton_;
    bool configured_ = false;
    // The toolbar page was handed to the script view and has yet to load.
    bool toolbarPageLoading_ = false;
};
