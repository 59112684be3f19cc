#include "LocalNotificationsScheduler.h"

LocalNotificationsScheduler& LocalNotificationsScheduler::sharedInstance()
{
    static LocalNotificationsScheduler s;
    return s;
}

void LocalNotificationsScheduler::handleReceivedNotification(const platform::LocalNotification&) { ++received_; }
