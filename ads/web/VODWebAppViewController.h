#pragma once
#include "ads/web/VODOpener.h"
#include "ads/web/VODViewController.h"
#include "platform/ui/Button.h"

#include <QPointer>
#include <QRectF>

#include <memory>

class VODInterstitial;
class VODWebView;
class VODWebViewDelegateImpl;

// Shows ad web content full screen with a close button ("Close
// Advertisement") that gives the screen back. Least form: it shows the
// interstitial's own web view; loading other pages into it, the custom
// close rule, the expansion of banners and the transparent presentation
// are not built yet.
class VODWebAppViewController : public VODViewController, public VODOpenerDelegate {
    Q_OBJECT
public:
    static inline const QString kCloseButtonAccessibilityLabel = QStringLiteral("Close Advertisement");

    // With a web view the screen shows that view (it is expandable);
    // without, a new web view of its own.
    explicit VODWebAppViewController(VODWebView* webView = nullptr, QObject* parent = nullptr);
    ~VODWebAppViewController() override;

    VODWebView* webView() const { return webView_.data(); }
    platform::Button* closeButton() const { return closeButton_.data(); }
    VODInterstitial* interstitial() const;
    void setInterstitial(VODInterstitial* interstitial);
    bool isExpandable() const { return isExpandable_; }
    bool useCustomClose() const { return useCustomClose_; }
    void setUseCustomClose(bool on) { useCustomClose_ = on; }
    bool transparentInterstitial() const { return transparentInterstitial_; }
    void setTransparentInterstitial(bool on) { transparentInterstitial_ = on; }
    bool displayingAsTransparentInterstitial() const { return displayingAsTransparentInterstitial_; }
    platform::ViewController* hostViewController() const { return hostViewController_.data(); }
    bool viewHasAppeared() const { return viewHasAppeared_; }

    // 50 x 50 in the top-right corner for a rich-media ad, else 32 x 32 in
    // the top-left corner.
    static QRectF closeButtonFrameForContentFrame(const QRectF& contentFrame, bool richMedia);

    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void relinquishScreen() override;

private:
    void configureView();
    bool eventFilter(QObject* watched, QEvent* event) override;
    void layOut();

    QPointer<VODWebView> webView_;
    std::unique_ptr<VODWebViewDelegateImpl> webViewDelegate_;
    QPointer<platform::Button> closeButton_;
    QPointer<QObject> interstitial_;
    // The view whose size the web view and the close button follow.
    QPointer<QWidget> laidOutView_;
    bool isExpandable_ = false;
    bool useCustomClose_ = false;
    bool transparentInterstitial_ = false;
    bool displayingAsTransparentInterstitial_ = false;
    QPointer<platform::ViewController> hostViewController_;
    bool viewHasAppeared_ = false;
    bool sentOnShow_ = false;
};
