/*
 * Runs one full-screen ad presentation from start to end. presentFromViewController takes the
 * screen: it sets up the status bar, a keep-awake claim, the slot callbacks and a foreground
 * observer, then presents. viewDidAppear turns touches back on, and relinquishScreen gives
 * everything back and dismisses. wasPresentedFromViewController_ guards both ends, so each runs
 * once per presentation. A QPointer check follows each callback or notification, because a
 * listener may delete the controller in the middle of a call. A controller presented by another
 * VODViewController only presents itself.
 */
#include "ads/web/VODViewController.h"

#include "ads/core/VODAd.h"
#include "ads/core/VODMacros.h"
#include "ads/core/VODSlot.h"
#include "ads/core/VODStatisticDictionary.h"
#include "platform/foundation/Dispatch.h"

#include <QTimer>

namespace {
// Delay after presentation after which viewDidAppear is called if the platform has not called it
// yet.
constexpr int kAppearanceFallbackMs = 600;
}

VODViewController::VODViewController(QObject* parent) : platform::ViewController(parent)
{
    // Code 1: every orientation is allowed.
    supportedOrientations_ = 1;
    setModalTransitionStyle(platform::ModalTransitionStyleCoverVertical);
}

VODViewController::~VODViewController()
{
    stopObservingForeground();
    // A claim still held here means the screen went away without relinquishScreen; releasing it
    // lets the screen sleep again.
    if (keepAwake_) {
        platform::Application::shared().removeKeepAwakeClaim(keepAwake_);
        keepAwake_ = 0;
    }
    // The slot hears of the end of an episode it heard begin.
    if (toldSlot_) {
        if (VODSlot* s = slot())
            s->adDidDismissScreen();
    }
}

void VODViewController::viewDidLoad()
{
    platform::View* v = view();
    v->setBackgroundColor(platform::Color::black());
}

VODSlot* VODViewController::slot() const
{
    return qobject_cast<VODSlot*>(slot_.data());
}

void VODViewController::setSlot(VODSlot* slot)
{
    slot_ = slot;
}

void VODViewController::setSupportedOrientations(int code)
{
    // A code of 0 keeps the current value; any other value is stored as given, even one outside 1
    // to 3.
    if (code != 0)
        supportedOrientations_ = code;
}

bool VODViewController::shouldAutorotateToInterfaceOrientation(int orientation)
{
    // Codes 2 and 3 narrow the choice; 1 and any other value accept every orientation.
    switch (supportedOrientations_) {
    case 2:
        return orientation == platform::InterfaceOrientationPortrait;
    case 3:
        return orientation == platform::InterfaceOrientationLandscapeRight ||
               orientation == platform::InterfaceOrientationLandscapeLeft;
    default:
        return true;
    }
}

int VODViewController::supportedInterfaceOrientations()
{
    // The same codes, turned into the platform's mask; every code other than 2 and 3 answers as 1
    // does.
    switch (supportedOrientations_) {
    case 2:
        return 2;
    case 3:
        return 24;
    default:
        return 30;
    }
}

bool VODViewController::isFirstVODViewController() const
{
    // Also true when there is no presenter at all.
    return qobject_cast<VODViewController*>(parent()) == nullptr;
}

void VODViewController::presentFromViewController(platform::ViewController* presenter)
{
    if (!presenter) {
        VODMacros::pubLog(QStringLiteral("No UIViewController supplied to the ad. Cannot continue."));
        return;
    }
    if (wasPresentedFromViewController_)
        return; // already up
    // Touches stay off until viewDidAppear turns them back on.
    view()->setUserInteractionEnabled(false);
    // Drops any observer left from an earlier presentation, so only one is live.
    stopObservingForeground();
    QPointer<VODViewController> self(this);
    foregroundObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        this, platform::Application::WillEnterForegroundNotification,
        [self](const platform::Notification&) {
            if (self)
                self->appDidEnterForeground();
        },
        nullptr, &platform::DispatchQueue::main());
    // Set before the notification, so a listener that calls relinquishScreen finds a screen that
    // is up.
    wasPresentedFromViewController_ = true;
    platform::NotificationCenter::defaultCenter().post(kAdModalViewControllerWillPresentFullScreen, this);
    // A listener of the notification may have deleted this controller.
    if (!self)
        return;
    // Presented over another ad screen: this one leaves the slot, status bar and screen lock to
    // that screen.
    if (qobject_cast<VODViewController*>(presenter)) {
        presentFrom(presenter);
        return;
    }
    tookScreen_ = true;
    toldSlot_ = true;
    if (VODSlot* s = slot())
        s->adWillPresentScreen();
    if (!self)
        return;
    hideStatusBar();
    platform::Application& app = platform::Application::shared();
    // Read before the keep-awake claim is added, so it holds the app's own setting.
    publisherIdleTimerDisabled_ = app.isIdleTimerDisabled();
    if (!keepAwake_)
        keepAwake_ = app.addKeepAwakeClaim();
    scheduleAppearanceNotificationAndPresentFrom(presenter);
}

void VODViewController::scheduleAppearanceNotificationAndPresentFrom(platform::ViewController* presenter)
{
    if (!presenter)
        return;
    presentFrom(presenter);
    // If viewDidAppear does come as well, the touch check in viewDidAppear makes the second call
    // only set the flag.
    QTimer::singleShot(kAppearanceFallbackMs, this, [this] { viewDidAppear(false); });
}

void VODViewController::presentFrom(platform::ViewController* presenter)
{
    presenter->presentViewController(this, true);
}

void VODViewController::viewDidAppear(bool animated)
{
    // Touches off marks the first appearance of this presentation.
    if (!view()->isUserInteractionEnabled()) {
        platform::ViewController::viewDidAppear(animated);
        view()->setUserInteractionEnabled(true);
    }
    viewDidAppear_ = true;
}

void VODViewController::viewDidDisappear(bool animated)
{
    platform::ViewController::viewDidDisappear(animated);
    // The current absolute time in milliseconds, as a decimal number.
    const QVariant now = vod_decimalNumber(qint64(VODAbsoluteTime::absoluteTimeInMilliseconds()));
    VODSlot* s = slot();
    std::shared_ptr<VODAd> ad = s ? s->ad() : nullptr;
    if (std::shared_ptr<VODStatisticDictionary> stats = ad ? ad->statistics() : nullptr) {
        stats->setObject(now, QStringLiteral("tlanding_page_load_dismiss"), true);
        const QVariant click = stats->objectForKey(QStringLiteral("tclickcurr"));
        // With a click time in tclickcurr, the pair [click, now] is appended to the tclick list;
        // e.g. 1000 and then 4500 adds [1000, 4500].
        if (click.isValid() && !click.isNull())
            stats->addObjectToArrayWithKey(QVariantList{click, now}, QStringLiteral("tclick"), true);
    }
    viewDidAppear_ = false;
}

void VODViewController::relinquishScreen()
{
    // Only a screen that is up gives it back, and once.
    if (!wasPresentedFromViewController_)
        return;
    QPointer<VODViewController> self(this);
    if (isViewLoaded())
        view()->setUserInteractionEnabled(false);
    // Cleared before the slot hears of it, so a reentrant call returns at the top.
    wasPresentedFromViewController_ = false;
    stopObservingForeground();
    if (tookScreen_) {
        tookScreen_ = false;
        if (VODSlot* s = slot())
            s->adWillDismissScreen();
        // The slot's callback may have deleted this controller.
        if (!self)
            return;
        restoreStatusBar();
        if (keepAwake_) {
            platform::Application::shared().removeKeepAwakeClaim(keepAwake_);
            keepAwake_ = 0;
        }
    }
    // Dismissal comes after the status bar and claim are back, and the notification after the
    // dismissal.
    dismiss();
    if (!self)
        return;
    platform::NotificationCenter::defaultCenter().post(kAdModalViewControllerDidDismissFullScreen, this);
}

void VODViewController::dismiss()
{
    // Asks the presenter to take this screen down; with no presenter nothing happens.
    if (platform::ViewController* p = parent())
        p->dismissViewController(true);
}

void VODViewController::hideStatusBar()
{
    // Only the full-screen style 0 touches the status bar.
    if (modalPresentationStyle_ != 0)
        return;
    // Remembers whether the app had the bar hidden, so restoreStatusBar shows it only if it was
    // visible before.
    statusBarWasHidden_ = platform::Application::shared().isStatusBarHidden();
    if (!statusBarWasHidden_)
        platform::setStatusBarHidden(true, true);
}

void VODViewController::restoreStatusBar()
{
    if (!statusBarWasHidden_ && modalPresentationStyle_ == 0)
        platform::setStatusBarHidden(false, true);
}

void VODViewController::ensureStatusBarHidden()
{
    // Hides the bar again but keeps the remembered state. Say the app's bar was visible (false)
    // and this screen hid it. hideStatusBar alone would now record true, and restoreStatusBar
    // would never show the bar again.
    const bool was = statusBarWasHidden_;
    hideStatusBar();
    statusBarWasHidden_ = was;
}

void VODViewController::appDidEnterForeground()
{
    // A screen that stays only hides the status bar again, in case it came back.
    if (!shouldDismissOnAppClose()) {
        ensureStatusBarHidden();
        return;
    }
    auto* p = qobject_cast<VODViewController*>(parent());
    if (p && p->shouldDismissOnAppClose()) {
        // The parent takes the whole stack down.
        wasPresentedFromViewController_ = false;
        return;
    }
    QPointer<VODViewController> self(this);
    // Deferred to a later turn of the main queue; the QPointer drops the call if the controller is
    // gone by then.
    platform::DispatchQueue::main().async([self] {
        if (self)
            self->relinquishScreen();
    });
}

void VODViewController::stopObservingForeground()
{
    // A token of 0 means no observer is registered.
    if (foregroundObserver_) {
        platform::NotificationCenter::defaultCenter().removeObserver(foregroundObserver_);
        foregroundObserver_ = 0;
    }
}
