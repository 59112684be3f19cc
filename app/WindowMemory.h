#pragma once
#include "app/CommandLine.h"

namespace platform {
class Window;
}

// What a desktop keeps of the app between runs, in the user defaults: the
// device's orientation (Ctrl+arrows) and the window's place and size.
namespace windowmemory {

// The orientation the app starts in: the command line's, else last run's,
// else upright.
int startOrientation(const Options& opts);
// Turns the device and places the window as they were last time; what the
// command line names wins. placeWindow is false where the window fills a
// device's or a VNC screen.
void restore(platform::Window* window, const Options& opts, bool placeWindow);
// Keeps the orientation at each turn, and the window's place and size when
// the app quits.
void keep(platform::Window* window, bool tall, bool placeWindow);

} // namespace windowmemory
