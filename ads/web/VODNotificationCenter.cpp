/*
 * A single shared centre, made on first use, posts the messages of "vmsg" URLs to native
 * observers. It also turns notifications meant for pages into script calls, which are evaluated in
 * a web view on a later main-loop turn.
 */
#include "ads/web/VODNotificationCenter.h"

#include "ads/core/NSDictionary+VODJSONAdditions.h"
#include "ads/web/VODNotification.h"
#include "ads/web/VODWebView.h"
#include "platform/foundation/Dispatch.h"

#include <QPointer>

#include <algorithm>

VODNotificationCenter& VODNotificationCenter::defaultCenter()
{
    static VODNotificationCenter center;
    return center;
}

void VODNotificationCenter::postNotificationFromURL(const QUrl& url, const void* object)
{
    const std::optional<VODNotification> note = VODNotification::initWithNotificationURL(url);
    if (!note)
        return;
    post(note->name(), object, note->parameters());
}

void VODNotificationCenter::postNotificationFromURL(const QUrl& url, const void* object, double delay)
{
    // The delay goes from seconds to milliseconds with negatives clamped: 1.5 waits 1500 ms and -2
    // waits 0. After the wait, one more main-queue turn passes before the post.
    const int ms = int(std::max(0.0, delay) * 1000.0);
    platform::DispatchQueue::main().asyncAfter(ms, [this, url, object] {
        // One more turn, as an operation of the main operation queue.
        platform::DispatchQueue::main().async([this, url, object] { postNotificationFromURL(url, object); });
    });
}

void VODNotificationCenter::postJSNotification(const QString& name, const std::optional<QVariantMap>& userInfo,
                                               VODWebView* webView)
{
    const QString command = JSCommandForNotificationName(name, userInfo);
    QPointer<VODWebView> view(webView);
    // The view is held weakly; if it is deleted before the turn comes, the command is dropped.
    platform::DispatchQueue::main().async([view, command] {
        if (view)
            view->evaluate(command);
    });
}

QString VODNotificationCenter::JSCommandForNotificationName(const QString& name, const std::optional<QVariantMap>& userInfo)
{
    // An empty map still counts as user info and so still gets the second argument.
    if (!userInfo)
        return QStringLiteral("%1('%2');").arg(QStringLiteral("VURE_ReceiveMessage"), name);
    const QString json = vod_JSONStringPretty(*userInfo, false).value_or(QString());
    return QStringLiteral("%1('%2', %3);").arg(QStringLiteral("VURE_ReceiveMessage"), name, json);
}
