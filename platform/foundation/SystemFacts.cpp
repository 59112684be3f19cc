/*
 * Answers facts of the running system from Qt and from Linux files, with a process-wide override:
 * shared() returns the facts installed through setShared(), else one real instance. Memory and
 * clock come from small /proc and sysfs files, parsed by static readers that tests can give text
 * directly. The vendor identifier is kept in UserDefaults and made only when none valid is stored.
 */
#include "platform/foundation/SystemFacts.h"

#include "platform/foundation/UserDefaults.h"

#include <QFile>
#include <QLocale>
#include <QMutex>
#include <QNetworkInterface>
#include <QTimeZone>
#include <QUuid>

#include <atomic>
#include <cmath>

namespace platform {
namespace {
std::atomic<const SystemFacts*> g_facts{nullptr};

QByteArray readSmallFile(const char* path)
{
    QFile f(QString::fromLatin1(path));
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    // At most 1 MiB is read; an unreadable file gives empty text, which the readers below turn
    // into 0.
    return f.read(1 << 20);
}

// The value of the first "key : value" line with that key.
QByteArray fieldValue(const QByteArray& text, const QByteArray& key)
{
    for (const QByteArray& line : text.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        // colon > 0 skips lines that start with a colon; both sides are trimmed, so "cpu MHz\t\t:
        // 2596.132" has key "cpu MHz" and value "2596.132".
        if (colon > 0 && line.left(colon).trimmed() == key)
            return line.mid(colon + 1).trimmed();
    }
    return QByteArray();
}
} // namespace

const SystemFacts& SystemFacts::shared()
{
    if (const SystemFacts* f = g_facts.load())
        return *f;
    static SystemFacts real;
    return real;
}

void SystemFacts::setShared(const SystemFacts* facts) { g_facts.store(facts); }

QString SystemFacts::localeIdentifier() const { return QLocale().name(); }

QString SystemFacts::timeZoneName() const { return QString::fromUtf8(QTimeZone::systemTimeZoneId()); }

QString SystemFacts::vendorIdentifier() const
{
    static QMutex mutex;
    // The lock keeps two callers from each making and storing a different new identifier.
    QMutexLocker l(&mutex);
    UserDefaults& d = UserDefaults::standard();
    QString id = d.stringForKey(VendorIdentifierKey);
    // An empty or malformed stored value counts as missing and is replaced.
    if (QUuid::fromString(id).isNull()) {
        id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        d.setObject(VendorIdentifierKey, id);
        d.synchronize();
    }
    return id;
}

QString SystemFacts::hardwareAddress(const QString& interfaceName) const
{
    const QNetworkInterface iface = QNetworkInterface::interfaceFromName(interfaceName);
    // Interfaces of any other type, such as loopback, answer empty.
    if (!iface.isValid() ||
        (iface.type() != QNetworkInterface::Ethernet && iface.type() != QNetworkInterface::Wifi))
        return QString();
    return iface.hardwareAddress().toUpper();
}

quint64 SystemFacts::physicalMemory() const { return memTotalFromMeminfo(readSmallFile("/proc/meminfo")); }

quint64 SystemFacts::cpuFrequency() const
{
    return cpuFrequencyFrom(readSmallFile("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq"),
                            readSmallFile("/proc/cpuinfo"));
}

quint64 SystemFacts::memTotalFromMeminfo(const QByteArray& meminfo)
{
    // "MemTotal:       24682196 kB"
    const QList<QByteArray> parts = fieldValue(meminfo, "MemTotal").simplified().split(' ');
    bool ok = false;
    const quint64 n = parts.value(0).toULongLong(&ok);
    if (!ok)
        return 0;
    const QByteArray unit = parts.value(1).toLower();
    // "24682196 kB" gives 24682196 * 1024 = 25274568704 bytes.
    if (unit == "kb")
        return n * 1024;
    if (unit == "mb")
        return n * 1024 * 1024;
    // A bare number is taken as bytes; any other unit gives 0.
    return unit.isEmpty() ? n : 0;
}

quint64 SystemFacts::cpuFrequencyFrom(const QByteArray& cpufreqMaxKHz, const QByteArray& cpuinfo)
{
    bool ok = false;
    const quint64 khz = cpufreqMaxKHz.trimmed().toULongLong(&ok);
    // sysfs gives kHz, so "3400000" becomes 3400000000 Hz.
    if (ok && khz > 0)
        return khz * 1000;
    // "cpu MHz		: 2596.132"
    const double mhz = fieldValue(cpuinfo, "cpu MHz").toDouble(&ok);
    // A cpuinfo value of 2596.132 MHz rounds to 2596132000 Hz; values of 1e7 MHz or more are
    // refused.
    if (ok && mhz > 0 && mhz < 1e7)
        return quint64(std::llround(mhz * 1e6));
    return 0;
}

} // namespace platform
