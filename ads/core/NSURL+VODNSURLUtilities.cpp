/*
 * Builds and inspects ad-server URLs. The hosts and the scheme come from platform settings with
 * fixed defaults, and the query helpers split the fully encoded URL text by hand. All appending
 * goes through the list form of vod_appendQueryParameters, which the map form and the single-value
 * form feed.
 */
#include "ads/core/NSURL+VODNSURLUtilities.h"

#include "ads/core/NSString+VODURLEncoding.h"

#include "platform/foundation/Config.h"

#include <QRegularExpression>

QString vod_adServerHost()
{
    return platform::Config::value(QStringLiteral("ad_server_host"), QStringLiteral("vads.dudidi.com"));
}

QString vod_publisherAdServerHost()
{
    return platform::Config::value(QStringLiteral("publisher_ad_server_host"), QStringLiteral("pubads.dudidi.com"));
}

QString vod_adServerScheme()
{
    return platform::Config::value(QStringLiteral("ad_server_scheme"), QStringLiteral("https"));
}

QString vod_sdkJavaScriptURLString()
{
    return QStringLiteral("%1://%2/vads/static/sdk/native/sdk-core-v40.html").arg(vod_adServerScheme(), vod_adServerHost());
}

bool vod_isMediationURL(const QUrl& url)
{
    return url.toString(QUrl::FullyEncoded).contains(QLatin1String("mediate?"));
}

bool vod_isSDKJavaScriptURL(const QUrl& url)
{
    return url.toString(QUrl::FullyEncoded) == vod_sdkJavaScriptURLString();
}

bool vod_isVEZURL(const QUrl& url)
{
    // A URL without a host never matches, even when the setting is empty.
    return !url.host().isEmpty() && url.host() == vod_publisherAdServerHost();
}

static QString valueText(const QVariant& v)
{
    // Booleans are sent as "1" or "0", like the dictionary setters; other values are sent as their
    // string form.
    if (v.typeId() == QMetaType::Bool)
        return v.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    return v.toString();
}

std::optional<QUrl> vod_appendQueryParameters(const QUrl& url, const VODQueryParameters& parameters)
{
    QString text = url.toString(QUrl::FullyEncoded);
    // The new pairs go into the query, so a fragment moves behind them.
    QString fragment;
    const qsizetype hash = text.indexOf(QLatin1Char('#'));
    if (hash >= 0) {
        fragment = text.mid(hash);
        text.truncate(hash);
    }
    // A click URL's destination parameter stays last.
    QString tail;
    const qsizetype adurl = text.indexOf(QLatin1String("&adurl="));
    if (adurl >= 0) {
        tail = text.mid(adurl);
        text.truncate(adurl);
    }
    QString separator;
    const qsizetype question = text.indexOf(QLatin1Char('?'));
    // With no query yet, "?" opens one; otherwise the pairs join with "&", unless the text already
    // ends in a separator.
    if (question < 0)
        separator = QStringLiteral("?");
    else if (question == text.size() - 1 || text.endsWith(QLatin1Char('&')))
        separator = QString(); // "http://h/p?" already ends in a separator
    else
        separator = QStringLiteral("&");
    for (const auto& [key, value] : parameters) {
        text += separator + key;
        const QString escaped = vod_stringByEscapingAsURLParameter(valueText(value));
        // An empty value leaves the key bare, without "=".
        if (!escaped.isEmpty())
            text += QLatin1Char('=') + escaped;
        separator = QStringLiteral("&");
    }
    text += tail + fragment;
    // Keys are not escaped, and the text is parsed in strict mode, so a key holding characters a
    // URL cannot contain makes the whole result nothing.
    const QUrl result(text, QUrl::StrictMode);
    if (!result.isValid())
        return std::nullopt;
    return result;
}

std::optional<QUrl> vod_appendQueryParameters(const QUrl& url, const QVariantMap& parameters)
{
    VODQueryParameters list;
    // A QVariantMap iterates in key order, so the pairs are appended sorted by key.
    for (auto it = parameters.begin(); it != parameters.end(); ++it)
        list.append({it.key(), it.value()});
    return vod_appendQueryParameters(url, list);
}

std::optional<QUrl> vod_appendQueryValue(const QUrl& url, const QString& value, const QString& key)
{
    // A null value is sent as empty, so the key is appended bare.
    return vod_appendQueryParameters(url, VODQueryParameters{{key, value.isNull() ? QString("") : value}});
}

std::optional<QString> vod_parameterValueForKey(const QUrl& url, const QString& key)
{
    const QString query = url.query(QUrl::FullyEncoded);
    for (const QString& part : query.split(QLatin1Char('&'))) {
        const QStringList halves = part.split(QLatin1Char('='));
        // The query is split on "&" only; a part with no "=" or with more than one, such as
        // "a=b=c", never matches, and the key comparison is exact and case-sensitive.
        if (halves.size() == 2 && halves[0] == key)
            return halves[1];
    }
    return std::nullopt;
}

static std::optional<QString> unescape(const QString& s)
{
    const QByteArray bytes = QByteArray::fromPercentEncoding(s.toLatin1());
    QString out = QString::fromUtf8(bytes);
    // The round trip detects bytes that are not UTF-8: "%FF" decodes to U+FFFD, which no longer
    // re-encodes to 0xFF. A "+" is not turned into a space.
    if (out.toUtf8() != bytes) // not UTF-8
        return std::nullopt;
    return out;
}

QVariantMap vod_dictionaryFromQueryParametersAndConvertKeysToLowercase(const QUrl& url, bool lowercase)
{
    QVariantMap result;
    const QString query = url.query(QUrl::FullyEncoded);
    static const QRegularExpression separators(QStringLiteral("[&;]"));
    for (const QString& part : query.split(separators)) {
        const QStringList halves = part.split(QLatin1Char('='));
        // Parts must have exactly one "=", so "flag" and "a=b=c" are dropped.
        if (halves.size() != 2)
            continue;
        std::optional<QString> key = unescape(halves[0]);
        std::optional<QString> value = unescape(halves[1]);
        if (!key || !value)
            continue;
        // A later duplicate replaces an earlier one; with lowercase on, "ID" and "id" collapse
        // into one key.
        result.insert(lowercase ? key->toLower() : *key, *value);
    }
    return result;
}

std::optional<QString> vod_impressionTicket(const QUrl& url)
{
    const QString path = url.path(QUrl::FullyEncoded);
    if (!path.startsWith(QLatin1Char('/')))
        return std::nullopt;
    // Components as the platform counts them: "/" first, then each name.
    QStringList components{QStringLiteral("/")};
    for (const QString& c : path.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        components.append(c);
    // "/a/b/c" yields ["/", "a", "b", "c"] and the ticket "b/c"; empty segments are skipped, so
    // "//a//b/c" gives the same. A path with fewer than three names gives nothing.
    if (components.size() < 4)
        return std::nullopt;
    return components[2] + QLatin1Char('/') + components[3];
}

QString vod_absoluteStringWithoutFragmentComponent(const QUrl& url)
{
    return url.adjusted(QUrl::RemoveFragment).toString(QUrl::FullyEncoded);
}

bool vod_isHostEqualToString(const QUrl& url, const QString& host, bool caseSensitive)
{
    return caseSensitive ? url.host() == host : url.host().toLower() == host.toLower();
}

bool vod_isSchemeEqualToString(const QUrl& url, const QString& scheme, bool caseSensitive)
{
    return caseSensitive ? url.scheme() == scheme : url.scheme().toLower() == scheme.toLower();
}
