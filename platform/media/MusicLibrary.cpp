#include "platform/media/MusicLibrary.h"

#include "platform/foundation/Config.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QMutex>
#include <QStandardPaths>
#include <QtEndian>

#include <map>

namespace platform {
namespace {
QMutex g_mutex;
std::map<quint64, MediaItem> g_index; // the last scan
QString g_indexedDir;

QList<MediaItem> scan(const QString& dir)
{
    QList<MediaItem> out;
    if (dir.isEmpty() || !QFileInfo(dir).isDir())
        return out;
    const QDir root(dir);
    QDirIterator it(dir, QDir::Files | QDir::Readable, QDirIterator::Subdirectories | QDirIterator::FollowSymlinks);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!MusicLibrary::isAudioFile(path))
            continue;
        const QFileInfo fi(path);
        const QString rel = root.relativeFilePath(path);
        MediaItem item;
        item.persistentID = MusicLibrary::persistentIDForRelativePath(rel);
        item.filePath = fi.absoluteFilePath();
        item.title = fi.completeBaseName();
        item.albumTitle = rel.contains(QLatin1Char('/')) ? fi.dir().dirName() : QString();
        out << item;
    }
    std::sort(out.begin(), out.end(), [](const MediaItem& a, const MediaItem& b) { return a.filePath < b.filePath; });
    return out;
}

void remember(const QString& dir, const QList<MediaItem>& items)
{
    g_index.clear();
    g_indexedDir = dir;
    for (const MediaItem& i : items)
        g_index.emplace(i.persistentID, i);
}
} // namespace

QString MusicLibrary::musicDirectory()
{
    return Config::value(QStringLiteral("music_dir"), QStandardPaths::writableLocation(QStandardPaths::MusicLocation));
}

bool MusicLibrary::isAudioFile(const QString& fileName)
{
    static const QStringList exts{QStringLiteral("mp3"), QStringLiteral("ogg"), QStringLiteral("oga"), QStringLiteral("opus"),
                                  QStringLiteral("flac"), QStringLiteral("wav"), QStringLiteral("m4a"), QStringLiteral("aac")};
    return exts.contains(QFileInfo(fileName).suffix().toLower());
}

quint64 MusicLibrary::persistentIDForRelativePath(const QString& relativePath)
{
    const QByteArray h = QCryptographicHash::hash(relativePath.toUtf8(), QCryptographicHash::Sha1);
    quint64 id = qFromBigEndian<quint64>(h.constData());
    return id == 0 ? 1 : id; // 0 means "no item"
}

QList<MediaItem> MusicLibrary::allItems()
{
    const QString dir = musicDirectory();
    const QList<MediaItem> items = scan(dir);
    QMutexLocker l(&g_mutex);
    remember(dir, items);
    return items;
}

std::optional<MediaItem> MusicLibrary::itemWithPersistentID(quint64 persistentID)
{
    const QString dir = musicDirectory();
    {
        QMutexLocker l(&g_mutex);
        if (g_indexedDir == dir) {
            auto it = g_index.find(persistentID);
            if (it != g_index.end() && QFileInfo::exists(it->second.filePath))
                return it->second;
        }
    }
    for (const MediaItem& item : allItems())
        if (item.persistentID == persistentID)
            return item;
    return std::nullopt;
}

} // namespace platform
