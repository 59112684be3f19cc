#pragma once
#include "platform/LocalNotification.h"

// Hands alarms to the platform as local notifications.
class LocalNotificationsScheduler {
public:
    static LocalNotificationsScheduler& sharedInstance();
    void handleReceivedNotification(const platform::LocalNotification& notification);
    int receivedCount() const { return received_; }

private:
    LocalNotificationsScheduler() = default;
    int received_ = 0;
};
