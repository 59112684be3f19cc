#pragma once
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QVariant>

#include <functional>
#include <memory>

class VODTimer;

// Holds a timer's target weakly; the timer calls runWithTimer.
class VODWeakTimerTarget {
public:
    using Action = std::function<void(QObject* target, VODTimer& timer)>;
    VODWeakTimerTarget(QObject* target, Action action) : weakTarget_(target), action_(std::move(action)) {}
    // Calls the action while the target lives; invalidates the timer once
    // the target is gone. A target without an action is left alone.
    void runWithTimer(VODTimer& timer);
    QObject* target() const { return weakTarget_; }

private:
    QPointer<QObject> weakTarget_;
    Action action_;
};

// A run-loop timer on the current thread's event loop with a weakly held
// target. Owned by the caller through the shared pointer; invalidate() stops
// it for good.
class VODTimer : public std::enable_shared_from_this<VODTimer> {
public:
    ~VODTimer();
    void invalidate();
    bool isValid() const { return valid_; }
    double timeInterval() const { return interval_; }
    bool repeats() const { return repeats_; }
    const QVariant& userInfo() const { return userInfo_; }
    // Starts counting (the unscheduled form must be scheduled by its owner).
    void schedule();
    // Runs the target now, as when the time is up.
    void fire();

private:
    friend std::shared_ptr<VODTimer> vod_timerWithTimeInterval(double, QObject*, VODWeakTimerTarget::Action,
                                                               const QVariant&, bool);
    VODTimer() = default;
    double interval_ = 0;
    bool repeats_ = false;
    bool valid_ = true;
    QVariant userInfo_;
    std::unique_ptr<VODWeakTimerTarget> target_;
    std::unique_ptr<QTimer> timer_;
};

// The target's action gets the target (never null) and the timer.
std::shared_ptr<VODTimer> vod_scheduledTimerWithTimeInterval(double seconds, QObject* weakTarget,
                                                             VODWeakTimerTarget::Action action,
                                                             const QVariant& userInfo, bool repeats);
std::shared_ptr<VODTimer> vod_timerWithTimeInterval(double seconds, QObject* weakTarget,
                                                    VODWeakTimerTarget::Action action, const QVariant& userInfo,
                                                    bool repeats);
