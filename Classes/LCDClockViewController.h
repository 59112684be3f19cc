/*
 * The big LCD clock face as one object with several roles. It is the view controller the root
 * controller shows through the ClockFace calls. It is the delegate the ringing overlay reports
 * stop and snooze back to. It listens for weather, keeping the last result in
 * lastFetchedWeatherCityInfo_. The constructor is private and the class derives from
 * platform::Singleton, so other code reaches it only through sharedInstance(). The public
 * accessors below expose its views, flags and timers so the root controller and tests can inspect
 * state without reaching into the private fields.
 */
#pragma once
#include "Classes/AlarmStopSnoozeViewController.h"
#include "Classes/ClockFace.h"
#include "Classes/FaceWeatherSource.h"
#include "Classes/GlowLabel.h"
#include "Classes/LCDDigitView.h"

#include "platform/foundation/SecondTimer.h"
#include "platform/foundation/Singleton.h"
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"

#include <QMap>
#include <QRegion>
#include <QPointF>
#include <QPointer>
#include <QTimer>

// The LCD clock face: large glowing digits in the chosen colour with AM/PM
// marks and the weekday, the next alarm, the battery, the info button and
// the ringing overlay on top when an alarm rings. One instance for the
// life of the process; the root controller shows and hides it.
class LCDClockViewController : public platform::ViewController,
                               public ClockFace,
                               public AlarmStopSnoozeViewControllerDelegate,
                               public FaceWeatherListener,
                               public platform::Singleton<LCDClockViewController> {
    Q_OBJECT
public:
    // The only way to obtain the face, since the constructor is private.
    static LCDClockViewController* sharedInstance();
    ~LCDClockViewController() override;

    // The colour names and their colours.
    const QMap<QString, platform::Color>& allLCDColors() const { return allLCDColors_; }
    const QString& strLCDColor() const { return strLCDColor_; }

    // ClockFace
    platform::ViewController* faceViewController() override { return this; }
    void viewWillJustShow(int interfaceOrientation) override;
    void viewWillJustHide() override;
    void batteryLevelDidChange() override;
    bool shouldAutorotateToInterfaceOrientation(int interfaceOrientation) override;
    void fireAlarmWithID(int alarmID) override;
    void hideHouseAd() override;

    // The promotion area, present but never shown.
    void btnLiteVersionIntro_Tapped();
    void startBtnLiteVersionIntroAnimation();
    void addAdRotorToAdsView();
    QString adRotorApplicationKey() const;
    platform::ViewController* viewControllerForPresentingModalView() { return this; }

    void loadView() override;
    void viewDidLoad() override;
    void setupLCDDigits();
    void redisplayAllDigits();
    void timerUpdateTime_Fired();
    void updateLayoutForPortraitOrientation();
    void updateLayoutForLandscapeOrientation();

    // Weather, next alarm.
    void refreshWeatherCityInfo();
    void locationTimer_Fired();
    void weatherUpdateFailed_Fired();
    void didUpdateWeatherAndCityInfo(const FaceWeatherInfo& info) override;
    void updateWeatherLabel();
    void updateNextAlarmFireDate();
    const FaceWeatherInfo& lastFetchedWeatherCityInfo() const { return lastFetchedWeatherCityInfo_; }

    // Ringing.
    void timerBlinkAlarmIcon_Fired();
    void stopAlarmWithID(int alarmID);
    void didStopAlarm(int alarmID) override;
    void didSnoozeAlarm(int alarmID) override;
    void didAutoSnoozeAlarm(int alarmID) override;

    // Dimming by sliding a finger; the info button.
    void touchesBegan(const platform::TouchSet& touches) override;
    void touchesMoved(const platform::TouchSet& touches) override;
    void touchesEnded(const platform::TouchSet& touches) override;
    void btnInfo_TappedDown();
    void btnInfo_TapDragOutside();
    void btnInfo_Tapped();

    // Views and state, for the root controller and tests.
    LCDDigitView* digitHH1() const { return digits_[0]; }
    LCDDigitView* digitHH2() const { return digits_[1]; }
    LCDDigitView* digitMM1() const { return digits_[2]; }
    LCDDigitView* digitMM2() const { return digits_[3]; }
    LCDDigitView* digitSS1() const { return digits_[4]; }
    LCDDigitView* digitSS2() const { return digits_[5]; }
    LCDDigitView* digitColon1() const { return digits_[6]; }
    LCDDigitView* digitColon2() const { return digits_[7]; }
    GlowLabel* lblAM() const { return lblAM_; }
    GlowLabel* lblPM() const { return lblPM_; }
    GlowLabel* lblDate() const { return lblDate_; }
    // Indexes lblAllWeekdays_ without a check, so i must be in 0..6.
    GlowLabel* lblWeekday(int i) const { return lblAllWeekdays_[i]; }
    GlowLabel* lblNextAlarmFireDate() const { return lblNextAlarmFireDate_; }
    GlowLabel* lblBattery() const { return lblBattery_; }
    GlowLabel* lblCityName() const { return lblCityName_; }
    GlowLabel* lblWeatherIcon() const { return lblWeatherIcon_; }
    GlowLabel* lblWeather1() const { return lblWeather1_; }
    GlowLabel* lblWeather2() const { return lblWeather2_; }
    GlowLabel* lblWeather3() const { return lblWeather3_; }
    GlowLabel* lblWeatherDescription() const { return lblWeatherDescription_; }
    GlowLabel* lblWeatherStatus() const { return lblWeatherStatus_; }
    platform::ImageView* imgViewAlarm() const { return imgViewAlarm_; }
    platform::ImageView* imgViewBattery() const { return imgViewBattery_; }
    platform::View* viewBatteryInternal() const { return viewBatteryInternal_; }
    platform::View* viewOverlay() const { return viewOverlay_; }
    platform::Button* btnInfo() const { return btnInfo_; }
    bool is24HourFormat() const { return is24HourFormat_; }
    bool areSecondsHidden() const { return areSecondsHidden_; }
    int lastReportedOrientation() const { return lastReportedOrientation_; }
    // Timers are handed out as const references, so callers can read their state but cannot start
    // or stop them. The time tick is a platform::SecondTimer, unlike the four QTimers.
    const platform::SecondTimer& timerUpdateTime() const { return timerUpdateTime_; }
    const QTimer& timerBlinkAlarmIcon() const { return timerBlinkAlarmIcon_; }
    const QTimer& timerLocation() const { return timerLocation_; }
    const QTimer& timerWeatherUpdateFailed() const { return timerWeatherUpdateFailed_; }
    const QTimer& timerWeatherRefresh() const { return timerWeatherRefresh_; }
    bool isWeatherDisplayOn() const { return isWeatherDisplayOn_; }
    bool isVerticalModeOn() const { return isVerticalModeOn_; }
    platform::View* viewAdsDisplay() const { return viewAdsDisplay_; }
    platform::Button* btnLiteVersionIntro() const { return btnLiteVersionIntro_; }

private:
    // Private, paired with the Singleton base, so no second face can be built.
    LCDClockViewController();
    // Unless a font is passed, labels use the "DS-Digital" face.
    GlowLabel* addLabel(int alignment, double fontSize, const QString& fontName = QStringLiteral("DS-Digital"));
    // The region is taken by non-const reference, so the caller's region object is the one this
    // call may change.
    void setDigitIfChanged(LCDDigitView* v, int digit, QRegion& changed);

    QMap<QString, platform::Color> allLCDColors_;
    QString strLCDColor_;
    // Eight digit views in the slot order used by the accessors, all null until created.
    LCDDigitView* digits_[8] = {};
    GlowLabel *lblPM_ = nullptr, *lblAM_ = nullptr, *lblCityName_ = nullptr, *lblWeather1_ = nullptr,
              *lblWeather2_ = nullptr, *lblWeather3_ = nullptr, *lblWeatherDescription_ = nullptr,
              *lblWeatherStatus_ = nullptr, *lblWeatherIcon_ = nullptr, *lblDate_ = nullptr,
              *lblBattery_ = nullptr, *lblNextAlarmFireDate_ = nullptr;
    // Seven weekday labels, null until created; lblWeekday reads this array by index.
    GlowLabel* lblAllWeekdays_[7] = {};
    platform::ImageView *imgViewAlarm_ = nullptr, *imgViewBattery_ = nullptr;
    platform::View *viewBatteryInternal_ = nullptr, *viewOverlay_ = nullptr, *viewAdsDisplay_ = nullptr;
    platform::Button *btnInfo_ = nullptr, *btnAdDVN_ = nullptr, *btnLiteVersionIntro_ = nullptr;

    bool is24HourFormat_ = false;
    bool shouldSlideToDim_ = false;
    bool doesWeekBeginOnMonday_ = false;
    bool areSecondsHidden_ = false;
    bool isVerticalModeOn_ = false;
    bool isWeatherDisplayOn_ = false;
    QPointF lastSwipeLocation_;
    // Starts at 1 until an orientation is recorded.
    int lastReportedOrientation_ = 1;
    int iphoneOffsetAdder_ = 0;
    platform::SecondTimer timerUpdateTime_;
    QTimer timerBlinkAlarmIcon_;
    QTimer timerWeatherRefresh_;
    QTimer timerLocation_;
    QTimer timerWeatherUpdateFailed_;
    // lastFetchedWeatherCityInfo() returns a reference to this field, so a caller holding it sees
    // any later overwrite.
    FaceWeatherInfo lastFetchedWeatherCityInfo_;
};
