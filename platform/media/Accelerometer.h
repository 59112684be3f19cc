#pragma once
#include <QObject>

class QAccelerometer;

namespace platform {

// One accelerometer sample in g.
struct Acceleration {
    double x = 0, y = 0, z = 0;
    double timestamp = 0;
};

class Accelerometer;

class AccelerometerDelegate {
public:
    virtual ~AccelerometerDelegate() = default;
    virtual void accelerometerDidAccelerate(Accelerometer& accelerometer, const Acceleration& acceleration) = 0;
};

// The shared accelerometer: samples from Qt Sensors when the machine has a
// real one (never from its dummy backend), and from deliver() (the desktop
// shake shortcut, tests).
class Accelerometer : public QObject {
    Q_OBJECT
public:
    static Accelerometer& shared();

    AccelerometerDelegate* delegate() const { return delegate_; }
    // Setting a delegate starts the sensor; clearing it stops it.
    void setDelegate(AccelerometerDelegate* d);
    double updateInterval() const { return interval_; }
    void setUpdateInterval(double seconds) { interval_ = seconds; }

    void deliver(const Acceleration& a);
    // A short, strong shake followed by calm samples.
    void simulateShake();
    bool hasHardware() const;

private:
    Accelerometer() = default;
    void readSensor();

    AccelerometerDelegate* delegate_ = nullptr;
    double interval_ = 0.1;
    QAccelerometer* sensor_ = nullptr;
};

} // namespace platform
