#pragma once
#include "ads/mediation/VODMDelegate.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class VODAdType;
class VODMAdManager;
class VODMConfig;
class VODSlot;

namespace platform {
class ViewController;
}

// Connects one slot to its mediation waterfall: answers the waterfall's
// questions from the slot's request and statistics, and turns mediation
// events into the slot's own, so a mediated ad looks to the app like any
// other. Lives as long as its slot. Main thread.
class VODMToVODGlue : public VODMDelegate {
public:
    VODMToVODGlue();
    ~VODMToVODGlue() override;
    VODMToVODGlue(const VODMToVODGlue&) = delete;
    VODMToVODGlue& operator=(const VODMToVODGlue&) = delete;

    VODSlot* slot() const;
    void setSlot(VODSlot* slot);
    VODMAdManager* mediationManager() const { return mediationManager_.get(); }
    std::shared_ptr<VODMConfig> mediationConfig() const { return mediationConfig_; }
    // The interstitial object the mediated network delivered.
    QObject* mediatedInterstitial() const { return mediatedInterstitial_.data(); }

    void cancel();
    // Only a banner slot's shown network may take a new banner size.
    bool changeAdTypeTo(const std::shared_ptr<VODAdType>& type);
    // Runs the waterfall when the configuration suits the requested type;
    // otherwise the slot fails the request (and may reload later).
    void requestAdWithType(const std::shared_ptr<VODAdType>& type, const std::shared_ptr<VODMConfig>& config);
    bool hasConsistentMediationConfigForAdType(const std::shared_ptr<VODAdType>& requested);
    void presentInterstitialFromRootViewController(platform::ViewController* controller);
    // The registered name of the adapter class whose ad is shown; empty when
    // none is.
    QString adapterClassName() const;

    // VODMDelegate
    platform::ViewController* viewControllerForPresentingModalView() override;
    void vodmDidReceiveAd(QWidget* view) override;
    void vodmDidReceiveInterstitial(QObject* interstitial) override;
    void vodmDidFailToReceiveAdWithError(const platform::Error& error) override;
    void vodmBannerAdRefreshFailedWithError(const platform::Error& error) override;
    void vodmWillPresentFullScreenModal() override;
    void vodmWillDismissFullScreenModal() override;
    void vodmDidDismissFullScreenModal() override;
    void vodmWillPresentInterstitial() override;
    void vodmWillDismissInterstitial() override;
    void vodmDidDismissInterstitial() override;
    void vodmWillLeaveApplication() override;
    bool vodmTestMode() override;
    std::shared_ptr<VODAdNetworkExtras> networkExtrasFor(const QString& className) override;
    int userGender() override;
    std::optional<QDateTime> userBirthday() override;
    std::shared_ptr<VODLocation> userLocation() override;
    std::optional<QStringList> userKeywords() override;
    std::optional<bool> childDirectedTreatment() override;
    void startTimingAdapter() override;
    void resetTimingAdapters() override;
    void endTimingAdapterWithExitCode(long exitCode) override;
    QString adapterDurationsParameter() override;
    QString adapterExitCodesParameter() override;

private:
    void failRequest(int code, const QString& message);

    QPointer<QObject> slot_;
    QPointer<QObject> mediatedInterstitial_;
    // Goes on a later turn of the main loop: the glue may go inside one of
    // the manager's own calls.
    struct LaterDelete {
        void operator()(VODMAdManager* manager) const;
    };
    std::unique_ptr<VODMAdManager, LaterDelete> mediationManager_;
    std::shared_ptr<VODMConfig> mediationConfig_;
};
