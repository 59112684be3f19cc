#pragma once
#include "ads/core/VODLocation.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <map>
#include <memory>
#include <optional>

inline constexpr int kVODSDKMajorVersion = 6;
inline constexpr int kVODSDKMinorVersion = 12;
inline constexpr int kVODSDKPatchVersion = 0;

enum VODGender { kVODGenderUnknown = 0, kVODGenderMale = 1, kVODGenderFemale = 2 };

// Marker of a network's extras; a request keeps one per class name.
class VODAdNetworkExtras {
public:
    virtual ~VODAdNetworkExtras() = default;
    virtual QString extrasClassName() const = 0;
};

// What a request reads of its network extras: the ad server's own
// ("VODRaZavExtras") and the publisher ad server's ("VEZExtras").
class VODAdNetworkExtrasParameters {
public:
    virtual ~VODAdNetworkExtrasParameters() = default;
    virtual std::optional<QVariantMap> additionalParameters() const = 0;
    // Publisher-provided identifier (publisher ad server only).
    virtual QString publisherProvidedID() const { return QString(); }
};

// The ad request options an app hands to an ad view. A value: copies share
// only the extras objects.
class VODRequest {
public:
    static inline const QString RaZavExtrasClassName = QStringLiteral("VODRaZavExtras");
    static inline const QString VEZExtrasClassName = QStringLiteral("VEZExtras");

    VODRequest();
    static std::shared_ptr<VODRequest> request();
    // The first request of the process runs the SDK's early activities and
    // tells the publisher how to get test ads.
    static void initialize();
    // "vure-sdk-i-v6.12.0"
    static const QString& sdkVersion();
    // "razav" 2, "vez" 3, "textads" 1, else 0.
    static int requestTypeFromString(const QString& type);

    VODRequest(const VODRequest& other);
    VODRequest& operator=(const VODRequest& other);
    std::shared_ptr<VODRequest> copy() const { return std::make_shared<VODRequest>(*this); }
    QString description() const;

    // Extras
    void registerAdNetworkExtras(std::shared_ptr<VODAdNetworkExtras> extras);
    std::shared_ptr<VODAdNetworkExtras> adNetworkExtrasFor(const QString& className) const;
    template <class T>
    std::shared_ptr<T> adNetworkExtrasFor() const
    {
        return std::dynamic_pointer_cast<T>(adNetworkExtrasFor(T::className()));
    }
    void removeAdNetworkExtrasFor(const QString& className);
    std::shared_ptr<VODAdNetworkExtras> networkExtras() const;
    // Reading parameters marked "_useOnce" removes them from the request.
    std::optional<QVariantMap> networkExtrasAdditionalParameters();
    void setAdditionalParameters(const std::optional<QVariantMap>& parameters);
    std::optional<QVariantMap> additionalParameters() { return networkExtrasAdditionalParameters(); }
    const std::map<QString, std::shared_ptr<VODAdNetworkExtras>>& networkExtrasMap() const { return networkExtrasMap_; }

    // Targeting
    QString genderString() const;
    void setBirthdayWithMonth(int month, int day, int year);
    QString birthdayString() const;
    QString contentURLString() const;
    void setLocationWithLatitude(float latitude, float longitude, float accuracy);
    void setLocationWithDescription(const QString& description);
    void addKeyword(const QString& keyword);
    void tagForChildDirectedTreatment(bool childDirected);

    std::optional<QVariantMap> analyticsIDs() const;
    bool isATestDevice() const;
    QVariantMap parameters();
    void addVEZParameters(QVariantMap& parameters) const;

    // Fields
    bool testing() const { return testing_; }
    void setTesting(bool t) { testing_ = t; }
    std::optional<QVariantMap> mediationExtras() const { return mediationExtras_; }
    void setMediationExtras(const std::optional<QVariantMap>& m) { mediationExtras_ = m; }
    std::optional<QVariantList> testDevices() const { return testDevices_; }
    void setTestDevices(const std::optional<QVariantList>& d) { testDevices_ = d; }
    int gender() const { return gender_; }
    void setGender(int g) { gender_ = g; }
    std::optional<QDateTime> birthday() const { return birthday_; }
    void setBirthday(const std::optional<QDateTime>& b) { birthday_ = b; }
    std::optional<QStringList> keywords() const { return keywords_; }
    void setKeywords(const std::optional<QStringList>& k) { keywords_ = k; }
    QString contentURL() const { return contentURL_; }
    void setContentURL(const QString& u) { contentURL_ = u; }
    std::shared_ptr<VODLocation> location() const { return location_; }
    void setLocation(std::shared_ptr<VODLocation> l) { location_ = std::move(l); }
    std::optional<bool> childDirectedTreatment() const { return childDirectedTreatment_; }
    void setChildDirectedTreatment(std::optional<bool> c) { childDirectedTreatment_ = c; }
    std::optional<QVariantMap> privateMediationExtras() const { return privateMediationExtras_; }
    void setPrivateMediationExtras(const std::optional<QVariantMap>& m) { privateMediationExtras_ = m; }
    std::optional<QVariantList> formatParameters() const { return formatParameters_; }
    void setFormatParameters(const std::optional<QVariantList>& f) { formatParameters_ = f; }
    int responseType() const { return responseType_; }
    void setResponseType(int t) { responseType_ = t; }

    // Where classes outside this library plug in: the names of the
    // mediation adapters present, the analytics library's join identifiers,
    // and the ad server's own extras object for given parameters.
    static void setAvailableAdapterNamesProvider(std::function<std::optional<QStringList>()> provider);
    static void setAnalyticsInfoProvider(std::function<QVariant()> provider);
    static void setRaZavExtrasFactory(
        std::function<std::shared_ptr<VODAdNetworkExtras>(const std::optional<QVariantMap>&)> factory);
    // The device-signal step: "ms=<sealed text>", "ms=5" when no signal was
    // gathered, or nothing on failure. The built-in one reports no signal.
    static void setDeviceSignalProvider(std::function<std::optional<QString>(const QString& sdkVersion)> provider);

private:
    bool testing_ = false;
    std::optional<QVariantMap> mediationExtras_;
    std::optional<QVariantList> testDevices_;
    int gender_ = kVODGenderUnknown;
    std::optional<QDateTime> birthday_;
    std::optional<QStringList> keywords_;
    QString contentURL_;
    std::map<QString, std::shared_ptr<VODAdNetworkExtras>> networkExtrasMap_;
    std::shared_ptr<VODLocation> location_;
    std::optional<bool> childDirectedTreatment_;
    std::optional<QVariantMap> privateMediationExtras_;
    std::optional<QVariantList> formatParameters_;
    int responseType_ = 0;
};
