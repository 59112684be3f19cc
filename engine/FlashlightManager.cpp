#include "FlashlightManager.h"

#include "platform/Config.h"

#include <QDir>
#include <QFile>

namespace {
QString findTorch()
{
    const QString root = platform::Config::value(QStringLiteral("leds_dir"), QStringLiteral("/sys/class/leds"));
    const QStringList leds = QDir(root).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& led : leds) {
        if (!led.contains(QLatin1String("flash")) && !led.contains(QLatin1String("torch")))
            continue;
        const QString b = root + QLatin1Char('/') + led + QStringLiteral("/brightness");
        if (QFile(b).open(QIODevice::ReadWrite))
            return b;
    }
    return QString();
}
} // namespace

FlashlightManager* FlashlightManager::sharedInstance()
{
    static FlashlightManager* instance = [] () -> FlashlightManager* {
        const QString path = findTorch();
        return path.isEmpty() ? nullptr : new FlashlightManager(path);
    }();
    return instance;
}

void FlashlightManager::setFlashlight(bool on)
{
    QFile f(brightness_);
    if (f.open(QIODevice::WriteOnly))
        f.write(on ? "1" : "0");
    on_ = on;
}
