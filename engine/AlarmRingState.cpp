#include "engine/AlarmRingState.h"

#include "engine/DataModel.h"

#include "platform/foundation/Clock.h"

#include <algorithm>
#include <limits>

using platform::ManagedObjectPtr;

namespace {

namespace RA = DataModel::AlarmAttribute;

// A snooze's ring comes within the first seconds of its end's minute; a
// ring this close before the end is that ring.
constexpr qint64 kSnoozeRingSlackSecs = 10;

// As stored, in UTC: compared as moments, they need no look at the zone,
// which a launch would pay for every alarm.
QDateTime storedMoment(const ManagedObjectPtr& r, const QString& a)
{
    const QDateTime d = r->value(a).toDateTime();
    return d.isValid() ? d : QDateTime();
}

QVariant momentOrNone(const QDateTime& d) { return d.isValid() ? QVariant(d) : QVariant(); }

platform::WallReading storedReading(const ManagedObjectPtr& r, const QString& a)
{
    return r->value(a).value<platform::WallReading>();
}

} // namespace

AlarmRingState AlarmRingState::of(const ManagedObjectPtr& r, int snoozeMins)
{
    AlarmRingState s;
    s.lastRung = storedReading(r, RA::LastRungDateTime);
    s.setAt = storedMoment(r, RA::LastSaveDateTime);
    if (r->value(RA::LastSnoozeDateTime).isNull())
        return s;
    const QDateTime mark = storedMoment(r, RA::LastSnoozeDateTime);
    if (!mark.isValid())
        return s;
    const qint64 counter = r->value(RA::SnoozeCounter).toLongLong();
    if (counter == 0) {
        if (!s.lastRung.isValid())
            return s; // a mark with no ring is none
        // No snooze counted: the mark is when a ring began that is still on.
        s.phase = Phase::Ringing;
        s.since = mark;
        return s;
    }
    s.snoozes = int(std::clamp<qint64>(counter, 1, std::numeric_limits<int>::max()));
    // On the wall clock: the ring check and the faces read its day and time.
    s.snoozeEnd = mark.toLocalTime().addSecs(qint64(snoozeMins) * 60);
    if (s.rangAtOrAfter(s.snoozeEnd.addSecs(-kSnoozeRingSlackSecs))) {
        // It rang at the snooze's end, and that ring is still on.
        s.phase = Phase::Ringing;
        s.since = s.lastRung.moment();
    } else {
        s.phase = Phase::Snoozed;
    }
    return s;
}

void AlarmRingState::writeTo(const ManagedObjectPtr& r, int snoozeMins) const
{
    // The snooze's end is the mark plus the alarm's snooze length, as files
    // of every version read it: a new length moves the mark, not the end.
    const bool afterSnooze = phase != Phase::Idle && snoozes > 0 && snoozeEnd.isValid();
    QVariant mark;
    if (afterSnooze)
        mark = snoozeEnd.addSecs(-qint64(snoozeMins) * 60);
    else if (phase == Phase::Ringing)
        mark = momentOrNone(since);
    r->setValue(RA::SnoozeCounter, afterSnooze ? snoozes : 0);
    r->setValue(RA::LastSnoozeDateTime, mark);
    // A ring after a snooze is known by its start, its last ring (rang()).
    r->setValue(RA::LastRungDateTime, lastRung.isValid() ? QVariant::fromValue(lastRung) : QVariant());
    r->setValue(RA::LastSaveDateTime, momentOrNone(setAt));
}

bool AlarmRingState::rangAtOrAfter(const QDateTime& moment, const QDate& wallDay, const QDateTime& now) const
{
    return rangAtOrAfter(moment) && (lastRung.moment() <= now || lastRung.shown().date() == wallDay);
}

bool AlarmRingState::rangOnTheWallClockFrom(const QDateTime& wallMinute) const
{
    if (!lastRung.isValid())
        return false;
    // Kept without its offset (older files): read on today's wall clock.
    const QDateTime wall = lastRung.shown();
    if (wall.date() != wallMinute.date() || wall < wallMinute)
        return false;
    // Set anew after it, in its minute (setAfresh keeps it): the time set
    // then may be an earlier one, which this ring was not for.
    const bool setAfter = setAt.isValid() && setAt > lastRung.moment();
    return !setAfter || platform::cutToMinute(wall) == wallMinute;
}

bool AlarmRingState::rangSinceSet() const
{
    if (!lastRung.isValid())
        return false;
    return !setAt.isValid() || lastRung.moment() >= setAt ||
        platform::cutToMinute(lastRung.moment()) != platform::cutToMinute(setAt);
}

void AlarmRingState::rang(const QDateTime& now, bool fresh)
{
    // A snooze's re-ring, or a ring going on, counts on the wall clock of
    // the ring it follows: a zone moved west meanwhile does not bring that
    // ring's minute back.
    const bool follows = !fresh && phase != Phase::Idle && lastRung.hasOffset();
    const platform::WallReading wall =
        follows ? platform::WallReading(now, lastRung.offsetFromUtc()) : platform::WallReading::onLocalClock(now);
    if (fresh || phase == Phase::Idle) {
        snoozes = 0;
        since = now;
        snoozeEnd = QDateTime();
    } else if (phase == Phase::Snoozed) {
        since = now;
        // Rung before its end (brought forward by hand): the ring is its end.
        if (now < snoozeEnd.addSecs(-kSnoozeRingSlackSecs))
            snoozeEnd = platform::cutToMinute(now);
    } else if (snoozes > 0) {
        since = now;
    }
    // A ring going on since a start of its own (the app ended while it rang)
    // keeps that start: it is given up an hour after it.
    phase = Phase::Ringing;
    lastRung = wall;
}

void AlarmRingState::snoozedUntil(const QDateTime& end)
{
    phase = Phase::Snoozed;
    snoozes = snoozes < std::numeric_limits<int>::max() ? snoozes + 1 : snoozes;
    since = QDateTime();
    snoozeEnd = end;
}

void AlarmRingState::stopped()
{
    phase = Phase::Idle;
    snoozes = 0;
    since = snoozeEnd = QDateTime();
}

void AlarmRingState::setAfresh(const QDateTime& now)
{
    stopped();
    if (lastRung.isValid() && platform::cutToMinute(lastRung.moment()) != platform::cutToMinute(now))
        lastRung = {};
    setAt = now;
}

void AlarmRingState::dropSnooze()
{
    if (phase == Phase::Snoozed) {
        stopped();
        return;
    }
    // A ring going on keeps its start, in the form a ring with no snooze has.
    snoozes = 0;
    snoozeEnd = QDateTime();
}

void AlarmRingState::rangElsewhere(const platform::WallReading& at)
{
    stopped();
    lastRung = at;
}
