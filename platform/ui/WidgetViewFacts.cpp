/*
 * Answers view-tree questions for the widget hierarchy: which window a widget belongs to, whether
 * it is hidden, how much of it shows inside its window, whether its window shows an alert, and how
 * to detach it. Each query first casts the QObject, and a non-widget gets a null, hidden or empty
 * answer; platform Views are asked through their own methods. The one instance is a function-local
 * static.
 */
#include "platform/ui/WidgetViewFacts.h"

#include "platform/ui/AlertView.h"
#include "platform/foundation/Application.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

#include <QWidget>

namespace platform {

const WidgetViewFacts& WidgetViewFacts::instance()
{
    static const WidgetViewFacts facts;
    return facts;
}

QObject* WidgetViewFacts::keyWindow() const { return Application::shared().keyWindow(); }

QObject* WidgetViewFacts::windowOf(const QObject* view) const
{
    const auto* w = qobject_cast<const QWidget*>(view);
    return w ? w->window() : nullptr;
}

bool WidgetViewFacts::isHidden(const QObject* view) const
{
    if (const auto* v = qobject_cast<const View*>(view))
        return v->isHidden();
    const auto* w = qobject_cast<const QWidget*>(view);
    return !w || w->isHidden();
}

std::optional<QRectF> WidgetViewFacts::visibleRectInWindow(const QObject* view) const
{
    const auto* w = qobject_cast<const QWidget*>(view);
    if (!w)
        return std::nullopt;
    // Every superview clips its subviews: walk up, clipping as we go.
    QRectF r = w->rect();
    // Each step moves the rect into the parent's coordinates and clips it to the parent: a
    // 100-wide child at x 80 in a 150-wide parent keeps only x 80 to 150.
    for (const QWidget* cur = w; !cur->isWindow(); cur = cur->parentWidget()) {
        r.translate(cur->pos());
        r = r.intersected(cur->parentWidget()->rect());
    }
    // A widget clipped away entirely counts as not visible.
    if (r.isEmpty())
        return std::nullopt;
    // In the points of the window's screen, as a view's frame is.
    return screenPointsFromPixels(w->window(), r);
}

bool WidgetViewFacts::showsAlert(const QObject* window) const
{
    if (!window)
        return false;
    // Alerts lie on the window's screen of points, inside the window.
    for (const AlertView* a : AlertView::visibleAlerts())
        if (a->parentWidget() && a->window() == window)
            return true;
    return false;
}

void WidgetViewFacts::removeFromSuperview(QObject* view) const
{
    if (auto* v = qobject_cast<View*>(view)) {
        v->removeFromSuperview();
    } else if (auto* w = qobject_cast<QWidget*>(view); w && w->parentWidget()) {
        // Plain widgets without a superview are left as they are.
        w->hide();
        w->setParent(nullptr);
    }
}

} // namespace platform
