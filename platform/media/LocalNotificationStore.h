#pragma once
#include "platform/foundation/Application.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/WallClockTimer.h"
#include "platform/media/DesktopNotifications.h"

#include <QCborValue>
#include <QObject>

#include <sys/stat.h>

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
//
// The list is read once and kept in memory; the file is read again only when
// it changed since this store last read or wrote it. A change that does not
// read as a list (garbage, cut short, emptied, removed, a folder or a pipe in
// its place, a huge file) does not cost the list: the store writes it again
// from memory. Fire dates are kept as moments (UTC); one scheduled on the
// wall clock of a zone moves when the machine's zone differs, looked up once
// per read and whenever the clock or the zone changes. The store wakes only
// at the next fire date.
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
    // Closes the desktop notifications that delivery showed for them.
    void removeDeliveredNotifications(const std::function<bool(const LocalNotification&)>& which) override;
    // Kept with the list, and handed over with it.
    QList<LocalNotification> deliveredLocalNotifications() const override;

    // The list's file in the data directory.
    static QString filePath();
    // Where the list goes while filePath() cannot be written (a full disk,
    // a read-only file system): a file of the user's runtime directory,
    // named after the data directory, so that a notifier started meanwhile
    // is handed the list as it is. Empty without a runtime directory.
    QString fallbackPath() const;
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
    // The archive of a list, as the store file holds it, with those
    // delivered (deliveredLocalNotifications).
    static QByteArray encode(const QList<LocalNotification>& list, int badge, const QList<LocalNotification>& delivered = {});
    // Takes the list of an archive (encode) handed over as the one to
    // deliver, in place of the file's, and writes it where it can; kept in
    // memory when it cannot. False when it does not read as a list.
    bool takeOver(const QByteArray& archive);
    // No list of the app's comes near this; a larger file is damaged.
    static constexpr qint64 MaxFileSize = 32 * 1024 * 1024;

signals:
    // After the store's own timer delivered due notifications.
    void notificationsDelivered(int count);
    // The last sound of delivered notifications has ended.
    void soundsFinished();
    // The store's timer went off and found nothing more to wait for: all
    // was delivered, or the list was removed meanwhile.
    void nothingScheduled();

private:
    // What lstat says of the file: a change of any of it is a change.
    struct FileState {
        bool exists = false;
        dev_t dev = 0;
        ino_t ino = 0;
        off_t size = 0;
        timespec mtime {};
        timespec ctime {};
        bool operator==(const FileState& o) const;
    };
    static FileState fileState(const QString& path);

    AudioPlayer* playSound(const QString& file); // null: no file
    // Drops what the notifier no longer shows (dismissed, expired, closed).
    void forgetGone(const DesktopNotifier& notifier);
    // Reads the file again when it changed; one that does not read is
    // written again from memory. Not while writes are pending.
    void refresh();
    // Moves wall-clock fire dates when the machine's zone is another one;
    // true when the zone changed.
    bool followZone();
    bool store();
    // Takes the list of an archive that reads as one.
    bool take(const KeyedArchive::ReadResult& r);
    void rearm();

    DesktopNotifier* notifier_ = nullptr;
    bool deliversToBackgroundApp_ = false;
    WallClockTimer timer_;
    QList<AudioPlayer*> players_;
    struct Shown {
        LocalNotification n;
        quint64 key = 0; // the notifier's
    };
    QList<Shown> shown_; // on the desktop, for removeDeliveredNotifications
    QList<LocalNotification> list_;
    QList<LocalNotification> delivered_; // of the last hour, at their fire dates
    int badge_ = 0;
    QByteArray zone_;        // the zone the list's fire dates are in
    QString path_;           // the file the list is of
    FileState known_;        // the file as last read or written here
    FileState knownFallback_; // the same of fallbackPath()
    mutable QString fallback_;   // fallbackPath() of the data directory
    mutable QString fallbackOf_;
    bool checked_ = false;   // the file was looked at once
    bool owned_ = false;     // list_ is what the file held or was given
    bool dirty_ = false;     // scheduled and not yet written
    bool unsaved_ = false;   // the last write failed
    int scheduledSinceWrite_ = 0;
};

} // namespace platform
