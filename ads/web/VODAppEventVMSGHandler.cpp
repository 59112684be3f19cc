/*
 * Hands the ad's "appEvent" messages to the slot's delegate, with the event name and optional info
 * taken from the message parameters.
 */
#include "ads/web/VODAppEventVMSGHandler.h"

#include "ads/core/VODSlot.h"

VODVMSGHandler::ActionSelectors VODAppEventVMSGHandler::actionSelectorDictionary()
{
    static const ActionSelectors table{{QStringLiteral("appEvent"), "didReceiveAppEventNotification"}};
    return table;
}

VODAppEventVMSGHandler::VODAppEventVMSGHandler(VODSlot* slot, QObject* parent)
    : VODVMSGHandler(actionSelectorDictionary(), parent), slot_(slot)
{
}

VODSlot* VODAppEventVMSGHandler::slot() const { return qobject_cast<VODSlot*>(slot_.data()); }

void VODAppEventVMSGHandler::didReceiveAppEventNotification(const QVariantMap& arguments)
{
    const QVariantMap parameters = parametersFromArguments(arguments);
    const QString name = parameters.value(QStringLiteral("name")).toString();
    VODSlot* s = slot();
    // An event is dropped when it has no name, the slot is gone, or the slot has no delegate.
    if (name.isEmpty() || !s || !s->slotDelegate())
        return;
    const QVariant info = parameters.value(QStringLiteral("info"));
    // A missing info parameter becomes nullopt; one that is present is passed as a string.
    s->slotDelegate()->slotDidReceiveAppEvent(*s, name, info.isValid() ? std::optional<QString>(info.toString()) : std::nullopt);
}
