#pragma once
#include <QString>

namespace platform {

// The desktop's low-memory warnings: each LowMemoryWarning signal of
// org.freedesktop.LowMemoryMonitor on the system bus becomes
// Application::receiveMemoryWarning() on the main thread. The subscription
// is made in the background and costs nothing while memory is plentiful;
// without the bus or the service nothing happens (a service that starts
// later is heard from then on).
class LowMemoryMonitor {
public:
    // Subscribes on the bus at `busAddress`, the system bus when empty.
    static void start(const QString& busAddress = {});
    // Ends the subscription (tests).
    static void stop();
    // Whether the subscription is in place (tests).
    static bool isListening();
    // Waits until earlier start and stop calls have taken effect (tests).
    static void settle();
};

} // namespace platform
