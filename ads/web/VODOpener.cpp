#include "ads/web/VODOpener.h"

#include "ads/core/VODSlot.h"
#include "ads/web/VODWebView.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/UrlOpener.h"
#include "platform/ui/ViewController.h"

VODOpener::VODOpener(QObject* parent) : QObject(parent) {}

VODOpener::~VODOpener() = default;

VODSlot* VODOpener::slot() const
{
    return qobject_cast<VODSlot*>(slot_.data());
}

void VODOpener::setSlot(VODSlot* slot)
{
    slot_ = slot;
}

VODWebView* VODOpener::webView() const
{
    return qobject_cast<VODWebView*>(webView_.data());
}

void VODOpener::setWebView(VODWebView* webView)
{
    webView_ = webView;
}

platform::ViewController* VODOpener::viewController() const
{
    return viewController_.data();
}

void VODOpener::setViewController(platform::ViewController* controller)
{
    viewController_ = controller;
}

bool VODOpener::shouldPerformOpenAction()
{
    if (!autoClickProtected_)
        return true;
    VODWebView* view = webView();
    return view && view->touched();
}

void VODOpener::didOpenExternalApp()
{
    if (VODSlot* s = slot())
        s->pingClickURLs();
    if (delegate_)
        delegate_->didLeaveApplication();
}

void VODOpener::openApp(const QUrl& url)
{
    if (url.isEmpty() || !shouldPerformOpenAction())
        return;
    didOpenExternalApp();
    if (VODSlot* s = slot())
        s->adWillLeaveApplication();
    didOpenAnotherApplication_ = true;
    if (VODSlot* s = slot())
        s->willLeaveAppDueToClick();
    platform::DispatchQueue::main().async([url] { platform::UrlOpener::openURL(url); });
}

void VODOpener::openBrowserToURL(const QUrl& url, int)
{
    // No in-app browser on this platform: the page opens in the desktop's.
    openApp(url);
}

void VODOpener::openEmailComposer(const QUrl& url)
{
    openApp(url);
}

void VODOpener::openSmsComposer(const QUrl& url)
{
    openApp(url);
}

void VODOpener::openPublisherToolbar(const QString&, const QString&) {}

bool VODOpener::isInAppStoreSupported() { return false; }

void VODOpener::openInAppStoreWithProductID(const QString&, const QString& fallbackURLString, bool)
{
    openApp(QUrl(fallbackURLString));
}

void VODOpener::fetchInAppStoreForProductID(const QString&) {}

void VODOpener::openInAppPurchase(const QString&, int, const QStringList&) {}

void VODOpener::openWebApp(const QUrl&, int, bool) {}

void VODOpener::openWebAppWithHTML(const QString&, int, bool) {}

void VODOpener::expandToWebAppWithSupportedOrientations(int, bool) {}

void VODOpener::openWebAppWithSize(const QSizeF&, const QPointF&) { shouldPerformOpenAction(); }

void VODOpener::openCalendarWithDictionary(const QVariantMap&) {}
