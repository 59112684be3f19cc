#include "platform/foundation/Clock.h"

#include <atomic>

namespace platform {
namespace {
SystemClock g_system;
std::atomic<Clock*> g_clock{&g_system};
// Per thread, so no lock.
thread_local int t_holds = 0;
thread_local bool t_held = false;
} // namespace

QDateTime SystemClock::now() const
{
    // Every local-time reading makes the C library check the zone file; the
    // readings of one millisecond share one.
    thread_local qint64 lastMs = -1;
    thread_local QDateTime last;
    if (t_held)
        return last;
    const qint64 ms = QDateTime::currentMSecsSinceEpoch();
    if (ms != lastMs) {
        last = QDateTime::fromMSecsSinceEpoch(ms);
        lastMs = ms;
    }
    t_held = t_holds > 0;
    return last;
}

SystemClock::Hold::Hold() { ++t_holds; }

SystemClock::Hold::~Hold()
{
    if (--t_holds == 0)
        t_held = false;
}

Clock& Clock::shared() { return *g_clock.load(std::memory_order_acquire); }

void Clock::setShared(Clock* clock) { g_clock.store(clock ? clock : &g_system, std::memory_order_release); }

} // namespace platform
