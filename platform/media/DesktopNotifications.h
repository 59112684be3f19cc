#pragma once
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>

class QDBusConnection;
class QDBusPendingCallWatcher;

namespace platform {

// Shows a notification on the desktop.
class DesktopNotifier {
public:
    // The installed notifier, else the desktop's own (D-Bus).
    static DesktopNotifier& shared();
    static void setShared(DesktopNotifier* notifier); // not owned; nullptr: the desktop's

    // What a notification says of an alarm that rings where nobody hears
    // it; the same from the app and from its notifier.
    static QString silentRingText(const QString& alarmName, const QString& reason);

    virtual ~DesktopNotifier() = default;
    // False when it is known that nothing can be shown; answered without
    // asking the desktop anything.
    virtual bool isAvailable() const = 0;
    // Hands the notification to the desktop without waiting for it to be
    // on screen. Returns false when it could not be handed over.
    virtual bool show(const QString& appName, const QString& body, const QString& action, const QString& soundFile) = 0;

    // As show, for a notification its owner changes (update) or takes back
    // (close) later: a key for those, or 0 when it cannot be shown. When the
    // desktop turns it down only later (no service there, or none answers),
    // notShown is called then, unless its owner closed it first. A notifier
    // that cannot follow its notifications shows it for good.
    virtual quint64 showUpdatable(const QString& appName, const QString& body, const QString& action, const QString& soundFile,
                                  std::function<void()> notShown = {})
    {
        Q_UNUSED(notShown);
        return show(appName, body, action, soundFile) ? 1 : 0;
    }
    // New text for a notification still shown; the rest stays.
    virtual void update(quint64 /*key*/, const QString& /*body*/) {}
    virtual void close(quint64 /*key*/) {}
    // Still on the desktop, or on its way there: neither closed by its owner
    // nor gone (dismissed, expired, turned down).
    virtual bool isOpen(quint64 key) const { return key != 0; }
};

// org.freedesktop.Notifications on the session bus. Nothing waits for the
// bus: the session bus is connected off the main thread (notifications shown
// meanwhile go out once it is up; while a bus that does not answer is set
// aside none are, until it answers), no call waits for its answer, and
// whether a service is there is learnt from its answer to each
// notification. A hung bus or service delays no ring. It follows what
// becomes of the notifications it showed.
class DesktopNotifications final : public QObject, public DesktopNotifier {
    Q_OBJECT
public:
    // The desktop's notifier of this process.
    static DesktopNotifications& desktop();

    // False while there is no session bus: none, or one set aside until it
    // answers.
    bool isAvailable() const override;
    bool show(const QString& appName, const QString& body, const QString& action, const QString& soundFile) override;
    quint64 showUpdatable(const QString& appName, const QString& body, const QString& action, const QString& soundFile,
                          std::function<void()> notShown = {}) override;
    void update(quint64 key, const QString& body) override;
    void close(quint64 key) override;
    bool isOpen(quint64 key) const override;
    // Closes every notification it showed (closeAll), for a process that
    // ends: they would stay on the desktop without it.
    void closeAll();
    // Closes asked for that the service has not answered yet.
    int closingCount() const;
    // Notifications it showed that are still on the desktop, or on their
    // way there.
    int openCount() const { return int(notices_.size()); }
    // The service has answered that it shows this one.
    bool isShown(quint64 key) const { return notices_.value(key).id != 0; }

    // Tests: the bus at this address instead of the session bus (empty: the
    // session bus again). Forgets the notifications shown so far.
    void useBus(const QString& address);

signals:
    // The person chose an action ("default": the notification itself).
    void actionInvoked(const QString& actionKey);
    // One of its notifications was closed (dismissed, expired or acted on),
    // or never came (the service refused it, or did not answer).
    void closed();
    // The service answered a close (or did not in time).
    void closeAnswered();

private slots:
    void onActionInvoked(uint id, const QString& actionKey);
    void onNotificationClosed(uint id, uint reason);

private:
    DesktopNotifications();
    ~DesktopNotifications() override;

    struct Notice {
        QString appName, body, action, soundFile;
        std::function<void()> notShown;
        uint id = 0; // the service's, once it answered
        bool sent = false; // false while the bus is being connected
        bool changed = false; // updated before the answer: changedBody
        QString changedBody;
        bool closeOnAnswer = false;
    };
    enum class BusState { Unasked, Connecting, Up, Absent };

    void connectSessionBus();
    // Follows the session bus's state.
    void sessionBusChanged();
    // On the main thread, once the bus of that generation is connected
    // (null: it is not there).
    void busReady(quint64 generation, const QDBusConnection* bus);
    // Hears the service's signals; any thread.
    void subscribe(QDBusConnection& bus, bool on);
    void send(quint64 key, Notice& n);
    void answered(quint64 key, QDBusPendingCallWatcher* call);
    void notShown(quint64 key);
    // A notification was sent and its answer is not in yet.
    bool awaitsAnswer() const;
    void forgetClosesOnceAnswered();

    QHash<quint64, Notice> notices_;
    QHash<uint, quint64> keyOfId_;
    // Ids the service said closed while an answer was still awaited: the
    // signal may be heard before the answer that names its id.
    QSet<uint> closedUnanswered_;
    quint64 nextKey_ = 1;
    int closeCalls_ = 0; // unanswered CloseNotification calls
    std::unique_ptr<QDBusConnection> bus_; // while busState_ is Up
    BusState busState_ = BusState::Unasked;
    quint64 busGeneration_ = 0; // a switch of bus outdates a connection under way
    bool testBus_ = false;
    bool followsSessionBus_ = false;
};

} // namespace platform
