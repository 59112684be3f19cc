#pragma once
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace platform {

// One song of the user's music folder. The persistent identifier is derived
// from the file's place in the folder, so it stays the same across runs.
struct MediaItem {
    quint64 persistentID = 0;
    QString filePath;
    QString title;     // file name without extension
    QString albumTitle; // folder name, empty at the top level
    bool operator==(const MediaItem&) const = default;
};

// An ordered set of songs.
struct MediaItemCollection {
    QList<MediaItem> items;
    int count() const { return int(items.size()); }
    bool isEmpty() const { return items.isEmpty(); }
    bool operator==(const MediaItemCollection&) const = default;
};

// The user's music: the "music_dir" setting, by default the XDG music
// directory, scanned (recursively) for audio files. The songs are indexed by
// identifier once; lookups read the index, and a refresh reads the folder
// off the calling thread, so finding an alarm's songs never waits for the
// folder however large it is or however many songs are gone.
class MusicLibrary {
public:
    static QString musicDirectory();
    // Every song, sorted by path. Scans the folder now and refreshes the index.
    static QList<MediaItem> allItems();
    // The song with the identifier, or nothing. Reads the index (built on
    // the first lookup when nothing built it before); an identifier it does
    // not hold asks for a refresh in the background.
    static std::optional<MediaItem> itemWithPersistentID(quint64 persistentID);
    // The songs with these identifiers that the index holds, in their
    // order, or nothing while the folder has no index yet: a refresh is then
    // under way (started if need be). Never waits for the folder. A song
    // whose file has gone since is left out, and the log names it.
    static std::optional<QList<MediaItem>> indexedItemsWithPersistentIDs(const QList<quint64>& persistentIDs);
    // Builds or refreshes the index on a worker thread; returns at once.
    static void refreshIndexInBackground();
    // True while a refresh runs (tests wait on it).
    static bool isRefreshing();
    // How many scans a caller had to wait for (diagnostics and tests).
    static quint64 foregroundScanCount();
    // The identifier of a file relative to the music folder.
    static quint64 persistentIDForRelativePath(const QString& relativePath);
    static bool isAudioFile(const QString& fileName);

    // Tests stand in for a slow disk: beforeBackgroundScan runs on the
    // scanning thread before it reads the folder (it may block there);
    // callerWaits runs on a thread about to wait for that scan. Neither may
    // call the library.
    struct ScanHooks {
        std::function<void()> beforeBackgroundScan;
        std::function<void()> callerWaits;
    };
    static void setScanHooksForTesting(ScanHooks hooks);
};

} // namespace platform
