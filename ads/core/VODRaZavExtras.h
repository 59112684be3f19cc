#pragma once
#include "ads/core/VODRequest.h"

#include <QVariantMap>

#include <optional>

// Extras of the ad server's own network: parameters sent as the request's
// "extras".
class VODRaZavExtras : public VODAdNetworkExtras, public VODAdNetworkExtrasParameters {
public:
    VODRaZavExtras() = default;
    explicit VODRaZavExtras(const std::optional<QVariantMap>& parameters) : additionalParameters_(parameters) {}

    static QString className() { return VODRequest::RaZavExtrasClassName; }
    QString extrasClassName() const override { return className(); }

    std::optional<QVariantMap> additionalParameters() const override { return additionalParameters_; }
    void setAdditionalParameters(const std::optional<QVariantMap>& p) { additionalParameters_ = p; }

    // Lets requests make these extras for setAdditionalParameters().
    static void registerWithRequests();

private:
    std::optional<QVariantMap> additionalParameters_;
};
