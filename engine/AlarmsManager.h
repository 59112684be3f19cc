#pragma once
#include "platform/Store.h"

#include <QList>
#include <QStringList>

// The alarm engine: the alarm list and its option tables.
class AlarmsManager {
public:
    static AlarmsManager& sharedInstance();

    void loadAlarmsFromDatabase();
    void loadDefaultAlarmSettingsFromDatabase();
    void turnOffNonRepeatingAlarmsThatRungOffline() {}
    void resetSnoozeOfAllAlarms() {}
    void enableLocalNotifcationForAllAlarms() {}

    const QList<platform::ManagedObjectPtr>& allAlarms() const { return allAlarms_; }
    platform::ManagedObjectPtr defaultAlarmSettings() const { return defaultAlarmSettings_; }

    const QStringList& allAlarmSounds() const { return allAlarmSounds_; }
    const QList<int>& allSnoozeIntervals() const { return allSnoozeIntervals_; }
    const QList<int>& allSoundFadeInIntervals() const { return allSoundFadeInIntervals_; }
    const QList<int>& allAutoSnoozeIntervals() const { return allAutoSnoozeIntervals_; }
    const QList<int>& allAutoSnoozeTimes() const { return allAutoSnoozeTimes_; }
    const QList<int>& allAutoLockIntervals() const { return allAutoLockIntervals_; }

private:
    AlarmsManager();

    QList<platform::ManagedObjectPtr> allAlarms_;
    platform::ManagedObjectPtr defaultAlarmSettings_;
    QStringList allAlarmSounds_;
    QList<int> allSnoozeIntervals_, allSoundFadeInIntervals_, allAutoSnoozeIntervals_, allAutoSnoozeTimes_,
        allAutoLockIntervals_;
};
