#pragma once
#include <QByteArray>
#include <QString>

#include <functional>

namespace platform {

// The companion that delivers an app's local notifications while the app
// is closed: the same program started in its notifier mode, detached from
// the app and from the terminal (its own session), one per data directory.
// It holds the data directory's lock while it delivers, so it waits until
// the app has let go of it; at each fire date it shows the desktop
// notification and plays its sound (LocalNotificationStore), and it ends
// when none is left, or as soon as a starting app asks it to (stop).
class NotifierProcess {
public:
    // The option that starts a program in notifier mode.
    static inline const QString Option = QStringLiteral("--notifier");

    // Starts the companion for the data directory unless one runs already:
    // `program Option --data-dir DIR`, its output appended to
    // "notifier.log" in the directory. False when it could not start.
    // handOver: the list it is to deliver (LocalNotificationStore::encode),
    // in place of the directory's, given to it through a socket as it starts:
    // a list that no disk could take (full, read-only, under a file size
    // limit, which the companion inherits) still reaches it.
    static bool start(const QString& program, const QString& dataDir, const QByteArray& handOver = {});
    static bool isRunning(const QString& dataDir);
    // Asks a running companion to end and waits (at most timeoutMs) until it
    // has let go of the data directory. True when none runs any more.
    static bool stop(const QString& dataDir, int timeoutMs = 5000);

    // The companion's own life, in a process with a QCoreApplication and the
    // data directory set; `program` is what the notification's action starts
    // (the app). alarmsDue, asked when it finds nothing to deliver: how many
    // alarms the app's own data says ring while it is closed, so that a list
    // lost on the way is told in the log. Returns the exit status.
    static int run(const QString& dataDir, const QString& program, std::function<int()> alarmsDue = {});
};

} // namespace platform
