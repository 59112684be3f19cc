/*
 * Serves monotonic time from CLOCK_MONOTONIC unless setShared installed another clock; shared()
 * reads the atomic pointer on each call, so an install or a reset takes effect at once.
 */
#include "platform/foundation/MonotonicClock.h"

#include <atomic>
#include <ctime>

namespace platform {
namespace {

class SystemMonotonicClock final : public MonotonicClock {
public:
    double seconds() const override
    {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        // Whole seconds plus nanoseconds as a fraction: 5 s and 500000000 ns give 5.5.
        return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
    }
};

SystemMonotonicClock g_system;
std::atomic<MonotonicClock*> g_clock{nullptr};

} // namespace

MonotonicClock& MonotonicClock::shared()
{
    MonotonicClock* c = g_clock.load();
    return c ? *c : g_system;
}

void MonotonicClock::setShared(MonotonicClock* clock)
{
    g_clock.store(clock);
}

} // namespace platform
