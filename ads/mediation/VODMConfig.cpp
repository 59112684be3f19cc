/*
 * Turns a parsed mediation response into config objects. The whole response gives an ad type,
 * settings (refresh, network timeout, transition and ping URL templates), a qdata identifier and
 * an ordered list of network entries. Each entry keeps its ID, credentials, extras, ad data,
 * allocation ID and ping templates. It also picks the first listed adapter class that exists and
 * implements the current adapter API. Values are read loosely: fields of the wrong type become
 * absent rather than errors, and only a missing response, a missing network list or a bad network
 * ID abort parsing.
 */
#include "ads/mediation/VODMConfig.h"

#include "ads/core/VODAd.h"
#include "ads/core/VODMacros.h"
#include "ads/core/VODRequestError.h"

#include <QLocale>

#include <cmath>
#include <limits>

namespace {

const QString kInvalidResponse = QStringLiteral("The RaZav Mediation response was invalid: %1");

// Booleans are excluded, so true in an ID field counts as neither a number nor an identifier.
bool isNumber(const QVariant& v) { return vod_isNumberValue(v) && v.typeId() != QMetaType::Bool; }

// An integer as text gives it, read like a C integer: leading blanks, a
// sign, digits up to the first other character; no digits read as 0.
qint64 leadingInteger(const QString& text)
{
    qsizetype i = 0;
    while (i < text.size() && text.at(i).isSpace())
        ++i;
    bool negative = false;
    if (i < text.size() && (text.at(i) == QLatin1Char('-') || text.at(i) == QLatin1Char('+')))
        negative = text.at(i++) == QLatin1Char('-');
    qint64 value = 0;
    for (; i < text.size() && text.at(i) >= QLatin1Char('0') && text.at(i) <= QLatin1Char('9'); ++i) {
        const int digit = text.at(i).unicode() - '0';
        // Each step is checked before it runs. Once value*10+digit would pass the maximum, the
        // result saturates at the maximum or minimum by sign. For example, " -12ab" reads as -12
        // and "abc" as 0.
        if (value > (std::numeric_limits<qint64>::max() - digit) / 10)
            return negative ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
        value = value * 10 + digit;
    }
    return negative ? -value : value;
}

// The integer a settings value answers: numbers and text do, anything
// else (and a number that is not finite) does not.
std::optional<qint64> integerValue(const QVariant& v)
{
    // Text goes through the C-style reader, so "30s" gives 30 and "abc" gives 0, which is an
    // answer rather than none.
    if (v.typeId() == QMetaType::QString)
        return leadingInteger(v.toString());
    if (!vod_isNumberValue(v))
        return std::nullopt;
    const double d = v.toDouble();
    if (!std::isfinite(d))
        return std::nullopt;
    // Doubles near the qint64 limits saturate instead of converting out of range. Doubles truncate
    // toward zero (2.9 gives 2, -2.9 gives -2), and other numeric types are read as integers
    // directly.
    if (d >= 9.2e18)
        return std::numeric_limits<qint64>::max();
    if (d <= -9.2e18)
        return std::numeric_limits<qint64>::min();
    return v.typeId() == QMetaType::Double ? qint64(d) : v.toLongLong();
}

// An array's text elements; other elements stay as null entries, which the
// pings skip.
std::optional<QStringList> templateList(const QVariant& v)
{
    // A non-array gives no list at all, which differs from an empty array; the optional keeps that
    // distinction for callers.
    if (v.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    QStringList out;
    for (const QVariant& e : v.toList())
        out << (e.typeId() == QMetaType::QString ? e.toString() : QString());
    return out;
}

std::optional<QVariantMap> dictionaryValue(const QVariant& v)
{
    if (v.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return v.toMap();
}

// Prints a list for messages: (null) for no list, otherwise one element per indented line between
// parentheses.
QString printedList(const std::optional<QStringList>& list)
{
    if (!list)
        return QStringLiteral("(null)");
    if (list->isEmpty())
        return QStringLiteral("(\n)");
    return QStringLiteral("(\n    %1\n)").arg(list->join(QStringLiteral(",\n    ")));
}

} // namespace

// Text is returned as is, and integer-typed numbers print in decimal. A double holding a whole
// value below 9e15 in size prints without a fraction (42.0 gives 42); any other finite double
// prints in shortest form (1.5 gives 1.5). Booleans, non-finite numbers and other types give a
// null string, which callers treat as no identifier.
QString VODMIdentifierText(const QVariant& value)
{
    if (value.typeId() == QMetaType::QString)
        return value.toString();
    if (!isNumber(value))
        return QString();
    if (value.typeId() != QMetaType::Double && value.typeId() != QMetaType::Float)
        return QString::number(value.toLongLong());
    const double d = value.toDouble();
    if (!std::isfinite(d))
        return QString();
    if (d == std::trunc(d) && std::fabs(d) < 9.0e15)
        return QString::number(qint64(d));
    return QString::number(d, 'g', QLocale::FloatingPointShortest);
}

// ------------------------------------------------------------ one network

std::shared_ptr<VODMAdNetworkConfig> VODMAdNetworkConfig::initWithDictionary(const QVariantMap& dictionary,
                                                                              platform::Error* error)
{
    // Hard failures return null and report a data error; the adapter warnings further down never
    // make the result null.
    const auto fail = [error](const QString& why) -> std::shared_ptr<VODMAdNetworkConfig> {
        if (error)
            *error = VODRequestError::errorWithCode(kVODErrorMediationDataError, kInvalidResponse.arg(why));
        return nullptr;
    };
    if (!dictionary.contains(QStringLiteral("id")))
        return fail(QStringLiteral("An ad network config has no network ID."));
    const QString id = VODMIdentifierText(dictionary.value(QStringLiteral("id")));
    // An ID that is present but is neither text nor a number, such as a boolean or a map, is
    // rejected.
    if (id.isNull())
        return fail(QStringLiteral("An ad network config has an invalid network ID."));

    auto config = std::shared_ptr<VODMAdNetworkConfig>(new VODMAdNetworkConfig);
    config->networkID_ = id;
    // Fields of the wrong type are kept as absent, not rejected: credentials given as an array
    // become no credentials.
    config->credentials_ = dictionaryValue(dictionary.value(QStringLiteral("data")));
    config->extras_ = dictionaryValue(dictionary.value(QStringLiteral("extras")));
    config->ad_ = dictionaryValue(dictionary.value(QStringLiteral("ad")));
    config->allocationID_ = VODMIdentifierText(dictionary.value(QStringLiteral("allocation_id")));
    config->impressionURLs_ = templateList(dictionary.value(QStringLiteral("imp_urls")));
    const QVariant adapters = dictionary.value(QStringLiteral("adapters"));
    // Non-text adapter names are dropped. A missing or non-array field leaves the adapter list
    // absent, which prints as (null) in the message below.
    if (adapters.typeId() == QMetaType::QVariantList) {
        QStringList names;
        for (const QVariant& a : adapters.toList())
            if (a.typeId() == QMetaType::QString)
                names << a.toString();
        config->adapterList_ = names;
    }

    // The first name that resolves to a current adapter class wins, so list order is preference
    // order. Unknown names are skipped silently, and old-API names are collected for the warning.
    // For example, [A, B, C] with A unknown, B old and C current picks C and warns about B.
    QStringList outdated;
    for (const QString& name : config->adapterList_.value_or(QStringList())) {
        const auto adapterClass = VODMAdNetworkAdapter::adapterClassNamed(name);
        if (!adapterClass)
            continue;
        if (!adapterClass->implementsCurrentAdapterAPI) {
            outdated << name;
            continue;
        }
        config->adapterClass_ = adapterClass;
        break;
    }

    // Any old-API adapter gives that warning, with a suffix only when no usable adapter was found.
    // With no old ones, a warning is given only when no adapter was found at all. Either way the
    // config is still returned, possibly without an adapter class.
    QString message;
    if (!outdated.isEmpty()) {
        const QString suffix =
            config->adapterClass_ ? QString() : QStringLiteral(" No valid adapters found for this ad network.");
        if (outdated.size() == 1)
            message = QStringLiteral("Ad network adapter %1 implements an old API. Please update the adapter.%2")
                          .arg(outdated.first(), suffix);
        else
            message = QStringLiteral("Ad network adapters (%1) implement an old API. Please update the adapters.%2")
                          .arg(outdated.join(QStringLiteral(", ")), suffix);
    } else if (!config->adapterClass_) {
        message = QStringLiteral("Cannot find an ad network adapter with the name(s): %1. Remember to link all required "
                                 "ad network adapters and SDKs, and set -ObjC in the 'Other Linker Flags' setting of "
                                 "your build target.")
                      .arg(printedList(config->adapterList_));
    }
    if (!message.isNull() && error)
        *error = VODRequestError::errorWithCode(kVODErrorMediationAdapterError, message);
    return config;
}

// The publisher ID comes from the pubid credential, read as an identifier. Absent credentials or a
// non-identifier value give a null string.
QString VODMAdNetworkConfig::publisherID() const
{
    return credentials_ ? VODMIdentifierText(credentials_->value(QStringLiteral("pubid"))) : QString();
}

QString VODMAdNetworkConfig::description() const
{
    // Without a publisher ID, the whole credentials map is printed as JSON instead.
    QString data = publisherID();
    if (data.isNull())
        data = credentials_ ? VODMacros::dictionaryToJSONString(*credentials_) : QStringLiteral("(null)");
    return QStringLiteral("networkID:%1 adapter:%2 data:%3")
        .arg(networkID_, adapterClass_ ? adapterClass_->name : QStringLiteral("(null)"), data);
}

// ------------------------------------------------------- the whole response

std::shared_ptr<VODMConfig> VODMConfig::initWithAppKey(const QString& appKey, const std::optional<QVariantMap>& configDict,
                                                       platform::Error* error)
{
    // An absent response is a data error with no message. A response that fails to parse is
    // discarded, so callers get either a full config or null.
    if (!configDict) {
        if (error)
            *error = VODRequestError::errorWithCode(kVODErrorMediationDataError);
        return nullptr;
    }
    auto config = std::make_shared<VODMConfig>();
    config->appKey_ = appKey;
    if (!config->parseConfig(*configDict, error))
        return nullptr;
    return config;
}

std::optional<QString> VODMConfig::peekAdTypeFromConfig(const QVariantMap& config)
{
    // A missing or null ad_type gives no value. Any other value is converted to text, so a number
    // becomes its text form.
    const QVariant type = config.value(QStringLiteral("ad_type"));
    if (!type.isValid() || type.isNull())
        return std::nullopt;
    return type.toString();
}

std::shared_ptr<VODAdType> VODMConfig::adTypeFromString(const QString& name)
{
    // Known names map to fixed banner sizes, and interstitial gets its own type. Any other name,
    // an absent type included, gives a banner of the invalid size rather than null.
    static const std::pair<const char*, const VODAdSize*> banners[] = {
        {"banner", &kVODAdSizeBanner},         {"largebanner", &kVODAdSizeLargeBanner},
        {"mrec", &kVODAdSizeMediumRectangle},  {"fullbanner", &kVODAdSizeFullBanner},
        {"leaderboard", &kVODAdSizeLeaderboard}, {"skyscraper", &kVODAdSizeSkyscraper},
    };
    if (name == QLatin1String("interstitial"))
        return VODAdType::interstitialAdType();
    for (const auto& [text, size] : banners)
        if (name == QLatin1String(text))
            return VODAdType::bannerAdTypeForSize(*size);
    return VODAdType::bannerAdTypeForSize(kVODAdSizeInvalid);
}

void VODMConfig::setRefreshInterval(double seconds)
{
    // Values that are not finite, not above zero or not below kRefreshIntervalLimit become 0; for
    // example, -5 and the limit itself both give 0.
    refreshInterval_ = std::isfinite(seconds) && seconds > 0 && seconds < kRefreshIntervalLimit ? seconds : 0;
}

bool VODMConfig::parseConfig(const QVariantMap& config, platform::Error* error)
{
    // A settings field that is not a map is ignored. Settings are read before the network list,
    // but a bad list still discards the whole config.
    adType_ = adTypeFromString(peekAdTypeFromConfig(config).value_or(QString()));
    const QVariant settings = config.value(QStringLiteral("settings"));
    if (settings.typeId() == QMetaType::QVariantMap)
        parseSettingsConfig(settings.toMap());
    qdata_ = VODMIdentifierText(config.value(QStringLiteral("qdata")));

    const QVariant networks = config.value(QStringLiteral("ad_networks"));
    if (networks.typeId() != QMetaType::QVariantList) {
        if (error)
            *error = VODRequestError::errorWithCode(kVODErrorMediationDataError);
        return false;
    }
    // Non-map elements are skipped. An entry's error ends parsing unless it is an adapter warning,
    // which is only logged while the entry, already appended, stays.
    for (const QVariant& element : networks.toList()) {
        if (element.typeId() != QMetaType::QVariantMap)
            continue;
        platform::Error entryError;
        const auto entry = VODMAdNetworkConfig::initWithDictionary(element.toMap(), &entryError);
        if (entry)
            adNetworkConfigs_.append(entry);
        // An empty domain means no error was set; initWithDictionary fills it only on a failure or
        // a warning.
        if (!entryError.domain.isEmpty()) {
            if (entryError.code == kVODErrorMediationAdapterError) {
                VODMacros::pubLog(entryError.localizedDescription());
            } else {
                if (error)
                    *error = entryError;
                return false;
            }
        }
    }
    return true;
}

void VODMConfig::parseSettingsConfig(const QVariantMap& settings)
{
    // Each setting is applied only when present and readable as an integer; otherwise the current
    // value is left unchanged.
    if (const auto refresh = integerValue(settings.value(QStringLiteral("refresh"))))
        setRefreshInterval(double(*refresh));
    if (const auto millis = integerValue(settings.value(QStringLiteral("ad_network_timeout_millis")))) {
        // For example, 2500 ms gives 2.5 s, while 0 or -100 gives kDefaultAdNetworkTimeout.
        const double seconds = double(*millis) / 1000.0;
        // No time at all, or a time before now, would end every network at
        // once: such values take the default.
        adNetworkTimeout_ = seconds > 0 ? seconds : kDefaultAdNetworkTimeout;
    }
    // Transition types outside 0 to 8 are ignored and keep the current value.
    if (const auto animation = integerValue(settings.value(QStringLiteral("ad_transition_anim"))))
        if (*animation >= 0 && *animation <= 8)
            bannerAnimationType_ = int(*animation);
    // The ping templates are replaced every time, so a missing or non-array field clears any list
    // held before.
    impressionURLs_ = templateList(settings.value(QStringLiteral("imp_urls")));
    clickURLs_ = templateList(settings.value(QStringLiteral("click_urls")));
    noFillURLs_ = templateList(settings.value(QStringLiteral("nofill_urls")));
}

QString VODMConfig::description() const
{
    QStringList networks;
    for (const auto& n : adNetworkConfigs_)
        networks << n->description();
    // The refresh interval prints with six decimals, for example 30.000000; absent qdata or ad
    // type print as (null).
    return QStringLiteral("<VODMConfig>\nqdata:%1 adTypeString:%2 refresh:%3 transition:%4 ad_networks:%5")
        .arg(qdata_.isNull() ? QStringLiteral("(null)") : qdata_,
             adType_ ? adType_->description() : QStringLiteral("(null)"), QString::number(refreshInterval_, 'f', 6),
             QString::number(bannerAnimationType_), printedList(networks));
}
