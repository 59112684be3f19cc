#pragma once
#include <QString>

#include <functional>

namespace platform {

class Application;

// Carries the application's idle-timer flag to the desktop: while the flag
// is set the screen saver and screen locking are inhibited through
// org.freedesktop.ScreenSaver on the session bus (a bus set aside at start
// once it answers), asked again whenever that service appears or changes
// hands. While no such inhibition is held, X's
// own screen saver is suspended where the app runs on X11. Clearing the
// flag releases both. Nothing here waits on the bus.
class ScreenSaverInhibitor {
public:
    // Suspends (true) or resumes (false) the X server's own screen saver.
    using XSuspend = std::function<void(bool suspend)>;

    // Follows `app`'s flag on the session bus, or on the bus at `busAddress`
    // (tests), and holds X's screen saver off through `x` (none: no X).
    static void install(Application& app, const QString& busAddress = {}, XSuspend x = xScreenSaverSuspend());
    // Releases what is held and stops following the flag (tests).
    static void uninstall();
    // Whether the service's comings and goings are followed on the bus now
    // (tests).
    static bool isFollowingTheService();
    // Whether the service's inhibition is held now (tests, diagnostics).
    static bool isInhibiting();
    // Whether X's screen saver is suspended now (tests, diagnostics).
    static bool isSuspendingX();
    // The XScreenSaverSuspend request on the app's X display, from libXss
    // loaded at run time; none where the app does not run on X11 or the
    // library or the server's extension is missing.
    static XSuspend xScreenSaverSuspend();
};

} // namespace platform
