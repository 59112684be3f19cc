/*
 * Maps each action name a page can send to the name of the Q_INVOKABLE handler below and gives
 * that table to the VODVMSGHandler base when constructed. Each handler takes the message's
 * arguments, reads its values through parametersFromArguments and, where it must answer or act on
 * the sending page, finds that page through webViewFromArguments. Handlers share no state.
 */
#include "ads/web/VODDefaultVMSGHandler.h"

#include "ads/core/VODClickTrackerCollection.h"
#include "ads/core/VODDevice.h"
#include "ads/core/VODGestureSignals.h"
#include "ads/web/VODNotificationCenter.h"
#include "ads/web/VODViewController.h"
#include "ads/web/VODWebView.h"
#include "platform/foundation/Log.h"
#include "platform/media/SystemSound.h"

VODVMSGHandler::ActionSelectors VODDefaultVMSGHandler::actionSelectorDictionary()
{
    // A function-local static, so the table is built once, even when handlers are made on several
    // threads, and every handler gets the same entries.
    static const ActionSelectors table{
        {QStringLiteral("httpTrack"), "didReceiveTrackHTTPNotification"},
        {QStringLiteral("log"), "didReceiveLogNotification"},
        {QStringLiteral("touch"), "didReceiveTouchNotification"},
        {QStringLiteral("vibrate"), "didReceiveVibrateNotification"},
        {QStringLiteral("canOpenURLs"), "didReceiveCanOpenURLsNotification"},
        {QStringLiteral("close"), "didReceiveCloseNotification"},
    };
    return table;
}

VODDefaultVMSGHandler::VODDefaultVMSGHandler(QObject* parent) : VODVMSGHandler(actionSelectorDictionary(), parent) {}

qint64 VODDefaultVMSGHandler::integerForKey(const QString& key, const QVariantMap& dictionary, qint64 defaultValue)
{
    bool ok = false;
    // Missing keys and text that is not a whole number fall back to the default: " 42 " gives 42,
    // while "4.2", "abc" or an absent key give defaultValue.
    const qint64 value = dictionary.value(key).toString().trimmed().toLongLong(&ok);
    return ok ? value : defaultValue;
}

void VODDefaultVMSGHandler::didReceiveTrackHTTPNotification(const QVariantMap& arguments)
{
    const QString u = parametersFromArguments(arguments).value(QStringLiteral("u")).toString();
    // A message with no "u", or an empty one, tracks nothing.
    if (!u.isEmpty())
        VODClickTrackerCollection::sharedInstance().trackURL(QUrl(u));
}

void VODDefaultVMSGHandler::didReceiveLogNotification(const QVariantMap& arguments)
{
    // The page's text is the line itself, never a format.
    platform::consoleLog(parametersFromArguments(arguments).value(QStringLiteral("string")).toString());
}

void VODDefaultVMSGHandler::didReceiveTouchNotification(const QVariantMap& arguments)
{
    const QVariantMap parameters = parametersFromArguments(arguments);
    // Each coordinate the page left out or sent as a non-integer reaches vod_htg as -1.
    vod_htg(intptr_t(integerForKey(QStringLiteral("tx"), parameters, -1)),
            intptr_t(integerForKey(QStringLiteral("ty"), parameters, -1)),
            intptr_t(integerForKey(QStringLiteral("td"), parameters, -1)));
}

void VODDefaultVMSGHandler::didReceiveVibrateNotification(const QVariantMap&)
{
    platform::SystemSound::play(platform::SystemSound::Vibrate);
}

void VODDefaultVMSGHandler::didReceiveCanOpenURLsNotification(const QVariantMap& arguments)
{
    // Comma-separated with empty parts kept, so "a,,b" gives three entries; the answer is posted
    // back as "openableURLs" to the page that asked.
    const QStringList urls = parametersFromArguments(arguments).value(QStringLiteral("urls")).toString().split(QLatin1Char(','));
    VODNotificationCenter::defaultCenter().postJSNotification(QStringLiteral("openableURLs"), VODDevice::canOpenURLs(urls),
                                                              webViewFromArguments(arguments));
}

void VODDefaultVMSGHandler::didReceiveCloseNotification(const QVariantMap& arguments)
{
    VODWebView* view = webViewFromArguments(arguments);
    // Ignored when the sending page has no web view or its controller is not a VODViewController.
    if (auto* controller = view ? qobject_cast<VODViewController*>(view->viewController()) : nullptr)
        controller->relinquishScreen();
}
