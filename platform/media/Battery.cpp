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
    if (!found_.isEmpty() && readFirstLine(found_ + QStringLiteral("/type")) == QLatin1String("Battery"))
        return found_;
    found_.clear();
    std::vector<std::string> names;
    if (DIR* d = ::opendir(QFile::encodeName(root_).constData())) {
        while (const dirent* e = ::readdir(d))
            if (e->d_name[0] != '.')
                names.emplace_back(e->d_name);
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        const QString dir = root_ + QLatin1Char('/') + QFile::decodeName(name.c_str());
        if (readFirstLine(dir + QStringLiteral("/type")) == QLatin1String("Battery")) {
            found_ = dir;
            break;
        }
    }
    return found_;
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
