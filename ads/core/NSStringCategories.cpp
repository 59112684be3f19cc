/*
 * Provides URL-string helpers: query escaping handed to the platform, comparison that ignores one
 * trailing slash, and a dictionary lookup that checks the stored type.
 */
#include "ads/core/NSDictionary+VODObjectValidation.h"
#include "ads/core/NSString+VODPathValidation.h"
#include "ads/core/NSString+VODURLEncoding.h"
#include "ads/core/NSString+VODReplaceContent.h"
#include "platform/foundation/PercentEncoding.h"


QString vod_stringByEscapingAsURLParameter(const QString& string) { return platform::percentEscapedQueryValue(string); }

bool vod_isEquivalentToURLString(const QString& string, const QString& other)
{
    return vod_stripTrailingSlash(string) == vod_stripTrailingSlash(other);
}

QVariant vod_objectForKeyIfIsKindOfClass(const QVariantMap& dictionary, const QString& key, QMetaType type)
{
    const QVariant v = dictionary.value(key);
    // The stored type must equal the requested one exactly and no conversion is tried, so an Int
    // entry asked for as Double gives an invalid QVariant.
    if (v.isValid() && v.metaType() == type)
        return v;
    return QVariant();
}
