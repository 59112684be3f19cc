#pragma once
#include "engine/AlarmsManager.h"
#include "Classes/ClockFace.h"

#include "ads/core/VODBannerView.h"
#include "platform/ui/ViewController.h"

#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>

namespace platform {
class AudioPlayer;
}

// The window's root for the life of the process: hosts the clock faces and
// shows the one the settings name, keeps the screen awake for the
// auto-lock time of the power state, loops a silent sound while the app is
// inactive, watches the battery, hands ringing alarms to the face on
// screen, opens the settings window from the info button and lays the
// faces out on rotation. It can carry a banner ad (loadRazavMediation_Ads),
// which nothing starts.
class ClockManagerViewController : public platform::ViewController,
                                   public AlarmsManagerDelegate,
                                   public VODBannerViewDelegate {
    Q_OBJECT
public:
    explicit ClockManagerViewController(QObject* parent = nullptr);
    ~ClockManagerViewController() override;

    // Makes the settings window the info button opens (a new one per
    // opening; the presentation owns it); none: the app's own again.
    using SettingsWindowFactory = std::function<platform::ViewController*()>;
    static void setSettingsWindowFactory(SettingsWindowFactory factory);

    const QString& currentClockType() const { return currentClockType_; }
    // The face the clock type names; a type naming no face shows the LCD
    // face, so a ringing alarm always has a face to show its overlay.
    ClockFace* currentFace() const;
    int iphoneOffsetAdder() const { return iphoneOffsetAdder_; }
    bool isTransitioningToSettingsScreen() const { return isTransitioningToSettingsScreen_; }
    const QTimer& timerAutoLock() const { return timerAutoLock_; }
    platform::AudioPlayer* silentPlayer() const { return silentPlayer_.get(); }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

    void applicationWillResignActive();
    void applicationDidBecomeActive();

    void startAutoLockTimer();
    void timerAutoLock_Fired();
    void batteryStateDidChange();
    void batteryLevelDidChange();
    void fireAlarmWithID(int alarmID) override;
    void btnInfo_Tapped();

    // The banner set-up: a standard banner placed at the bottom of the root
    // view. Nothing in the app calls it.
    void loadRazavMediation_Ads();
    VODBannerView* adView() const { return adView_.data(); }
    void adViewDidReceiveAd(VODBannerView& banner) override;
    void adViewDidFailToReceiveAdWithError(VODBannerView& banner, const platform::Error& error) override;

    void moveMeUP();
    bool shouldAutorotateToInterfaceOrientation(int interfaceOrientation) override;
    bool shouldAutorotate() override;
    int supportedInterfaceOrientations() override { return platform::InterfaceOrientationMaskAll; }
    bool prefersStatusBarHidden() override { return true; }

private:
    void stopAutoLockTimer();
    void layoutBanner(int interfaceOrientation);

    QString currentClockType_;
    QTimer timerAutoLock_;
    std::unique_ptr<platform::AudioPlayer> silentPlayer_;
    // The banner slot; empty unless loadRazavMediation_Ads ran.
    QPointer<VODBannerView> adView_;
    int iphoneOffsetAdder_ = 0;
    bool isTransitioningToSettingsScreen_ = false;
};
