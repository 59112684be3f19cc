#pragma once
#include <QByteArray>
#include <QString>

namespace platform {

// Facts of the running system that DeviceInfo does not carry: the current
// locale and time zone, the app vendor's identifier, the hardware address
// of a network interface, memory and processor clock. Tests install fixed
// values.
class SystemFacts {
public:
    virtual ~SystemFacts() = default;

    virtual QString localeIdentifier() const; // "en_US"
    virtual QString timeZoneName() const;     // "Europe/Berlin"
    // A persisted random UUID for this app's vendor, upper-case text.
    virtual QString vendorIdentifier() const;
    // "AA:BB:CC:DD:EE:FF" of a wired or wireless interface by name, empty
    // when there is no such interface.
    virtual QString hardwareAddress(const QString& interfaceName) const;
    // Installed memory in bytes (/proc/meminfo), 0 when unknown.
    virtual quint64 physicalMemory() const;
    // The processor's rated clock in Hz: cpufreq's maximum in sysfs, else
    // the clock /proc/cpuinfo reports; 0 when unknown.
    virtual quint64 cpuFrequency() const;

    // Readers of those files' text.
    static quint64 memTotalFromMeminfo(const QByteArray& meminfo);
    static quint64 cpuFrequencyFrom(const QByteArray& cpufreqMaxKHz, const QByteArray& cpuinfo);

    static inline const QString VendorIdentifierKey = QStringLiteral("platform.vendorIdentifier");

    static const SystemFacts& shared();
    // Installs facts (not owned); nullptr restores the real system.
    static void setShared(const SystemFacts* facts);
};

class FixedSystemFacts final : public SystemFacts {
public:
    QString locale = QStringLiteral("en_US");
    QString timeZone = QStringLiteral("Europe/Berlin");
    QString vendorID;
    QString interfaceName = QStringLiteral("en0");
    QString address;
    quint64 memory = 0;
    quint64 frequency = 0;

    QString localeIdentifier() const override { return locale; }
    QString timeZoneName() const override { return timeZone; }
    QString vendorIdentifier() const override { return vendorID; }
    QString hardwareAddress(const QString& name) const override { return name == interfaceName ? address : QString(); }
    quint64 physicalMemory() const override { return memory; }
    quint64 cpuFrequency() const override { return frequency; }
};

} // namespace platform
