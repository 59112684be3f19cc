/*
 * Wraps a platform web view for ad content and recycles the inner views through a process-wide
 * cache. A new VODWebView takes a cached inner view when one is ready, otherwise it creates one.
 * On destruction the inner view is detached and handed back to the cache. The cache blanks each
 * returned view on the main queue and keeps it only if its body comes back empty. The outer view
 * forwards load callbacks to its delegate, injects orientation scripts and SDK events, and offers
 * a debug alert on a gesture.
 */
#include "ads/web/VODWebView.h"

#include "ads/core/VODAdURLStash.h"
#include "ads/core/VODBadAdUtil.h"
#include "ads/core/VODDevice.h"
#include "ads/core/VODImpressionTicketGestureRecognizer.h"
#include "ads/core/VODMRAIDInterceptor.h"
#include "ads/core/VODRequest.h"
#include "ads/mediation/VODMAdapterHTML.h"
#include "ads/web/VODNotification.h"
#include "ads/web/VODNotificationCenter.h"
#include "platform/ui/AlertView.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/ViewController.h"
#include "platform/web/WebEngineModule.h"

#include <QClipboard>
#include <QGuiApplication>

namespace {

const QString kCacheCapacityKey = QStringLiteral("vod_web_view_cache_max_capacity");

// Web views live on the main thread; the last owner may let go elsewhere
// (the cache's queue), so the view is deleted by the main loop.
std::shared_ptr<platform::WebView> shareWebView(platform::WebView* view)
{
    // The deleter never deletes directly: it schedules deletion on the main loop, and does nothing
    // if the view is already gone.
    QPointer<platform::WebView> guard(view);
    return std::shared_ptr<platform::WebView>(view, [guard](platform::WebView*) {
        if (guard)
            guard->deleteLater();
    });
}

// A delegate that is a QObject is held weakly through a guard.
template <class T>
T* guarded(T* pointer, const QPointer<QObject>& guard, bool isGuarded)
{
    // A QObject delegate reads as null once destroyed; a non-QObject pointer is returned
    // unchecked.
    if (isGuarded && !guard)
        return nullptr;
    return pointer;
}

template <class T>
void setGuarded(T* value, T*& pointer, QPointer<QObject>& guard, bool& isGuarded)
{
    pointer = value;
    // Only QObject values get a live guard; for others isGuarded is false and the raw pointer is
    // trusted.
    QObject* object = dynamic_cast<QObject*>(value);
    guard = object;
    isGuarded = object != nullptr;
}

} // namespace

// ---------------------------------------------------------------------------
// The reuse cache

namespace {
VODWebViewCacheSet*& theCache()
{
    // One pointer per process, filled lazily by webViewCache and never freed in this code.
    static VODWebViewCacheSet* cache = nullptr;
    return cache;
}
} // namespace

VODWebViewCacheSet* VODWebView::webViewCache()
{
    // Made once per process and kept: web views return to it until the end.
    if (!theCache())
        theCache() = new VODWebViewCacheSet(VODWebViewCacheSet::capacityFromUserDefaults());
    return theCache();
}

void VODWebView::destroyAllWebViews()
{
    // The cache is emptied before every platform view is destroyed, so it holds nothing stale.
    if (theCache())
        theCache()->removeAllObjects();
    platform::WebView::destroyAll();
}

std::shared_ptr<platform::WebView> VODWebView::cachedWebView()
{
    return webViewCache()->anyObject();
}

void VODWebView::cacheWebView(std::shared_ptr<platform::WebView> webView)
{
    webViewCache()->addObject(std::move(webView));
}

QStringList VODWebView::customURLSchemes()
{
    return {QStringLiteral("vmsg"), VODMAdapterHTML::kPassbackScheme, QStringLiteral("publishertoolbar")};
}

void VODWebView::prepareWebEngineEnvironment() { platform::WebEngineModule::prepareEnvironment(); }

void VODWebView::registerCustomURLSchemes()
{
    platform::WebView::registerCustomSchemes(customURLSchemes());
}

QString VODWebView::publisherToolbarSentinelURLString()
{
    return QStringLiteral("publishertoolbar://open");
}

quint64 VODWebViewCacheSet::capacityFromUserDefaults()
{
    platform::UserDefaults& defaults = platform::UserDefaults::standard();
    // A missing key or a stored value outside 0 to 9 gives 4: for example 12 gives 4, while 0 is
    // kept as 0.
    if (!defaults.objectForKey(kCacheCapacityKey).isValid())
        return 4;
    const qint64 value = defaults.integerForKey(kCacheCapacityKey);
    return value >= 0 && value <= 9 ? quint64(value) : 4;
}

VODWebViewCacheSet::VODWebViewCacheSet(quint64 maxCapacity, int blankingTimeoutMilliseconds)
    : VODCacheSet<platform::WebView>(maxCapacity), blankingTimeoutMilliseconds_(blankingTimeoutMilliseconds)
{
}

VODWebViewCacheSet::~VODWebViewCacheSet()
{
    // Views still being blanked lose their delegate so no callback reaches this destroyed cache.
    for (const auto& view : clearingWebViews_) {
        view->setDelegate(nullptr);
        view->stopLoading();
    }
}

void VODWebViewCacheSet::addObject(std::shared_ptr<platform::WebView> webView)
{
    if (!webView)
        return;
    QPointer<VODWebViewCacheSet> self(this);
    // Blanking runs later on the main queue, since the last owner may let go on another thread; it
    // is skipped if the cache is gone by then.
    platform::DispatchQueue::main().async([self, webView] {
        if (self)
            self->clearWebView(webView);
    });
}

void VODWebViewCacheSet::clearWebView(std::shared_ptr<platform::WebView> webView)
{
    // At most three views are blanked at once; a fourth returned view is simply released.
    if (clearingWebViews_.size() >= 3)
        return; // dropped
    webView->stopLoading();
    webView->setDelegate(this);
    clearingWebViews_.append(webView);
    // Each blanking gets a fresh round number. takeClearing erases it, so the timeout finds either
    // no entry (value 0) or a newer round, and does nothing. Example: a view in round 5 that
    // finishes has its entry removed; the timer then reads 0, not 5, and returns.
    const quint64 round = ++blankingRound_;
    blankingRounds_.insert(webView.get(), round);
    webView->load(QUrl(QStringLiteral("about:blank")));
    // A view whose blank page never comes (the engine never started its
    // page) would otherwise hold one of the three places for good.
    QPointer<VODWebViewCacheSet> self(this);
    std::weak_ptr<platform::WebView> weak = webView;
    platform::DispatchQueue::main().asyncAfter(blankingTimeoutMilliseconds_, [self, weak, round] {
        const std::shared_ptr<platform::WebView> view = weak.lock();
        if (!self || !view || self->blankingRounds_.value(view.get()) != round)
            return;
        view->setDelegate(nullptr);
        view->stopLoading();
        self->takeClearing(view.get()); // dropped
    });
}

std::shared_ptr<platform::WebView> VODWebViewCacheSet::takeClearing(platform::WebView* webView)
{
    blankingRounds_.remove(webView);
    for (qsizetype i = 0; i < clearingWebViews_.size(); ++i) {
        if (clearingWebViews_[i].get() == webView)
            return clearingWebViews_.takeAt(i);
    }
    return nullptr;
}

bool VODWebViewCacheSet::webViewShouldStartLoadWithRequest(platform::WebView*, const platform::WebRequest& request, int)
{
    // While the cache is the delegate, only the blank page may load; any other navigation a page
    // starts is refused.
    return request.url == QUrl(QStringLiteral("about:blank"));
}

void VODWebViewCacheSet::webViewDidFinishLoad(platform::WebView* webView)
{
    webView->setDelegate(nullptr);
    // A view not in the clearing list was already dropped by the timeout, so its late finish is
    // ignored.
    std::shared_ptr<platform::WebView> view = takeClearing(webView);
    if (!view)
        return;
    // Until the page answers whether it is blank; a page that goes first
    // never will.
    ++checking_;
    // checking_ counts views whose blank check is outstanding; whichever comes first (the script
    // answer or the view's destruction) decrements it and cuts the other path.
    auto gone = std::make_shared<QMetaObject::Connection>();
    *gone = connect(webView, &QObject::destroyed, this, [this, gone] {
        --checking_;
        disconnect(*gone);
    });
    QPointer<VODWebViewCacheSet> self(this);
    view->evaluate(QStringLiteral("document.body ? document.body.innerHTML : ''"), this,
                   [self, view, gone](const QVariant& result) {
                       if (!self)
                           return;
                       QObject::disconnect(*gone);
                       --self->checking_;
                       // Only an empty string body makes the view reusable; a failed script or
                       // leftover content drops it.
                       if (result.typeId() == QMetaType::QString && result.toString().isEmpty())
                           self->VODCacheSet<platform::WebView>::addObject(view);
                   });
}

void VODWebViewCacheSet::webViewDidFailLoadWithError(platform::WebView* webView, const platform::Error&)
{
    webView->setDelegate(nullptr);
    takeClearing(webView); // dropped
}

// ---------------------------------------------------------------------------
// The view

VODWebView::VODWebView(const QRectF& frame, QWidget* parent) : View(frame, parent)
{
    gesture_ = std::make_unique<VODImpressionTicketGestureRecognizer>();
    showDebug_ = true;
    const QRectF inner(QPointF(0, 0), frame.size());
    // A cached view was blanked and has no delegate; it only needs resizing to this view's bounds.
    webView_ = cachedWebView();
    if (webView_) {
        webView_->setFrame(inner);
    } else {
        webView_ = shareWebView(platform::WebView::create(inner));
    }
    // The guard lets the destructor tell whether the inner view still exists before returning it
    // to the cache.
    webViewGuard_ = webView_.get();
    webView_->setDelegate(this);
    webView_->setRequestInterceptor(VODMRAIDInterceptor::shared());
    webView_->setTouched(false);
    connect(webView_.get(), &platform::WebView::touchBegan, this, [this] { touched_ = true; });
    addSubview(webView_.get());
    webView_->setHidden(false);
    webView_->QWidget::show();
    // reset runs last, so a recycled view gets the same defaults as a new one.
    reset();
}

VODWebView::~VODWebView()
{
    if (alertView_)
        alertView_->deleteLater();
    gesture_.reset();
    if (!URL_.isEmpty())
        VODAdURLStash::remove(URL_);
    // The inner view is stripped of delegate, interceptor, connections and parent before caching,
    // so nothing from this ad reaches the view's next user.
    if (webView_ && webViewGuard_) {
        webView_->setDelegate(nullptr);
        webView_->setRequestInterceptor(nullptr);
        disconnect(webView_.get(), nullptr, this, nullptr);
        webView_->QWidget::hide();
        webView_->setParent(nullptr);
        cacheWebView(std::move(webView_));
    }
}

void VODWebView::configureAsBannerAdView()
{
    webView_->setScalesPageToFit(false);
    setMediaPlaybackRequiresUserAction(true);
    // Banner views start hidden.
    setHidden(true);
}

void VODWebView::configureAsInterstitialAdView()
{
    webView_->setScalesPageToFit(false);
}

void VODWebView::reset()
{
    webView_->setScalesPageToFit(true);
    setOpaque(false);
    setBackgroundColor(platform::Color::clear());
    setDataDetectorTypes(0);
    webView_->setAllowsInlineMediaPlayback(true);
    setMediaPlaybackRequiresUserAction(false);
    setScrollEnabled(true);
    createGestureRecognizer();
}

void VODWebView::createGestureRecognizer()
{
    if (!gesture_)
        return;
    gesture_->setAction([this](platform::GestureRecognizer&) { handleGesture(); });
    gesture_->attachToView(webView_->inputTarget());
}

void VODWebView::loadHTMLString(const QString& html, const QUrl& baseURL)
{
    // A new page starts without a load event, so notifyOfSdkEvent sends nothing until the flag is
    // set again.
    didReceiveLoadEvent_ = false;
    setURL(baseURL, this);
    webView_->loadHTML(html, baseURL);
}

void VODWebView::setURL(const QUrl& url, VODWebView* view)
{
    // Each view keeps one entry in the URL stash: the previous URL is removed before the new one
    // is added.
    if (!URL_.isEmpty())
        VODAdURLStash::remove(URL_);
    URL_ = url;
    VODAdURLStash::add(url, view);
}

void VODWebView::saveState()
{
    savedFrame_ = frame();
    savedSuperview_ = parentWidget();
    savedDelegate_ = delegate();
    savedDelegateGuard_ = delegateGuard_;
    savedDelegateGuarded_ = delegateGuarded_;
    viewControllerBeforeExpanded_ = viewController_;
    // Pairs with restoreState: the frame, parent, delegate and view controller recorded here are
    // put back when the view returns to its old place.
    savedState_ = true;
}

void VODWebView::restoreState()
{
    // Without a prior saveState there is nothing to restore.
    if (!savedState_)
        return;
    removeFromSuperview();
    setFrame(savedFrame_);
    savedFrame_ = QRectF();
    // A platform::View parent takes the view back through addSubview; any other widget parent gets
    // it by setParent, which leaves it hidden until shown again.
    if (auto* superview = qobject_cast<platform::View*>(savedSuperview_.data())) {
        superview->addSubview(this);
    } else if (savedSuperview_) {
        setParent(savedSuperview_);
        if (!isHidden())
            QWidget::show();
    }
    savedSuperview_ = nullptr;
    // The saved delegate passes through its guard, so one destroyed meanwhile comes back as null.
    delegate_ = guarded(savedDelegate_, savedDelegateGuard_, savedDelegateGuarded_);
    delegateGuard_ = savedDelegateGuard_;
    delegateGuarded_ = savedDelegateGuarded_;
    savedDelegate_ = nullptr;
    savedDelegateGuard_ = nullptr;
    savedDelegateGuarded_ = false;
    viewController_ = viewControllerBeforeExpanded_;
    viewControllerBeforeExpanded_ = nullptr;
    savedState_ = false;
}

void VODWebView::notifyOfSdkEvent(const QString& event)
{
    // Events sent before the page's load event would be lost, so they are dropped.
    if (!didReceiveLoadEvent_)
        return;
    const QVariantMap info{{QStringLiteral("version"), VODRequest::sdkVersion()},
                           {QStringLiteral("device"), VODDevice::deviceSubmodel()}};
    VODNotificationCenter::defaultCenter().postJSNotification(event, info, this);
}

void VODWebView::setHTMLWindowOrientation(int orientation, bool shouldDispatchOrientationChangeEvent)
{
    // Values outside 1 to 4 and repeats of the current orientation are ignored. The table maps
    // each index to the getter's return value; for example, orientation 3 makes window.orientation
    // return 90.
    if (orientation < 1 || orientation > 4 || orientation == orientation_)
        return;
    orientation_ = orientation;
    static const int degrees[] = {0, 0, 180, 90, -90};
    QString script = QStringLiteral("window.__defineGetter__('orientation',function(){return %1;});").arg(degrees[orientation]);
    // forceRotateToOrientation adds the orientationchange event; didRotateToOrientation only
    // updates the getter.
    if (shouldDispatchOrientationChangeEvent)
        script += QStringLiteral("(function(){var event = document.createEvent('Events');"
                                 "event.initEvent('orientationchange', true, false);window.dispatchEvent(event);})();");
    evaluate(script);
}

void VODWebView::forceRotateToOrientation(int orientation)
{
    setHTMLWindowOrientation(orientation, true);
}

void VODWebView::didRotateToOrientation(int orientation)
{
    setHTMLWindowOrientation(orientation, false);
}

void VODWebView::reportBadAd(const QString& text)
{
    VODBadAdUtil::sharedInstance().reportBadAd(text);
}

void VODWebView::evaluate(const QString& script)
{
    webView_->evaluate(script);
}

void VODWebView::evaluate(const QString& script, QObject* receiver, platform::WebView::ScriptCallback callback)
{
    webView_->evaluate(script, receiver, std::move(callback));
}

void VODWebView::loadRequest(const QUrl& url)
{
    webView_->load(url);
}

void VODWebView::loadRequest(const QUrl& url, const QUrl& referrer)
{
    // An empty referrer falls back to a plain load.
    if (referrer.isEmpty())
        webView_->load(url);
    else
        webView_->loadWithReferrer(url, referrer);
}

void VODWebView::goBack()
{
    webView_->goBack();
}

void VODWebView::goForward()
{
    webView_->goForward();
}

void VODWebView::stopLoading()
{
    webView_->stopLoading();
}

void VODWebView::reload()
{
    webView_->reload();
}

bool VODWebView::canGoBack() const
{
    return webView_->canGoBack();
}

bool VODWebView::canGoForward() const
{
    return webView_->canGoForward();
}

bool VODWebView::isLoading() const
{
    return webView_->isLoading();
}

QUrl VODWebView::request() const
{
    return webView_->url();
}

bool VODWebView::isOpaque() const
{
    return webView_->isOpaque();
}

void VODWebView::setOpaque(bool opaque)
{
    // Opacity is kept in step on the outer widget and the inner view, so painting matches.
    setAttribute(Qt::WA_OpaquePaintEvent, opaque);
    webView_->setOpaque(opaque);
}

void VODWebView::setBackgroundColor(const platform::Color& color)
{
    View::setBackgroundColor(color);
    webView_->setBackgroundColor(color);
}

int VODWebView::dataDetectorTypes() const
{
    return webView_->dataDetectorTypes();
}

void VODWebView::setDataDetectorTypes(int types)
{
    webView_->setDataDetectorTypes(types);
}

bool VODWebView::mediaPlaybackRequiresUserAction() const
{
    return webView_->mediaPlaybackRequiresUserAction();
}

void VODWebView::setMediaPlaybackRequiresUserAction(bool on)
{
    webView_->setMediaPlaybackRequiresUserAction(on);
}

bool VODWebView::isScrollEnabled() const
{
    return webView_->isScrollEnabled();
}

void VODWebView::setScrollEnabled(bool on)
{
    webView_->setScrollEnabled(on);
}

void VODWebView::setFrame(const QRectF& frame)
{
    View::setFrame(frame);
    layOutWebView();
}

void VODWebView::resizeEvent(QResizeEvent* e)
{
    View::resizeEvent(e);
    layOutWebView();
}

void VODWebView::layOutWebView()
{
    // The inner view always fills this view's bounds, after both setFrame and resize events.
    if (webView_)
        webView_->setFrame(bounds());
}

VODWebViewDelegate* VODWebView::delegate() const
{
    return guarded(delegate_, delegateGuard_, delegateGuarded_);
}

void VODWebView::setDelegate(VODWebViewDelegate* delegate)
{
    setGuarded(delegate, delegate_, delegateGuard_, delegateGuarded_);
}

VODWebViewActiveViewMonitoring* VODWebView::activeViewObserver() const
{
    return guarded(activeViewObserver_, activeViewObserverGuard_, activeViewObserverGuarded_);
}

void VODWebView::setActiveViewObserver(VODWebViewActiveViewMonitoring* observer)
{
    setGuarded(observer, activeViewObserver_, activeViewObserverGuard_, activeViewObserverGuarded_);
}

platform::ViewController* VODWebView::viewController() const
{
    return viewController_.data();
}

void VODWebView::setViewController(platform::ViewController* controller)
{
    viewController_ = controller;
}

platform::AlertView* VODWebView::alertView() const
{
    return alertView_.data();
}

void VODWebView::handleGesture()
{
    const QString message =
        adDebugDialog_.isNull() ? QStringLiteral("Creative information is not available") : adDebugDialog_;
    // No alert is shown when debugging is off, whatever the message.
    if (!showDebug_)
        return;
    QStringList buttons{QStringLiteral("Publisher Toolbar")};
    if (!adDebugDialog_.isNull())
        buttons << QStringLiteral("Copy") << QStringLiteral("Report");
    // A visible older alert is dismissed with index 0 before a new one replaces it.
    if (alertView_ && alertView_->isVisibleAlert())
        alertView_->dismissWithClickedButtonIndex(0);
    alertView_ = new platform::AlertView(QStringLiteral("Debug Creative Info"), message, this, QStringLiteral("OK"), buttons);
    alertView_->show();
}

void VODWebView::alertViewClickedButtonAtIndex(platform::AlertView&, int index)
{
    // Indexes follow the buttons from handleGesture: 1 Publisher Toolbar, 2 Copy, 3 Report. Copy
    // and Report exist only when debug info is set.
    if (index == 1) {
        platform::WebRequest request;
        request.url = QUrl(publisherToolbarSentinelURLString());
        QPointer<VODWebView> self(this);
        // The sentinel URL goes through the delegate's load check as a navigation. The flag is set
        // only for the duration of that call, and is reset only if this view survives it.
        publisherToolbarArmed_ = true;
        webViewShouldStartLoadWithRequest(webView_.get(), request, platform::WebViewNavigationTypeOther);
        if (self)
            publisherToolbarArmed_ = false;
        return;
    }
    // Copy and Report need debug text; an empty text does nothing.
    if (adDebugDialog_.isEmpty())
        return;
    if (index == 2) {
        if (auto* clipboard = QGuiApplication::clipboard())
            clipboard->setText(adDebugDialog_);
    } else if (index == 3) {
        reportBadAd(adDebugDialog_);
    }
}

bool VODWebView::webViewShouldStartLoadWithRequest(platform::WebView*, const platform::WebRequest& request,
                                                   int navigationType)
{
    if (VODWebViewDelegate* d = delegate())
        return d->webViewShouldStartLoadWithRequest(this, request, navigationType);
    // Without a delegate, every load is allowed.
    return true;
}

void VODWebView::webViewDidStartLoad(platform::WebView*)
{
    if (VODWebViewDelegate* d = delegate())
        d->webViewDidStartLoad(this);
}

void VODWebView::webViewDidFinishLoad(platform::WebView*)
{
    // The engine makes the widget that takes input once a page renders.
    if (gesture_ && gesture_->view() != webView_->inputTarget())
        createGestureRecognizer();
    if (VODWebViewDelegate* d = delegate())
        d->webViewDidFinishLoad(this);
}

void VODWebView::webViewDidFailLoadWithError(platform::WebView*, const platform::Error& error)
{
    if (VODWebViewDelegate* d = delegate())
        d->webViewDidFailLoadWithError(this, error);
}
