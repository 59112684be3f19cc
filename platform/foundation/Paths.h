#pragma once
#include <QString>

namespace platform {

// Where the app keeps its files. By default the XDG directories; the
// command line's --data-dir moves everything under one folder.
class Paths {
public:
    // Empty restores the XDG defaults.
    static void setDataDirectory(const QString& dir);
    static QString dataDirectory();       // app's own data (documents)
    static QString documentsDirectory();  // same as dataDirectory()
    static QString libraryDirectory();    // <data>/Library
    static QString cachesDirectory();     // XDG cache, or <data>/Library/Caches
    static QString preferencesFile();     // user defaults file
    // Creates the directory (and parents); false when it cannot.
    static bool ensureDirectory(const QString& dir);
    // A short name for a directory however it is named (through a link,
    // relative, with ".."): a hash of its canonical path.
    static QString directoryKey(const QString& dir);
    // The user's own folder for sockets and spare files: $XDG_RUNTIME_DIR
    // when it is a folder of this user's that nobody else may enter, else a
    // private folder of the user's in the temporary folder (one whose name
    // another user took is passed over, and said so). Empty when none can
    // be had.
    static QString runtimeDirectory();
};

} // namespace platform
