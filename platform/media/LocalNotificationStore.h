#pragma once
#include "platform/foundation/Application.h"
#include "platform/media/DesktopNotifications.h"

#include <QCborValue>
#include <QObject>
#include <QTimer>

#include <memory>
#include <optional>

namespace platform {

class AudioPlayer;

// The local-notification scheduler of the desktop: scheduled notifications
// are kept in "LocalNotifications.cbor" in the app's data directory, so they
// survive the process. While the app runs, a notification that comes due is
// taken off the list and delivered: to the application when it is active,
// otherwise shown through the desktop notifier (when there is one) with its
// sound played through the audio player (unless the app in the background
// rings it itself: setDeliversToBackgroundApp). While the app is not running, the
// notifier process (NotifierProcess) delivers from the same file.
class LocalNotificationStore final : public QObject, public LocalNotificationService {
    Q_OBJECT
public:
    explicit LocalNotificationStore(QObject* parent = nullptr);
    ~LocalNotificationStore() override;

    void scheduleLocalNotification(const LocalNotification& n) override;
    void cancelAllLocalNotifications() override;
    QList<LocalNotification> scheduledLocalNotifications() const override;
    void setApplicationIconBadgeNumber(int n) override;
    int applicationIconBadgeNumber() const override;
    // Writes the notifications scheduled since the last write. Scheduling
    // writes once per turn of the event loop, so that handing a thousand
    // alarms over costs one write, not a thousand rewrites of a growing file.
    void synchronize() override;

    QString filePath() const;
    // The notifier used for delivery (not owned); nullptr: the shared one.
    void setNotifier(DesktopNotifier* notifier) { notifier_ = notifier; }
    // For the store of an app that rings what comes due itself while it
    // runs in the background: a due notification is still shown, and handed
    // to the app instead of sounding on its own.
    void setDeliversToBackgroundApp(bool on) { deliversToBackgroundApp_ = on; }
    // Delivers every notification due at the clock's now; returns how many.
    int deliverDueNotifications();
    // A delivered notification's sound is still playing.
    bool isPlayingSound() const { return !players_.isEmpty(); }

    // The notifications (and badge number) of the store file's archive;
    // entries that cannot be read are left out.
    static QList<LocalNotification> notificationsFromArchive(const QCborValue& root, int* badge = nullptr);

signals:
    // After the store's own timer delivered due notifications.
    void notificationsDelivered(int count);
    // The last sound of delivered notifications has ended.
    void soundsFinished();
    // The store's timer went off and found nothing more to wait for: all
    // was delivered, or the list was removed meanwhile.
    void nothingScheduled();

private:
    AudioPlayer* playSound(const QString& file); // null: no file
    QList<LocalNotification> load() const;
    void store(const QList<LocalNotification>& list);
    void rearm(const QList<LocalNotification>& list);

    DesktopNotifier* notifier_ = nullptr;
    bool deliversToBackgroundApp_ = false;
    QTimer timer_;
    QList<AudioPlayer*> players_;
    mutable int badge_ = 0;
    // Scheduled and not yet written: the whole list as it will be stored.
    std::optional<QList<LocalNotification>> held_;
    bool writeQueued_ = false;
};

} // namespace platform
