#pragma once
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"

#include <QPointer>
#include <QRectF>

// The plan of one swipe animation: the screen whose view moves, and the
// picture of the ad that moves with it, each from a start to an end frame.
class VODAnimationContext {
public:
    VODAnimationContext() = default;
    VODAnimationContext(const VODAnimationContext&) = delete;
    VODAnimationContext& operator=(const VODAnimationContext&) = delete;

    platform::ViewController* animatedViewController() const { return animatedViewController_; }
    void setAnimatedViewController(platform::ViewController* c) { animatedViewController_ = c; }
    QRectF animatedViewStartFrame() const { return animatedViewStartFrame_; }
    void setAnimatedViewStartFrame(const QRectF& r) { animatedViewStartFrame_ = r; }
    QRectF animatedViewEndFrame() const { return animatedViewEndFrame_; }
    void setAnimatedViewEndFrame(const QRectF& r) { animatedViewEndFrame_ = r; }

    // Made for this animation; it goes with the plan unless the animation
    // put it on screen.
    platform::View* draggableViewScreenshot() const { return draggableViewScreenshot_; }
    void setDraggableViewScreenshot(platform::View* v) { draggableViewScreenshot_ = v; }
    QRectF draggableViewStartFrame() const { return draggableViewStartFrame_; }
    void setDraggableViewStartFrame(const QRectF& r) { draggableViewStartFrame_ = r; }
    QRectF draggableViewEndFrame() const { return draggableViewEndFrame_; }
    void setDraggableViewEndFrame(const QRectF& r) { draggableViewEndFrame_ = r; }

    ~VODAnimationContext()
    {
        if (draggableViewScreenshot_ && !draggableViewScreenshot_->parentWidget())
            delete draggableViewScreenshot_.data();
    }

private:
    QPointer<platform::ViewController> animatedViewController_;
    QRectF animatedViewStartFrame_, animatedViewEndFrame_;
    QPointer<platform::View> draggableViewScreenshot_;
    QRectF draggableViewStartFrame_, draggableViewEndFrame_;
};
