/*
 * Dispatches notification URLs from a web view to handler methods by name. handleRequest parses
 * the URL and packs the notification and the web view into an argument map. It then invokes the
 * method that the selector table maps the notification's name to, and those methods read the map
 * back through the helpers here.
 */
#include "ads/web/VODVMSGHandler.h"

#include "ads/core/VODMacros.h"
#include "ads/web/VODWebView.h"

VODVMSGHandler::VODVMSGHandler(const ActionSelectors& actionSelectors, QObject* parent)
    : QObject(parent), actionSelectors_(actionSelectors)
{
}

VODVMSGHandler::~VODVMSGHandler() = default;

bool VODVMSGHandler::handleRequest(const QUrl& requestURL, VODWebView* webView)
{
    // False for other URLs and also for notification URLs that fail to parse, so the caller treats
    // both as not handled.
    if (!VODNotification::isNotificationURL(requestURL))
        return false;
    const std::optional<VODNotification> note = VODNotification::initWithNotificationURL(requestURL);
    if (!note)
        return false;
    QVariantMap arguments{{QStringLiteral("note"), QVariant::fromValue(*note)}};
    // The web view is stored as a QObject pointer, which webViewFromArguments casts back; a null
    // web view leaves the key out.
    if (webView)
        arguments.insert(QStringLiteral("webView"), QVariant::fromValue(static_cast<QObject*>(webView)));
    return performAction(actionSelectors_, note->name(), arguments);
}

bool VODVMSGHandler::performAction(const ActionSelectors& table, const QString& key, const QVariantMap& arguments)
{
    const auto it = table.constFind(key);
    // An unknown name is not handled; otherwise the result is whatever the invocation reports.
    if (it == table.cend())
        return false;
    return VODNSObjectPerformSelectorWithObject(this, it->constData(), arguments);
}

VODWebView* VODVMSGHandler::webViewFromArguments(const QVariantMap& arguments)
{
    // A missing key, or an object of another class, gives null.
    return qobject_cast<VODWebView*>(arguments.value(QStringLiteral("webView")).value<QObject*>());
}

std::optional<VODNotification> VODVMSGHandler::noteFromArguments(const QVariantMap& arguments)
{
    const QVariant note = arguments.value(QStringLiteral("note"));
    if (!note.canConvert<VODNotification>())
        return std::nullopt;
    return note.value<VODNotification>();
}

QVariantMap VODVMSGHandler::parametersFromArguments(const QVariantMap& arguments)
{
    const std::optional<VODNotification> note = noteFromArguments(arguments);
    // With no note there are no parameters: an empty map.
    return note ? note->parameters() : QVariantMap();
}
