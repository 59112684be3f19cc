#pragma once
#include "ads/core/NSTimer+VODWeakTargetAdditions.h"
#include "ads/core/VODAd.h"
#include "ads/core/VODAdFetcher.h"
#include "ads/core/VODAdSize.h"
#include "ads/core/VODSDKCoreController.h"
#include "ads/web/VODActiveViewMonitor.h"
#include "ads/web/VODPercentDrivenUserInteractionAnimationController.h"
#include "ads/web/VODWebView.h"

#include "platform/foundation/Error.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/StoreProductViewController.h"

#include <QList>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <QVariantMap>

#include <memory>
#include <optional>
#include <set>

class QWidget;
class VODBannerWebViewDelegate;
class VODInAppPurchase;
class VODInAppPurchaseDelegate;
class VODInterstitial;
class VODMToVODGlue;
class VODRequest;
class VODSlot;
class VODSlotStatistics;
class VODStatisticDictionary;
class VODWebView;
class VODWebViewDelegate;

namespace platform {
class PanGestureRecognizer;
class ViewController;
}

enum VODSlotState {
    kVODSlotStateIdle = 0,
    kVODSlotStateSDKCoreFailed = 1,
    kVODSlotStateRequestingAdURL = 2,
    kVODSlotStateAdURLReceived = 3,
    kVODSlotStateFetchingAd = 4,
    kVODSlotStateRendering = 5,
    kVODSlotStateAdReady = 6,
    kVODSlotStateFailed = 7,
    kVODSlotStateInvalidated = 8,
};

// What the owning view hears of its slot's content and screens, on the
// main thread. The first two are always called.
class VODSlotAdEventDelegate {
public:
    virtual ~VODSlotAdEventDelegate() = default;
    virtual void slotFinishedLoadingAdContent(VODSlot& slot) = 0;
    virtual void slotDidFailToLoadAdContentWithError(VODSlot& slot, const platform::Error& error) = 0;
    virtual void slotWillPresentScreen(VODSlot&) {}
    virtual void slotWillDismissScreen(VODSlot&) {}
    virtual void slotDidDismissScreen(VODSlot&) {}
    virtual void slotWillLeaveApplication(VODSlot&) {}
};

// What the slot asks its owning view. Every question is optional: an empty
// answer means the owner does not answer it, and the slot goes on as the
// owner had not been asked.
class VODSlotDelegate {
public:
    virtual ~VODSlotDelegate() = default;
    virtual std::optional<bool> slotShouldReloadCurrentRequest(VODSlot&) { return std::nullopt; }
    // The owner's frame and bounds (the view's own names clash with them).
    virtual std::optional<QRectF> slotFrame() const { return std::nullopt; }
    virtual std::optional<QRectF> slotBounds() const { return std::nullopt; }
    // Where the content is on the screen (its application frame given).
    virtual std::optional<QVariantMap> coordinatesOfContentInScreen(const QRectF&) { return std::nullopt; }
    virtual VODInAppPurchaseDelegate* inAppPurchaseDelegate() const { return nullptr; }
    virtual QWidget* swipeToViewControllerView() { return nullptr; }
    virtual platform::ViewController* rootViewController() const { return nullptr; }
    virtual bool createdOnMediationRequest() const { return false; }
    virtual void slotDidReceiveAdView(VODSlot&, QWidget* /*view*/) {}
    virtual bool answersSetAdSize() const { return false; }
    virtual void setAdSize(const VODAdSize&, bool /*reload*/) {}
    virtual std::optional<QList<VODAdSize>> validAdSizes() const { return std::nullopt; }
    virtual void slotWillResizeToAdSize(VODSlot&, const VODAdSize&) {}
    // An app event of the creative; the info is absent when the creative sent none.
    virtual void slotDidReceiveAppEvent(VODSlot&, const QString& /*name*/, const std::optional<QString>& /*info*/) {}
    virtual std::optional<bool> slotShouldUseCustomRenderingForAd(VODSlot&, const std::shared_ptr<VODAd>&)
    {
        return std::nullopt;
    }
};

// Takes the fetched responses of a slot (the slot itself unless replaced).
class VODSlotAdResponseDelegate {
public:
    virtual ~VODSlotAdResponseDelegate() = default;
    // True when taken.
    virtual bool slotDidReceiveAd(VODSlot& slot, const std::shared_ptr<VODAd>& ad) = 0;
    virtual void slotDidFailToReceiveAdWithError(VODSlot& slot, const platform::Error& error) = 0;
};

// The engine behind every ad view: keeps the request and the current ad,
// runs a request through its numbered states (0 idle, 1 core page failed,
// 2 requesting the ad URL, 3 ad URL received, 4 fetching, 5 rendering,
// 6 ad ready, 7 failed, 8 invalidated for good), asks the SDK core
// controller for the ad URL, fetches and routes the response, renders HTML
// in its web view, reports to its owner and reloads banners on a timer.
// Main thread only. A request that is not answered within the request
// time-out (setting "ads.request_timeout", seconds, 60 by default) fails
// with code 5.
class VODSlot : public VODSDKCoreControllerDelegate,
                public VODSlotAdResponseDelegate,
                public VODActiveViewMonitorDelegate,
                public VODWebViewActiveViewMonitoring,
                public platform::StoreProductViewControllerDelegate,
                public VODPercentDrivenUserInteractionAnimationControllerDelegate,
                private VODAdFetcherDelegate {
    Q_OBJECT
public:
    explicit VODSlot(QObject* parent = nullptr);
    explicit VODSlot(const QRectF& frame, QObject* parent = nullptr);
    ~VODSlot() override;

    // The ad server's domains when the SDK constants name none.
    static const QStringList& defaultDudidiAdDomains();
    // The host is one of the domains of "as_domains" (user defaults) or of
    // the default list, or lies under one; case does not count.
    static bool isDudidiAdURL(const QUrl& url);
    // The core page's URL.
    static QUrl jsBuildAdURL();
    static int requestTimeoutMilliseconds();

    QString description() const;

    // ---- state
    int state() const { return state_; }
    void setState(int state);
    bool isMakingRequest() const;
    bool shouldMakeRequest(const std::shared_ptr<VODRequest>& request) const;
    bool isMediating() const;
    QObject* mediatedInterstitial() const;
    virtual bool isMRAIDEnabled() const;
    QString adNetworkClassName() const;

    // ---- requests
    void loadRequest(const std::shared_ptr<VODRequest>& request);
    void loadRequest(const std::shared_ptr<VODRequest>& request, bool autoRefresh);
    void setAdType(const std::shared_ptr<VODAdType>& type);
    void setAdType(const std::shared_ptr<VODAdType>& type, bool reloadRequest);
    void mediatedAdNetworkAutoRefreshed() { hasAutoRefreshed_ = true; }

    // ---- cancellation
    void cancelPendingActions();
    void cancelPendingAndFutureActions();
    void resetRequestState();

    // ---- reload timer
    void scheduleReloadTimer(double seconds);
    void scheduleAdReloadTimer();
    void deactivateReloadTimer();
    void reloadCurrentRequestWithTimer();
    void reloadCurrentRequest();
    bool hasReloadTimer() const { return reloadTimer_ && reloadTimer_->isValid(); }
    std::shared_ptr<VODTimer> reloadTimer() const { return reloadTimer_; }

    // ---- application and presentation events
    void appWillBecomeInactive();
    void appDidBecomeActive();
    void adWillPresentFullScreen();
    void adDidRelinquishFullScreen();
    void bannerDidMoveToWindow(QWidget* window);
    virtual void interstitialViewWillAppear();
    virtual void interstitialViewWillDisappear();

    // ---- state hooks
    void willRequestAdURL();
    void didFailToRetrieveSDKCoreWithError(const platform::Error& error);
    void didReceiveAdURL();
    void willFetchAdContent();
    void didFetchAdContent();
    void willProcessMediationResponse();
    void willStartAdRendering();
    void willLoadAdHTMLInWebView();
    void didLoadAdHTMLInWebView();
    void didReceiveValidAd();
    void didFailToReceiveAdWithError(const std::optional<platform::Error>& error, bool shouldReloadTimer,
                                     bool shouldCancelPendingActions);
    void didMakeAdImpression();
    virtual void willLeaveAppDueToClick();
    void resetState();
    void invalidateState();

    // ---- answers of the core page (VODSDKCoreControllerDelegate)
    QVariantMap requestParameters() override;
    bool setRequestID(const QString& requestID) override;
    void loadAdURLWithParameters(const QVariantMap& parameters, const QString& requestID) override;
    void loadAd(const std::shared_ptr<VODAd>& ad, const std::optional<QVariantMap>& headers,
                const QString& requestID) override;
    void invalidJavaScriptRequest(const QString& requestID) override;
    void failedJavaScriptFile() override;
    void SDKCoreRequestDidFailWithError(const platform::Error& error, const QString& requestID) override;

    // ---- responses
    void loadAd(const std::shared_ptr<VODAd>& ad, const std::optional<QVariantMap>& headers);
    void loadAdNetworkJavaScriptRequest(const std::shared_ptr<VODAd>& ad);
    bool slotDidReceiveAd(VODSlot& slot, const std::shared_ptr<VODAd>& ad) override;
    void slotDidFailToReceiveAdWithError(VODSlot& slot, const platform::Error& error) override;
    void processAdResponse(const std::shared_ptr<VODAd>& ad);
    void processCustomRenderingAdResponse(const std::shared_ptr<VODAd>& ad);
    void processMediationAdResponse(const std::shared_ptr<VODAd>& ad);
    void finishedLoadingAdResponse(std::shared_ptr<VODAd> ad);
    void setViewForAdUsingView(QWidget* view);
    static bool validateAdResponseWithAdSize(const VODAdSize& size, const QList<VODAdSize>& validAdSizes);
    void presentMediatedInterstitialFromRootViewController(platform::ViewController* controller);

    // ---- pings and clicks
    virtual void pingClickURLs();
    void pingImpressionURLs();
    void pingManualTrackingURLs();
    virtual void adWasClicked();
    virtual QUrl spamClickURLWithURL(const QUrl& url);

    // ---- content and screen events
    void adFinishedLoadingContent();
    void adFailedToReceiveContentWithError(const platform::Error& error);
    virtual void adWillPresentScreen();
    virtual void adWillDismissScreen();
    virtual void adDidDismissScreen();
    virtual void adWillLeaveApplication();

    // ---- in-app purchases
    // The shared purchase flow while it is on, else the owner's delegate.
    VODInAppPurchaseDelegate* inAppPurchaseDelegate() const;
    void didReceiveInAppPurchase(const std::shared_ptr<VODInAppPurchase>& purchase);

    // ---- rich-media creative
    virtual void willLoadMRAIDAd();
    // The rich-media script of the ad could not be fetched: a request still
    // running fails with the error.
    virtual void didFailToLoadMRAIDImplementation(const platform::Error& error);
    void didLoadMRAIDAd();
    void didUnloadMRAIDAd();
    void notifyMRAIDCreativeWithVisibility(bool visible);
    void notifyOrientationToMRAIDCreative();
    void notifyDeviceFeatures();
    void SDKDidBecomeReady();
    void beginListeningToDeviceOrientationChangeEvent();
    void endListeningToDeviceOrientationChangeEvent();
    void didChangeDeviceOrientation();

    // ---- viewability: samples of the creative's visibility, each reported
    // to a core page of its own as VURE_updateActiveView(<JSON>)
    static inline const QString kActiveViewReportFunction = QStringLiteral("VURE_updateActiveView");
    bool canEnableActiveViewMonitoring() const;
    void finishActiveViewReporting();
    void resetActiveViewReporting();
    void activeViewMonitorWillUnload();
    void didRefreshActiveViewMonitor(VODActiveViewMonitor& monitor) override;
    // The page call; nothing without parameters or a JSON form of them.
    static std::optional<QString> activeViewJSCommandWithParams(const std::optional<QVariantMap>& parameters);
    QVariantMap activeViewParameters(VODActiveViewMonitor& monitor, bool activeViewUnloaded) const;
    QString adFormat() const;
    static QVariantMap dictionaryForBounds(const QRectF& bounds);
    bool monitoredViewIsSubviewOfDeviceScreen() const;
    void webViewDidChangeActiveViewVisibility(VODWebView* webView) override;
    VODActiveViewMonitor* activeViewMonitor() const { return activeViewMonitor_.get(); }
    quint64 activeViewMonitorSequenceNumber() const { return activeViewMonitorSequenceNumber_; }
    std::shared_ptr<VODSDKCoreWebView> SDKCoreWebView() const { return SDKCoreWebView_; }
    void setActiveViewMonitoredView(QWidget* view) { activeViewMonitoredView_ = view; }

    // ---- swipe to store: once the creative switches it on, a pan that
    // starts in one of the ad's swipeable rectangles pulls the ad's store
    // sheet over the app, following the finger
    bool canEnableSwipeToViewController();
    void enableSwipeToViewController();
    void disableSwipeToViewController();
    bool swipeToViewControllerEnabled() const { return swipeToViewControllerEnabled_; }
    void setUpAnimationController();
    void handlePanGesture(platform::PanGestureRecognizer& recognizer);
    // The point is in the window's points.
    bool shouldProcessTouch(const QPointF& point, QWidget* view) const;
    void loadStoreProductViewController();
    void productViewControllerDidFinish(platform::StoreProductViewController* controller) override;
    void animationControllerDidFinishAnimationTransition(VODPercentDrivenUserInteractionAnimationController&) override;
    void animationControllerDidCancelAnimationTransition(VODPercentDrivenUserInteractionAnimationController&) override;
    bool swipeToViewControllerAnimationControllerInitialized() const { return animation_ != nullptr; }
    VODViewControllerFullScreenSwipeAnimation* animation() const { return animation_.get(); }
    VODPercentDrivenUserInteractionAnimationController* animationController() const { return animationController_.get(); }
    platform::PanGestureRecognizer* swipeGestureRecognizer() const { return swipeGestureRecognizer_.get(); }
    std::shared_ptr<platform::StoreProductViewController> swipeableStoreProductViewController() const
    {
        return swipeableStoreProductViewController_;
    }

    // ---- fields
    bool hasAutoRefreshed() const { return hasAutoRefreshed_; }
    bool manualImpressionsEnabled() const { return manualImpressionsEnabled_; }
    void setManualImpressionsEnabled(bool on) { manualImpressionsEnabled_ = on; }
    bool calledLoadAndDisplayRequest() const { return calledLoadAndDisplayRequest_; }
    void setCalledLoadAndDisplayRequest(bool on) { calledLoadAndDisplayRequest_ = on; }
    bool reloadable() const { return reloadable_; }
    bool adCustomRendered() const { return adCustomRendered_; }
    bool isListeningToDeviceOrientationChangeEvent() const { return isListeningToDeviceOrientationChangeEvent_; }
    // Not owned; each must clear itself (or cancel the slot) before it goes.
    VODSlotDelegate* slotDelegate() const { return slotDelegate_; }
    void setSlotDelegate(VODSlotDelegate* delegate) { slotDelegate_ = delegate; }
    VODSlotAdEventDelegate* adEventDelegate() const { return adEventDelegate_; }
    void setAdEventDelegate(VODSlotAdEventDelegate* delegate) { adEventDelegate_ = delegate; }
    VODSlotAdResponseDelegate* adResponseDelegate() const { return adResponseDelegate_; }
    void setAdResponseDelegate(VODSlotAdResponseDelegate* delegate) { adResponseDelegate_ = delegate; }
    QString adUnitID() const { return adUnitID_; }
    void setAdUnitID(const QString& adUnitID);
    std::shared_ptr<VODAd> ad() const { return ad_; }
    std::shared_ptr<VODAd> loadingAd() const { return loadingAd_; }
    void setLoadingAd(std::shared_ptr<VODAd> ad) { loadingAd_ = std::move(ad); }
    std::shared_ptr<VODAdType> adType() const { return adType_; }
    std::shared_ptr<VODRequest> request() const { return request_; }
    std::optional<quint64> timeLastLoaded() const { return timeLastLoaded_; }
    VODWebView* webView() const;
    VODSlotStatistics* slotStats() const { return slotStats_.get(); }
    VODBannerWebViewDelegate* webViewDelegate() const { return webViewDelegate_.get(); }
    VODAdFetcher* adFetcher() const { return adFetcher_.get(); }
    QVariantMap applicationStatistics() const { return applicationStatistics_; }
    const std::set<std::shared_ptr<VODStatisticDictionary>>& pendingAdStatistics() const { return pendingAdStatistics_; }
    QString requestID() const { return requestID_; }
    VODInterstitial* interstitial() const;
    void setInterstitial(VODInterstitial* interstitial);
    VODMToVODGlue* adMediationGlue() const { return adMediationGlue_.get(); }
    QWidget* activeViewMonitoredView() const { return activeViewMonitoredView_; }
    double reloadInterval() const { return reloadInterval_; }
    QSizeF newAdSize() const { return newAdSize_; }
    QRectF creativeViewBounds() const { return creativeViewBounds_; }
    // Whether this slot holds one of the rich-media interceptor's requests.
    bool holdsInterceptorRequest() const { return holdsInterceptorRequest_; }
    bool isRequestTimeoutRunning() const { return requestTimeout_.isActive(); }

signals:
    void stateChanged(int state);

private:
    void commonInit(const QRectF& frame);
    bool acceptsAnswer(const QString& requestID) const;
    void releaseInterceptorRequest();
    void requestTimedOut();
    void adFetcherDidFetchAd(VODAdFetcher& fetcher, const std::shared_ptr<VODAd>& ad) override;
    void adFetcherDidFailToFetchAdWithError(VODAdFetcher& fetcher, const platform::Error& error) override;
    void fetchFailed(const std::optional<platform::Error>& error);
    void dropFetcher();
    void postCreativeNotification(const QString& name, const std::optional<QVariantMap>& userInfo);
    std::shared_ptr<VODSwipeToViewControllerConfigurations> swipeConfigurations() const;
    // A swipe event with the ad's swipe metadata.
    void postSwipeEvent(const QString& name);
    void useWebViewDelegate(std::unique_ptr<VODBannerWebViewDelegate> delegate);
    // The swipe's store sheet is on screen, or on its way on or off.
    bool storeSheetShown() const;
    // The sheet of an earlier swipe goes back to the application's cache.
    void releaseSwipeableStoreProductViewController();

    int state_ = kVODSlotStateIdle;
    bool hasAutoRefreshed_ = false;
    bool manualImpressionsEnabled_ = false;
    bool calledLoadAndDisplayRequest_ = false;
    bool reloadable_ = true;
    bool isListeningToDeviceOrientationChangeEvent_ = false;
    bool adCustomRendered_ = false;
    VODSlotDelegate* slotDelegate_ = nullptr;
    VODSlotAdEventDelegate* adEventDelegate_ = nullptr;
    VODSlotAdResponseDelegate* adResponseDelegate_ = nullptr;
    QString adUnitID_;
    std::shared_ptr<VODAd> ad_;
    std::shared_ptr<VODAdType> adType_;
    std::shared_ptr<VODRequest> request_;
    std::optional<quint64> timeLastLoaded_;
    QPointer<VODWebView> webView_;
    std::unique_ptr<VODSlotStatistics> slotStats_;
    std::unique_ptr<VODBannerWebViewDelegate> webViewDelegate_;
    std::shared_ptr<VODAd> loadingAd_;
    std::unique_ptr<VODAdFetcher> adFetcher_;
    QVariantMap applicationStatistics_;
    std::set<std::shared_ptr<VODStatisticDictionary>> pendingAdStatistics_;
    std::shared_ptr<VODTimer> reloadTimer_;
    QString requestID_;
    QPointer<QObject> interstitial_;
    std::unique_ptr<VODMToVODGlue> adMediationGlue_;
    std::unique_ptr<VODActiveViewMonitor> activeViewMonitor_;
    quint64 activeViewMonitorSequenceNumber_ = 0;
    std::shared_ptr<VODSDKCoreWebView> SDKCoreWebView_;
    bool swipeToViewControllerEnabled_ = false;
    std::optional<QVariantMap> swipeToViewControllerParameters_;
    std::unique_ptr<VODViewControllerFullScreenSwipeAnimation> animation_;
    std::unique_ptr<VODPercentDrivenUserInteractionAnimationController> animationController_;
    std::unique_ptr<platform::PanGestureRecognizer> swipeGestureRecognizer_;
    std::shared_ptr<platform::StoreProductViewController> swipeableStoreProductViewController_;
    QString swipeableStoreProductID_;
    QPointer<QWidget> activeViewMonitoredView_;
    double reloadInterval_ = 0;
    QSizeF newAdSize_{0, 0};
    QRectF creativeViewBounds_;

    // Waiting for the core controller to give this request an ID.
    bool awaitingSDKCore_ = false;
    bool holdsInterceptorRequest_ = false;
    QTimer requestTimeout_;
    platform::NotificationCenter::Token orientationObserver_ = 0;
};
