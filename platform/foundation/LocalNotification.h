#pragma once
#include <QDateTime>
#include <QMetaType>
#include <QString>
#include <QVariantMap>

namespace platform {

// A notification handed to the platform to fire at a date while the app is
// not in the foreground.
struct LocalNotification {
    QDateTime fireDate;
    QString timeZoneId;        // empty: the fire date is absolute
    QString alertBody;
    QString alertAction;
    QString soundName;
    int applicationIconBadgeNumber = 0;
    int repeatInterval = 0;    // days from one of its times to the next on the wall clock; 0: once
    QVariantMap userInfo;

    bool operator==(const LocalNotification&) const = default;
};

} // namespace platform

Q_DECLARE_METATYPE(platform::LocalNotification)
