/*
 * Turns a date, texts and extra data into a platform local notification and hands it to the
 * application, and keeps the badge number it sets on the application's notifications. Scheduling
 * resolves the system time zone through a cache held for one event-loop turn, so a burst of calls
 * in that turn shares one zone lookup. Received notifications are counted and logged.
 */
#include "engine/LocalNotificationsScheduler.h"

#include "platform/foundation/Application.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Log.h"

#include <QCoreApplication>
#include <QMutex>
#include <QTimer>

#include <algorithm>
#include <optional>

namespace {
QMutex g_lock;

// Looked up once a turn of the event loop: handing many alarms over
// schedules thousands at once, and each lookup asks the file system.
platform::LocalZone& systemZoneOfThisTurn()
{
    static std::optional<platform::LocalZone> zone;
    static bool held = false;
    QCoreApplication* app = QCoreApplication::instance();
    // Reused only when an earlier call in this turn set held; without an application object every
    // call builds a new zone, since no loop turn can clear the flag.
    if (held && app && zone)
        return *zone;
    zone.emplace();
    if (app) {
        held = true;
        // The zero-delay timer runs on the next turn of the loop, so the first call of that turn
        // builds a fresh zone and sees a changed system zone.
        QTimer::singleShot(0, app, [] { held = false; });
    }
    return *zone;
}
} // namespace

LocalNotificationsScheduler& LocalNotificationsScheduler::sharedInstance()
{
    QMutexLocker l(&g_lock);
    // Created once, on first use, and never deleted.
    static LocalNotificationsScheduler* s = new LocalNotificationsScheduler;
    return *s;
}

void LocalNotificationsScheduler::scheduleNotificationOn(const QDateTime& date, const QString& text, const QString& action,
                                                         const QString& sound, const QString& launchImage,
                                                         const QVariantMap& info, int repeatEveryDays)
{
    platform::LocalNotification n;
    // The store logs one line for all scheduled in a turn: with many
    // alarms a line per date is thousands.
    platform::LocalZone& zone = systemZoneOfThisTurn();
    n.fireDate = platform::cutToMinute(zone.local(date));
    n.timeZoneId = QString::fromUtf8(zone.id());
    n.alertBody = text;
    n.alertAction = action;
    n.soundName = sound.isEmpty() ? DefaultSoundName : sound;
    n.applicationIconBadgeNumber = 0;
    // A negative day count schedules a single firing, as 0 does: -3 becomes 0.
    n.repeatInterval = std::max(repeatEveryDays, 0);
    if (!launchImage.isEmpty())
        n.userInfo.insert(QStringLiteral("alertLaunchImage"), launchImage);
    // Entries of info go in after the launch image, so an info key named alertLaunchImage replaces
    // that value.
    for (auto it = info.begin(); it != info.end(); ++it)
        n.userInfo.insert(it.key(), it.value());
    platform::Application::shared().scheduleLocalNotification(n);
}

void LocalNotificationsScheduler::clearBadgeCount()
{
    badgeCount_.store(0);
    platform::Application::shared().localNotifications().setApplicationIconBadgeNumber(0);
}

void LocalNotificationsScheduler::decreaseBadgeCountBy(int n)
{
    // Clamped at zero: a badge of 3 decreased by 5 shows 0; a negative n raises the count.
    int v = badgeCount_.load() - n;
    if (v < 0)
        v = 0;
    badgeCount_.store(v);
    platform::Application::shared().localNotifications().setApplicationIconBadgeNumber(v);
}

void LocalNotificationsScheduler::handleReceivedNotification(const platform::LocalNotification& notification)
{
    ++received_;
    platform::consoleLog(QStringLiteral("Received: <LocalNotification fireDate=%1 body=\"%2\" action=\"%3\" sound=\"%4\">")
                             .arg(platform::describeVariant(notification.fireDate), notification.alertBody,
                                  notification.alertAction, notification.soundName));
}
