#pragma once
// The playback streams (sink inputs) of a PulseAudio server, followed across
// its restarts. Each time the server is back it is subscribed to afresh
// (pactl, writing to a file of that life's own), and once the subscription
// is in place the streams it already has are listed and added: none made
// while no subscription was in place is missed, none is counted twice.
// Streams are numbered in the order they came, across all of its lives.
//
// pulsesink makes a short stream named "pulsesink probe" to learn the
// server's formats before the one it plays to: that is no sound. Events
// name no stream. A stream that changes (pulsesink makes the one it plays
// to corked and uncorks it) is a sound; the probe never changes. A change
// told before the stream's coming is told is merged into it by the server,
// so a stream alive a while that has not changed is looked up in the
// server's list of streams, by name.
#include <QByteArray>
#include <QHash>
#include <QMutex>
#include <QProcess>
#include <QSet>
#include <QString>
#include <QTemporaryDir>

#include <memory>
#include <vector>

class ServerStreams {
public:
    explicit ServerStreams(const QString& server);
    ~ServerStreams();
    ServerStreams(const ServerStreams&) = delete;
    ServerStreams& operator=(const ServerStreams&) = delete;

    QString server() const { return server_; }

    // On the one thread that follows the server:
    // Subscribes to its events, then adds the streams it has: a new life.
    // False when it does not answer (it is still away).
    bool follow();
    // The subscription of the last follow() has ended: the server went.
    bool subscriptionEnded();
    // Asks the server for its list when a stream it has had a while is not
    // yet told apart.
    void tellApart();
    // The server is going, or has gone: away from now until follow().
    void going();
    // The server has gone: its subscription is ended and its last events
    // taken; no stream of it is alive any more.
    void lost();
    // Ends the subscription at once: no more is followed.
    void unfollow();

    // On any thread:
    // Steady-clock milliseconds, as every time here is told.
    static qint64 nowMs();
    // How many times it was followed (its lives so far).
    int life() const;
    bool away() const;
    // It was away at some moment from `fromMs` to `toMs`.
    bool awayBetween(qint64 fromMs, qint64 toMs) const;
    // How long it has been there since `fromMs`, in all its lives.
    qint64 thereSince(qint64 fromMs) const;
    // Streams the server has made so far, in all its lives, as their events
    // have arrived (a few milliseconds behind the server).
    int made() const;
    // Of the streams numbered `made` and after, those the server has now
    // that are told to be sounds (not probes).
    int soundsAmongMadeAfter(int made) const;

private:
    enum class Kind { Untold, Sound, Probe };
    struct Stream {
        int order = 0;
        Kind kind = Kind::Untold;
        qint64 madeAt = 0; // as its event was read
    };
    struct Away {
        qint64 from = 0;
        qint64 to = 0; // still away: the largest time there is
    };
    void readEvents() const;
    void addListed(const QByteArray& list);
    void endSubscriber(int graceMs);

    QString server_;
    QTemporaryDir folder_;
    std::unique_ptr<QProcess> subscriber_; // the following thread's alone

    mutable QMutex mutex_;
    int life_ = 0;
    QString eventsPath_;
    mutable qint64 read_ = 0;
    mutable QByteArray partialLine_;
    mutable int made_ = 0;
    // This life's streams by the server's index (never used again in a
    // life): all it has made, and those it still has.
    mutable QSet<quint32> seen_;
    mutable QHash<quint32, Stream> alive_;
    std::vector<Away> away_;
};
