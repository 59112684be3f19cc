/*
 * Opens what an ad's clicks ask for: the in-app browser, web-app overlays, store sheets,
 * purchases, mail and SMS composers, the calendar editor, the publisher toolbar and URLs outside
 * the app. Every open method except openPublisherToolbar first passes shouldPerformOpenAction, the
 * auto-click rule. Most opens end in didOpen, which pings the slot's click URLs and tells the
 * delegate whether the app was left. Calls out to the slot or the delegate may delete the opener,
 * so a guarded pointer is checked after them. Store sheets fetched by product ID are kept per
 * opener and go back to the application's cache on destruction.
 */
#include "ads/web/VODOpener.h"

#include "ads/core/NSTimer+VODWeakTargetAdditions.h"
#include "ads/core/NSURL+VODNSURLUtilities.h"
#include "ads/core/VODApplication.h"
#include "ads/core/VODMacros.h"
#include "ads/core/VODSDKCoreController.h"
#include "ads/core/VODSDKCoreWebView.h"
#include "ads/core/VODSlot.h"
#include "ads/mediation/VODInAppPurchase.h"
#include "ads/web/VODBrowserViewController.h"
#include "ads/web/VODMRAIDCalendarProperties.h"
#include "ads/web/VODNotificationCenter.h"
#include "ads/web/VODPublisherToolbarController.h"
#include "ads/web/VODViewController.h"
#include "ads/web/VODWebAppViewController.h"
#include "ads/web/VODWebView.h"
#include "ads/web/VODWebViewDelegateImpl.h"

#include "platform/foundation/Application.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UrlOpener.h"
#include "platform/ui/EventEditViewController.h"
#include "platform/ui/ViewController.h"


namespace {

// A missing parameter gives a null string and so no entries, while a present but empty one gives a
// single empty entry: "x,y" gives two entries, "" gives one and no key gives none.
QStringList splitAtCommas(const QString& text)
{
    if (text.isNull())
        return {};
    return text.split(QLatin1Char(','));
}

} // namespace

VODOpener::VODOpener(QObject* parent) : QObject(parent) {}

VODOpener::~VODOpener()
{
    // Loaded sheets go back to the application's cache for a later ad.
    for (auto it = cachedStoreProductViewController_.cbegin(); it != cachedStoreProductViewController_.cend(); ++it) {
        // The delegate is cleared only while it is still this opener, so a sheet whose delegate
        // was changed since then keeps it.
        if (it.value()->delegate() == this)
            it.value()->setDelegate(nullptr);
        VODApplication::sharedApplication().finishedUsingStoreProductViewController(it.value(), it.key());
    }
}

VODSlot* VODOpener::slot() const { return qobject_cast<VODSlot*>(slot_.data()); }

void VODOpener::setSlot(VODSlot* slot) { slot_ = slot; }

VODWebView* VODOpener::webView() const { return qobject_cast<VODWebView*>(webView_.data()); }

void VODOpener::setWebView(VODWebView* webView) { webView_ = webView; }

platform::ViewController* VODOpener::viewController() const { return viewController_.data(); }

void VODOpener::setViewController(platform::ViewController* controller) { viewController_ = controller; }

// ------------------------------------------------------------------ rules

bool VODOpener::isInAppStoreSupported() { return platform::StoreProductViewController::isAvailable(); }

bool VODOpener::canLoadInApp(const QUrl& url)
{
    const QString scheme = url.scheme().toLower();
    if (url.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https")))
        return true;
    // The scheme in the log is cut to 32 characters and has its control characters escaped, so a
    // long or odd scheme stays one short log line.
    VODMacros::pubLog(QStringLiteral("Refused to show a \"%1\" URL in the app.")
                          .arg(platform::escapeControlCharacters(url.scheme().left(32))));
    return false;
}

bool VODOpener::shouldPerformOpenAction()
{
    // Without auto-click protection every open goes ahead; with it, an open goes ahead only after
    // the ad's web view reports a touch.
    if (!autoClickProtected_)
        return true;
    VODWebView* view = webView();
    if (view && view->touched())
        return true;
    // When blocked, the page of the active core web view hears "navigationBlocked", with the debug
    // dialog and the navigation URL only when they are set. The open is refused even when there is
    // no core view to tell.
    QVariantMap info;
    if (view && !view->adDebugDialog().isNull())
        info.insert(QStringLiteral("debugDialog"), view->adDebugDialog());
    if (!navigationURL_.isNull())
        info.insert(QStringLiteral("navigationURL"), navigationURL_);
    if (std::shared_ptr<VODSDKCoreWebView> core = VODSDKCoreController::sharedInstance().activeSDKCoreWebView())
        if (VODWebView* coreView = core->webView())
            VODNotificationCenter::defaultCenter().postJSNotification(QStringLiteral("navigationBlocked"), info, coreView);
    return false;
}

// Every screen is presented from the view controller, so without one nothing opens, whatever the
// caller's own check says.
bool VODOpener::checkStateWithParamter(bool hasParameter) const { return viewController() && hasParameter; }

void VODOpener::didOpenInApp() { didOpen(false); }

void VODOpener::didOpenExternalApp() { didOpen(true); }

void VODOpener::didOpen(bool leftApplication)
{
    QPointer<VODOpener> self(this);
    // Pinging the click URLs may end in the opener's deletion, so the guard is checked before the
    // delegate is reached.
    if (VODSlot* s = slot())
        s->pingClickURLs();
    if (!self)
        return;
    if (VODOpenerDelegate* d = delegate()) {
        if (leftApplication)
            d->didLeaveApplication();
        else
            d->didOpenInApplication();
    }
}

// ---------------------------------------------------- sheets and purchases

void VODOpener::openInAppStoreWithProductID(const QString& productID, const QString& fallbackURLString,
                                            bool shouldWaitForFetch)
{
    if (!shouldPerformOpenAction())
        return;
    // When waiting for a fetch, or when there is no in-app store, the open goes through
    // openInAppStore, which loads the product before presenting or falls back to the URL.
    if (shouldWaitForFetch || !isInAppStoreSupported()) {
        openInAppStore(productID, fallbackURLString);
        return;
    }
    if (!checkStateWithParamter(!productID.isEmpty()))
        return;
    std::shared_ptr<platform::StoreProductViewController> sheet = fetchInAppStoreForProductID(productID);
    // A sheet already on screen elsewhere is left alone, and the open counts only once the
    // presentation has finished.
    if (!sheet || sheet->presentingViewController())
        return;
    sheet->setDelegate(this);
    QPointer<VODOpener> self(this);
    viewController()->presentViewController(sheet.get(), true, [self] {
        if (self)
            self->didOpenInApp();
    });
}

void VODOpener::openInAppStore(const QString& productID, const QString& fallbackURLString)
{
    if (!shouldPerformOpenAction())
        return;
    if (!isInAppStoreSupported()) {
        openApp(QUrl(fallbackURLString));
        return;
    }
    // This sheet is nobody else's: the screen that shows it owns it.
    QPointer<platform::StoreProductViewController> sheet = new platform::StoreProductViewController(this);
    sheet->setOwnedByPresenter(true);
    sheet->setDelegate(this);
    QPointer<VODOpener> self(this);
    // A product ID that is no number is read as 0.
    const QVariantMap parameters{{platform::StoreProductViewController::ParameterITunesItemIdentifier, productID.toLongLong()}};
    sheet->loadProductWithParameters(parameters, [self, sheet, fallbackURLString](bool loaded, const auto&) {
        if (!self || !sheet)
            return;
        // A product that does not load is dropped, and the fallback URL is opened outside the app
        // instead, again under the click rule.
        if (!loaded) {
            sheet->deleteLater();
            self->openApp(QUrl(fallbackURLString));
            return;
        }
        platform::ViewController* presenter = self->viewController();
        // A presenter that is missing or in mid-transition drops the sheet without counting an
        // open.
        if (!presenter || presenter->isBeingPresentedOrDismissed()) {
            sheet->deleteLater();
            return;
        }
        presenter->presentViewController(sheet, true);
        self->didOpenInApp();
    });
}

std::shared_ptr<platform::StoreProductViewController> VODOpener::fetchInAppStoreForProductID(const QString& productID)
{
    // The lookup goes in this order: this opener's own sheets, then the application's cache unless
    // that sheet is already presented, then a new sheet that starts loading at once. Whichever
    // sheet is chosen is stored here under the product ID.
    if (productID.isEmpty())
        return nullptr;
    if (std::shared_ptr<platform::StoreProductViewController> own = cachedStoreProductViewController_.value(productID))
        return own;
    std::shared_ptr<platform::StoreProductViewController> sheet =
        VODApplication::sharedApplication().cachedStoreProductViewControllerForProductID(productID);
    if (!sheet || sheet->presentingViewController()) {
        sheet = platform::StoreProductViewController::makeStoreProductViewController();
        sheet->loadProductWithParameters(
            {{platform::StoreProductViewController::ParameterITunesItemIdentifier, productID.toLongLong()}});
    }
    // Kept here, so it goes back to the application's cache with this opener.
    cachedStoreProductViewController_.insert(productID, sheet);
    return sheet;
}

void VODOpener::openInAppPurchase(const QString& productID, int quantity, const QStringList& reportingURLStringFormats)
{
    if (!shouldPerformOpenAction())
        return;
    auto purchase = std::make_shared<VODInAppPurchase>(productID, quantity, reportingURLStringFormats);
    // Each call out (the slot, then didOpenInApp) may delete the opener, so the guard is checked
    // after each one before the full-screen ad gives up the screen.
    QPointer<VODOpener> self(this);
    if (VODSlot* s = slot())
        s->didReceiveInAppPurchase(purchase);
    if (!self)
        return;
    didOpenInApp();
    if (!self)
        return;
    if (auto* screen = qobject_cast<VODViewController*>(viewController()))
        screen->relinquishScreen();
}

// ------------------------------------------------------------ app screens

void VODOpener::openBrowserToURL(const QUrl& url, int supportedOrientations)
{
    // Requests are refused in this order: a click that is not allowed, then no presenter or an
    // empty URL, then a scheme other than http or https.
    if (!shouldPerformOpenAction() || !checkStateWithParamter(!url.isEmpty()) || !canLoadInApp(url))
        return;
    // Ours until the presenter takes it.
    auto* browser = new VODBrowserViewController(this);
    browser->setSupportedOrientations(supportedOrientations);
    browser->setSlot(slot());
    // The page the click came from: the one the delegate noted, else the
    // ad's own (only its origin reaches the landing page's server).
    browser->load(url, !referringURL_.isEmpty() ? referringURL_ : (webView() ? webView()->request() : QUrl()));
    browser->presentFromViewController(viewController());
    didOpenInApp();
}

void VODOpener::openWebApp(const QUrl& url, int supportedOrientations, bool usingCustomClose)
{
    if (!shouldPerformOpenAction() || !checkStateWithParamter(!url.isEmpty()) || !canLoadInApp(url))
        return;
    // No web view of the ad's is given, and the overlay loads the URL itself.
    VODWebAppViewController* overlay = overlayWithWebView(nullptr, supportedOrientations, usingCustomClose);
    overlay->load(url);
    overlay->presentFromViewController(viewController());
    didOpenInApp();
}

void VODOpener::openWebAppWithHTML(const QString& html, int supportedOrientations, bool usingCustomClose)
{
    // A null string is refused, but an empty one is shown as an empty page.
    if (!shouldPerformOpenAction() || !checkStateWithParamter(!html.isNull()))
        return;
    VODWebAppViewController* overlay = overlayWithWebView(nullptr, supportedOrientations, usingCustomClose);
    // A page of its own: nothing of the ad's origin.
    overlay->loadHTML(html, QUrl(QStringLiteral("about:blank")));
    overlay->presentFromViewController(viewController());
    didOpenInApp();
}

void VODOpener::expandToWebAppWithSupportedOrientations(int supportedOrientations, bool usingCustomClose)
{
    if (!shouldPerformOpenAction() || !checkStateWithParamter(webView() != nullptr))
        return;
    // An ad already full screen does not expand.
    if (qobject_cast<VODViewController*>(viewController()))
        return;
    // Here the overlay gets the ad's own web view and loads nothing new.
    VODWebAppViewController* overlay = overlayWithWebView(webView(), supportedOrientations, usingCustomClose);
    overlay->presentFromViewController(viewController());
    didOpenInApp();
}

VODWebAppViewController* VODOpener::overlayWithWebView(VODWebView* webView, int orientations, bool usingCustomClose)
{
    // Ours until the presenter takes it.
    auto* overlay = new VODWebAppViewController(webView, this);
    overlay->setSupportedOrientations(orientations);
    overlay->setSlot(slot());
    overlay->setUseCustomClose(usingCustomClose);
    return overlay;
}

void VODOpener::openWebAppWithSize(const QSizeF&, const QPointF&) { shouldPerformOpenAction(); }

// -------------------------------------------------------- outside the app

bool VODOpener::openApp(const QUrl& url)
{
    // An empty URL, or one that may not be opened outside, returns false before the click rule
    // runs, so no "navigationBlocked" is sent for it.
    if (url.isEmpty() || !VODWebViewDelegateImpl::canOpenOutside(url) || !shouldPerformOpenAction())
        return false;
    QPointer<VODOpener> self(this);
    // The open is counted and the slot is told before the URL opens. If a call out deletes the
    // opener, the method still returns true but opens nothing.
    didOpenExternalApp();
    if (!self)
        return true;
    if (VODSlot* s = slot())
        s->adWillLeaveApplication();
    if (!self)
        return true;
    didOpenAnotherApplication_ = true;
    if (VODSlot* s = slot())
        s->willLeaveAppDueToClick();
    // The URL opens on a later main-loop turn, after the slot has heard that the app will be left.
    platform::DispatchQueue::main().async([url] { platform::UrlOpener::openURL(url); });
    return true;
}

void VODOpener::openEmailComposer(const QUrl& url)
{
    if (!shouldPerformOpenAction() || url.isEmpty() || !platform::MailComposeViewController::canSendMail())
        return;
    const QString rest = url.toString(QUrl::FullyEncoded).mid(int(qstrlen("mailto:")));
    QString recipient = rest;
    QVariantMap parameters;
    if (const qsizetype q = rest.indexOf(QLatin1Char('?')); q >= 0) {
        recipient = rest.left(q);
        parameters = vod_dictionaryFromQueryParametersAndConvertKeysToLowercase(url, true);
    }
    auto* composer = new platform::MailComposeViewController(this);
    composer->setMailComposeDelegate(this);
    composer->setToRecipients({QUrl::fromPercentEncoding(recipient.toUtf8())});
    composer->setCcRecipients(splitAtCommas(parameters.value(QStringLiteral("cc")).toString()));
    composer->setBccRecipients(splitAtCommas(parameters.value(QStringLiteral("bcc")).toString()));
    composer->setSubject(parameters.value(QStringLiteral("subject")).toString());
    composer->setMessageBody(parameters.value(QStringLiteral("body")).toString(), false);
    composer->setModalTransitionStyle(platform::ModalTransitionStyleCoverVertical);
    QPointer<VODOpener> self(this);
    presentComposerController(composer);
    // This counts as leaving the app even when the composer is still waiting for its presenter.
    if (self)
        didOpenExternalApp();
}

void VODOpener::openSmsComposer(const QUrl& url)
{
    if (!shouldPerformOpenAction() || url.isEmpty() || !platform::MessageComposeViewController::canSendText())
        return;
    // Trace: "sms:111,222?body=Hi" gives the recipients "111" and "222", each percent-decoded, and
    // the body "Hi"; without a '?' there is no body.
    const QString rest = url.toString(QUrl::FullyEncoded).mid(int(qstrlen("sms:")));
    const qsizetype q = rest.indexOf(QLatin1Char('?'));
    auto* composer = new platform::MessageComposeViewController(this);
    composer->setMessageComposeDelegate(this);
    QStringList recipients;
    for (const QString& r : splitAtCommas(q >= 0 ? rest.left(q) : rest))
        recipients << QUrl::fromPercentEncoding(r.toUtf8());
    composer->setRecipients(recipients);
    if (q >= 0)
        composer->setBody(
            vod_dictionaryFromQueryParametersAndConvertKeysToLowercase(url, true).value(QStringLiteral("body")).toString());
    QPointer<VODOpener> self(this);
    presentComposerController(composer);
    if (self)
        didOpenExternalApp();
}

void VODOpener::presentComposerController(platform::ViewController* composer)
{
    if (!composer)
        return;
    // Only one composer waits at a time: a newer one stops the old timer and deletes the old
    // waiting composer, unless it is the same object.
    if (composerPresentationTimer_)
        composerPresentationTimer_->invalidate();
    composerPresentationTimer_.reset();
    if (waitingComposer_ && waitingComposer_ != composer)
        waitingComposer_->deleteLater();
    waitingComposer_ = nullptr;
    if (presentComposerNow(composer))
        return;
    // The full-screen ad is still coming up: wait for it, but not for ever.
    // The timer holds the composer weakly and ends by itself once it is gone.
    waitingComposer_ = composer;
    // The tick count is the timeout divided by the retry interval.
    composerPresentationRetriesLeft_ = kComposerPresentationTimeoutMs / kComposerPresentationRetryMs;
    composerPresentationTimer_ = vod_scheduledTimerWithTimeInterval(
        kComposerPresentationRetryMs / 1000.0, composer,
        [this](QObject* target, VODTimer& timer) {
            auto* waiting = static_cast<platform::ViewController*>(target);
            if (!presentComposerNow(waiting)) {
                // With 3 tries left, the ticks leave 2, then 1, then 0, and that third failed tick
                // deletes the composer. Any tick that presents, or that finds no presenter, clears
                // the wait and stops the timer.
                if (--composerPresentationRetriesLeft_ > 0)
                    return;
                waiting->deleteLater();
            }
            waitingComposer_ = nullptr;
            timer.invalidate();
        },
        QVariant(), true);
}

bool VODOpener::presentComposerNow(platform::ViewController* composer)
{
    platform::ViewController* presenter = viewController();
    // With no presenter the composer is deleted and true is returned, so the caller stops waiting.
    if (!presenter) {
        composer->deleteLater();
        return true;
    }
    auto* screen = qobject_cast<VODViewController*>(presenter);
    // Only a full-screen ad screen whose view has not appeared yet makes the caller wait; any
    // other presenter presents at once.
    if (screen && !screen->isViewAppeared())
        return false;
    const bool statusBarHidden = platform::Application::shared().isStatusBarHidden();
    presenter->presentViewController(composer, true);
    // A status bar that was hidden is hidden again after presenting, so the composer leaves it as
    // it was.
    if (statusBarHidden)
        platform::setStatusBarHidden(true, false);
    return true;
}

void VODOpener::openPublisherToolbar(const QString& adUnitID, const QString& adContent)
{
    platform::ViewController* presenter = viewController();
    // Only a null unit ID takes the slot's unit ID; an empty one is kept.
    const QString unit = adUnitID.isNull() && slot() ? slot()->adUnitID() : adUnitID;
    // Ours until the presenter takes it.
    QPointer<VODPublisherToolbarController> toolbar = new VODPublisherToolbarController(adContent, unit, this);
    if (!presenter || !presenter->presentedViewController()) {
        toolbar->presentFromViewController(presenter);
        return;
    }
    // One presented screen at a time: what is up goes first.
    QPointer<platform::ViewController> from(presenter);
    // The presenter is held weakly in the callback, and the toolbar is skipped if it was deleted
    // while the other screen went away.
    presenter->dismissViewController(true, [toolbar, from] {
        if (toolbar)
            toolbar->presentFromViewController(from.data());
    });
}

void VODOpener::openCalendarWithDictionary(const QVariantMap& parameters)
{
    // A calendar editor is a screen like any other: the click rule and a
    // controller to present from.
    if (!shouldPerformOpenAction() || !checkStateWithParamter(true))
        return;
    // Parameters that fail the calendar checks (missing keys, bad or reversed dates) end the
    // request silently, before access is asked for.
    const std::optional<VODMRAIDCalendarProperties> properties = VODMRAIDCalendarProperties::initWithDictionary(parameters);
    if (!properties)
        return;
    // Ours until the presenter takes it.
    QPointer<platform::EventEditViewController> editor = new platform::EventEditViewController(nullptr, this);
    editor->setEvent(properties->calendarEvent());
    QPointer<VODOpener> self(this);
    // Access is asked for asynchronously; by the time the answer comes, either side may be gone,
    // which ends the request.
    editor->eventStore().requestAccessToEvents([self, editor](bool granted) {
        if (!self || !editor)
            return;
        platform::ViewController* presenter = self->viewController();
        // A refusal deletes the editor and tells the ad's page "onCalendarEventCanceled"; a
        // missing presenter deletes the editor without a word.
        if (!granted || !presenter) {
            editor->deleteLater();
            if (!granted)
                VODNotificationCenter::defaultCenter().postJSNotification(QStringLiteral("onCalendarEventCanceled"),
                                                                          std::nullopt, self->webView());
            return;
        }
        presenter->presentViewController(editor, true);
    });
}

// ------------------------------------------------- the platform's sheets

namespace {
void dismissFromPresenter(platform::ViewController* controller)
{
    // A null controller, or one that is not presented, ends without a dismissal; the finished
    // sheets below ignore result and error.
    if (platform::ViewController* presenter = controller ? controller->presentingViewController() : nullptr)
        presenter->dismissViewController(true);
}
} // namespace

void VODOpener::mailComposeControllerDidFinishWithResult(platform::MailComposeViewController* controller, int,
                                                         const std::optional<platform::Error>&)
{
    dismissFromPresenter(controller);
}

void VODOpener::messageComposeViewControllerDidFinishWithResult(platform::MessageComposeViewController* controller, int)
{
    dismissFromPresenter(controller);
}

void VODOpener::productViewControllerDidFinish(platform::StoreProductViewController* controller)
{
    dismissFromPresenter(controller);
}
