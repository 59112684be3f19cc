#pragma once
#include "ads/core/VODBannerView.h"
#include "ads/core/VODInterstitial.h"
#include "ads/core/VODMacros.h"

#include "tests/common/TestSupport.h"

#include <QList>
#include <QStringList>

#include <functional>

// What the ad views and the publisher log tell a test.
namespace adevents {

// Nothing more comes within the window: the condition that something more
// came never holds while the loop runs for it.
inline bool nothingMoreWithin(const std::function<bool()>& more, int windowMs)
{
    return !testsupport::waitUntil(more, windowMs);
}

// Every line the ads SDK writes to the publisher log.
struct PublisherLog : VODLogChecker {
    QStringList lines;
    void message(const QString& m) override { lines << m; }
};

struct InterstitialEvents : VODInterstitialDelegate {
    int received = 0, willPresent = 0, willDismiss = 0, didDismiss = 0;
    QList<int> failures;
    void interstitialDidReceiveAd(VODInterstitial&) override { ++received; }
    void interstitialDidFailToReceiveAdWithError(VODInterstitial&, const platform::Error& e) override { failures << int(e.code); }
    void interstitialWillPresentScreen(VODInterstitial&) override { ++willPresent; }
    void interstitialWillDismissScreen(VODInterstitial&) override { ++willDismiss; }
    void interstitialDidDismissScreen(VODInterstitial&) override { ++didDismiss; }
    int reports() const { return received + int(failures.size()); }
};

struct BannerEvents : VODBannerViewDelegate {
    int received = 0;
    QList<int> failures;
    void adViewDidReceiveAd(VODBannerView&) override { ++received; }
    void adViewDidFailToReceiveAdWithError(VODBannerView&, const platform::Error& e) override { failures << int(e.code); }
};

} // namespace adevents
