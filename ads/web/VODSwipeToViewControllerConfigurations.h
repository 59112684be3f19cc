#pragma once
#include <QList>
#include <QRectF>
#include <QVariant>
#include <QVariantMap>

#include <memory>
#include <optional>

// Swipe directions of the swipe-to-store feature.
enum VODSwipeDirection {
    kVODSwipeDirectionNone = 0,
    kVODSwipeDirectionTopToBottom = 1,
    kVODSwipeDirectionBottomToTop = 2,
};

// How an ad lets the user swipe a store sheet over the app: read from the
// ad response; the page switches direction and dragging with its messages.
class VODSwipeToViewControllerConfigurations {
public:
    // Nothing on systems without the feature. A value of the wrong kind
    // counts as missing.
    static std::shared_ptr<VODSwipeToViewControllerConfigurations>
    initWithSwipeConfigurations(const QVariantMap& configurations);

    // A number, or invalid.
    QVariant swipeableInAppStoreProductID() const { return swipeableInAppStoreProductID_; }
    // The areas a swipe may start in; nothing when none is valid.
    std::optional<QList<QRectF>> swipeableRectangles() const { return swipeableRectangles_; }
    std::optional<QVariantMap> swipeEventCreativeMetadata() const { return swipeEventCreativeMetadata_; }
    // Seconds; 1.0 when missing or not positive.
    double swipeAnimationTransitionDuration() const { return swipeAnimationTransitionDuration_; }
    int swipeDirection() const { return swipeDirection_; }
    void setSwipeDirection(int direction) { swipeDirection_ = direction; }
    bool isAdDraggable() const { return adDraggable_; }
    void setAdDraggable(bool on) { adDraggable_ = on; }

private:
    VODSwipeToViewControllerConfigurations() = default;

    QVariant swipeableInAppStoreProductID_;
    std::optional<QList<QRectF>> swipeableRectangles_;
    std::optional<QVariantMap> swipeEventCreativeMetadata_;
    double swipeAnimationTransitionDuration_ = 1.0;
    int swipeDirection_ = kVODSwipeDirectionNone;
    bool adDraggable_ = false;
};
