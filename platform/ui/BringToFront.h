#pragma once

class QWidget;

namespace platform {

// Shows a window to the person: restored if minimised (its full-screen or
// maximised state kept), raised and activated where the window manager
// allows it, and otherwise marked as wanting attention.
void bringWindowToFront(QWidget* window);

} // namespace platform
