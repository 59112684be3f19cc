#include "platform/foundation/Clock.h"

#include <QByteArray>
#include <QFile>
#include <QList>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <unistd.h>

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

QDateTime processStartMoment()
{
    // The start is counted in clock ticks after boot, on the clock that
    // goes on through a suspend: "pid (name) state ppid ...", the 22nd field.
    QFile f(QStringLiteral("/proc/self/stat"));
    if (!f.open(QIODevice::ReadOnly))
        return QDateTime();
    const QByteArray stat = f.read(4096);
    const qsizetype name = stat.lastIndexOf(')');
    if (name < 0)
        return QDateTime();
    bool ok = false;
    const qint64 startTicks = stat.mid(name + 2).split(' ').value(19).toLongLong(&ok);
    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    timespec boot {};
    if (!ok || startTicks < 0 || ticksPerSecond <= 0 || ::clock_gettime(CLOCK_BOOTTIME, &boot) != 0)
        return QDateTime();
    const qint64 ageMs = qint64(boot.tv_sec) * 1000 + boot.tv_nsec / 1000000 - startTicks * 1000 / ticksPerSecond;
    return ageMs < 0 ? QDateTime() : Clock::shared().now().addMSecs(-ageMs);
}

QDateTime wallClockReading(const QDateTime& moment)
{
    const QDateTime local = moment.toLocalTime();
    return QDateTime(local.date(), local.time(), Qt::UTC);
}

namespace {
// Where a moment is asked for as a QDateTime (QVariant::toDateTime), it is
// the moment.
[[maybe_unused]] const bool g_wallReadingIsAMoment =
    QMetaType::registerConverter<WallReading, QDateTime>([](const WallReading& w) { return w.moment(); });
} // namespace

WallReading::WallReading(const QDateTime& moment, int offsetSecs)
    : moment_(moment.isValid() ? moment.toUTC() : QDateTime()), offset_(offsetSecs), hasOffset_(moment.isValid())
{
}

WallReading WallReading::onLocalClock(const QDateTime& moment)
{
    return moment.isValid() ? WallReading(moment, moment.toLocalTime().offsetFromUtc()) : WallReading();
}

WallReading WallReading::withoutOffset(const QDateTime& moment)
{
    WallReading w;
    w.moment_ = moment.isValid() ? moment.toUTC() : QDateTime();
    return w;
}

QDateTime WallReading::shown() const
{
    if (!hasOffset_)
        return wallClockReading(moment_);
    return moment_.addSecs(offset_); // UTC, read as the wall clock's numbers
}

QString WallReading::toString() const
{
    if (!isValid())
        return QString();
    if (!hasOffset_)
        return moment_.toString(Qt::ISODateWithMs);
    const int minutes = std::abs(offset_) / 60;
    return shown().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz")) + (offset_ < 0 ? u'-' : u'+') +
        QStringLiteral("%1:%2").arg(minutes / 60, 2, 10, QLatin1Char('0')).arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

QDateTime cutToMinute(const QDateTime& moment)
{
    return moment.addMSecs(-qint64(moment.time().second() * 1000 + moment.time().msec()));
}

namespace {
// wallClockMoment on a zone: reading(m) is its wall clock's reading of
// moment m, written as UTC; inZone(m) the moment in the zone; plain(day,
// time) the zone's own answer, used where a change falls within the two
// days looked at.
template <class Reading, class InZone, class Plain>
QDateTime momentShowing(const QDate& day, const QTime& time, const QDateTime& notBefore, Reading reading, InZone inZone,
                        Plain plain)
{
    if (!day.isValid() || !time.isValid())
        return QDateTime();
    const QDateTime wall(day, time, Qt::UTC);
    // The offsets a day before and a day after: those on either side of a
    // change near it.
    const auto offsetAt = [&](const QDateTime& m) { return int(m.secsTo(reading(m))); };
    const int before = offsetAt(wall.addDays(-1));
    const int after = offsetAt(wall.addDays(1));
    QList<QDateTime> moments;
    for (const int offset : {before, after}) {
        const QDateTime m = wall.addSecs(-offset);
        if (reading(m) == wall && !moments.contains(m))
            moments << m;
    }
    if (moments.isEmpty()) {
        const QDateTime own = plain(day, time);
        if (own.isValid())
            return own; // a change of its own within the two days
        // Skipped: the wall clock jumps from before it to after it; the
        // moment of the jump lies between the two readings.
        QDateTime lo = wall.addSecs(-std::max(before, after)), hi = wall.addSecs(-std::min(before, after));
        if (reading(lo) >= wall || reading(hi) < wall)
            return QDateTime();
        while (lo.msecsTo(hi) > 1) {
            const QDateTime mid = lo.addMSecs(lo.msecsTo(hi) / 2);
            (reading(mid) >= wall ? hi : lo) = mid;
        }
        return inZone(hi);
    }
    std::sort(moments.begin(), moments.end());
    const QDateTime earliest = notBefore.toUTC(); // converted once
    for (const QDateTime& m : moments)
        if (!earliest.isValid() || m >= earliest)
            return inZone(m);
    return inZone(moments.last());
}
} // namespace

QDateTime wallClockMoment(const QDate& day, const QTime& time, const QDateTime& notBefore)
{
    return momentShowing(
        day, time, notBefore, [](const QDateTime& m) { return wallClockReading(m); },
        [](const QDateTime& m) { return m.toLocalTime(); }, [](const QDate& d, const QTime& t) { return QDateTime(d, t); });
}

LocalZone::LocalZone() : id_(QTimeZone::systemTimeZoneId()), zone_(id_) {}

QDateTime LocalZone::local(const QDateTime& moment)
{
    if (!zone_.isValid() || !moment.isValid())
        return moment.toLocalTime();
    return QDateTime::fromMSecsSinceEpoch(moment.toMSecsSinceEpoch(), zone_);
}

QDateTime LocalZone::reading(const QDateTime& moment)
{
    if (!zone_.isValid() || !moment.isValid())
        return wallClockReading(moment);
    const qint64 ms = moment.toMSecsSinceEpoch();
    return QDateTime::fromMSecsSinceEpoch(ms + offsetMs(ms), Qt::UTC);
}

WallReading LocalZone::wallReading(const QDateTime& moment)
{
    return moment.isValid() ? WallReading(moment, int(moment.secsTo(reading(moment)))) : WallReading();
}

QDateTime LocalZone::moment(const QDate& day, const QTime& time, const QDateTime& notBefore)
{
    if (!zone_.isValid())
        return wallClockMoment(day, time, notBefore);
    return momentShowing(
        day, time, notBefore, [this](const QDateTime& m) { return reading(m); },
        [this](const QDateTime& m) { return local(m); }, [this](const QDate& d, const QTime& t) { return QDateTime(d, t, zone_); });
}

qint64 LocalZone::offsetMs(qint64 ms)
{
    if (ms >= from_ && ms < until_)
        return offsetMs_;
    const QDateTime moment = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
    offsetMs_ = qint64(zone_.offsetFromUtc(moment)) * 1000;
    // The last transition at or before the moment and the first after it;
    // none known on a side: the zone keeps this offset that way.
    const QDateTime from = zone_.previousTransition(moment.addMSecs(1)).atUtc;
    const QDateTime until = zone_.nextTransition(moment).atUtc;
    from_ = from.isValid() ? from.toMSecsSinceEpoch() : std::numeric_limits<qint64>::min();
    until_ = until.isValid() ? until.toMSecsSinceEpoch() : std::numeric_limits<qint64>::max();
    if (from_ > ms || until_ <= ms) { // answers that do not bound it: this moment alone
        from_ = ms;
        until_ = ms + 1;
    }
    return offsetMs_;
}

Clock& Clock::shared() { return *g_clock.load(std::memory_order_acquire); }

void Clock::setShared(Clock* clock) { g_clock.store(clock ? clock : &g_system, std::memory_order_release); }

} // namespace platform
