#pragma once
#include <QDateTime>
#include <QObject>

class QFileSystemWatcher;
class QSocketNotifier;
class QTimer;

namespace platform {

// A single-shot timer set to a moment on the wall clock rather than to a
// span: it goes off when the system clock reaches the moment, however it
// got there (the machine asleep meanwhile, the clock stepped). It also goes
// off early when the system clock is set or the local time zone changes,
// since a moment kept as a wall-clock time may then be another one: on
// timeout the holder looks at the time again and starts it anew. Between
// those it never wakes. Main thread.
class WallClockTimer : public QObject {
    Q_OBJECT
public:
    explicit WallClockTimer(QObject* parent = nullptr);
    ~WallClockTimer() override;

    // Goes off at the moment as the shared Clock reads it (at once for one
    // gone by); restarts a running timer.
    void start(const QDateTime& moment);
    void stop();
    bool isActive() const { return active_; }

signals:
    void timeout();

private:
    void fire();
    void watchZone();

    int fd_ = -1;
    QSocketNotifier* notifier_ = nullptr;
    QTimer* fallback_ = nullptr; // where there is no timerfd
    QFileSystemWatcher* zone_ = nullptr;
    bool active_ = false;
};

} // namespace platform
