/*
 * Builds activity reports and hands them to a shared JavaScript container. A VEZActivityRequest
 * writes the optional ad unit, publisher id and custom parameters as JSON. VEZCoreMetadata writes
 * the device parameters and SDK version. The reporter's shared instance passes both to the
 * controller singleton, which calls the report function in its controller page with the two JSON
 * texts as arguments.
 */
#include "ads/mediation/VEZActivityReporter.h"

#include "ads/core/NSDictionary+VODJSONAdditions.h"
#include "ads/core/NSURL+VODNSURLUtilities.h"
#include "ads/core/VODDevice.h"
#include "ads/core/VODMacros.h"
#include "ads/core/VODRequest.h"

// ------------------------------------------------------------------ request

VEZActivityRequest::VEZActivityRequest(std::optional<QString> adUnitID, std::optional<QString> publisherProvidedID,
                                       std::optional<QVariantMap> customParameters)
    : adUnitID_(std::move(adUnitID)),
      publisherProvidedID_(std::move(publisherProvidedID)),
      customParameters_(std::move(customParameters))
{
}

VEZActivityRequest VEZActivityRequest::requestWithAdUnitID(std::optional<QString> adUnitID,
                                                           std::optional<QString> publisherProvidedID,
                                                           std::optional<QVariantMap> customParameters)
{
    return VEZActivityRequest(std::move(adUnitID), std::move(publisherProvidedID), std::move(customParameters));
}

std::optional<QString> VEZActivityRequest::JSONStringValue() const
{
    // Only the values that were given become keys, so an empty request writes an empty object. The
    // publisher id is nested as {"publisher_provided":{"id":...}}.
    QVariantMap json;
    if (adUnitID_)
        json.insert(QStringLiteral("ad_unit_id"), *adUnitID_);
    if (publisherProvidedID_)
        json.insert(QStringLiteral("publisher_provided"), QVariantMap{{QStringLiteral("id"), *publisherProvidedID_}});
    if (customParameters_)
        json.insert(QStringLiteral("custom_parameters"), *customParameters_);
    // Nothing comes back when serialising fails, and reportActivityWithMetadata then refuses to
    // send.
    return vod_JSONStringPretty(json, false);
}

// ----------------------------------------------------------------- metadata

QVariantMap VEZCoreMetadata::SDKVersion()
{
    // Each version part is its own number rather than one dotted string.
    return {{QStringLiteral("major"), kVODSDKMajorVersion},
            {QStringLiteral("minor"), kVODSDKMinorVersion},
            {QStringLiteral("patch"), kVODSDKPatchVersion}};
}

std::optional<QString> VEZCoreMetadata::JSONStringValue() const
{
    return vod_JSONStringPretty({{QStringLiteral("vod_device"), VODDevice::currentDevice().parameters()},
                                 {QStringLiteral("sdk_version"), SDKVersion()}},
                                false);
}

// --------------------------------------------------------------- controller

VEZCoreController& VEZCoreController::sharedInstance()
{
    return *sharedInstanceMadeBy([] { return new VEZCoreController(controllerURLString(), kFallbackPage); });
}

QString VEZCoreController::controllerURLString()
{
    return QStringLiteral("%1://%2%3").arg(vod_adServerScheme(), vod_adServerHost(), kControllerPagePath);
}

VEZCoreController::VEZCoreController(const QString& urlString, const QString& fallbackString)
    : Singleton("VEZCoreController"),
      container_(VODJSContainer::initWithURL(QUrl(urlString), fallbackString.toUtf8()))
{
    // The fallback page has no report function: reports wait for the
    // controller page itself, which is tried again until it loads.
    container_->setWaitsForRemotePage(true);
}

void VEZCoreController::retire() { container_->invalidate(); }

bool VEZCoreController::reportActivityWithMetadata(const VODJSONSerializable& metadata,
                                                   const VODJSONSerializable& request)
{
    const std::optional<QString> metadataJSON = metadata.JSONStringValue();
    const std::optional<QString> requestJSON = request.JSONStringValue();
    if (!metadataJSON || !requestJSON) {
        // The message blames the part that failed. With request JSON present, the metadata failed,
        // and that holds the device information; otherwise it names the request's custom
        // parameters.
        VODMacros::pubLog(QStringLiteral("Activity report not sent: its %1 cannot be written as JSON.")
                              .arg(requestJSON ? QStringLiteral("device information") : QStringLiteral("custom parameters")));
        return false;
    }
    // The call text is the report function applied to the metadata JSON, then the request JSON.
    // Returning true means it was handed to the container, not that the page ran it.
    container_->invokeJavaScriptFromString(
        QStringLiteral("%1(%2,%3)").arg(kReportFunctionName, *metadataJSON, *requestJSON));
    return true;
}

void VEZCoreController::stringByEvaluatingJavaScriptFromString(const QString& script, QObject* receiver,
                                                               std::function<void(const QString&)> callback)
{
    container_->evaluateJavaScriptFromString(script, receiver, std::move(callback));
}

// ----------------------------------------------------------------- reporter

VEZActivityReporter& VEZActivityReporter::sharedInstance()
{
    return *sharedInstanceMadeBy([] { return new VEZActivityReporter; });
}

bool VEZActivityReporter::reportWithAdUnitID(const std::optional<QString>& adUnitID,
                                             const std::optional<QVariantMap>& customParameters)
{
    // This path never passes a publisher id.
    return reportWithRequest(VEZActivityRequest::requestWithAdUnitID(adUnitID, std::nullopt, customParameters));
}

bool VEZActivityReporter::reportWithRequest(const VEZActivityRequest& request)
{
    // A fresh metadata object is made on each call, so device parameters are read when the report
    // is sent.
    return controller().reportActivityWithMetadata(VEZCoreMetadata(), request);
}
