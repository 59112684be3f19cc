/*
 * Declares the controller behind the flip clock face. It serves as the face its owner shows, as
 * the delegate that hears whether a ringing alarm was stopped, snoozed or auto-snoozed, and as a
 * listener for weather and city updates. The constructor is private, so the object is reached
 * through sharedInstance. Four timers drive the face: a per-second timer for the time, and Qt
 * timers for blinking the alarm icon, location and weather refresh. Every view pointer starts
 * null, so the accessors return null until something assigns it.
 */
#pragma once
#include "Classes/AlarmStopSnoozeViewController.h"
#include "Classes/ClockFace.h"
#include "Classes/FaceWeatherSource.h"

#include "platform/foundation/SecondTimer.h"
#include "platform/foundation/Singleton.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"

#include <QPointF>
#include <QTimer>

// The flip clock face: four large digit cards split by a thin line, with a
// hinge between hours and minutes, the date, AM/PM, the weather, a
// next-alarm icon and the battery over a background of cards. One instance
// for the life of the process; the root controller shows and hides it.
class FlipClockViewController : public platform::ViewController,
                                public ClockFace,
                                public AlarmStopSnoozeViewControllerDelegate,
                                public FaceWeatherListener,
                                public platform::Singleton<FlipClockViewController> {
    Q_OBJECT
public:
    // The constructor is private, so this is the only way shown for other code to get the object.
    static FlipClockViewController* sharedInstance();
    ~FlipClockViewController() override;

    // ClockFace
    platform::ViewController* faceViewController() override { return this; }
    // Receives the orientation as a plain int; the same kind of value is kept in
    // lastReportedOrientation_.
    void viewWillJustShow(int interfaceOrientation) override;
    void viewWillJustHide() override;
    void batteryLevelDidChange() override;
    bool shouldAutorotateToInterfaceOrientation(int interfaceOrientation) override;
    void fireAlarmWithID(int alarmID) override;
    void hideHouseAd() override;

    void viewDidLoad() override;
    void setupFlipDigits();
    void redisplayAllDigits();
    void timerUpdateTime_Fired();
    void updateLayoutOfHourDigits();
    void updateLayoutForPortraitOrientation();
    void updateLayoutForLandscapeOrientation();

    // Weather and next alarm.
    void refreshWeatherCityInfo();
    void locationTimer_Fired();
    void didUpdateWeatherAndCityInfo(const FaceWeatherInfo& info) override;
    void updateWeatherLabel();
    void updateNextAlarmFireDate();

    // Ringing.
    void timerBlinkAlarmIcon_Fired();
    // Unlike didStopAlarm, this is not a delegate callback and is not part of the face interface.
    void stopAlarmWithID(int alarmID);
    void didStopAlarm(int alarmID) override;
    void didSnoozeAlarm(int alarmID) override;
    void didAutoSnoozeAlarm(int alarmID) override;

    // Dimming by sliding a finger; the info button.
    void touchesBegan(const platform::TouchSet& touches) override;
    void touchesMoved(const platform::TouchSet& touches) override;
    void touchesEnded(const platform::TouchSet& touches) override;
    // Empty on purpose: pressing down on the info button or dragging off it does nothing; only a
    // completed tap reaches btnInfo_Tapped.
    void btnInfo_TappedDown() {}
    void btnInfo_TapDragOutside() {}
    void btnInfo_Tapped();

    // The promotion area, present but never shown.
    void btnLiteVersionIntro_Tapped();
    void startBtnLiteVersionIntroAnimation();
    void addAdRotorToAdsView();
    QString adRotorApplicationKey() const;
    // The face is its own presenter, so any modal view opens over this controller.
    platform::ViewController* viewControllerForPresentingModalView() { return this; }

    // Views and state, for the root controller and tests.
    platform::Label* digitHH1() const { return digits_[0]; }
    platform::Label* digitHH2() const { return digits_[1]; }
    platform::Label* digitMM1() const { return digits_[2]; }
    platform::Label* digitMM2() const { return digits_[3]; }
    // i must be 0 to 3; imgLines_ holds four entries and the index is not checked.
    platform::ImageView* imgLine(int i) const { return imgLines_[i]; }
    platform::Label* flblDate() const { return flblDate_; }
    platform::Label* flblWeather() const { return flblWeather_; }
    platform::Label* flblAMPM() const { return flblAMPM_; }
    platform::Label* flblBattery() const { return flblBattery_; }
    platform::ImageView* imgViewAlarm() const { return imgViewAlarm_; }
    platform::ImageView* imgViewFlipHandle() const { return imgViewFlipHandle_; }
    platform::ImageView* imgViewBattery() const { return imgViewBattery_; }
    platform::View* viewBatteryInternal() const { return viewBatteryInternal_; }
    platform::View* viewAdsDisplay() const { return viewAdsDisplay_; }
    platform::Button* btnAdDVN() const { return btnAdDVN_; }
    platform::View* viewOverlay() const { return viewOverlay_; }
    platform::Button* btnInfo() const { return btnInfo_; }
    platform::Button* btnLiteVersionIntro() const { return btnLiteVersionIntro_; }
    int iphoneOffsetAdder() const { return iphoneOffsetAdder_; }
    bool shouldSlideToDim() const { return shouldSlideToDim_; }
    bool is24HourFormat() const { return is24HourFormat_; }
    int lastReportedOrientation() const { return lastReportedOrientation_; }
    // Returned by reference, so the caller sees later changes as long as the controller lives.
    const FaceWeatherInfo& lastFetchedWeatherCityInfo() const { return lastFetchedWeatherCityInfo_; }
    // Const references let callers check whether a timer is running without being able to start or
    // stop it.
    const platform::SecondTimer& timerUpdateTime() const { return timerUpdateTime_; }
    const QTimer& timerBlinkAlarmIcon() const { return timerBlinkAlarmIcon_; }
    const QTimer& timerLocation() const { return timerLocation_; }
    const QTimer& timerWeatherRefresh() const { return timerWeatherRefresh_; }

private:
    // Private, so no second face can be built outside the class.
    FlipClockViewController();
    platform::Label* addLabel(const QString& text);

    int iphoneOffsetAdder_ = 0;
    // Zero-initialised, so each slot is null until a digit label is assigned to it.
    platform::Label* digits_[4] = {};
    platform::ImageView* imgLines_[4] = {};
    platform::Label *flblDate_ = nullptr, *flblWeather_ = nullptr, *flblAMPM_ = nullptr, *flblBattery_ = nullptr;
    platform::ImageView *imgViewAlarm_ = nullptr, *imgViewFlipHandle_ = nullptr, *imgViewBattery_ = nullptr;
    platform::View *viewBatteryInternal_ = nullptr, *viewAdsDisplay_ = nullptr, *viewOverlay_ = nullptr;
    platform::Button *btnAdDVN_ = nullptr, *btnLiteVersionIntro_ = nullptr, *btnInfo_ = nullptr;
    bool shouldSlideToDim_ = false;
    bool is24HourFormat_ = false;
    // Starts at 1, one of the two values FlipDigitView treats as portrait.
    int lastReportedOrientation_ = 1;
    // Holds the most recent weather and city info, so it can be shown again without waiting for
    // another update.
    FaceWeatherInfo lastFetchedWeatherCityInfo_;
    QPointF lastSwipeLocation_;
    QTimer timerBlinkAlarmIcon_;
    QTimer timerLocation_;
    QTimer timerWeatherRefresh_;
    platform::SecondTimer timerUpdateTime_;
};
