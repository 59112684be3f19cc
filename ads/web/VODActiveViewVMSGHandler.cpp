/*
 * Handles the viewability page's "visibilityChanged" and "untrackActiveViewUnit" messages, using
 * the action table that maps each to the method of that name. Each handler acts on the web view
 * that the message's arguments identify.
 */
#include "ads/web/VODActiveViewVMSGHandler.h"

#include "ads/web/VODWebView.h"

VODVMSGHandler::ActionSelectors VODActiveViewVMSGHandler::actionSelectorDictionary()
{
    static const ActionSelectors table{
        {QStringLiteral("visibilityChanged"), "didReceiveActiveViewVisibilityChangedNotification"},
        {QStringLiteral("untrackActiveViewUnit"), "didReceiveActiveViewUntrackActiveViewNotification"},
    };
    return table;
}

VODActiveViewVMSGHandler::VODActiveViewVMSGHandler(QObject* parent) : VODVMSGHandler(actionSelectorDictionary(), parent) {}

void VODActiveViewVMSGHandler::didReceiveActiveViewVisibilityChangedNotification(const QVariantMap& arguments)
{
    VODWebView* view = webViewFromArguments(arguments);
    if (!view)
        return;
    // Only the string "1" counts as visible; any other or missing value sets not visible.
    view->setActiveViewVisibility(parametersFromArguments(arguments).value(QStringLiteral("isVisible")).toString() ==
                                  QLatin1String("1"));
    // The observer is told after the flag is set, so it reads the new value.
    if (VODWebViewActiveViewMonitoring* observer = view->activeViewObserver())
        observer->webViewDidChangeActiveViewVisibility(view);
}

void VODActiveViewVMSGHandler::didReceiveActiveViewUntrackActiveViewNotification(const QVariantMap& arguments)
{
    // A message that names no web view is ignored.
    if (VODWebView* view = webViewFromArguments(arguments))
        view->setActiveViewUnloadPingReceived(true);
}
