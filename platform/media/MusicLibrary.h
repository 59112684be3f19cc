#pragma once
#include <QList>
#include <QString>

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
// directory, scanned (recursively) for audio files.
class MusicLibrary {
public:
    static QString musicDirectory();
    // Every song, sorted by path. Scans the folder each call.
    static QList<MediaItem> allItems();
    // The song with the identifier, or nothing. Uses the last scan and scans
    // again when the identifier is unknown.
    static std::optional<MediaItem> itemWithPersistentID(quint64 persistentID);
    // The identifier of a file relative to the music folder.
    static quint64 persistentIDForRelativePath(const QString& relativePath);
    static bool isAudioFile(const QString& fileName);
};

} // namespace platform
