#pragma once
#include "ads/web/VODOpener.h"
#include "ads/web/VODViewController.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"

#include <QPointer>
#include <QRectF>
#include <QTransform>
#include <QUrl>

#include <memory>

class VODInterstitial;
class VODWebView;
class VODWebAppWebViewDelegate;

// Shows ad web content full screen: the interstitial's ad, an expanded
// rich-media banner (the banner's own web view moves in, a still image of
// it stays in its place), or a web app an ad click opens (a new web view
// loaded with a URL or with HTML). It adds the close button ("Close
// Advertisement"), the custom-close rule and a transparent presentation in
// which the ad floats over the app without a modal screen.
class VODWebAppViewController : public VODViewController, public VODOpenerDelegate {
    Q_OBJECT
public:
    static inline const QString kCloseButtonAccessibilityLabel = QStringLiteral("Close Advertisement");

    // With a web view the screen shows that view (it is expandable: it
    // gives the view back when it goes); without, a new web view of its own.
    explicit VODWebAppViewController(VODWebView* webView = nullptr, QObject* parent = nullptr);
    ~VODWebAppViewController() override;

    // Content for the web view: loaded at once when the screen is
    // configured, else kept for its first appearance. Empty values are
    // ignored.
    void load(const QUrl& url);
    void loadHTML(const QString& html, const QUrl& baseURL);

    bool useCustomClose() const { return useCustomClose_; }
    void setUseCustomClose(bool on);
    bool transparentInterstitial() const { return transparentInterstitial_; }
    void setTransparentInterstitial(bool on) { transparentInterstitial_ = on; }
    bool displayingAsTransparentInterstitial() const { return displayingAsTransparentInterstitial_; }
    // The flag of the web view's current delegate.
    bool isFileAccessAllowed() const;
    void setFileAccessAllowed(bool on);

    // VODOpenerDelegate: a transparent ad goes once a click opened something.
    void didOpenInApplication() override;
    void didLeaveApplication() override {}

    VODWebView* webView() const { return webView_.data(); }
    VODWebAppWebViewDelegate* webViewDelegate() const { return webViewDelegate_.get(); }
    platform::Button* closeButton() const { return closeButton_.data(); }
    platform::View* contentView() const { return contentView_.data(); }
    platform::ImageView* renderedBanner() const { return renderedBanner_.data(); }
    platform::ViewController* hostViewController() const { return hostViewController_.data(); }
    VODInterstitial* interstitial() const;
    void setInterstitial(VODInterstitial* interstitial);
    QUrl URLToLoad() const { return URLToLoad_; }
    QString HTMLToLoad() const { return HTMLToLoad_; }
    QUrl HTMLBaseURLToLoad() const { return HTMLBaseURLToLoad_; }
    bool isExpandable() const { return isExpandable_; }
    bool isCollapsing() const { return isCollapsing_; }
    bool viewHasAppeared() const { return viewHasAppeared_; }

    // 50 x 50 in the top-right corner for a rich-media ad, else 32 x 32 in
    // the top-left corner.
    static QRectF closeButtonFrameForContentFrame(const QRectF& contentFrame, bool richMedia);
    QRectF closeButtonFrameForContentFrame(const QRectF& contentFrame) const;
    // Without custom close: the close image. With it: on a rich-media ad a
    // transparent tap area where the ad draws its own control; on any
    // other ad no button at all.
    void updateCloseButtonVisibilityAndImage();

    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    void willRotateToInterfaceOrientation(int orientation, double duration) override;
    void didRotateFromInterfaceOrientation(int from) override;

    void relinquishScreen() override;
    bool shouldDismissOnAppClose() override;
    void presentFrom(platform::ViewController* presenter) override;
    void dismiss() override;
    void hideStatusBar() override;
    void restoreStatusBar() override;

    // Geometry of the transparent presentation.
    static QRectF frameOfSizeCenteredInFrame(const QSizeF& size, const QRectF& frame);
    static QTransform transformForOrientation(int orientation);
    void composeTransparentInterstitialViewsForPresentation();
    void updateTransparentInterstitialOrientation();
    void animateTransparentInterstitialPresentation();
    // The content view's rotation for the status bar's orientation (drawn
    // by the window, which turns with the interface on this platform).
    QTransform contentTransform() const { return contentTransform_; }

private:
    void configureView();
    bool eventFilter(QObject* watched, QEvent* event) override;
    void layOut();
    QRectF transparentWebViewFrame() const;

    QPointer<VODWebView> webView_;
    std::unique_ptr<VODWebAppWebViewDelegate> webViewDelegate_;
    QPointer<platform::Button> closeButton_;
    QPointer<platform::View> contentView_;
    QPointer<platform::ImageView> renderedBanner_;
    QPointer<platform::ViewController> hostViewController_;
    QPointer<QObject> interstitial_;
    QUrl URLToLoad_;
    QString HTMLToLoad_;
    QUrl HTMLBaseURLToLoad_;
    bool useCustomClose_ = false;
    bool transparentInterstitial_ = false;
    bool displayingAsTransparentInterstitial_ = false;
    bool isExpandable_ = false;
    bool isCollapsing_ = false;
    bool viewHasAppeared_ = false;
    QTransform contentTransform_;
    platform::NotificationCenter::Token statusBarObserver_ = 0;
    // The view whose size the web view and the close button follow.
    QPointer<QWidget> laidOutView_;
};
