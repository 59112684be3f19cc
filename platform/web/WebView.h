#pragma once
#include "platform/foundation/Error.h"
#include "platform/ui/View.h"

#include <QImage>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <functional>
#include <memory>

namespace platform {

class WebView;

// How a navigation came about, numbered as the ads code numbers them (the
// engine's own numbering differs and is mapped by the layer).
enum WebViewNavigationType {
    WebViewNavigationTypeLinkClicked = 0,
    WebViewNavigationTypeFormSubmitted = 1,
    WebViewNavigationTypeBackForward = 2,
    WebViewNavigationTypeReload = 3,
    WebViewNavigationTypeFormResubmitted = 4,
    WebViewNavigationTypeOther = 5,
};

// A navigation the page is about to make, as its delegate sees it.
struct WebRequest {
    QUrl url;
    bool isMainFrame = true;
    // Header fields the request will carry ("User-Agent").
    QMap<QString, QString> headers;

    // Case-insensitive; empty when absent.
    QString valueForHTTPHeaderField(const QString& field) const;
};

// Load callbacks of a web view, all on the main thread. A delegate may
// delete the web view from any of them.
class WebViewDelegate {
public:
    virtual ~WebViewDelegate() = default;
    // Asked for every navigation of the main frame and of iframes, and for
    // links that would open a new window (as a link click in the main frame).
    // Without an answer a navigation is allowed.
    virtual bool webViewShouldStartLoadWithRequest(WebView* /*webView*/, const WebRequest& /*request*/,
                                                   int /*navigationType*/)
    {
        return true;
    }
    // The main frame started, finished or failed a load. A navigation the
    // delegate refused, and a load that was stopped or replaced by another,
    // report neither finish nor failure.
    virtual void webViewDidStartLoad(WebView* /*webView*/) {}
    virtual void webViewDidFinishLoad(WebView* /*webView*/) {}
    virtual void webViewDidFailLoadWithError(WebView* /*webView*/, const Error& /*error*/) {}
};

// Answers one intercepted request with content produced later. Exactly one
// of reply and fail counts; later calls are ignored. Main thread.
class WebResponder {
public:
    virtual ~WebResponder() = default;
    virtual void reply(const QByteArray& mimeType, const QByteArray& data) = 0;
    virtual void fail() = 0;
};

// A request of a page (its document, a script, an image, ...) before it is
// sent. The interceptor may leave it, block it, redirect it, or answer it
// itself later.
class WebInterceptedRequest {
public:
    QUrl url;
    // The page that made the request: the URL the web view keeps for its
    // current page (the base URL of loaded HTML).
    QUrl referrer;
    bool isMainFrameNavigation = false;

    void block() { action_ = Block; }
    void redirect(const QUrl& target)
    {
        action_ = Redirect;
        target_ = target;
    }
    // The handler runs on the main thread once the engine asks for the
    // content, with a responder to answer through.
    using ResponseHandler = std::function<void(std::shared_ptr<WebResponder>)>;
    void respondLater(ResponseHandler handler)
    {
        action_ = Respond;
        handler_ = std::move(handler);
    }

    enum Action { Leave, Block, Redirect, Respond };
    Action action() const { return action_; }
    QUrl redirectTarget() const { return target_; }
    const ResponseHandler& responseHandler() const { return handler_; }

private:
    Action action_ = Leave;
    QUrl target_;
    ResponseHandler handler_;
};

// Sees every request of one web view's pages, on the main thread. It must
// not block: content that takes time goes through respondLater.
class WebRequestInterceptor {
public:
    virtual ~WebRequestInterceptor() = default;
    virtual void interceptRequest(WebView* webView, WebInterceptedRequest& request) = 0;
};

// A view showing web content: HTML with a base URL or a URL, navigation
// decisions for every frame, script evaluation that never blocks, render to
// an image, per-view request interception. The page's background is
// transparent (the view's own background colour shows), it has no scroll
// bars and media waits for a user gesture. A CSS pixel is a point of the
// screen, whatever the window's scale, so the page lays out and reports
// positions in the points its view has.
class WebView : public View {
    Q_OBJECT
public:
    // Load failures: domain, codes and user-info keys.
    static inline const QString ErrorDomain = QStringLiteral("NSURLErrorDomain");
    static inline const QString FailingURLStringKey = QStringLiteral("NSErrorFailingURLStringKey");
    static inline const QString HTTPStatusCodeKey = QStringLiteral("HTTPStatusCode");
    static inline const QString EngineErrorCodeKey = QStringLiteral("WebEngineErrorCode");
    enum ErrorCode {
        ErrorUnknown = -1,
        ErrorTimedOut = -1001,
        ErrorCannotFindHost = -1003,
        ErrorCannotConnectToHost = -1004,
        ErrorNetworkConnectionLost = -1005,
        ErrorNotConnectedToInternet = -1009,
        ErrorBadServerResponse = -1011,   // HTTP status 400 and up
        ErrorDataLengthExceedsMaximum = -1103, // HTML over the engine's limit
        ErrorWebContentProcessTerminated = -1200,
    };
    // The most HTML loadHTML takes (the engine's limit on the address it
    // builds from it).
    static constexpr qsizetype MaximumHTMLURLLength = 2 * 1024 * 1024;

    // A new web view from the installed factory (the engine's by default,
    // which loads the engine with the first view).
    static WebView* create(const QRectF& frame = QRectF(), QWidget* parent = nullptr);
    using Factory = std::function<WebView*(const QRectF& frame, QWidget* parent)>;
    // Tests install a factory of fakes; an empty one restores the engine.
    static void setFactory(Factory factory);

    // The schemes whose navigations pages use as messages (they never load;
    // every navigation to them reaches the delegate). Must run before the
    // first web view is made: the engine, loaded then, takes them at once.
    static void registerCustomSchemes(const QStringList& schemes);
    static QStringList customSchemes();
    // The user agent of every page (empty: the engine's own).
    static void setDefaultUserAgent(const QString& userAgent);
    static QString defaultUserAgent();
    // Deletes every web view still alive: pages must go before the engine
    // shuts down with the QApplication.
    static void destroyAll();
    static int liveCount();

    explicit WebView(const QRectF& frame = QRectF(), QWidget* parent = nullptr);
    ~WebView() override;

    WebViewDelegate* delegate() const { return delegate_; }
    void setDelegate(WebViewDelegate* delegate) { delegate_ = delegate; }

    // Loads HTML under a base URL; the navigation reaches the delegate as
    // (base URL, other). Too long HTML fails the load.
    virtual void loadHTML(const QString& html, const QUrl& baseURL) = 0;
    virtual void load(const QUrl& url) = 0;
    // Loads the URL and tells its server, on the load's main-frame requests,
    // the page the user came from ("Referer"). Measured: the engine sends a
    // URL there without its fragment and drops a bare host; it cancels the
    // load (a failure) when its referrer policy forbids the value: a whole
    // URL of another origin, or an https referrer for an http page.
    virtual void loadWithReferrer(const QUrl& url, const QUrl& referrer) = 0;
    virtual void stopLoading() = 0;
    virtual void reload() = 0;
    virtual void goBack() = 0;
    virtual void goForward() = 0;
    virtual bool canGoBack() const = 0;
    virtual bool canGoForward() const = 0;
    virtual bool isLoading() const = 0;
    // The current page's URL as the layer keeps it: the base URL of loaded
    // HTML, the address of a loaded URL.
    QUrl url() const { return url_; }

    // Runs a script in the page's main world. The callback gets the result
    // later, on the main thread, and is dropped when the page or the
    // receiver is gone.
    using ScriptCallback = std::function<void(const QVariant& result)>;
    virtual void evaluate(const QString& script) = 0;
    virtual void evaluate(const QString& script, QObject* receiver, ScriptCallback callback) = 0;

    // The current page's title, read without running the page's script
    // (empty when it has none).
    virtual QString title() const = 0;

    // Set by a touch (a mouse press) reaching the page; cleared by its owner.
    bool isTouched() const { return touched_; }
    void setTouched(bool touched) { touched_ = touched; }
    // Where input events for the page go (tests send clicks there).
    virtual QWidget* inputTarget() { return this; }

    // The page's pixels at the view's size (blank for a view never shown).
    virtual QImage renderImage();

    // Requests of this view's pages pass the interceptor (none: untouched).
    void setRequestInterceptor(std::shared_ptr<WebRequestInterceptor> interceptor);
    std::shared_ptr<WebRequestInterceptor> requestInterceptor() const { return interceptor_; }

    // Display settings kept for the ads code; the engine applies what it has.
    bool scalesPageToFit() const { return scalesPageToFit_; }
    void setScalesPageToFit(bool on) { scalesPageToFit_ = on; }
    bool mediaPlaybackRequiresUserAction() const { return mediaNeedsGesture_; }
    virtual void setMediaPlaybackRequiresUserAction(bool on) { mediaNeedsGesture_ = on; }
    bool allowsInlineMediaPlayback() const { return inlineMedia_; }
    void setAllowsInlineMediaPlayback(bool on) { inlineMedia_ = on; }
    bool isScrollEnabled() const { return scrollEnabled_; }
    virtual void setScrollEnabled(bool on) { scrollEnabled_ = on; }
    int dataDetectorTypes() const { return dataDetectorTypes_; }
    void setDataDetectorTypes(int types) { dataDetectorTypes_ = types; }
    bool isOpaque() const { return opaque_; }
    void setOpaque(bool opaque) { opaque_ = opaque; }

signals:
    // A touch reached the page (the touched flag is already set).
    void touchBegan();

protected:
    // For implementations. Each returns false when the view went away
    // during the delegate's call.
    bool askDelegate(const WebRequest& request, int navigationType, bool* allowed);
    bool reportStart();
    bool reportFinish();
    bool reportFailure(const Error& error);
    void setURL(const QUrl& url) { url_ = url; }
    void noteTouch();
    static Error loadError(int code, const QUrl& url, const QString& description, const QVariantMap& extra = {});

private:
    WebViewDelegate* delegate_ = nullptr;
    std::shared_ptr<WebRequestInterceptor> interceptor_;
    QUrl url_;
    bool touched_ = false;
    bool scalesPageToFit_ = false;
    bool mediaNeedsGesture_ = true;
    bool inlineMedia_ = true;
    bool scrollEnabled_ = true;
    int dataDetectorTypes_ = 0;
    bool opaque_ = false;
};

} // namespace platform
