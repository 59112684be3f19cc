/*
 * Bridges the web view layer to a page created by the loaded engine module. The view forwards
 * loads, history moves, scripts and settings to the page, and as the page's client turns the
 * engine's callbacks into delegate questions and reports. acceptNavigation asks the delegate,
 * records the current URL and remembers refused main-frame URLs; loadingChanged then drops the
 * load events of refused URLs and pairs each reported start with one finish or failure, tracked by
 * loadGeneration_. When the module could not be loaded, page_ stays empty, page calls are skipped
 * and loads fail on the next turn of the event loop.
 */
#include "platform/web/EngineWebView.h"

#include "platform/web/WebEngineModule.h"

#include <QEvent>
#include <QPointer>
#include <QTimer>

namespace platform {

namespace {

// Engine error code of a navigation that was aborted (stopped, replaced).
constexpr int kEngineAborted = -3;

// Codes not listed here all become ErrorUnknown.
int mapConnectionError(int engineCode)
{
    switch (engineCode) {
    case -7: // timed out
    case -118: // connection timed out
        return WebView::ErrorTimedOut;
    case -100: // connection closed
    case -101: // connection reset
        return WebView::ErrorNetworkConnectionLost;
    case -102: // connection refused
    case -104: // connection failed
    case -109: // address unreachable
        return WebView::ErrorCannotConnectToHost;
    case -105: // name not resolved
        return WebView::ErrorCannotFindHost;
    case -106: // internet disconnected
        return WebView::ErrorNotConnectedToInternet;
    default:
        return WebView::ErrorUnknown;
    }
}

// The layer's responder over the engine's.
class Responder : public WebResponder {
public:
    // Holds the engine's responder by shared pointer, so the request stays answerable for as long
    // as any copy of this wrapper lives.
    explicit Responder(std::shared_ptr<engine::Responder> responder) : responder_(std::move(responder)) {}
    void reply(const QByteArray& mimeType, const QByteArray& data) override { responder_->reply(mimeType, data); }
    void fail() override { responder_->fail(); }

private:
    std::shared_ptr<engine::Responder> responder_;
};

} // namespace

// Typed and Redirect have no counterpart of their own and are reported as Other.
int EngineWebView::mapNavigationType(engine::Navigation type)
{
    switch (type) {
    case engine::Navigation::LinkClicked:
        return WebViewNavigationTypeLinkClicked;
    case engine::Navigation::FormSubmitted:
        return WebViewNavigationTypeFormSubmitted;
    case engine::Navigation::BackForward:
        return WebViewNavigationTypeBackForward;
    case engine::Navigation::Reload:
        return WebViewNavigationTypeReload;
    default: // typed (a load asked by code), redirects, other
        return WebViewNavigationTypeOther;
    }
}

EngineWebView::EngineWebView(const QRectF& frame, QWidget* parent) : WebView(frame, parent)
{
    // Without a module or a page, page_ stays null and the view has no content; later loads fail
    // through failWithoutEngine.
    if (engine::Engine* e = WebEngineModule::shared().load())
        page_ = e->createPage(this, this);
    if (!page_)
        return;
    // Settings already held by the base view are given to the new page; the zoom equals the point
    // scale, so one CSS pixel is one point.
    page_->setPlaybackRequiresUserGesture(mediaPlaybackRequiresUserAction());
    page_->setZoomFactor(pointScale());
    QWidget* view = page_->widget();
    view->setGeometry(rect());
    // Made inside a view that may already be on screen: shown at once, or
    // its page would take no input.
    view->show();
    // The filter on the page widget sees its children being added, which is how an input target
    // the engine creates later gets watched too.
    view->installEventFilter(this);
    watchForInput(page_->inputTarget());
}

// Resetting page_ in the body ends the page while every other member still exists, since the page
// may call back into this client until it is gone.
EngineWebView::~EngineWebView()
{
    // The page reports to this view until it is gone.
    page_.reset();
}

void EngineWebView::loadHTML(const QString& html, const QUrl& baseURL)
{
    // A new load drops the previous one's refused URLs, pending HTML and referrer.
    refused_.clear();
    htmlPending_ = false;
    referrer_ = QUrl();
    // An empty base becomes about:blank so the reported URL is never empty; the page itself still
    // gets the caller's base.
    htmlBaseURL_ = baseURL.isEmpty() ? QUrl(QStringLiteral("about:blank")) : baseURL;
    if (!page_) {
        setURL(htmlBaseURL_);
        failWithoutEngine(htmlBaseURL_);
        return;
    }
    const QByteArray utf8 = html.toUtf8();
    // The engine turns the HTML into a data: address, which has a limit;
    // beyond it the engine would show a blank page without a word.
    const qsizetype length = qsizetype(sizeof("data:text/html;charset=UTF-8,") - 1) + utf8.toPercentEncoding().size();
    // sizeof counts the literal's terminating zero, hence the -1; every byte outside the
    // unreserved set triples when percent-encoded, so one two-byte UTF-8 character costs six
    // characters.
    if (length > MaximumHTMLURLLength) {
        // The page is stopped so the load it may have been running does not go on under this
        // failure.
        page_->trigger(engine::Page::Stop);
        setURL(htmlBaseURL_);
        failSoon(loadError(ErrorDataLengthExceedsMaximum, htmlBaseURL_, QStringLiteral("The HTML is too large to load.")));
        return;
    }
    // Lets acceptNavigation recognise the engine's data: navigation for this HTML and show it to
    // the delegate under htmlBaseURL_.
    htmlPending_ = true;
    page_->setHtml(html, baseURL);
}

void EngineWebView::load(const QUrl& url)
{
    refused_.clear();
    htmlPending_ = false;
    referrer_ = QUrl();
    if (!page_) {
        failWithoutEngine(url);
        return;
    }
    page_->load(url);
}

// Set after load(), which clears it; interceptRequest adds it to the main-frame request and its
// redirects until the load ends.
void EngineWebView::loadWithReferrer(const QUrl& url, const QUrl& referrer)
{
    load(url);
    referrer_ = referrer;
}

void EngineWebView::stopLoading()
{
    htmlPending_ = false;
    if (page_)
        page_->trigger(engine::Page::Stop);
}

void EngineWebView::reload()
{
    if (page_)
        page_->trigger(engine::Page::Reload);
}

void EngineWebView::goBack()
{
    if (page_)
        page_->trigger(engine::Page::Back);
}

void EngineWebView::goForward()
{
    if (page_)
        page_->trigger(engine::Page::Forward);
}

bool EngineWebView::canGoBack() const
{
    return page_ && page_->canGoBack();
}

bool EngineWebView::canGoForward() const
{
    return page_ && page_->canGoForward();
}

void EngineWebView::evaluate(const QString& script)
{
    if (page_)
        page_->runJavaScript(script, {});
}

// The callback runs only while this view and, when one was given, the receiver still exist; with a
// null receiver only the view's life matters.
void EngineWebView::evaluate(const QString& script, QObject* receiver, ScriptCallback callback)
{
    if (!page_)
        return;
    QPointer<EngineWebView> self(this);
    QPointer<QObject> target(receiver);
    const bool hasReceiver = receiver != nullptr;
    page_->runJavaScript(script, [self, target, hasReceiver, callback = std::move(callback)](const QVariant& result) {
        if (!self || (hasReceiver && !target) || !callback)
            return;
        callback(result);
    });
}

QString EngineWebView::title() const
{
    return page_ ? page_->title() : QString();
}

QWidget* EngineWebView::inputTarget()
{
    return page_ ? page_->inputTarget() : this;
}

void EngineWebView::setMediaPlaybackRequiresUserAction(bool on)
{
    WebView::setMediaPlaybackRequiresUserAction(on);
    if (page_)
        page_->setPlaybackRequiresUserGesture(on);
}

void EngineWebView::setScrollEnabled(bool on)
{
    // An unchanged value is not passed on to the page.
    if (on == isScrollEnabled())
        return;
    WebView::setScrollEnabled(on);
    if (page_)
        page_->setScrollEnabled(on);
}

void EngineWebView::resizeEvent(QResizeEvent* e)
{
    WebView::resizeEvent(e);
    // The page's widget is kept filling the view.
    if (page_)
        page_->widget()->setGeometry(rect());
}

void EngineWebView::pointScaleChanged()
{
    // The zoom follows the point scale so the page stays drawn in points.
    if (page_)
        page_->setZoomFactor(pointScale());
}

void EngineWebView::watchForInput(QObject* object)
{
    if (object)
        object->installEventFilter(this);
}

// Presses and touch starts on the watched widgets are noted as touches; every event then goes on
// to WebView's own filter.
bool EngineWebView::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::ChildAdded:
    case QEvent::ChildPolished:
        // The engine makes the widget that takes input once a page renders.
        if (page_ && watched == page_->widget())
            watchForInput(page_->inputTarget());
        break;
    case QEvent::MouseButtonPress:
    case QEvent::TouchBegin:
        noteTouch();
        break;
    default:
        break;
    }
    return WebView::eventFilter(watched, event);
}

QMap<QString, QString> EngineWebView::requestHeaders() const
{
    return {{QStringLiteral("User-Agent"), page_ ? page_->userAgent() : QString()}};
}

bool EngineWebView::acceptNavigation(const QUrl& url, engine::Navigation engineType, bool isMainFrame)
{
    WebRequest request;
    request.url = url;
    request.isMainFrame = isMainFrame;
    request.headers = requestHeaders();
    int type = mapNavigationType(engineType);
    // The pending HTML's data: navigation is shown to the delegate once, as a navigation of kind
    // Other to the base URL.
    if (isMainFrame && htmlPending_ && url.scheme() == QLatin1String("data")) {
        htmlPending_ = false;
        request.url = htmlBaseURL_;
        type = WebViewNavigationTypeOther;
    } else if (isMainFrame && !preApproved_.isEmpty() && url == preApproved_) {
        preApproved_.clear();
        setURL(url);
        return true;
    }
    QPointer<EngineWebView> self(this);
    bool allowed = true;
    // The navigation is refused when askDelegate returns false or the delegate deleted this view;
    // allowed stays true unless the delegate changes it.
    if (!askDelegate(request, type, &allowed) || !self)
        return false;
    if (isMainFrame) {
        if (allowed) {
            setURL(request.url);
        } else {
            // Refused main-frame URLs are remembered so loadingChanged can swallow their load
            // events; only the latest 16 are kept.
            refused_.append(url);
            while (refused_.size() > 16)
                refused_.removeFirst();
        }
    }
    return allowed;
}

void EngineWebView::newWindowRequested(const QUrl& url)
{
    WebRequest request;
    request.url = url;
    request.isMainFrame = true;
    request.headers = requestHeaders();
    bool allowed = true;
    // Only a URL the delegate allows is loaded, and only when a page exists.
    if (!askDelegate(request, WebViewNavigationTypeLinkClicked, &allowed) || !allowed || !page_)
        return;
    // Never a second window: an allowed link opens in this view.
    preApproved_ = url;
    page_->load(url);
}

void EngineWebView::loadingChanged(const engine::LoadEvent& info)
{
    // A refused URL's events are never reported; any event other than a start also drops it from
    // the list.
    const qsizetype refused = refused_.indexOf(info.url);
    if (refused >= 0) {
        refusedStarted_ = info.status == engine::LoadStatus::Started;
        if (info.status != engine::LoadStatus::Started) {
            refused_.removeAt(refused);
            // A refused navigation made while the page was still loading
            // takes the page's own load with it: the engine never reports
            // that one finished, though the page goes on to load.
            if (loading_)
                watchForDocumentComplete(loadGeneration_);
        }
        return;
    }
    // Example: a refused URL starts, then the page's own load ends with Succeeded while loading_
    // is false; a start is reported first, so the delegate still sees a start before the finish.
    if (refusedStarted_ && !loading_ && info.status != engine::LoadStatus::Started) {
        // This load went on under a refused one's start: its own start is
        // reported now, ahead of its end.
        loading_ = true;
        ++loadGeneration_;
        reportStart();
    }
    refusedStarted_ = false;
    switch (info.status) {
    case engine::LoadStatus::Started:
        loading_ = true;
        ++loadGeneration_;
        reportStart();
        break;
    case engine::LoadStatus::Succeeded:
        if (!loading_)
            break; // already reported when the document completed
        loading_ = false;
        referrer_ = QUrl();
        reportFinish();
        break;
    case engine::LoadStatus::Stopped:
        loading_ = false;
        referrer_ = QUrl();
        break;
    case engine::LoadStatus::Failed: {
        loading_ = false;
        referrer_ = QUrl();
        // Aborted loads are silent, except under HttpStatus, where the code is an HTTP status
        // rather than an engine code.
        if (info.errorCode == kEngineAborted && info.domain != engine::ErrorDomain::HttpStatus)
            break; // stopped or replaced by another load
        // A data: URL (loaded HTML) is reported as the view's current URL, which is the HTML's
        // base.
        const QUrl failing = info.url.scheme() == QLatin1String("data") ? url() : info.url;
        // The engine's code always goes with the error; an HTTP failure such as 404 becomes
        // ErrorBadServerResponse with 404 under HTTPStatusCodeKey.
        QVariantMap extra{{EngineErrorCodeKey, info.errorCode}};
        int code = ErrorUnknown;
        switch (info.domain) {
        case engine::ErrorDomain::HttpStatus:
            code = ErrorBadServerResponse;
            extra.insert(HTTPStatusCodeKey, info.errorCode);
            break;
        case engine::ErrorDomain::Dns:
            code = ErrorCannotFindHost;
            break;
        case engine::ErrorDomain::Connection:
        case engine::ErrorDomain::Internal:
            code = mapConnectionError(info.errorCode);
            break;
        default:
            break;
        }
        reportFailure(loadError(code, failing, info.errorString, extra));
        break;
    }
    }
}

// Polls document.readyState every kDocumentCompletePollMs until it is complete, then reports the
// finish the engine never sends; a stop, a newer load generation or the view's deletion ends the
// polling.
void EngineWebView::watchForDocumentComplete(int generation)
{
    if (!page_)
        return;
    QPointer<EngineWebView> self(this);
    page_->runJavaScript(QStringLiteral("document.readyState"), [self, generation](const QVariant& state) {
        if (!self || !self->loading_ || self->loadGeneration_ != generation)
            return;
        if (state.toString() == QLatin1String("complete")) {
            self->loading_ = false;
            self->referrer_ = QUrl();
            self->reportFinish();
            return;
        }
        QTimer::singleShot(kDocumentCompletePollMs, self, [self, generation] {
            if (self)
                self->watchForDocumentComplete(generation);
        });
    });
}

void EngineWebView::renderProcessGone()
{
    // Cleared so a later Succeeded from the ended page is not reported as a finish.
    loading_ = false;
    reportFailure(loadError(ErrorWebContentProcessTerminated, url(), QStringLiteral("The page's process ended.")));
}

void EngineWebView::interceptRequest(engine::Interception& r)
{
    // The referrer of a load goes with its request and that request's
    // redirects, not with navigations the page makes meanwhile.
    if (!referrer_.isEmpty() && r.isMainFrame &&
        (r.navigation == engine::Navigation::Typed || r.navigation == engine::Navigation::Redirect))
        r.referer = referrer_.toEncoded();
    const auto interceptor = requestInterceptor();
    if (!interceptor)
        return;
    WebInterceptedRequest request;
    request.url = r.url;
    // The interceptor is given the first-party URL as referrer when its scheme starts with http,
    // and otherwise the view's current URL.
    request.referrer = r.firstPartyUrl.scheme().startsWith(QLatin1String("http")) ? r.firstPartyUrl : url();
    request.isMainFrameNavigation = r.isMainFrame;
    interceptor->interceptRequest(this, request);
    switch (request.action()) {
    case WebInterceptedRequest::Leave:
        break;
    case WebInterceptedRequest::Block:
        r.action = engine::Interception::Block;
        break;
    case WebInterceptedRequest::Redirect:
        r.action = engine::Interception::Redirect;
        r.redirectTarget = request.redirectTarget();
        break;
    case WebInterceptedRequest::Respond:
        r.action = engine::Interception::Respond;
        // The engine's responder is wrapped in the layer's own type, so the handler sees only a
        // WebResponder.
        r.respond = [handler = request.responseHandler()](std::shared_ptr<engine::Responder> responder) {
            handler(std::make_shared<Responder>(std::move(responder)));
        };
        break;
    }
}

void EngineWebView::failSoon(const Error& error)
{
    // A zero timer reports the failure after the load call has returned, never during it.
    QTimer::singleShot(0, this, [this, error] {
        loading_ = false;
        reportFailure(error);
    });
}

void EngineWebView::failWithoutEngine(const QUrl& url)
{
    // The module's error string says why no engine is there.
    failSoon(loadError(ErrorUnknown, url, WebEngineModule::shared().errorString()));
}

} // namespace platform
