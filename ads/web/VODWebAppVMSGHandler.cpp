/*
 * Maps two page messages to methods that change the VODWebAppViewController behind the message's
 * web view.
 */
#include "ads/web/VODWebAppVMSGHandler.h"

#include "ads/web/VODWebAppViewController.h"
#include "ads/web/VODWebView.h"

VODVMSGHandler::ActionSelectors VODWebAppVMSGHandler::actionSelectorDictionary()
{
    // Built once. Each value must be the exact name of a Q_INVOKABLE method below, because the
    // base class runs the method by name.
    static const ActionSelectors table{
        {QStringLiteral("customClose"), "configureCustomCloseButtonWithArguments"},
        {QStringLiteral("setInterstitialProperties"), "updateInterstitialPropertiesWithArguments"},
    };
    return table;
}

VODWebAppVMSGHandler::VODWebAppVMSGHandler(QObject* parent) : VODVMSGHandler(actionSelectorDictionary(), parent) {}

VODWebAppViewController* VODWebAppVMSGHandler::controllerFromArguments(const QVariantMap& arguments)
{
    VODWebView* view = webViewFromArguments(arguments);
    // Null when there is no web view or when its controller is of another kind.
    return view ? qobject_cast<VODWebAppViewController*>(view->viewController()) : nullptr;
}

void VODWebAppVMSGHandler::configureCustomCloseButtonWithArguments(const QVariantMap& arguments)
{
    if (VODWebAppViewController* controller = controllerFromArguments(arguments))
        controller->setUseCustomClose(parametersFromArguments(arguments).value(QStringLiteral("custom_close")).toString() ==
                                      QLatin1String("1"));
}

void VODWebAppVMSGHandler::updateInterstitialPropertiesWithArguments(const QVariantMap& arguments)
{
    VODWebAppViewController* controller = controllerFromArguments(arguments);
    const QVariant transparent = parametersFromArguments(arguments).value(QStringLiteral("transparentBackground"));
    // A missing key leaves the setting as it was.
    if (!controller || !transparent.isValid())
        return;
    // Once the screen is up its presentation is fixed.
    if (controller->isViewLoaded() && controller->view()->parentWidget())
        return;
    // "1" makes the screen transparent; any other value makes it opaque.
    controller->setTransparentInterstitial(transparent.toString() == QLatin1String("1"));
}
