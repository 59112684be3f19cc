/*
 * Answers the ad web view's navigation questions and load callbacks. Each navigation first leaves
 * its URL on the shared opener, then passes checks in a fixed order: the publisher-toolbar
 * sentinel, message and sub-frame rules, in-page anchor jumps, and MRAID link clicks to the in-app
 * browser. After those come page messages, mail and SMS composers, file, about and web pages, and
 * last any other scheme, which is opened outside the app. Page messages go to the handler list,
 * built around the opener in the constructor, by way of the global and main dispatch queues. The
 * first finished load per delegate posts a notification and calls loadedFirstPage.
 */
#include "ads/web/VODWebViewDelegateImpl.h"

#include "ads/core/NSURL+VODNSURLUtilities.h"
#include "ads/core/VODDevice.h"
#include "ads/core/VODMacros.h"
#include "ads/core/VODSlot.h"
#include "ads/web/VODActiveViewVMSGHandler.h"
#include "ads/web/VODDefaultVMSGHandler.h"
#include "ads/web/VODMRAIDVMSGHandler.h"
#include "ads/web/VODNotification.h"
#include "ads/web/VODNotificationCenter.h"
#include "ads/web/VODOpener.h"
#include "ads/web/VODOpenerVMSGHandler.h"
#include "ads/web/VODVMSGHandler.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UrlOpener.h"

#include <atomic>

// The opener is a child QObject of this delegate, and the opener and MRAID handlers share it, so
// what a navigation stores on it (controller, web view, navigation URL) is what they act on.
// Handlers are asked in list order, and added ones come after these four.
VODWebViewDelegateImpl::VODWebViewDelegateImpl(QObject* parent) : QObject(parent), opener_(new VODOpener(this))
{
    vmsgHandlers_.append(std::make_shared<VODOpenerVMSGHandler>(opener_));
    vmsgHandlers_.append(std::make_shared<VODDefaultVMSGHandler>());
    vmsgHandlers_.append(std::make_shared<VODActiveViewVMSGHandler>());
    vmsgHandlers_.append(std::make_shared<VODMRAIDVMSGHandler>(opener_));
}

// Drops the opener's links to the view controller, slot and web view as the delegate goes.
VODWebViewDelegateImpl::~VODWebViewDelegateImpl()
{
    opener_->setViewController(nullptr);
    opener_->setSlot(nullptr);
    opener_->setWebView(nullptr);
}

// A null handler is ignored; any other is asked after those already in the list.
void VODWebViewDelegateImpl::addVMSGHandler(std::shared_ptr<VODVMSGHandler> handler)
{
    if (handler)
        vmsgHandlers_.append(std::move(handler));
}

// The view's own controller presents what the opener opens; with no view there is no controller.
platform::ViewController* VODWebViewDelegateImpl::viewControllerForPresentingFromWebView(VODWebView* webView)
{
    return webView ? webView->viewController() : nullptr;
}

// Asks the platform whether the URL can be opened at all; only an excerpt of the scheme reaches
// the publisher log on refusal.
bool VODWebViewDelegateImpl::canOpenOutside(const QUrl& url)
{
    if (platform::UrlOpener::canOpenURL(url))
        return true;
    // The scheme alone: the rest of such a URL may be a script.
    VODMacros::pubLog(QStringLiteral("Refused to open a URL of scheme \"%1\" outside the app.")
                          .arg(platform::logExcerpt(url.scheme(), 20)));
    return false;
}

bool VODWebViewDelegateImpl::webViewShouldStartLoadWithRequest(VODWebView* webView, const platform::WebRequest& request,
                                                               int navigationType)
{
    // An empty URL is refused before the opener ever sees it.
    const QUrl url = request.url;
    if (url.isEmpty())
        return false;
    const QString absolute = url.toString(QUrl::FullyEncoded);
    // Recorded before any decision, so even a refused navigation leaves its URL on the opener.
    opener_->setNavigationURL(absolute);

    if (absolute == VODWebView::publisherToolbarSentinelURLString()) {
        // Only the debug alert's button opens the toolbar, once per press;
        // a page navigating there by itself gets nothing.
        if (!webView || !request.isMainFrame || !webView->takePublisherToolbarArming())
            return false;
        // The body is read asynchronously; the QPointer lets the callback skip the toolbar if the
        // opener was deleted meanwhile. The navigation itself is refused either way.
        QPointer<VODOpener> opener(opener_);
        webView->evaluate(QStringLiteral("document.body ? document.body.innerHTML : ''"), this,
                          [opener](const QVariant& content) {
                              if (opener)
                                  opener->openPublisherToolbar(QString(), content.toString());
                          });
        return false;
    }

    // Lower-cased once, because every comparison below is against lower-case literals: a scheme
    // written HTTPS is handled as https.
    const QString scheme = url.scheme().toLower();
    const bool isMessage = VODNotification::isNotificationURL(url);
    const bool isWebPage =
        scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("about");
    // With page messages off, a message URL is refused here, before the frame checks and before
    // any notification is posted.
    if (isMessage && !acceptsPageMessages_)
        return false;
    // A sub-frame gets past this point only with a message while acceptsMessagesFromSubFrames is
    // on. An iframe navigating to https is allowed here, and one navigating to mailto is refused.
    if (!request.isMainFrame && !(isMessage && acceptsMessagesFromSubFrames_)) {
        // A frame inside the page (another party's, often) may show web
        // pages, and nothing more.
        return isWebPage;
    }

    // The device keeps the user agent the request carries; an empty header leaves the stored one
    // as it was.
    const QString userAgent = request.valueForHTTPHeaderField(QStringLiteral("User-Agent"));
    if (!userAgent.isEmpty())
        VODDevice::currentDevice().setUserAgentString(userAgent);
    // Set only on this path, so the opener acts for the view whose main frame (or accepted
    // sub-frame message) asked.
    opener_->setViewController(viewControllerForPresentingFromWebView(webView));
    opener_->setWebView(webView);

    if (navigationType == platform::WebViewNavigationTypeLinkClicked) {
        // A jump inside the current page.
        if (url.hasFragment() && webView &&
            vod_absoluteStringWithoutFragmentComponent(webView->request()) == vod_absoluteStringWithoutFragmentComponent(url))
            return false;
        // Link clicks to http or https in an MRAID slot open the in-app browser instead of loading
        // here; the prefix test matches https as well.
        VODSlot* slot = opener_->slot();
        if (scheme.startsWith(QLatin1String("http")) && slot && slot->isMRAIDEnabled()) {
            opener_->openBrowserToURL(url, 1);
            return false;
        }
    }

    // Every web action carries the full encoded URL under u; a message also adds its parsed name
    // under a, but only when parsing succeeds.
    QVariantMap userInfo{{QStringLiteral("u"), absolute}};
    VODNotificationCenter& center = VODNotificationCenter::defaultCenter();
    // A message posts a web action, goes to the handlers, and never loads.
    if (isMessage) {
        if (const std::optional<VODNotification> note = VODNotification::initWithNotificationURL(url))
            userInfo.insert(QStringLiteral("a"), note->name());
        center.post(kDidReceiveWebAction, webView, userInfo);
        handleVMSGRequest(url, webView);
        return false;
    }

    // Navigations of type Other to a bare path (empty or "/") post no web action; every other one
    // does, including mailto and sms.
    if (!(navigationType == platform::WebViewNavigationTypeOther && url.path().size() <= 1))
        center.post(kDidReceiveWebAction, webView, userInfo);
    if (scheme == QLatin1String("mailto")) {
        opener_->openEmailComposer(url);
        return false;
    }
    if (scheme == QLatin1String("sms")) {
        opener_->openSmsComposer(url);
        return false;
    }
    // File URLs load only when fileAccessAllowed is set, and it starts off.
    if (scheme == QLatin1String("file"))
        return fileAccessAllowed_;
    if (scheme == QLatin1String("about"))
        return true;
    // A web page becomes the view's registered URL before it loads.
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
        if (webView)
            webView->setURL(url, webView);
        return true;
    }
    // Any other scheme never loads in the view; the opener gets it only when canOpenOutside
    // agrees.
    if (canOpenOutside(url))
        opener_->openApp(url);
    return false;
}

void VODWebViewDelegateImpl::handleVMSGRequest(const QUrl& requestURL, VODWebView* webView)
{
    // Copied now, so handlers added after this call do not see this message.
    const QList<std::shared_ptr<VODVMSGHandler>> handlers = vmsgHandlers_;
    // Nothing runs for a view or a delegate that went away meanwhile.
    QPointer<VODWebViewDelegateImpl> self(this);
    QPointer<VODWebView> view(webView);
    // A call made with no view still runs; one made with a view stops once that view is deleted.
    // In both cases the delegate must still exist.
    const bool hadView = webView != nullptr;
    const auto alive = [self, view, hadView] { return self && (!hadView || view); };
    // The global queue only schedules: each handler and then the fallback are queued on the main
    // queue, so the fallback is queued after every handler and reads the shared flag they set.
    platform::DispatchQueue::global().async([handlers, view, requestURL, alive] {
        auto handled = std::make_shared<std::atomic_bool>(false);
        for (const auto& handler : handlers) {
            platform::DispatchQueue::main().async([handler, view, requestURL, handled, alive] {
                // Later handlers are still asked after one has taken the message; the flag only
                // records that some handler did.
                if (alive() && handler->handleRequest(requestURL, view.data()))
                    handled->store(true);
            });
        }
        platform::DispatchQueue::main().async([view, requestURL, handled, alive] {
            // When no handler took the message, it is posted by name from its URL.
            if (alive() && !handled->load())
                VODNotificationCenter::defaultCenter().postNotificationFromURL(requestURL, view.data(), 0);
        });
    });
}

void VODWebViewDelegateImpl::webViewDidStartLoad(VODWebView*) {}

void VODWebViewDelegateImpl::webViewDidFinishLoad(VODWebView* webView)
{
    if (!webView)
        return;
    // Every finished load, not only the first, pushes the current status bar orientation into the
    // page and marks the view as loaded.
    webView->forceRotateToOrientation(platform::Application::shared().statusBarOrientation());
    webView->setDidReceiveLoadEvent(true);
    // The flag belongs to the delegate, so if one delegate serves several views, only the first
    // load of the first view gets past here.
    if (hasLoadedAtLeastOnce_)
        return;
    hasLoadedAtLeastOnce_ = true;
    // Observers of the notification may delete the view; the guard keeps loadedFirstPage from
    // receiving a dead pointer.
    QPointer<VODWebView> view(webView);
    VODNotificationCenter::defaultCenter().post(kWebViewDidFinishLoad, webView);
    if (view)
        loadedFirstPage(webView);
}

void VODWebViewDelegateImpl::webViewDidFailLoadWithError(VODWebView* webView, const platform::Error&)
{
    // Posted on every failure, with no first-load gating; the error itself is not passed on.
    VODNotificationCenter::defaultCenter().post(kWebViewDidFailLoad, webView);
}
