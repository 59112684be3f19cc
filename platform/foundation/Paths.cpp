#include "platform/foundation/Paths.h"

#include "platform/foundation/Log.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSet>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {
namespace {
QMutex g_pathsMutex;
QString g_dataDir;

QString overridden()
{
    QMutexLocker l(&g_pathsMutex);
    return g_dataDir;
}

// Why the folder is not this user's alone; empty when it is. A missing one
// is made, private from the start whatever the umask.
QString whyNotPrivate(const QString& dir)
{
    const QByteArray path = QFile::encodeName(dir);
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return QString::fromLocal8Bit(std::strerror(errno));
    // Opened, not looked up by name: a link is refused, and what is checked
    // is what is used.
    const int fd = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOTDIR || errno == ELOOP ? QStringLiteral("not a folder") : QString::fromLocal8Bit(std::strerror(errno));
    struct stat st {};
    QString why;
    if (::fstat(fd, &st) != 0)
        why = QString::fromLocal8Bit(std::strerror(errno));
    else if (st.st_uid != ::geteuid())
        why = QStringLiteral("it belongs to user %1").arg(st.st_uid);
    else if ((st.st_mode & 077) != 0)
        why = QStringLiteral("others may enter it (mode %1)").arg(st.st_mode & 0777, 3, 8, QLatin1Char('0'));
    ::close(fd);
    return why;
}

// Once per process each: the runtime folder is looked up at every use.
void reportOnce(const QString& line)
{
    static QMutex mutex;
    static QSet<QString> said;
    QMutexLocker l(&mutex);
    if (said.contains(line))
        return;
    said.insert(line);
    consoleLog(line);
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

QString Paths::runtimeDirectory()
{
    const QString xdg = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!xdg.isEmpty()) {
        const QString why = QDir::isAbsolutePath(xdg) ? whyNotPrivate(xdg) : QStringLiteral("not an absolute path");
        if (why.isEmpty())
            return QDir::cleanPath(xdg);
        reportOnce(QStringLiteral("XDG_RUNTIME_DIR %1 is not a private folder of this user's (%2); a private one is used instead")
                       .arg(xdg, why));
    }
    // Names in the shared temporary folder can be taken by anyone: the
    // first that is this user's alone, tried in the same order by every
    // process of the user's.
    const QString base = QDir::tempPath() + QStringLiteral("/runtime-") + QString::number(::geteuid());
    for (int i = 0; i < 16; ++i) {
        const QString dir = i == 0 ? base : base + QLatin1Char('-') + QString::number(i);
        const QString why = whyNotPrivate(dir);
        if (why.isEmpty())
            return dir;
        reportOnce(QStringLiteral("The folder %1 cannot be this user's own (%2); another name is tried").arg(dir, why));
    }
    reportOnce(QStringLiteral("No private folder for this user's sockets could be had in %1").arg(QDir::tempPath()));
    return QString();
}

} // namespace platform
