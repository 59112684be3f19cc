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

DesktopNotifier& DesktopNotifier::shared()
{
    static DesktopNotifications desktop;
    return g_installed ? *g_installed : desktop;
}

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
    QStringList actions;
    if (!action.isEmpty())
        actions << QStringLiteral("default") << action;
    m << appName << quint32(0) << QString() << appName << body << actions << hints << qint32(-1);
    const QDBusMessage reply = QDBusConnection::sessionBus().call(m, QDBus::Block, 2000);
    return reply.type() == QDBusMessage::ReplyMessage;
}

} // namespace platform
