#include "platform/media/ScreenSaverInhibitor.h"

#include "platform/foundation/Application.h"
#include "platform/foundation/Log.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace platform {
namespace {

const QString kScreenSaverService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kScreenSaverPath = QStringLiteral("/org/freedesktop/ScreenSaver");

struct InhibitorState {
    quint32 cookie = 0;
    bool holding = false;
    bool wanted = false;
};

InhibitorState& inhibitorState()
{
    static InhibitorState s;
    return s;
}

bool serviceAvailable()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return false;
    return bus.interface()->isServiceRegistered(kScreenSaverService).value();
}

void release()
{
    InhibitorState& s = inhibitorState();
    if (!s.holding)
        return;
    s.holding = false;
    QDBusMessage m = QDBusMessage::createMethodCall(kScreenSaverService, kScreenSaverPath, kScreenSaverService, QStringLiteral("UnInhibit"));
    m << s.cookie;
    QDBusConnection::sessionBus().asyncCall(m);
}

void inhibit()
{
    if (inhibitorState().holding || !serviceAvailable())
        return;
    QDBusMessage m = QDBusMessage::createMethodCall(kScreenSaverService, kScreenSaverPath, kScreenSaverService, QStringLiteral("Inhibit"));
    m << QStringLiteral("alarmclock") << QStringLiteral("Showing the clock");
    // Asynchronous: a slow desktop must not hold up the clock.
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(m));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [](QDBusPendingCallWatcher* w) {
        QDBusPendingReply<quint32> reply = *w;
        w->deleteLater();
        if (reply.isError()) {
            consoleLog(QStringLiteral("Screen saver inhibit failed: %1").arg(reply.error().message()));
            return;
        }
        InhibitorState& s = inhibitorState();
        s.cookie = reply.value();
        s.holding = true;
        if (!s.wanted) // the flag was cleared while the call was on its way
            release();
    });
}

} // namespace

void ScreenSaverInhibitor::install(Application& app)
{
    app.setIdleTimerHandler([](bool disabled) {
        inhibitorState().wanted = disabled;
        if (disabled)
            inhibit();
        else
            release();
    });
    if (app.isIdleTimerEffectivelyDisabled()) {
        inhibitorState().wanted = true;
        inhibit();
    }
}

bool ScreenSaverInhibitor::isInhibiting() { return inhibitorState().holding; }

} // namespace platform
