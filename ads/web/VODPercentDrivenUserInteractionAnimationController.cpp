/*
 * Turns a vertical pan into the progress of the sheet's presentation and, when the pan lets go,
 * finishes or cancels it by the pan's speed. The platform asks the transitioning-delegate methods
 * for an animator and gets the swipe animation, which is first told whether it presents or
 * dismisses. For a presentation it also asks for an interactor and gets this object, which
 * handlePanGesture then drives. The delegate hears the outcome only after the platform has been
 * told, and only if this object still exists.
 */
#include "ads/web/VODPercentDrivenUserInteractionAnimationController.h"

#include "ads/web/VODSwipeToViewControllerConfigurations.h"
#include "ads/web/VODViewControllerFullScreenSwipeAnimation.h"

#include "platform/ui/PanGestureRecognizer.h"
#include "platform/ui/ViewController.h"

#include <algorithm>

VODPercentDrivenUserInteractionAnimationController::VODPercentDrivenUserInteractionAnimationController(
    VODViewControllerFullScreenSwipeAnimation* animation, QObject* parent)
    : QObject(parent), animation_(animation)
{
}

double VODPercentDrivenUserInteractionAnimationController::progressForTouchY(int direction, double touchY, double startY,
                                                                            double screenHeight)
{
    // Top to bottom, the way is the screen below the pan's start; otherwise it is the height above
    // it. Example: screen 800, start 200, touch 500, top to bottom: (500 - 200) / 600 = 0.5.
    const bool down = direction == kVODSwipeDirectionTopToBottom;
    const double way = down ? screenHeight - startY : startY;
    // Written as !(way > 0) so that a zero, negative or NaN way gives 0 and the division below
    // never runs on it.
    if (!(way > 0))
        return 0.0;
    const double progress = (down ? touchY - startY : startY - touchY) / way;
    // A touch behind the start gives a negative share, which clamps to 0; one past the edge clamps
    // to 1.
    return progress >= 0 ? std::min(progress, 1.0) : 0.0;
}

bool VODPercentDrivenUserInteractionAnimationController::shouldFinishWithVelocityY(int direction, bool presenting,
                                                                                   double velocityY)
{
    // A presentation moves in the swipe's direction and a dismissal against it. A top-to-bottom
    // dismissal therefore finishes only on an upward, negative speed.
    const bool downwards = (direction == kVODSwipeDirectionTopToBottom) == presenting;
    return downwards ? velocityY > 0 : velocityY < 0;
}

void VODPercentDrivenUserInteractionAnimationController::handlePanGesture(platform::PanGestureRecognizer& recognizer)
{
    if (!animation_)
        return;
    switch (recognizer.state()) {
    case platform::GestureRecognizer::Changed:
        // The touch's vertical position is measured against where the animation says the pan
        // began.
        updateInteractiveTransition(progressForTouchY(animation_->direction(), recognizer.locationInView(nullptr).y(),
                                                      animation_->startY(), platform::screenBounds().height()));
        break;
    case platform::GestureRecognizer::Ended:
    case platform::GestureRecognizer::Cancelled: {
        // Only a transition that ran is told of.
        if (!hasInteractiveTransition())
            break;
        // A cancelled pan always goes back; an ended one finishes only when released moving the
        // way the transition goes.
        const bool finish = recognizer.state() == platform::GestureRecognizer::Ended &&
                            shouldFinishWithVelocityY(animation_->direction(), animation_->presenting(),
                                                      recognizer.velocityInView(nullptr).y());
        // Finishing or cancelling may lead to this controller's deletion. The guard keeps the
        // delegate call off a deleted object.
        QPointer<VODPercentDrivenUserInteractionAnimationController> self(this);
        if (finish)
            finishInteractiveTransition();
        else
            cancelInteractiveTransition();
        if (!self)
            break;
        if (auto* d = delegate()) {
            if (finish)
                d->animationControllerDidFinishAnimationTransition(*this);
            else
                d->animationControllerDidCancelAnimationTransition(*this);
        }
        break;
    }
    default:
        break;
    }
}

platform::ViewControllerAnimatedTransitioning*
VODPercentDrivenUserInteractionAnimationController::animationControllerForPresentedController(
    platform::ViewController*, platform::ViewController*, platform::ViewController*)
{
    // The animation is told which way it runs before it is handed out; with no animation, nothing
    // is handed out.
    if (animation_)
        animation_->willAnimatePresentation();
    return animation_;
}

platform::ViewControllerAnimatedTransitioning*
VODPercentDrivenUserInteractionAnimationController::animationControllerForDismissedController(platform::ViewController*)
{
    if (animation_)
        animation_->willAnimateDismissal();
    return animation_;
}

platform::ViewControllerInteractiveTransitioning*
VODPercentDrivenUserInteractionAnimationController::interactionControllerForPresentation(
    platform::ViewControllerAnimatedTransitioning*)
{
    // Presentations are driven by this object; this class offers no interactor for dismissals.
    return this;
}
