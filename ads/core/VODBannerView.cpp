/*
 * Implements the public banner as a view wrapped around a VODSlot. The initialisers check the ad
 * size, create the slot with the banner as both its delegate and its ad-event delegate, and show
 * the slot's web view as the ad view. Size changes flow one way, from frame or bounds to the
 * slot's banner ad type. Each layout change refits the ad view to the bounds. Slot events are
 * forwarded to the app's delegate, and the destructor stops the slot's reporting and actions
 * before the banner goes away.
 */
#include "ads/core/VODBannerView.h"

#include "ads/core/VODAd.h"
#include "ads/core/VODMacros.h"
#include "ads/core/VODRequest.h"
#include "ads/core/VODRequestError.h"
#include "ads/core/VODViewUtilities.h"
#include "ads/web/VODWebView.h"

#include <QEvent>

namespace {

// Compares widths and heights exactly; it tells whether a new frame size differs from the current
// ad size.
bool isShownSize(const QSizeF& a, const QSizeF& b) { return a.width() == b.width() && a.height() == b.height(); }

} // namespace

// ------------------------------------------------------------ initialisers

VODBannerView* VODBannerView::initWithFrame(const QRectF& frame, const VODAdSize& adSize, QWidget* parent)
{
    // The size is checked here as well, because the frame-only initialiser reaches this overload
    // directly with a size derived from the frame.
    if (!IsVODAdSizeValid(adSize))
        return nullptr;
    auto* banner = new VODBannerView(frame, parent);
    banner->commonInitWithAdSize(adSize);
    return banner;
}

VODBannerView* VODBannerView::initWithAdSize(const VODAdSize& adSize, QWidget* parent)
{
    if (!IsVODAdSizeValid(adSize)) {
        VODMacros::pubLog(kInvalidAdSizeMessage.arg(NSStringFromVODAdSize(adSize)));
        return nullptr;
    }
    // Starts with an empty frame; the setAdSize call inside commonInitWithAdSize then sizes the
    // frame to the ad size.
    return initWithFrame(QRectF(), adSize, parent);
}

VODBannerView* VODBannerView::initWithAdSize(const VODAdSize& adSize, const QPointF& origin, QWidget* parent)
{
    VODBannerView* banner = initWithAdSize(adSize, parent);
    // Only the origin is applied, through the base setFrame, so the size taken from the ad size
    // stays and no setAdSize round trip happens.
    if (banner)
        banner->platform::View::setFrame(QRectF(origin, banner->frame().size()));
    return banner;
}

VODBannerView* VODBannerView::initWithFrame(const QRectF& frame, QWidget* parent)
{
    // Whether a banner is made depends on IsVODAdSizeValid accepting the size derived from the
    // frame.
    return initWithFrame(frame, VODAdSizeFromCGSize(frame.size()), parent);
}

VODBannerView* VODBannerView::init(QWidget* parent) { return initWithFrame(QRectF(), parent); }

VODBannerView::VODBannerView(const QRectF& frame, QWidget* parent) : platform::View(frame, parent) {}

void VODBannerView::commonInitWithAdSize(const VODAdSize& adSize)
{
    // The slot is created first; most accessors dereference slot_ without a null check.
    slot_ = std::make_unique<VODSlot>(bounds());
    slot_->setSlotDelegate(this);
    slot_->setAdEventDelegate(this);
    VODWebView* webView = slot_->webView();
    webView->configureAsBannerAdView();
    adView_ = webView;
    addSubview(webView);
    setBackgroundColor(platform::Color::clear());
    setAttribute(Qt::WA_TranslucentBackground);
    // reload is false because no request has been loaded at construction.
    setAdSize(adSize, false);
}

VODBannerView::~VODBannerView()
{
    // Reporting and pending actions are stopped first, then the ad-event delegate is cleared, so
    // later slot events are not forwarded to this banner.
    slot_->finishActiveViewReporting();
    slot_->cancelPendingAndFutureActions();
    slot_->setAdEventDelegate(nullptr);
    platform::NotificationCenter::defaultCenter().removeObserver(this);
}

// ------------------------------------------------------------ properties

VODBannerViewDelegate* VODBannerView::delegate() const { return delegate_.get(); }

void VODBannerView::setDelegate(VODBannerViewDelegate* delegate) { delegate_.set(delegate); }

QString VODBannerView::adUnitID() const { return slot_->adUnitID(); }

void VODBannerView::setAdUnitID(const QString& adUnitID) { slot_->setAdUnitID(adUnitID); }

VODWebView* VODBannerView::webView() const { return slot_->webView(); }

bool VODBannerView::hasAutoRefreshed() const { return slot_->hasAutoRefreshed(); }

QString VODBannerView::adNetworkClassName() const { return slot_->adNetworkClassName(); }

QWidget* VODBannerView::mediatedAdView() const { return slot_->isMediating() ? adView_.data() : nullptr; }

void VODBannerView::setRootViewController(platform::ViewController* controller)
{
    if (rootViewController_.data() == controller)
        return;
    rootViewController_ = controller;
    if (VODWebView* webView = slot_->webView())
        webView->setViewController(controller);
    // A nested banner shown as the ad view receives the same root controller, passed down
    // recursively.
    if (auto* nested = qobject_cast<VODBannerView*>(adView_.data()))
        nested->setRootViewController(controller);
}

void VODBannerView::setAdView(QWidget* view)
{
    if (adView_.data() == view)
        return;
    // The old ad view is detached: a platform view leaves through removeFromSuperview, and a plain
    // widget by losing its parent.
    if (adView_) {
        if (auto* v = qobject_cast<platform::View*>(adView_.data()))
            v->removeFromSuperview();
        else
            adView_->setParent(nullptr);
    }
    adView_ = view;
    if (view) {
        addSubview(view);
        layOutAdView();
    }
}

// ------------------------------------------------------------ size, frame

VODAdSize VODBannerView::adSize() const
{
    // Answers zero size and zero flags while there is no slot or no ad type yet, for example
    // before the first setAdSize.
    if (!slot_ || !slot_->adType())
        return VODAdSize{QSizeF(0, 0), 0};
    return slot_->adType()->adSize();
}

void VODBannerView::setAdSize(const VODAdSize& adSize, bool reload)
{
    if (!slot_)
        return;
    // An unchanged size for a non-interstitial type does nothing, which keeps setFrame and
    // setBounds from setting the same type again. An interstitial type is always replaced.
    if (slot_->adType() && !slot_->adType()->isInterstitial() && VODAdSizeEqualToSize(adSize, slot_->adType()->adSize()))
        return;
    if (!IsVODAdSizeValid(adSize)) {
        VODMacros::pubLog(kInvalidAdSizeMessage.arg(NSStringFromVODAdSize(adSize)));
        return;
    }
    // Calls the base setFrame rather than the override, because the override would call setAdSize
    // again.
    platform::View::setFrame(QRectF(frame().topLeft(), CGSizeFromVODAdSize(adSize)));
    layOutAdView();
    // The ad type is set last, after the frame and the ad view already have the new size.
    slot_->setAdType(VODAdType::bannerAdTypeForSize(adSize), reload);
}

void VODBannerView::setAdSize(const VODAdSize& adSize) { setAdSize(adSize, true); }

QSizeF VODBannerView::intrinsicContentSize() const { return CGSizeFromVODAdSize(adSize()); }

void VODBannerView::setFrame(const QRectF& frame)
{
    platform::View::setFrame(frame);
    layOutAdView();
    // Only a size that differs from the current ad size becomes a new ad size, with reload. For
    // example, moving a 320x50 banner keeps its type.
    if (!isShownSize(frame.size(), CGSizeFromVODAdSize(adSize())))
        setAdSize(VODAdSizeFromCGSize(frame.size()));
}

void VODBannerView::setBounds(const QRectF& bounds)
{
    // The bounds are applied as a size at the current origin. setAdSize is always called, and its
    // equality check makes an unchanged size a no-op for non-interstitial types.
    platform::View::setFrame(QRectF(frame().topLeft(), bounds.size()));
    layOutAdView();
    setAdSize(VODAdSizeFromCGSize(bounds.size()));
}

// For example, 0.5 becomes 1.0; only an exact 0 stays hidden.
void VODBannerView::setAlpha(double alpha) { platform::View::setAlpha(alpha == 0 ? 0.0 : 1.0); }

// ------------------------------------------------------------ requests

void VODBannerView::loadRequest(const std::shared_ptr<VODRequest>& request)
{
    // Without a root view controller, no request is sent; instead an invalid-request error is
    // reported through the slot's failure path.
    if (rootViewController_) {
        slot_->loadRequest(request);
        return;
    }
    VODMacros::pubLog(QStringLiteral("Must set the rootViewController property of VODBannerView before calling %1")
                          .arg(QStringLiteral("loadRequest:")));
    slot_->adFailedToReceiveContentWithError(VODRequestError::errorWithCode(kVODErrorInvalidRequest, request.get()));
}

bool VODBannerView::event(QEvent* e)
{
    const bool handled = platform::View::event(e);
    // Runs after the base handler. The slot hears of a window change only when the top-level
    // window actually differs, so moves within one window are not reported; with no parent, the
    // window is null.
    if (e->type() == QEvent::ParentChange && slot_) {
        QWidget* window = parentWidget() ? this->window() : nullptr;
        if (window != lastWindow_.data()) {
            lastWindow_ = window;
            slot_->bannerDidMoveToWindow(window);
        }
    }
    return handled;
}

void VODBannerView::resizeEvent(QResizeEvent* e)
{
    platform::View::resizeEvent(e);
    layOutAdView();
}

void VODBannerView::layOutAdView()
{
    // The ad view fills the banner, as its autoresizing asks.
    if (auto* view = qobject_cast<platform::View*>(adView_.data()))
        view->setFrame(bounds());
    else if (adView_)
        adView_->setGeometry(QRect(QPoint(0, 0), bounds().size().toSize()));
}

// ------------------------------------------------------------ slot delegate

std::optional<bool> VODBannerView::slotShouldReloadCurrentRequest(VODSlot&)
{
    // Reloads only when an ad view exists, is not hidden and still has a parent. Every other case
    // answers false, never nullopt.
    if (!adView_)
        return false;
    const auto* view = qobject_cast<platform::View*>(adView_.data());
    if (view ? view->isHidden() : adView_->isHidden())
        return false;
    return adView_->parentWidget() != nullptr;
}

void VODBannerView::slotDidReceiveAdView(VODSlot&, QWidget* view) { setAdView(view); }

std::optional<QVariantMap> VODBannerView::coordinatesOfContentInScreen(const QRectF& screen)
{
    // Without an ad view there is no position to report.
    if (!adView_)
        return std::nullopt;
    return VODViewUtilities::positionOfView(adView_, screen);
}

void VODBannerView::slotFinishedLoadingAdContent(VODSlot&)
{
    // Forwarded through delegate_.call, as each slot event below is; the banner is passed to the
    // delegate, not the slot.
    delegate_.call([this](VODBannerViewDelegate& d) { d.adViewDidReceiveAd(*this); });
}

void VODBannerView::slotDidFailToLoadAdContentWithError(VODSlot&, const platform::Error& error)
{
    delegate_.call([this, &error](VODBannerViewDelegate& d) { d.adViewDidFailToReceiveAdWithError(*this, error); });
}

void VODBannerView::slotWillPresentScreen(VODSlot&)
{
    delegate_.call([this](VODBannerViewDelegate& d) { d.adViewWillPresentScreen(*this); });
}

void VODBannerView::slotWillDismissScreen(VODSlot&)
{
    delegate_.call([this](VODBannerViewDelegate& d) { d.adViewWillDismissScreen(*this); });
}

void VODBannerView::slotDidDismissScreen(VODSlot&)
{
    delegate_.call([this](VODBannerViewDelegate& d) { d.adViewDidDismissScreen(*this); });
}

void VODBannerView::slotWillLeaveApplication(VODSlot&)
{
    delegate_.call([this](VODBannerViewDelegate& d) { d.adViewWillLeaveApplication(*this); });
}
