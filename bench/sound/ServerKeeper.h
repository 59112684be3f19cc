#pragma once
// The sound server the stress plays to, kept on a thread of its own: a
// PulseAudio of this process's own with a null sink, or the server given.
// Its streams are followed across restarts. Asked to, it kills its own
// server (SIGKILL, by the process id that answers on its socket, once that
// is seen to be a child of this process) at random moments, and starts it
// again after a random pause.
#include "bench/sound/ServerStreams.h"

#include <QString>
#include <QTemporaryDir>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

class QThread;
namespace testsupport {
class PrivatePulse;
}

class ServerKeeper {
public:
    // `given`: the server to play to; empty: a PulseAudio of its own.
    ServerKeeper(const QString& given, bool restarts);
    // Ends the thread, and with it its own server.
    ~ServerKeeper();
    ServerKeeper(const ServerKeeper&) = delete;
    ServerKeeper& operator=(const ServerKeeper&) = delete;

    // Waits until the server answers and is followed: false, with why, when
    // it does not.
    bool start(QString* why);
    QString server() const { return server_; }
    // Valid once start() is true.
    ServerStreams& streams() { return *streams_; }
    // Killed and started again; and gone by itself (followed until back).
    int restarts() const { return restarts_; }
    int wentByItself() const { return wentByItself_; }

private:
    void run();
    bool startOwn(); // until it runs, or the keeper is ended
    bool killOwn(); // false: its process cannot be told (it is killed no more)
    void followAgain();
    bool stopping();
    bool waitOrStop(int ms); // true when the keeper is ended meanwhile
    void ready(bool up, const QString& why);

    const QString given_;
    const bool killsOwn_;
    QTemporaryDir folder_;
    std::unique_ptr<testsupport::PrivatePulse> pulse_; // the thread's alone
    std::unique_ptr<ServerStreams> streams_;
    QString server_;
    std::unique_ptr<QThread> thread_;
    std::atomic<int> restarts_{0};
    std::atomic<int> wentByItself_{0};

    std::mutex mutex_;
    std::condition_variable changed_;
    bool stop_ = false;
    enum class State { Starting, Up, Failed } state_ = State::Starting;
    QString why_;
};
