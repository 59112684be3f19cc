#pragma once
#include "platform/store/Store.h"

// The "AlarmClockApp" model: alarms, the defaults for new alarms, and the
// key/value settings.
namespace DataModel {

inline const QString AlarmEntity = QStringLiteral("Alarm");
inline const QString DefaultAlarmSettingsEntity = QStringLiteral("DefaultAlarmSettings");
inline const QString SettingsEntity = QStringLiteral("Settings");

// Attribute names of an alarm record. The model is built of these very
// strings, so a record finds them by their data alone.
namespace AlarmAttribute {
inline const QString ID = QStringLiteral("ID");
inline const QString IsEnabled = QStringLiteral("IsEnabled");
inline const QString Name = QStringLiteral("Name");
inline const QString Time = QStringLiteral("Time");
inline const QString RepeatDays = QStringLiteral("RepeatDays");
inline const QString Sound = QStringLiteral("Sound");
inline const QString Music = QStringLiteral("Music");
inline const QString SelectedSoundType = QStringLiteral("SelectedSoundType");
inline const QString Volume = QStringLiteral("Volume");
inline const QString ShouldVibrate = QStringLiteral("ShouldVibrate");
inline const QString ShuffleiPodMusic = QStringLiteral("ShuffleiPodMusic");
inline const QString SoundFadeInMins = QStringLiteral("SoundFadeInMins");
inline const QString SnoozeMins = QStringLiteral("SnoozeMins");
// The next four hold where the alarm stands in its rings; only
// AlarmRingState reads and writes them.
inline const QString SnoozeCounter = QStringLiteral("SnoozeCounter");
// While SnoozeCounter counts one: the snooze's mark, a whole minute, which
// with SnoozeMins makes its end. It is the moment of the snooze, unless the
// snooze length was changed while snoozed: then the mark moves so that the
// end stays. A ring at (or after) the end is that snooze's re-ring.
// While SnoozeCounter is 0 it is the unended mark: set, it is the moment a
// ring began that has been neither stopped nor snoozed since (saved as the
// ring starts, kept while minimised, and kept when a ring cut short by a
// kill or a crash is resumed, so that a ring is given up an hour after it
// began however often it is resumed); a stop clears it. No field of its
// own, so older stores open and older builds ignore it.
inline const QString LastSnoozeDateTime = QStringLiteral("LastSnoozeDateTime");
// When a ring last began. Setting the alarm anew clears it, unless it
// began in that very minute: the minute is not rung twice. Written with the
// offset of the wall clock it counts on (a snooze's re-ring, that of the
// ring it snoozed; "+00:00" at offset 0), so a minute the clock shows again
// is known as rung; older files hold it in UTC ("Z", also the version
// before for offset 0), read on today's clock.
inline const QString LastRungDateTime = QStringLiteral("LastRungDateTime");
// When the alarm was added or set anew; an edit that keeps its ring (a new
// name, a new snooze length) leaves it.
inline const QString LastSaveDateTime = QStringLiteral("LastSaveDateTime");
inline const QString AutoSnoozeSecs = QStringLiteral("AutoSnoozeSecs");
inline const QString AutoSnoozeTotalTimes = QStringLiteral("AutoSnoozeTotalTimes");
inline const QString AutoSnoozeExecutedTimes = QStringLiteral("AutoSnoozeExecutedTimes");
} // namespace AlarmAttribute

const platform::ManagedObjectModel& model();

} // namespace DataModel
