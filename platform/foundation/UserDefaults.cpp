#include "platform/foundation/UserDefaults.h"

#include "platform/foundation/Paths.h"
#include "platform/foundation/Singleton.h"

#include <QFileInfo>
#include <QMutex>
#include <QSettings>

namespace platform {
namespace {
QMutex g_mutex;
std::unique_ptr<UserDefaults>& instance()
{
    static std::unique_ptr<UserDefaults> p;
    return p;
}
} // namespace

UserDefaults& UserDefaults::standard()
{
    QMutexLocker l(&g_mutex);
    auto& p = instance();
    if (!p)
        p = std::make_unique<UserDefaults>(Paths::preferencesFile());
    return *p;
}

void UserDefaults::resetSharedInstance()
{
    // Another thread may still hold the old instance: it is synced and
    // retired, never destroyed under it.
    QMutexLocker l(&g_mutex);
    if (instance()) {
        instance()->synchronize();
        keepRetired(std::shared_ptr<UserDefaults>(std::move(instance())));
    }
}

UserDefaults::UserDefaults(const QString& file)
{
    Paths::ensureDirectory(QFileInfo(file).absolutePath());
    settings_ = std::make_unique<QSettings>(file, QSettings::IniFormat);
}

UserDefaults::~UserDefaults() = default;

QVariant UserDefaults::objectForKey(const QString& key) const
{
    QMutexLocker l(&mutex_);
    return settings_->value(key);
}

void UserDefaults::setObject(const QString& key, const QVariant& value)
{
    QMutexLocker l(&mutex_);
    if (!value.isValid())
        settings_->remove(key);
    else
        settings_->setValue(key, value);
}

void UserDefaults::removeObjectForKey(const QString& key)
{
    QMutexLocker l(&mutex_);
    settings_->remove(key);
}

QString UserDefaults::stringForKey(const QString& key) const
{
    const QVariant v = objectForKey(key);
    return v.isValid() ? v.toString() : QString();
}

qint64 UserDefaults::integerForKey(const QString& key) const
{
    const QVariant v = objectForKey(key);
    bool ok = false;
    const qint64 n = v.toString().trimmed().toLongLong(&ok);
    if (ok)
        return n;
    const double d = v.toString().trimmed().toDouble(&ok);
    return ok ? static_cast<qint64>(d) : 0;
}

bool UserDefaults::boolForKey(const QString& key) const
{
    const QVariant v = objectForKey(key);
    if (!v.isValid())
        return false;
    const QString s = v.toString().trimmed().toLower();
    return s == QLatin1String("true") || s == QLatin1String("yes") || integerForKey(key) != 0;
}

double UserDefaults::doubleForKey(const QString& key) const { return objectForKey(key).toDouble(); }

QVariantMap UserDefaults::dictionaryForKey(const QString& key) const { return objectForKey(key).toMap(); }

bool UserDefaults::synchronize()
{
    QMutexLocker l(&mutex_);
    settings_->sync();
    return settings_->status() == QSettings::NoError;
}

QString UserDefaults::fileName() const { return settings_->fileName(); }

} // namespace platform
