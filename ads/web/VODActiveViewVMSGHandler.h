/*
 * Declares the handler for the viewability page's two messages, each method invoked under the name
 * its action table lists.
 */
#pragma once
#include "ads/web/VODVMSGHandler.h"

// Messages of the page that measures viewability.
class VODActiveViewVMSGHandler : public VODVMSGHandler {
    Q_OBJECT
public:
    // One static table, built once and shared by every instance.
    static ActionSelectors actionSelectorDictionary();
    explicit VODActiveViewVMSGHandler(QObject* parent = nullptr);

    Q_INVOKABLE void didReceiveActiveViewVisibilityChangedNotification(const QVariantMap& arguments);
    Q_INVOKABLE void didReceiveActiveViewUntrackActiveViewNotification(const QVariantMap& arguments);
};
