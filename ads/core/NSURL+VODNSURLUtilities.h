#pragma once
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>

#include <optional>

// Host of the ad server's core script page and of the publisher ad server
// (settings "ad_server_host" and "publisher_ad_server_host"), and the core
// page's scheme (setting "ad_server_scheme", https by default).
QString vod_adServerHost();
QString vod_publisherAdServerHost();
QString vod_adServerScheme();
// "<scheme>://<ad server>/vads/static/sdk/native/sdk-core-v40.html"
QString vod_sdkJavaScriptURLString();

bool vod_isMediationURL(const QUrl& url);
bool vod_isSDKJavaScriptURL(const QUrl& url);
bool vod_isVEZURL(const QUrl& url);

// Ordered query parameters: key, value (its text form is sent).
using VODQueryParameters = QList<QPair<QString, QVariant>>;

// Appends the pairs to the query (before any fragment); "&adurl=..." stays
// last. Nothing when the result is no valid URL.
std::optional<QUrl> vod_appendQueryParameters(const QUrl& url, const VODQueryParameters& parameters);
std::optional<QUrl> vod_appendQueryParameters(const QUrl& url, const QVariantMap& parameters);
std::optional<QUrl> vod_appendQueryValue(const QUrl& url, const QString& value, const QString& key);

// The raw (still escaped) value of the first "key=value" part; nothing when
// none matches.
std::optional<QString> vod_parameterValueForKey(const QUrl& url, const QString& key);
QVariantMap vod_dictionaryFromQueryParametersAndConvertKeysToLowercase(const QUrl& url, bool lowercase);
std::optional<QString> vod_impressionTicket(const QUrl& url);
QString vod_absoluteStringWithoutFragmentComponent(const QUrl& url);
bool vod_isHostEqualToString(const QUrl& url, const QString& host, bool caseSensitive);
bool vod_isSchemeEqualToString(const QUrl& url, const QString& scheme, bool caseSensitive);
