#pragma once
#include "platform/foundation/LocalNotification.h"

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <map>
#include <set>


namespace platform {

class Application;

class ApplicationDelegate {
public:
    virtual ~ApplicationDelegate() = default;
    virtual bool applicationDidFinishLaunchingWithOptions(Application&, const QVariantMap&) { return true; }
    virtual void applicationWillResignActive(Application&) {}
    virtual void applicationDidEnterBackground(Application&) {}
    virtual void applicationWillEnterForeground(Application&) {}
    virtual void applicationDidBecomeActive(Application&) {}
    virtual void applicationWillTerminate(Application&) {}
    virtual void applicationDidReceiveMemoryWarning(Application&) {}
    virtual void applicationDidReceiveLocalNotification(Application&, const LocalNotification&) {}
};

// Where scheduled local notifications go. The default keeps them in memory;
// the app installs a persistent one.
class LocalNotificationService {
public:
    virtual ~LocalNotificationService() = default;
    virtual void scheduleLocalNotification(const LocalNotification& n) = 0;
    virtual void cancelAllLocalNotifications() = 0;
    virtual QList<LocalNotification> scheduledLocalNotifications() const = 0;
    virtual void setApplicationIconBadgeNumber(int n) = 0;
    virtual int applicationIconBadgeNumber() const = 0;
    // Makes what was scheduled durable now; the application calls it as it ends.
    virtual void synchronize() {}
    // Takes back from the desktop what it shows of the delivered
    // notifications that match: the app has answered them.
    virtual void removeDeliveredNotifications(const std::function<bool(const LocalNotification&)>& /*which*/) {}
    // Those delivered in the last hour (by this process, or by one that
    // held the list before it), each with the fire date it was delivered
    // for; cancelling all forgets them.
    virtual QList<LocalNotification> deliveredLocalNotifications() const { return {}; }
};

// The application object: life-cycle state and its notifications, the
// window, the screen, and small app-wide flags. The window is held as a
// plain object: the UI layer makes it and drives the life cycle from it.
class Application : public QObject {
    Q_OBJECT
public:
    enum class State { NotRunning, Active, Inactive, Background };
    enum NotificationType { Badge = 1 << 0, Sound = 1 << 1, Alert = 1 << 2 };

    static inline const QString DidFinishLaunchingNotification = QStringLiteral("UIApplicationDidFinishLaunchingNotification");
    static inline const QString WillResignActiveNotification = QStringLiteral("UIApplicationWillResignActiveNotification");
    static inline const QString DidEnterBackgroundNotification = QStringLiteral("UIApplicationDidEnterBackgroundNotification");
    static inline const QString WillEnterForegroundNotification = QStringLiteral("UIApplicationWillEnterForegroundNotification");
    static inline const QString DidBecomeActiveNotification = QStringLiteral("UIApplicationDidBecomeActiveNotification");
    static inline const QString WillTerminateNotification = QStringLiteral("UIApplicationWillTerminateNotification");
    // Posted by the UI layer when the interface turns (the status bar moves).
    static inline const QString DidChangeStatusBarFrameNotification = QStringLiteral("UIApplicationDidChangeStatusBarFrameNotification");
    // Posted by the UI layer when the device turns, with the application as object.
    static inline const QString DeviceOrientationDidChangeNotification = QStringLiteral("UIDeviceOrientationDidChangeNotification");
    static inline const QString DidReceiveMemoryWarningNotification = QStringLiteral("UIApplicationDidReceiveMemoryWarningNotification");
    static inline const QString LaunchOptionsLocalNotificationKey = QStringLiteral("UIApplicationLaunchOptionsLocalNotificationKey");

    static Application& shared();
    // Tests: a fresh application object (drops delegate, window and state).
    static void resetSharedInstance();

    ApplicationDelegate* delegate() const { return delegate_; }
    void setDelegate(ApplicationDelegate* d) { delegate_ = d; }
    State state() const { return state_.load(); }

    // Life cycle. Each step calls the delegate, then posts its notification.
    bool launch(const QVariantMap& options = {});
    void resignActive();
    void enterBackground();   // resigns active first when needed
    void enterForeground();   // and becomes active
    void becomeActive();
    void terminate();
    void receiveMemoryWarning();
    void receiveLocalNotification(const LocalNotification& n);

    // Notification-type registration, recorded (no platform permission here).
    bool respondsToRegisterUserNotificationSettings() const { return true; }
    void registerUserNotificationSettings(int types) { registeredNotificationTypes_ = types; }
    int registeredNotificationTypes() const { return registeredNotificationTypes_; }

    LocalNotificationService& localNotifications();
    void setLocalNotificationService(LocalNotificationService* s) { notifications_ = s; }
    // The installed service, or nullptr while the in-memory default is in use.
    LocalNotificationService* localNotificationService() const { return notifications_; }
    void cancelAllLocalNotifications() { localNotifications().cancelAllLocalNotifications(); }
    void scheduleLocalNotification(const LocalNotification& n) { localNotifications().scheduleLocalNotification(n); }

    // The window the app draws into (not owned); platform::keyWidget() in
    // the UI layer gives it as a widget.
    QObject* keyWindow() const { return keyWindow_; }
    void setKeyWindow(QObject* w) { keyWindow_ = w; }

    // The phone-sized screen in points: 320 x 480, or 320 x 568 when tall.
    QSize mainScreenSize() const { return QSize(320, tall_ ? 568 : 480); }
    void setTallScreen(bool tall) { tall_ = tall; }
    bool isTallScreen() const { return tall_; }
    // Device pixels per point, set by the UI layer when the window is made.
    double screenScale() const { return screenScale_; }
    void setScreenScale(double scale) { screenScale_ = scale > 0 ? scale : 1.0; }

    // The app's own idle-timer flag.
    bool isIdleTimerDisabled() const { return idleTimerDisabled_; }
    void setIdleTimerDisabled(bool disabled);
    // Screens that must stay on while shown (a full-screen ad) hold a claim
    // of their own instead of changing the app's flag.
    using KeepAwakeClaim = quint64;
    KeepAwakeClaim addKeepAwakeClaim();
    void removeKeepAwakeClaim(KeepAwakeClaim claim);
    std::size_t keepAwakeClaimCount() const { return keepAwakeClaims_.size(); }
    // Whether the screen stays on: the app's flag or any claim.
    bool isIdleTimerEffectivelyDisabled() const { return idleTimerDisabled_ || !keepAwakeClaims_.empty(); }
    // Called with the effective value whenever it changes.
    void setIdleTimerHandler(std::function<void(bool)> h) { idleTimerHandler_ = std::move(h); }

    bool isStatusBarHidden() const { return statusBarHidden_; }
    void setStatusBarHidden(bool hidden) { statusBarHidden_ = hidden; }
    int statusBarOrientation() const { return orientation_; }
    void setStatusBarOrientation(int o) { orientation_ = o; }
    // Where the device points (1-4); the interface follows it when the
    // screen on top allows.
    int deviceOrientation() const { return deviceOrientation_; }
    void setDeviceOrientation(int o) { deviceOrientation_ = o; }

    // Background tasks: identifiers with an expiration handler.
    using BackgroundTaskIdentifier = quint64;
    static constexpr BackgroundTaskIdentifier InvalidBackgroundTask = 0;
    BackgroundTaskIdentifier beginBackgroundTask(std::function<void()> expirationHandler);
    void endBackgroundTask(BackgroundTaskIdentifier id);
    void expireBackgroundTasks(); // runs every pending expiration handler
    std::size_t pendingBackgroundTasks() const { return backgroundTasks_.size(); }

signals:
    void stateChanged(platform::Application::State state);

private:
    Application() = default;
    void setState(State s);
    void postNotification(const QString& name);

    ApplicationDelegate* delegate_ = nullptr;
    std::atomic<State> state_{State::NotRunning};
    int registeredNotificationTypes_ = 0;
    LocalNotificationService* notifications_ = nullptr;
    QPointer<QObject> keyWindow_;
    bool tall_ = false;
    double screenScale_ = 1.0;
    bool idleTimerDisabled_ = false;
    std::set<KeepAwakeClaim> keepAwakeClaims_;
    KeepAwakeClaim nextKeepAwakeClaim_ = 1;
    std::function<void(bool)> idleTimerHandler_;
    bool statusBarHidden_ = false;
    int orientation_ = 1;
    int deviceOrientation_ = 1;
    std::map<BackgroundTaskIdentifier, std::function<void()>> backgroundTasks_;
    BackgroundTaskIdentifier nextTask_ = 1;
};

} // namespace platform
