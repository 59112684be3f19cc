/*
 * Catches ad pages' requests for the rich-media script and answers them with an implementation
 * script downloaded from a configured URL. The three implementation URLs, the allow flag and the
 * requesting counter live in one process-wide state under a mutex, seeded with defaults on first
 * use through ensureInitialised. interceptRequest checks these gates, finds the slot behind the
 * page through the view stashed under its referer, picks a URL, and hands the reply to a
 * ScriptFetch. The fetch keeps itself alive in a static set until the download ends, then either
 * serves the script or fails the request and tells the slot.
 */
#include "ads/core/VODMRAIDInterceptor.h"

#include "ads/core/VODAdURLStash.h"
#include "ads/core/VODSlot.h"
#include "ads/web/VODWebView.h"
#include "platform/foundation/Config.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/URLConnection.h"

#include <QMutex>
#include <QMutexLocker>
#include <QSet>

#include <set>

namespace {

// paths is the set of the three current URLs, rebuilt on every change so that
// urlIsAnImplementationPath needs one lookup; counter is the number of slots currently requesting.
struct State {
    QMutex lock;
    QString banner;
    QString interstitial;
    QString expandedBanner;
    QSet<QString> paths;
    bool allowed = true;
    int counter = 0;
};

State& state()
{
    // A function-local static is built once, on first call, with thread-safe initialisation.
    static State s;
    return s;
}

QString scriptURL(const QString& path)
{
    // The host comes from the "mraid_script_host" config key, with a built-in default, and the
    // path is appended unchanged to form an http URL.
    return QStringLiteral("http://%1%2")
        .arg(platform::Config::value(QStringLiteral("mraid_script_host"), QStringLiteral("media.dudidi.com")), path);
}

// Paths come from the server's page: only an absolute http(s) URL may
// become the script every rich-media ad runs.
bool isAcceptablePath(const std::optional<QString>& path)
{
    if (!path || path->isEmpty())
        return false;
    const QUrl url(*path, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.isRelative() && !url.host().isEmpty() &&
           (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

void setPath(QString State::*field, const std::optional<QString>& path)
{
    if (!isAcceptablePath(path))
        return;
    State& s = state();
    QMutexLocker locker(&s.lock);
    // Setting the same value again changes nothing; otherwise the field changes and paths is
    // rebuilt from all three fields under the same lock.
    if (s.*field == *path)
        return;
    s.*field = *path;
    s.paths = {s.banner, s.interstitial, s.expandedBanner};
}

QString path(QString State::*field)
{
    State& s = state();
    QMutexLocker locker(&s.lock);
    return s.*field;
}

QString lastPathComponent(const QUrl& url)
{
    // Trailing slashes are dropped first, so "/ads/mraid.js/" gives "mraid.js"; "/" and an empty
    // path give an empty name.
    QString p = url.path(QUrl::FullyDecoded);
    while (p.size() > 1 && p.endsWith(QLatin1Char('/')))
        p.chop(1);
    return p.mid(p.lastIndexOf(QLatin1Char('/')) + 1);
}

// One download of an implementation script, answering the page's request.
class ScriptFetch : public platform::URLConnectionDelegate, public std::enable_shared_from_this<ScriptFetch> {
public:
    ScriptFetch(const QUrl& url, std::shared_ptr<platform::WebResponder> responder, QPointer<VODSlot> slot)
        : url_(url), responder_(std::move(responder)), slot_(std::move(slot))
    {
    }

    void start()
    {
        // The static set holds a strong reference for the whole download. start must be called on
        // an object already owned by a shared_ptr, as shared_from_this requires.
        running().insert(shared_from_this());
        connection_ = std::make_unique<platform::URLConnection>(platform::URLRequest(url_), this);
        connection_->start();
    }

    void connectionDidReceiveResponse(platform::URLConnection&, const platform::URLResponse& response) override
    {
        // A non-HTTP response records 0, so it never counts as a server error below.
        status_ = response.isHTTP ? response.statusCode : 0;
    }
    void connectionDidReceiveData(platform::URLConnection&, const QByteArray& data) override { data_ += data; }
    void connectionDidFinishLoading(platform::URLConnection&) override
    {
        // Any status of 400 or above fails the page's request with a bad-server-response error
        // that names the URL; otherwise the collected bytes are served as JavaScript.
        if (status_ >= 400) {
            fail(platform::Error(platform::URLConnection::ErrorDomain, platform::URLConnection::ErrorBadServerResponse,
                                 {{QStringLiteral("NSErrorFailingURLStringKey"), url_.toString()}}));
            return;
        }
        responder_->reply(QByteArrayLiteral("application/javascript"), data_);
        finish();
    }
    void connectionDidFailWithError(platform::URLConnection&, const platform::Error& error) override { fail(error); }

private:
    static std::set<std::shared_ptr<ScriptFetch>>& running()
    {
        static std::set<std::shared_ptr<ScriptFetch>> set;
        return set;
    }
    void fail(const platform::Error& error)
    {
        responder_->fail();
        // The slot is told only if it still exists; the QPointer is null once the slot is
        // destroyed.
        if (slot_)
            slot_->didFailToLoadMRAIDImplementation(error);
        finish();
    }
    void finish()
    {
        // The connection reports from its own signal: it goes on a later turn.
        if (connection_)
            connection_.release()->deleteLater();
        // The set entry is erased on a later main-queue turn, so this object, which is still
        // inside a connection callback, lives until that callback returns.
        platform::DispatchQueue::main().async([self = shared_from_this()] { running().erase(self); });
    }

    QUrl url_;
    std::shared_ptr<platform::WebResponder> responder_;
    QPointer<VODSlot> slot_;
    std::unique_ptr<platform::URLConnection> connection_;
    QByteArray data_;
    int status_ = 0;
};

struct Initialised {
    // Seeds the three paths with the defaults through the same validation that every setter uses.
    Initialised()
    {
        setPath(&State::banner, VODMRAIDInterceptor::defaultBannerImplementationPath());
        setPath(&State::interstitial, VODMRAIDInterceptor::defaultInterstitialImplementationPath());
        setPath(&State::expandedBanner, VODMRAIDInterceptor::defaultExpandedBannerImplementationPath());
    }
};

// Every public entry point that reads or writes the paths or the allow flag calls this first. The
// default-path functions must not call it, because the seeding calls them while this static is
// still being built.
void ensureInitialised()
{
    static Initialised once;
}

} // namespace

std::shared_ptr<VODMRAIDInterceptor> VODMRAIDInterceptor::shared()
{
    ensureInitialised();
    static auto interceptor = std::make_shared<VODMRAIDInterceptor>();
    return interceptor;
}

QString VODMRAIDInterceptor::defaultBannerImplementationPath()
{
    return scriptURL(QStringLiteral("/mraid/v1/mraid_app_banner.js"));
}

QString VODMRAIDInterceptor::defaultExpandedBannerImplementationPath()
{
    return scriptURL(QStringLiteral("/mraid/v1/mraid_app_expanded_banner.js"));
}

QString VODMRAIDInterceptor::defaultInterstitialImplementationPath()
{
    return scriptURL(QStringLiteral("/mraid/v1/mraid_app_interstitial.js"));
}

void VODMRAIDInterceptor::resetToDefaultPaths()
{
    ensureInitialised();
    setBannerImplementationPath(defaultBannerImplementationPath());
    setInterstitialImplementationPath(defaultInterstitialImplementationPath());
    setExpandedBannerImplementationPath(defaultExpandedBannerImplementationPath());
}

void VODMRAIDInterceptor::setBannerImplementationPath(const std::optional<QString>& p)
{
    ensureInitialised();
    setPath(&State::banner, p);
}

void VODMRAIDInterceptor::setInterstitialImplementationPath(const std::optional<QString>& p)
{
    ensureInitialised();
    setPath(&State::interstitial, p);
}

void VODMRAIDInterceptor::setExpandedBannerImplementationPath(const std::optional<QString>& p)
{
    ensureInitialised();
    setPath(&State::expandedBanner, p);
}

QString VODMRAIDInterceptor::bannerImplementationPath()
{
    ensureInitialised();
    return path(&State::banner);
}

QString VODMRAIDInterceptor::interstitialImplementationPath()
{
    ensureInitialised();
    return path(&State::interstitial);
}

QString VODMRAIDInterceptor::expandedBannerImplementationPath()
{
    ensureInitialised();
    return path(&State::expandedBanner);
}

// The URL in its fully encoded form must equal one of the stored strings exactly.
bool VODMRAIDInterceptor::urlIsAnImplementationPath(const QUrl& url)
{
    ensureInitialised();
    State& s = state();
    QMutexLocker locker(&s.lock);
    return s.paths.contains(url.toString(QUrl::FullyEncoded));
}

void VODMRAIDInterceptor::allow()
{
    ensureInitialised();
    QMutexLocker locker(&state().lock);
    state().allowed = true;
}

void VODMRAIDInterceptor::disallow()
{
    ensureInitialised();
    QMutexLocker locker(&state().lock);
    state().allowed = false;
}

bool VODMRAIDInterceptor::isAllowed()
{
    ensureInitialised();
    QMutexLocker locker(&state().lock);
    return state().allowed;
}

void VODMRAIDInterceptor::enableCanInitWithRequest()
{
    QMutexLocker locker(&state().lock);
    ++state().counter;
}

void VODMRAIDInterceptor::disableCanInitWithRequest()
{
    QMutexLocker locker(&state().lock);
    // The decrement stops at zero, so an end with no matching start leaves the counter at 0.
    if (state().counter > 0)
        --state().counter;
}

void VODMRAIDInterceptor::resetCanInitWithRequestCounter()
{
    QMutexLocker locker(&state().lock);
    state().counter = 0;
}

int VODMRAIDInterceptor::canInitWithRequestCounter()
{
    QMutexLocker locker(&state().lock);
    return state().counter;
}

bool VODMRAIDInterceptor::canInitWithRequestIsEnabled()
{
    // Needs the allow flag, a nonzero counter and at least one stashed URL. The lock is released
    // before the stash is asked, so that call runs without the interceptor's mutex held.
    ensureInitialised();
    {
        QMutexLocker locker(&state().lock);
        if (!state().allowed || state().counter == 0)
            return false;
    }
    return VODAdURLStash::hasStashedURLs();
}

QUrl VODMRAIDInterceptor::refererURLFromRequest(const platform::WebInterceptedRequest& request)
{
    // An empty referrer becomes a default QUrl, which mraidLocationToLoadForRequest treats as
    // having no referer.
    return request.referrer.isEmpty() ? QUrl() : request.referrer;
}

bool VODMRAIDInterceptor::shouldRedirectForMRAID(const QUrl& url)
{
    // A request for one of the implementation URLs passes through unchanged, even when its last
    // component is mraid.js.
    return !urlIsAnImplementationPath(url) && lastPathComponent(url) == QLatin1String("mraid.js");
}

bool VODMRAIDInterceptor::canInitWithRequest(const platform::WebInterceptedRequest& request)
{
    // All three must hold: the gates are open, the request is for mraid.js, and a live view is
    // stashed under the page's referer.
    return canInitWithRequestIsEnabled() && shouldRedirectForMRAID(request.url) &&
           !VODAdURLStash::viewForURL(refererURLFromRequest(request)).isNull();
}

std::optional<QString> VODMRAIDInterceptor::mraidLocationToLoadForRequest(const platform::WebInterceptedRequest& request)
{
    const QUrl referer = refererURLFromRequest(request);
    if (referer.isEmpty())
        return std::nullopt;
    auto* view = qobject_cast<VODWebView*>(VODAdURLStash::viewForURL(referer).data());
    // The view's delegate leads back to its slot only when it implements
    // VODMRAIDInterceptorSlotLink; any other stashed page falls to the expanded-banner path.
    auto* link = view ? dynamic_cast<VODMRAIDInterceptorSlotLink*>(view->delegate()) : nullptr;
    if (VODSlot* slot = link ? link->slotForMRAIDInterceptor() : nullptr) {
        // A slot with no ad type gets the banner path.
        const bool interstitial = slot->adType() && slot->adType()->isInterstitial();
        const QString location = interstitial ? interstitialImplementationPath() : bannerImplementationPath();
        slot->willLoadMRAIDAd();
        return location;
    }
    return expandedBannerImplementationPath();
}

void VODMRAIDInterceptor::interceptRequest(platform::WebView*, platform::WebInterceptedRequest& request)
{
    if (!canInitWithRequest(request))
        return;
    const QUrl referer = refererURLFromRequest(request);
    auto* view = qobject_cast<VODWebView*>(VODAdURLStash::viewForURL(referer).data());
    auto* link = view ? dynamic_cast<VODMRAIDInterceptorSlotLink*>(view->delegate()) : nullptr;
    // The slot is held through a QPointer from here on, since the download can finish after the
    // slot is gone.
    QPointer<VODSlot> slot = link ? link->slotForMRAIDInterceptor() : nullptr;
    const std::optional<QString> location = mraidLocationToLoadForRequest(request);
    // Nothing comes back only when there is no referer; the request is then blocked rather than
    // passed through.
    if (!location) {
        request.block();
        return;
    }
    const QUrl url(*location);
    // The fetch starts once the request supplies a responder, and the running set then keeps the
    // fetch alive.
    request.respondLater([url, slot](std::shared_ptr<platform::WebResponder> responder) {
        std::make_shared<ScriptFetch>(url, std::move(responder), slot)->start();
    });
}
