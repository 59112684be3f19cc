/*
 * Indexes the audio files under the music directory by an ID derived from each file's relative
 * path, and looks songs up by that ID. A scan walks the folder tree and builds items sorted by
 * path; the result is published as an immutable Index in g_index under g_mutex, and readers copy
 * the shared pointer and search it without the lock. allItems and the first lookup of a folder
 * scan on the calling thread. A missing or vanished song starts a background refresh at most once
 * a minute, and only one refresh runs at a time. itemWithPersistentID waits on g_refreshed while a
 * refresh of its folder runs and no index of that folder exists.
 */
#include "platform/media/MusicLibrary.h"

#include "platform/foundation/Config.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QStandardPaths>
#include <QtEndian>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

namespace platform {
namespace {

struct Index {
    // Lookups compare this with the current musicDirectory() and treat an index of another folder
    // as none.
    QString dir;
    std::map<quint64, MediaItem> items;
};

// Refreshes asked for by unknown identifiers come at most this often.
constexpr auto kMissRefreshInterval = std::chrono::seconds(60);

std::mutex g_mutex;
std::condition_variable g_refreshed;
// Replaced whole and never modified, so a reader holding the pointer keeps a consistent snapshot
// while a newer scan lands.
std::shared_ptr<const Index> g_index; // the last scan
bool g_refreshing = false;
// Lets itemWithPersistentID tell whether the running refresh is of the folder it needs.
QString g_refreshingDir;
// Empty until the first miss, so the first miss always asks for a refresh.
std::optional<std::chrono::steady_clock::time_point> g_lastMissRefresh;
std::atomic<quint64> g_foregroundScans{0};
MusicLibrary::ScanHooks g_hooks; // tests only

QList<MediaItem> scan(const QString& dir)
{
    QList<MediaItem> out;
    // A missing folder, or a path that is not a folder, yields an empty list and so an empty index
    // of that folder.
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
        // Keyed by the path relative to the music folder, so the ID survives moving the whole
        // folder but changes when a file is renamed or moved inside it.
        item.persistentID = MusicLibrary::persistentIDForRelativePath(rel);
        item.filePath = fi.absoluteFilePath();
        item.title = fi.completeBaseName();
        // Files directly in the root have no album; others take their parent folder's name, e.g.
        // "Rock/Live/a.mp3" gives "Live".
        item.albumTitle = rel.contains(QLatin1Char('/')) ? fi.dir().dirName() : QString();
        out << item;
    }
    std::sort(out.begin(), out.end(), [](const MediaItem& a, const MediaItem& b) { return a.filePath < b.filePath; });
    return out;
}

std::shared_ptr<const Index> indexOf(const QString& dir, const QList<MediaItem>& items)
{
    auto index = std::make_shared<Index>();
    index->dir = dir;
    for (const MediaItem& i : items)
        index->items.emplace(i.persistentID, i);
    return index;
}

// The caller holds g_mutex.
void startRefreshLocked(const QString& dir)
{
    // A request while a refresh runs is dropped, even when it is for another folder.
    if (g_refreshing)
        return;
    g_refreshing = true;
    g_refreshingDir = dir;
    DispatchQueue::global().async([dir] {
        std::function<void()> slowDisk;
        {
            std::lock_guard l(g_mutex);
            // The hook is copied under the lock and run outside it, so a blocking test hook does
            // not hold g_mutex.
            slowDisk = g_hooks.beforeBackgroundScan;
        }
        if (slowDisk)
            slowDisk();
        auto index = indexOf(dir, scan(dir));
        {
            std::lock_guard l(g_mutex);
            g_index = std::move(index);
            g_refreshing = false;
        }
        // Wakes itemWithPersistentID callers waiting for this folder's first index.
        g_refreshed.notify_all();
    });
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
    // The first eight bytes of the SHA-1 digest, read big-endian, form the ID; a digest starting
    // with eight zero bytes maps to 1.
    return id == 0 ? 1 : id; // 0 means "no item"
}

QList<MediaItem> MusicLibrary::allItems()
{
    const QString dir = musicDirectory();
    ++g_foregroundScans;
    const QList<MediaItem> items = scan(dir);
    auto index = indexOf(dir, items);
    // The lock is taken only after scanning; publishing the scan spares later lookups another one.
    std::lock_guard l(g_mutex);
    g_index = std::move(index);
    return items;
}

namespace {

// The song in the index, if its file is still there. A song the index lacks
// or whose file is gone asks for a refresh, off the calling thread.
std::optional<MediaItem> findIn(const Index& index, quint64 persistentID)
{
    auto it = index.items.find(persistentID);
    // The file is checked on every lookup, so a deleted song is not returned though the index
    // still lists it.
    if (it != index.items.end() && QFileInfo::exists(it->second.filePath))
        return it->second;
    std::lock_guard l(g_mutex);
    const auto now = std::chrono::steady_clock::now();
    // E.g. misses at 0 s and 30 s start one refresh; the next miss at 60 s or later may start
    // another. The time is recorded even when a running refresh drops the request.
    if (!g_lastMissRefresh || now - *g_lastMissRefresh >= kMissRefreshInterval) {
        g_lastMissRefresh = now;
        startRefreshLocked(index.dir);
    }
    return std::nullopt;
}

} // namespace

std::optional<MediaItem> MusicLibrary::itemWithPersistentID(quint64 persistentID)
{
    const QString dir = musicDirectory();
    std::shared_ptr<const Index> index;
    {
        std::unique_lock l(g_mutex);
        // A refresh of this folder under way is the first index: wait for it.
        const auto ready = [&] { return !(g_refreshing && g_refreshingDir == dir && !(g_index && g_index->dir == dir)); };
        if (!ready() && g_hooks.callerWaits)
            g_hooks.callerWaits();
        g_refreshed.wait(l, ready);
        index = g_index;
    }
    // Also reached when a finished refresh was of another folder; the caller then scans itself.
    if (!index || index->dir != dir) {
        // Nothing indexed this folder yet: the one scan it ever waits for.
        ++g_foregroundScans;
        index = indexOf(dir, scan(dir));
        std::lock_guard l(g_mutex);
        g_index = index;
    }
    // findIn takes g_mutex itself, so it runs after the lock is released.
    return findIn(*index, persistentID);
}

std::optional<QList<MediaItem>> MusicLibrary::indexedItemsWithPersistentIDs(const QList<quint64>& persistentIDs)
{
    const QString dir = musicDirectory();
    std::shared_ptr<const Index> index;
    {
        std::lock_guard l(g_mutex);
        index = g_index;
        if (!index || index->dir != dir) {
            // Never scans on the caller: without an index of the folder it asks for a refresh and
            // returns nullopt, so the caller can try again later.
            startRefreshLocked(dir);
            return std::nullopt;
        }
    }
    QList<MediaItem> out;
    for (quint64 id : persistentIDs) {
        if (auto item = findIn(*index, id))
            out << *item;
        else if (const auto it = index->items.find(id); it != index->items.end())
            consoleLog(QStringLiteral("The song \"%1\" is skipped: its file is gone (%2)").arg(it->second.title, it->second.filePath));
    }
    return out;
}

void MusicLibrary::refreshIndexInBackground()
{
    const QString dir = musicDirectory();
    std::lock_guard l(g_mutex);
    startRefreshLocked(dir);
}

bool MusicLibrary::isRefreshing()
{
    std::lock_guard l(g_mutex);
    return g_refreshing;
}

quint64 MusicLibrary::foregroundScanCount() { return g_foregroundScans.load(); }

void MusicLibrary::setScanHooksForTesting(ScanHooks hooks)
{
    std::lock_guard l(g_mutex);
    g_hooks = std::move(hooks);
}

} // namespace platform
