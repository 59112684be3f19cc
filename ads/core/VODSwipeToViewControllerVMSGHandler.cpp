/*
 * Handles two messages from the creative for a slot held weakly. Enabling reads the swipe
 * direction and draggability from the message parameters into the current ad's swipe settings,
 * then switches the feature on in the slot. Disabling switches it off and resets those settings.
 */
#include "ads/core/VODSwipeToViewControllerVMSGHandler.h"

#include "ads/core/VODSlot.h"
#include "ads/web/VODSwipeToViewControllerConfigurations.h"

VODVMSGHandler::ActionSelectors VODSwipeToViewControllerVMSGHandler::actionSelectorDictionary()
{
    // Built once; each action name is paired with the invokable method of the same name.
    static const ActionSelectors table{
        {QStringLiteral("enableSwipeToViewController"), "enableSwipeToViewController"},
        {QStringLiteral("disableSwipeToViewController"), "disableSwipeToViewController"},
    };
    return table;
}

VODSwipeToViewControllerVMSGHandler::VODSwipeToViewControllerVMSGHandler(VODSlot* slot, QObject* parent)
    : VODVMSGHandler(actionSelectorDictionary(), parent), slot_(slot)
{
}

// Null once the slot object is destroyed, or if it is not a VODSlot.
VODSlot* VODSwipeToViewControllerVMSGHandler::slot() const { return qobject_cast<VODSlot*>(slot_.data()); }

void VODSwipeToViewControllerVMSGHandler::enableSwipeToViewController(const QVariantMap& arguments)
{
    // The slot may be gone, and an ad without swipe settings has nothing
    // to switch on.
    VODSlot* s = slot();
    const std::shared_ptr<VODAd> ad = s ? s->ad() : nullptr;
    const auto configurations = ad ? ad->swipeToViewControllerConfigurations() : nullptr;
    if (!configurations)
        return;
    const QVariantMap parameters = parametersFromArguments(arguments);
    const QString direction = parameters.value(QStringLiteral("swipe_direction")).toString();
    // A missing direction, or any value other than the two named ones, gives no direction.
    configurations->setSwipeDirection(direction == QLatin1String("top_to_bottom")   ? kVODSwipeDirectionTopToBottom
                                      : direction == QLatin1String("bottom_to_top") ? kVODSwipeDirectionBottomToTop
                                                                                     : kVODSwipeDirectionNone);
    // Only the exact string "1" allows dragging.
    configurations->setAdDraggable(parameters.value(QStringLiteral("ad_draggable")).toString() == QLatin1String("1"));
    s->enableSwipeToViewController();
}

void VODSwipeToViewControllerVMSGHandler::disableSwipeToViewController(const QVariantMap&)
{
    VODSlot* s = slot();
    if (!s)
        return;
    // Switched off even when the ad has no swipe settings to reset.
    s->disableSwipeToViewController();
    const std::shared_ptr<VODAd> ad = s->ad();
    if (const auto configurations = ad ? ad->swipeToViewControllerConfigurations() : nullptr) {
        configurations->setSwipeDirection(kVODSwipeDirectionNone);
        configurations->setAdDraggable(false);
    }
}
