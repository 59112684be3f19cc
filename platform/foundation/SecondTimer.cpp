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

// The shared beat: one precise single-shot timer re-armed to each turn of
// the wall clock's second while any one-second timer runs.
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
            arm();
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
        timer_.setSingleShot(true);
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] { fire(); });
    }

    static int msOfSecond() { return int(QDateTime::currentMSecsSinceEpoch() % 1000); }

    void arm() { timer_.start(1000 - msOfSecond() + kAfterTurnMs); }

    void fire()
    {
        // A wake-up just before the turn (clock adjustments, timer slack)
        // waits for it instead of ticking the old second twice.
        if (msOfSecond() >= 900) {
            timer_.start(1000 - msOfSecond() + kAfterTurnMs);
            return;
        }
        arm();
        const SystemClock::Hold oneMoment;
        // A listener may stop or start others, or itself.
        const std::vector<SecondTimer*> now = members_;
        for (SecondTimer* t : now)
            if (std::find(members_.begin(), members_.end(), t) != members_.end())
                emit t->timeout();
    }

    QTimer timer_;
    std::vector<SecondTimer*> members_;
};

} // namespace

SecondTimer::SecondTimer(QObject* parent) : QObject(parent) {}

SecondTimer::~SecondTimer() { stop(); }

void SecondTimer::setInterval(int msec) { interval_ = std::max(0, msec); }

void SecondTimer::start()
{
    stop();
    active_ = true;
    if (interval_ == 1000) {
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
