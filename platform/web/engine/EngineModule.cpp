// The web engine module: pages over Qt WebEngine behind the interface of
// platform/web/EngineInterface.h. It is loaded when the first web view is
// made, so a process that shows no web page never loads the engine.
#include "platform/web/EngineInterface.h"

#include <QBuffer>
#include <QHash>
#include <QPointer>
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

#include <algorithm>

namespace platform::engine {
namespace {

// Requests an interceptor answers itself are redirected to this scheme,
// whose handler hands them to the interceptor's responder.
const QByteArray kReplyScheme = QByteArrayLiteral("webreply");

// Process-wide settings gathered before the shared profile exists: the schemes to give handlers,
// the user agent to apply, and the profile once made. sharedProfile reads them once, and
// registerSchemes checks schemesLocked to refuse names that would arrive too late.
struct State {
    QStringList schemes;
    QString userAgent;
    QPointer<QWebEngineProfile> profile;
    // The engine takes schemes only until its first profile exists.
    bool schemesLocked = false;
};

// A function-local static, built on first use, so the engine, every page and every interceptor
// share this one instance.
State& state()
{
    static State s;
    return s;
}

// Every job fails: the scheme exists only so that its navigations are
// offered to the page's decision (the engine skips that for schemes it
// cannot load).
class FailingSchemeHandler : public QWebEngineUrlSchemeHandler {
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
    void requestStarted(QWebEngineUrlRequestJob* job) override { job->fail(QWebEngineUrlRequestJob::UrlInvalid); }
};

// Lets an interceptor's handler answer one request job exactly once, by reply or fail. The first
// call wins and later calls do nothing. If the last owner drops it unanswered, the destructor
// fails the job so the request does not hang.
class JobResponder : public Responder {
public:
    explicit JobResponder(QWebEngineUrlRequestJob* job) : job_(job) {}
    // After a reply, done_ makes this fail() a no-op, so destroying an answered responder keeps
    // the reply.
    ~JobResponder() override { fail(); }
    void reply(const QByteArray& mimeType, const QByteArray& data) override
    {
        if (!job_ || done_)
            return;
        done_ = true;
        // The buffer is parented to the job so Qt frees it with the job; the engine reads it after
        // reply returns.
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
    // The QPointer goes null if the engine destroys the job first; reply and fail then return
    // without touching it.
    QPointer<QWebEngineUrlRequestJob> job_;
    bool done_ = false;
};

// Handlers of requests an interceptor answers later, by token.
struct PendingReplies {
    // Tokens start at 1 and only grow. A reply path that does not parse as a number yields 0,
    // which is never a key, so that request fails as not found.
    quint64 next = 1;
    struct Entry {
        // The owning EnginePage as a QObject pointer, used only as a key so that page's destructor
        // can drop its own entries.
        const void* owner;
        std::function<void(std::shared_ptr<Responder>)> handler;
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
        // The handler gets shared ownership, so the job is answered when the handler replies or
        // fails, or when its last copy is released.
        entry.handler(std::make_shared<JobResponder>(job));
    }
};

// Made on the first page. Handlers are installed only for the schemes known at this moment, which
// is why schemesLocked is set here. Every handler is parented to the profile. An empty stored user
// agent leaves the engine's default.
QWebEngineProfile* sharedProfile()
{
    State& s = state();
    if (!s.profile) {
        s.schemesLocked = true;
        s.profile = QWebEngineProfile::defaultProfile();
        for (const QString& scheme : s.schemes)
            s.profile->installUrlSchemeHandler(scheme.toLatin1(), new FailingSchemeHandler(s.profile));
        s.profile->installUrlSchemeHandler(kReplyScheme, new ReplySchemeHandler(s.profile));
        if (!s.userAgent.isEmpty())
            s.profile->setHttpUserAgent(s.userAgent);
    }
    return s.profile;
}

// Navigation types not listed here map to Navigation::Other.
Navigation navigationOf(QWebEnginePage::NavigationType type)
{
    switch (type) {
    case QWebEnginePage::NavigationTypeLinkClicked:
        return Navigation::LinkClicked;
    case QWebEnginePage::NavigationTypeTyped:
        return Navigation::Typed;
    case QWebEnginePage::NavigationTypeFormSubmitted:
        return Navigation::FormSubmitted;
    case QWebEnginePage::NavigationTypeBackForward:
        return Navigation::BackForward;
    case QWebEnginePage::NavigationTypeReload:
        return Navigation::Reload;
    case QWebEnginePage::NavigationTypeRedirect:
        return Navigation::Redirect;
    default:
        return Navigation::Other;
    }
}

// Copies the URL, the error code and the error string as given. Error domains not listed here
// become ErrorDomain::Other.
LoadEvent eventOf(const QWebEngineLoadingInfo& info)
{
    LoadEvent e;
    e.url = info.url();
    switch (info.status()) {
    case QWebEngineLoadingInfo::LoadStartedStatus:
        e.status = LoadStatus::Started;
        break;
    case QWebEngineLoadingInfo::LoadSucceededStatus:
        e.status = LoadStatus::Succeeded;
        break;
    case QWebEngineLoadingInfo::LoadStoppedStatus:
        e.status = LoadStatus::Stopped;
        break;
    case QWebEngineLoadingInfo::LoadFailedStatus:
        e.status = LoadStatus::Failed;
        break;
    }
    switch (info.errorDomain()) {
    case QWebEngineLoadingInfo::NoErrorDomain:
        e.domain = ErrorDomain::None;
        break;
    case QWebEngineLoadingInfo::InternalErrorDomain:
        e.domain = ErrorDomain::Internal;
        break;
    case QWebEngineLoadingInfo::ConnectionErrorDomain:
        e.domain = ErrorDomain::Connection;
        break;
    case QWebEngineLoadingInfo::CertificateErrorDomain:
        e.domain = ErrorDomain::Certificate;
        break;
    case QWebEngineLoadingInfo::HttpErrorDomain:
        e.domain = ErrorDomain::Http;
        break;
    case QWebEngineLoadingInfo::FtpErrorDomain:
        e.domain = ErrorDomain::Ftp;
        break;
    case QWebEngineLoadingInfo::DnsErrorDomain:
        e.domain = ErrorDomain::Dns;
        break;
    case QWebEngineLoadingInfo::HttpStatusCodeDomain:
        e.domain = ErrorDomain::HttpStatus;
        break;
    default:
        e.domain = ErrorDomain::Other;
        break;
    }
    e.errorCode = info.errorCode();
    e.errorString = info.errorString();
    return e;
}

class EnginePage;

// A page parented to its EnginePage. A normal page asks the client about each navigation. A
// capture page exists only to catch a new window's first URL and never loads anything.
class WebPage : public QWebEnginePage {
public:
    WebPage(QWebEngineProfile* profile, EnginePage* owner, PageClient* client, bool capture = false);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    QWebEnginePage* createWindow(WebWindowType) override;

private:
    EnginePage* owner_;
    PageClient* client_;
    bool capture_;
    // Set once the capture page has reported its URL, so later requests are refused without
    // reporting again.
    bool used_ = false;
};

// Runs for each request of its page. It turns the request into an Interception, lets the client
// choose an action and a referer, then applies them.
class Interceptor : public QWebEngineUrlRequestInterceptor {
public:
    Interceptor(QObject* parent, PageClient* client) : QWebEngineUrlRequestInterceptor(parent), client_(client) {}

    void interceptRequest(QWebEngineUrlRequestInfo& info) override
    {
        // A request already sent to the reply scheme passes through; otherwise the client would be
        // asked about its own reply URL and could redirect it again.
        if (!client_->interceptsRequests() || info.requestUrl().scheme().toLatin1() == kReplyScheme)
            return;
        Interception request;
        request.url = info.requestUrl();
        request.firstPartyUrl = info.firstPartyUrl();
        // The navigation type is set only for main-frame requests; sub-resources keep the
        // Interception default.
        request.isMainFrame = info.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeMainFrame;
        if (request.isMainFrame)
            request.navigation = navigationOf(QWebEnginePage::NavigationType(info.navigationType()));
        client_->interceptRequest(request);
        // A referer set by the client is written whatever action follows, Leave included.
        if (!request.referer.isEmpty())
            info.setHttpHeader("Referer", request.referer);
        switch (request.action) {
        case Interception::Leave:
            break;
        case Interception::Block:
            info.block(true);
            break;
        case Interception::Redirect:
            info.redirect(request.redirectTarget);
            break;
        case Interception::Respond: {
            auto& replies = pendingReplies();
            const quint64 token = replies.next++;
            // The owner recorded here is the interceptor's parent, the EnginePage, matching the
            // key its destructor erases by.
            replies.entries.insert(token, {static_cast<const void*>(parent()), std::move(request.respond)});
            info.redirect(QUrl(QStringLiteral("%1://reply/%2").arg(QString::fromLatin1(kReplyScheme)).arg(token)));
            break;
        }
        }
    }

private:
    PageClient* client_;
};

// Implements Page with one view and one WebPage on the shared profile. It forwards load and crash
// events to the client and turns new-window requests into capture pages.
class EnginePage : public QObject, public Page {
public:
    EnginePage(PageClient* client, QWidget* parent) : client_(client)
    {
        view_ = new QWebEngineView(parent);
        page_ = new WebPage(sharedProfile(), this, client);
        // A transparent background lets the parent widget show until the page paints.
        page_->setBackgroundColor(Qt::transparent);
        QWebEngineSettings* s = page_->settings();
        s->setAttribute(QWebEngineSettings::ShowScrollBars, false);
        // Lets window.open reach createWindow, where it becomes a capture page.
        s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, true);
        s->setAttribute(QWebEngineSettings::FocusOnNavigationEnabled, false);
        // Parented to this object, so it is deleted with it; that parent is what Respond entries
        // record as owner.
        interceptor_ = new Interceptor(this, client);
        page_->setUrlRequestInterceptor(interceptor_);
        view_->setPage(page_);
        QObject::connect(page_, &QWebEnginePage::loadingChanged, this,
                         [this](const QWebEngineLoadingInfo& info) { client_->loadingChanged(eventOf(info)); });
        QObject::connect(page_, &QWebEnginePage::renderProcessTerminated, this,
                         [this](QWebEnginePage::RenderProcessTerminationStatus status, int) {
                             // Only abnormal terminations reach the client; a normal exit is
                             // ignored.
                             if (status != QWebEnginePage::NormalTerminationStatus)
                                 client_->renderProcessGone();
                         });
    }

    ~EnginePage() override
    {
        // Requests of this page that were never asked for their content.
        const void* self = static_cast<QObject*>(this);
        auto& entries = pendingReplies().entries;
        for (auto it = entries.begin(); it != entries.end();)
            it = it->owner == self ? entries.erase(it) : std::next(it);
        // The view lets go of the page before the page goes.
        delete view_;
        // The interceptor is detached before the page is deleted. The interceptor itself goes
        // later, as a QObject child of this object.
        page_->setUrlRequestInterceptor(nullptr);
        delete page_;
    }

    QWidget* widget() override { return view_; }
    // Keys reach the focus proxy when the view has one, else the view itself.
    QWidget* inputTarget() override { return view_->focusProxy() ? view_->focusProxy() : view_; }
    void setHtml(const QString& html, const QUrl& baseUrl) override { page_->setHtml(html, baseUrl); }
    void load(const QUrl& url) override { page_->load(url); }
    void trigger(Action action) override
    {
        switch (action) {
        case Stop:
            page_->triggerAction(QWebEnginePage::Stop);
            break;
        case Reload:
            page_->triggerAction(QWebEnginePage::Reload);
            break;
        case Back:
            page_->triggerAction(QWebEnginePage::Back);
            break;
        case Forward:
            page_->triggerAction(QWebEnginePage::Forward);
            break;
        }
    }
    bool canGoBack() const override { return page_->history()->canGoBack(); }
    bool canGoForward() const override { return page_->history()->canGoForward(); }
    void runJavaScript(const QString& script, std::function<void(const QVariant&)> callback) override
    {
        // Without a callback, the overload that returns no result is used.
        if (callback)
            page_->runJavaScript(script, QWebEngineScript::MainWorld, std::move(callback));
        else
            page_->runJavaScript(script, QWebEngineScript::MainWorld);
    }
    void setPlaybackRequiresUserGesture(bool on) override
    {
        page_->settings()->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, on);
    }
    // Turning scrolling off stores a DocumentReady script, so each new main-frame document gets a
    // style that hides overflow. Turning it on drops that script. Existing copies are removed
    // first, so at most one is stored. The id check makes a repeated run harmless.
    void setScrollEnabled(bool on) override
    {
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
        // The stored script only reaches later documents; this run changes the one already shown.
        page_->runJavaScript(on ? kRemove : kSource, QWebEngineScript::ApplicationWorld);
    }
    // Example: 8.0 becomes 5.0 and 0.1 becomes 0.25.
    void setZoomFactor(double factor) override { page_->setZoomFactor(std::clamp(factor, 0.25, 5.0)); }
    // Reads the shared profile's agent, so every page reports the same value.
    QString userAgent() const override { return page_->profile()->httpUserAgent(); }
    QString title() const override { return page_->title(); }

    // A window the page asked for opened nowhere; its first navigation is
    // where the link goes.
    void newWindowNavigation(const QUrl& url)
    {
        // Deferred to a later event-loop pass, so the client is called after
        // acceptNavigationRequest has returned. It is dropped if this page is gone by then.
        QTimer::singleShot(0, this, [this, url] { client_->newWindowRequested(url); });
    }
    WebPage* capturePage()
    {
        // A child of this page, so capture pages still pending die with it.
        auto* capture = new WebPage(page_->profile(), this, client_, true);
        // A window.open() that never navigates leaves nothing behind.
        QTimer::singleShot(10000, capture, &QObject::deleteLater);
        return capture;
    }

private:
    PageClient* client_;
    QWebEngineView* view_ = nullptr;
    WebPage* page_ = nullptr;
    Interceptor* interceptor_ = nullptr;
};

WebPage::WebPage(QWebEngineProfile* profile, EnginePage* owner, PageClient* client, bool capture)
    : QWebEnginePage(profile, owner), owner_(owner), client_(client), capture_(capture)
{
}

bool WebPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame)
{
    // The first navigation is reported to the owner and the page schedules its own deletion. Every
    // navigation returns false, so nothing loads in it.
    if (capture_) {
        // A page made only to learn where a new window would go.
        if (!used_) {
            used_ = true;
            owner_->newWindowNavigation(url);
            deleteLater();
        }
        return false;
    }
    return client_->acceptNavigation(url, navigationOf(type), isMainFrame);
}

QWebEnginePage* WebPage::createWindow(WebWindowType)
{
    // Each window request gets a fresh capture page, which the engine uses as the new window.
    return owner_->capturePage();
}

class EngineImpl : public Engine {
public:
    // Registers the reply scheme as secure and CORS-enabled. This runs on the first
    // platform_web_engine call, before createPage can make any profile or page.
    EngineImpl()
    {
        QWebEngineUrlScheme reply(kReplyScheme);
        reply.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
        QWebEngineUrlScheme::registerScheme(reply);
    }

    int interfaceVersion() const override { return InterfaceVersion; }

    // Names are lowercased; empty names and known names are skipped. Example: {"Foo","foo"} before
    // the first page registers "foo" once and returns true. After the first page, {"bar"} returns
    // false, while {"foo"} still returns true.
    bool registerSchemes(const QStringList& list) override
    {
        State& s = state();
        bool all = true;
        for (const QString& name : list) {
            const QString scheme = name.toLower();
            if (scheme.isEmpty() || s.schemes.contains(scheme))
                continue;
            if (s.schemesLocked) {
                all = false;
                continue;
            }
            s.schemes.append(scheme);
            QWebEngineUrlScheme::registerScheme(QWebEngineUrlScheme(scheme.toLatin1()));
        }
        return all;
    }

    void setUserAgent(const QString& userAgent) override
    {
        state().userAgent = userAgent;
        // Applied at once when the profile exists, or else kept for sharedProfile. An empty agent
        // is stored but leaves the live profile's agent unchanged.
        if (state().profile && !userAgent.isEmpty())
            state().profile->setHttpUserAgent(userAgent);
    }

    std::unique_ptr<Page> createPage(PageClient* client, QWidget* parent) override
    {
        return std::make_unique<EnginePage>(client, parent);
    }
};

} // namespace
} // namespace platform::engine

// Exported with C linkage, so the name is not mangled. The static engine is built on the first
// call, and every call returns the same pointer.
extern "C" Q_DECL_EXPORT platform::engine::Engine* platform_web_engine()
{
    static platform::engine::EngineImpl engine;
    return &engine;
}
