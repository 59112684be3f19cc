#include "platform/foundation/SecondTimer.h"

#include "platform/foundation/Clock.h"

#include <QDateTime>
#include <QTimer>

#include <algorithm>
#include <vector>

namespace platform {
namespace {

// Just after the turn, so whoever reads the clock on the beat sees the new
// second even with a little timer slack.
constexpr int kAfterTurnMs = 5;

// How late a beat may come before the timer is aimed at the turn again.
constexpr int kDriftMs = 20;

} // namespace

// The shared beat: one precise timer just after each turn of the wall
// clock's second while any timer of whole seconds runs. It repeats on its
// own and is aimed anew only when it drifts from the turn (the clock was
// set, timer slack): a restart each second costs more than the tick.
class Beat {
public:
    static Beat& shared()
    {
        static Beat* b = new Beat; // lives as long as the process
        return *b;
    }

    void add(SecondTimer* t)
    {
        if (std::find(members_.begin(), members_.end(), t) == members_.end())
            members_.push_back(t);
        if (!timer_.isActive())
            aim();
    }

    void remove(SecondTimer* t)
    {
        std::erase(members_, t);
        if (members_.empty())
            timer_.stop();
    }

private:
    Beat()
    {
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] { fire(); });
    }

    static int msOfSecond() { return int(QDateTime::currentMSecsSinceEpoch() % 1000); }

    void aim()
    {
        aimed_ = false;
        timer_.start(1000 - msOfSecond() + kAfterTurnMs);
    }

    void fire()
    {
        const int ms = msOfSecond();
        // A wake-up just before the turn waits for it instead of ticking the
        // old second twice.
        if (ms >= 900) {
            aim();
            return;
        }
        if (ms > kAfterTurnMs + kDriftMs) {
            aim();
        } else if (!aimed_) {
            aimed_ = true;
            timer_.start(1000);
        }
        const SystemClock::Hold oneMoment;
        // A listener may stop or start others, or itself.
        const std::vector<SecondTimer*> now = members_;
        for (SecondTimer* t : now)
            if (std::find(members_.begin(), members_.end(), t) != members_.end())
                t->beat();
    }

    QTimer timer_;
    bool aimed_ = false; // repeating in step with the turn
    std::vector<SecondTimer*> members_;
};

SecondTimer::SecondTimer(QObject* parent) : QObject(parent) {}

SecondTimer::~SecondTimer() { stop(); }

void SecondTimer::setInterval(int msec) { interval_ = std::max(0, msec); }

void SecondTimer::start()
{
    stop();
    active_ = true;
    if (interval_ >= 1000 && interval_ % 1000 == 0) {
        beatsLeft_ = interval_ / 1000;
        Beat::shared().add(this);
        return;
    }
    if (!own_) {
        own_ = new QTimer(this);
        own_->setTimerType(Qt::PreciseTimer);
        connect(own_, &QTimer::timeout, this, &SecondTimer::timeout);
    }
    own_->start(interval_);
}

void SecondTimer::beat()
{
    if (--beatsLeft_ > 0)
        return;
    beatsLeft_ = interval_ / 1000;
    emit timeout();
}

void SecondTimer::stop()
{
    if (!active_)
        return;
    active_ = false;
    Beat::shared().remove(this);
    if (own_)
        own_->stop();
}

} // namespace platform
