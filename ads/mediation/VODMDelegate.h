#pragma once
#include "platform/foundation/Error.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

class QObject;
class QWidget;
class VODAdNetworkExtras;
class VODLocation;

namespace platform {
class ViewController;
}

// What the waterfall and its connectors ask of, and tell, the side that
// mediates for a slot: results, screen events, the request's targeting and
// the adapter timings. Main thread.
class VODMDelegate {
public:
    virtual ~VODMDelegate() = default;
    virtual platform::ViewController* viewControllerForPresentingModalView() = 0;
    virtual void vodmDidReceiveAd(QWidget* view) = 0;
    virtual void vodmDidReceiveInterstitial(QObject* interstitial) = 0;
    virtual void vodmDidFailToReceiveAdWithError(const platform::Error& error) = 0;
    virtual void vodmBannerAdRefreshFailedWithError(const platform::Error& error) = 0;
    virtual void vodmWillPresentFullScreenModal() = 0;
    virtual void vodmWillDismissFullScreenModal() = 0;
    virtual void vodmDidDismissFullScreenModal() = 0;
    virtual void vodmWillPresentInterstitial() = 0;
    virtual void vodmWillDismissInterstitial() = 0;
    virtual void vodmDidDismissInterstitial() = 0;
    virtual void vodmWillLeaveApplication() = 0;
    virtual bool vodmTestMode() = 0;
    // The request's extras registered under the class name (none for an
    // empty name).
    virtual std::shared_ptr<VODAdNetworkExtras> networkExtrasFor(const QString& className) = 0;
    virtual int userGender() = 0;
    virtual std::optional<QDateTime> userBirthday() = 0;
    virtual std::shared_ptr<VODLocation> userLocation() = 0;
    virtual std::optional<QStringList> userKeywords() = 0;
    virtual std::optional<bool> childDirectedTreatment() = 0;
    virtual void startTimingAdapter() = 0;
    virtual void resetTimingAdapters() = 0;
    virtual void endTimingAdapterWithExitCode(long exitCode) = 0;
    virtual QString adapterDurationsParameter() = 0;
    virtual QString adapterExitCodesParameter() = 0;
};
