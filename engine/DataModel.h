#pragma once
#include "platform/store/Store.h"

// The "AlarmClockApp" model: alarms, the defaults for new alarms, and the
// key/value settings.
namespace DataModel {

inline const QString AlarmEntity = QStringLiteral("Alarm");
inline const QString DefaultAlarmSettingsEntity = QStringLiteral("DefaultAlarmSettings");
inline const QString SettingsEntity = QStringLiteral("Settings");

const platform::ManagedObjectModel& model();

} // namespace DataModel
