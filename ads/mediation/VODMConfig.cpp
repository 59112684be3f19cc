#include "ads/mediation/VODMConfig.h"

#include "ads/core/VODAd.h"
#include "ads/core/VODMacros.h"
#include "ads/core/VODRequestError.h"

std::shared_ptr<VODMConfig> VODMConfig::initWithAppKey(const QString& appKey, const std::optional<QVariantMap>& configDict,
                                                       platform::Error* error)
{
    if (!configDict) {
        if (error)
            *error = VODRequestError::errorWithCode(kVODErrorMediationDataError);
        return nullptr;
    }
    auto config = std::make_shared<VODMConfig>();
    config->appKey_ = appKey;
    const QVariant refresh = configDict->value(QStringLiteral("refresh"));
    if (vod_isNumberValue(refresh))
        config->refreshInterval_ = refresh.toDouble();
    return config;
}
