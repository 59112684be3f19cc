/*
 * Builds messages from "vmsg" URLs. The scheme is matched without regard to case, the decoded path
 * minus its first character becomes the name, and the query becomes the parameters; an empty name
 * gives no message.
 */
#include "ads/web/VODNotification.h"

#include "ads/core/NSURL+VODNSURLUtilities.h"
#include "platform/foundation/Error.h"

bool VODNotification::isNotificationURL(const QUrl& url)
{
    return url.scheme().toLower() == QLatin1String("vmsg");
}

std::optional<VODNotification> VODNotification::initWithNotificationURL(const QUrl& url)
{
    if (!isNotificationURL(url))
        return std::nullopt;
    const QString path = url.path(QUrl::FullyDecoded);
    // A path of "/" or nothing has no name, while "/a%20b" gives "a b".
    if (path.size() <= 1)
        return std::nullopt;
    return initWithName(path.mid(1), vod_dictionaryFromQueryParametersAndConvertKeysToLowercase(url, false));
}

std::optional<VODNotification> VODNotification::initWithName(const QString& name, const QVariantMap& parameters)
{
    if (name.isEmpty())
        return std::nullopt;
    VODNotification n;
    n.name_ = name;
    n.parameters_ = parameters;
    return n;
}

QString VODNotification::description() const
{
    return QStringLiteral("<VODNotification: %1> name:%2 parameters:%3")
        .arg(QStringLiteral("0x%1").arg(quintptr(this), 0, 16), name_, platform::describeVariant(parameters_));
}
