#pragma once
#include "Classes/UnheardLine.h"

#include "platform/ui/Button.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/FirstFrame.h"
#include "platform/ui/KeyboardNavigation.h"
#include "platform/ui/Label.h"
#include "platform/foundation/Singleton.h"
#include "platform/ui/ViewController.h"

#include <QPointer>
#include <QTimer>
#include <QVariantAnimation>

// What the ringing overlay reports; every call carries the alarm's ID.
class AlarmStopSnoozeViewControllerDelegate {
public:
    virtual ~AlarmStopSnoozeViewControllerDelegate() = default;
    virtual void didStopAlarm(int /*alarmID*/) {}
    virtual void didSnoozeAlarm(int /*alarmID*/) {}
    virtual void didAutoSnoozeAlarm(int /*alarmID*/) {}
};

// The overlay shown while an alarm rings: a "Stop Alarm" bar slides in from
// the top and a "Snooze" bar from the bottom, over the face on screen. A
// button, a shake notification or the auto-snooze notification makes
// exactly one delegate call, then the bars slide out. While it shows, it
// is on top with the keys: the screens, sheets and alerts open over the face
// wait (see ViewController::setPresentedSetAside and
// WindowOverlay::setOverlaysHeld). For its first half second on screen it
// takes no key, click or touch at all (see takesInput). It plays no sound and
// touches no alarm: it only carries the ringing alarm's ID. When the alarm
// rings unheard and the desktop shows no notice of it, a line under the top
// bar says so, until it is heard after all.
class AlarmStopSnoozeViewController : public platform::ViewController,
                                      public platform::Singleton<AlarmStopSnoozeViewController> {
    Q_OBJECT
public:
    static AlarmStopSnoozeViewController* sharedInstance();
    ~AlarmStopSnoozeViewController() override;

    AlarmStopSnoozeViewControllerDelegate* delegate() const { return delegate_; }
    void setDelegate(AlarmStopSnoozeViewControllerDelegate* d) { delegate_ = d; }
    int alarmID() const { return alarmID_; }
    void setAlarmID(int id) { alarmID_ = id; }
    int lastReportedOrientation() const { return lastReportedOrientation_; }

    void presentWithSuperview(platform::View* superview, int alarmID, int interfaceOrientation);
    void initLayout();
    void adjustOrientation(int interfaceOrientation);
    void removeFromSuperviewWithAnimation(bool animated);

    void btnStopAlarm_Tapped();
    void btnSnoozeAlarm_Tapped();
    void stopAlarm();
    void snoozeAlarm();
    void autoSnoozeAlarm();

    platform::View* viewStopButton() const { return viewStopButton_; }
    platform::View* viewSnoozeButton() const { return viewSnoozeButton_; }
    platform::Button* btnStopAlarm() const { return btnStopAlarm_; }
    platform::Button* btnSnoozeAlarm() const { return btnSnoozeAlarm_; }
    // The line that says the alarm rings unheard, and its strip.
    platform::View* viewRingingUnheard() const { return unheard_.strip(); }
    platform::Label* lblRingingUnheard() const { return unheard_.label(); }
    bool isObservingNotifications() const { return observing_; }

    // Whether it takes keys, clicks and touches yet: not before its bars
    // are first on screen, nor for kTakesNoInputMs after, wherever it
    // showed (over a screen, over the face, over another ring's bars
    // sliding out). A Space typed into a field, or a second press for the
    // ring before, lands there before the person has seen this one: what
    // is typed, clicked or touched meanwhile is dropped, and a key or
    // button already down as it shows does nothing to it when let go or
    // repeated (see platform::setInputDropped). What is read is dropped
    // until that time has run on the animations' clock, as the bars' slide
    // does, so that a test's animation driver holds it and moves it on;
    // and where events carry the window system's time (X11), what was
    // pressed before its end is dropped however late it is read (see
    // platform::dropInputPressedWithin). With animations off (tests) it
    // takes them at once.
    bool takesInput() const;
    static constexpr int kTakesNoInputMs = 500;

private:
    AlarmStopSnoozeViewController();
    void buildBars();
    void applyShownFrames(int orientation);
    void applyHiddenFrames(int orientation);
    void applyHiddenBarFrames(int orientation);
    void setBarPatterns(bool landscape);
    void setBarsTakeTouches(bool take);
    void placeRingingUnheard(int orientation);
    void showRingingUnheard(const platform::Notification& n);
    // What waited under it comes back, and the keys that work a control do
    // nothing there until the focus moves (see
    // platform::setWorkingKeysHeld). Taken off at once, as a ring that takes
    // over from this one is, it hands back on the next turn. Ended, it hands
    // back at once and the bars slide out over what came back, so that it
    // is revealed as they go, never the face alone between.
    void leaveScreen();
    void slideOutOverWhatCameBack();
    void handBack();
    void holdWhatIsOpen(platform::View* superview);
    void letGo();
    void takeNoInputAtFirst();

    AlarmStopSnoozeViewControllerDelegate* delegate_ = nullptr;
    int alarmID_ = -1;
    int lastReportedOrientation_ = 1;
    int iphoneOffsetAdder_ = 0;
    bool observing_ = false;
    QPointer<platform::View> viewStopButton_;
    QPointer<platform::View> viewSnoozeButton_;
    QPointer<platform::Button> btnStopAlarm_;
    QPointer<platform::Button> btnSnoozeAlarm_;
    UnheardLine unheard_;
    // The controller whose presented screens wait under the ring.
    QPointer<platform::ViewController> heldUnder_;
    // Where the keys were on the face itself (its info button).
    platform::KeptFocus faceFocus_;
    QTimer letGo_;
    // Its bars' first frame on screen, where its first half second begins.
    platform::FirstFrameWatch firstFrame_;
    // Its first half second, on the animations' clock (a QPauseAnimation
    // would run on a timer of its own, past a test's animation driver).
    QVariantAnimation firstInstant_;
};
