#include "platform/media/DesktopNotifications.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QUrl>
#include <QVariantMap>

namespace platform {
namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
DesktopNotifier* g_installed = nullptr;
} // namespace

DesktopNotifications& DesktopNotifications::desktop()
{
    static DesktopNotifications* desktop = new DesktopNotifications;
    return *desktop;
}

DesktopNotifier& DesktopNotifier::shared() { return g_installed ? *g_installed : DesktopNotifications::desktop(); }

void DesktopNotifier::setShared(DesktopNotifier* notifier) { g_installed = notifier; }

bool DesktopNotifications::isAvailable() const
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return false;
    return bus.interface()->isServiceRegistered(kService).value();
}

bool DesktopNotifications::show(const QString& appName, const QString& body, const QString& action, const QString& soundFile)
{
    if (!isAvailable())
        return false;
    QDBusMessage m = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("category"), QStringLiteral("alarm"));
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(2));
    if (!soundFile.isEmpty())
        hints.insert(QStringLiteral("sound-file"), soundFile);
    // The platform plays the sound itself, through the audio player.
    hints.insert(QStringLiteral("suppress-sound"), true);
    QStringList actions;
    if (!action.isEmpty())
        actions << QStringLiteral("default") << action;
    m << appName << quint32(0) << QString() << appName << body << actions << hints << qint32(-1);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!listening_) {
        listening_ = true;
        bus.connect(kService, kPath, kService, QStringLiteral("ActionInvoked"), this, SLOT(onActionInvoked(uint, QString)));
        bus.connect(kService, kPath, kService, QStringLiteral("NotificationClosed"), this,
                    SLOT(onNotificationClosed(uint, uint)));
    }
    const QDBusMessage reply = bus.call(m, QDBus::Block, 2000);
    if (reply.type() != QDBusMessage::ReplyMessage)
        return false;
    if (!reply.arguments().isEmpty())
        open_.insert(reply.arguments().first().toUInt());
    return true;
}

void DesktopNotifications::onActionInvoked(uint id, const QString& actionKey)
{
    if (open_.contains(id))
        emit actionInvoked(actionKey);
}

void DesktopNotifications::onNotificationClosed(uint id, uint)
{
    if (open_.remove(id))
        emit closed();
}

} // namespace platform
