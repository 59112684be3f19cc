#pragma once
#include "platform/foundation/Error.h"

#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>

class VODAdType;

// The mediation configuration of one response. Least form: it reads the
// refresh interval ("refresh", seconds) and keeps the ad type; the network
// list is not read yet.
class VODMConfig {
public:
    // Nothing, with the error (code 7), when there is no configuration
    // object.
    static std::shared_ptr<VODMConfig> initWithAppKey(const QString& appKey, const std::optional<QVariantMap>& configDict,
                                                      platform::Error* error);

    QString appKey() const { return appKey_; }
    std::shared_ptr<VODAdType> adType() const { return adType_; }
    void setAdType(std::shared_ptr<VODAdType> type) { adType_ = std::move(type); }
    double refreshInterval() const { return refreshInterval_; }

private:
    QString appKey_;
    std::shared_ptr<VODAdType> adType_;
    double refreshInterval_ = 0;
};
