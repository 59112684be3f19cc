#pragma once
#include "ads/core/VODAdSize.h"

#include <QString>

#include <optional>

class VEZBannerView;
class VEZInterstitial;

// App events a creative of the publisher ad server sends (a name and,
// when it sent one, an info text). Both calls are optional.
class VODAppEventDelegate {
public:
    virtual ~VODAppEventDelegate() = default;
    virtual void adViewDidReceiveAppEvent(VEZBannerView& /*banner*/, const QString& /*name*/,
                                          const std::optional<QString>& /*info*/)
    {
    }
    virtual void interstitialDidReceiveAppEvent(VEZInterstitial& /*interstitial*/, const QString& /*name*/,
                                                const std::optional<QString>& /*info*/)
    {
    }
};

// Told before a multi-size banner takes the size of the ad it received.
class VODAdSizeDelegate {
public:
    virtual ~VODAdSizeDelegate() = default;
    virtual void adViewWillChangeAdSizeTo(VEZBannerView& banner, const VODAdSize& size) = 0;
};
