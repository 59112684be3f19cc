#include "platform/media/LowMemoryMonitor.h"

#include "platform/foundation/Application.h"
#include "platform/foundation/Dispatch.h"

#include <QDBusConnection>
#include <QPointer>

#include <atomic>

namespace platform {
namespace {

const QString kService = QStringLiteral("org.freedesktop.LowMemoryMonitor");
const QString kPath = QStringLiteral("/org/freedesktop/LowMemoryMonitor");
const QString kSignal = QStringLiteral("LowMemoryWarning");
const QString kConnectionName = QStringLiteral("platform-low-memory-monitor");

// Lives on the main thread, so the bus delivers the warnings there.
class WarningReceiver : public QObject {
    Q_OBJECT
public slots:
    void lowMemoryWarning(uchar /*level*/) { Application::shared().receiveMemoryWarning(); }
};

struct State {
    std::shared_ptr<DispatchQueue> queue = DispatchQueue::createSerial(QStringLiteral("platform.low-memory-monitor"));
    QPointer<WarningReceiver> receiver;
    std::atomic<bool> listening{false};
    // Touched on the queue only.
    QString address;
    bool privateBus = false;
};

State& state()
{
    static State s;
    return s;
}

QDBusConnection bus(const State& s)
{
    return s.privateBus ? QDBusConnection(kConnectionName) : QDBusConnection::systemBus();
}

// On the queue.
void unsubscribe(State& s)
{
    if (!s.listening.exchange(false))
        return;
    bus(s).disconnect(kService, kPath, kService, kSignal, s.receiver, SLOT(lowMemoryWarning(uchar)));
    if (s.privateBus)
        QDBusConnection::disconnectFromBus(kConnectionName);
}

} // namespace

void LowMemoryMonitor::start(const QString& busAddress)
{
    State& s = state();
    if (!s.receiver)
        s.receiver = new WarningReceiver; // the process's, like the bus
    WarningReceiver* receiver = s.receiver;
    // Connecting and subscribing wait on the bus daemon: not on the main thread.
    s.queue->async([&s, receiver, busAddress] {
        unsubscribe(s);
        s.privateBus = !busAddress.isEmpty();
        QDBusConnection connection =
            s.privateBus ? QDBusConnection::connectToBus(busAddress, kConnectionName) : QDBusConnection::systemBus();
        // Naming the service makes the bus deliver only its owner's signals,
        // and follows the service when it starts later.
        if (connection.isConnected() &&
            connection.connect(kService, kPath, kService, kSignal, receiver, SLOT(lowMemoryWarning(uchar))))
            s.listening = true;
        else if (s.privateBus)
            QDBusConnection::disconnectFromBus(kConnectionName);
    });
}

void LowMemoryMonitor::stop()
{
    State& s = state();
    s.queue->async([&s] { unsubscribe(s); });
}

bool LowMemoryMonitor::isListening() { return state().listening; }

void LowMemoryMonitor::settle()
{
    state().queue->sync([] {});
}

} // namespace platform

#include "LowMemoryMonitor.moc"
