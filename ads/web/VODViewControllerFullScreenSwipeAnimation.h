#pragma once
#include "ads/web/VODAnimationContext.h"

#include "platform/ui/ViewControllerTransitioning.h"

#include <QObject>
#include <QPointer>
#include <QRectF>

#include <memory>

// Moves a full-screen screen (the store sheet) in and out with a vertical
// swipe, and, for a draggable ad, a picture of the ad with it: the sheet
// comes from above (top to bottom) or below (bottom to top) pushing the
// ad's picture off the screen, and a dismissal plays it back.
class VODViewControllerFullScreenSwipeAnimation : public QObject, public platform::ViewControllerAnimatedTransitioning {
    Q_OBJECT
public:
    // Nothing on systems without custom transitions.
    static std::unique_ptr<VODViewControllerFullScreenSwipeAnimation> init();

    int direction() const { return direction_; }
    void setDirection(int direction) { direction_ = direction; }
    // Where, in the window's points, the pan began.
    double startY() const { return startY_; }
    void setStartY(double y) { startY_ = y; }
    // The ad's view when the ad follows the finger, else nothing.
    QWidget* draggableView() const { return draggableView_; }
    void setDraggableView(QWidget* view) { draggableView_ = view; }
    double transitionDuration() const { return transitionDuration_; }
    void setTransitionDuration(double seconds) { transitionDuration_ = seconds; }
    bool presenting() const { return presenting_; }
    void setPresenting(bool presenting) { presenting_ = presenting; }
    QRectF draggableViewEndFrameAfterAnimation() const { return draggableViewEndFrameAfterAnimation_; }
    void setDraggableViewEndFrameAfterAnimation(const QRectF& r) { draggableViewEndFrameAfterAnimation_ = r; }
    QRectF animatedViewFrameBeforeAnimation() const { return animatedViewFrameBeforeAnimation_; }
    void setAnimatedViewFrameBeforeAnimation(const QRectF& r) { animatedViewFrameBeforeAnimation_ = r; }
    bool draggableViewShownOnPresentation() const { return draggableViewShownOnPresentation_; }
    void setDraggableViewShownOnPresentation(bool shown) { draggableViewShownOnPresentation_ = shown; }

    void willAnimatePresentation() { presenting_ = true; }
    void willAnimateDismissal() { presenting_ = false; }

    // platform::ViewControllerAnimatedTransitioning
    double transitionDuration(platform::ViewControllerContextTransitioning* context) override;
    void animateTransition(platform::ViewControllerContextTransitioning& context) override;

    // The plans; each also keeps what the dismissal will need.
    std::unique_ptr<VODAnimationContext> topToBottomPresentationAnimationContext(
        platform::ViewControllerContextTransitioning& context);
    std::unique_ptr<VODAnimationContext> bottomToTopPresentationAnimationContext(
        platform::ViewControllerContextTransitioning& context);
    std::unique_ptr<VODAnimationContext> restoringAnimationContext(platform::ViewControllerContextTransitioning& context);
    // Drops a picture whose frames do not have the ad's size (the ad was
    // scaled); true when it did.
    bool removeDraggableViewAnimationIfInvalidForAnimationContext(VODAnimationContext& plan);

private:
    VODViewControllerFullScreenSwipeAnimation() = default;
    std::unique_ptr<VODAnimationContext> presentationAnimationContext(platform::ViewControllerContextTransitioning& context,
                                                                      bool topToBottom);
    QRectF draggableViewFrameInContainer(QWidget* container) const;
    QSizeF draggableViewBoundsSize() const;

    int direction_ = 0;
    double startY_ = 0;
    QPointer<QWidget> draggableView_;
    double transitionDuration_ = 1.0;
    bool presenting_ = false;
    QRectF draggableViewEndFrameAfterAnimation_;
    QRectF animatedViewFrameBeforeAnimation_;
    bool draggableViewShownOnPresentation_ = false;
};
