#pragma once
#include <QtGlobal>

namespace platform {

// Monotonic time in seconds since an arbitrary origin (boot, on Linux).
// Tests install a fake to control elapsed times.
class MonotonicClock {
public:
    virtual ~MonotonicClock() = default;
    virtual double seconds() const = 0;

    static MonotonicClock& shared();
    // Installs a clock (not owned); nullptr restores the system clock.
    static void setShared(MonotonicClock* clock);
    static double now() { return shared().seconds(); }
};

class FakeMonotonicClock final : public MonotonicClock {
public:
    explicit FakeMonotonicClock(double start = 1000.0) : t_(start) {}
    double seconds() const override { return t_; }
    void set(double t) { t_ = t; }
    void advance(double s) { t_ += s; }

private:
    double t_;
};

} // namespace platform
