#include "platform/ui/BringToFront.h"

#include <QApplication>
#include <QWidget>

namespace platform {

void bringWindowToFront(QWidget* window)
{
    if (!window)
        return;
    if (window->isMinimized())
        window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    if (!window->isVisible())
        window->show();
    window->raise();
    window->activateWindow();
    // A window manager that keeps other programs from taking the focus
    // still shows the urgency hint.
    if (!window->isActiveWindow())
        QApplication::alert(window);
}

} // namespace platform
