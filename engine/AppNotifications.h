#pragma once
#include <QString>

// Cross-screen events, posted with no object on the default centre.
inline const QString NOTIFICATION_SHAKE_FUNCTION_ALARM_SNOOZE = QStringLiteral("NOTIFICATION_SHAKE_FUNCTION_ALARM_SNOOZE");
inline const QString NOTIFICATION_SHAKE_FUNCTION_ALARM_OFF = QStringLiteral("NOTIFICATION_SHAKE_FUNCTION_ALARM_OFF");
inline const QString NOTIFICATION_AUTO_SNOOZE_ALARM_FIRED = QStringLiteral("NOTIFICATION_AUTO_SNOOZE_ALARM_FIRED");
inline const QString NOTIFICATION_CLOCK_INTO_BUTTON_PRESSED = QStringLiteral("NOTIFICATION_CLOCK_INTO_BUTTON_PRESSED");
inline const QString NOTIFICATION_CLOSE_SETTINGS_WINDOW = QStringLiteral("NOTIFICATION_CLOSE_SETTINGS_WINDOW");
// Posted by the alarm engine when a ringing alarm cannot be heard and the
// desktop shows no notice of it; user info "AlarmID" (int) and "Text".
inline const QString NOTIFICATION_ALARM_RINGING_UNHEARD = QStringLiteral("NOTIFICATION_ALARM_RINGING_UNHEARD");
// Posted by the alarm engine when a ringing alarm said to be unheard is
// heard after all; user info "AlarmID" (int).
inline const QString NOTIFICATION_ALARM_RINGING_HEARD = QStringLiteral("NOTIFICATION_ALARM_RINGING_HEARD");
// Posted by the alarm engine as an alarm starts ringing, just before its
// sound: a sound or song preview playing ends, so the ring is the one sound.
// User info "AlarmID" (int).
inline const QString NOTIFICATION_ALARM_RINGING_STARTS = QStringLiteral("NOTIFICATION_ALARM_RINGING_STARTS");
// Posted by the alarm engine once a ring is stopped or snoozed (by hand or
// by itself) and its alarm saved: what shows the alarms is current again.
// User info "AlarmID" (int).
inline const QString NOTIFICATION_ALARM_RINGING_ENDED = QStringLiteral("NOTIFICATION_ALARM_RINGING_ENDED");
