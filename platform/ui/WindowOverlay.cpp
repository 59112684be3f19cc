#include "platform/ui/WindowOverlay.h"

#include <QEvent>

namespace platform {

void WindowOverlay::attachTo(QWidget* window)
{
    if (!window || window == this || parentWidget() == window)
        return;
    setParent(window);
    setGeometry(window->rect());
    window->installEventFilter(this);
    raise();
    QWidget::show();
}

bool WindowOverlay::eventFilter(QObject* o, QEvent* e)
{
    if (e->type() == QEvent::Resize && parentWidget() == o)
        setGeometry(parentWidget()->rect());
    return false;
}

} // namespace platform
