#include "platform/foundation/Clock.h"

#include <atomic>

namespace platform {
namespace {
SystemClock g_system;
std::atomic<Clock*> g_clock{&g_system};
} // namespace

Clock& Clock::shared() { return *g_clock.load(std::memory_order_acquire); }

void Clock::setShared(Clock* clock) { g_clock.store(clock ? clock : &g_system, std::memory_order_release); }

} // namespace platform
