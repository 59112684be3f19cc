#include "Classes/AlarmStopSnoozeViewController.h"

#include "engine/AppNotifications.h"

#include "platform/foundation/Application.h"
#include "platform/foundation/Log.h"
#include "platform/ui/KeyboardNavigation.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowOverlay.h"

namespace {

bool isPortraitValue(int o) { return o == 1 || o == 2; }

} // namespace

AlarmStopSnoozeViewController* AlarmStopSnoozeViewController::sharedInstance()
{
    return sharedInstanceMadeBy([] { return new AlarmStopSnoozeViewController; });
}

AlarmStopSnoozeViewController::AlarmStopSnoozeViewController()
    : Singleton("AlarmStopSnoozeViewController")
{
    alarmID_ = -1;
    iphoneOffsetAdder_ = platform::Application::shared().mainScreenSize().height() == 568 ? 88 : 0;
    letGo_.setSingleShot(true);
    letGo_.setInterval(0);
    connect(&letGo_, &QTimer::timeout, this, &AlarmStopSnoozeViewController::handBack);
    firstInstant_.setStartValue(0.0);
    firstInstant_.setEndValue(1.0);
    firstInstant_.setDuration(kTakesNoInputMs);
    connect(&firstInstant_, &QAbstractAnimation::finished, this, [this] {
        // Ended meanwhile by itself (auto-snooze, a shake), its bars' slide
        // drops on until they are gone.
        if (alarmID_ != -1)
            platform::setInputDropped(false);
    });
}

AlarmStopSnoozeViewController::~AlarmStopSnoozeViewController()
{
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    if (isViewLoaded() && view()->parentWidget())
        view()->removeFromSuperview();
    letGo();
    firstFrame_.stop();
    firstInstant_.stop();
    platform::setInputDropped(false);
    platform::dropInputPressedWithin(nullptr, 0);
    platform::setWorkingKeysHeld(false);
}

bool AlarmStopSnoozeViewController::takesInput() const
{
    return !firstFrame_.isWaiting() && firstInstant_.state() != QAbstractAnimation::Running && !platform::dropsInputPressedNow();
}

void AlarmStopSnoozeViewController::takeNoInputAtFirst()
{
    firstFrame_.stop();
    firstInstant_.stop();
    if (!platform::View::areAnimationsEnabled()) {
        platform::setInputDropped(false);
        return;
    }
    // Over another ring's slide the drop goes straight on: a second press
    // for that one is not for this one.
    platform::setInputDropped(true);
    // Counted from when its bars can first be seen, not from now: a starved
    // app builds and paints it late, and reads late what was pressed
    // meanwhile.
    // Again as its window comes to the front from behind another: a key
    // pressed meanwhile went to the window on top, the next one comes here.
    firstFrame_.start({viewStopButton_, viewSnoozeButton_}, [this] {
        platform::setInputDropped(true);
        firstInstant_.stop();
        firstInstant_.start();
        platform::dropInputPressedWithin(viewSnoozeButton_, kTakesNoInputMs);
    });
}

void AlarmStopSnoozeViewController::holdWhatIsOpen(platform::View* superview)
{
    // A ring taking over from a ring keeps the first one's.
    if (!letGo_.isActive())
        faceFocus_ = platform::keepKeyboardFocus(superview);
    letGo_.stop();
    takeNoInputAtFirst();
    platform::setWorkingKeysHeld(false); // Snooze takes them, once it takes any
    if (platform::ViewController* under = platform::ViewController::forView(superview)) {
        if (heldUnder_ && heldUnder_ != under)
            heldUnder_->setPresentedSetAside(false);
        heldUnder_ = under;
        under->setPresentedSetAside(true, btnSnoozeAlarm_);
    }
    platform::WindowOverlay::setOverlaysHeld(true);
}

void AlarmStopSnoozeViewController::letGo()
{
    letGo_.stop();
    if (heldUnder_)
        std::exchange(heldUnder_, nullptr)->setPresentedSetAside(false);
    platform::WindowOverlay::setOverlaysHeld(false);
}

void AlarmStopSnoozeViewController::handBack()
{
    // First, so that an alert coming back over the face gives the keys back
    // there as it goes.
    platform::restoreKeyboardFocus(std::exchange(faceFocus_, {}));
    letGo();
    // A person just woken presses the key that ended the ring again:
    // it must not turn off or delete what came back with the focus.
    platform::setWorkingKeysHeld(true);
}

void AlarmStopSnoozeViewController::leaveScreen()
{
    view()->removeFromSuperview();
    firstFrame_.stop();
    firstInstant_.stop();
    platform::setInputDropped(false);
    // A ring that takes over from this one at once keeps what waits under it.
    letGo_.start();
}

void AlarmStopSnoozeViewController::slideOutOverWhatCameBack()
{
    QWidget* screen = view()->parentWidget() ? platform::screenOf(view()) : nullptr;
    // Off first: the keys go back only where the bars' view covers nothing.
    view()->removeFromSuperview();
    handBack();
    // Then on top of what came back (a screen, an alert), at the same place,
    // so that it shows as the bars slide out, never the face alone. Until
    // they are gone no key or click acts, there or on the bars: the focus
    // is back, but a Tab and a Space pressed on from the ring would work
    // what they find under the bars.
    firstFrame_.stop();
    firstInstant_.stop();
    platform::setInputDropped(true);
    if (screen) {
        view()->setParent(screen);
        view()->raise();
        view()->QWidget::setVisible(true);
    }
    setBarsTakeTouches(false);
    const int o = lastReportedOrientation_; // upright now if the settings came back
    QPointer<AlarmStopSnoozeViewController> self(this);
    platform::View::animate(
        0.5, [this, o] { applyHiddenBarFrames(o); },
        [self](bool) {
            // A new alarm may have been presented meanwhile: leave it up.
            if (self && self->alarmID_ == -1 && self->isViewLoaded()) {
                self->view()->removeFromSuperview();
                platform::setInputDropped(false);
            }
        });
}

void AlarmStopSnoozeViewController::presentWithSuperview(platform::View* superview, int alarmID, int interfaceOrientation)
{
    auto& center = platform::NotificationCenter::defaultCenter();
    center.addObserver(this, NOTIFICATION_SHAKE_FUNCTION_ALARM_OFF, [this](const platform::Notification&) { stopAlarm(); });
    center.addObserver(this, NOTIFICATION_SHAKE_FUNCTION_ALARM_SNOOZE, [this](const platform::Notification&) { snoozeAlarm(); });
    center.addObserver(this, NOTIFICATION_AUTO_SNOOZE_ALARM_FIRED, [this](const platform::Notification&) { autoSnoozeAlarm(); });
    center.addObserver(this, NOTIFICATION_ALARM_RINGING_UNHEARD, [this](const platform::Notification& n) { showRingingUnheard(n); });
    center.addObserver(this, NOTIFICATION_ALARM_RINGING_HEARD, [this](const platform::Notification& n) {
        if (n.userInfo.value(QStringLiteral("AlarmID")).toInt() == alarmID_)
            unheard_.hide();
    });
    observing_ = true;
    alarmID_ = alarmID;
    lastReportedOrientation_ = interfaceOrientation;
    buildBars();
    setBarsTakeTouches(true);
    // The ring takes the screen and the keys: whatever is open over the
    // face (the settings and their screens, a sheet, an alert) waits
    // untouched, and comes back once it is over. The face shows again, and
    // turns to the device's side if the settings kept it upright.
    holdWhatIsOpen(superview);
    if (superview)
        superview->addSubview(view());
    initLayout();
    unheard_.hide();
    const int o = lastReportedOrientation_;
    platform::View::animate(0.5, [this, o] { applyShownFrames(o); });
    // The keys wake as the buttons do: Space or Return snoozes at once, and
    // Stop is a deliberate Tab away. Not while a screen that was opening or
    // closing as it began still covers it: that one hands it the keys.
    if (btnSnoozeAlarm_->isVisible())
        platform::focusByKeyboard(btnSnoozeAlarm_);
}

void AlarmStopSnoozeViewController::setBarPatterns(bool landscape)
{
    const platform::Color pattern = platform::Color::patternImage(platform::Image::imageNamed(
        landscape ? QStringLiteral("BGStopSnoozeButton-Landscape.png") : QStringLiteral("BGStopSnoozeButton-Portrait.png")));
    viewStopButton_->setBackgroundColor(pattern);
    viewSnoozeButton_->setBackgroundColor(pattern);
}

void AlarmStopSnoozeViewController::initLayout()
{
    buildBars();
    placeRingingUnheard(lastReportedOrientation_);
    if (isPortraitValue(lastReportedOrientation_)) {
        platform::consoleLog(QStringLiteral("Stop Snooze - Portrait"));
        applyHiddenFrames(lastReportedOrientation_);
        setBarPatterns(false);
    } else if (lastReportedOrientation_ == 3 || lastReportedOrientation_ == 4) {
        platform::consoleLog(QStringLiteral("Stop Snooze - Landscape"));
        applyHiddenFrames(lastReportedOrientation_);
        setBarPatterns(true);
    }
}

void AlarmStopSnoozeViewController::buildBars()
{
    platform::View* root = view();
    if (!viewStopButton_) {
        root->setBackgroundColor(platform::Color::clear());
        viewStopButton_ = new platform::View(QRectF(0, -80, 320, 80));
        viewStopButton_->setBackgroundColor(platform::Color::patternImage(platform::Image::imageNamed(QStringLiteral("BGStopSnoozeButton-Portrait.png"))));
        root->addSubview(viewStopButton_);

        btnStopAlarm_ = new platform::Button(platform::Button::TypeCustom);
        btnStopAlarm_->setFrame(QRectF(20, 14, 279, 52));
        btnStopAlarm_->setBackgroundColor(platform::Color::red());
        btnStopAlarm_->setTitle(QStringLiteral("Stop Alarm"), platform::Button::StateNormal);
        btnStopAlarm_->addTarget(this, [this](platform::Button*) { btnStopAlarm_Tapped(); }, platform::Button::TouchUpInside);
        viewStopButton_->addSubview(btnStopAlarm_);

        viewSnoozeButton_ = new platform::View(QRectF(0, 481, 320, 80));
        viewSnoozeButton_->setBackgroundColor(viewStopButton_->backgroundColor());
        root->addSubview(viewSnoozeButton_);

        btnSnoozeAlarm_ = new platform::Button(platform::Button::TypeCustom);
        btnSnoozeAlarm_->setFrame(QRectF(20, 14, 279, 52));
        btnSnoozeAlarm_->setBackgroundColor(platform::Color::rgba(0.9, 0.9, 0.9, 1.0));
        btnSnoozeAlarm_->setTitle(QStringLiteral("Snooze"), platform::Button::StateNormal);
        btnSnoozeAlarm_->setTitleColor(platform::Color::black(), platform::Button::StateNormal);
        btnSnoozeAlarm_->addTarget(this, [this](platform::Button*) { btnSnoozeAlarm_Tapped(); }, platform::Button::TouchUpInside);
        viewSnoozeButton_->addSubview(btnSnoozeAlarm_);

        unheard_.build(root);
    }
}

void AlarmStopSnoozeViewController::setBarsTakeTouches(bool take)
{
    viewStopButton_->setUserInteractionEnabled(take);
    viewSnoozeButton_->setUserInteractionEnabled(take);
}

void AlarmStopSnoozeViewController::placeRingingUnheard(int orientation)
{
    // Right under the top bar: the face below it, never Stop or Snooze.
    unheard_.place(isPortraitValue(orientation) ? QRectF(0, 80, 320, 44) : QRectF(0, 69, 480 + iphoneOffsetAdder_, 44));
}

void AlarmStopSnoozeViewController::showRingingUnheard(const platform::Notification& n)
{
    if (n.userInfo.value(QStringLiteral("AlarmID")).toInt() != alarmID_)
        return;
    unheard_.show(n.userInfo.value(QStringLiteral("Text")).toString());
}

void AlarmStopSnoozeViewController::applyHiddenBarFrames(int orientation)
{
    const int a = iphoneOffsetAdder_;
    if (isPortraitValue(orientation)) {
        viewStopButton_->setFrame(QRectF(0, -80, 320, 80));
        viewSnoozeButton_->setFrame(QRectF(0, 481 + a, 320, 80));
    } else {
        viewStopButton_->setFrame(QRectF(0, -69, 480 + a, 69));
        viewSnoozeButton_->setFrame(QRectF(0, 321, 480 + a, 69));
    }
}

void AlarmStopSnoozeViewController::applyHiddenFrames(int orientation)
{
    applyHiddenBarFrames(orientation);
    const int a = iphoneOffsetAdder_;
    if (isPortraitValue(orientation)) {
        btnStopAlarm_->setFrame(QRectF(20, 14, 279, 52));
        btnSnoozeAlarm_->setFrame(QRectF(20, 14, 279, 52));
    } else {
        btnStopAlarm_->setFrame(QRectF(a / 2 + 23, 12, 434, 45));
        btnSnoozeAlarm_->setFrame(QRectF(a / 2 + 23, 12, 434, 45));
    }
}

void AlarmStopSnoozeViewController::applyShownFrames(int orientation)
{
    const int a = iphoneOffsetAdder_;
    if (isPortraitValue(orientation)) {
        viewStopButton_->setFrame(QRectF(0, 0, 320, 80));
        viewSnoozeButton_->setFrame(QRectF(0, 401 + a, 320, 80));
    } else {
        viewStopButton_->setFrame(QRectF(0, 0, 480 + a, 69));
        viewSnoozeButton_->setFrame(QRectF(0, 252, 480 + a, 69));
    }
}

void AlarmStopSnoozeViewController::adjustOrientation(int interfaceOrientation)
{
    lastReportedOrientation_ = interfaceOrientation;
    buildBars();
    const int a = iphoneOffsetAdder_;
    const bool portrait = isPortraitValue(interfaceOrientation);
    // The overlay covers the whole screen in either orientation (a
    // 480-wide overlay on a 568-wide screen would leave the bars' right
    // ends outside it, where no tap reaches them).
    view()->setFrame(portrait ? QRectF(0, 0, 320, 480 + a) : QRectF(0, 0, 480 + a, 320));
    applyShownFrames(interfaceOrientation);
    placeRingingUnheard(interfaceOrientation);
    if (portrait) {
        btnStopAlarm_->setFrame(QRectF(20, 14, 279, 52));
        btnSnoozeAlarm_->setFrame(QRectF(20, 14, 279, 52));
    } else {
        btnStopAlarm_->setFrame(QRectF(a / 2 + 23, 12, 434, 45));
        btnSnoozeAlarm_->setFrame(QRectF(a / 2 + 23, 12, 434, 45));
    }
    setBarPatterns(!portrait);
}

void AlarmStopSnoozeViewController::btnStopAlarm_Tapped() { stopAlarm(); }
void AlarmStopSnoozeViewController::btnSnoozeAlarm_Tapped() { snoozeAlarm(); }

void AlarmStopSnoozeViewController::stopAlarm()
{
    if (delegate_)
        delegate_->didStopAlarm(alarmID_);
    removeFromSuperviewWithAnimation(true);
}

void AlarmStopSnoozeViewController::snoozeAlarm()
{
    if (delegate_)
        delegate_->didSnoozeAlarm(alarmID_);
    removeFromSuperviewWithAnimation(true);
}

void AlarmStopSnoozeViewController::autoSnoozeAlarm()
{
    if (delegate_)
        delegate_->didAutoSnoozeAlarm(alarmID_);
    removeFromSuperviewWithAnimation(true);
}

void AlarmStopSnoozeViewController::removeFromSuperviewWithAnimation(bool animated)
{
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    observing_ = false;
    alarmID_ = -1;
    unheard_.hide();
    if (!animated || !viewStopButton_)
        leaveScreen();
    else
        slideOutOverWhatCameBack();
}
