#include "platform/foundation/Clock.h"

#include <algorithm>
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

QDateTime wallClockReading(const QDateTime& moment)
{
    const QDateTime local = moment.toLocalTime();
    return QDateTime(local.date(), local.time(), Qt::UTC);
}

QDateTime cutToMinute(const QDateTime& moment)
{
    return moment.addMSecs(-qint64(moment.time().second() * 1000 + moment.time().msec()));
}

QDateTime wallClockMoment(const QDate& day, const QTime& time, const QDateTime& notBefore)
{
    if (!day.isValid() || !time.isValid())
        return QDateTime();
    const QDateTime wall(day, time, Qt::UTC);
    // The offsets a day before and a day after: those on either side of a
    // change near it.
    const int before = wall.addDays(-1).toLocalTime().offsetFromUtc();
    const int after = wall.addDays(1).toLocalTime().offsetFromUtc();
    QList<QDateTime> moments;
    for (const int offset : {before, after}) {
        const QDateTime m = wall.addSecs(-offset);
        if (wallClockReading(m) == wall && !moments.contains(m))
            moments << m;
    }
    if (moments.isEmpty()) {
        const QDateTime plain(day, time);
        if (plain.isValid())
            return plain; // a change of its own within the two days
        // Skipped: the wall clock jumps from before it to after it; the
        // moment of the jump lies between the two readings.
        QDateTime lo = wall.addSecs(-std::max(before, after)), hi = wall.addSecs(-std::min(before, after));
        if (wallClockReading(lo) >= wall || wallClockReading(hi) < wall)
            return QDateTime();
        while (lo.msecsTo(hi) > 1) {
            const QDateTime mid = lo.addMSecs(lo.msecsTo(hi) / 2);
            (wallClockReading(mid) >= wall ? hi : lo) = mid;
        }
        return hi.toLocalTime();
    }
    std::sort(moments.begin(), moments.end());
    for (const QDateTime& m : moments)
        if (!notBefore.isValid() || m >= notBefore)
            return m.toLocalTime();
    return moments.last().toLocalTime();
}

Clock& Clock::shared() { return *g_clock.load(std::memory_order_acquire); }

void Clock::setShared(Clock* clock) { g_clock.store(clock ? clock : &g_system, std::memory_order_release); }

} // namespace platform
