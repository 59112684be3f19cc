#include "engine/AlarmClockAppAppDelegate.h"

#include "engine/AlarmsManager.h"
#include "engine/AppNotifications.h"
#include "engine/DataModel.h"
#include "engine/FlashlightManager.h"
#include "engine/InterstitialAdManager.h"
#include "engine/LocalNotificationsScheduler.h"
#include "engine/SettingKeys.h"
#include "engine/SettingsManager.h"

#include "Classes/ClockManagerViewController.h"
#include "Classes/LCDClockViewController.h"

#include "analytics/Duzezu.h"

#include "platform/foundation/Config.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/media/LocalNotificationStore.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Paths.h"
#include "platform/media/SystemSound.h"
#include "platform/foundation/UrlOpener.h"
#include "platform/foundation/UserDefaults.h"

#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QUrl>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace {

std::function<void(const platform::Error&)>& fatalHandler()
{
    static std::function<void(const platform::Error&)> h;
    return h;
}

QByteArray& listHandedBack()
{
    static QByteArray list;
    return list;
}

const QString kIsThanks = QStringLiteral("isThanks");

// The notice of a save that failed while the app runs (answered by nothing).
constexpr int kSaveFailedAlertTag = 3;
// How often changes that could not be saved are tried again.
constexpr int kSaveRetryMs = 60 * 1000;
// How long a save waits for another program holding the store while the app
// runs: enough for that program's commit, and short of anything a ring, the
// clock or a tap would notice. A save it times out keeps its changes for the
// minute's retry. The save at close waits SQLite's full time: it is the last.
constexpr int kSaveLockWaitMs = 100;

void logStoreError(const platform::Error& error)
{
    platform::consoleLog(QStringLiteral("Unresolved error %1, %2").arg(error.description(), platform::describeVariant(error.userInfo)));
}

// The first-launch values, in the order they are written.
std::vector<std::pair<QString, QString>> firstLaunchSettings()
{
    const AlarmsManager& am = AlarmsManager::sharedInstance();
    return {
        {SETTING_CLOCK_CURRENT_CLOCK_TYPE, CLOCK_TYPE_LCD},
        {SETTING_CLOCK_LCD_COLOR, QStringLiteral("Cyan LCD")},
        {SETTING_CLOCK_LCD_SHOW_SECONDS, QStringLiteral("1")},
        {SETTING_CLOCK_LCD_SHOW_WEEKDAY, QStringLiteral("1")},
        {SETTING_CLOCK_LCD_WEEK_BEGINS_ON, QStringLiteral("Sun")},
        {SETTING_CLOCK_LCD_24_HOUR_FORMAT, QStringLiteral("0")},
        {SETTING_CLOCK_LCD_SHOW_NEXT_ALARM, QStringLiteral("1")},
        {SETTING_CLOCK_LCD_VERTICAL_MODE, QStringLiteral("0")},
        {SETTING_CLOCK_FLIP_SHOW_DATE, QStringLiteral("1")},
        {SETTING_CLOCK_FLIP_24_HOUR_FORMAT, QStringLiteral("0")},
        {SETTING_CLOCK_FLIP_SHOW_NEXT_ALARM, QStringLiteral("1")},
        {SETTING_WEATHER_SHOW_WEATHER, QStringLiteral("0")},
        {SETTING_WEATHER_SHOW_CITY_NAME, QStringLiteral("0")},
        {SETTING_WEATHER_CELCIUS_FAHRENHEIT, QStringLiteral("CELCIUS")},
        {SETTING_MISC_AUTO_LOCK_TIME_BATTERY_MINS, QString::number(am.allAutoLockIntervals().at(2))},
        {SETTING_MISC_AUTO_LOCK_TIME_CHARGER_MINS, QString::number(am.allAutoLockIntervals().at(0))},
        {SETTING_MISC_SHAKE_FUNCTION, SETTING_MISC_SHAKE_FUNCTION_TORCH},
        {SETTING_MISC_SLIDE_TO_DIM, QStringLiteral("1")},
        {SETTING_MISC_BACKGROUND_ALARMS_ON, QStringLiteral("1")},
        {SETTING_MISC_BATTERY_DISPLAY_ON, QStringLiteral("1")},
        {SETTING_APP_RUN_COUNT, QStringLiteral("1")},
        {SETTING_APP_REVIEW_LINK_OPENED, QStringLiteral("0")},
        {SETTING_BACKGROUND_ALARM_ALERT_SHOWN, QStringLiteral("0")},
    };
}

} // namespace

bool AccelerationIsShaking(const platform::Acceleration& last, const platform::Acceleration& current, double threshold)
{
    const double dx = std::fabs(last.x - current.x);
    const double dy = std::fabs(last.y - current.y);
    const double dz = std::fabs(last.z - current.z);
    return (dx > threshold && dy > threshold) || (dx > threshold && dz > threshold) || (dy > threshold && dz > threshold);
}

AlarmClockAppAppDelegate::AlarmClockAppAppDelegate()
{
    reviewTimer_.setSingleShot(true);
    reviewTimer_.setInterval(5000);
    connect(&reviewTimer_, &QTimer::timeout, this, &AlarmClockAppAppDelegate::openReviewLink);
    didFinishTimer_.setSingleShot(true);
    didFinishTimer_.setInterval(5000);
    connect(&didFinishTimer_, &QTimer::timeout, this, &AlarmClockAppAppDelegate::appDidFinishLaunchingWithOptions);
    saveRetryTimer_.setSingleShot(true);
    saveRetryTimer_.setInterval(kSaveRetryMs);
    connect(&saveRetryTimer_, &QTimer::timeout, this, &AlarmClockAppAppDelegate::retryFailedSave);
}

AlarmClockAppAppDelegate::~AlarmClockAppAppDelegate()
{
    if (platform::Accelerometer::shared().delegate() == this)
        platform::Accelerometer::shared().setDelegate(nullptr);
    if (LocationServiceDetector::sharedInstance()->delegate() == this)
        LocationServiceDetector::sharedInstance()->setDelegate(nullptr);
    if (platform::Application::shared().delegate() == this)
        platform::Application::shared().setDelegate(nullptr);
    for (platform::AlertView* a : platform::AlertView::visibleAlerts())
        delete a;
    context_.reset();
    coordinator_.reset();
    delete window_.data();
}

AlarmClockAppAppDelegate* AlarmClockAppAppDelegate::shared()
{
    return dynamic_cast<AlarmClockAppAppDelegate*>(platform::Application::shared().delegate());
}

QString AlarmClockAppAppDelegate::analyticsApiKey()
{
    return platform::Config::value(QStringLiteral("analytics_api_key"), QStringLiteral("QK7ZP2MWX9RT4HDNB6JC"));
}

void AlarmClockAppAppDelegate::setFatalHandler(std::function<void(const platform::Error&)> handler)
{
    fatalHandler() = std::move(handler);
}

void AlarmClockAppAppDelegate::setListHandedBack(const QByteArray& archive) { listHandedBack() = archive; }

void AlarmClockAppAppDelegate::fatalStoreError(const platform::Error& error)
{
    logStoreError(error);
    if (fatalHandler())
        fatalHandler()(error);
    std::fflush(stderr);
    std::_Exit(EXIT_FAILURE);
}

// ------------------------------------------------------------------ store

const platform::ManagedObjectModel& AlarmClockAppAppDelegate::managedObjectModel() const { return DataModel::model(); }

QString AlarmClockAppAppDelegate::applicationDocumentsDirectory() { return platform::Paths::documentsDirectory(); }

QString AlarmClockAppAppDelegate::storePath()
{
    return applicationDocumentsDirectory() + QStringLiteral("/AlarmClockApp.sqlite");
}

std::shared_ptr<platform::PersistentStoreCoordinator> AlarmClockAppAppDelegate::persistentStoreCoordinator()
{
    if (coordinator_)
        return coordinator_;
    auto c = std::make_shared<platform::PersistentStoreCoordinator>(managedObjectModel());
    platform::Error error;
    if (!platform::Paths::ensureDirectory(applicationDocumentsDirectory())) {
        fatalStoreError(platform::Error(QStringLiteral("NSCocoaErrorDomain"), 513,
                                        {{platform::Error::LocalizedDescriptionKey, QStringLiteral("The data folder could not be created.")},
                                         {platform::Error::FilePathKey, applicationDocumentsDirectory()}}));
    }
    // An emptied or removed file would open as a new store, and the first
    // launch that follows would cancel the alarms still scheduled from the
    // old one: while there are any, it is a damaged store.
    const QFileInfo file(storePath());
    const bool missing = !file.exists();
    const auto scheduled = [] {
        return !platform::LocalNotificationStore().scheduledLocalNotifications().isEmpty() ||
            !platform::LocalNotificationStore::notificationsFromArchive(platform::KeyedArchive::decode(listHandedBack()).value).isEmpty();
    };
    if ((missing || (file.isFile() && file.size() == 0)) && scheduled())
        fatalStoreError(platform::Error(
            QStringLiteral("NSCocoaErrorDomain"), missing ? 260 : 259,
            {{platform::Error::LocalizedDescriptionKey,
              missing ? QStringLiteral("The store file is missing, but alarms are still scheduled from it.")
                      : QStringLiteral("The store file is empty, but alarms are still scheduled from it.")},
             {platform::Error::FilePathKey, storePath()},
             {StoreLostBesideScheduledAlarmsKey, missing ? QStringLiteral("missing") : QStringLiteral("empty")}}));
    if (!c->addSQLiteStore(storePath(), &error))
        fatalStoreError(error);
    c->setSaveLockWait(kSaveLockWaitMs);
    coordinator_ = c;
    return coordinator_;
}

int AlarmClockAppAppDelegate::alarmsForAbsenceInStore()
{
    const QString connection = QStringLiteral("alarms-for-absence");
    int alarms = -1;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(storePath());
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (db.open()) {
            QSqlQuery q(db);
            q.prepare(QStringLiteral("SELECT (SELECT Value FROM Settings WHERE Key = ? ORDER BY rowid LIMIT 1), "
                                     "(SELECT COUNT(*) FROM Alarm WHERE CAST(IsEnabled AS INTEGER) != 0)"));
            q.addBindValue(SETTING_MISC_BACKGROUND_ALARMS_ON);
            if (q.exec() && q.next())
                alarms = q.value(0).toString() == QStringLiteral("1") ? q.value(1).toInt() : 0;
        }
    }
    QSqlDatabase::removeDatabase(connection);
    return alarms;
}

platform::ManagedObjectContext* AlarmClockAppAppDelegate::managedObjectContext()
{
    if (context_)
        return context_.get();
    auto c = persistentStoreCoordinator();
    if (!c)
        return nullptr;
    context_ = std::make_unique<platform::ManagedObjectContext>(c);
    return context_.get();
}

void AlarmClockAppAppDelegate::saveContext()
{
    platform::ManagedObjectContext* ctx = context_.get();
    if (!ctx || !ctx->hasChanges())
        return;
    platform::Error error;
    if (!ctx->save(&error)) {
        reportFailedSave(error);
        return;
    }
    savedAgain();
}

void AlarmClockAppAppDelegate::savedAgain()
{
    if (!saveFailing_)
        return;
    saveFailing_ = false;
    saveRetryTimer_.stop();
    platform::consoleLog(QStringLiteral("The changes kept in memory are saved now."));
}

void AlarmClockAppAppDelegate::reportFailedSave(const platform::Error& error)
{
    // A full disk, a read-only remount or another program holding the file
    // may pass: the changes stay in the context for the next save, and the
    // alarms in memory go on ringing, which ending the process would stop.
    logStoreError(error);
    if (!saveFailing_)
        platform::consoleLog(QStringLiteral("Changes cannot be saved to %1: they are kept in memory and saved as soon as "
                                            "the file can be written. The alarms ring all the same.")
                                 .arg(error.userInfo.value(platform::Error::FilePathKey).toString()));
    saveFailing_ = true;
    saveRetryTimer_.start();
    if (saveFailedAlert_ && saveFailedAlert_->isVisibleAlert())
        return;
    // Over a ringing alarm the notice would take every tap above Stop and
    // Snooze. It waits for the ring's end, whose own save tells it then
    // (or, saved after all, has nothing to tell).
    if (AlarmsManager::sharedInstance().ringingAlarmID() != -1)
        return;
    saveFailedAlert_ = showAlert(
        QStringLiteral("Changes Not Saved"),
        QStringLiteral("Alarm Clock Zelk could not write its data file: the disk may be full or read-only, or another "
                       "program may be using the file. Your alarms are still set and ring while the app is open. Your "
                       "latest changes are kept, and the app tries again to save them every minute, with your next "
                       "change and when it closes."),
        QStringLiteral("OK"), {}, kSaveFailedAlertTag);
}

void AlarmClockAppAppDelegate::retryFailedSave()
{
    // Quietly: the person was told, and is told again at their next change.
    platform::ManagedObjectContext* ctx = context_.get();
    if (!ctx || !ctx->hasChanges()) {
        savedAgain();
        return;
    }
    platform::Error error;
    if (ctx->save(&error))
        savedAgain();
    else
        saveRetryTimer_.start();
}

void AlarmClockAppAppDelegate::initDatabase()
{
    platform::ManagedObjectContext* ctx = managedObjectContext();
    platform::Error error;
    const auto rows = ctx->executeFetchRequest({DataModel::SettingsEntity, std::nullopt}, &error);
    if (!error.domain.isEmpty()) {
        // An unreadable settings table is not a first launch: seeding now
        // would write a second set of settings over the user's.
        platform::consoleLog(QStringLiteral("Settings could not be read, launch not counted: %1").arg(error.description()));
        return;
    }
    if (rows.isEmpty()) {
        showAlert(QStringLiteral("Weather Information"),
                  QStringLiteral("Alarm Clock Zelk can automatically identify your location and show your local weather "
                                 "conditions. Do you want to display your local Weather?"),
                  QStringLiteral("Cancel"), {QStringLiteral("OK")}, 1);
        for (const auto& [key, value] : firstLaunchSettings()) {
            auto row = ctx->insertNewObject(DataModel::SettingsEntity);
            row->setValue(QStringLiteral("Key"), key);
            row->setValue(QStringLiteral("Value"), value);
        }
        const AlarmsManager& am = AlarmsManager::sharedInstance();
        auto defaults = ctx->insertNewObject(DataModel::DefaultAlarmSettingsEntity);
        defaults->setValue(QStringLiteral("Volume"), 0.8);
        defaults->setValue(QStringLiteral("ShouldVibrate"), false);
        defaults->setValue(QStringLiteral("SnoozeMins"), am.allSnoozeIntervals().at(3));
        defaults->setValue(QStringLiteral("SoundFadeInMins"), -1);
        defaults->setValue(QStringLiteral("AutoSnoozeSecs"), -1);
        defaults->setValue(QStringLiteral("AutoSnoozeTotalTimes"), am.allAutoSnoozeTimes().at(4));
        saveContext();
        return;
    }
    const int runCount = SettingsManager::getSettingForKey(SETTING_APP_RUN_COUNT).value_or(QString()).toInt() + 1;
    SettingsManager::updateSettingForKey(SETTING_APP_RUN_COUNT, QString::number(runCount));
    const qint64 isThanks = platform::UserDefaults::standard().integerForKey(kIsThanks);
    if ((runCount == 3 || runCount == 5 || runCount == 8) && isThanks == 0)
        reviewTimer_.start();
}

void AlarmClockAppAppDelegate::addSettingsIntroducedLater()
{
    const std::pair<QString, QString> later[] = {
        {SETTING_BACKGROUND_ALARM_ALERT_SHOWN, QStringLiteral("0")},
        {SETTING_MISC_BATTERY_DISPLAY_ON, QStringLiteral("1")},
        {SETTING_MISC_SHAKE_FUNCTION, SETTING_MISC_SHAKE_FUNCTION_TORCH},
    };
    for (const auto& [key, value] : later) {
        std::optional<QString> existing;
        platform::Error error;
        // Only a key known to be missing is added; a failed lookup adds nothing.
        if (!SettingsManager::lookupSettingForKey(key, &existing, &error) || existing)
            continue;
        auto row = managedObjectContext()->insertNewObject(DataModel::SettingsEntity);
        row->setValue(QStringLiteral("Key"), key);
        row->setValue(QStringLiteral("Value"), value);
    }
}

// ------------------------------------------------------------------ life cycle

platform::Window* AlarmClockAppAppDelegate::window()
{
    if (!window_)
        window_ = new platform::Window;
    return window_;
}

ClockManagerViewController* AlarmClockAppAppDelegate::clockManagerViewController()
{
    if (!clockManagerViewController_)
        clockManagerViewController_ = new ClockManagerViewController;
    return clockManagerViewController_;
}

bool AlarmClockAppAppDelegate::applicationDidFinishLaunchingWithOptions(platform::Application& app, const QVariantMap& options)
{
    if (app.respondsToRegisterUserNotificationSettings())
        app.registerUserNotificationSettings(platform::Application::Badge | platform::Application::Sound | platform::Application::Alert);
    Duzezu::startSession(analyticsApiKey());
    initDatabase();
    addSettingsIntroducedLater();
    InterstitialAdManager::sharedInstance().setFirstLaunch(true);
    if (!app.localNotificationService()) {
        // Scheduled notifications outlive the process: kept in the data
        // folder. Read before the alarms: the list handed over as the app
        // closed may hold a snooze that the store could not keep.
        static auto* persistent = new platform::LocalNotificationStore;
        // Minimised, the app rings with the alarm's own sound, which its
        // stop ends: not a second one from the notification besides.
        persistent->setDeliversToBackgroundApp(true);
        app.setLocalNotificationService(persistent);
        // What the notifier held is newer than any file it could write.
        if (const QByteArray handedBack = std::exchange(listHandedBack(), {}); !handedBack.isEmpty() && !persistent->takeOver(handedBack))
            platform::consoleLog(QStringLiteral("The list the notifier handed back cannot be read; the one in %1 is used")
                                     .arg(platform::Paths::dataDirectory()));
    }
    AlarmsManager& alarms = AlarmsManager::sharedInstance();
    alarms.loadAlarmsFromDatabase();
    alarms.loadDefaultAlarmSettingsFromDatabase();
    alarms.turnOffNonRepeatingAlarmsThatRungOffline();
    // Launched: a read waits for another program holding the store no
    // longer than a save, then uses what is in memory.
    persistentStoreCoordinator()->setReadLockWait(kSaveLockWaitMs);
    window()->setRootViewController(clockManagerViewController());
    window()->makeKeyAndVisible();
    alarms.resumeInterruptedRings();
    const QVariant launchNotification = options.value(platform::Application::LaunchOptionsLocalNotificationKey);
    if (launchNotification.canConvert<platform::LocalNotification>())
        LocalNotificationsScheduler::sharedInstance().handleReceivedNotification(launchNotification.value<platform::LocalNotification>());
    app.cancelAllLocalNotifications();
    platform::Accelerometer::shared().setDelegate(this);
    didFinishTimer_.start();
    return true;
}

void AlarmClockAppAppDelegate::applicationDidReceiveLocalNotification(platform::Application& app, const platform::LocalNotification& n)
{
    LocalNotificationsScheduler::sharedInstance().handleReceivedNotification(n);
    if (app.state() == platform::Application::State::Background) {
        // Minimised, the app rings its alarms itself, a dropped snooze's
        // re-ring too; the rest stay scheduled for the notifier in case the
        // app ends.
        AlarmsManager::sharedInstance().bringBackDroppedSnoozes(false);
        return;
    }
    app.cancelAllLocalNotifications();
}

void AlarmClockAppAppDelegate::applicationWillResignActive(platform::Application&)
{
    clockManagerViewController()->applicationWillResignActive();
}

void AlarmClockAppAppDelegate::applicationDidEnterBackground(platform::Application&)
{
    AlarmsManager& alarms = AlarmsManager::sharedInstance();
    // The snoozes are dropped, but their re-rings still come as notifications.
    const QList<AlarmFireDate> reRings = alarms.pendingSnoozeReRings();
    alarms.resetSnoozeOfAllAlarms();
    scheduleNotificationsForAbsence(reRings);
    if (FlashlightManager* torch = FlashlightManager::sharedInstance())
        torch->setFlashlight(false);
    saveContext();
}

void AlarmClockAppAppDelegate::scheduleNotificationsForAbsence(const QList<AlarmFireDate>& reRings)
{
    // Whatever an earlier background entry scheduled is stale by now.
    platform::Application::shared().cancelAllLocalNotifications();
    if (SettingsManager::getSettingForKey(SETTING_MISC_BACKGROUND_ALARMS_ON) != QStringLiteral("1"))
        return;
    AlarmsManager& alarms = AlarmsManager::sharedInstance();
    alarms.enableLocalNotifcationForAllAlarms();
    alarms.enableLocalNotifcationForSnoozeReRings(reRings);
}

void AlarmClockAppAppDelegate::applicationWillEnterForeground(platform::Application&)
{
    // Back before their re-ring, the snoozes dropped on the way out hold
    // again: their notifications would only reach the app in front.
    AlarmsManager::sharedInstance().bringBackDroppedSnoozes(true);
}

void AlarmClockAppAppDelegate::applicationDidBecomeActive(platform::Application&)
{
    clockManagerViewController()->applicationDidBecomeActive();
    InterstitialAdManager::sharedInstance().showInterstitialAdIfRequired();
}

void AlarmClockAppAppDelegate::applicationWillTerminate(platform::Application& app)
{
    AlarmsManager& alarms = AlarmsManager::sharedInstance();
    // Closed while minimised: the snoozes dropped on the way out that are
    // still ahead go back into the store, for a restart before their re-ring.
    if (app.state() == platform::Application::State::Background)
        alarms.keepDroppedSnoozesStillAhead();
    // The alarms are handed over as they stand now, snoozes kept in the store
    // so that a restart before the re-ring still rings in the app. What
    // minimising scheduled knows nothing of a snooze taken while minimised.
    scheduleNotificationsForAbsence(alarms.pendingSnoozeReRings());
    if (coordinator_)
        coordinator_->setSaveLockWait(std::nullopt);
    saveContext();
}

// ------------------------------------------------------------------ alerts

platform::AlertView* AlarmClockAppAppDelegate::showAlert(const QString& title, const QString& message, const QString& cancel,
                                                        const QStringList& others, int tag)
{
    auto* alert = new platform::AlertView(title, message, this, cancel, others);
    alert->setTag(tag);
    alert->show();
    ++totalAlertViewsCurrentlyDisplayed_;
    return alert;
}

void AlarmClockAppAppDelegate::openReviewLink()
{
    if (SettingsManager::getSettingForKey(SETTING_APP_REVIEW_LINK_OPENED) != QStringLiteral("0"))
        return;
    showAlert(QStringLiteral("Rate Us on Appstore"),
              QStringLiteral("If you liked Alarm Clock Zelk, please give us a rating on the AppStore. Your 5-star rating "
                             "will help us to further improve the app!"),
              QStringLiteral("Remind Me Later"), {QStringLiteral("Rate Now"), QStringLiteral("No, Thanks")}, 2);
}

void AlarmClockAppAppDelegate::fireReviewPromptNow()
{
    if (!reviewTimer_.isActive())
        return;
    reviewTimer_.stop();
    openReviewLink();
}

void AlarmClockAppAppDelegate::retrySaveNow()
{
    if (!saveRetryTimer_.isActive())
        return;
    saveRetryTimer_.stop();
    retryFailedSave();
}

void AlarmClockAppAppDelegate::alertViewClickedButtonAtIndex(platform::AlertView& alert, int buttonIndex)
{
    --totalAlertViewsCurrentlyDisplayed_;
    switch (alert.tag()) {
    case 1:
        if (buttonIndex == 1) {
            LocationServiceDetector::sharedInstance()->setDelegate(this);
            LocationServiceDetector::sharedInstance()->startLocationTest();
        }
        break;
    case 2:
        if (buttonIndex == 1) {
            SettingsManager::updateSettingForKey(SETTING_APP_REVIEW_LINK_OPENED, QStringLiteral("1"));
            platform::UrlOpener::openURL(QUrl(platform::Config::value(
                QStringLiteral("review_url"), QStringLiteral("https://apps.example.com/alarm-clock-zelk/reviews"))));
        } else if (buttonIndex == 2) {
            platform::UserDefaults::standard().setObject(kIsThanks, QStringLiteral("1"));
            platform::UserDefaults::standard().synchronize();
        }
        break;
    default:
        break;
    }
}

void AlarmClockAppAppDelegate::wasLocationServiceGranted(bool granted)
{
    if (granted) {
        SettingsManager::updateSettingForKey(SETTING_WEATHER_SHOW_WEATHER, QStringLiteral("1"));
        SettingsManager::updateSettingForKey(SETTING_WEATHER_SHOW_CITY_NAME, QStringLiteral("1"));
        LCDClockViewController::sharedInstance()->refreshWeatherCityInfo();
        return;
    }
    showAlert(QStringLiteral("Enable Location Service for Alarm Clock Zelk"),
              QStringLiteral("Location services are currently disabled for Alarm Clock Zelk. You need to turn on the location "
                             "services for Alarm Clock Zelk to display your weather information. Go to Settings > General > "
                             "Location Services to turn on the location services."),
              QStringLiteral("OK"), {}, 0);
}

// ------------------------------------------------------------------ shake

void AlarmClockAppAppDelegate::accelerometerDidAccelerate(platform::Accelerometer&, const platform::Acceleration& a)
{
    if (lastAcceleration_) {
        if (!histeresisExcited_ && AccelerationIsShaking(*lastAcceleration_, a, 1.7)) {
            histeresisExcited_ = true;
            const QString fn = SettingsManager::getSettingForKey(SETTING_MISC_SHAKE_FUNCTION).value_or(QString());
            auto is = [&](const QString& v) { return fn.compare(v, Qt::CaseInsensitive) == 0; };
            auto& center = platform::NotificationCenter::defaultCenter();
            if (is(SETTING_MISC_SHAKE_FUNCTION_NONE)) {
            } else if (is(SETTING_MISC_SHAKE_FUNCTION_TORCH)) {
                if (FlashlightManager* torch = FlashlightManager::sharedInstance()) {
                    platform::SystemSound::play(platform::SystemSound::Vibrate);
                    torch->toggleFlashlight();
                }
            } else if (is(SETTING_MISC_SHAKE_FUNCTION_ALARM_SNOOZE)) {
                center.post(NOTIFICATION_SHAKE_FUNCTION_ALARM_SNOOZE);
            } else if (is(SETTING_MISC_SHAKE_FUNCTION_ALARM_OFF)) {
                center.post(NOTIFICATION_SHAKE_FUNCTION_ALARM_OFF);
            }
        } else if (histeresisExcited_ && !AccelerationIsShaking(*lastAcceleration_, a, 0.2)) {
            histeresisExcited_ = false;
        }
    }
    lastAcceleration_ = a;
}
