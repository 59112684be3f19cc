/*
 * Builds the store schema for the app as one shared, read-only model. It has three entities:
 * alarms, whose attribute names come from AlarmAttribute; the defaults given to new alarms; and
 * key/value settings stored as strings.
 */
#include "engine/DataModel.h"

namespace DataModel {

const platform::ManagedObjectModel& model()
{
    using T = platform::AttributeType;
    namespace A = AlarmAttribute;
    // A function-local static is built once, on the first call, and is never rebuilt, so the
    // returned reference stays valid for the program's life. The default-settings entity spells
    // its names as literals, so renaming an AlarmAttribute does not rename them.
    static const platform::ManagedObjectModel m{
        QStringLiteral("AlarmClockApp"),
        {
            {AlarmEntity,
             {{A::ID, T::Integer},
              {A::IsEnabled, T::Boolean},
              {A::Name, T::String},
              {A::Time, T::TimeOfDay},
              {A::RepeatDays, T::String},
              {A::Sound, T::String},
              {A::Music, T::String},
              {A::SelectedSoundType, T::Integer},
              {A::Volume, T::Float},
              {A::ShouldVibrate, T::Boolean},
              {A::ShuffleiPodMusic, T::Boolean},
              {A::SoundFadeInMins, T::Integer},
              {A::SnoozeMins, T::Integer},
              {A::SnoozeCounter, T::Integer},
              {A::LastSnoozeDateTime, T::Date},
              {A::LastRungDateTime, T::WallReading},
              {A::LastSaveDateTime, T::Date},
              {A::AutoSnoozeSecs, T::Integer},
              {A::AutoSnoozeTotalTimes, T::Integer},
              {A::AutoSnoozeExecutedTimes, T::Integer}}},
            {DefaultAlarmSettingsEntity,
             {{QStringLiteral("Volume"), T::Float},
              {QStringLiteral("ShouldVibrate"), T::Boolean},
              {QStringLiteral("SnoozeMins"), T::Integer},
              {QStringLiteral("SoundFadeInMins"), T::Integer},
              {QStringLiteral("AutoSnoozeSecs"), T::Integer},
              {QStringLiteral("AutoSnoozeTotalTimes"), T::Integer}}},
            {SettingsEntity, {{QStringLiteral("Key"), T::String}, {QStringLiteral("Value"), T::String}}},
        }};
    // Every caller gets this same object; it is never copied per call.
    return m;
}

} // namespace DataModel
