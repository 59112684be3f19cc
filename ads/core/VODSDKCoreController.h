#pragma once
#include "ads/core/VODSDKCoreWebView.h"

#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Error.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <memory>
#include <optional>

class VODAd;

// A request waiting for the core page: the slot. Every call comes on the
// main thread. The answers carry the request's ID; a slot acts on an answer
// only while it still waits for that ID.
class VODSDKCoreControllerDelegate : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    virtual QVariantMap requestParameters() = 0;
    // The ID of the request about to be built; false when the slot no longer
    // waits (it was cancelled), and then nothing is built.
    virtual bool setRequestID(const QString& requestID) = 0;
    virtual void loadAdURLWithParameters(const QVariantMap& parameters, const QString& requestID) = 0;
    virtual void loadAd(const std::shared_ptr<VODAd>& ad, const std::optional<QVariantMap>& headers,
                        const QString& requestID) = 0;
    virtual void invalidJavaScriptRequest(const QString& requestID) = 0;
    // The core page could not be loaded.
    virtual void failedJavaScriptFile() = 0;
    // The request was lost on its way through the page: parameters with no
    // JSON form, an answer that cannot be read, a command dropped before it
    // ran, a page that went away.
    virtual void SDKCoreRequestDidFailWithError(const platform::Error& error, const QString& requestID) = 0;
};

// The one object that turns a slot's request parameters into an ad URL: it
// keeps the ad server's core page loaded in a hidden web view (reloaded when
// it failed or is over an hour old), queues slots until the page is up,
// numbers each request, calls the page's VURE_buildAdURL and routes the
// page's answer back to the waiting slot. It also stores the constants the
// page sends and keeps a few core web views lent to viewability monitors.
class VODSDKCoreController : public VODSDKCoreWebViewNotification,
                             public VODSDKCoreVMSGHandlerDelegate,
                             public std::enable_shared_from_this<VODSDKCoreController> {
public:
    static constexpr quint64 kSDKCoreRefreshIntervalMilliseconds = 3600000;
    static constexpr int kMaximumCachedActiveViewWebViews = 4;

    // Made on first use, on the main thread.
    static VODSDKCoreController& sharedInstance();
    // Tests: the next sharedInstance() makes a new controller; work still
    // queued for the old one finishes against it.
    static void resetSharedInstance();
    ~VODSDKCoreController() override;

    void buildAdURL(VODSDKCoreControllerDelegate* slot);
    void refreshActiveWebViewSDKCore();
    void observeSDKCoreWebViewForSDKCoreLoadRequestCompleted();
    void asynchronouslyRequestURLForDelegate(const QPointer<VODSDKCoreControllerDelegate>& slot);
    // The parameters as compact JSON; extras that are URLs go as their text,
    // extras with no JSON form as their description. Nothing when the
    // parameters have no JSON form.
    static std::optional<QString> adRequestParameterJSONFromParameters(const std::optional<QVariantMap>& parameters);

    std::optional<QVariantList> activeViewMonitorRefreshIntervals() const;
    void setActiveViewMonitorRefreshIntervals(const std::optional<QVariantList>& intervals);

    // Core web views lent to viewability monitors.
    std::shared_ptr<VODSDKCoreWebView> nextSDKCoreWebView();
    void finishedUsingSDKCoreWebView(const std::shared_ptr<VODSDKCoreWebView>& coreWebView);
    void cacheRunningActiveViewWebView(const std::shared_ptr<VODSDKCoreWebView>& coreWebView);
    void removeFinishedActiveViewWebViews();
    int cachedActiveViewWebViewCount() const;

    std::shared_ptr<VODSDKCoreWebView> activeSDKCoreWebView() const { return activeSDKCoreWebView_; }
    bool SDKConstantsNeedReload() const;
    quint64 lastWebViewRefreshTimestamp() const;
    int pendingActiveWebViewLoadDelegateCount() const;
    int pendingBuildAdURLDelegateCount() const;

    // VODSDKCoreWebViewNotification
    void didFinishLoadingSDKCoreInSDKCoreWebView(VODSDKCoreWebView& coreWebView) override;

    // VODSDKCoreVMSGHandlerDelegate
    void SDKCoreVMSGHandlerLoadAdParameters(VODSDKCoreVMSGHandler& handler, const QVariantMap& parameters,
                                            const QString& requestID) override;
    void SDKCoreVMSGHandlerLoadAd(VODSDKCoreVMSGHandler& handler, const std::shared_ptr<VODAd>& ad,
                                  const std::optional<QVariantMap>& headers, const QString& requestID) override;
    void SDKCoreVMSGHandlerDidReceiveInvalidAdParameters(VODSDKCoreVMSGHandler& handler, const QVariantMap& parameters,
                                                         const QString& requestID) override;
    void SDKCoreVMSGHandlerLoadSDKConstants(VODSDKCoreVMSGHandler& handler, const QVariantMap& constants) override;
    void SDKCoreVMSGHandlerDidFailToDecodeAd(VODSDKCoreVMSGHandler& handler, const QString& requestID,
                                             const QString& reason) override;

private:
    VODSDKCoreController();
    static std::shared_ptr<VODSDKCoreController> create();
    QPointer<VODSDKCoreControllerDelegate> takeBuildAdURLDelegate(const QString& requestID);
    void failBuildAdURLDelegate(const QString& requestID, int code, const QString& message);
    void failAllBuildAdURLDelegates(int code, const QString& message);

    platform::DispatchQueuePtr lockQueue_;
    platform::DispatchQueuePtr requestURLQueue_;
    std::shared_ptr<VODSDKCoreWebView> activeSDKCoreWebView_;
    // Touched only on requestURLQueue_.
    quint32 requestID_ = 1;
    // Touched only on lockQueue_.
    QList<QPointer<VODSDKCoreControllerDelegate>> pendingActiveWebViewLoadDelegates_;
    QMap<QString, QPointer<VODSDKCoreControllerDelegate>> pendingBuildAdURLDelegates_;
    bool SDKConstantsNeedReload_ = true;
    QList<std::shared_ptr<VODSDKCoreWebView>> activeViewSDKCoreWebViews_;
    quint64 lastWebViewRefreshTimestamp_ = 0;
    std::optional<QVariantList> activeViewMonitorRefreshIntervals_;
};
