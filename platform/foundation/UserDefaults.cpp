#include "platform/foundation/UserDefaults.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/Singleton.h"

#include <QFile>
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

// The first of <file>.corrupt, <file>.corrupt.1, ... that is free, so a
// copy kept earlier is never replaced.
QString freeKeepPath(const QString& file)
{
    const QString base = file + QStringLiteral(".corrupt");
    QString keep = base;
    for (int n = 1; QFileInfo::exists(keep); ++n)
        keep = base + QLatin1Char('.') + QString::number(n);
    return keep;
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
    // QSettings reports a damaged file only once every section is parsed,
    // and its next write keeps only what it understood.
    settings_->allKeys();
    if (settings_->status() == QSettings::FormatError)
        keepUnreadableFile();
}

void UserDefaults::keepUnreadableFile()
{
    // Moved rather than copied: a full disk may be what damaged the file,
    // and a move needs no room. The readable values are written back.
    const QString file = settings_->fileName();
    QVariantMap readable;
    for (const QString& key : settings_->allKeys())
        readable.insert(key, settings_->value(key));
    const QString keep = freeKeepPath(file);
    if (!QFile::rename(file, keep)) {
        consoleLog(QStringLiteral("user defaults: unreadable file %1 could not be kept as %2").arg(file, keep));
        return;
    }
    consoleLog(QStringLiteral("user defaults: unreadable file %1 kept as %2").arg(file, keep));
    settings_ = std::make_unique<QSettings>(file, QSettings::IniFormat);
    for (auto it = readable.cbegin(); it != readable.cend(); ++it)
        settings_->setValue(it.key(), it.value());
    settings_->sync();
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
