#pragma once
#include <QString>

namespace platform {

// Facts of the running system that DeviceInfo does not carry: the current
// locale and time zone, the app vendor's identifier and the hardware
// address of a network interface. Tests install fixed values.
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

    QString localeIdentifier() const override { return locale; }
    QString timeZoneName() const override { return timeZone; }
    QString vendorIdentifier() const override { return vendorID; }
    QString hardwareAddress(const QString& name) const override { return name == interfaceName ? address : QString(); }
};

} // namespace platform
