/*
 * Builds and runs the vertical swipe transition of a full-screen sheet. animateTransition stacks
 * the two views and asks a plan builder for a VODAnimationContext. It then animates the sheet's
 * frame together with a snapshot of the draggable ad, when there is one. The presentation plan
 * stores the picture's end frame, the sheet's start frame and whether a picture was shown. The
 * dismissal plan reads these back to play the motion in reverse, so a dismissal must follow a
 * presentation on the same object. The picture is removed once the animation ends.
 */
#include "ads/web/VODViewControllerFullScreenSwipeAnimation.h"

#include "ads/core/VODDevice.h"
#include "ads/web/VODSwipeToViewControllerConfigurations.h"

using platform::TransitionContextFromViewController;
using platform::TransitionContextToViewController;

std::unique_ptr<VODViewControllerFullScreenSwipeAnimation> VODViewControllerFullScreenSwipeAnimation::init()
{
    // Null below major version 7, so callers get no custom transition.
    if (!VODDevice::isOSAtLeastMajor(7, 0, 0))
        return nullptr;
    return std::unique_ptr<VODViewControllerFullScreenSwipeAnimation>(new VODViewControllerFullScreenSwipeAnimation);
}

double VODViewControllerFullScreenSwipeAnimation::transitionDuration(platform::ViewControllerContextTransitioning*)
{
    // The stored duration, whatever the context.
    return transitionDuration_;
}

void VODViewControllerFullScreenSwipeAnimation::animateTransition(platform::ViewControllerContextTransitioning& context)
{
    platform::ViewController* from = context.viewControllerForKey(TransitionContextFromViewController);
    platform::ViewController* to = context.viewControllerForKey(TransitionContextToViewController);
    QWidget* container = context.containerView();
    // Without both controllers and a container there is nothing to move, so the transition reports
    // failure.
    if (!from || !to || !container) {
        context.completeTransition(false);
        return;
    }
    // The moving view lies on top.
    if (presenting_) {
        platform::addSubviewTo(container, from->view());
        platform::addSubviewTo(container, to->view());
    } else {
        platform::addSubviewTo(container, to->view());
        platform::addSubviewTo(container, from->view());
    }
    std::unique_ptr<VODAnimationContext> plan;
    // Dismissal plays the presentation back. When presenting, direction_ picks the side, and any
    // direction other than top to bottom comes from below.
    if (!presenting_)
        plan = restoringAnimationContext(context);
    else if (direction_ == kVODSwipeDirectionTopToBottom)
        plan = topToBottomPresentationAnimationContext(context);
    else
        plan = bottomToTopPresentationAnimationContext(context);

    QList<platform::FrameChange> changes;
    QPointer<platform::View> picture = plan->draggableViewScreenshot();
    // The picture, if any, goes above both views and starts where the ad is.
    if (picture) {
        picture->setFrame(plan->draggableViewStartFrame());
        platform::addSubviewTo(container, picture);
        changes.append({picture, plan->draggableViewEndFrame()});
    }
    if (platform::ViewController* moving = plan->animatedViewController()) {
        moving->view()->setFrame(plan->animatedViewStartFrame());
        changes.append({moving->view(), plan->animatedViewEndFrame()});
    }
    platform::ViewControllerContextTransitioning* c = &context;
    // Both frame changes run in one animation with the same duration.
    context.animateFrames(transitionDuration(&context), changes, [c, picture](bool) {
        // The picture belongs to this transition only: the ad itself shows
        // again where it rests.
        if (picture) {
            picture->setHidden(true);
            picture->deleteLater();
        }
        // Reports success unless the transition was cancelled.
        c->completeTransition(!c->transitionWasCancelled());
    });
}

std::unique_ptr<VODAnimationContext> VODViewControllerFullScreenSwipeAnimation::topToBottomPresentationAnimationContext(
    platform::ViewControllerContextTransitioning& context)
{
    return presentationAnimationContext(context, true);
}

std::unique_ptr<VODAnimationContext> VODViewControllerFullScreenSwipeAnimation::bottomToTopPresentationAnimationContext(
    platform::ViewControllerContextTransitioning& context)
{
    return presentationAnimationContext(context, false);
}

std::unique_ptr<VODAnimationContext> VODViewControllerFullScreenSwipeAnimation::presentationAnimationContext(
    platform::ViewControllerContextTransitioning& context, bool topToBottom)
{
    auto plan = std::make_unique<VODAnimationContext>();
    // The presented controller is the one that moves.
    plan->setAnimatedViewController(context.viewControllerForKey(TransitionContextToViewController));
    QWidget* container = context.containerView();
    const QRectF bounds = platform::boundsInPoints(container);
    const double height = bounds.height();
    double sheetY = 0;
    if (draggableView_) {
        // The ad's frame in container points, e.g. (0, 400, 320, 50) in a container 568 points
        // high.
        const QRectF r = draggableViewFrameInContainer(container);
        QRectF end = r;
        // Pushed off the screen by the sheet, which touches its far edge.
        end.moveTop(topToBottom ? height : -r.height());
        plan->setDraggableViewScreenshot(platform::SnapshotView::snapshotOf(draggableView_));
        plan->setDraggableViewStartFrame(r);
        plan->setDraggableViewEndFrame(end);
        draggableViewEndFrameAfterAnimation_ = end;
        draggableViewShownOnPresentation_ = true;
        // The sheet starts edge to edge with the ad and travels the same distance. Top to bottom,
        // the sheet goes from 400 - 568 = -168 to 0 while the ad goes from 400 to 568. Bottom to
        // top, the sheet goes from 450 to 0 while the ad goes from 400 to -50.
        sheetY = topToBottom ? r.y() - height : r.y() + r.height();
    }
    if (removeDraggableViewAnimationIfInvalidForAnimationContext(*plan) || !draggableView_) {
        // The sheet's edge starts at the finger.
        sheetY = topToBottom ? startY_ - height : startY_;
        draggableViewShownOnPresentation_ = false;
    }
    const QRectF start(bounds.x(), sheetY, bounds.width(), bounds.height());
    // Kept so the dismissal can send the sheet back here.
    animatedViewFrameBeforeAnimation_ = start;
    plan->setAnimatedViewStartFrame(start);
    // The sheet always ends filling the container.
    plan->setAnimatedViewEndFrame(bounds);
    return plan;
}

std::unique_ptr<VODAnimationContext> VODViewControllerFullScreenSwipeAnimation::restoringAnimationContext(
    platform::ViewControllerContextTransitioning& context)
{
    auto plan = std::make_unique<VODAnimationContext>();
    platform::ViewController* sheet = context.viewControllerForKey(TransitionContextFromViewController);
    plan->setAnimatedViewController(sheet);
    // The picture is played back only when the presentation showed one; it moves from where the
    // presentation left it back onto the ad.
    if (draggableView_ && draggableViewShownOnPresentation_) {
        plan->setDraggableViewScreenshot(platform::SnapshotView::snapshotOf(draggableView_));
        plan->setDraggableViewStartFrame(draggableViewEndFrameAfterAnimation_);
        plan->setDraggableViewEndFrame(draggableViewFrameInContainer(context.containerView()));
    } else if (!draggableView_) {
        removeDraggableViewAnimationIfInvalidForAnimationContext(*plan);
    }
    // The sheet moves from where it is now, possibly a dragged position, back to its start frame;
    // with no sheet it starts from an empty rect.
    plan->setAnimatedViewStartFrame(sheet ? sheet->view()->frame() : QRectF());
    plan->setAnimatedViewEndFrame(animatedViewFrameBeforeAnimation_);
    return plan;
}

bool VODViewControllerFullScreenSwipeAnimation::removeDraggableViewAnimationIfInvalidForAnimationContext(
    VODAnimationContext& plan)
{
    const QSizeF size = draggableViewBoundsSize();
    // The picture is kept only when both frames have the ad's current bounds size.
    if (plan.draggableViewStartFrame().size() == size && plan.draggableViewEndFrame().size() == size)
        return false;
    if (platform::View* picture = plan.draggableViewScreenshot()) {
        plan.setDraggableViewScreenshot(nullptr);
        // A picture not yet in a view tree has no parent to delete it.
        if (!picture->parentWidget())
            delete picture;
    }
    plan.setDraggableViewStartFrame(QRectF());
    plan.setDraggableViewEndFrame(QRectF());
    // Cleared so a later dismissal does not reuse the frame.
    draggableViewEndFrameAfterAnimation_ = QRectF();
    return true;
}

QRectF VODViewControllerFullScreenSwipeAnimation::draggableViewFrameInContainer(QWidget* container) const
{
    if (!draggableView_)
        return QRectF();
    // The ad's own origin converted to the container's coordinates, with the ad's bounds size.
    return QRectF(platform::convertPoint(QPointF(0, 0), draggableView_, container), draggableViewBoundsSize());
}

QSizeF VODViewControllerFullScreenSwipeAnimation::draggableViewBoundsSize() const
{
    // Zero size when there is no draggable view.
    return draggableView_ ? platform::boundsInPoints(draggableView_).size() : QSizeF(0, 0);
}
