#include "platform/foundation/Clock.h"

#include <atomic>

namespace platform {
namespace {
SystemClock g_system;
std::atomic<Clock*> g_clock{&g_system};
} // namespace

QDateTime SystemClock::now() const
{
    // Every local-time reading makes the C library check the zone file; the
    // readings of one millisecond (the ring check and the face tick on the
    // same beat) share one. Per thread, so no lock.
    thread_local qint64 lastMs = -1;
    thread_local QDateTime last;
    const qint64 ms = QDateTime::currentMSecsSinceEpoch();
    if (ms != lastMs) {
        last = QDateTime::fromMSecsSinceEpoch(ms);
        lastMs = ms;
    }
    return last;
}

Clock& Clock::shared() { return *g_clock.load(std::memory_order_acquire); }

void Clock::setShared(Clock* clock) { g_clock.store(clock ? clock : &g_system, std::memory_order_release); }

} // namespace platform
