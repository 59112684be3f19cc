#pragma once
#include "ads/mediation/VODMAdNetworkAdapter.h"

#include "platform/foundation/Error.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>
#include <optional>

class VODAdType;

// One entry of a mediation response's "ad_networks": a network to try,
// its credentials and targeting extras, and the adapter class chosen for it
// from its "adapters" list among the registered ones.
class VODMAdNetworkConfig {
public:
    // Nothing, with a code-7 error, when the entry has no usable "id". An
    // entry may come back with a code-8 error too: no usable adapter (it
    // stays in the waterfall, which skips it).
    static std::shared_ptr<VODMAdNetworkConfig> initWithDictionary(const QVariantMap& dictionary, platform::Error* error);

    QString networkID() const { return networkID_; }
    std::optional<QVariantMap> credentials() const { return credentials_; }
    // "pubid" of the credentials as text (a number as its decimal text);
    // empty otherwise.
    QString publisherID() const;
    std::optional<QVariantMap> extras() const { return extras_; }
    std::optional<QVariantMap> ad() const { return ad_; }
    // Text, or a number as its decimal text; null otherwise.
    QString allocationID() const { return allocationID_; }
    std::optional<QStringList> impressionURLs() const { return impressionURLs_; }
    std::optional<QStringList> adapterList() const { return adapterList_; }
    std::shared_ptr<const VODMAdNetworkAdapter::Class> adapterClass() const { return adapterClass_; }
    QString description() const;

private:
    QString networkID_;
    std::optional<QVariantMap> credentials_;
    std::optional<QVariantMap> extras_;
    std::optional<QVariantMap> ad_;
    QString allocationID_;
    std::optional<QStringList> impressionURLs_;
    std::optional<QStringList> adapterList_;
    std::shared_ptr<const VODMAdNetworkAdapter::Class> adapterClass_;
};

// The mediation configuration of one response: the ad type, the waterfall's
// settings, the ping URL templates and the networks in order.
class VODMConfig {
public:
    // Refresh intervals from this many seconds on mean no refresh.
    static constexpr double kRefreshIntervalLimit = 30000;
    static constexpr double kDefaultAdNetworkTimeout = 10.0;
    static constexpr int kDefaultBannerAnimationType = 8;

    // Nothing, with the error (code 7 for a malformed document or entry),
    // when the configuration cannot be used.
    static std::shared_ptr<VODMConfig> initWithAppKey(const QString& appKey, const std::optional<QVariantMap>& configDict,
                                                      platform::Error* error);

    // "ad_type" of a configuration; nothing when the key is missing.
    static std::optional<QString> peekAdTypeFromConfig(const QVariantMap& config);
    // The type a name stands for; an invalid banner type for any other name.
    static std::shared_ptr<VODAdType> adTypeFromString(const QString& name);

    QString appKey() const { return appKey_; }
    std::shared_ptr<VODAdType> adType() const { return adType_; }
    void setAdType(std::shared_ptr<VODAdType> type) { adType_ = std::move(type); }
    // Seconds; 0 is no refresh.
    double refreshInterval() const { return refreshInterval_; }
    // Negative, non-finite and too long intervals mean no refresh.
    void setRefreshInterval(double seconds);
    // Seconds, above 0.
    double adNetworkTimeout() const { return adNetworkTimeout_; }
    int bannerAnimationType() const { return bannerAnimationType_; }
    std::optional<QStringList> impressionURLs() const { return impressionURLs_; }
    std::optional<QStringList> clickURLs() const { return clickURLs_; }
    std::optional<QStringList> noFillURLs() const { return noFillURLs_; }
    // Text, or a number as its decimal text; null otherwise.
    QString qdata() const { return qdata_; }
    const QList<std::shared_ptr<VODMAdNetworkConfig>>& adNetworkConfigs() const { return adNetworkConfigs_; }
    QString description() const;

    bool parseConfig(const QVariantMap& config, platform::Error* error);
    void parseSettingsConfig(const QVariantMap& settings);

private:
    QString appKey_;
    std::shared_ptr<VODAdType> adType_;
    double refreshInterval_ = 0;
    double adNetworkTimeout_ = kDefaultAdNetworkTimeout;
    int bannerAnimationType_ = kDefaultBannerAnimationType;
    std::optional<QStringList> impressionURLs_;
    std::optional<QStringList> clickURLs_;
    std::optional<QStringList> noFillURLs_;
    QString qdata_;
    QList<std::shared_ptr<VODMAdNetworkConfig>> adNetworkConfigs_;
};

// A value of a mediation document that stands for an identifier: text as
// it is, a number as its decimal text; anything else is null.
QString VODMIdentifierText(const QVariant& value);
