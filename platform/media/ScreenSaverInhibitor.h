#pragma once
#include <QString>

namespace platform {

class Application;

// Carries the application's idle-timer flag to the desktop: while the flag
// is set the screen saver and screen locking are inhibited through
// org.freedesktop.ScreenSaver on the session bus, where there is one.
// Without a bus or that service the flag is kept and nothing else happens.
class ScreenSaverInhibitor {
public:
    static void install(Application& app);
    // Whether an inhibition is held now (tests, diagnostics).
    static bool isInhibiting();
};

} // namespace platform
