#include "platform/foundation/Paths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QStandardPaths>

namespace platform {
namespace {
QMutex g_pathsMutex;
QString g_dataDir;

QString overridden()
{
    QMutexLocker l(&g_pathsMutex);
    return g_dataDir;
}
} // namespace

void Paths::setDataDirectory(const QString& dir)
{
    QMutexLocker l(&g_pathsMutex);
    g_dataDir = dir.isEmpty() ? QString() : QDir(dir).absolutePath();
}

QString Paths::dataDirectory()
{
    const QString o = overridden();
    if (!o.isEmpty())
        return o;
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
}

QString Paths::documentsDirectory() { return dataDirectory(); }

QString Paths::libraryDirectory() { return dataDirectory() + QStringLiteral("/Library"); }

QString Paths::cachesDirectory()
{
    if (!overridden().isEmpty())
        return libraryDirectory() + QStringLiteral("/Caches");
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
}

QString Paths::preferencesFile()
{
    if (!overridden().isEmpty())
        return libraryDirectory() + QStringLiteral("/Preferences/alarmclock.ini");
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) + QStringLiteral("/alarmclock.ini");
}

bool Paths::ensureDirectory(const QString& dir) { return QDir().mkpath(dir); }

QString Paths::directoryKey(const QString& dir)
{
    const QString canonical = QFileInfo(dir).canonicalFilePath();
    const QByteArray key = QFile::encodeName(canonical.isEmpty() ? QDir(dir).absolutePath() : canonical);
    return QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha1).toHex().left(16));
}

} // namespace platform
