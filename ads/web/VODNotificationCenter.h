#pragma once
#include "platform/foundation/NotificationCenter.h"

#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <optional>

class VODWebView;

// The SDK's own notification centre for what pages say: their messages and
// the web events of the ad web views ("didReceiveWebAction",
// "webViewDidFinishLoad", ...). Pages cannot reach the app's centre through
// it; the SDK's life-cycle and full-screen notifications stay on the
// platform's default centre. It also sends notifications into pages as
// calls of the page function VURE_ReceiveMessage.
class VODNotificationCenter : public platform::NotificationCenter {
public:
    static VODNotificationCenter& defaultCenter();

    // Posts the message of a "vmsg" URL (named after the message, the
    // parameters as user info) on the calling thread; nothing for a URL
    // that is no message.
    void postNotificationFromURL(const QUrl& url, const void* object);
    // The same after the delay (negative counts as 0), on the main thread.
    void postNotificationFromURL(const QUrl& url, const void* object, double delay);
    // Builds the page call now and evaluates it in the web view on a later
    // turn of the main loop; the result is ignored.
    void postJSNotification(const QString& name, const std::optional<QVariantMap>& userInfo, VODWebView* webView);
    // "VURE_ReceiveMessage('<name>', <compact JSON>);", or with the name
    // alone when there is no user info. The name is not escaped.
    static QString JSCommandForNotificationName(const QString& name, const std::optional<QVariantMap>& userInfo);
};
