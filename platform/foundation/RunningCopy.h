#pragma once
#include <QString>

#include <functional>

namespace platform {

// One copy of the app runs per data directory. The copy that holds the
// directory listens on a private socket of the user's named after it
// (PrivateSocket), and a later launch on the same directory asks it to show
// itself instead of starting a second copy.
class RunningCopy {
public:
    // In the copy that holds the data directory, once the application
    // object exists: `show` runs on the main thread for each later launch
    // that asks. False when the socket cannot be had (later launches then
    // cannot reach this copy).
    static bool listen(const QString& dataDir, std::function<void()> show);
    // Stops listening.
    static void close();

    // In a later launch (no application object needed): asks the copy
    // that holds the directory to show itself, waiting for one that is
    // still starting. True once it answered that it did; false when none
    // answered within timeoutMs (none listens, or it is stopped or hung).
    static bool askToShow(const QString& dataDir, int timeoutMs = 5000);

    // The socket's path for a data directory.
    static QString socketName(const QString& dataDir);
};

} // namespace platform
