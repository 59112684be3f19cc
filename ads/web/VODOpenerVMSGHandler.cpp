#include "ads/web/VODOpenerVMSGHandler.h"

#include "ads/core/VODClickTrackerCollection.h"
#include "ads/core/VODSlot.h"
#include "ads/web/VODOpener.h"

VODVMSGHandler::ActionSelectors VODOpenerVMSGHandler::actionSelectorDictionary()
{
    static const ActionSelectors table{
        {QStringLiteral("click"), "didReceiveClickNotification"},
        {QStringLiteral("open"), "didReceiveOpenNotification"},
    };
    return table;
}

VODVMSGHandler::ActionSelectors VODOpenerVMSGHandler::subActionSelectorDictionary()
{
    static const ActionSelectors table{
        {QStringLiteral("browser"), "actionOpenBrowser"},
        {QStringLiteral("video"), "actionOpenBrowser"},
        {QStringLiteral("call"), "actionOpenApp"},
        {QStringLiteral("app"), "actionOpenApp"},
    };
    return table;
}

VODOpenerVMSGHandler::VODOpenerVMSGHandler(VODOpener* opener, QObject* parent)
    : VODVMSGHandler(actionSelectorDictionary(), parent), opener_(opener)
{
}

VODOpener* VODOpenerVMSGHandler::opener() const
{
    return opener_.data();
}

QUrl VODOpenerVMSGHandler::URLFromParams(const QVariantMap& parameters)
{
    const QVariant u = parameters.value(QStringLiteral("u"));
    return u.isValid() ? QUrl(u.toString()) : QUrl();
}

int VODOpenerVMSGHandler::orientationFromParams(const QVariantMap& parameters)
{
    const QString o = parameters.value(QStringLiteral("o")).toString();
    if (o == QLatin1String("p"))
        return 2;
    if (o == QLatin1String("l"))
        return 3;
    return 1;
}

bool VODOpenerVMSGHandler::shouldUseCustomClose(const QVariantMap& parameters)
{
    return parameters.value(QStringLiteral("custom_close")).toString() == QLatin1String("1");
}

void VODOpenerVMSGHandler::didReceiveClickNotification(const QVariantMap& arguments)
{
    QUrl url = URLFromParams(parametersFromArguments(arguments));
    if (url.isEmpty())
        return;
    if (VODSlot* slot = opener_ ? opener_->slot() : nullptr)
        url = slot->spamClickURLWithURL(url);
    VODClickTrackerCollection::sharedInstance().trackURL(url);
}

void VODOpenerVMSGHandler::didReceiveOpenNotification(const QVariantMap& arguments)
{
    const QString action = parametersFromArguments(arguments).value(QStringLiteral("a")).toString();
    const ActionSelectors table = subActionSelectorDictionary();
    if (!table.contains(action)) {
        actionOpenApp(arguments);
        return;
    }
    performAction(table, action, arguments);
}

void VODOpenerVMSGHandler::actionOpenBrowser(const QVariantMap& arguments)
{
    const QVariantMap parameters = parametersFromArguments(arguments);
    const QUrl url = URLFromParams(parameters);
    if (url.isEmpty() || !opener_)
        return;
    opener_->openBrowserToURL(url, orientationFromParams(parameters));
}

void VODOpenerVMSGHandler::actionOpenApp(const QVariantMap& arguments)
{
    QUrl url = URLFromParams(parametersFromArguments(arguments));
    if (url.isEmpty() || !opener_)
        return;
    if (VODSlot* slot = opener_->slot()) {
        slot->adWasClicked();
        url = slot->spamClickURLWithURL(url);
    }
    opener_->openApp(url);
}
