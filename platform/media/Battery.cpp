/*
 * Answers which Battery shared() means: an installed one, or else a desktop reader of the first
 * qualifying sysfs power supply. That supply's folder is cached in found_ and rechecked by its
 * files on each read. Once it no longer qualifies, the folder is listed again in name order. With
 * no supply found, the level reads 1 and the state full.
 */
#include "platform/media/Battery.h"

#include <QFile>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include <dirent.h>

namespace platform {
namespace {
std::atomic<Battery*> g_installed{nullptr};

QString readFirstLine(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(f.readLine()).trimmed();
}
} // namespace

Battery& Battery::shared()
{
    // An installed battery wins at each call. The desktop one is built at the first call that
    // finds none installed, and it lives for the rest of the process.
    if (Battery* b = g_installed.load())
        return *b;
    static SysfsBattery desktop;
    return desktop;
}

void Battery::setShared(Battery* battery) { g_installed.store(battery); }

QString SysfsBattery::batteryDirectory() const
{
    // Polled all night: the supply found before is checked by its type
    // alone, and the folder is listed with the C library, not through Qt's
    // file-info machinery, when it has to be.
    if (!found_.isEmpty() && isSystemBattery(found_))
        return found_;
    found_.clear();
    std::vector<std::string> names;
    // An unreadable root leaves names empty, so no battery is found and the readings fall back to
    // the mains.
    if (DIR* d = ::opendir(QFile::encodeName(root_).constData())) {
        while (const dirent* e = ::readdir(d))
            if (e->d_name[0] != '.')
                names.emplace_back(e->d_name);
        ::closedir(d);
    }
    // Sorted so that "BAT0" is taken before "BAT1", whatever order readdir returns them in.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const QString dir = root_ + QLatin1Char('/') + QFile::decodeName(name.c_str());
        if (isSystemBattery(dir)) {
            found_ = dir;
            break;
        }
    }
    return found_;
}

bool SysfsBattery::isSystemBattery(const QString& dir) const
{
    // "scope" and "present" are missing on many drivers: only what they
    // say against it counts.
    return readFirstLine(dir + QStringLiteral("/type")) == QLatin1String("Battery") &&
           readFirstLine(dir + QStringLiteral("/scope")) != QLatin1String("Device") &&
           readFirstLine(dir + QStringLiteral("/present")) != QLatin1String("0");
}

QString SysfsBattery::sourceDescription() const
{
    const QString dir = batteryDirectory();
    if (dir.isEmpty())
        return QStringLiteral("Battery: none under %1; running from the mains, reported as plugged in and full").arg(root_);
    return QStringLiteral("Battery: %1").arg(dir);
}

float SysfsBattery::readLevel() const
{
    const QString dir = batteryDirectory();
    if (dir.isEmpty())
        return 1.0f;
    bool ok = false;
    const int percent = readFirstLine(dir + QStringLiteral("/capacity")).toInt(&ok);
    // A missing, non-numeric or out-of-range capacity reads as -1, unknown. For example "57" gives
    // 0.57 and "101" gives -1.
    if (!ok || percent < 0 || percent > 100)
        return -1.0f;
    return static_cast<float>(percent) / 100.0f;
}

Battery::State SysfsBattery::readState() const
{
    const QString dir = batteryDirectory();
    if (dir.isEmpty())
        return StateFull;
    const QString status = readFirstLine(dir + QStringLiteral("/status"));
    if (status == QLatin1String("Charging"))
        return StateCharging;
    if (status == QLatin1String("Full"))
        return StateFull;
    // Both texts map to unplugged. Any other status, or an unreadable file, is unknown.
    if (status == QLatin1String("Discharging") || status == QLatin1String("Not charging"))
        return StateUnplugged;
    return StateUnknown;
}

} // namespace platform
