/*
 * Polls the shared Battery on a timer, every 10 s unless set otherwise, while monitoring is on. On
 * each poll it posts one notification when the state differs from the previous poll and another
 * when the level does. Enabling takes the current readings as the baseline, so the first poll
 * reports only what changed since then.
 */
#include "platform/media/BatteryMonitor.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"

namespace platform {

BatteryMonitor& BatteryMonitor::shared()
{
    static BatteryMonitor m;
    return m;
}

BatteryMonitor::BatteryMonitor()
{
    timer_.setInterval(10000);
    connect(&timer_, &SecondTimer::timeout, this, &BatteryMonitor::poll);
}

void BatteryMonitor::setPollInterval(int ms)
{
    timer_.setInterval(ms);
    // Restarting a running timer makes it use the new interval at once.
    if (timer_.isActive())
        timer_.start();
}

bool BatteryMonitor::isBatteryMonitoringEnabled() const { return Battery::shared().isMonitoringEnabled(); }

void BatteryMonitor::setBatteryMonitoringEnabled(bool enabled)
{
    Battery::shared().setMonitoringEnabled(enabled);
    if (enabled) {
        // The source line is logged only at the first enabling in the process.
        if (!described_) {
            described_ = true;
            const QString source = Battery::shared().sourceDescription();
            if (!source.isEmpty())
                consoleLog(source);
        }
        lastLevel_ = Battery::shared().batteryLevel();
        lastState_ = Battery::shared().batteryState();
        timer_.start();
    } else {
        timer_.stop();
    }
}

void BatteryMonitor::poll()
{
    Battery& b = Battery::shared();
    // Does nothing when monitoring was switched off on the Battery itself rather than through this
    // monitor.
    if (!b.isMonitoringEnabled())
        return;
    const float level = b.batteryLevel();
    const Battery::State state = b.batteryState();
    const bool stateChanged = state != lastState_;
    // Compared exactly: a level that stays -1 while unknown posts nothing.
    const bool levelChanged = level != lastLevel_;
    lastState_ = state;
    lastLevel_ = level;
    if (stateChanged)
        NotificationCenter::defaultCenter().post(BatteryStateDidChangeNotification);
    if (levelChanged)
        NotificationCenter::defaultCenter().post(BatteryLevelDidChangeNotification);
}

} // namespace platform
