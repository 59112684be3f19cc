#include "platform/media/DesktopNotifications.h"

#include "platform/foundation/Log.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace platform {
namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kTestBus = QStringLiteral("desktop-notifications");
// A service that has not answered by then is taken not to show it.
constexpr int kAnswerMs = 25000;
DesktopNotifier* g_notifier = nullptr;
} // namespace

DesktopNotifications& DesktopNotifications::desktop()
{
    static DesktopNotifications* desktop = new DesktopNotifications;
    return *desktop;
}

DesktopNotifier& DesktopNotifier::shared() { return g_notifier ? *g_notifier : DesktopNotifications::desktop(); }

void DesktopNotifier::setShared(DesktopNotifier* notifier) { g_notifier = notifier; }

QString DesktopNotifier::silentRingText(const QString& alarmName, const QString& reason)
{
    return QStringLiteral("%1 is ringing without sound: %2.")
        .arg(alarmName.isEmpty() ? QStringLiteral("An alarm") : QStringLiteral("\"%1\"").arg(alarmName), reason);
}

QDBusConnection DesktopNotifications::bus() const
{
    return busName_.isEmpty() ? QDBusConnection::sessionBus() : QDBusConnection(busName_);
}

void DesktopNotifications::useBus(const QString& address)
{
    listen(false);
    notices_.clear();
    keyOfId_.clear();
    if (!busName_.isEmpty())
        QDBusConnection::disconnectFromBus(busName_);
    busName_.clear();
    if (!address.isEmpty()) {
        QDBusConnection::connectToBus(address, kTestBus);
        busName_ = kTestBus;
    }
}

void DesktopNotifications::listen(bool on)
{
    if (on == listening_)
        return;
    listening_ = on;
    QDBusConnection b = bus();
    if (on) {
        b.connect(kService, kPath, kService, QStringLiteral("ActionInvoked"), this, SLOT(onActionInvoked(uint, QString)));
        b.connect(kService, kPath, kService, QStringLiteral("NotificationClosed"), this, SLOT(onNotificationClosed(uint, uint)));
    } else {
        b.disconnect(kService, kPath, kService, QStringLiteral("ActionInvoked"), this, SLOT(onActionInvoked(uint, QString)));
        b.disconnect(kService, kPath, kService, QStringLiteral("NotificationClosed"), this,
                     SLOT(onNotificationClosed(uint, uint)));
    }
}

bool DesktopNotifications::isAvailable() const
{
    QDBusConnection b = bus();
    if (!b.isConnected() || !b.interface())
        return false;
    return b.interface()->isServiceRegistered(kService).value();
}

bool DesktopNotifications::show(const QString& appName, const QString& body, const QString& action, const QString& soundFile)
{
    return showUpdatable(appName, body, action, soundFile) != 0;
}

quint64 DesktopNotifications::showUpdatable(const QString& appName, const QString& body, const QString& action,
                                            const QString& soundFile)
{
    if (!isAvailable())
        return 0;
    listen(true);
    const quint64 key = nextKey_++;
    Notice& n = notices_[key];
    n.appName = appName;
    n.body = body;
    n.action = action;
    n.soundFile = soundFile;
    send(key, n);
    return key;
}

void DesktopNotifications::send(quint64 key, const Notice& n)
{
    QDBusMessage m = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("category"), QStringLiteral("alarm"));
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue<uchar>(2));
    if (!n.soundFile.isEmpty())
        hints.insert(QStringLiteral("sound-file"), n.soundFile);
    // The platform plays the sound itself, through the audio player.
    hints.insert(QStringLiteral("suppress-sound"), true);
    QStringList actions;
    if (!n.action.isEmpty())
        actions << QStringLiteral("default") << n.action;
    // An id replaces that notification's text in place.
    m << n.appName << n.id << QString() << n.appName << n.body << actions << hints << qint32(-1);
    auto* call = new QDBusPendingCallWatcher(bus().asyncCall(m, kAnswerMs), this);
    connect(call, &QDBusPendingCallWatcher::finished, this, [this, key](QDBusPendingCallWatcher* c) { answered(key, c); });
}

void DesktopNotifications::answered(quint64 key, QDBusPendingCallWatcher* call)
{
    call->deleteLater();
    const QDBusPendingReply<uint> reply = *call;
    const auto it = notices_.find(key);
    if (it == notices_.end() || it->id != 0)
        return; // closed meanwhile, or the answer to a change of text
    if (reply.isError()) {
        consoleLog(QStringLiteral("The desktop did not show a notification: %1").arg(reply.error().message()));
        notices_.erase(it);
        emit closed();
        return;
    }
    it->id = reply.value();
    keyOfId_.insert(it->id, key);
    if (it->closeOnAnswer)
        close(key);
    else if (it->changed)
        send(key, *it);
}

void DesktopNotifications::update(quint64 key, const QString& body)
{
    const auto it = notices_.find(key);
    if (it == notices_.end())
        return;
    it->body = body;
    if (it->id == 0)
        it->changed = true; // sent with the answer's id
    else
        send(key, *it);
}

void DesktopNotifications::close(quint64 key)
{
    const auto it = notices_.find(key);
    if (it == notices_.end())
        return;
    if (it->id == 0) {
        it->closeOnAnswer = true;
        return;
    }
    QDBusMessage m = QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("CloseNotification"));
    m << it->id;
    bus().send(m);
    keyOfId_.remove(it->id);
    notices_.erase(it);
}

void DesktopNotifications::onActionInvoked(uint id, const QString& actionKey)
{
    if (keyOfId_.contains(id))
        emit actionInvoked(actionKey);
}

void DesktopNotifications::onNotificationClosed(uint id, uint)
{
    const auto key = keyOfId_.find(id);
    if (key == keyOfId_.end())
        return;
    notices_.remove(*key);
    keyOfId_.erase(key);
    emit closed();
}

} // namespace platform
