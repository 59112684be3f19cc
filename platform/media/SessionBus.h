#pragma once
#include <functional>

class QDBusConnection;
class QObject;

namespace platform {

// The desktop's session bus. Qt's D-Bus sets every connection up on one
// thread of its own while the caller waits, on any thread: a session bus
// daemon that takes a connection and does not answer (stopped, hung) holds
// up every connection of the process, the system bus's too, for as long as
// it is silent. Window accessibility and input methods ask it on the main
// thread, each call waiting up to 25 seconds: they would hold up a launch
// that way, and the alarms due meanwhile with it.
class SessionBus {
public:
    // Asks the session bus (DBUS_SESSION_BUS_ADDRESS or, without it, the
    // socket "bus" in XDG_RUNTIME_DIR, as D-Bus finds it) to begin a handshake
    // and, once it is taken, to answer the first call of a connection and
    // the question window accessibility asks first; waits at most timeoutMs
    // for the answers. Call it before anything uses D-Bus and before other
    // threads run. A bus that does not answer is set aside: Qt's own users
    // (window accessibility, input methods) find no session bus for this
    // run, at once, and the platform's connection (connection()) is asked
    // again later. False then. Processes started from here get the address
    // back, and ask again.
    static bool setAsideIfSilent(int timeoutMs = 2000);

    enum class State {
        Asking, // being connected
        Up, // connection() is connected
        None, // none; or one that does not answer, asked again until it does
    };
    // The platform's own connection to the session bus (desktop
    // notifications, the screen saver), made off the main thread, and only
    // once the bus answers: nothing here waits on it. The first call starts
    // it. Main thread only.
    static State state();
    // Up: the connection; otherwise a disconnected one.
    static QDBusConnection connection();
    // Calls `changed` on the main thread after each change of state(), for
    // as long as `context` lives.
    static void onChange(QObject* context, std::function<void()> changed);
};

} // namespace platform
