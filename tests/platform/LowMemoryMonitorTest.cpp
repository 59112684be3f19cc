// The desktop's low-memory warnings, from a stand-in service on a private bus.
#include "platform/foundation/Application.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/media/LowMemoryMonitor.h"

#include "tests/common/PrivateDBus.h"
#include "tests/common/TestSupport.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>

#include <gtest/gtest.h>

namespace {

using platform::Application;
using platform::LowMemoryMonitor;

// The bus name the warnings must come from; the test registers it on the private bus only after
// the monitor is listening.
const QString kService = QStringLiteral("org.freedesktop.LowMemoryMonitor");

// Builds a LowMemoryWarning signal carrying one byte, the level; the test sends 50 and 255.
QDBusMessage warning(uchar level)
{
    QDBusMessage m = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/LowMemoryMonitor"), kService,
                                                QStringLiteral("LowMemoryWarning"));
    m << QVariant::fromValue(level);
    return m;
}

// Everything the connection sent before has reached the bus daemon.
void roundTrip(QDBusConnection& bus) { bus.interface()->serviceOwner(QStringLiteral("org.freedesktop.DBus")); }

// Counts memory-warning notifications on the default center while it lives, and records whether
// every one arrived on the main thread. The observer is keyed on this object, so the destructor
// removes exactly it.
struct Warnings {
    Warnings()
    {
        platform::NotificationCenter::defaultCenter().addObserver(
            this, Application::DidReceiveMemoryWarningNotification, [this](const platform::Notification&) {
                ++count;
                // Once any delivery comes off the main thread, this stays false.
                onMainThread = onMainThread && platform::DispatchQueue::isMainThread();
            });
    }
    ~Warnings() { platform::NotificationCenter::defaultCenter().removeObserver(this); }
    int count = 0;
    bool onMainThread = true;
};

TEST(LowMemoryMonitor, TheServicesWarningsReachTheAppOnTheMainThread)
{
    testsupport::PrivateDBus dbus(QStringLiteral("low-memory-service"));
    ASSERT_TRUE(dbus.ok()) << qPrintable(dbus.failure());
    Application::resetSharedInstance();
    Warnings warnings;

    // Subscribed before the service runs: it is heard once it starts.
    LowMemoryMonitor::start(dbus.address());
    // Waiting for the subscription first is what makes the registration below come after the
    // monitor started.
    ASSERT_TRUE(testsupport::waitUntil([] { return LowMemoryMonitor::isListening(); }));
    ASSERT_TRUE(dbus.bus().registerService(kService));
    dbus.bus().send(warning(50));
    ASSERT_TRUE(testsupport::waitUntil([&] { return warnings.count == 1; }));
    EXPECT_TRUE(warnings.onMainThread);

    // The same signal from another peer on the bus is not the service's.
    {
        QDBusConnection other = QDBusConnection::connectToBus(dbus.address(), QStringLiteral("low-memory-other"));
        // Same signal and level, but from a peer that does not own the service name, so the
        // monitor must ignore it.
        other.send(warning(255));
        // The stray signal reaches the daemon before the connection closes, so it is queued ahead
        // of the owner's next signal.
        roundTrip(other);
        QDBusConnection::disconnectFromBus(QStringLiteral("low-memory-other"));
    }
    // The owner's signal is sent after the stray one. Once count reaches 2, flushing events and
    // checking for exactly 2 shows that the stray added nothing.
    dbus.bus().send(warning(255));
    ASSERT_TRUE(testsupport::waitUntil([&] { return warnings.count >= 2; }));
    testsupport::flushEvents();
    EXPECT_EQ(warnings.count, 2);

    LowMemoryMonitor::stop();
    LowMemoryMonitor::settle();
    // isListening is checked only after settle() returns.
    EXPECT_FALSE(LowMemoryMonitor::isListening());
    Application::resetSharedInstance();
}

TEST(LowMemoryMonitor, WithoutABusNothingHappensQuietly)
{
    // Static so the capture-less lambda can reach it; only a lambda without captures converts to
    // the QtMessageHandler function pointer.
    static QStringList messages;
    messages.clear();
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) { messages << text; });
    // The socket path does not exist, so the connection cannot be made.
    LowMemoryMonitor::start(QStringLiteral("unix:path=/nonexistent/low-memory-bus"));
    LowMemoryMonitor::settle();
    qInstallMessageHandler(previous);
    EXPECT_FALSE(LowMemoryMonitor::isListening());
    // The failure must produce no Qt log message at all.
    EXPECT_TRUE(messages.isEmpty()) << qPrintable(messages.join(QLatin1Char('\n')));
}

} // namespace
