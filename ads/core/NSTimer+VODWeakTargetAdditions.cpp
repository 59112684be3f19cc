/*
 * Implements a timer built on QTimer that reaches its target only through a QPointer.
 * vod_timerWithTimeInterval creates the VODTimer inside a shared_ptr and connects the QTimer's
 * timeout to fire() through a weak_ptr, so that connection never keeps the timer alive. fire()
 * hands control to VODWeakTimerTarget, which calls the action, or invalidates the timer once the
 * target has been destroyed.
 */
#include "ads/core/NSTimer+VODWeakTargetAdditions.h"

void VODWeakTimerTarget::runWithTimer(VODTimer& timer)
{
    QObject* target = weakTarget_.data();
    if (!target) {
        timer.invalidate();
        return;
    }
    if (action_)
        action_(target, timer);
}

VODTimer::~VODTimer() = default;

void VODTimer::invalidate()
{
    valid_ = false;
    if (timer_)
        timer_->stop();
}

void VODTimer::schedule()
{
    if (!valid_ || !timer_)
        return;
    timer_->start();
}

void VODTimer::fire()
{
    if (!valid_)
        return;
    // The action may drop the last outside reference to the timer.
    std::shared_ptr<VODTimer> keep = shared_from_this();
    target_->runWithTimer(*this);
    if (!repeats_)
        invalidate();
}

std::shared_ptr<VODTimer> vod_timerWithTimeInterval(double seconds, QObject* weakTarget,
                                                    VODWeakTimerTarget::Action action, const QVariant& userInfo,
                                                    bool repeats)
{
    std::shared_ptr<VODTimer> t(new VODTimer);
    t->interval_ = seconds;
    t->repeats_ = repeats;
    t->userInfo_ = userInfo;
    t->target_ = std::make_unique<VODWeakTimerTarget>(weakTarget, std::move(action));
    t->timer_ = std::make_unique<QTimer>();
    t->timer_->setSingleShot(!repeats);
    // The interval is in milliseconds, clamped to QTimer's int range: 1.5 seconds gives 1500, and
    // a negative interval gives 0.
    t->timer_->setInterval(int(qBound(0.0, seconds * 1000.0, 2147483647.0)));
    std::weak_ptr<VODTimer> weak = t;
    QObject::connect(t->timer_.get(), &QTimer::timeout, [weak] {
        if (auto self = weak.lock())
            self->fire();
    });
    return t;
}

std::shared_ptr<VODTimer> vod_scheduledTimerWithTimeInterval(double seconds, QObject* weakTarget,
                                                             VODWeakTimerTarget::Action action,
                                                             const QVariant& userInfo, bool repeats)
{
    std::shared_ptr<VODTimer> t = vod_timerWithTimeInterval(seconds, weakTarget, std::move(action), userInfo, repeats);
    t->schedule();
    return t;
}
