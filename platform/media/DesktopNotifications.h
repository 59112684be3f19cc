#pragma once
#include <QObject>
#include <QSet>
#include <QString>

namespace platform {

// Shows a notification on the desktop.
class DesktopNotifier {
public:
    // The installed notifier, else the desktop's own (D-Bus).
    static DesktopNotifier& shared();
    static void setShared(DesktopNotifier* notifier); // not owned; nullptr: the desktop's

    virtual ~DesktopNotifier() = default;
    virtual bool isAvailable() const = 0;
    // Returns false when it could not be shown.
    virtual bool show(const QString& appName, const QString& body, const QString& action, const QString& soundFile) = 0;
};

// org.freedesktop.Notifications on the session bus, when that service
// exists. It follows what becomes of the notifications it showed.
class DesktopNotifications final : public QObject, public DesktopNotifier {
    Q_OBJECT
public:
    // The desktop's notifier of this process.
    static DesktopNotifications& desktop();

    bool isAvailable() const override;
    bool show(const QString& appName, const QString& body, const QString& action, const QString& soundFile) override;
    // Notifications it showed that are still on the desktop.
    int openCount() const { return int(open_.size()); }

signals:
    // The person chose an action ("default": the notification itself).
    void actionInvoked(const QString& actionKey);
    // One of its notifications was closed (dismissed, expired or acted on).
    void closed();

private slots:
    void onActionInvoked(uint id, const QString& actionKey);
    void onNotificationClosed(uint id, uint reason);

private:
    QSet<uint> open_;
    bool listening_ = false;
};

} // namespace platform
