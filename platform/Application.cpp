/*
 * Drives the application object's life cycle. Each transition first checks the current state and
 * returns early when it does not apply. It then calls the delegate, posts the matching
 * notification on the default center, and sets the state, which emits stateChanged only on a real
 * change. The shared instance is built on first use and destroyed by resetShared, so references
 * taken before a reset must not be used after it.
 */
#include "platform/Application.h"

#include "platform/NotificationCenter.h"

#include <memory>

namespace platform {
namespace {

// The service used while none is installed: a list and a badge number held in memory.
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

std::unique_ptr<Application>& holder()
{
    static std::unique_ptr<Application> p;
    return p;
}

} // namespace

Application& Application::shared()
{
    auto& p = holder();
    if (!p)
        p.reset(new Application);
    return *p;
}

void Application::resetShared() { holder().reset(); }

LocalNotificationService& Application::localNotifications()
{
    // The fallback is one static object that outlives resets, so notifications scheduled on a
    // reset application remain visible to the next one.
    static MemoryNotificationService fallback;
    return notifications_ ? *notifications_ : fallback;
}

void Application::setState(State s)
{
    if (state_ == s)
        return;
    state_ = s;
    emit stateChanged(s);
}

void Application::postNotification(const QString& name) { NotificationCenter::defaultCenter().post(name, this); }

bool Application::launch(const QVariantMap& options)
{
    // launch sets Inactive itself because becomeActive refuses NotRunning. The delegate's result
    // is returned but stops neither the notification nor activation.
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
    // From Active this first runs the whole resign step (delegate, notification, Inactive); from
    // Inactive it does nothing, so willResignActive is heard at most once.
    resignActive();
    if (delegate_)
        delegate_->applicationDidEnterBackground(*this);
    postNotification(DidEnterBackgroundNotification);
    setState(State::Background);
}

void Application::enterForeground()
{
    // Background goes to Inactive and then Active, posting WillEnterForeground before and
    // DidBecomeActive after.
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
    // Unlike the other steps, the state changes before the delegate is called, so the delegate and
    // observers already see Active.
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
    // Only launch leaves NotRunning again, since it sets Inactive without checking the state.
    setState(State::NotRunning);
}

void Application::receiveMemoryWarning()
{
    if (delegate_)
        delegate_->applicationDidReceiveMemoryWarning(*this);
    // Delivered in any state, NotRunning included.
    postNotification(DidReceiveMemoryWarningNotification);
}

void Application::receiveLocalNotification(const LocalNotification& n)
{
    // Only the delegate is told; no notification is posted.
    if (delegate_)
        delegate_->applicationDidReceiveLocalNotification(*this, n);
}

void Application::setIdleTimerDisabled(bool disabled)
{
    if (idleTimerDisabled_ == disabled)
        return;
    idleTimerDisabled_ = disabled;
    if (idleTimerHandler_)
        idleTimerHandler_(disabled);
}

Application::BackgroundTaskIdentifier Application::beginBackgroundTask(std::function<void()> expirationHandler)
{
    // Identifiers come from a counter that only increases, so each one is new within one object.
    const auto id = nextTask_++;
    backgroundTasks_.emplace(id, std::move(expirationHandler));
    return id;
}

// Ending an unknown or already ended identifier erases nothing.
void Application::endBackgroundTask(BackgroundTaskIdentifier id) { backgroundTasks_.erase(id); }

void Application::expireBackgroundTasks()
{
    // The map is moved out and cleared first, so a handler that begins or ends tasks works on the
    // fresh map, and tasks begun in a handler do not run in this pass.
    auto tasks = std::move(backgroundTasks_);
    backgroundTasks_.clear();
    for (auto& [id, handler] : tasks)
        if (handler)
            handler();
}

} // namespace platform
