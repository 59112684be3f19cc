/*
 * Finds the resource directory and resolves a resource name to a file in it: directory() prefers
 * the configured resources_dir, else the first existing one of several paths beside the executable
 * and an optional build-time path, and pathForResource() looks in that directory's sounds and
 * images folders, then in the directory itself.
 */
#include "platform/foundation/Resources.h"

#include "platform/foundation/Config.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace platform {

QString Resources::directory()
{
    const QString configured = Config::value(QStringLiteral("resources_dir"), QString());
    // A configured value is returned as it is, without checking that it exists.
    if (!configured.isEmpty())
        return configured;
    QStringList candidates;
    if (QCoreApplication::instance()) {
        const QString exe = QCoreApplication::applicationDirPath();
        candidates << exe + QStringLiteral("/../resources") << exe + QStringLiteral("/resources");
        // Installed: bin/<program> with share/<program name>/ beside it.
        candidates << exe + QStringLiteral("/../share/") + QCoreApplication::applicationName();
    }
#ifdef ALARMCLOCK_BUILD_RESOURCES_DIR
    candidates << QStringLiteral(ALARMCLOCK_BUILD_RESOURCES_DIR);
#endif
    for (const QString& c : candidates)
        if (QFileInfo(c).isDir())
            return QDir(c).absolutePath();
    // When no candidate is a directory, the last one is still returned, unresolved; with no
    // application object and no build path, an empty string.
    return candidates.isEmpty() ? QString() : candidates.last();
}

QString Resources::pathForResource(const QString& name, const QString& ext)
{
    // A name with a slash or ".." is refused, so the lookup cannot leave the directory.
    if (name.isEmpty() || name.contains(QLatin1Char('/')) || name.contains(QLatin1String("..")))
        return QString();
    const QString dir = directory();
    const QString file = ext.isEmpty() ? name : name + QLatin1Char('.') + ext;
    for (const QString& sub : {QStringLiteral("sounds"), QStringLiteral("images"), QString()}) {
        // For name "ring" and ext "wav": <dir>/sounds/ring.wav, then <dir>/images/ring.wav, then
        // <dir>/ring.wav.
        const QString p = sub.isEmpty() ? dir + QLatin1Char('/') + file : dir + QLatin1Char('/') + sub + QLatin1Char('/') + file;
        if (QFileInfo::exists(p))
            return p;
    }
    return QString();
}

} // namespace platform
