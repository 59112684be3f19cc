/*
 * Runs the root screen that hosts the clock faces. It stacks the LCD face and, if one is
 * registered, the flip face in its view, and shows only the one the saved clock type names. It
 * passes rotations, battery changes and fired alarms to that face, and keeps auto-lock off for a
 * set number of minutes chosen by charging state. It also plays looping silence while inactive,
 * opens the settings window on the info-button notification and places a bottom ad banner.
 */
#include "Classes/ClockManagerViewController.h"

#include "engine/AppNotifications.h"
#include "Classes/FlipClockViewController.h"
#include "Classes/LCDClockViewController.h"
#include "engine/SettingKeys.h"
#include "engine/SettingsManager.h"
#include "Classes/SettingsManagerViewController.h"

#include "ads/core/VODRequest.h"
#include "platform/foundation/Application.h"
#include "platform/media/AudioPlayer.h"
#include "platform/media/AudioSession.h"
#include "platform/media/Battery.h"
#include "platform/media/BatteryMonitor.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Resources.h"
#include "platform/foundation/Config.h"

namespace {

platform::ViewController* newSettingsWindow() { return new SettingsManagerViewController; }

// A function-local static, so the default is in place on first use; setSettingsWindowFactory
// writes into the same object.
ClockManagerViewController::SettingsWindowFactory& settingsFactory()
{
    // The app's settings window unless replaced.
    static ClockManagerViewController::SettingsWindowFactory f = newSettingsWindow;
    return f;
}

ClockFaceProvider& flipProvider()
{
    static ClockFaceProvider p = nullptr;
    return p;
}

// Formats a rectangle as {{x, y}, {w, h}}; a 568×320 frame at the origin gives {{0, 0}, {568,
// 320}}.
QString describeRect(const QRectF& r)
{
    return QStringLiteral("{{%1, %2}, {%3, %4}}").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

} // namespace

void registerFlipClockFace(ClockFaceProvider provider) { flipProvider() = provider; }
ClockFace* flipClockFace() { return flipProvider() ? flipProvider()() : nullptr; }

void ClockManagerViewController::setSettingsWindowFactory(SettingsWindowFactory factory)
{
    // An empty factory restores the default instead of leaving the info button with nothing to
    // open.
    settingsFactory() = factory ? std::move(factory) : SettingsWindowFactory(newSettingsWindow);
}

ClockManagerViewController::ClockManagerViewController(QObject* parent) : platform::ViewController(parent)
{
    timerAutoLock_.setSingleShot(true);
    connect(&timerAutoLock_, &QTimer::timeout, this, &ClockManagerViewController::timerAutoLock_Fired);
    // Registered only when none is set, so a provider installed before the root is built is kept.
    if (!flipProvider())
        registerFlipClockFace([]() -> ClockFace* { return FlipClockViewController::sharedInstance(); });
}

ClockManagerViewController::~ClockManagerViewController()
{
    // The delegate is cleared first so the banner calls nothing on this controller while it is
    // being deleted.
    if (adView_) {
        adView_->setDelegate(nullptr);
        delete adView_.data();
    }
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    // Cleared only if the delegate is still this root, so a delegate set by someone else since
    // then stays.
    if (AlarmsManager::sharedInstance().delegate() == this)
        AlarmsManager::sharedInstance().setDelegate(nullptr);
    // The faces outlive the root: take their views back out of ours.
    if (isViewLoaded()) {
        // Only views still parented here are detached, and a face placed elsewhere is left alone;
        // the ringing overlay, also a singleton, is handled the same way.
        for (ClockFace* face : {static_cast<ClockFace*>(LCDClockViewController::sharedInstance()), flipClockFace()})
            if (face && face->faceViewController()->isViewLoaded() && face->faceViewController()->view()->parentWidget() == view())
                face->faceViewController()->view()->removeFromSuperview();
        if (auto* overlay = AlarmStopSnoozeViewController::sharedInstance(); overlay->isViewLoaded() &&
                                                                             overlay->view()->parentWidget() == view())
            overlay->view()->removeFromSuperview();
    }
}

ClockFace* ClockManagerViewController::currentFace() const
{
    // Matches the flip type without regard to case. Any other value, an empty one, or a flip type
    // with no flip face registered falls back to the LCD face.
    if (currentClockType_.compare(CLOCK_TYPE_FLIP, Qt::CaseInsensitive) == 0)
        if (ClockFace* flip = flipClockFace())
            return flip;
    return LCDClockViewController::sharedInstance();
}

void ClockManagerViewController::viewDidLoad()
{
    isTransitioningToSettingsScreen_ = false;
    const QSize screen = platform::Application::shared().mainScreenSize();
    // 88 is 568 minus 480. Either dimension is checked, so a 568-point screen counts however its
    // size is reported.
    iphoneOffsetAdder_ = (screen.height() == 568 || screen.width() == 568) ? 88 : 0;
    platform::AudioSession::sharedInstance().setCategory(platform::AudioSession::CategoryPlayback);
    platform::NotificationCenter::defaultCenter().addObserver(this, NOTIFICATION_CLOCK_INTO_BUTTON_PRESSED,
                                                              [this](const platform::Notification&) { btnInfo_Tapped(); });
    AlarmsManager::sharedInstance().setDelegate(this);
    view()->addSubview(LCDClockViewController::sharedInstance()->view());
    if (ClockFace* flip = flipClockFace())
        view()->addSubview(flip->faceViewController()->view());
    currentClockType_ = SettingsManager::getSettingForKey(SETTING_CLOCK_CURRENT_CLOCK_TYPE).value_or(QString());
    platform::BatteryMonitor::shared().setBatteryMonitoringEnabled(true);
    platform::NotificationCenter::defaultCenter().addObserver(this, platform::BatteryMonitor::BatteryStateDidChangeNotification,
                                                              [this](const platform::Notification&) { batteryStateDidChange(); });
    platform::NotificationCenter::defaultCenter().addObserver(this, platform::BatteryMonitor::BatteryLevelDidChangeNotification,
                                                              [this](const platform::Notification&) { batteryLevelDidChange(); });
    platform::Error error;
    silentPlayer_ = std::make_unique<platform::AudioPlayer>(platform::Resources::pathForResource(QStringLiteral("Silence"), QStringLiteral("wav")), &error);
    silentPlayer_->prepareToPlay();
}

void ClockManagerViewController::viewWillAppear(bool)
{
    // Deferred to the next event-loop turn, so the layout runs after the appearance that triggered
    // it.
    QTimer::singleShot(0, this, &ClockManagerViewController::moveMeUP);
    // Read again on each appearance, so a type changed while the root was covered takes effect
    // when it shows again.
    currentClockType_ = SettingsManager::getSettingForKey(SETTING_CLOCK_CURRENT_CLOCK_TYPE).value_or(QString());
    ClockFace* shown = currentFace();
    for (ClockFace* face : {static_cast<ClockFace*>(LCDClockViewController::sharedInstance()), flipClockFace()})
        if (face)
            face->faceViewController()->view()->setHidden(face != shown);
    shown->viewWillJustShow(interfaceOrientation());
    startAutoLockTimer();
}

void ClockManagerViewController::viewDidAppear(bool animated)
{
    platform::ViewController::viewDidAppear(animated);
    platform::setStatusBarHidden(true, true);
}

void ClockManagerViewController::viewWillDisappear(bool)
{
    currentFace()->viewWillJustHide();
    stopAutoLockTimer();
    platform::Application::shared().setIdleTimerDisabled(false);
}

void ClockManagerViewController::stopAutoLockTimer() { timerAutoLock_.stop(); }

void ClockManagerViewController::applicationWillResignActive()
{
    stopAutoLockTimer();
    if (silentPlayer_) {
        // A loop count of -1 repeats the silent track until applicationDidBecomeActive stops it.
        silentPlayer_->setNumberOfLoops(-1);
        silentPlayer_->play();
    }
}

void ClockManagerViewController::applicationDidBecomeActive()
{
    // Left alone if already running, so coming back does not restart a countdown in progress.
    if (!timerAutoLock_.isActive())
        startAutoLockTimer();
    if (silentPlayer_)
        silentPlayer_->stop();
}

void ClockManagerViewController::startAutoLockTimer()
{
    stopAutoLockTimer();
    const platform::Battery::State state = platform::Battery::shared().batteryState();
    // Charging or full selects the charger setting; any other battery state, unknown included,
    // selects the battery setting.
    const QString& key = (state == platform::Battery::StateCharging || state == platform::Battery::StateFull)
                             ? SETTING_MISC_AUTO_LOCK_TIME_CHARGER_MINS
                             : SETTING_MISC_AUTO_LOCK_TIME_BATTERY_MINS;
    const int minutes = SettingsManager::getSettingForKey(key).value_or(QString()).toInt();
    platform::Application::shared().setIdleTimerDisabled(true);
    // The idle timer is disabled either way. With -1, no countdown starts, so the screen never
    // auto-locks while this root is shown.
    if (minutes != -1) {
        // Fires 15 seconds before the set time: 5 minutes gives 285 seconds. After that,
        // timerAutoLock_Fired lets the system's idle timer run again.
        timerAutoLock_.setInterval(std::chrono::seconds(minutes * 60 - 15));
        timerAutoLock_.start();
    }
}

void ClockManagerViewController::timerAutoLock_Fired()
{
    platform::Application::shared().setIdleTimerDisabled(false);
    stopAutoLockTimer();
}

// The choice of setting depends on the charging state, so plugging in or unplugging restarts the
// countdown from the full length of the new setting.
void ClockManagerViewController::batteryStateDidChange() { startAutoLockTimer(); }

void ClockManagerViewController::batteryLevelDidChange() { currentFace()->batteryLevelDidChange(); }

void ClockManagerViewController::fireAlarmWithID(int alarmID) { currentFace()->fireAlarmWithID(alarmID); }

void ClockManagerViewController::btnInfo_Tapped()
{
    platform::setStatusBarHidden(false, true);
    // True only during presentViewController. Rotation queries that arrive within that call return
    // true without moving any frame.
    isTransitioningToSettingsScreen_ = true;
    if (settingsFactory()) {
        if (platform::ViewController* settings = settingsFactory()()) {
            settings->setModalTransitionStyle(platform::ModalTransitionStyleFlipHorizontal);
            presentViewController(settings, true);
        }
    }
    isTransitioningToSettingsScreen_ = false;
}

// ------------------------------------------------------------------ layout

void ClockManagerViewController::moveMeUP()
{
    const int a = iphoneOffsetAdder_;
    // The screen itself turns on rotation, so the root fills it.
    if (view()->parentWidget())
        view()->setFrame(platform::screenBounds());
    // With a=88, landscape gives 568×320 and portrait gives 320×568. Only the current face is
    // resized; the hidden one keeps its frame.
    const QRectF faceFrame = platform::isLandscape(interfaceOrientation()) ? QRectF(0, 0, 480 + a, 320) : QRectF(0, 0, 320, 480 + a);
    currentFace()->faceViewController()->view()->setFrame(faceFrame);
    // Its return value is unused. It runs for the relayout that
    // shouldAutorotateToInterfaceOrientation does with the status bar's orientation.
    shouldAutorotate();
}

bool ClockManagerViewController::shouldAutorotate()
{
    shouldAutorotateToInterfaceOrientation(platform::Application::shared().statusBarOrientation());
    return true;
}

bool ClockManagerViewController::shouldAutorotateToInterfaceOrientation(int o)
{
    if (isTransitioningToSettingsScreen_)
        return true;
    const int a = iphoneOffsetAdder_;
    if (view()->parentWidget())
        view()->setFrame(platform::screenBounds());
    ClockFace* face = currentFace();
    // 3 and 4 are landscape, 1 and 2 portrait. Any other value keeps the face's frame but still
    // reaches layoutBanner and the face.
    if (o == 3 || o == 4)
        face->faceViewController()->view()->setFrame(QRectF(0, 0, 480 + a, 320));
    else if (o == 1 || o == 2)
        face->faceViewController()->view()->setFrame(QRectF(0, 0, 320, 480 + a));
    layoutBanner(o);
    face->shouldAutorotateToInterfaceOrientation(o);
    platform::consoleLog(QStringLiteral("LCD Frame = %1").arg(describeRect(LCDClockViewController::sharedInstance()->view()->frame())));
    return true;
}

// ------------------------------------------------------------------ banner

void ClockManagerViewController::loadRazavMediation_Ads()
{
    // A null banner leaves any existing one in place.
    VODBannerView* banner = VODBannerView::initWithAdSize(kVODAdSizeBanner);
    if (!banner)
        return;
    banner->setAdUnitID(
        platform::Config::value(QStringLiteral("banner_ad_unit_id"), QStringLiteral("c81e9d07fa3b6624")));
    banner->setRootViewController(this);
    banner->setDelegate(this);
    banner->loadRequest(VODRequest::request());
    view()->addSubview(banner);
    // The new banner replaces any earlier one, which is deleted only after the new one is already
    // in the view.
    if (adView_)
        delete adView_.data();
    adView_ = banner;
}

void ClockManagerViewController::adViewDidReceiveAd(VODBannerView& banner)
{
    platform::consoleLog(QStringLiteral("did recieved adds"));
    const int o = interfaceOrientation();
    // The banner is placed at the bottom for the orientation: y=288 in landscape, and y=430+a in
    // portrait, which is 518 on a 568-point screen. layoutBanner repeats these positions on
    // rotation.
    if (o == 3 || o == 4) {
        banner.setFrame(QRectF(QPointF(0, 288), banner.frame().size()));
        banner.setAdSize(kVODAdSizeSmartBannerLandscape);
    } else if (o == 1 || o == 2) {
        banner.setFrame(QRectF(QPointF(0, 430 + iphoneOffsetAdder_), banner.frame().size()));
        banner.setAdSize(kVODAdSizeBanner);
    }
    // A received ad hides the house ad in each face, including the one not shown.
    LCDClockViewController::sharedInstance()->hideHouseAd();
    if (ClockFace* flip = flipClockFace())
        flip->hideHouseAd();
}

void ClockManagerViewController::adViewDidFailToReceiveAdWithError(VODBannerView& banner, const platform::Error&)
{
    const QSizeF size = banner.frame().size();
    // Logs height then width, with six decimals each, and changes nothing, so the banner stays
    // where it was.
    platform::consoleLog(QStringLiteral("failed with adview =%1 %2")
                             .arg(size.height(), 0, 'f', 6)
                             .arg(size.width(), 0, 'f', 6));
}

void ClockManagerViewController::layoutBanner(int o)
{
    // Nothing to place until loadRazavMediation_Ads has installed a banner.
    if (!adView_)
        return;
    const QSizeF size = adView_->frame().size();
    // Keeps the banner's size and moves only its origin; orientations other than 1 to 4 leave it
    // where it is.
    if (o == 3 || o == 4)
        adView_->setFrame(QRectF(QPointF(0, 288), size));
    else if (o == 1 || o == 2)
        adView_->setFrame(QRectF(QPointF(0, 430 + iphoneOffsetAdder_), size));
}
