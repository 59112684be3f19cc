#pragma once
#include "engine/AlarmsManager.h"
#include "engine/LocationServiceDetector.h"

#include "platform/media/Accelerometer.h"
#include "platform/ui/AlertView.h"
#include "platform/foundation/Application.h"
#include "platform/store/Store.h"
#include "platform/ui/Window.h"

#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

class ClockManagerViewController;

// True when at least two of the three axis changes exceed the threshold.
bool AccelerationIsShaking(const platform::Acceleration& last, const platform::Acceleration& current, double threshold);

// The application delegate: the launch sequence, the store stack, the
// life-cycle answers, the app's own alerts and the shake detector.
class AlarmClockAppAppDelegate : public QObject,
                                 public platform::ApplicationDelegate,
                                 public platform::AccelerometerDelegate,
                                 public platform::AlertViewDelegate,
                                 public LocationServiceDetectorDelegate {
    Q_OBJECT
public:
    AlarmClockAppAppDelegate();
    ~AlarmClockAppAppDelegate() override;

    // The delegate of the shared application, if it is one of these.
    static AlarmClockAppAppDelegate* shared();

    // The analytics API key: a deployment setting ("analytics_api_key").
    static QString analyticsApiKey();

    // Store stack, built on first use. A store that cannot be opened ends
    // the process (see fatalStoreError); a save that fails (a full disk, a
    // read-only file system, another program holding the file for more than
    // a moment) is reported and its changes stay in memory, saved again with
    // the next save and every minute until one succeeds.
    platform::ManagedObjectContext* managedObjectContext();
    const platform::ManagedObjectModel& managedObjectModel() const;
    std::shared_ptr<platform::PersistentStoreCoordinator> persistentStoreCoordinator();
    static QString applicationDocumentsDirectory();
    static QString storePath();
    // In the user info of the store error of a store file that is missing
    // or empty ("missing", "empty") while alarms are still scheduled from it.
    static inline const QString StoreLostBesideScheduledAlarmsKey = QStringLiteral("StoreLostBesideScheduledAlarms");
    // How many alarms the store file says ring while the app is closed (the
    // enabled ones, when background alarms are on), read as the file is,
    // with no store stack: nothing is made or written. -1 when it cannot be
    // read.
    static int alarmsForAbsenceInStore();
    void saveContext();
    void initDatabase();
    void openReviewLink();
    void appDidFinishLaunchingWithOptions() {}

    // Application delegate.
    bool applicationDidFinishLaunchingWithOptions(platform::Application& app, const QVariantMap& options) override;
    void applicationWillResignActive(platform::Application& app) override;
    void applicationDidEnterBackground(platform::Application& app) override;
    void applicationWillEnterForeground(platform::Application& app) override;
    void applicationDidBecomeActive(platform::Application& app) override;
    void applicationWillTerminate(platform::Application& app) override;
    void applicationDidReceiveMemoryWarning(platform::Application&) override {}
    void applicationDidReceiveLocalNotification(platform::Application& app, const platform::LocalNotification& n) override;

    void alertViewClickedButtonAtIndex(platform::AlertView& alert, int buttonIndex) override;
    void wasLocationServiceGranted(bool granted) override;
    void accelerometerDidAccelerate(platform::Accelerometer& accelerometer, const platform::Acceleration& acceleration) override;

    platform::Window* window();
    ClockManagerViewController* clockManagerViewController();
    int totalAlertViewsCurrentlyDisplayed() const { return totalAlertViewsCurrentlyDisplayed_; }
    bool histeresisExcited() const { return histeresisExcited_; }
    bool isReviewPromptScheduled() const { return reviewTimer_.isActive(); }
    void fireReviewPromptNow(); // tests: run the scheduled prompt at once
    bool isSaveRetryScheduled() const { return saveRetryTimer_.isActive(); }
    void retrySaveNow(); // tests: try the failed save again at once

    // A store that cannot be opened: "Unresolved error %@, %@",
    // then the handler, if any, then the process ends with a failure status.
    [[noreturn]] static void fatalStoreError(const platform::Error& error);
    static void setFatalHandler(std::function<void(const platform::Error&)> handler);
    // The list of scheduled notifications the notifier handed back as this
    // process took the alarms over (LocalNotificationStore::encode), which
    // no disk may have taken: the launch reads it in place of the file's.
    static void setListHandedBack(const QByteArray& archive);

private:
    platform::AlertView* showAlert(const QString& title, const QString& message, const QString& cancel, const QStringList& others,
                                   int tag);
    // "Unresolved error %@, %@" and, unless one is on screen or an alarm
    // rings, a notice.
    void reportFailedSave(const platform::Error& error);
    void retryFailedSave();
    void savedAgain();
    void addSettingsIntroducedLater();
    // The notifications that stand in for the app while it is away.
    void scheduleNotificationsForAbsence(const QList<AlarmFireDate>& reRings);

    std::shared_ptr<platform::PersistentStoreCoordinator> coordinator_;
    std::unique_ptr<platform::ManagedObjectContext> context_;
    QPointer<platform::Window> window_;
    QPointer<ClockManagerViewController> clockManagerViewController_;
    std::optional<platform::Acceleration> lastAcceleration_;
    bool histeresisExcited_ = false;
    int totalAlertViewsCurrentlyDisplayed_ = 0;
    QPointer<platform::AlertView> saveFailedAlert_;
    QTimer saveRetryTimer_;
    bool saveFailing_ = false;
    QTimer reviewTimer_;
    QTimer didFinishTimer_;
};
