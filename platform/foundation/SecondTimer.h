#pragma once
#include <QObject>

class QTimer;

namespace platform {

// A repeating timer for work that follows the wall clock. Every running
// timer of whole seconds rides on one shared wake-up just after the wall
// clock's second turns, so the process's 1-second timers (ring check, face
// tick, heartbeat) and slower polls cost it one wake-up a second together.
// Other intervals run as a precise timer of their own. Main thread only.
class SecondTimer : public QObject {
    Q_OBJECT
public:
    explicit SecondTimer(QObject* parent = nullptr);
    ~SecondTimer() override;

    int interval() const { return interval_; }
    void setInterval(int msec); // applies at the next start()
    Qt::TimerType timerType() const { return Qt::PreciseTimer; }

    void start(); // restarts a running timer
    void stop();
    bool isActive() const { return active_; }

signals:
    void timeout();

private:
    friend class Beat;
    void beat(); // one turn of the shared beat

    int interval_ = 1000;
    int beatsLeft_ = 1;
    bool active_ = false;
    QTimer* own_ = nullptr; // intervals other than one second
};

} // namespace platform
