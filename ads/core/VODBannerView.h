#pragma once
#include "ads/core/VODAdSize.h"
#include "ads/core/VODMacros.h"
#include "ads/core/VODSlot.h"

#include "platform/foundation/Error.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"

#include <QPointer>
#include <QString>

#include <memory>

class VODBannerView;
class VODInAppPurchaseDelegate;
class VODRequest;

namespace platform {
class ViewController;
}

// What the app hears of its banner, always on the main thread. Every call
// is optional.
class VODBannerViewDelegate {
public:
    virtual ~VODBannerViewDelegate() = default;
    virtual void adViewDidReceiveAd(VODBannerView&) {}
    virtual void adViewDidFailToReceiveAdWithError(VODBannerView&, const platform::Error&) {}
    virtual void adViewWillPresentScreen(VODBannerView&) {}
    virtual void adViewWillDismissScreen(VODBannerView&) {}
    virtual void adViewDidDismissScreen(VODBannerView&) {}
    virtual void adViewWillLeaveApplication(VODBannerView&) {}
};

// The public banner: a view the app places in its layout, gives an ad
// size, an ad unit, a root view controller and a delegate, and loads with
// a request. Its slot fetches, renders and refreshes the ads; the banner
// shows the slot's web view (or a mediated network's view) and keeps its
// frame and the slot's ad type in step with its ad size. Main thread.
class VODBannerView : public platform::View, public VODSlotDelegate, public VODSlotAdEventDelegate {
    Q_OBJECT
public:
    static inline const QString kInvalidAdSizeMessage = QStringLiteral(
        "Unable to set adSize property with %1. Please use one of the standard ad sizes or create a custom ad size "
        "using VODAdSizeFromCGSize.");

    // The initialisers answer nothing for an ad size that is not valid.
    // The caller (or the parent given) owns the banner.
    static VODBannerView* initWithFrame(const QRectF& frame, const VODAdSize& adSize, QWidget* parent = nullptr);
    static VODBannerView* initWithAdSize(const VODAdSize& adSize, QWidget* parent = nullptr);
    static VODBannerView* initWithAdSize(const VODAdSize& adSize, const QPointF& origin, QWidget* parent = nullptr);
    static VODBannerView* initWithFrame(const QRectF& frame, QWidget* parent = nullptr);
    static VODBannerView* init(QWidget* parent = nullptr);
    ~VODBannerView() override;

    VODSlot* slot() const { return slot_.get(); }
    QWidget* adView() const { return adView_.data(); }
    void setAdView(QWidget* view);
    platform::ViewController* rootViewController() const override { return rootViewController_.data(); }
    void setRootViewController(platform::ViewController* controller);
    // Not owned; a QObject delegate that goes away is dropped by itself.
    VODBannerViewDelegate* delegate() const;
    void setDelegate(VODBannerViewDelegate* delegate);
    VODInAppPurchaseDelegate* inAppPurchaseDelegate() const override { return inAppPurchaseDelegate_; }
    void setInAppPurchaseDelegate(VODInAppPurchaseDelegate* delegate) { inAppPurchaseDelegate_ = delegate; }
    bool createdOnMediationRequest() const override { return createdOnMediationRequest_; }
    void setCreatedOnMediationRequest(bool on) { createdOnMediationRequest_ = on; }
    QString adUnitID() const;
    void setAdUnitID(const QString& adUnitID);
    VODWebView* webView() const;
    bool hasAutoRefreshed() const;
    QString adNetworkClassName() const;
    QWidget* mediatedAdView() const;

    VODAdSize adSize() const;
    void setAdSize(const VODAdSize& adSize);
    QSizeF intrinsicContentSize() const;
    // Frame and bounds changes that change the size give the slot a new
    // banner type (and reload a request made before).
    void setFrame(const QRectF& frame);
    void setBounds(const QRectF& bounds);
    // Never partly transparent: 0 hides, anything else shows fully.
    void setAlpha(double alpha);

    void loadRequest(const std::shared_ptr<VODRequest>& request);

    // VODSlotDelegate
    std::optional<bool> slotShouldReloadCurrentRequest(VODSlot& slot) override;
    void slotDidReceiveAdView(VODSlot& slot, QWidget* view) override;
    std::optional<QVariantMap> coordinatesOfContentInScreen(const QRectF& screen) override;
    QWidget* swipeToViewControllerView() override { return this; }
    std::optional<QRectF> slotFrame() const override { return frame(); }
    std::optional<QRectF> slotBounds() const override { return bounds(); }
    bool answersSetAdSize() const override { return true; }
    void setAdSize(const VODAdSize& adSize, bool reload) override;

    // VODSlotAdEventDelegate
    void slotFinishedLoadingAdContent(VODSlot& slot) override;
    void slotDidFailToLoadAdContentWithError(VODSlot& slot, const platform::Error& error) override;
    void slotWillPresentScreen(VODSlot& slot) override;
    void slotWillDismissScreen(VODSlot& slot) override;
    void slotDidDismissScreen(VODSlot& slot) override;
    void slotWillLeaveApplication(VODSlot& slot) override;

protected:
    explicit VODBannerView(const QRectF& frame, QWidget* parent);
    void commonInitWithAdSize(const VODAdSize& adSize);
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void layOutAdView();

    std::unique_ptr<VODSlot> slot_;
    QPointer<QWidget> adView_;
    QPointer<platform::ViewController> rootViewController_;
    VODWeakDelegate<VODBannerViewDelegate> delegate_;
    VODInAppPurchaseDelegate* inAppPurchaseDelegate_ = nullptr;
    bool createdOnMediationRequest_ = false;
    QPointer<QWidget> lastWindow_;
};
