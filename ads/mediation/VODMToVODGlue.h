#pragma once
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class VODAdType;
class VODMConfig;
class VODSlot;

namespace platform {
class ViewController;
}

// Connects a slot to its mediation waterfall. Least form: no ad network
// adapter is built yet, so a mediated request fails with "no adapter"
// (code 8) on a later turn of the main loop, once.
class VODMToVODGlue {
public:
    VODMToVODGlue();
    ~VODMToVODGlue();

    VODSlot* slot() const;
    void setSlot(VODSlot* slot);
    void cancel();
    QObject* mediatedInterstitial() const { return nullptr; }
    // A new banner size for the mediated network: never taken here.
    bool changeAdTypeTo(const std::shared_ptr<VODAdType>& type);
    void requestAdWithType(const std::shared_ptr<VODAdType>& type, const std::shared_ptr<VODMConfig>& config);
    void presentInterstitialFromRootViewController(platform::ViewController* controller);
    // The class name of the adapter that delivered the ad; empty when none did.
    QString adapterClassName() const { return QString(); }
    std::shared_ptr<VODMConfig> mediationConfig() const { return mediationConfig_; }

private:
    QPointer<QObject> slot_;
    std::shared_ptr<VODMConfig> mediationConfig_;
    int generation_ = 0;
};
