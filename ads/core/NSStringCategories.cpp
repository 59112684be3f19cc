#include "ads/core/NSDictionary+VODObjectValidation.h"
#include "ads/core/NSString+VODPathValidation.h"
#include "ads/core/NSString+VODURLEncoding.h"
#include "ads/core/NSString+VODReplaceContent.h"

#include <QUrl>

QString vod_stringByEscapingAsURLParameter(const QString& string)
{
    // Unreserved characters stay; everything else, the sub-delimiters and
    // "%#[]" included, is escaped.
    return QString::fromLatin1(QUrl::toPercentEncoding(string, QByteArray("-._~"), QByteArray("!*'();:@&=+$,/?%#[]")));
}

bool vod_isEquivalentToURLString(const QString& string, const QString& other)
{
    return vod_stripTrailingSlash(string) == vod_stripTrailingSlash(other);
}

QVariant vod_objectForKeyIfIsKindOfClass(const QVariantMap& dictionary, const QString& key, QMetaType type)
{
    const QVariant v = dictionary.value(key);
    if (v.isValid() && v.metaType() == type)
        return v;
    return QVariant();
}
