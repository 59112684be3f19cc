#pragma once
#include "platform/foundation/Clock.h"
#include "platform/store/Store.h"

#include <QDateTime>

#include <optional>

// Where an alarm stands in its rings: the one reading of what the ring logic
// keeps in an alarm record (SnoozeCounter, LastSnoozeDateTime,
// LastRungDateTime, LastSaveDateTime; DataModel.h says how) and the one
// writing of it. Whatever asks when an alarm rang, rings or re-rings goes
// through it, so that a check, a launch and a hand-over read one thing.
struct AlarmRingState {
    enum class Phase {
        Idle,    // neither ringing nor snoozed
        Ringing, // a ring began and was neither stopped nor snoozed since
        Snoozed, // snoozed: it rings again at snoozeEnd
    };
    // The moments are local time where their day or time of day is read
    // (snoozeEnd); the others may be in any zone and compare as moments.
    Phase phase = Phase::Idle;
    int snoozes = 0;     // snoozes since its last ring at its own time
    QDateTime since;     // Ringing: when that ring began
    // Snoozed: when it rings again. Ringing after a snooze: the end it rang
    // at. A snooze kept through an edit keeps its end, whatever its length.
    QDateTime snoozeEnd;
    // When a ring last began, or invalid, with the offset the wall clock
    // had then; files written before offsets were kept have none.
    platform::WallReading lastRung;
    // When the person last set when or whether it rings (a new time, days,
    // the switch); an edit that keeps the ring leaves it.
    QDateTime setAt;

    // snoozeMins: how long the alarm's snooze is now (always more than 0).
    static AlarmRingState of(const platform::ManagedObjectPtr& alarm, int snoozeMins);
    void writeTo(const platform::ManagedObjectPtr& alarm, int snoozeMins) const;

    bool isRinging() const { return phase == Phase::Ringing; }
    bool isSnoozed() const { return phase == Phase::Snoozed; }
    // The end of a snooze still to ring.
    std::optional<QDateTime> pendingSnoozeEnd() const
    {
        return isSnoozed() ? std::optional<QDateTime>(snoozeEnd) : std::nullopt;
    }
    // A ring began at or after the moment: that minute is rung.
    bool rangAtOrAfter(const QDateTime& moment) const { return lastRung.isValid() && lastRung.moment() >= moment; }
    // The same, for a minute the alarm rings in: wallDay is the moment's day
    // on the wall clock. A ring dated after now (the clock set back since,
    // or set right after it ran ahead; a damaged file) counts only on its
    // own day: it keeps no minute of an earlier day from ringing.
    bool rangAtOrAfter(const QDateTime& moment, const QDate& wallDay, const QDateTime& now) const;
    // A ring began on the wall clock at or after wallMinute (a reading, as
    // from platform::wallClockReading) and on its day, as the clock showed
    // it then: a minute the clock shows twice (summer time's end, the zone
    // moved west) is rung once, whatever its snooze rang after it. A ring
    // counts for the minute it rang for: one the person set the alarm anew
    // after (in its own minute) counts for that minute alone, so a minute
    // set then, before it, rings at its time.
    bool rangOnTheWallClockFrom(const QDateTime& wallMinute) const;
    // Rang since the person set it: a one-time alarm has had its ring. A
    // ring in the very minute it was set, before that, is the one the
    // person answered by setting it anew.
    bool rangSinceSet() const;

    // ---- what happens to it
    // A ring begins: at its own time (fresh), or at a snooze's end, or again
    // after the app ended while it rang (it keeps the moment it began).
    void rang(const QDateTime& now, bool fresh);
    void snoozedUntil(const QDateTime& end);
    void stopped();
    // Set anew by the person: no snooze, no ring to go on. A ring in this
    // very minute stays known, so the minute does not ring twice.
    void setAfresh(const QDateTime& now);
    // Entering the background drops snoozes; a ring going on keeps its start.
    void dropSnooze();
    // Rang at `at`, on that wall clock, where the app did not see it (the
    // notifier rang it).
    void rangElsewhere(const platform::WallReading& at);
};
