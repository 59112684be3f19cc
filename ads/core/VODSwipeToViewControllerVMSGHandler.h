#pragma once
#include "ads/web/VODVMSGHandler.h"

#include <QPointer>

class VODSlot;

// The creative's swipe-to-store messages: they set the direction and
// dragging of the slot's current ad and switch the feature on and off.
class VODSwipeToViewControllerVMSGHandler : public VODVMSGHandler {
    Q_OBJECT
public:
    static ActionSelectors actionSelectorDictionary();
    explicit VODSwipeToViewControllerVMSGHandler(VODSlot* slot, QObject* parent = nullptr);

    VODSlot* slot() const;

    Q_INVOKABLE void enableSwipeToViewController(const QVariantMap& arguments);
    Q_INVOKABLE void disableSwipeToViewController(const QVariantMap& arguments);

private:
    QPointer<QObject> slot_;
};
