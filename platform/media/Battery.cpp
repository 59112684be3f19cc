#include "platform/media/Battery.h"

#include <QDir>
#include <QFile>

#include <atomic>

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
    if (Battery* b = g_installed.load())
        return *b;
    static SysfsBattery desktop;
    return desktop;
}

void Battery::setShared(Battery* battery) { g_installed.store(battery); }

QString SysfsBattery::batteryDirectory() const
{
    const QDir root(root_);
    for (const QString& name : root.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        const QString dir = root.filePath(name);
        if (readFirstLine(dir + QStringLiteral("/type")) == QLatin1String("Battery"))
            return dir;
    }
    return QString();
}

float SysfsBattery::readLevel() const
{
    const QString dir = batteryDirectory();
    if (dir.isEmpty())
        return -1.0f;
    bool ok = false;
    const int percent = readFirstLine(dir + QStringLiteral("/capacity")).toInt(&ok);
    if (!ok || percent < 0 || percent > 100)
        return -1.0f;
    return static_cast<float>(percent) / 100.0f;
}

Battery::State SysfsBattery::readState() const
{
    const QString dir = batteryDirectory();
    if (dir.isEmpty())
        return StateUnknown;
    const QString status = readFirstLine(dir + QStringLiteral("/status"));
    if (status == QLatin1String("Charging"))
        return StateCharging;
    if (status == QLatin1String("Full"))
        return StateFull;
    if (status == QLatin1String("Discharging") || status == QLatin1String("Not charging"))
        return StateUnplugged;
    return StateUnknown;
}

} // namespace platform
