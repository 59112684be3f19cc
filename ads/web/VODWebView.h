#pragma once
#include "ads/core/VODCacheSet.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/View.h"
#include "platform/web/WebView.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QUrl>

#include <memory>

class VODImpressionTicketGestureRecognizer;
class VODWebView;
class VODWebViewCacheSet;

namespace platform {
class ViewController;
}

// Load callbacks of an ad web view; every one is optional. Without an
// answer a navigation is allowed. The web view argument is always the
// VODWebView.
class VODWebViewDelegate {
public:
    virtual ~VODWebViewDelegate() = default;
    virtual bool webViewShouldStartLoadWithRequest(VODWebView* /*webView*/, const platform::WebRequest& /*request*/,
                                                   int /*navigationType*/)
    {
        return true;
    }
    virtual void webViewDidStartLoad(VODWebView* /*webView*/) {}
    virtual void webViewDidFinishLoad(VODWebView* /*webView*/) {}
    virtual void webViewDidFailLoadWithError(VODWebView* /*webView*/, const platform::Error& /*error*/) {}
};

// Told when the page's reported visibility changes.
class VODWebViewActiveViewMonitoring {
public:
    virtual ~VODWebViewActiveViewMonitoring() = default;
    virtual void webViewDidChangeActiveViewVisibility(VODWebView* webView) = 0;
};

// The view every HTML ad, expanded ad and in-app browser page shows in. It
// wraps one platform web view (recycled through the process-wide reuse
// cache), passes its load callbacks to its delegate, records whether the
// user touched the ad, pushes the interface orientation and SDK events into
// the page, and keeps what it needs to leave its banner place for an
// expansion and come back.
class VODWebView : public platform::View, public platform::WebViewDelegate, public platform::AlertViewDelegate {
    Q_OBJECT
public:
    explicit VODWebView(const QRectF& frame = QRectF(), QWidget* parent = nullptr);
    ~VODWebView() override;

    // The reuse cache of inner web views (made on first use).
    static VODWebViewCacheSet* webViewCache();
    static std::shared_ptr<platform::WebView> cachedWebView();
    static void cacheWebView(std::shared_ptr<platform::WebView> webView);
    // Empties the cache and deletes every web view still alive: the end of
    // main, before the application object (and the web engine) goes.
    static void destroyAllWebViews();
    // The schemes the ads' pages navigate to as messages; registered with
    // the web layer before the application object exists.
    static QStringList customURLSchemes();
    static void registerCustomURLSchemes();
    // What the web engine reads of the environment as it starts: set at the
    // start of main, while no other thread reads the environment.
    static void prepareWebEngineEnvironment();
    // The scheme and address the debug alert's "Publisher Toolbar" button
    // sends through the view's own navigation decision.
    static QString publisherToolbarSentinelURLString();

    void configureAsBannerAdView();
    void configureAsInterstitialAdView();
    // The ad defaults: clipping, page scaling, not opaque, clear background,
    // no data detectors, inline media, scrolling, the impression gesture.
    void reset();

    void loadHTMLString(const QString& html, const QUrl& baseURL);
    // Registers the view under the URL in the ad URL stash (dropping the
    // previous one).
    void setURL(const QUrl& url, VODWebView* view);
    QUrl URL() const { return URL_; }

    void saveState();
    void restoreState();

    // Sends the page the SDK event (only once the page has loaded).
    void notifyOfSdkEvent(const QString& event);
    // Orientations 1..4; others and the current one are ignored.
    void setHTMLWindowOrientation(int orientation, bool shouldDispatchOrientationChangeEvent);
    void forceRotateToOrientation(int orientation);
    void didRotateToOrientation(int orientation);

    void reportBadAd(const QString& text);

    // Forwarders to the inner web view. The script result arrives in the
    // callback, later; it is dropped when receiver or view goes away.
    void evaluate(const QString& script);
    void evaluate(const QString& script, QObject* receiver, platform::WebView::ScriptCallback callback);
    void loadRequest(const QUrl& url);
    // With the "Referer" the page's server is told (none when empty).
    void loadRequest(const QUrl& url, const QUrl& referrer);
    void goBack();
    void goForward();
    void stopLoading();
    void reload();
    bool canGoBack() const;
    bool canGoForward() const;
    bool isLoading() const;
    // The inner web view's current page URL.
    QUrl request() const;
    bool isOpaque() const;
    void setOpaque(bool opaque);
    void setBackgroundColor(const platform::Color& color);
    int dataDetectorTypes() const;
    void setDataDetectorTypes(int types);
    bool mediaPlaybackRequiresUserAction() const;
    void setMediaPlaybackRequiresUserAction(bool on);
    bool isScrollEnabled() const;
    void setScrollEnabled(bool on);
    void setFrame(const QRectF& frame);

    platform::WebView* webView() const { return webView_.get(); }

    VODWebViewDelegate* delegate() const;
    // Not owned; a QObject delegate that goes away is dropped by itself.
    void setDelegate(VODWebViewDelegate* delegate);
    VODWebViewActiveViewMonitoring* activeViewObserver() const;
    void setActiveViewObserver(VODWebViewActiveViewMonitoring* observer);

    bool touched() const { return touched_; }
    void setTouched(bool touched) { touched_ = touched; }
    bool showDebug() const { return showDebug_; }
    void setShowDebug(bool on) { showDebug_ = on; }
    bool didReceiveLoadEvent() const { return didReceiveLoadEvent_; }
    void setDidReceiveLoadEvent(bool on) { didReceiveLoadEvent_ = on; }
    bool savedState() const { return savedState_; }
    bool activeViewUnloadPingReceived() const { return activeViewUnloadPingReceived_; }
    void setActiveViewUnloadPingReceived(bool on) { activeViewUnloadPingReceived_ = on; }
    bool activeViewVisibility() const { return activeViewVisibility_; }
    void setActiveViewVisibility(bool on) { activeViewVisibility_ = on; }
    platform::ViewController* viewController() const;
    virtual void setViewController(platform::ViewController* controller);
    // Set by the debug alert's "Publisher Toolbar" button for the one
    // navigation it sends; taking it clears it.
    bool takePublisherToolbarArming()
    {
        const bool armed = publisherToolbarArmed_;
        publisherToolbarArmed_ = false;
        return armed;
    }
    QString adDebugDialog() const { return adDebugDialog_; }
    void setAdDebugDialog(const QString& text) { adDebugDialog_ = text; }
    int orientation() const { return orientation_; }
    QRectF savedFrame() const { return savedFrame_; }

    // The debug alert of the impression-ticket gesture.
    void handleGesture();
    void alertViewClickedButtonAtIndex(platform::AlertView& alert, int index) override;
    platform::AlertView* alertView() const;

    // platform::WebViewDelegate: the inner web view's callbacks, passed on.
    bool webViewShouldStartLoadWithRequest(platform::WebView* webView, const platform::WebRequest& request,
                                           int navigationType) override;
    void webViewDidStartLoad(platform::WebView* webView) override;
    void webViewDidFinishLoad(platform::WebView* webView) override;
    void webViewDidFailLoadWithError(platform::WebView* webView, const platform::Error& error) override;

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    void createGestureRecognizer();
    void layOutWebView();

    std::shared_ptr<platform::WebView> webView_;
    // The inner view may be deleted under us at the end of the process.
    QPointer<platform::WebView> webViewGuard_;
    bool touched_ = false;
    bool showDebug_ = true;
    bool didReceiveLoadEvent_ = false;
    bool savedState_ = false;
    bool activeViewUnloadPingReceived_ = false;
    bool activeViewVisibility_ = false;
    QPointer<platform::ViewController> viewController_;
    QString adDebugDialog_;
    bool publisherToolbarArmed_ = false;
    int orientation_ = 0;
    std::unique_ptr<VODImpressionTicketGestureRecognizer> gesture_;
    QPointer<platform::AlertView> alertView_;
    QPointer<QWidget> savedSuperview_;
    VODWebViewDelegate* savedDelegate_ = nullptr;
    QPointer<QObject> savedDelegateGuard_;
    bool savedDelegateGuarded_ = false;
    VODWebViewActiveViewMonitoring* activeViewObserver_ = nullptr;
    QPointer<QObject> activeViewObserverGuard_;
    bool activeViewObserverGuarded_ = false;
    VODWebViewDelegate* delegate_ = nullptr;
    QPointer<QObject> delegateGuard_;
    bool delegateGuarded_ = false;
    QUrl URL_;
    QPointer<platform::ViewController> viewControllerBeforeExpanded_;
    QRectF savedFrame_;
};

// The reuse cache of inner web views. A returned web view is blanked (it
// loads "about:blank" and must end with an empty body) before it is kept;
// at most 3 blank at a time, and one not blank within the time allowed is
// dropped.
class VODWebViewCacheSet : public QObject, public VODCacheSet<platform::WebView>, public platform::WebViewDelegate {
    Q_OBJECT
public:
    // Capacity from the user default "vod_web_view_cache_max_capacity":
    // 0..9 as given, anything else 4.
    static quint64 capacityFromUserDefaults();
    // A blank page comes at once unless the engine is stuck on the view.
    static constexpr int kBlankingTimeoutMilliseconds = 10000;
    explicit VODWebViewCacheSet(quint64 maxCapacity, int blankingTimeoutMilliseconds = kBlankingTimeoutMilliseconds);
    ~VODWebViewCacheSet() override;

    // Hops to the main loop, then blanks the web view; it joins the set
    // once blank, or is dropped.
    void addObject(std::shared_ptr<platform::WebView> webView);
    int clearingCount() const { return int(clearingWebViews_.size()); }
    // Blanked views whose emptiness the page has yet to confirm.
    int checkingCount() const { return checking_; }

    bool webViewShouldStartLoadWithRequest(platform::WebView* webView, const platform::WebRequest& request,
                                           int navigationType) override;
    void webViewDidFinishLoad(platform::WebView* webView) override;
    void webViewDidFailLoadWithError(platform::WebView* webView, const platform::Error& error) override;

private:
    void clearWebView(std::shared_ptr<platform::WebView> webView);
    std::shared_ptr<platform::WebView> takeClearing(platform::WebView* webView);
    QList<std::shared_ptr<platform::WebView>> clearingWebViews_;
    int checking_ = 0;
    int blankingTimeoutMilliseconds_;
    // Which blanking of a view is under way, so that an earlier one's
    // deadline leaves a later one alone.
    QHash<const platform::WebView*, quint64> blankingRounds_;
    quint64 blankingRound_ = 0;
};
