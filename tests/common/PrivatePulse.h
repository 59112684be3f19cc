#pragma once
// Sound servers for tests and benchmarks, none of them the machine's: a
// PulseAudio daemon of the caller's own with one null sink, a server that
// takes connections and never answers, and a path where none listens; and
// what a PulseAudio server says of its playback streams.
#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <limits>
#include <memory>
#include <optional>
#include <string>

namespace testsupport {

// The playback streams (sink inputs) of a PulseAudio server, asked through
// pactl (pulseaudio-utils). Its event subscription is a child process that
// writes to a file: nothing here reads a pipe, so counting needs no event
// loop and nothing is lost while none runs.
class PulseStreams {
public:
    // `folder` keeps the events (a temporary folder of its own when empty).
    // Waits until the subscription is in place, or gives up (watching()
    // false).
    explicit PulseStreams(const QString& server, const QString& folder = QString());
    ~PulseStreams();
    PulseStreams(const PulseStreams&) = delete;
    PulseStreams& operator=(const PulseStreams&) = delete;

    bool watching() const { return watching_; }
    // Why it is not watching (empty when it is).
    QString failure() const { return failure_; }
    QString server() const { return server_; }

    // Streams the server has now, as it answers now; -1 when it does not.
    int now() const;
    // Connections (clients) that `server` has now from process `pid`; -1
    // when it does not answer.
    static int connectionsOf(const QString& server, qint64 pid);
    // Streams the server has made since this was made, as its events have
    // arrived so far (a few milliseconds behind the server): a sound that
    // made one was heard by a server.
    int everMade() const;
    // Of the streams made after the first `made` (and before the first
    // `before`), those the server still has, as its events have arrived so
    // far.
    int aliveAmongMadeAfter(int made, int before = std::numeric_limits<int>::max()) const;
    // Of the streams made after the first `made`, the most the server had
    // at once, as its events have arrived so far.
    int mostAliveAmongMadeAfter(int made) const;

    // Counts the streams the server has now as made (in the order it lists
    // them), for a watch that begins after its server has: clients that
    // came first are not missed.
    void countPresent();

    // Waits until every event the server sent before this call has been
    // read, so that a count taken after it misses none of them: the server
    // is made to tell one of this call's own (a sink loaded and unloaded),
    // and its events come in order. False when that does not come in time
    // (the server does not answer).
    bool caughtUp(int timeoutMs) const;

    // Runs pactl against `server`: what it printed, or nothing when it did
    // not answer in time or failed.
    static std::optional<QByteArray> pactl(const QString& server, const QStringList& arguments, int timeoutMs);

private:
    void readEvents() const;

    std::unique_ptr<QTemporaryDir> ownFolder_;
    QString server_;
    QString eventsPath_;
    QProcess subscriber_;
    bool watching_ = false;
    QString failure_;

    mutable QMutex mutex_;
    mutable qint64 read_ = 0;
    mutable QByteArray partialLine_;
    mutable int made_ = 0;
    mutable QHash<quint32, int> alive_; // the server's index: the order it was made in
    mutable QList<QList<int>> aliveAsMade_; // as each was made: the orders of those alive
    mutable QSet<quint32> listed_; // counted by countPresent(), their coming not yet read
    mutable QSet<quint32> modulesLoaded_; // their loading read, for caughtUp()
};

// A PulseAudio daemon (the pulseaudio package) of this process's own, in a
// folder of its own, with one null sink named "speakers": what plays to it
// is taken at the sink's pace and heard by no one. Made before any thread
// of the caller's (the daemon is forked); ended with the object, and with
// the thread that made it should the process die first.
class PrivatePulse {
public:
    // `folder` holds the daemon's socket, runtime and state folders and its
    // log (made when missing); empty: a temporary folder of its own. Waits
    // until the server answers a real request, or gives up (running() false).
    explicit PrivatePulse(const QString& folder = QString());
    ~PrivatePulse();
    PrivatePulse(const PrivatePulse&) = delete;
    PrivatePulse& operator=(const PrivatePulse&) = delete;

    // It answered as it started, and the daemon has not ended since.
    bool running() const;
    // What PULSE_SERVER (or pactl's --server) takes: "unix:<folder>/native".
    QString server() const { return server_; }
    QString folder() const { return folder_; }
    // Why it is not running (empty when it is), then the daemon's log.
    QString failure() const { return failure_; }

    // Playback streams the server has now (-1: no answer), and those it has
    // made since it started (see PulseStreams).
    int streams() const { return streams_ ? streams_->now() : -1; }
    int streamsEverMade() const { return streams_ ? streams_->everMade() : 0; }
    // Its streams as PulseStreams tells them; null when it is not running.
    const PulseStreams* watch() const { return streams_.get(); }
    // Stops the daemon where it is (SIGSTOP), as a server that hangs: a
    // client's connection completes in the kernel and is not answered; or
    // lets it go on (SIGCONT), as it also does as it ends.
    void setFrozen(bool frozen);
    // Kills the daemon where it is (SIGKILL), as a crash: its clients' connections
    // end without a word. A new one may then be started in the same folder.
    void kill();

private:
    bool start();
    QString logTail() const;

    std::unique_ptr<QTemporaryDir> ownFolder_;
    QString folder_;
    QString server_;
    QString failure_;
    QProcess daemon_;
    std::unique_ptr<PulseStreams> streams_;
    bool frozen_ = false;
};

// A Unix socket that listens and never answers: a client's connection
// completes in the kernel and is never answered, as with a hung server
// (libpulse gives up after about 30 s).
class HungSoundServer {
public:
    explicit HungSoundServer(const QString& folder = QString());
    ~HungSoundServer();
    HungSoundServer(const HungSoundServer&) = delete;
    HungSoundServer& operator=(const HungSoundServer&) = delete;

    // What PULSE_SERVER takes for the one made in `folder`.
    static QString serverIn(const QString& folder);
    bool listening() const { return fd_ >= 0; }
    QString server() const { return QStringLiteral("unix:") + path_; }

    // The first client that connected, as it is now: none yet, waiting for
    // an answer, or gone (it gave up). A caller held in a call to this
    // server is held for as long as that call's client waits.
    enum class FirstClient { None, Waiting, Gone };
    FirstClient firstClient();

private:
    std::unique_ptr<QTemporaryDir> ownFolder_;
    QString path_;
    int fd_ = -1;
    int first_ = -1;
    bool firstGone_ = false;
};

// A server address in `folder` where nothing listens: a connection fails
// at once.
QString deadSoundServer(const QString& folder);

// Set by the shared test main to why it could not start the program's own
// PulseAudio (its sounds then go to a dead socket); unset when it runs.
inline constexpr const char* kNoPrivatePulseVariable = "ALARMCLOCK_TEST_NO_PULSE";

// What a test that needs the program's own PulseAudio says without it.
inline std::string withoutPrivatePulse()
{
    const QByteArray why = qgetenv(kNoPrivatePulseVariable);
    return "no PulseAudio of the tests' own in this run" + (why.isEmpty() ? std::string() : ": " + why.toStdString());
}

} // namespace testsupport
