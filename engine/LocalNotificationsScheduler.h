#pragma once
#include "platform/foundation/LocalNotification.h"

#include <QDateTime>
#include <QString>
#include <QVariantMap>

#include <atomic>

// Builds the platform's local notifications and keeps the application
// badge number it last set. One instance for the life of the process; unlike
// a platform::Singleton, any allocation answers that instance, so nothing
// fails a second time and nothing resets it.
class LocalNotificationsScheduler {
public:
    static LocalNotificationsScheduler& sharedInstance();

    int badgeCount() const { return badgeCount_.load(); }
    void setBadgeCount(int n) { badgeCount_.store(n); }

    // Schedules a notification at the date cut to the whole minute, in the
    // system time zone, with badge number 0, and again every repeatEveryDays
    // days at that time of day (0: once). An empty sound name means the
    // default notification sound.
    void scheduleNotificationOn(const QDateTime& date, const QString& text, const QString& action, const QString& sound,
                                const QString& launchImage, const QVariantMap& info, int repeatEveryDays = 0);
    void clearBadgeCount();
    void decreaseBadgeCountBy(int n);
    void handleReceivedNotification(const platform::LocalNotification& notification);
    int receivedCount() const { return received_; }

    // The platform's name for its default notification sound.
    static inline const QString DefaultSoundName = QStringLiteral("UILocalNotificationDefaultSoundName");

private:
    LocalNotificationsScheduler() = default;
    std::atomic<int> badgeCount_{0};
    int received_ = 0;
};
