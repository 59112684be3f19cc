/*
 * Stores one archived value per prefix as a file in the analytics directory, with a file name
 * built from the prefix, the API key and, optionally, the agent version. Every save, get and
 * remove first builds that path through createFilePath. An empty path from it stops the operation
 * without touching the disk. Key and version are set at construction and read under the mutex.
 */
#include "analytics/DuzezuFileCache.h"

#include "analytics/DuzezuUtil.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/Log.h"

#include <QFile>

namespace {
// A part is refused if it holds a '/' or a NUL character; an empty part passes.
bool safeNamePart(const QString& s) { return !s.contains(QLatin1Char('/')) && !s.contains(QChar(0)); }
} // namespace

DuzezuFileCache::DuzezuFileCache(QString apiKey, QString agentVersion)
    : Singleton("DuzezuFileCache"), apiKey_(std::move(apiKey)), agentVersion_(std::move(agentVersion))
{
}

DuzezuFileCache* DuzezuFileCache::createInstanceWithApiKey(const QString& apiKey, const QString& agentVersion)
{
    return sharedInstanceMadeBy([&] { return new DuzezuFileCache(apiKey, agentVersion); });
}

DuzezuFileCache* DuzezuFileCache::instance() { return existingSharedInstance(); }

QString DuzezuFileCache::apiKey() const
{
    QMutexLocker l(&mutex_);
    return apiKey_;
}

QString DuzezuFileCache::agentVersion() const
{
    QMutexLocker l(&mutex_);
    return agentVersion_;
}

QString DuzezuFileCache::createFilePath(const QString& prefix, bool forCurentAgentVersion) const
{
    const QString key = apiKey();
    // With forCurentAgentVersion false the version part is empty, so prefix "p" and key "k" give
    // ".../duzezuCache_p_k_.archive", one name shared by all agent versions.
    const QString version = forCurentAgentVersion ? agentVersion() : QString();
    // Names come from the host and the configuration: they must not climb
    // out of the analytics directory.
    if (!safeNamePart(prefix) || !safeNamePart(key) || !safeNamePart(version)) {
        DZ_LOG1(QStringLiteral("DuzezuFileCache: refused a name with a path separator"));
        return QString();
    }
    return QStringLiteral("%1/duzezuCache_%2_%3_%4.archive").arg(DuzezuUtil::filePathDirectory(), prefix, key, version);
}

std::optional<QString> DuzezuFileCache::save(const QCborValue& object, const QString& prefix, bool forCurentAgentVersion) const
{
    const QString path = createFilePath(prefix, forCurentAgentVersion);
    if (path.isEmpty() || !platform::KeyedArchive::writeFile(path, object)) {
        DZ_LOG2(QStringLiteral("DuzezuFileCache: object[%1] cannot be saved to disk").arg(prefix));
        return std::nullopt;
    }
    // The skip-backup attribute is set only after a successful write.
    DuzezuUtil::addSkipBackupAttributeToItemAtURL(path);
    DZ_LOG3(QStringLiteral("DuzezuFileCache: object[%1] saved to disk at path[%2]").arg(prefix, path));
    return path;
}

std::optional<QCborValue> DuzezuFileCache::get(const QString& prefix, bool forCurentAgentVersion) const
{
    const QString path = createFilePath(prefix, forCurentAgentVersion);
    // A missing file yields nothing without attempting to unarchive.
    if (path.isEmpty() || !QFile::exists(path))
        return std::nullopt;
    auto v = DuzezuUtil::safeUnarchiveObjectWithFile(path);
    DZ_LOG3(QStringLiteral("DuzezuFileCache: object[%1] retrieved from disk at path[%2]").arg(prefix, path));
    return v;
}

bool DuzezuFileCache::remove(const QString& prefix, bool forCurentAgentVersion) const
{
    const QString path = createFilePath(prefix, forCurentAgentVersion);
    // False both for a refused name and when the file could not be removed, for example because it
    // does not exist.
    const bool ok = !path.isEmpty() && QFile::remove(path);
    DZ_LOG3(QStringLiteral("DuzezuFileCache: object at path[%1] removed from disk successful[%2]").arg(path).arg(int(ok)));
    return ok;
}
