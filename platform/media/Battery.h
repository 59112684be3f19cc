#pragma once
#include <QString>

namespace platform {

// The device battery as the phone platform reported it: a level from 0 to 1
// (-1 when unknown) and a state, read only while monitoring is on. The
// desktop reads the first battery under /sys/class/power_supply; a machine
// without one runs from the mains and reports itself plugged in and full.
// Tests install a fake.
class Battery {
public:
    enum State { StateUnknown = 0, StateUnplugged = 1, StateCharging = 2, StateFull = 3 };

    virtual ~Battery() = default;

    static Battery& shared();
    // Installs a battery (not owned); nullptr restores the desktop one.
    static void setShared(Battery* battery);

    bool isMonitoringEnabled() const { return monitoring_; }
    void setMonitoringEnabled(bool enabled) { monitoring_ = enabled; }
    // -1 and StateUnknown while monitoring is off.
    float batteryLevel() const { return monitoring_ ? readLevel() : -1.0f; }
    State batteryState() const { return monitoring_ ? readState() : StateUnknown; }
    // One line for the log at start: where the readings come from.
    virtual QString sourceDescription() const { return {}; }

protected:
    virtual float readLevel() const = 0;
    virtual State readState() const = 0;

private:
    bool monitoring_ = false;
};

// sysfs: "capacity" (percent) and "status" of the first supply that is the
// machine's own battery (type "Battery", not a device's such as a wireless
// mouse's, and not an empty bay). Without one: full and plugged in.
class SysfsBattery final : public Battery {
public:
    explicit SysfsBattery(QString root = QStringLiteral("/sys/class/power_supply")) : root_(std::move(root)) {}
    QString sourceDescription() const override;

protected:
    float readLevel() const override;
    State readState() const override;

private:
    QString batteryDirectory() const;
    bool isSystemBattery(const QString& dir) const;
    QString root_;
    mutable QString found_;
};

class FakeBattery final : public Battery {
public:
    float level = -1.0f;
    State state = StateUnknown;

protected:
    float readLevel() const override { return level; }
    State readState() const override { return state; }
};

} // namespace platform
