#include "platform/web/EngineWebView.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QEvent>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QWebEngineHistory>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineScriptCollection>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>

namespace platform {

namespace {

// Requests an interceptor answers itself are redirected to this scheme,
// whose handler hands them to the interceptor's responder.
const QByteArray kReplyScheme = QByteArrayLiteral("webreply");

// Engine error code of a navigation that was aborted (stopped, replaced).
constexpr int kEngineAborted = -3;

QStringList& schemes()
{
    static QStringList list;
    return list;
}

// Every job fails: the scheme exists only so that its navigations are
// offered to the page's decision (the engine skips that for schemes it
// cannot load).
class FailingSchemeHandler : public QWebEngineUrlSchemeHandler {
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    void requestStarted(QWebEngineUrlRequestJob* job) override { job->fail(QWebEngineUrlRequestJob::UrlInvalid); }
};

class JobResponder : public WebResponder {
public:
    explicit JobResponder(QWebEngineUrlRequestJob* job) : job_(job) {}
    ~JobResponder() override { fail(); }
    void reply(const QByteArray& mimeType, const QByteArray& data) override
    {
        if (!job_ || done_)
            return;
        done_ = true;
        auto* buffer = new QBuffer(job_);
        buffer->setData(data);
        buffer->open(QIODevice::ReadOnly);
        job_->reply(mimeType, buffer);
    }
    void fail() override
    {
        if (!job_ || done_)
            return;
        done_ = true;
        job_->fail(QWebEngineUrlRequestJob::RequestFailed);
    }

private:
    QPointer<QWebEngineUrlRequestJob> job_;
    bool done_ = false;
};

// Handlers of requests an interceptor answers later, by token.
struct PendingReplies {
    quint64 next = 1;
    struct Entry {
        const QObject* owner;
        WebInterceptedRequest::ResponseHandler handler;
    };
    QHash<quint64, Entry> entries;
};

PendingReplies& pendingReplies()
{
    static PendingReplies p;
    return p;
}

class ReplySchemeHandler : public QWebEngineUrlSchemeHandler {
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    void requestStarted(QWebEngineUrlRequestJob* job) override
    {
        const quint64 token = job->requestUrl().path().mid(1).toULongLong();
        auto entry = pendingReplies().entries.take(token);
        if (!entry.handler) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        entry.handler(std::make_shared<JobResponder>(job));
    }
};

QWebEngineProfile* sharedProfile()
{
    static QPointer<QWebEngineProfile> profile;
    if (!profile) {
        profile = QWebEngineProfile::defaultProfile();
        for (const QString& s : schemes())
            profile->installUrlSchemeHandler(s.toLatin1(), new FailingSchemeHandler(profile));
        profile->installUrlSchemeHandler(kReplyScheme, new ReplySchemeHandler(profile));
        if (!WebView::defaultUserAgent().isEmpty())
            profile->setHttpUserAgent(WebView::defaultUserAgent());
    }
    return profile;
}

int mapNavigationType(int engineType)
{
    switch (engineType) {
    case QWebEnginePage::NavigationTypeLinkClicked:
        return WebViewNavigationTypeLinkClicked;
    case QWebEnginePage::NavigationTypeFormSubmitted:
        return WebViewNavigationTypeFormSubmitted;
    case QWebEnginePage::NavigationTypeBackForward:
        return WebViewNavigationTypeBackForward;
    case QWebEnginePage::NavigationTypeReload:
        return WebViewNavigationTypeReload;
    default: // typed (a load asked by code), redirects, other
        return WebViewNavigationTypeOther;
    }
}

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

} // namespace

class EngineWebView::Page : public QWebEnginePage {
public:
    Page(QWebEngineProfile* profile, EngineWebView* owner, bool capture = false)
        : QWebEnginePage(profile, owner), owner_(owner), capture_(capture)
    {
    }

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override
    {
        if (!owner_)
            return false;
        if (capture_) {
            // A page made only to learn where a new window would go.
            if (!used_) {
                used_ = true;
                QPointer<EngineWebView> owner = owner_;
                QTimer::singleShot(0, owner, [owner, url] {
                    if (owner)
                        owner->decideNewWindow(url);
                });
                deleteLater();
            }
            return false;
        }
        return owner_->decideNavigation(url, type, isMainFrame);
    }

    QWebEnginePage* createWindow(WebWindowType) override
    {
        if (!owner_)
            return nullptr;
        auto* capture = new Page(profile(), owner_, true);
        // A window.open() that never navigates leaves nothing behind.
        QTimer::singleShot(10000, capture, &QObject::deleteLater);
        return capture;
    }

private:
    QPointer<EngineWebView> owner_;
    bool capture_;
    bool used_ = false;
};

class EngineWebView::Interceptor : public QWebEngineUrlRequestInterceptor {
public:
    Interceptor(EngineWebView* owner) : QWebEngineUrlRequestInterceptor(owner), owner_(owner) {}

    void interceptRequest(QWebEngineUrlRequestInfo& info) override
    {
        if (!owner_)
            return;
        // The referrer of a load goes with its request and that request's
        // redirects, not with navigations the page makes meanwhile.
        if (!owner_->referrer_.isEmpty() && info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeMainFrame &&
            (info.navigationType() == QWebEngineUrlRequestInfo::NavigationTypeTyped ||
             info.navigationType() == QWebEngineUrlRequestInfo::NavigationTypeRedirect))
            info.setHttpHeader("Referer", owner_->referrer_.toEncoded());
        auto interceptor = owner_->requestInterceptor();
        if (!interceptor || info.requestUrl().scheme().toLatin1() == kReplyScheme)
            return;
        WebInterceptedRequest request;
        request.url = info.requestUrl();
        const QUrl firstParty = info.firstPartyUrl();
        request.referrer = firstParty.scheme().startsWith(QLatin1String("http")) ? firstParty : owner_->url();
        request.isMainFrameNavigation = info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeMainFrame;
        interceptor->interceptRequest(owner_, request);
        switch (request.action()) {
        case WebInterceptedRequest::Leave:
            break;
        case WebInterceptedRequest::Block:
            info.block(true);
            break;
        case WebInterceptedRequest::Redirect:
            info.redirect(request.redirectTarget());
            break;
        case WebInterceptedRequest::Respond: {
            auto& replies = pendingReplies();
            const quint64 token = replies.next++;
            replies.entries.insert(token, {owner_.data(), request.responseHandler()});
            info.redirect(QUrl(QStringLiteral("%1://reply/%2").arg(QString::fromLatin1(kReplyScheme)).arg(token)));
            break;
        }
        }
    }

private:
    QPointer<EngineWebView> owner_;
};

void EngineWebView::registerSchemes(const QStringList& list)
{
    if (QCoreApplication::instance()) {
        qWarning("web view schemes must be registered before the application object exists");
        return;
    }
    static bool prepared = false;
    if (!prepared) {
        prepared = true;
        QWebEngineUrlScheme reply(kReplyScheme);
        reply.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
        QWebEngineUrlScheme::registerScheme(reply);
        // Hidden pages (the SDK's core page, a banner not yet shown) keep
        // their timers: the engine would otherwise slow them to once a second.
        QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
        for (const char* f : {"--disable-background-timer-throttling", "--disable-renderer-backgrounding",
                              "--disable-backgrounding-occluded-windows"}) {
            if (!flags.contains(f))
                flags += (flags.isEmpty() ? "" : " ") + QByteArray(f);
        }
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
    }
    for (const QString& s : list) {
        const QString scheme = s.toLower();
        if (scheme.isEmpty() || schemes().contains(scheme))
            continue;
        schemes().append(scheme);
        QWebEngineUrlScheme::registerScheme(QWebEngineUrlScheme(scheme.toLatin1()));
    }
}

QStringList EngineWebView::registeredSchemes()
{
    return schemes();
}

void EngineWebView::applyUserAgent(const QString& userAgent)
{
    if (QCoreApplication::instance() && !userAgent.isEmpty())
        sharedProfile()->setHttpUserAgent(userAgent);
}

EngineWebView::EngineWebView(const QRectF& frame, QWidget* parent) : WebView(frame, parent)
{
    view_ = new QWebEngineView(this);
    page_ = new Page(sharedProfile(), this);
    page_->setBackgroundColor(Qt::transparent);
    QWebEngineSettings* s = page_->settings();
    s->setAttribute(QWebEngineSettings::ShowScrollBars, false);
    s->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, mediaPlaybackRequiresUserAction());
    s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, true);
    s->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, false);
    interceptor_ = new Interceptor(this);
    page_->setUrlRequestInterceptor(interceptor_);
    view_->setPage(page_);
    view_->setGeometry(rect());
    view_->installEventFilter(this);
    watchForInput(view_->focusProxy());
    connect(page_, &QWebEnginePage::loadingChanged, this, &EngineWebView::loadingChanged);
    connect(page_, &QWebEnginePage::renderProcessTerminated, this,
            [this](QWebEnginePage::RenderProcessTerminationStatus status, int) {
                if (status != QWebEnginePage::NormalTerminationStatus)
                    renderProcessGone();
            });
}

EngineWebView::~EngineWebView()
{
    auto& entries = pendingReplies().entries;
    for (auto it = entries.begin(); it != entries.end();)
        it = it->owner == this ? entries.erase(it) : std::next(it);
    // The view lets go of the page before the page goes.
    delete view_;
    view_ = nullptr;
    page_->setUrlRequestInterceptor(nullptr);
    delete page_;
    page_ = nullptr;
}

QWebEnginePage* EngineWebView::page() const
{
    return page_;
}

void EngineWebView::loadHTML(const QString& html, const QUrl& baseURL)
{
    refused_.clear();
    const QByteArray utf8 = html.toUtf8();
    // The engine turns the HTML into a data: address, which has a limit;
    // beyond it the engine would show a blank page without a word.
    const qsizetype length = qsizetype(sizeof("data:text/html;charset=UTF-8,") - 1) + utf8.toPercentEncoding().size();
    htmlBaseURL_ = baseURL.isEmpty() ? QUrl(QStringLiteral("about:blank")) : baseURL;
    if (length > MaximumHTMLURLLength) {
        page_->triggerAction(QWebEnginePage::Stop);
        htmlPending_ = false;
        setURL(htmlBaseURL_);
        failSoon(loadError(ErrorDataLengthExceedsMaximum, htmlBaseURL_, QStringLiteral("The HTML is too large to load.")));
        return;
    }
    htmlPending_ = true;
    page_->setHtml(html, baseURL);
}

void EngineWebView::load(const QUrl& url)
{
    refused_.clear();
    htmlPending_ = false;
    referrer_ = QUrl();
    page_->load(url);
}

void EngineWebView::loadWithReferrer(const QUrl& url, const QUrl& referrer)
{
    load(url);
    referrer_ = referrer;
}

void EngineWebView::stopLoading()
{
    htmlPending_ = false;
    page_->triggerAction(QWebEnginePage::Stop);
}

void EngineWebView::reload()
{
    page_->triggerAction(QWebEnginePage::Reload);
}

void EngineWebView::goBack()
{
    page_->triggerAction(QWebEnginePage::Back);
}

void EngineWebView::goForward()
{
    page_->triggerAction(QWebEnginePage::Forward);
}

bool EngineWebView::canGoBack() const
{
    return page_->history()->canGoBack();
}

bool EngineWebView::canGoForward() const
{
    return page_->history()->canGoForward();
}

void EngineWebView::evaluate(const QString& script)
{
    page_->runJavaScript(script, QWebEngineScript::MainWorld);
}

void EngineWebView::evaluate(const QString& script, QObject* receiver, ScriptCallback callback)
{
    QPointer<EngineWebView> self(this);
    QPointer<QObject> target(receiver);
    const bool hasReceiver = receiver != nullptr;
    page_->runJavaScript(script, QWebEngineScript::MainWorld,
                         [self, target, hasReceiver, callback = std::move(callback)](const QVariant& result) {
                             if (!self || (hasReceiver && !target) || !callback)
                                 return;
                             callback(result);
                         });
}

QWidget* EngineWebView::inputTarget()
{
    return view_->focusProxy() ? view_->focusProxy() : view_;
}

void EngineWebView::setMediaPlaybackRequiresUserAction(bool on)
{
    WebView::setMediaPlaybackRequiresUserAction(on);
    page_->settings()->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, on);
}

void EngineWebView::setScrollEnabled(bool on)
{
    if (on == isScrollEnabled())
        return;
    WebView::setScrollEnabled(on);
    static const QString kName = QStringLiteral("platform-web-no-scrolling");
    static const QString kSource = QStringLiteral(
        "(function(){var s=document.getElementById('%1');if(!s){s=document.createElement('style');s.id='%1';"
        "s.textContent='html,body{overflow:hidden !important}';(document.head||document.documentElement).appendChild(s);}})();")
                                       .arg(kName);
    static const QString kRemove =
        QStringLiteral("(function(){var s=document.getElementById('%1');if(s)s.remove();})();").arg(kName);
    QWebEngineScriptCollection& scripts = page_->scripts();
    for (const QWebEngineScript& s : scripts.find(kName))
        scripts.remove(s);
    if (!on) {
        QWebEngineScript script;
        script.setName(kName);
        script.setSourceCode(kSource);
        script.setInjectionPoint(QWebEngineScript::DocumentReady);
        script.setWorldId(QWebEngineScript::ApplicationWorld);
        script.setRunsOnSubFrames(false);
        scripts.insert(script);
    }
    page_->runJavaScript(on ? kRemove : kSource, QWebEngineScript::ApplicationWorld);
}

void EngineWebView::resizeEvent(QResizeEvent* e)
{
    WebView::resizeEvent(e);
    if (view_)
        view_->setGeometry(rect());
}

void EngineWebView::watchForInput(QObject* object)
{
    if (object)
        object->installEventFilter(this);
}

bool EngineWebView::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::ChildAdded:
    case QEvent::ChildPolished:
        // The engine makes the widget that takes input once a page renders.
        if (watched == view_)
            watchForInput(view_->focusProxy());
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

bool EngineWebView::decideNavigation(const QUrl& url, int engineType, bool isMainFrame)
{
    WebRequest request;
    request.url = url;
    request.isMainFrame = isMainFrame;
    request.headers.insert(QStringLiteral("User-Agent"), page_->profile()->httpUserAgent());
    int type = mapNavigationType(engineType);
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
    if (!askDelegate(request, type, &allowed) || !self)
        return false;
    if (isMainFrame) {
        if (allowed) {
            setURL(request.url);
        } else {
            refused_.append(url);
            while (refused_.size() > 16)
                refused_.removeFirst();
        }
    }
    return allowed;
}

void EngineWebView::decideNewWindow(const QUrl& url)
{
    WebRequest request;
    request.url = url;
    request.isMainFrame = true;
    request.headers.insert(QStringLiteral("User-Agent"), page_->profile()->httpUserAgent());
    bool allowed = true;
    if (!askDelegate(request, WebViewNavigationTypeLinkClicked, &allowed) || !allowed)
        return;
    // Never a second window: an allowed link opens in this view.
    preApproved_ = url;
    page_->load(url);
}

void EngineWebView::loadingChanged(const QWebEngineLoadingInfo& info)
{
    const qsizetype refused = refused_.indexOf(info.url());
    if (refused >= 0) {
        if (info.status() != QWebEngineLoadingInfo::LoadStartedStatus) {
            refused_.removeAt(refused);
            // A refused navigation made while the page was still loading
            // takes the page's own load with it: the engine never reports
            // that one finished, though the page goes on to load.
            if (loading_)
                watchForDocumentComplete(loadGeneration_);
        }
        return;
    }
    switch (info.status()) {
    case QWebEngineLoadingInfo::LoadStartedStatus:
        loading_ = true;
        ++loadGeneration_;
        reportStart();
        break;
    case QWebEngineLoadingInfo::LoadSucceededStatus:
        if (!loading_)
            break; // already reported when the document completed
        loading_ = false;
        referrer_ = QUrl();
        reportFinish();
        break;
    case QWebEngineLoadingInfo::LoadStoppedStatus:
        loading_ = false;
        referrer_ = QUrl();
        break;
    case QWebEngineLoadingInfo::LoadFailedStatus: {
        loading_ = false;
        referrer_ = QUrl();
        if (info.errorCode() == kEngineAborted && info.errorDomain() != QWebEngineLoadingInfo::HttpStatusCodeDomain)
            break; // stopped or replaced by another load
        const QUrl failing = info.url().scheme() == QLatin1String("data") ? url() : info.url();
        QVariantMap extra{{EngineErrorCodeKey, info.errorCode()}};
        int code = ErrorUnknown;
        switch (info.errorDomain()) {
        case QWebEngineLoadingInfo::HttpStatusCodeDomain:
            code = ErrorBadServerResponse;
            extra.insert(HTTPStatusCodeKey, info.errorCode());
            break;
        case QWebEngineLoadingInfo::DnsErrorDomain:
            code = ErrorCannotFindHost;
            break;
        case QWebEngineLoadingInfo::ConnectionErrorDomain:
        case QWebEngineLoadingInfo::InternalErrorDomain:
            code = mapConnectionError(info.errorCode());
            break;
        default:
            break;
        }
        reportFailure(loadError(code, failing, info.errorString(), extra));
        break;
    }
    }
}

void EngineWebView::watchForDocumentComplete(int generation)
{
    QPointer<EngineWebView> self(this);
    page_->runJavaScript(QStringLiteral("document.readyState"), QWebEngineScript::MainWorld,
                         [self, generation](const QVariant& state) {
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
    loading_ = false;
    reportFailure(loadError(ErrorWebContentProcessTerminated, url(), QStringLiteral("The page's process ended.")));
}

void EngineWebView::failSoon(const Error& error)
{
    QTimer::singleShot(0, this, [this, error] {
        loading_ = false;
        reportFailure(error);
    });
}

} // namespace platform
