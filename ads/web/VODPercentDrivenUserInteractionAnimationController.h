#pragma once
#include "ads/web/VODViewControllerFullScreenSwipeAnimation.h"

#include "platform/foundation/WeakDelegate.h"
#include "platform/ui/ViewControllerTransitioning.h"

#include <QObject>
#include <QPointer>

namespace platform {
class PanGestureRecognizer;
}
class VODPercentDrivenUserInteractionAnimationController;

// Hears how a swipe ended: the sheet comes (finish) or goes back (cancel).
class VODPercentDrivenUserInteractionAnimationControllerDelegate {
public:
    virtual ~VODPercentDrivenUserInteractionAnimationControllerDelegate() = default;
    virtual void animationControllerDidFinishAnimationTransition(VODPercentDrivenUserInteractionAnimationController&) = 0;
    virtual void animationControllerDidCancelAnimationTransition(VODPercentDrivenUserInteractionAnimationController&) = 0;
};

// The slot's swipe transitions: hands the swipe animation to the platform
// for the sheet's presentation and dismissal, and moves a presentation
// with the finger. A presentation is always pulled by a pan; a dismissal
// (the sheet's own button) runs by itself.
class VODPercentDrivenUserInteractionAnimationController : public QObject,
                                                           public platform::PercentDrivenInteractiveTransition,
                                                           public platform::ViewControllerTransitioningDelegate {
    Q_OBJECT
public:
    // The animation is not owned.
    explicit VODPercentDrivenUserInteractionAnimationController(VODViewControllerFullScreenSwipeAnimation* animation,
                                                                QObject* parent = nullptr);

    VODViewControllerFullScreenSwipeAnimation* animation() const { return animation_; }
    VODPercentDrivenUserInteractionAnimationControllerDelegate* delegate() const { return delegate_.get(); }
    void setDelegate(VODPercentDrivenUserInteractionAnimationControllerDelegate* d) { delegate_.set(d); }

    // The pan's changes, end and cancellation (its start is the slot's).
    void handlePanGesture(platform::PanGestureRecognizer& recognizer);

    // How far the finger has pulled the sheet: the share of the way from
    // where the pan began to the screen's far edge, in [0, 1]. A pan that
    // began at that edge has no way to go: 0.
    static double progressForTouchY(int direction, double touchY, double startY, double screenHeight);
    // Whether a pan let go with this vertical speed brings the transition
    // to its end.
    static bool shouldFinishWithVelocityY(int direction, bool presenting, double velocityY);

    // platform::ViewControllerTransitioningDelegate
    platform::ViewControllerAnimatedTransitioning* animationControllerForPresentedController(
        platform::ViewController* presented, platform::ViewController* presenting,
        platform::ViewController* source) override;
    platform::ViewControllerAnimatedTransitioning* animationControllerForDismissedController(
        platform::ViewController* dismissed) override;
    platform::ViewControllerInteractiveTransitioning* interactionControllerForPresentation(
        platform::ViewControllerAnimatedTransitioning* animator) override;

private:
    QPointer<VODViewControllerFullScreenSwipeAnimation> animation_;
    platform::WeakDelegate<VODPercentDrivenUserInteractionAnimationControllerDelegate> delegate_;
};
