/*
 * Shows an ad's web view full screen with a close button, using either its own web view or one
 * borrowed from an expandable banner. Loads asked for before viewWillAppear are queued;
 * configureView runs once, lays out the views, installs the screen's own web view delegate and
 * then runs the queued load. A normal presentation is modal. A transparent interstitial's view
 * goes straight onto the key window, gets its appearance callbacks by hand, and the controller
 * deletes itself after fading out. relinquishScreen sends a borrowed web view back into its banner
 * before the base class gives the screen back. The destructor hands the web view back to its slot
 * or deletes it.
 */
#include "ads/web/VODWebAppViewController.h"

#include "ads/core/VODDevice.h"
#include "ads/core/VODInterstitial.h"
#include "ads/core/VODSlot.h"
#include "ads/core/VODWebViewRenderedChecker.h"
#include "ads/web/VODIntrinsicImages.h"
#include "ads/web/VODWebAppWebViewDelegate.h"
#include "ads/web/VODWebView.h"
#include "ads/web/VODWebViewDelegateImpl.h"

#include "platform/foundation/Application.h"

#include <QEvent>
#include <QtMath>

namespace {
// Fade time of the close button around a rotation, passed to platform::View::animate.
constexpr double kCloseFade = 0.2;
// Fade-out time of a transparent interstitial's web view.
constexpr double kTransparentDismissFade = 0.2;
// Time for a transparent interstitial to slide in, and to re-lay out after a status bar change.
constexpr double kTransparentAnimation = 0.4;
} // namespace

VODWebAppViewController::VODWebAppViewController(VODWebView* webView, QObject* parent)
    : VODViewController(parent), webView_(webView), isExpandable_(webView != nullptr)
{
    if (!webView_) {
        webView_ = new VODWebView(view()->bounds());
        webView_->setViewController(this);
    }
    closeButton_ = platform::Button::buttonWithType(platform::Button::TypeCustom);
    closeButton_->setAccessibleName(kCloseButtonAccessibilityLabel);
    // A tap on the close button gives the screen back.
    closeButton_->addTarget(this, [this](platform::Button*) { relinquishScreen(); }, platform::Button::TouchUpInside);
}

VODWebAppViewController::~VODWebAppViewController()
{
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    if (laidOutView_)
        laidOutView_->removeEventFilter(this);
    // A button in a view tree is deleted with its parent; only a detached one is deleted here.
    if (closeButton_ && !closeButton_->parentWidget())
        delete closeButton_.data();
    // The still image of an expanded banner leaves the banner.
    if (renderedBanner_)
        delete renderedBanner_.data();
    if (webViewDelegate_)
        webViewDelegate_->opener()->setSlot(nullptr);
    if (!webView_)
        return;
    // Only links that still point at this screen are cut.
    if (webView_->viewController() == this)
        webView_->setViewController(nullptr);
    if (webViewDelegate_ && webView_->delegate() == webViewDelegate_.get())
        webView_->setDelegate(nullptr);
    // A web view a live slot holds goes back to it; one nobody else holds
    // goes with this screen.
    VODSlot* owner = slot();
    // The interstitial's slot stands in when the screen has none.
    if (!owner)
        if (VODInterstitial* i = interstitial())
            owner = i->slot();
    if (owner && owner->webView() == webView_.data()) {
        // A web view with no saved state that still sits in this screen's view or content view is
        // detached, so it is not deleted with them. One with saved state is left where it is.
        if (!webView_->savedState() && webView_->parentWidget() &&
            (webView_->parentWidget() == view() || webView_->parentWidget() == contentView_.data()))
            webView_->setParent(nullptr);
        // A detached web view is hidden until its holder shows it again.
        if (!webView_->parentWidget())
            webView_->setHidden(true);
    } else {
        delete webView_.data();
    }
}

VODInterstitial* VODWebAppViewController::interstitial() const { return qobject_cast<VODInterstitial*>(interstitial_.data()); }

void VODWebAppViewController::setInterstitial(VODInterstitial* interstitial) { interstitial_ = interstitial; }

// ---------------------------------------------------------------- content

void VODWebAppViewController::load(const QUrl& url)
{
    // An empty URL is ignored.
    if (url.isEmpty())
        return;
    // Loads go through the screen's own delegate, set when it is configured.
    if (viewHasAppeared_ && webView_) {
        webView_->loadRequest(url);
        return;
    }
    // Queued until configureView. A later call replaces the queued URL, and a queued URL wins over
    // queued HTML.
    URLToLoad_ = url;
}

void VODWebAppViewController::loadHTML(const QString& html, const QUrl& baseURL)
{
    // A null string is ignored.
    if (html.isNull())
        return;
    if (viewHasAppeared_ && webView_) {
        webView_->loadHTMLString(html, baseURL);
        return;
    }
    HTMLToLoad_ = html;
    HTMLBaseURLToLoad_ = baseURL;
}

void VODWebAppViewController::setUseCustomClose(bool on)
{
    // An unchanged value leaves the button alone.
    if (on == useCustomClose_)
        return;
    useCustomClose_ = on;
    updateCloseButtonVisibilityAndImage();
}

bool VODWebAppViewController::isFileAccessAllowed() const
{
    // Only a delegate of type VODWebViewDelegateImpl carries this setting. With any other delegate
    // the answer is false, and setting it does nothing.
    auto* current = webView_ ? dynamic_cast<VODWebViewDelegateImpl*>(webView_->delegate()) : nullptr;
    return current && current->fileAccessAllowed();
}

void VODWebAppViewController::setFileAccessAllowed(bool on)
{
    if (auto* current = webView_ ? dynamic_cast<VODWebViewDelegateImpl*>(webView_->delegate()) : nullptr)
        current->setFileAccessAllowed(on);
}

void VODWebAppViewController::didOpenInApplication()
{
    // A transparent ad closes when the user is sent to another app; a modal one stays.
    if (displayingAsTransparentInterstitial_)
        relinquishScreen();
}

// ----------------------------------------------------------- close button

QRectF VODWebAppViewController::closeButtonFrameForContentFrame(const QRectF& contentFrame, bool richMedia)
{
    // Rich media gets a 50-point square at the top right, e.g. (270, 0, 50, 50) for content (0, 0,
    // 320, 480). Other ads get a 32-point square at the top left, e.g. (0, 0, 32, 32).
    if (richMedia)
        return QRectF(contentFrame.x() + contentFrame.width() - 50, contentFrame.y(), 50, 50);
    return QRectF(contentFrame.topLeft(), QSizeF(32, 32));
}

QRectF VODWebAppViewController::closeButtonFrameForContentFrame(const QRectF& contentFrame) const
{
    return closeButtonFrameForContentFrame(contentFrame, slot() && slot()->isMRAIDEnabled());
}

void VODWebAppViewController::updateCloseButtonVisibilityAndImage()
{
    if (!closeButton_)
        return;
    const bool richMedia = slot() && slot()->isMRAIDEnabled();
    // Three cases: the standard close shows the SDK's image; a custom close with rich media gets
    // an invisible tap area; any other custom close removes the button.
    if (!useCustomClose_) {
        closeButton_->setImage(VODIntrinsicImages::sharedInstance().closeButton(), platform::Button::StateNormal);
    } else if (richMedia) {
        // A tap area where the ad draws its own control.
        closeButton_->setImage(VODIntrinsicImages::sharedInstance().transparentImage(), platform::Button::StateNormal);
    } else {
        closeButton_->removeFromSuperview();
        return;
    }
    // Re-added when missing, otherwise brought above the web view.
    if (!closeButton_->parentWidget())
        view()->addSubview(closeButton_);
    else
        closeButton_->raise();
}

// --------------------------------------------------------------- showing

void VODWebAppViewController::configureView()
{
    // Runs once, and not at all without a web view.
    if (viewHasAppeared_ || !webView_)
        return;
    viewHasAppeared_ = true;

    if (isExpandable_) {
        // The banner's state is saved before the web view leaves it, so relinquishScreen can put
        // it back.
        webView_->saveState();
        webView_->setViewController(this);
        // The banner keeps showing a still image of the ad.
        if (auto* superview = qobject_cast<platform::View*>(webView_->parentWidget())) {
            // The still image is taken before the web view is removed, while it still shows the
            // ad.
            renderedBanner_ = new platform::ImageView(platform::Image(vod_render(webView_), 1.0));
            renderedBanner_->setFrame(webView_->frame());
            superview->addSubview(renderedBanner_);
        }
        webView_->removeFromSuperview();
        webView_->reset();
        webView_->notifyOfSdkEvent(QStringLiteral("expanding"));
    }

    if (displayingAsTransparentInterstitial_) {
        // For a transparent interstitial the web view goes into a centered content view instead of
        // filling the view, and layOut leaves it alone.
        composeTransparentInterstitialViewsForPresentation();
    } else {
        webView_->setFrame(view()->bounds());
        webView_->setHidden(false);
        view()->addSubview(webView_);
        updateCloseButtonVisibilityAndImage();
        laidOutView_ = view();
        // Later resizes of the view run layOut again.
        laidOutView_->installEventFilter(this);
    }
    // Set after the web view has its frame, because the button is placed on that frame.
    closeButton_->setFrame(closeButtonFrameForContentFrame(webView_->frame()));

    webViewDelegate_ = std::make_unique<VODWebAppWebViewDelegate>(this);
    webViewDelegate_->opener()->setSlot(slot());
    if (displayingAsTransparentInterstitial_)
        webViewDelegate_->opener()->setDelegate(this);
    // The old delegate's file access setting carries over to the new delegate.
    if (auto* current = dynamic_cast<VODWebViewDelegateImpl*>(webView_->delegate()))
        webViewDelegate_->setFileAccessAllowed(current->fileAccessAllowed());
    webView_->setDelegate(webViewDelegate_.get());

    // A queued URL is loaded in preference to queued HTML, and both queues are emptied either way.
    if (!URLToLoad_.isEmpty()) {
        webView_->loadRequest(URLToLoad_);
    } else if (!HTMLToLoad_.isNull()) {
        webView_->loadHTMLString(HTMLToLoad_, HTMLBaseURLToLoad_);
    }
    URLToLoad_ = QUrl();
    HTMLToLoad_ = QString();
    HTMLBaseURLToLoad_ = QUrl();

    if (displayingAsTransparentInterstitial_)
        animateTransparentInterstitialPresentation();
}

void VODWebAppViewController::layOut()
{
    if (!webView_ || displayingAsTransparentInterstitial_)
        return;
    webView_->setFrame(view()->bounds());
    if (closeButton_)
        closeButton_->setFrame(closeButtonFrameForContentFrame(webView_->frame()));
}

bool VODWebAppViewController::eventFilter(QObject* watched, QEvent* event)
{
    // Only resizes of the view that configureView laid out trigger a new layout.
    if (event->type() == QEvent::Resize && watched && watched == laidOutView_.data())
        layOut();
    return VODViewController::eventFilter(watched, event);
}

void VODWebAppViewController::viewWillAppear(bool animated)
{
    VODViewController::viewWillAppear(animated);
    // Comes after the base class and before the view shows, because it builds the views.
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
    if (webViewDelegate_)
        webViewDelegate_->setPendingOnShow(true);
}

void VODWebAppViewController::viewWillDisappear(bool animated)
{
    VODViewController::viewWillDisappear(animated);
    if (VODSlot* s = slot())
        s->interstitialViewWillDisappear();
}

void VODWebAppViewController::viewDidDisappear(bool animated)
{
    VODViewController::viewDidDisappear(animated);
    // Only relinquishScreen sets this, and only on an expandable screen, so a plain close sends no
    // collapsed event.
    if (isCollapsing_ && webView_)
        webView_->notifyOfSdkEvent(QStringLiteral("collapsed"));
}

void VODWebAppViewController::willRotateToInterfaceOrientation(int orientation, double duration)
{
    VODViewController::willRotateToInterfaceOrientation(orientation, duration);
    // The rich-media button fades out before the turn and fades back in after it.
    if (closeButton_ && slot() && slot()->isMRAIDEnabled()) {
        QPointer<platform::Button> button = closeButton_;
        platform::View::animate(kCloseFade, [button] {
            if (button)
                button->setAlpha(0);
        });
    }
}

void VODWebAppViewController::didRotateFromInterfaceOrientation(int from)
{
    VODViewController::didRotateFromInterfaceOrientation(from);
    if (closeButton_ && webView_ && slot() && slot()->isMRAIDEnabled()) {
        QRectF f = closeButton_->frame();
        // Kept 50 points from the web view's right edge, e.g. x 518 for a view 568 points wide.
        f.moveLeft(webView_->frame().width() - 50);
        closeButton_->setFrame(f);
        QPointer<platform::Button> button = closeButton_;
        platform::View::animate(kCloseFade, [button] {
            if (button)
                button->setAlpha(1);
        });
    }
    if (webView_)
        webView_->didRotateToOrientation(interfaceOrientation());
}

// ---------------------------------------------------------------- closing

void VODWebAppViewController::relinquishScreen()
{
    // Same guard as the base class, so onhide is sent once per presentation.
    if (!wasPresentedFromViewController())
        return;
    if (webView_) {
        webView_->notifyOfSdkEvent(QStringLiteral("onhide"));
        if (isExpandable_) {
            isCollapsing_ = true;
            // Back into the banner, with its delegate and controller.
            webView_->restoreState();
            // The still image leaves the banner now that the live ad is back.
            if (renderedBanner_)
                renderedBanner_->removeFromSuperview();
        }
    }
    VODViewController::relinquishScreen();
}

bool VODWebAppViewController::shouldDismissOnAppClose()
{
    // With a custom close, the screen always goes when the app returns.
    if (useCustomClose_)
        return true;
    VODOpener* opener = webViewDelegate_ ? webViewDelegate_->opener() : nullptr;
    const bool loaded = webViewDelegate_ && webViewDelegate_->hasLoadedAtLeastOnce();
    if ((loaded || isExpandable_) && opener && opener->didOpenAnotherApplication()) {
        // The user comes back from what the ad opened: the ad stays, once.
        opener->setDidOpenAnotherApplication(false);
        return false;
    }
    return true;
}

// ---------------------------------------------- transparent presentation

void VODWebAppViewController::presentFrom(platform::ViewController* presenter)
{
    // Kept while the screen is shown; dismiss clears it.
    hostViewController_ = presenter;
    if (!transparentInterstitial_) {
        VODViewController::presentFrom(presenter);
        return;
    }
    // Set before viewWillAppear, so its configureView composes the transparent views.
    displayingAsTransparentInterstitial_ = true;
    auto* window = qobject_cast<QWidget*>(platform::Application::shared().keyWindow());
    // Falls back to the presenter's window when there is no key window.
    if (!window && presenter)
        window = presenter->view()->window();
    // No modal screen: the ad floats over the app. Being no presented
    // controller, it is told of its appearance here.
    viewWillAppear(false);
    // Without a window, the view is configured but placed nowhere, and viewDidAppear still runs.
    if (window) {
        view()->setParent(window);
        view()->QWidget::setVisible(true);
        view()->raise();
    }
    viewDidAppear(false);
}

void VODWebAppViewController::dismiss()
{
    hostViewController_ = nullptr;
    if (!displayingAsTransparentInterstitial_) {
        VODViewController::dismiss();
        return;
    }
    displayingAsTransparentInterstitial_ = false;
    // The presentation's status bar observer is dropped first.
    platform::NotificationCenter::defaultCenter().removeObserver(statusBarObserver_);
    statusBarObserver_ = 0;
    // viewWillDisappear runs before the fade and viewDidDisappear after it, the order a modal
    // screen would get.
    viewWillDisappear(false);
    QPointer<VODWebAppViewController> self(this);
    QPointer<VODWebView> web = webView_;
    // The web view fades out, and the view leaves the window only when the fade ends.
    platform::View::animate(kTransparentDismissFade,
                            [web] {
                                if (web)
                                    web->setAlpha(0);
                            },
                            [self](bool) {
                                if (!self)
                                    return;
                                self->view()->setParent(nullptr);
                                self->viewDidDisappear(false);
                                // Nobody presented it, so nobody else lets it go.
                                self->deleteLater();
                            });
}

void VODWebAppViewController::hideStatusBar()
{
    // A transparent interstitial leaves the status bar as the app has it.
    if (!transparentInterstitial_)
        VODViewController::hideStatusBar();
}

void VODWebAppViewController::restoreStatusBar()
{
    if (!transparentInterstitial_)
        VODViewController::restoreStatusBar();
}

QRectF VODWebAppViewController::frameOfSizeCenteredInFrame(const QSizeF& size, const QRectF& frame)
{
    // E.g. 320 x 480 centered in (0, 0, 568, 568) gives (124, 44, 320, 480).
    return QRectF(frame.x() + (frame.width() - size.width()) / 2, frame.y() + (frame.height() - size.height()) / 2,
                  size.width(), size.height());
}

QTransform VODWebAppViewController::transformForOrientation(int orientation)
{
    QTransform t;
    // Portrait and any unknown value give the identity transform.
    switch (orientation) {
    case platform::InterfaceOrientationPortraitUpsideDown:
        t.rotateRadians(M_PI);
        break;
    case platform::InterfaceOrientationLandscapeRight:
        t.rotateRadians(M_PI_2);
        break;
    case platform::InterfaceOrientationLandscapeLeft:
        t.rotateRadians(-M_PI_2);
        break;
    default:
        break;
    }
    return t;
}

QRectF VODWebAppViewController::transparentWebViewFrame() const
{
    const QRectF app = VODDevice::standardizedApplicationFrame();
    QSizeF size = app.size();
    // In landscape the application frame's sides swap, e.g. 320 x 460 becomes 460 x 320.
    if (platform::isLandscape(platform::Application::shared().statusBarOrientation()))
        size.transpose();
    // Without a content view, the rect is centered in a rect of its own size, so it lands at the
    // origin.
    const QRectF content = contentView_ ? contentView_->bounds() : QRectF(QPointF(0, 0), size);
    return frameOfSizeCenteredInFrame(size, content);
}

void VODWebAppViewController::composeTransparentInterstitialViewsForPresentation()
{
    platform::View* v = view();
    v->setBackgroundColor(platform::Color::clear());
    webView_->setBackgroundColor(platform::Color::clear());
    webView_->setOpaque(false);
    const QRectF app = VODDevice::standardizedApplicationFrame();
    v->setFrame(app);
    const QRectF screen = VODDevice::standardizedScreenBounds();
    // The content view is a square with the screen's longer side, so it covers the screen in
    // either orientation without resizing.
    const double side = qMax(screen.width(), screen.height());
    if (!contentView_) {
        contentView_ = new platform::View;
        contentView_->setBackgroundColor(platform::Color::clear());
    }
    contentView_->setFrame(frameOfSizeCenteredInFrame(QSizeF(side, side), v->bounds()));
    webView_->setFrame(transparentWebViewFrame());
    webView_->setHidden(false);
    contentView_->addSubview(webView_);
    // The button goes into the content view, above the web view.
    contentView_->addSubview(closeButton_);
    v->addSubview(contentView_);
    const int orientation = platform::Application::shared().statusBarOrientation();
    contentTransform_ = transformForOrientation(orientation);
    webView_->forceRotateToOrientation(interfaceOrientation());
    QPointer<VODWebAppViewController> self(this);
    // Any earlier observer is dropped, so only one is live.
    platform::NotificationCenter::defaultCenter().removeObserver(statusBarObserver_);
    statusBarObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        this, platform::Application::DidChangeStatusBarFrameNotification, [self](const platform::Notification&) {
            if (self)
                self->updateTransparentInterstitialOrientation();
        });
}

void VODWebAppViewController::updateTransparentInterstitialOrientation()
{
    if (!contentView_ || !webView_)
        return;
    const QRectF app = VODDevice::standardizedApplicationFrame();
    const QRectF webFrame = transparentWebViewFrame();
    const QRectF closeFrame = closeButtonFrameForContentFrame(webFrame);
    const int orientation = platform::Application::shared().statusBarOrientation();
    QPointer<VODWebAppViewController> self(this);
    // The view, content view, button and web view move together; their frames are computed before
    // the animation starts.
    platform::View::animate(kTransparentAnimation, [self, app, webFrame, closeFrame] {
        if (!self)
            return;
        self->view()->setFrame(app);
        QRectF content = self->contentView_->frame();
        // The content view keeps its size and is recentered on the new application frame.
        content.moveCenter(QPointF(app.width() / 2, app.height() / 2));
        self->contentView_->setFrame(content);
        if (self->closeButton_)
            self->closeButton_->setFrame(closeFrame);
        self->webView_->setFrame(webFrame);
    });
    contentTransform_ = transformForOrientation(orientation);
    webView_->didRotateToOrientation(interfaceOrientation());
}

void VODWebAppViewController::animateTransparentInterstitialPresentation()
{
    if (!contentView_)
        return;
    const QRectF app = VODDevice::standardizedApplicationFrame();
    // In portrait, the content starts one application height below its place and slides up.
    QPointF offset(0, app.height());
    switch (platform::Application::shared().statusBarOrientation()) {
    case platform::InterfaceOrientationPortraitUpsideDown:
        // Upside down, it comes from above; landscape right comes from the left, and landscape
        // left from the right.
        offset = QPointF(0, -app.height());
        break;
    case platform::InterfaceOrientationLandscapeRight:
        offset = QPointF(-app.width(), 0);
        break;
    case platform::InterfaceOrientationLandscapeLeft:
        offset = QPointF(app.width(), 0);
        break;
    default:
        break;
    }
    // The slide ends at the frame set when the transparent views were composed.
    const QRectF home = contentView_->frame();
    contentView_->setFrame(home.translated(offset));
    QPointer<platform::View> content = contentView_;
    platform::View::animate(kTransparentAnimation, [content, home] {
        if (content)
            content->setFrame(home);
    });
}
