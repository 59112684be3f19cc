#pragma once
#include "platform/ui/Composers.h"
#include "platform/ui/StoreProductViewController.h"

#include <QMap>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <memory>

class VODSlot;
class VODTimer;
class VODWebAppViewController;
class VODWebView;

namespace platform {
class ViewController;
}

// Told whether a click stayed in the app or left it.
class VODOpenerDelegate {
public:
    virtual ~VODOpenerDelegate() = default;
    virtual void didOpenInApplication() {}
    virtual void didLeaveApplication() {}
};

// Carries out what an ad click asks for: a store sheet, an in-app purchase,
// the in-app browser, a full-screen web app, the expansion of a banner,
// another application, the mail composer, the publisher toolbar, the
// calendar editor. Every ad web view delegate owns one; the router and the
// message handlers decide which action a navigation or message means.
//
// Every action first asks shouldPerformOpenAction (the auto-click
// protection) and does nothing on a refusal; actions that present a screen
// also need a view controller to present from. An action that opens counts
// as a click: the slot pings the ad's click URLs and the delegate hears
// whether the user stayed in the app or left it.
//
// Other applications open only through platform::UrlOpener and its
// allow-list: a URL the desktop may not open (javascript:, data:, file:,
// blob:, an unknown scheme) is refused and logged, and counts as nothing
// (VODWebViewDelegateImpl::canOpenOutside).
// The in-app browser and web apps load only http and https.
class VODOpener : public QObject,
                  public platform::MailComposeViewControllerDelegate,
                  public platform::MessageComposeViewControllerDelegate,
                  public platform::StoreProductViewControllerDelegate {
    Q_OBJECT
public:
    // How long a composer waits for the full-screen ad it is to be shown
    // over to appear before it gives up.
    static constexpr int kComposerPresentationRetryMs = 250;
    static constexpr int kComposerPresentationTimeoutMs = 10000;

    explicit VODOpener(QObject* parent = nullptr);
    ~VODOpener() override;

    // Whether store product sheets exist on this platform.
    static bool isInAppStoreSupported();
    // Whether the in-app browser or a web app may load the URL (http, https);
    // logs a refusal.
    static bool canLoadInApp(const QUrl& url);

    // The auto-click protection rule: with protection on, nothing opens
    // before the ad's web view was touched; a blocked click is reported to
    // the core page ("navigationBlocked").
    bool shouldPerformOpenAction();
    // A view controller to present from and the action's main argument.
    bool checkStateWithParamter(bool hasParameter) const;

    // ---- store sheets and purchases
    void openInAppStoreWithProductID(const QString& productID, const QString& fallbackURLString, bool shouldWaitForFetch);
    void openInAppStore(const QString& productID, const QString& fallbackURLString);
    // A sheet for the product, prepared ahead of a click: the opener's own,
    // one from the application's cache, or a new one that starts loading.
    std::shared_ptr<platform::StoreProductViewController> fetchInAppStoreForProductID(const QString& productID);
    void openInAppPurchase(const QString& productID, int quantity, const QStringList& reportingURLStringFormats);

    // ---- screens of the app
    void openBrowserToURL(const QUrl& url, int supportedOrientations);
    void openWebApp(const QUrl& url, int supportedOrientations, bool usingCustomClose);
    void openWebAppWithHTML(const QString& html, int supportedOrientations, bool usingCustomClose);
    // Only from a banner: the ad's own web view goes full screen.
    void expandToWebAppWithSupportedOrientations(int supportedOrientations, bool usingCustomClose);
    // A new full-screen controller for the web view (none: a new web view),
    // with the orientation code, the slot and the custom-close flag.
    VODWebAppViewController* overlayWithWebView(VODWebView* webView, int orientations, bool usingCustomClose);
    // Resizing an ad in place is not supported: only the click rule runs.
    void openWebAppWithSize(const QSizeF& size, const QPointF& offset);

    // ---- outside the app
    // Opens the URL outside the app; false when nothing was done (empty,
    // refused by the click rule or the allow-list).
    bool openApp(const QUrl& url);
    void openEmailComposer(const QUrl& url);
    void openSmsComposer(const QUrl& url);
    // Presents the composer at once, or once the full-screen ad it goes over
    // has appeared; a newer composer takes the place of a waiting one.
    void presentComposerController(platform::ViewController* composer);
    // Retries a waiting composer every kComposerPresentationRetryMs; null
    // when none waits.
    std::shared_ptr<VODTimer> composerPresentationTimer() const { return composerPresentationTimer_; }
    void openPublisherToolbar(const QString& adUnitID, const QString& adContent);
    void openCalendarWithDictionary(const QVariantMap& parameters);

    // ---- the platform's sheets are done
    void mailComposeControllerDidFinishWithResult(platform::MailComposeViewController* controller, int result,
                                                  const std::optional<platform::Error>& error) override;
    void messageComposeViewControllerDidFinishWithResult(platform::MessageComposeViewController* controller,
                                                         int result) override;
    void productViewControllerDidFinish(platform::StoreProductViewController* controller) override;

    // ---- fields
    VODSlot* slot() const;
    void setSlot(VODSlot* slot);
    VODWebView* webView() const;
    void setWebView(VODWebView* webView);
    platform::ViewController* viewController() const;
    void setViewController(platform::ViewController* controller);
    VODOpenerDelegate* delegate() const { return delegate_.get(); }
    // Not owned; a QObject delegate that goes away is dropped by itself.
    void setDelegate(VODOpenerDelegate* delegate) { delegate_.set(delegate); }
    QUrl referringURL() const { return referringURL_; }
    void setReferringURL(const QUrl& url) { referringURL_ = url; }
    QString navigationURL() const { return navigationURL_; }
    void setNavigationURL(const QString& url) { navigationURL_ = url; }
    bool autoClickProtected() const { return autoClickProtected_; }
    void setAutoClickProtected(bool on) { autoClickProtected_ = on; }
    bool didOpenAnotherApplication() const { return didOpenAnotherApplication_; }
    void setDidOpenAnotherApplication(bool on) { didOpenAnotherApplication_ = on; }
    QMap<QString, std::shared_ptr<platform::StoreProductViewController>> cachedStoreProductViewController() const
    {
        return cachedStoreProductViewController_;
    }

private:
    void didOpenInApp();
    void didOpenExternalApp();
    void didOpen(bool leftApplication);
    // False while the full-screen ad has yet to appear; without a view
    // controller to present from, the composer is dropped.
    bool presentComposerNow(platform::ViewController* composer);

    QPointer<QObject> slot_;
    QPointer<QObject> webView_;
    QPointer<platform::ViewController> viewController_;
    platform::WeakDelegate<VODOpenerDelegate> delegate_;
    QUrl referringURL_;
    QString navigationURL_;
    bool autoClickProtected_ = false;
    bool didOpenAnotherApplication_ = false;
    QMap<QString, std::shared_ptr<platform::StoreProductViewController>> cachedStoreProductViewController_;
    std::shared_ptr<VODTimer> composerPresentationTimer_;
    QPointer<platform::ViewController> waitingComposer_;
    int composerPresentationRetriesLeft_ = 0;
};
