#pragma once
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QSizeF>
#include <QStringList>
#include <QVariantMap>
#include <QString>
#include <QUrl>

class VODSlot;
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

// Carries out what an ad click asks for. Every ad web view delegate owns
// one; the router and the message handlers decide which action a
// navigation or message means.
class VODOpener : public QObject {
    Q_OBJECT
public:
    explicit VODOpener(QObject* parent = nullptr);
    ~VODOpener() override;

    // The auto-click protection rule: with protection on, nothing opens
    // before the ad's web view was touched.
    bool shouldPerformOpenAction();

    // Opens the URL outside the app (nothing for an empty URL).
    void openApp(const QUrl& url);
    void openBrowserToURL(const QUrl& url, int supportedOrientations);
    void openEmailComposer(const QUrl& url);
    void openSmsComposer(const QUrl& url);
    void openPublisherToolbar(const QString& adUnitID, const QString& adContent);

    // Store sheets, purchases, web apps, expansion, resize and calendar.
    static bool isInAppStoreSupported();
    void openInAppStoreWithProductID(const QString& productID, const QString& fallbackURLString,
                                     bool shouldWaitForFetch);
    void fetchInAppStoreForProductID(const QString& productID);
    void openInAppPurchase(const QString& productID, int quantity, const QStringList& reportingURLStringFormats);
    void openWebApp(const QUrl& url, int supportedOrientations, bool usingCustomClose);
    void openWebAppWithHTML(const QString& html, int supportedOrientations, bool usingCustomClose);
    void expandToWebAppWithSupportedOrientations(int supportedOrientations, bool usingCustomClose);
    // Resizing an ad in place is not supported: only the click rule runs.
    void openWebAppWithSize(const QSizeF& size, const QPointF& offset);
    void openCalendarWithDictionary(const QVariantMap& parameters);

    VODSlot* slot() const;
    void setSlot(VODSlot* slot);
    VODWebView* webView() const;
    void setWebView(VODWebView* webView);
    platform::ViewController* viewController() const;
    void setViewController(platform::ViewController* controller);
    VODOpenerDelegate* delegate() const { return delegate_; }
    void setDelegate(VODOpenerDelegate* delegate) { delegate_ = delegate; }
    QUrl referringURL() const { return referringURL_; }
    void setReferringURL(const QUrl& url) { referringURL_ = url; }
    QString navigationURL() const { return navigationURL_; }
    void setNavigationURL(const QString& url) { navigationURL_ = url; }
    bool autoClickProtected() const { return autoClickProtected_; }
    void setAutoClickProtected(bool on) { autoClickProtected_ = on; }
    bool didOpenAnotherApplication() const { return didOpenAnotherApplication_; }
    void setDidOpenAnotherApplication(bool on) { didOpenAnotherApplication_ = on; }

private:
    void didOpenExternalApp();

    QPointer<QObject> slot_;
    QPointer<QObject> webView_;
    QPointer<platform::ViewController> viewController_;
    VODOpenerDelegate* delegate_ = nullptr;
    QUrl referringURL_;
    QString navigationURL_;
    bool autoClickProtected_ = false;
    bool didOpenAnotherApplication_ = false;
};
