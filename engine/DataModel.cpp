#include "engine/DataModel.h"

namespace DataModel {

const platform::ManagedObjectModel& model()
{
    using T = platform::AttributeType;
    static const platform::ManagedObjectModel m{
        QStringLiteral("AlarmClockApp"),
        {
            {AlarmEntity,
             {{QStringLiteral("ID"), T::Integer},
              {QStringLiteral("IsEnabled"), T::Boolean},
              {QStringLiteral("Name"), T::String},
              {QStringLiteral("Time"), T::TimeOfDay},
              {QStringLiteral("RepeatDays"), T::String},
              {QStringLiteral("Sound"), T::String},
              {QStringLiteral("Music"), T::String},
              {QStringLiteral("SelectedSoundType"), T::Integer},
              {QStringLiteral("Volume"), T::Float},
              {QStringLiteral("ShouldVibrate"), T::Boolean},
              {QStringLiteral("ShuffleiPodMusic"), T::Boolean},
              {QStringLiteral("SoundFadeInMins"), T::Integer},
              {QStringLiteral("SnoozeMins"), T::Integer},
              {QStringLiteral("SnoozeCounter"), T::Integer},
              {QStringLiteral("LastSnoozeDateTime"), T::Date},
              {QStringLiteral("LastRungDateTime"), T::Date},
              {QStringLiteral("LastSaveDateTime"), T::Date},
              {QStringLiteral("AutoSnoozeSecs"), T::Integer},
              {QStringLiteral("AutoSnoozeTotalTimes"), T::Integer},
              {QStringLiteral("AutoSnoozeExecutedTimes"), T::Integer}}},
            {DefaultAlarmSettingsEntity,
             {{QStringLiteral("Volume"), T::Float},
              {QStringLiteral("ShouldVibrate"), T::Boolean},
              {QStringLiteral("SnoozeMins"), T::Integer},
              {QStringLiteral("SoundFadeInMins"), T::Integer},
              {QStringLiteral("AutoSnoozeSecs"), T::Integer},
              {QStringLiteral("AutoSnoozeTotalTimes"), T::Integer}}},
            {SettingsEntity, {{QStringLiteral("Key"), T::String}, {QStringLiteral("Value"), T::String}}},
        }};
    return m;
}

} // namespace DataModel
