/*
 * Finds the torch: a factory set for tests wins, otherwise the first LED folder whose name holds
 * "flash" or "torch". Its light is switched by writing to its brightness file, and only after a
 * lock that checks the file opens for writing.
 */
#include "platform/media/TorchDevice.h"

#include "platform/foundation/Config.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace platform {

namespace {
TorchDevice::Factory& factory()
{
    // Function-local, so it is made on first use.
    static TorchDevice::Factory f;
    return f;
}

QByteArray readAttribute(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed() : QByteArray();
}
} // namespace

std::unique_ptr<TorchDevice> TorchDevice::defaultDevice()
{
    if (factory())
        return factory()();
    return SysfsTorchDevice::find(Config::value(QStringLiteral("leds_dir"), QStringLiteral("/sys/class/leds")));
}

void TorchDevice::setFactory(Factory f) { factory() = std::move(f); }

std::unique_ptr<SysfsTorchDevice> SysfsTorchDevice::find(const QString& ledsDir)
{
    // Sorted by name, so "flash0" is picked before "torch1"; the match ignores case.
    const QStringList leds = QDir(ledsDir).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& led : leds) {
        const QString lower = led.toLower();
        if (!lower.contains(QLatin1String("flash")) && !lower.contains(QLatin1String("torch")))
            continue;
        const QString dir = ledsDir + QLatin1Char('/') + led;
        std::unique_ptr<SysfsTorchDevice> d(new SysfsTorchDevice(dir));
        const QFileInfo brightness(dir + QStringLiteral("/brightness"));
        d->hasTorch_ = brightness.exists() && brightness.isWritable();
        d->hasFlash_ = QFileInfo::exists(dir + QStringLiteral("/flash_brightness")) || lower.contains(QLatin1String("flash"));
        bool ok = false;
        const int max = readAttribute(dir + QStringLiteral("/max_brightness")).toInt(&ok);
        // A missing, unreadable or zero maximum gives 1, so On then writes "1".
        d->maxBrightness_ = ok && max > 0 ? max : 1;
        return d;
    }
    return nullptr;
}

bool SysfsTorchDevice::lockForConfiguration(QString* error)
{
    // Only this process switches the LED; the lock checks it can be written.
    QFile f(dir_ + QStringLiteral("/brightness"));
    // The error text is filled in only when a place for it is given.
    if (!f.open(QIODevice::WriteOnly)) {
        if (error)
            *error = f.errorString();
        return false;
    }
    locked_ = true;
    return true;
}

void SysfsTorchDevice::setTorchMode(Mode mode)
{
    // Without the lock, mode changes are dropped.
    if (!locked_)
        return;
    QFile f(dir_ + QStringLiteral("/brightness"));
    if (f.open(QIODevice::WriteOnly))
        f.write(QByteArray::number(mode == On ? maxBrightness_ : 0));
}

} // namespace platform
