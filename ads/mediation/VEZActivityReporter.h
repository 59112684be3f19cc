#pragma once
#include "ads/web/VODJSContainer.h"

#include "platform/foundation/Singleton.h"

#include <QObject>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

// An object that has a JSON text form; nothing when it has none.
class VODJSONSerializable {
public:
    virtual ~VODJSONSerializable() = default;
    virtual std::optional<QString> JSONStringValue() const = 0;
};

// One user-activity report of a publisher ad unit.
class VEZActivityRequest : public VODJSONSerializable {
public:
    VEZActivityRequest() = default;
    VEZActivityRequest(std::optional<QString> adUnitID, std::optional<QString> publisherProvidedID,
                       std::optional<QVariantMap> customParameters);
    static VEZActivityRequest requestWithAdUnitID(std::optional<QString> adUnitID,
                                                  std::optional<QString> publisherProvidedID,
                                                  std::optional<QVariantMap> customParameters);

    const std::optional<QString>& adUnitID() const { return adUnitID_; }
    const std::optional<QString>& publisherProvidedID() const { return publisherProvidedID_; }
    const std::optional<QVariantMap>& customParameters() const { return customParameters_; }

    // Compact: "ad_unit_id", "publisher_provided" {"id"} and
    // "custom_parameters", each only when set; nothing when the custom
    // parameters have no JSON form.
    std::optional<QString> JSONStringValue() const override;

private:
    std::optional<QString> adUnitID_;
    std::optional<QString> publisherProvidedID_;
    std::optional<QVariantMap> customParameters_;
};

// The device and the SDK, as they are when serialised.
class VEZCoreMetadata : public VODJSONSerializable {
public:
    // {"major": 6, "minor": 12, "patch": 0}
    static QVariantMap SDKVersion();
    // Compact: "vod_device" (the device part of an ad request) and
    // "sdk_version".
    std::optional<QString> JSONStringValue() const override;
};

// Keeps the ad server's controller page loaded in a hidden script container
// and turns each activity report into a call of the page's report function.
// Reports made before the page itself has loaded wait for it (its fallback
// has no report function), at most the container's queue of them.
class VEZCoreController : public platform::Singleton<VEZCoreController, platform::SingletonReset::Retire> {
public:
    static inline const QString kReportFunctionName = QStringLiteral("dudidi.contentads.vez.reportActivity");
    static inline const QString kFallbackPage = QStringLiteral("<html><head><script></script></head><body></body></html>");
    static inline const QString kControllerPagePath = QStringLiteral("/vads/static/sdk/native/controller.html");

    // Made on first use, from any thread.
    static VEZCoreController& sharedInstance();
    // "<ad_server_scheme>://<ad_server_host>/vads/static/sdk/native/controller.html"
    static QString controllerURLString();

    // Runs (or queues) the report; false, logged, when either object has no
    // JSON form, and then nothing is sent.
    bool reportActivityWithMetadata(const VODJSONSerializable& metadata, const VODJSONSerializable& request);
    // Evaluates the script in the page now; the result reaches the callback
    // later, on the main thread.
    void stringByEvaluatingJavaScriptFromString(const QString& script, QObject* receiver,
                                                std::function<void(const QString&)> callback);

    std::shared_ptr<VODJSContainer> container() const { return container_; }
    // Reset hook: the container stops loading and its page goes.
    void retire();

private:
    friend class platform::Singleton<VEZCoreController, platform::SingletonReset::Retire>;
    VEZCoreController(const QString& urlString, const QString& fallbackString);

    std::shared_ptr<VODJSContainer> container_;
};

// The publisher's entry for activity reports.
class VEZActivityReporter : public platform::Singleton<VEZActivityReporter> {
public:
    static VEZActivityReporter& sharedInstance();

    // A report with no publisher-provided identifier.
    bool reportWithAdUnitID(const std::optional<QString>& adUnitID, const std::optional<QVariantMap>& customParameters);
    // False (logged, nothing sent) when the report cannot be written as JSON.
    bool reportWithRequest(const VEZActivityRequest& request);
    VEZCoreController& controller() const { return VEZCoreController::sharedInstance(); }

private:
    friend class platform::Singleton<VEZActivityReporter>;
    VEZActivityReporter() : Singleton("VEZActivityReporter") {}
};
