/*
 * Holds the state shared by all web views in function-local statics: the factory, the set of live
 * views, the custom schemes and the user agent. create uses the installed factory or else makes an
 * engine view. Schemes and the user agent are stored and passed to the engine only if it is
 * already loaded. The base constructor and destructor keep the live set for destroyAll, and the
 * protected report helpers call the delegate, using a QPointer to tell the caller whether the
 * delegate deleted the view.
 */
#include "platform/web/WebView.h"

#include "platform/web/EngineWebView.h"
#include "platform/web/WebEngineModule.h"

#include <QImage>
#include <QSet>

namespace platform {

namespace {
WebView::Factory& factory()
{
    static WebView::Factory f;
    return f;
}

QSet<WebView*>& live()
{
    static QSet<WebView*> views;
    return views;
}

QStringList& schemes()
{
    static QStringList list;
    return list;
}

QString& userAgent()
{
    static QString ua;
    return ua;
}
} // namespace

QString WebRequest::valueForHTTPHeaderField(const QString& field) const
{
    // A linear scan because QMap keys compare case-sensitively: "user-agent" finds a "User-Agent"
    // entry.
    for (auto it = headers.cbegin(); it != headers.cend(); ++it)
        if (it.key().compare(field, Qt::CaseInsensitive) == 0)
            return it.value();
    return QString();
}

WebView* WebView::create(const QRectF& frame, QWidget* parent)
{
    // An empty factory function falls through to the engine view.
    if (factory())
        return factory()(frame, parent);
    return new EngineWebView(frame, parent);
}

void WebView::setFactory(Factory f)
{
    factory() = std::move(f);
}

void WebView::registerCustomSchemes(const QStringList& list)
{
    QStringList added;
    for (const QString& s : list) {
        // Compared after lowercasing, so registering "App" after "app" adds nothing.
        const QString scheme = s.toLower();
        if (!scheme.isEmpty() && !schemes().contains(scheme))
            added << scheme;
    }
    // Kept in the list even when a loaded engine refuses them below.
    schemes() << added;
    // Before the engine loads the list waits for it; after, the engine takes
    // new schemes only while it has made no page.
    if (engine::Engine* e = WebEngineModule::shared().loaded(); e && !added.isEmpty() && !e->registerSchemes(added))
        qWarning("web view schemes must be registered before the first web view is made");
}

QStringList WebView::customSchemes()
{
    return schemes();
}

void WebView::setDefaultUserAgent(const QString& ua)
{
    userAgent() = ua;
    // Only a loaded engine gets it now; this does not load the engine.
    if (engine::Engine* e = WebEngineModule::shared().loaded())
        e->setUserAgent(ua);
}

QString WebView::defaultUserAgent()
{
    return userAgent();
}

void WebView::destroyAll()
{
    // Iterates a copy because each deletion removes that view from live(); the contains check
    // skips a view already deleted along with an earlier one, such as a child of it.
    const QSet<WebView*> views = live();
    for (WebView* v : views)
        if (live().contains(v))
            delete v;
}

int WebView::liveCount()
{
    return int(live().size());
}

WebView::WebView(const QRectF& frame, QWidget* parent) : View(frame, parent)
{
    live().insert(this);
}

WebView::~WebView()
{
    live().remove(this);
}

bool WebView::askDelegate(const WebRequest& request, int navigationType, bool* allowed)
{
    *allowed = true;
    // Without a delegate a navigation is allowed and the view is still alive.
    if (!delegate_)
        return true;
    // The delegate may delete the view during its call; the QPointer turns null if it does.
    QPointer<WebView> self(this);
    *allowed = delegate_->webViewShouldStartLoadWithRequest(this, request, navigationType);
    return !self.isNull();
}

bool WebView::reportStart()
{
    if (!delegate_)
        return true;
    QPointer<WebView> self(this);
    delegate_->webViewDidStartLoad(this);
    return !self.isNull();
}

bool WebView::reportFinish()
{
    if (!delegate_)
        return true;
    QPointer<WebView> self(this);
    delegate_->webViewDidFinishLoad(this);
    return !self.isNull();
}

bool WebView::reportFailure(const Error& error)
{
    if (!delegate_)
        return true;
    QPointer<WebView> self(this);
    delegate_->webViewDidFailLoadWithError(this, error);
    return !self.isNull();
}

void WebView::noteTouch()
{
    touched_ = true;
    emit touchBegan();
}

Error WebView::loadError(int code, const QUrl& url, const QString& description, const QVariantMap& extra)
{
    QVariantMap info = extra;
    // Written after the extra entries, so it replaces any failing-URL key they carry.
    info.insert(FailingURLStringKey, url.toString(QUrl::FullyEncoded));
    if (!description.isEmpty())
        info.insert(Error::LocalizedDescriptionKey, description);
    return Error(ErrorDomain, code, info);
}

QImage WebView::renderImage()
{
    // What the view and its page draw, on nothing: a grab would put the
    // style's window background under a view shown on its own, so a page
    // that has drawn nothing yet would pass for one that drew something.
    QImage image(size(), QImage::Format_ARGB32_Premultiplied);
    // The transparent fill leaves alpha 0 wherever neither the view nor the page draws.
    image.fill(Qt::transparent);
    // DrawChildren includes the child widgets in the picture along with the view.
    render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

void WebView::setRequestInterceptor(std::shared_ptr<WebRequestInterceptor> interceptor)
{
    interceptor_ = std::move(interceptor);
}

} // namespace platform
