/*
 * Implements the test fake. A process-wide factory state swaps WebView's factory for one that
 * records each fake it makes. Each load bumps a generation counter and, when automatic, runs over
 * two later event-loop turns: the first asks the delegate through navigate and starts the load,
 * the second ends it through finishLoad. Either step is dropped if the generation moved on or the
 * view was deleted. Script evaluation records the script, computes its answer at once through the
 * handler, and queues the callback for flushScripts on a later turn.
 */
#include "platform/web/FakeWebView.h"

#include <QTimer>

namespace platform {

namespace {
// depth counts nested scopes, so only the outermost one installs and removes the factory; created
// lists every fake made under it.
struct FactoryState {
    int depth = 0;
    QList<QPointer<FakeWebView>> created;
};

FactoryState& factoryState()
{
    static FactoryState s;
    return s;
}
} // namespace

FakeWebView::FactoryScope::FactoryScope()
{
    // Only the outermost scope clears the list and installs the factory: with two nested scopes
    // depth goes 0→1 (install), then 1→2 (nothing).
    if (factoryState().depth++ == 0) {
        factoryState().created.clear();
        WebView::setFactory([](const QRectF& frame, QWidget* parent) -> WebView* {
            auto* v = new FakeWebView(frame, parent);
            factoryState().created.append(v);
            return v;
        });
    }
}

FakeWebView::FactoryScope::~FactoryScope()
{
    // The last scope out installs an empty factory, so WebView::create makes engine views again.
    if (--factoryState().depth == 0) {
        WebView::setFactory({});
        factoryState().created.clear();
    }
}

QList<QPointer<FakeWebView>> FakeWebView::FactoryScope::created() const
{
    return factoryState().created;
}

FakeWebView* FakeWebView::FactoryScope::last() const
{
    const auto& list = factoryState().created;
    // A fake deleted since it was made leaves a null QPointer, so this can return null even when
    // the list is not empty.
    return list.isEmpty() ? nullptr : list.last().data();
}

FakeWebView::FakeWebView(const QRectF& frame, QWidget* parent) : WebView(frame, parent) {}

FakeWebView::~FakeWebView() = default;

void FakeWebView::loadHTML(const QString& html, const QUrl& baseURL)
{
    html_ = html;
    baseURL_ = baseURL;
    // HTML without a base URL loads as about:blank, both as the delegate's request and as the
    // view's URL.
    const QUrl page = baseURL.isEmpty() ? QUrl(QStringLiteral("about:blank")) : baseURL;
    startAutomaticLoad(page, page);
}

void FakeWebView::load(const QUrl& url) { loadWithReferrer(url, QUrl()); }

void FakeWebView::loadWithReferrer(const QUrl& url, const QUrl& referrer)
{
    // Recorded even with automatic loading off, so tests can check what was asked without any load
    // running.
    loadedURLs_.append(url);
    loadedReferrers_.append(referrer);
    startAutomaticLoad(url, url);
}

void FakeWebView::startAutomaticLoad(const QUrl& requestURL, const QUrl& pageURL)
{
    // Bumping the generation makes any pending step of an earlier load drop out; that load is
    // cleared without a finish or failure report.
    ++loadGeneration_;
    loading_ = false;
    if (!automatic_)
        return;
    QPointer<FakeWebView> self(this);
    const int generation = loadGeneration_;
    QTimer::singleShot(0, this, [self, generation, requestURL, pageURL] {
        if (!self || self->loadGeneration_ != generation)
            return;
        // False when the delegate refused or deleted the view: a refused load never starts, so
        // nothing finishes it.
        if (!self->navigate(requestURL, WebViewNavigationTypeOther, true, true) || !self)
            return;
        self->setURL(pageURL);
        // The finish comes on a further turn, so between the two turns isLoading() is true.
        QTimer::singleShot(0, self, [self, generation] {
            if (self && self->loadGeneration_ == generation)
                self->finishLoad();
        });
    });
}

void FakeWebView::stopLoading()
{
    ++stops_;
    // Stopping also bumps the generation, so pending automatic steps drop; the delegate hears
    // nothing.
    ++loadGeneration_;
    loading_ = false;
}

void FakeWebView::reload()
{
    // A view with no URL yet reloads nothing; a reload is not added to loadedURLs.
    if (!url().isEmpty())
        startAutomaticLoad(url(), url());
}

bool FakeWebView::navigate(const QUrl& url, int navigationType, bool isMainFrame, bool start)
{
    WebRequest request;
    request.url = url;
    request.isMainFrame = isMainFrame;
    // A fixed User-Agent lets delegate tests read valueForHTTPHeaderField.
    request.headers.insert(QStringLiteral("User-Agent"), QStringLiteral("FakeWebView"));
    QPointer<FakeWebView> self(this);
    bool allowed = true;
    if (!askDelegate(request, navigationType, &allowed) || !self)
        return false;
    // Only an allowed main-frame navigation with start set becomes the current load; an iframe
    // navigation or one with start off just returns the delegate's answer.
    if (allowed && isMainFrame && start) {
        setURL(url);
        loading_ = true;
        reportStart();
    }
    return allowed;
}

bool FakeWebView::finishLoad()
{
    // Ending when nothing loads reports nothing, so a stopped or replaced load cannot be finished
    // or failed later.
    if (!loading_)
        return false;
    loading_ = false;
    reportFinish();
    return true;
}

bool FakeWebView::failLoad(const Error& error)
{
    if (!loading_)
        return false;
    loading_ = false;
    reportFailure(error);
    return true;
}

bool FakeWebView::failLoad(int code)
{
    // The error names the current URL as the failing one and carries no description.
    return failLoad(loadError(code, url(), QString()));
}

void FakeWebView::touch()
{
    noteTouch();
}

void FakeWebView::evaluate(const QString& script)
{
    scripts_.append(script);
    if (scriptHandler_)
        scriptHandler_(script);
}

void FakeWebView::evaluate(const QString& script, QObject* receiver, ScriptCallback callback)
{
    scripts_.append(script);
    // The handler runs now; only the callback waits for a later turn.
    const QVariant result = scriptHandler_ ? scriptHandler_(script) : QVariant();
    pending_.append({receiver, std::move(callback), result});
    // A receiver given as null still gets its answer; one that went away
    // does not.
    if (!receiver)
        pending_.last().receiver = this;
    QPointer<FakeWebView> self(this);
    // One timer per evaluate: the first to fire delivers every queued answer, later ones find the
    // queue empty.
    QTimer::singleShot(0, this, [self] {
        if (self)
            self->flushScripts();
    });
}

void FakeWebView::flushScripts()
{
    QPointer<FakeWebView> self(this);
    while (!pending_.isEmpty()) {
        {
            // Taken off the queue before the call, so a callback may evaluate again; the inner
            // block destroys the entry, and what its callback captured, before the check below.
            PendingScript p = pending_.takeFirst();
            if (p.receiver && p.callback)
                p.callback(p.result);
        }
        // The callback, or what it held going with it, may have ended this view.
        if (!self)
            return;
    }
}

QImage FakeWebView::renderImage()
{
    return image_.isNull() ? WebView::renderImage() : image_;
}

WebInterceptedRequest FakeWebView::intercept(const QUrl& url, bool isMainFrameNavigation)
{
    WebInterceptedRequest request;
    request.url = url;
    // The referrer is the view's current URL, as WebInterceptedRequest describes it.
    request.referrer = this->url();
    request.isMainFrameNavigation = isMainFrameNavigation;
    if (auto i = requestInterceptor())
        i->interceptRequest(this, request);
    return request;
}

} // namespace platform
