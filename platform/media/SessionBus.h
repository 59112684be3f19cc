#pragma once

namespace platform {

// The desktop's session bus as a process finds it at its start. Qt's D-Bus
// sets every connection up on one thread of its own while the caller waits,
// on any thread: a session bus daemon that takes a connection and does not
// answer (stopped, hung) holds up every connection of the process, the
// system bus's too, for 25 seconds a call. Window accessibility, the sensors
// and the screen saver would hold up a launch that way, and the alarms due
// meanwhile with it.
class SessionBus {
public:
    // Asks the session bus (DBUS_SESSION_BUS_ADDRESS) to begin a handshake
    // and, once it is taken, makes the first call of a connection; waits at
    // most timeoutMs for the answers to both. Call it before anything uses
    // D-Bus. A bus that does not answer is set aside for this process:
    // the desktop services find no session bus, at once. False then.
    // Processes started from here get the address back, and ask again.
    static bool setAsideIfSilent(int timeoutMs = 2000);
};

} // namespace platform
