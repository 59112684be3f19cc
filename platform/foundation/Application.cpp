/*
 * Drives the application object's life cycle as transitions that check the state, call the
 * delegate, post a notification and set the state. Reaching the shared instance is serialized by a
 * mutex. A reset retires the old object instead of destroying it, cutting its outward links so it
 * calls no delegate. The screen stays on while the app's flag is set or any keep-awake claim is
 * held, and the idle-timer handler hears only changes of that combined value. terminate also asks
 * the installed notification service to synchronize.
 */
#include "platform/foundation/Application.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Singleton.h"

#include <memory>
#include <mutex>

namespace platform {
namespace {

class MemoryNotificationService final : public LocalNotificationService {
public:
    void scheduleLocalNotification(const LocalNotification& n) override { list_.append(n); }
    void cancelAllLocalNotifications() override { list_.clear(); }
    QList<LocalNotification> scheduledLocalNotifications() const override { return list_; }
    void setApplicationIconBadgeNumber(int n) override { badge_ = n; }
    int applicationIconBadgeNumber() const override { return badge_; }

private:
    QList<LocalNotification> list_;
    int badge_ = 0;
};

// The mutex covers only creating and retiring g_shared; other members are used without it.
std::mutex g_holderMutex;
Application* g_shared = nullptr;

} // namespace

Application& Application::shared()
{
    std::lock_guard l(g_holderMutex);
    if (!g_shared)
        g_shared = new Application;
    return *g_shared;
}

void Application::resetSharedInstance()
{
    // Worker queues may still be reading the old object: it is retired, not
    // destroyed, and only its delegate and window links are cut.
    std::lock_guard l(g_holderMutex);
    if (g_shared) {
        // With these links cut, a retired object calls no delegate, reaches no window and falls
        // back to the in-memory service. The shared_ptr handed to keepRetired owns the object from
        // then on.
        g_shared->delegate_ = nullptr;
        g_shared->keyWindow_ = nullptr;
        g_shared->notifications_ = nullptr;
        g_shared->idleTimerHandler_ = nullptr;
        keepRetired(std::shared_ptr<Application>(g_shared));
    }
    // The next shared() call builds a fresh object in NotRunning.
    g_shared = nullptr;
}

LocalNotificationService& Application::localNotifications()
{
    static MemoryNotificationService fallback;
    // The static fallback outlives resets, so its notifications carry over to the next object.
    return notifications_ ? *notifications_ : fallback;
}

void Application::setState(State s)
{
    // state_ is atomic, so state() reads it with a load.
    if (state_ == s)
        return;
    state_ = s;
    emit stateChanged(s);
}

void Application::postNotification(const QString& name) { NotificationCenter::defaultCenter().post(name, this); }

bool Application::launch(const QVariantMap& options)
{
    // Setting Inactive here lets becomeActive proceed, since it refuses NotRunning; the delegate's
    // result does not stop activation.
    setState(State::Inactive);
    bool ok = true;
    if (delegate_)
        ok = delegate_->applicationDidFinishLaunchingWithOptions(*this, options);
    postNotification(DidFinishLaunchingNotification);
    becomeActive();
    return ok;
}

void Application::resignActive()
{
    if (state_ != State::Active)
        return;
    if (delegate_)
        delegate_->applicationWillResignActive(*this);
    postNotification(WillResignActiveNotification);
    setState(State::Inactive);
}

void Application::enterBackground()
{
    if (state_ == State::Background || state_ == State::NotRunning)
        return;
    // From Active this runs the full resign step first; from Inactive it does nothing.
    resignActive();
    if (delegate_)
        delegate_->applicationDidEnterBackground(*this);
    postNotification(DidEnterBackgroundNotification);
    setState(State::Background);
}

void Application::enterForeground()
{
    if (state_ != State::Background)
        return;
    if (delegate_)
        delegate_->applicationWillEnterForeground(*this);
    postNotification(WillEnterForegroundNotification);
    setState(State::Inactive);
    becomeActive();
}

void Application::becomeActive()
{
    if (state_ == State::Active || state_ == State::NotRunning)
        return;
    // The state changes before the delegate is called, so the delegate already sees Active.
    setState(State::Active);
    if (delegate_)
        delegate_->applicationDidBecomeActive(*this);
    postNotification(DidBecomeActiveNotification);
}

void Application::terminate()
{
    if (state_ == State::NotRunning)
        return;
    if (delegate_)
        delegate_->applicationWillTerminate(*this);
    postNotification(WillTerminateNotification);
    // No later turn of the event loop writes what the delegate scheduled.
    if (notifications_)
        notifications_->synchronize();
    // synchronize runs after WillTerminate is posted, so what observers scheduled in reply is
    // written too.
    setState(State::NotRunning);
}

void Application::receiveMemoryWarning()
{
    if (delegate_)
        delegate_->applicationDidReceiveMemoryWarning(*this);
    postNotification(DidReceiveMemoryWarningNotification);
}

void Application::receiveLocalNotification(const LocalNotification& n)
{
    if (delegate_)
        delegate_->applicationDidReceiveLocalNotification(*this, n);
}

void Application::setIdleTimerDisabled(bool disabled)
{
    if (idleTimerDisabled_ == disabled)
        return;
    // before uses the old flag, so the handler fires only when the effective value flips: with a
    // claim held, toggling the flag calls nothing.
    const bool before = isIdleTimerEffectivelyDisabled();
    idleTimerDisabled_ = disabled;
    if (idleTimerHandler_ && before != isIdleTimerEffectivelyDisabled())
        idleTimerHandler_(isIdleTimerEffectivelyDisabled());
}

Application::KeepAwakeClaim Application::addKeepAwakeClaim()
{
    const bool before = isIdleTimerEffectivelyDisabled();
    // Claims count up from 1 and are never reused, so removing a stale claim cannot end a newer
    // one.
    const KeepAwakeClaim claim = nextKeepAwakeClaim_++;
    keepAwakeClaims_.insert(claim);
    // Only the first reason to stay awake calls the handler; with the flag set or another claim
    // held, before is already true.
    if (idleTimerHandler_ && !before)
        idleTimerHandler_(true);
    return claim;
}

void Application::removeKeepAwakeClaim(KeepAwakeClaim claim)
{
    // An unknown or repeated removal returns early, so the handler is not called again.
    if (keepAwakeClaims_.erase(claim) == 0)
        return;
    // The handler hears false only when the last claim goes and the flag is off. With two claims,
    // the first removal calls nothing and the second calls handler(false).
    if (idleTimerHandler_ && !isIdleTimerEffectivelyDisabled())
        idleTimerHandler_(false);
}

Application::BackgroundTaskIdentifier Application::beginBackgroundTask(std::function<void()> expirationHandler)
{
    // Counting starts at 1, so an identifier never equals InvalidBackgroundTask.
    const auto id = nextTask_++;
    backgroundTasks_.emplace(id, std::move(expirationHandler));
    return id;
}

void Application::endBackgroundTask(BackgroundTaskIdentifier id) { backgroundTasks_.erase(id); }

void Application::expireBackgroundTasks()
{
    // The map is moved out and cleared first, so tasks begun or ended inside a handler touch the
    // fresh map and are not run in this pass.
    auto tasks = std::move(backgroundTasks_);
    backgroundTasks_.clear();
    for (auto& [id, handler] : tasks)
        if (handler)
            handler();
}

} // namespace platform
