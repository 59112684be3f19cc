#include "platform/media/ScreenSaverInhibitor.h"

#include "platform/foundation/Application.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/media/SessionBus.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>

#include <dlfcn.h>

#include <optional>

namespace platform {
namespace {

const QString kScreenSaverService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kScreenSaverPath = QStringLiteral("/org/freedesktop/ScreenSaver");
const QString kBusDaemonService = QStringLiteral("org.freedesktop.DBus");
const QString kBusDaemonPath = QStringLiteral("/org/freedesktop/DBus");
const QString kScreenSaverConnection = QStringLiteral("platform-screen-saver");

// Hears the bus say that the service changed hands; lives on the main thread.
class ScreenSaverOwnerWatch : public QObject {
    Q_OBJECT
public slots:
    void nameOwnerChanged(const QString& name, const QString& oldOwner, const QString& newOwner);
};

struct InhibitorState {
    std::shared_ptr<DispatchQueue> queue = DispatchQueue::createSerial(QStringLiteral("platform.screen-saver"));
    ScreenSaverOwnerWatch* watch = nullptr; // made once, before the queue first uses it
    // Touched on the queue only.
    bool privateBus = false;
    bool subscribed = false;
    std::optional<QDBusConnection> subscribedBus; // while subscribed
    // Main thread only. A new install, or a new owner of the service, makes
    // the answers to earlier calls stale.
    quint64 installs = 0;
    quint64 owners = 0;
    bool followsSessionBus = false; // for the process, once installed on it
    bool onSessionBus = false; // installed on it
    bool sessionBusTaken = false; // by this install
    bool connected = false;
    std::optional<QDBusConnection> bus; // once connected
    bool following = false; // connected, and the bus said whether the service is there
    ScreenSaverInhibitor::XSuspend x;
    bool wanted = false;
    bool serviceUp = false;
    bool asking = false;
    bool refused = false; // this owner answered Inhibit with an error: not asked again
    bool holding = false;
    quint32 cookie = 0;
    bool xSuspended = false;
};

InhibitorState& inhibitorState()
{
    static InhibitorState s;
    return s;
}

// Main thread, once connected. Held, never looked up by name: a lookup
// waits while any connection of the process is being made.
QDBusConnection screenSaverBus(const InhibitorState& s)
{
    return *s.bus;
}

void sendUnInhibit(const QDBusConnection& bus, quint32 cookie)
{
    QDBusMessage m =
        QDBusMessage::createMethodCall(kScreenSaverService, kScreenSaverPath, kScreenSaverService, QStringLiteral("UnInhibit"));
    m << cookie;
    bus.asyncCall(m);
}

void updateScreenSaver(InhibitorState& s);

void inhibit(InhibitorState& s)
{
    s.asking = true;
    QDBusMessage m =
        QDBusMessage::createMethodCall(kScreenSaverService, kScreenSaverPath, kScreenSaverService, QStringLiteral("Inhibit"));
    m << QStringLiteral("alarmclock") << QStringLiteral("Showing the clock");
    const QDBusConnection bus = screenSaverBus(s);
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(m));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished,
                     [bus, installs = s.installs, owners = s.owners](QDBusPendingCallWatcher* w) {
                         w->deleteLater();
                         const QDBusPendingReply<quint32> reply = *w;
                         InhibitorState& s = inhibitorState();
                         if (installs != s.installs) {
                             if (!reply.isError()) // nobody follows this bus any more
                                 sendUnInhibit(bus, reply.value());
                             return;
                         }
                         if (owners != s.owners) // the owner asked has gone, and its inhibition with it
                             return;
                         s.asking = false;
                         if (reply.isError()) {
                             s.refused = true;
                             consoleLog(QStringLiteral("Screen saver inhibit failed: %1").arg(reply.error().message()));
                         } else {
                             s.holding = true;
                             s.cookie = reply.value();
                         }
                         updateScreenSaver(s);
                     });
}

void updateScreenSaver(InhibitorState& s)
{
    if (s.wanted && s.connected && s.serviceUp && !s.holding && !s.asking && !s.refused)
        inhibit(s);
    if (!s.wanted && s.holding) {
        s.holding = false;
        sendUnInhibit(screenSaverBus(s), s.cookie);
    }
    // X's own blanking is held off for as long as no inhibition is.
    const bool suspendX = s.wanted && !s.holding && s.x;
    if (suspendX != s.xSuspended) {
        s.x(suspendX);
        s.xSuspended = suspendX;
    }
}

void askWhetherTheServiceIsUp(InhibitorState& s)
{
    QDBusMessage m = QDBusMessage::createMethodCall(kBusDaemonService, kBusDaemonPath, kBusDaemonService, QStringLiteral("NameHasOwner"));
    m << kScreenSaverService;
    auto* watcher = new QDBusPendingCallWatcher(screenSaverBus(s).asyncCall(m));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished,
                     [installs = s.installs, owners = s.owners](QDBusPendingCallWatcher* w) {
                         w->deleteLater();
                         const QDBusPendingReply<bool> reply = *w;
                         InhibitorState& s = inhibitorState();
                         if (installs != s.installs)
                             return;
                         s.following = true;
                         // A change of owner heard since is newer news.
                         if (owners != s.owners || reply.isError() || !reply.value())
                             return;
                         s.serviceUp = true;
                         updateScreenSaver(s);
                     });
}

// On the queue.
void unsubscribeScreenSaver(InhibitorState& s)
{
    if (!s.subscribed)
        return;
    s.subscribed = false;
    s.subscribedBus->disconnect(kBusDaemonService, kBusDaemonPath, kBusDaemonService, QStringLiteral("NameOwnerChanged"),
                                QStringList{kScreenSaverService}, QString(), s.watch,
                                SLOT(nameOwnerChanged(QString, QString, QString)));
    s.subscribedBus.reset();
    if (s.privateBus)
        QDBusConnection::disconnectFromBus(kScreenSaverConnection);
}

// On the queue: subscribing waits on the bus daemon. Watching the name
// first, then asking whether it has an owner, misses no service that
// appears in between.
void subscribeScreenSaver(InhibitorState& s, QDBusConnection bus, bool privateBus, quint64 installs)
{
    unsubscribeScreenSaver(s);
    s.privateBus = privateBus;
    s.subscribed = bus.isConnected() &&
                   bus.connect(kBusDaemonService, kBusDaemonPath, kBusDaemonService, QStringLiteral("NameOwnerChanged"),
                               QStringList{kScreenSaverService}, QString(), s.watch,
                               SLOT(nameOwnerChanged(QString, QString, QString)));
    if (!s.subscribed) {
        if (privateBus)
            QDBusConnection::disconnectFromBus(kScreenSaverConnection);
        return;
    }
    s.subscribedBus = bus;
    DispatchQueue::main().async([installs, bus] {
        InhibitorState& s = inhibitorState();
        if (installs != s.installs)
            return;
        s.bus = bus;
        s.connected = true;
        askWhetherTheServiceIsUp(s);
    });
}

// Main thread: the session bus, once it is up (a bus set aside comes back
// when it answers).
void takeSessionBus(InhibitorState& s)
{
    if (!s.onSessionBus || s.sessionBusTaken || SessionBus::state() != SessionBus::State::Up)
        return;
    s.sessionBusTaken = true;
    s.queue->async([&s, bus = SessionBus::connection(), installs = s.installs] { subscribeScreenSaver(s, bus, false, installs); });
}

} // namespace

void ScreenSaverOwnerWatch::nameOwnerChanged(const QString& name, const QString&, const QString& newOwner)
{
    if (name != kScreenSaverService)
        return;
    InhibitorState& s = inhibitorState();
    // What the old owner held went with it; a new one is asked afresh.
    ++s.owners;
    s.asking = s.refused = s.holding = false;
    s.serviceUp = !newOwner.isEmpty();
    updateScreenSaver(s);
}

void ScreenSaverInhibitor::install(Application& app, const QString& busAddress, XSuspend x)
{
    uninstall();
    InhibitorState& s = inhibitorState();
    if (!s.watch)
        s.watch = new ScreenSaverOwnerWatch; // the process's, like the bus
    const quint64 installs = ++s.installs;
    s.x = std::move(x);
    s.wanted = app.isIdleTimerEffectivelyDisabled();
    app.setIdleTimerHandler([installs](bool disabled) {
        InhibitorState& s = inhibitorState();
        if (installs != s.installs)
            return;
        s.wanted = disabled;
        updateScreenSaver(s);
    });
    // Connecting waits on the bus daemon: not on the main thread.
    if (busAddress.isEmpty()) {
        s.onSessionBus = true;
        if (!s.followsSessionBus) {
            s.followsSessionBus = true;
            SessionBus::onChange(s.watch, [] { takeSessionBus(inhibitorState()); });
        }
        takeSessionBus(s);
    } else {
        s.queue->async([&s, busAddress, installs] {
            unsubscribeScreenSaver(s); // the name is free for this bus
            subscribeScreenSaver(s, QDBusConnection::connectToBus(busAddress, kScreenSaverConnection), true, installs);
        });
    }
    updateScreenSaver(s);
}

void ScreenSaverInhibitor::uninstall()
{
    InhibitorState& s = inhibitorState();
    s.wanted = false;
    updateScreenSaver(s);
    ++s.installs;
    s.connected = s.following = s.serviceUp = s.asking = s.refused = false;
    s.onSessionBus = s.sessionBusTaken = false;
    s.bus.reset();
    s.x = nullptr;
    s.queue->async([&s] { unsubscribeScreenSaver(s); });
}

bool ScreenSaverInhibitor::isFollowingTheService() { return inhibitorState().following; }

bool ScreenSaverInhibitor::isInhibiting() { return inhibitorState().holding; }

bool ScreenSaverInhibitor::isSuspendingX() { return inhibitorState().xSuspended; }

ScreenSaverInhibitor::XSuspend ScreenSaverInhibitor::xScreenSaverSuspend()
{
#if QT_CONFIG(xcb)
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display* display = x11 ? x11->display() : nullptr;
    if (!display)
        return {};
    // Loaded, not linked: the app also runs where there is no X at all.
    void* xss = dlopen("libXss.so.1", RTLD_NOW | RTLD_LOCAL);
    void* xlib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    using QueryExtension = int (*)(Display*, int*, int*);
    using Suspend = void (*)(Display*, int);
    using Flush = int (*)(Display*);
    const auto query = xss ? reinterpret_cast<QueryExtension>(dlsym(xss, "XScreenSaverQueryExtension")) : nullptr;
    const auto suspend = xss ? reinterpret_cast<Suspend>(dlsym(xss, "XScreenSaverSuspend")) : nullptr;
    const auto flush = xlib ? reinterpret_cast<Flush>(dlsym(xlib, "XFlush")) : nullptr;
    int events = 0, errors = 0;
    if (!query || !suspend || !flush || !query(display, &events, &errors)) {
        consoleLog(QStringLiteral("X's screen saver cannot be held off: %1")
                       .arg(xss ? QStringLiteral("the X server has no screen-saver extension")
                                : QStringLiteral("libXss.so.1 is missing (Debian package libxss1)")));
        return {};
    }
    return [display, suspend, flush](bool on) {
        suspend(display, on ? 1 : 0);
        flush(display); // Xlib keeps requests until flushed; Qt flushes only its own
    };
#else
    return {};
#endif
}

} // namespace platform

#include "ScreenSaverInhibitor.moc"
