#include "ads/web/VODWebAppViewController.h"

#include "ads/core/VODInterstitial.h"
#include "ads/core/VODSlot.h"
#include "ads/web/VODWebView.h"
#include "ads/web/VODWebViewDelegateImpl.h"

#include "platform/ui/Button.h"

#include <QEvent>

VODWebAppViewController::VODWebAppViewController(VODWebView* webView, QObject* parent)
    : VODViewController(parent), webView_(webView), isExpandable_(webView != nullptr)
{
    if (!webView_) {
        webView_ = new VODWebView(QRectF(QPointF(0, 0), QSizeF(view()->size())));
        webView_->setViewController(this);
    }
    closeButton_ = platform::Button::buttonWithType(platform::Button::TypeCustom);
    closeButton_->setAccessibleName(kCloseButtonAccessibilityLabel);
    closeButton_->setTitle(QStringLiteral("X"), platform::Button::StateNormal);
    closeButton_->setTitleColor(platform::Color::whiteColor(), platform::Button::StateNormal);
    closeButton_->setBackgroundColor(platform::Color::white(0.0, 0.5));
    closeButton_->addTarget(this, [this](platform::Button*) { relinquishScreen(); }, platform::Button::TouchUpInside);
}

VODWebAppViewController::~VODWebAppViewController()
{
    if (laidOutView_)
        laidOutView_->removeEventFilter(this);
    if (closeButton_ && !closeButton_->parentWidget())
        delete closeButton_.data();
    if (!webView_)
        return;
    if (webView_->viewController() == this)
        webView_->setViewController(nullptr);
    if (webViewDelegate_ && webView_->delegate() == webViewDelegate_.get())
        webView_->setDelegate(nullptr);
    // A web view a live slot holds goes back to it; one nobody else holds
    // goes with this screen.
    VODSlot* owner = slot();
    if (!owner)
        if (VODInterstitial* i = interstitial())
            owner = i->slot();
    if (owner && owner->webView() == webView_.data()) {
        webView_->setParent(nullptr);
        webView_->setHidden(true);
    } else {
        delete webView_.data();
    }
}

VODInterstitial* VODWebAppViewController::interstitial() const { return qobject_cast<VODInterstitial*>(interstitial_.data()); }

void VODWebAppViewController::setInterstitial(VODInterstitial* interstitial) { interstitial_ = interstitial; }

QRectF VODWebAppViewController::closeButtonFrameForContentFrame(const QRectF& contentFrame, bool richMedia)
{
    if (richMedia)
        return QRectF(contentFrame.x() + contentFrame.width() - 50, contentFrame.y(), 50, 50);
    return QRectF(contentFrame.topLeft(), QSizeF(32, 32));
}

void VODWebAppViewController::configureView()
{
    if (viewHasAppeared_ || !webView_)
        return;
    viewHasAppeared_ = true;
    webView_->setViewController(this);
    view()->addSubview(webView_);
    webView_->setHidden(false);
    view()->addSubview(closeButton_);
    laidOutView_ = view();
    laidOutView_->installEventFilter(this);
    layOut();

    webViewDelegate_ = std::make_unique<VODWebViewDelegateImpl>();
    webViewDelegate_->opener()->setSlot(slot());
    webViewDelegate_->opener()->setDelegate(this);
    if (auto* current = dynamic_cast<VODWebViewDelegateImpl*>(webView_->delegate()))
        webViewDelegate_->setFileAccessAllowed(current->fileAccessAllowed());
    webView_->setDelegate(webViewDelegate_.get());
}

void VODWebAppViewController::layOut()
{
    if (!webView_)
        return;
    webView_->setFrame(QRectF(QPointF(0, 0), QSizeF(view()->size())));
    if (closeButton_)
        closeButton_->setFrame(closeButtonFrameForContentFrame(webView_->frame(), slot() && slot()->isMRAIDEnabled()));
}

bool VODWebAppViewController::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Resize && watched && watched == laidOutView_.data())
        layOut();
    return VODViewController::eventFilter(watched, event);
}

void VODWebAppViewController::viewWillAppear(bool animated)
{
    VODViewController::viewWillAppear(animated);
    configureView();
    if (VODSlot* s = slot())
        s->interstitialViewWillAppear();
}

void VODWebAppViewController::viewDidAppear(bool animated)
{
    VODViewController::viewDidAppear(animated);
    if (!webView_)
        return;
    webView_->forceRotateToOrientation(interfaceOrientation());
    if (!sentOnShow_) {
        sentOnShow_ = true;
        webView_->notifyOfSdkEvent(QStringLiteral("onshow"));
    }
}

void VODWebAppViewController::viewWillDisappear(bool animated)
{
    VODViewController::viewWillDisappear(animated);
    if (VODSlot* s = slot())
        s->interstitialViewWillDisappear();
}

void VODWebAppViewController::relinquishScreen()
{
    if (!wasPresentedFromViewController())
        return;
    if (webView_)
        webView_->notifyOfSdkEvent(QStringLiteral("onhide"));
    VODViewController::relinquishScreen();
}
