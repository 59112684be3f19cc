#pragma once
#include "platform/foundation/SecondTimer.h"
#include "platform/media/Battery.h"

#include <QObject>

namespace platform {

// Battery change notifications, as the phone posted them (object: none):
// while monitoring is on, the battery is read every few seconds and a
// change of state or level is posted on the default notification centre.
class BatteryMonitor : public QObject {
    Q_OBJECT
public:
    static inline const QString BatteryStateDidChangeNotification = QStringLiteral("UIDeviceBatteryStateDidChangeNotification");
    static inline const QString BatteryLevelDidChangeNotification = QStringLiteral("UIDeviceBatteryLevelDidChangeNotification");

    static BatteryMonitor& shared();

    // Turns Battery::shared()'s monitoring on or off and starts or stops
    // watching it. The first time on, logs where the readings come from.
    void setBatteryMonitoringEnabled(bool enabled);
    bool isBatteryMonitoringEnabled() const;
    void setPollInterval(int ms);
    // Reads the battery now and posts what changed since the last reading.
    void poll();

private:
    BatteryMonitor();
    SecondTimer timer_; // whole seconds ride the clock's own wake-up
    float lastLevel_ = -1.0f;
    Battery::State lastState_ = Battery::StateUnknown;
    bool described_ = false;
};

} // namespace platform
