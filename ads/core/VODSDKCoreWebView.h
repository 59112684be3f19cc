#pragma once
#include "ads/web/VODVMSGHandler.h"
#include "ads/web/VODWebView.h"

#include "platform/foundation/Dispatch.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class VODAd;
class VODSDKCoreWebView;
class VODSDKCoreVMSGHandler;
class VODWebViewDelegateImpl;

// Told once per registration that a load of the core page ended (loaded or
// failed), on the main thread.
class VODSDKCoreWebViewNotification {
public:
    virtual ~VODSDKCoreWebViewNotification() = default;
    virtual void didFinishLoadingSDKCoreInSDKCoreWebView(VODSDKCoreWebView& coreWebView) = 0;
};

// What the core page answers, turned into calls on the main thread.
class VODSDKCoreVMSGHandlerDelegate {
public:
    virtual ~VODSDKCoreVMSGHandlerDelegate() = default;
    virtual void SDKCoreVMSGHandlerLoadAdParameters(VODSDKCoreVMSGHandler& handler, const QVariantMap& parameters,
                                                    const QString& requestID) = 0;
    virtual void SDKCoreVMSGHandlerLoadAd(VODSDKCoreVMSGHandler& handler, const std::shared_ptr<VODAd>& ad,
                                          const std::optional<QVariantMap>& headers, const QString& requestID) = 0;
    virtual void SDKCoreVMSGHandlerDidReceiveInvalidAdParameters(VODSDKCoreVMSGHandler& handler,
                                                                 const QVariantMap& parameters,
                                                                 const QString& requestID) = 0;
    virtual void SDKCoreVMSGHandlerLoadSDKConstants(VODSDKCoreVMSGHandler& handler, const QVariantMap& constants) = 0;
    // A "loadAd" answer whose header or ad text is no JSON: its request
    // would otherwise never hear back.
    virtual void SDKCoreVMSGHandlerDidFailToDecodeAd(VODSDKCoreVMSGHandler& handler, const QString& requestID,
                                                     const QString& reason) = 0;
};

// Turns the core page's messages ("loadAdURL", "loadAd", "invalidRequest",
// "loadSdkConstants") into delegate calls, each on its own later turn of the
// main loop.
class VODSDKCoreVMSGHandler : public VODVMSGHandler {
    Q_OBJECT
public:
    static ActionSelectors actionSelectorDictionary();
    explicit VODSDKCoreVMSGHandler(QObject* parent = nullptr);

    // Held weakly: calls for a delegate that is gone are dropped.
    std::shared_ptr<VODSDKCoreVMSGHandlerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(const std::weak_ptr<VODSDKCoreVMSGHandlerDelegate>& delegate) { delegate_ = delegate; }

    Q_INVOKABLE void didReceiveloadAdURLAction(const QVariantMap& arguments);
    Q_INVOKABLE void didReceiveLoadAdAction(const QVariantMap& arguments);
    Q_INVOKABLE void didReceiveInvalidAdRequestAction(const QVariantMap& arguments);
    Q_INVOKABLE void didReceiveloadSDKConstantsAction(const QVariantMap& arguments);

private:
    void onMainQueue(std::function<void(VODSDKCoreVMSGHandlerDelegate&)> call);

    std::weak_ptr<VODSDKCoreVMSGHandlerDelegate> delegate_;
};

// The hidden web view holding the ad server's core page, whose script builds
// ad URLs and reports the SDK constants. It loads and reloads the page,
// knows whether it is loading, loaded or failed, queues script commands
// until the page is up, and tells one-time observers when a load ended.
// Made and used through a shared pointer; the web view itself lives on the
// main thread.
class VODSDKCoreWebView : public VODWebViewDelegate, public std::enable_shared_from_this<VODSDKCoreWebView> {
public:
    enum State { NotLoaded = 0, Loading = 1, Loaded = 2, Failed = 3 };
    static constexpr int kMaximumPendingCommands = 50;

    static std::shared_ptr<VODSDKCoreWebView> create();
    ~VODSDKCoreWebView() override;
    VODSDKCoreWebView(const VODSDKCoreWebView&) = delete;
    VODSDKCoreWebView& operator=(const VODSDKCoreWebView&) = delete;

    // The core page: "<scheme>://<ad server>/vads/static/sdk/native/sdk-core-v40.html".
    static QUrl SDKCoreURL();

    // Loads the page again from any state.
    void refreshSDKCore();
    int state() const;
    bool hasSDKCoreLoadedAtLeastOnce() const;

    void addObserverForOneTimeNotification(const std::weak_ptr<VODSDKCoreWebViewNotification>& observer);
    void removeObserver(const VODSDKCoreWebViewNotification* observer);
    void notifyAllObserversOnlyOnceThatSDKCoreRequestIsFinished();

    // Queues a script for the page; it runs once the page is loaded. Dropped
    // at once while the page has failed, and the oldest waiting command
    // makes room for the 51st: each drop runs the command's onDropped on the
    // main thread.
    void executeJavaScriptCommand(const QString& command, std::function<void()> onDropped = {});
    void executePendingJavaScriptCommands();
    int pendingCommandCount() const;

    // Runs on the main thread whenever a page that had loaded, or was
    // loading, is lost (a failed load, a crashed page, a load time-out).
    void setPageLostHandler(std::function<void()> handler);

    VODWebView* webView() const { return webView_.data(); }
    VODSDKCoreVMSGHandler* SDKCoreVMSGHandler() const { return handler_.get(); }
    VODWebViewDelegateImpl* webViewDelegate() const { return webViewDelegate_.get(); }

    // VODWebViewDelegate
    bool webViewShouldStartLoadWithRequest(VODWebView* webView, const platform::WebRequest& request,
                                           int navigationType) override;
    void webViewDidStartLoad(VODWebView* webView) override;
    void webViewDidFinishLoad(VODWebView* webView) override;
    void webViewDidFailLoadWithError(VODWebView* webView, const platform::Error& error) override;

private:
    VODSDKCoreWebView();
    void setState(int state);
    void dispatchPendingJavaScriptCommands();
    void pageFailed();
    void loadTimedOut(int generation);

    struct Command {
        QString script;
        std::function<void()> onDropped;
    };

    // Touched only on lockQueue_.
    int state_ = NotLoaded;
    bool hasSDKCoreLoadedAtLeastOnce_ = false;
    std::vector<Command> pendingJSCommands_;
    std::vector<std::weak_ptr<VODSDKCoreWebViewNotification>> SDKCoreObservers_;

    platform::DispatchQueuePtr lockQueue_;
    platform::DispatchQueuePtr commandQueue_;
    // Main thread only.
    QPointer<VODWebView> webView_;
    std::unique_ptr<VODWebViewDelegateImpl> webViewDelegate_;
    std::unique_ptr<VODSDKCoreVMSGHandler> handler_;
    std::function<void()> pageLostHandler_;
    int loadGeneration_ = 0;
};
