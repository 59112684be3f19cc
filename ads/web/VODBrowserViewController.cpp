/*
 * Shows an ad's landing page in an in-app browser. The web view subclass accepts only a browser
 * controller. The delegate refuses SDK message URLs and records landing-page statistics on the
 * slot's ad. The controller builds the page and toolbar on first appearance, keeps their frames in
 * step on resize, and drives back, forward, reload, stop and opening the page outside. A load
 * requested before the view exists is held and replayed once the web view is built. Each delegate
 * callback finds its controller through the web view, and the toolbar refreshes after every load
 * start, finish and failure.
 */
#include "ads/web/VODBrowserViewController.h"

#include "ads/core/VODAd.h"
#include "ads/core/VODDevice.h"
#include "ads/core/VODSlot.h"
#include "ads/core/VODStatisticDictionary.h"
#include "ads/web/VODIntrinsicImages.h"
#include "ads/web/VODNotification.h"
#include "ads/web/VODOpener.h"

#include "platform/foundation/DeviceInfo.h"
#include "platform/ui/Toolbar.h"

#include <QEvent>

namespace {

// Null when the slot or its ad is missing, so callers skip statistics.
std::shared_ptr<VODStatisticDictionary> adStatistics(VODSlot* slot)
{
    std::shared_ptr<VODAd> ad = slot ? slot->ad() : nullptr;
    return ad ? ad->statistics() : nullptr;
}

// The current absolute time in milliseconds, as a decimal number value.
QVariant now() { return vod_decimalNumber(qint64(VODAbsoluteTime::absoluteTimeInMilliseconds())); }

} // namespace

// ---------------------------------------------------------------- web view

VODBrowserWebView::VODBrowserWebView(const QRectF& frame, QWidget* parent) : VODWebView(frame, parent) {}

void VODBrowserWebView::setViewController(platform::ViewController* controller)
{
    // Any other controller is ignored, so browserViewController is non-null only for a browser.
    if (qobject_cast<VODBrowserViewController*>(controller))
        VODWebView::setViewController(controller);
}

VODBrowserViewController* VODBrowserWebView::browserViewController() const
{
    return qobject_cast<VODBrowserViewController*>(viewController());
}

// ---------------------------------------------------------------- delegate

VODBrowserWebViewDelegate::VODBrowserWebViewDelegate(QObject* parent) : VODWebViewDelegateImpl(parent) {}

VODBrowserViewController* VODBrowserWebViewDelegate::browserFor(VODWebView* webView)
{
    auto* browserView = qobject_cast<VODBrowserWebView*>(webView);
    return browserView ? browserView->browserViewController() : nullptr;
}

bool VODBrowserWebViewDelegate::webViewShouldStartLoadWithRequest(VODWebView* webView,
                                                                  const platform::WebRequest& request,
                                                                  int navigationType)
{
    // A landing page is no ad: it sends the SDK no messages, so it can
    // neither start a purchase nor open other apps through them.
    if (VODNotification::isNotificationURL(request.url))
        return false;
    if (VODBrowserViewController* browser = browserFor(webView)) {
        // Only link clicks and form submits are counted, http and https under separate keys. Other
        // schemes are not counted.
        if (navigationType == platform::WebViewNavigationTypeLinkClicked ||
            navigationType == platform::WebViewNavigationTypeFormSubmitted) {
            const QString scheme = request.url.scheme().toLower();
            if (std::shared_ptr<VODStatisticDictionary> stats = adStatistics(browser->slot())) {
                if (scheme == QLatin1String("http"))
                    stats->incrementNumberForKey(QStringLiteral("plpnc"), true);
                else if (scheme == QLatin1String("https"))
                    stats->incrementNumberForKey(QStringLiteral("plpsnc"), true);
            }
        }
    }
    return VODWebViewDelegateImpl::webViewShouldStartLoadWithRequest(webView, request, navigationType);
}

void VODBrowserWebViewDelegate::webViewDidStartLoad(VODWebView* webView)
{
    QPointer<VODBrowserViewController> browser = browserFor(webView);
    if (browser) {
        std::shared_ptr<VODStatisticDictionary> stats = adStatistics(browser->slot());
        const QString key = QStringLiteral("tlanding_page_load_start");
        // Only the first start is recorded; later loads keep the first time.
        if (stats && !stats->objectForKey(key).isValid())
            stats->setObject(now(), key, true);
    }
    VODWebViewDelegateImpl::webViewDidStartLoad(webView);
    if (browser)
        browser->refreshToolbar();
}

void VODBrowserWebViewDelegate::webViewDidFinishLoad(VODWebView* webView)
{
    QPointer<VODBrowserViewController> browser = browserFor(webView);
    if (browser)
        if (std::shared_ptr<VODStatisticDictionary> stats = adStatistics(browser->slot()))
            stats->setObject(now(), QStringLiteral("tlanding_page_load_end"), true);
    // The base call may destroy this delegate; the controller has its own guard.
    QPointer<VODBrowserWebViewDelegate> self(this);
    VODWebViewDelegateImpl::webViewDidFinishLoad(webView);
    if (self && browser)
        browser->refreshToolbar();
}

void VODBrowserWebViewDelegate::webViewDidFailLoadWithError(VODWebView* webView, const platform::Error& error)
{
    QPointer<VODBrowserViewController> browser = browserFor(webView);
    QPointer<VODBrowserWebViewDelegate> self(this);
    VODWebViewDelegateImpl::webViewDidFailLoadWithError(webView, error);
    if (self && browser)
        browser->refreshToolbar();
}

// ---------------------------------------------------------------- browser

VODBrowserViewController::VODBrowserViewController(QObject* parent) : VODViewController(parent) {}

VODBrowserViewController::~VODBrowserViewController()
{
    // Clearing the delegate stops the web view from calling the delegate this controller owns and
    // is about to release.
    if (webView_)
        webView_->setDelegate(nullptr);
}

QString VODBrowserViewController::refererForReferringURL(const QUrl& referringURL)
{
    const QString scheme = referringURL.scheme().toLower();
    // An https referrer with host h, port 8443 and path /a/b becomes https, h, 8443 and path /. A
    // URL with no host or a non-web scheme gives no referer. A URL with no port keeps none.
    if (referringURL.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return QString();
    QUrl origin;
    origin.setScheme(scheme);
    origin.setHost(referringURL.host());
    origin.setPort(referringURL.port());
    origin.setPath(QStringLiteral("/"));
    return origin.toString(QUrl::FullyEncoded);
}

void VODBrowserViewController::load(const QUrl& url) { load(url, QUrl()); }

void VODBrowserViewController::load(const QUrl& url, const QUrl& referringURL)
{
    if (url.isEmpty())
        return;
    if (!webView_) {
        // Until viewWillAppear builds the web view the URL is only stored; a later call replaces
        // it.
        URLToLoad_ = url;
        referringURLToLoad_ = referringURL;
        return;
    }
    // A URL the opener will not load in the app is dropped silently.
    if (!VODOpener::canLoadInApp(url))
        return;
    webView_->loadRequest(url, QUrl(refererForReferringURL(referringURL)));
}

void VODBrowserViewController::viewDidLoad()
{
    VODViewController::viewDidLoad();
    view()->setBackgroundColor(platform::Color::whiteColor());
}

void VODBrowserViewController::viewWillAppear(bool animated)
{
    VODViewController::viewWillAppear(animated);
    // Built once; later appearances reuse the page and toolbar.
    if (webView_)
        return;
    platform::View* v = view();
    const QRectF bounds = v->bounds();
    const double toolbarHeight = toolbarHeightNow();

    // With a view 480 high and a 44 toolbar, the web view is 437 high and the toolbar starts at
    // 437, so the toolbar runs one point past the view's bottom.
    webView_ = new VODBrowserWebView(QRectF(0, 0, bounds.width(), bounds.height() - toolbarHeight + 1));
    webView_->setViewController(this);
    webView_->setShowDebug(false);
    webView_->setDataDetectorTypes(-1);
    v->addSubview(webView_);
    webViewDelegate_ = std::make_unique<VODBrowserWebViewDelegate>();
    webView_->setDelegate(webViewDelegate_.get());
    // Replays the deferred load now that webView_ exists. The stored values are cleared either
    // way.
    if (!URLToLoad_.isEmpty())
        load(URLToLoad_, referringURLToLoad_);
    URLToLoad_ = QUrl();
    referringURLToLoad_ = QUrl();

    toolbar_ = new platform::Toolbar(QRectF(0, bounds.height() - toolbarHeight + 1, bounds.width(), toolbarHeight));
    toolbar_->setTintColor(platform::Color::black());
    v->addSubview(toolbar_);
    createToolbarButtons();
    refreshToolbar();
    // Lets the resize handler below refit page and toolbar.
    v->installEventFilter(this);
}

double VODBrowserViewController::toolbarHeightNow()
{
    const bool tablet = platform::DeviceInfo::shared().userInterfaceIdiom() == 1;
    // The height is 30 only when the device is not a tablet and the screen is in landscape;
    // otherwise it is 44.
    return !tablet && VODDevice::isOrientationLandscape() ? 30 : 44;
}

bool VODBrowserViewController::eventFilter(QObject* watched, QEvent* event)
{
    // Page and toolbar follow the screen's size.
    if (event->type() == QEvent::Resize && isViewLoaded() && watched == view() && webView_ && toolbar_) {
        const QRectF bounds = view()->bounds();
        const double h = toolbarHeightNow();
        webView_->setFrame(QRectF(0, 0, bounds.width(), bounds.height() - h + 1));
        toolbar_->setFrame(QRectF(0, bounds.height() - h + 1, bounds.width(), h));
    }
    return VODViewController::eventFilter(watched, event);
}

void VODBrowserViewController::createToolbarButtons()
{
    using platform::BarButtonItem;
    VODIntrinsicImages& images = VODIntrinsicImages::sharedInstance();
    // A single flexible-space item, reused between every pair of buttons.
    flexibleSpaceButton_ = new BarButtonItem(BarButtonItem::SystemItemFlexibleSpace, {}, this);
    backButton_ = new BarButtonItem(images.browserBackButton(), BarButtonItem::StylePlain, [this] { back(); }, this);
    backButton_->setWidth(27);
    // Disabled until refreshToolbar reads the page history.
    backButton_->setEnabled(false);
    backButton_->setAccessibilityLabel(QStringLiteral("Back"));
    forwardButton_ = new BarButtonItem(images.browserForwardButton(), BarButtonItem::StylePlain, [this] { forward(); }, this);
    forwardButton_->setWidth(27);
    forwardButton_->setEnabled(false);
    forwardButton_->setAccessibilityLabel(QStringLiteral("Forward"));

    // The spinner sits in a fixed 20 by 20 holder so its bar item keeps a steady width.
    auto* holder = new platform::View(QRectF(0, 0, 20, 20));
    holder->setBackgroundColor(platform::Color::clear());
    spinner_ = new platform::ActivityIndicatorView(platform::ActivityIndicatorView::StyleWhite);
    spinner_->setFrame(QRectF(0, 0, 20, 20));
    holder->addSubview(spinner_);
    spinnerContainingButton_ = new BarButtonItem(holder, this);
    spinnerContainingButton_->setWidth(20);
    spinnerContainingButton_->setAccessibilityLabel(QStringLiteral("Spinner"));

    reloadButton_ = new BarButtonItem(BarButtonItem::SystemItemRefresh, [this] { reload(); }, this);
    reloadButton_->setWidth(27);
    reloadButton_->setAccessibilityLabel(QStringLiteral("Reload"));
    safariButton_ = new BarButtonItem(BarButtonItem::SystemItemAction, [this] { openInSafari(); }, this);
    safariButton_->setWidth(27);
    safariButton_->setEnabled(false);
    safariButton_->setAccessibilityLabel(QStringLiteral("View in Safari"));
    doneButton_ = new BarButtonItem(BarButtonItem::SystemItemDone, [this] { relinquishScreen(); }, this);
    doneButton_->setStyle(BarButtonItem::StyleDone);
    doneButton_->setAccessibilityLabel(QStringLiteral("Done"));
    for (BarButtonItem* item : {backButton_.data(), forwardButton_.data(), spinnerContainingButton_.data(),
                                reloadButton_.data(), safariButton_.data(), doneButton_.data()})
        item->setIsAccessibilityElement(true);
}

void VODBrowserViewController::refreshToolbar()
{
    // Does nothing until viewWillAppear has built the toolbar and its buttons.
    if (!toolbar_ || !webView_ || !backButton_)
        return;
    backButton_->setEnabled(webView_->canGoBack());
    forwardButton_->setEnabled(webView_->canGoForward());
    const bool loading = webView_->isLoading();
    if (loading)
        spinner_->startAnimating();
    else
        spinner_->stopAnimating();
    // Opening outside is enabled only when the page is not loading.
    safariButton_->setEnabled(!loading);
    // The spinner takes the reload button's place while the page loads.
    platform::BarButtonItem* middle = loading ? spinnerContainingButton_.data() : reloadButton_.data();
    // One flexible space between each two items: the bar shows the same
    // space item several times.
    toolbar_->setItems({backButton_, flexibleSpaceButton_, forwardButton_, flexibleSpaceButton_, middle,
                        flexibleSpaceButton_, safariButton_, flexibleSpaceButton_, doneButton_});
}

void VODBrowserViewController::back()
{
    if (webView_ && webView_->canGoBack())
        webView_->goBack();
}

void VODBrowserViewController::forward()
{
    if (webView_ && webView_->canGoForward())
        webView_->goForward();
}

void VODBrowserViewController::reload()
{
    if (webView_)
        webView_->reload();
}

void VODBrowserViewController::stop()
{
    if (webView_)
        webView_->stopLoading();
}

void VODBrowserViewController::openInSafari()
{
    if (!webView_)
        return;
    VODOpener opener;
    opener.setViewController(this);
    opener.setSlot(slot());
    // The statistic is set only when the opener reports that it opened the page.
    if (!opener.openApp(webView_->request()))
        return;
    if (std::shared_ptr<VODStatisticDictionary> stats = adStatistics(slot()))
        stats->setObject(true, QStringLiteral("pcbo"), true);
}

void VODBrowserViewController::didRotateFromInterfaceOrientation(int from)
{
    VODViewController::didRotateFromInterfaceOrientation(from);
    // The web view learns the new orientation after the base controller has handled the rotation.
    if (webView_)
        webView_->didRotateToOrientation(interfaceOrientation());
}
