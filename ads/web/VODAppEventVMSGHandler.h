#pragma once
#include "ads/web/VODVMSGHandler.h"

#include <QPointer>

class VODSlot;

// The ad's app events ("appEvent"), handed to the slot's owner.
class VODAppEventVMSGHandler : public VODVMSGHandler {
    Q_OBJECT
public:
    static ActionSelectors actionSelectorDictionary();
    explicit VODAppEventVMSGHandler(VODSlot* slot, QObject* parent = nullptr);

    VODSlot* slot() const;

    Q_INVOKABLE void didReceiveAppEventNotification(const QVariantMap& arguments);

private:
    QPointer<QObject> slot_;
};
