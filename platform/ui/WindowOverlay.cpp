#include "platform/ui/WindowOverlay.h"

#include "platform/ui/View.h"
#include "platform/ui/Window.h"

#include <QEvent>
#include <QMouseEvent>

namespace platform {

void WindowOverlay::attachTo(QWidget* window)
{
    window = screenOf(window);
    if (!window || window == this || parentWidget() == window)
        return;
    if (parentWidget())
        parentWidget()->removeEventFilter(this);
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

QSize WindowOverlay::pointSize() const
{
    const double s = View::pointScale();
    return QSize(qRound(width() / s), qRound(height() / s));
}

QPoint WindowOverlay::pointsFromEvent(const QMouseEvent* e) { return View::pointsFromPixels(e->position()).toPoint(); }

} // namespace platform
