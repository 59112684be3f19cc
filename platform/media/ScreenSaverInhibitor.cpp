#include "platform/media/ScreenSaverInhibitor.h"

#include "platform/foundation/Application.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>

#include <atomic>

namespace platform {
namespace {

const QString kScreenSaverService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kScreenSaverPath = QStringLiteral("/org/freedesktop/ScreenSaver");
// Every call waits on the bus daemon, so all of them run on a queue of their
// own: a session bus slow to answer costs that queue its time, never the
// main thread's (the launch turns the inhibition on as the clock shows).
struct InhibitorState {
    std::shared_ptr<DispatchQueue> queue = DispatchQueue::createSerial(QStringLiteral("platform.screen-saver-inhibitor"));
    std::atomic<bool> holding{false};
    quint32 cookie = 0; // on the queue only
};

InhibitorState& inhibitorState()
{
    static InhibitorState s;
    return s;
}

// On the queue; the last wish wins, whatever came before it.
void follow(bool wanted)
{
    InhibitorState& s = inhibitorState();
    if (wanted == s.holding)
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return;
    if (!wanted) {
        QDBusMessage m = QDBusMessage::createMethodCall(kScreenSaverService, kScreenSaverPath, kScreenSaverService, QStringLiteral("UnInhibit"));
        m << s.cookie;
        bus.call(m);
        s.holding = false;
        return;
    }
    if (!bus.interface()->isServiceRegistered(kScreenSaverService).value())
        return;
    QDBusMessage m = QDBusMessage::createMethodCall(kScreenSaverService, kScreenSaverPath, kScreenSaverService, QStringLiteral("Inhibit"));
    m << QStringLiteral("alarmclock") << QStringLiteral("Showing the clock");
    const QDBusReply<quint32> reply = bus.call(m);
    if (!reply.isValid()) {
        consoleLog(QStringLiteral("Screen saver inhibit failed: %1").arg(reply.error().message()));
        return;
    }
    s.cookie = reply.value();
    s.holding = true;
}

void request(bool wanted)
{
    inhibitorState().queue->async([wanted] { follow(wanted); });
}

} // namespace

void ScreenSaverInhibitor::install(Application& app)
{
    app.setIdleTimerHandler([](bool disabled) { request(disabled); });
    if (app.isIdleTimerEffectivelyDisabled())
        request(true);
}

bool ScreenSaverInhibitor::isInhibiting() { return inhibitorState().holding; }

} // namespace platform
