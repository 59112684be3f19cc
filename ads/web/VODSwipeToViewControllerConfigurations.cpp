/*
 * Builds the swipe settings from an ad response dictionary. Each field is kept only when its value
 * has the expected kind; otherwise the field keeps its default.
 */
#include "ads/web/VODSwipeToViewControllerConfigurations.h"

#include "ads/core/VODDevice.h"
#include "ads/core/VODMacros.h"

std::shared_ptr<VODSwipeToViewControllerConfigurations>
VODSwipeToViewControllerConfigurations::initWithSwipeConfigurations(const QVariantMap& configurations)
{
    // Systems older than major version 7 get no configuration at all.
    if (!VODDevice::isOSAtLeastMajor(7, 0, 0))
        return nullptr;
    std::shared_ptr<VODSwipeToViewControllerConfigurations> c(new VODSwipeToViewControllerConfigurations);
    const QVariant productID = configurations.value(QStringLiteral("app_store_product_id"));
    if (vod_isNumberValue(productID))
        c->swipeableInAppStoreProductID_ = productID;
    const QVariant rectangles = configurations.value(QStringLiteral("swipeable_rectangles"));
    if (rectangles.typeId() == QMetaType::QVariantList) {
        QList<QRectF> valid;
        // Non-map entries, and rectangles whose parsing sets a nonzero error code, are skipped;
        // for example, two valid entries out of three give a list of two.
        for (const QVariant& r : rectangles.toList()) {
            if (r.typeId() != QMetaType::QVariantMap)
                continue;
            platform::Error error;
            const QRectF rect = VODCGRectFromNSDictionary(r.toMap(), &error);
            if (error.code == 0)
                valid.append(rect);
        }
        // A list with no valid rectangle stays unset instead of becoming empty.
        if (!valid.isEmpty())
            c->swipeableRectangles_ = valid;
    }
    const QVariant metadata = configurations.value(QStringLiteral("swipe_event_creative_metadata"));
    if (metadata.typeId() == QMetaType::QVariantMap)
        c->swipeEventCreativeMetadata_ = metadata.toMap();
    const QVariant duration = configurations.value(QStringLiteral("swipe_animation_transition_duration"));
    // A zero, negative or non-numeric duration keeps the default of 1.0.
    if (vod_isNumberValue(duration) && duration.toDouble() > 0)
        c->swipeAnimationTransitionDuration_ = duration.toDouble();
    return c;
}
