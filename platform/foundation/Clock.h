#pragma once
#include <QDateTime>
#include <QElapsedTimer>
#include <QMetaType>
#include <QTimeZone>

namespace platform {

// The one source of "now". Tests swap in a FixedClock so time rules run at
// chosen moments and time zones.
class Clock {
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;

    static Clock& shared();
    // Installs a clock (not owned); nullptr restores the system clock.
    static void setShared(Clock* clock);
};

class SystemClock final : public Clock {
public:
    QDateTime now() const override;

    // While one lives on a thread, its readings there are the first one
    // taken: the listeners of one beat see one moment, and the zone file is
    // checked once a beat rather than once a listener.
    class Hold {
    public:
        Hold();
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
    };
};

class FixedClock final : public Clock {
public:
    explicit FixedClock(QDateTime t = QDateTime::currentDateTime()) : t_(std::move(t)) {}
    QDateTime now() const override { return t_; }
    void set(const QDateTime& t) { t_ = t; }
    void advanceSeconds(qint64 s) { t_ = t_.addSecs(s); }
    void advanceMSecs(qint64 ms) { t_ = t_.addMSecs(ms); }

private:
    QDateTime t_;
};

// Wall time moved to a chosen start, running at real speed: real timers
// meet a chosen moment within seconds.
class RunningClock final : public Clock {
public:
    explicit RunningClock(QDateTime start) : start_(std::move(start)) { elapsed_.start(); }
    QDateTime now() const override { return start_.addMSecs(elapsed_.elapsed()); }

private:
    QDateTime start_;
    QElapsedTimer elapsed_;
};

// The moment this process began (the kernel's record of its start, to a
// hundredth of a second): the shared clock's now, less the process's age.
// Invalid where the system does not say.
QDateTime processStartMoment();

// The local wall clock's reading of a moment, as a plain number to compare:
// written as if it were UTC.
QDateTime wallClockReading(const QDateTime& moment);

// What the wall clock showed at a moment: the moment, and the offset from
// UTC it was read with, whatever the zone does after. A value of its own:
// Qt makes a QDateTime at offset 0 a UTC one, which says no offset at all.
class WallReading {
public:
    WallReading() = default; // none
    WallReading(const QDateTime& moment, int offsetSecs);
    // The moment on the local wall clock as it stands now.
    static WallReading onLocalClock(const QDateTime& moment);
    // A moment kept without its offset, as files written before offsets
    // were kept hold it: read on the local clock of the day it is asked.
    static WallReading withoutOffset(const QDateTime& moment);

    bool isValid() const { return moment_.isValid(); }
    bool hasOffset() const { return hasOffset_; }
    const QDateTime& moment() const { return moment_; } // in UTC
    int offsetFromUtc() const { return offset_; }       // 0 without one
    // What the clock showed, as a plain number to compare: written as if
    // it were UTC (wallClockReading's form).
    QDateTime shown() const;
    // "yyyy-MM-ddTHH:mm:ss.zzz+HH:MM" ("+00:00" at offset 0); without an
    // offset, the moment in UTC ("...Z").
    QString toString() const;

    bool operator==(const WallReading& o) const
    {
        return moment_ == o.moment_ && offset_ == o.offset_ && hasOffset_ == o.hasOffset_;
    }

private:
    QDateTime moment_;
    int offset_ = 0;
    bool hasOffset_ = false;
};

// The same moment less its seconds. Rebuilt from the wall time instead, a
// moment in the hour repeated when summer time ends would become the first
// of the two.
QDateTime cutToMinute(const QDateTime& moment);

// The moment the local wall clock shows day and time. Where it shows them
// twice (the hour repeated when summer time ends), the first such moment
// at or after notBefore, else the last; where it never shows them (the hour
// skipped when summer time starts), the moment it passes them: the end of
// the gap. Invalid for an invalid day or time.
QDateTime wallClockMoment(const QDate& day, const QTime& time, const QDateTime& notBefore = QDateTime());

// The local zone as it stands when made, for a run over many moments (a
// hand-over of every alarm): each conversion through local time asks the C
// library, which checks the zone file every time. This looks the zone up
// once, and its offset once per stretch between two of its transitions.
// Where Qt cannot read the zone (a rule in TZ), it converts as local time.
class LocalZone {
public:
    LocalZone();
    // The zone's name, as the system gives it.
    QByteArray id() const { return id_; }
    // The moment in this zone.
    QDateTime local(const QDateTime& moment);
    // wallClockReading and wallClockMoment in this zone.
    QDateTime reading(const QDateTime& moment);
    WallReading wallReading(const QDateTime& moment);
    QDateTime moment(const QDate& day, const QTime& time, const QDateTime& notBefore = QDateTime());

private:
    qint64 offsetMs(qint64 utcMs);

    QByteArray id_;
    QTimeZone zone_;
    qint64 offsetMs_ = 0;
    qint64 from_ = 0, until_ = 0; // where offsetMs_ holds, UTC milliseconds
};

} // namespace platform

Q_DECLARE_TYPEINFO(platform::WallReading, Q_RELOCATABLE_TYPE);
Q_DECLARE_METATYPE(platform::WallReading)
