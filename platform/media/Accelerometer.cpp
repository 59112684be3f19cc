/*
 * Feeds the shared accelerometer's delegate with samples in g, either from a real Qt Sensors
 * backend or from deliver() calls such as the scripted shake. The sensor object is made on the
 * first delegate set while a real sensor exists, and is kept after that: later delegates start it
 * again and clearing the delegate stops it. Without a real sensor the delegate is still kept and
 * hears only deliver().
 */
#include "platform/media/Accelerometer.h"

#include <QAccelerometer>
#include <QSensor>

namespace platform {

namespace {
constexpr double kStandardGravity = 9.80665;

// The first backend that reads a real sensor. Qt's dummy backend answers on
// every desktop with made-up, constant readings ten times a second: it is no
// accelerometer.
QByteArray realSensorIdentifier()
{
    for (const QByteArray& id : QSensor::sensorsForType(QAccelerometer::sensorType))
        if (!id.startsWith("dummy."))
            return id;
    return {};
}
} // namespace

Accelerometer& Accelerometer::shared()
{
    static Accelerometer* a = new Accelerometer;
    return *a;
}

bool Accelerometer::hasHardware() const { return !realSensorIdentifier().isEmpty(); }

void Accelerometer::setDelegate(AccelerometerDelegate* d)
{
    delegate_ = d;
    if (d && !sensor_) {
        const QByteArray id = realSensorIdentifier();
        if (id.isEmpty())
            return;
        sensor_ = new QAccelerometer(this);
        sensor_->setIdentifier(id);
        // The data rate is in samples per second. An interval of 0.1 s gives 10, and the floor of
        // 0.01 s caps the rate at 100 and keeps zero from dividing.
        sensor_->setDataRate(static_cast<int>(1.0 / std::max(0.01, interval_)));
        connect(sensor_, &QAccelerometer::readingChanged, this, &Accelerometer::readSensor);
        sensor_->start();
    } else if (d && sensor_) {
        sensor_->start();
    } else if (!d && sensor_) {
        sensor_->stop();
    }
}

void Accelerometer::readSensor()
{
    if (!sensor_ || !sensor_->reading())
        return;
    const QAccelerometerReading* r = sensor_->reading();
    // Qt reads m/s² and a timestamp in microseconds: 9.80665 on an axis becomes 1.0 g, and 2500000
    // becomes 2.5 s.
    deliver({r->x() / kStandardGravity, r->y() / kStandardGravity, r->z() / kStandardGravity,
             static_cast<double>(r->timestamp()) / 1e6});
}

void Accelerometer::deliver(const Acceleration& a)
{
    if (delegate_)
        delegate_->accelerometerDidAccelerate(*this, a);
}

void Accelerometer::simulateShake()
{
    // The first sample sets a resting baseline; the next three differ sharply from it and then
    // barely from each other.
    deliver({0.0, -1.0, 0.0});
    deliver({2.2, 1.2, 0.0});
    deliver({2.2, 1.25, 0.05});
    deliver({2.2, 1.25, 0.05});
}

} // namespace platform
