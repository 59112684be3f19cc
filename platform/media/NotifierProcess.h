#pragma once
#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <functional>
#include <memory>

namespace platform {

class DataDirectoryLock;
class DispatchQueue;

// The companion that delivers an app's local notifications while the app
// is closed: the same program started in its notifier mode, detached from
// the app and from the terminal (its own session), one per data directory.
// It holds the data directory's lock while it delivers, so it waits until
// the app has let go of it; at each fire date it shows the desktop
// notification and plays its sound (LocalNotificationStore), and it ends
// when none is left, or as soon as a starting app asks it to (takeBack).
// One that is ending, or has handed back, answers nobody: it is no
// companion any more.
class NotifierProcess {
public:
    // The option that starts a program in notifier mode.
    static inline const QString Option = QStringLiteral("--notifier");

    // Starts the companion for the data directory: `program Option
    // --data-dir DIR`, its output appended to "notifier.log" in the
    // directory. handOver: the list it is to deliver
    // (LocalNotificationStore::encode), in place of the directory's, given
    // to it through a socket as it starts: a list that no disk could take
    // (full, read-only, under a file size limit, which the companion
    // inherits) still reaches it. Returns once the companion has said that
    // it holds the list and answers for the directory; false (and why, in
    // the log) when none could be started, or another one already delivers.
    static bool start(const QString& program, const QString& dataDir, const QByteArray& handOver = {});

    // What a companion asked to end gives back.
    struct HandBack {
        bool ended = true; // none runs any more
        // The list it held (LocalNotificationStore::encode), whether or not
        // any disk could take it; empty when it handed none back (it was
        // ended, or is of a version that hands nothing back).
        QByteArray list;
        // From when it delivered nothing more: as it said, else when it was
        // seen to end. Invalid when none was there.
        QDateTime letGo;
    };
    // Asks a running companion to end and to hand back what it holds, and
    // waits (at most timeoutMs for its answer) until it has let go of the
    // data directory. One that does not answer is ended by its process id;
    // a stopped one at once, as it cannot answer. One that is ending
    // (processIsEnding) is neither asked nor ended: it lets go as it ends.
    static HandBack takeBack(const QString& dataDir, int timeoutMs = 5000);
    // The same for a starting app, with the lock it is to hold: where no
    // companion hands the directory back, the lock is taken here, and a
    // holder to end is looked for only when another process holds it.
    static HandBack takeBack(DataDirectoryLock& lock, int timeoutMs = 5000);
    // The same, for a caller that needs nothing back: true when none runs
    // any more.
    static bool stop(const QString& dataDir, int timeoutMs = 5000) { return takeBack(dataDir, timeoutMs).ended; }

    // The companion's own life, in a process with a QCoreApplication and the
    // data directory set; `program` is what the notification's action starts
    // (the app). alarmsDue, asked when it finds nothing to deliver: how many
    // alarms the app's own data says ring while it is closed, so that a list
    // lost on the way is told in the log. Returns the exit status.
    static int run(const QString& dataDir, const QString& program, std::function<int()> alarmsDue = {});
};

// The companion of an app that runs: started as the app goes to the
// background, to take over should it end there, and ended as it comes back.
// While the app runs it holds the data directory, so that companion rings
// nothing: the app does. Each start and end is done off the calling thread,
// one after the other, so that a companion that takes its time or does not
// answer holds neither the window nor the ring check.
class NotifierWhileRunning {
public:
    // answerMs: how long an end waits for the companion's answer.
    NotifierWhileRunning(const QString& program, const QString& dataDir, int answerMs = 5000);
    ~NotifierWhileRunning(); // finishes
    NotifierWhileRunning(const NotifierWhileRunning&) = delete;
    NotifierWhileRunning& operator=(const NotifierWhileRunning&) = delete;

    void start(const QByteArray& handOver);
    void stop();
    // Waits until what was asked so far is done.
    void finish();

private:
    QString program_, dataDir_;
    int answerMs_;
    std::shared_ptr<DispatchQueue> queue_;
};

} // namespace platform
