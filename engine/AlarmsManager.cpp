#include "AlarmsManager.h"

#include "AlarmClockAppAppDelegate.h"
#include "DataModel.h"

AlarmsManager& AlarmsManager::sharedInstance()
{
    static AlarmsManager m;
    return m;
}

AlarmsManager::AlarmsManager()
    : allAlarmSounds_{QStringLiteral("Alarm"), QStringLiteral("Bell"), QStringLiteral("Birds"), QStringLiteral("Bomb Fall"),
                      QStringLiteral("Car Alarm"), QStringLiteral("Classic"), QStringLiteral("Cuckoo"), QStringLiteral("Digital"),
                      QStringLiteral("Dog Barking"), QStringLiteral("Electronic"), QStringLiteral("High Tone"), QStringLiteral("Lullaby"),
                      QStringLiteral("Old Clock"), QStringLiteral("Rooster"), QStringLiteral("School Bell"),
                      QStringLiteral("Telephone Ring - Long"), QStringLiteral("Telephone Ring")}
    , allSnoozeIntervals_{-1, 2, 5, 10, 15, 30}
    , allSoundFadeInIntervals_{-1, 1, 2, 5, 10, 15, 30}
    , allAutoSnoozeIntervals_{-1, 2, 5, 10, 20, 30, 60}
    , allAutoLockIntervals_{-1, 5, 10, 15, 30, 60}
{
    for (int i = 1; i <= 30; ++i)
        allAutoSnoozeTimes_ << i;
}

void AlarmsManager::loadAlarmsFromDatabase()
{
    auto* d = AlarmClockAppAppDelegate::shared();
    if (d && d->managedObjectContext())
        allAlarms_ = d->managedObjectContext()->executeFetchRequest({DataModel::AlarmEntity, std::nullopt});
}

void AlarmsManager::loadDefaultAlarmSettingsFromDatabase()
{
    auto* d = AlarmClockAppAppDelegate::shared();
    if (!d || !d->managedObjectContext())
        return;
    const auto rows = d->managedObjectContext()->executeFetchRequest({DataModel::DefaultAlarmSettingsEntity, std::nullopt});
    defaultAlarmSettings_ = rows.isEmpty() ? nullptr : rows.first();
}
