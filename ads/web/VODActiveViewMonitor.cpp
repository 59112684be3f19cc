#include "ads/web/VODActiveViewMonitor.h"

VODActiveViewMonitor::VODActiveViewMonitor(QWidget* monitoredView) : view_(monitoredView) {}

void VODActiveViewMonitor::sample()
{
    ++samples_;
    visible_ = false;
    visibleBounds_ = QRectF();
    if (!view_ || !view_->isVisible())
        return;
    QWidget* window = view_->window();
    if (!window || window == view_.data())
        return;
    const QRectF inWindow(view_->mapTo(window, QPoint(0, 0)), QSizeF(view_->size()));
    visibleBounds_ = inWindow.intersected(QRectF(window->rect()));
    visible_ = !visibleBounds_.isEmpty();
}
