#include "platform/ui/KeyboardNavigation.h"

#include "platform/ui/Button.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TableView.h"
#include "platform/ui/Toolbar.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowOverlay.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>

#include <algorithm>
#include <optional>

namespace platform {
namespace {

TableView* tableOf(const QWidget* w)
{
    for (QWidget* p = w ? w->parentWidget() : nullptr; p; p = p->parentWidget())
        if (auto* t = qobject_cast<TableView*>(p))
            return t;
    return nullptr;
}

TableViewCell* cellOf(QWidget* w)
{
    for (; w; w = w->parentWidget())
        if (auto* c = qobject_cast<TableViewCell*>(w))
            return c;
    return nullptr;
}

bool takesFocus(QWidget* w)
{
    if (auto* cell = qobject_cast<TableViewCell*>(w)) {
        TableView* t = tableOf(cell);
        return t && cell->selectionStyle() != TableViewCell::SelectionStyleNone && t->allowsSelection() &&
               (!t->isEditing() || t->allowsSelectionDuringEditing());
    }
    if (auto* v = qobject_cast<View*>(w))
        return v->acceptsKeyboardFocus();
    return (w->focusPolicy() & Qt::TabFocus) && qobject_cast<View*>(w->parentWidget()); // a text field's editor
}

// The part of the widget the screen shows (screen pixels), empty where
// something between cuts it off or a view on the way is see-through or
// takes no touches.
QRect shownRect(QWidget* w, QWidget* screen)
{
    QRect r = w->rect();
    for (QWidget* p = w; p != screen; p = p->parentWidget()) {
        if (!p->parentWidget())
            return {};
        if (auto* v = qobject_cast<View*>(p); v && (!v->isUserInteractionEnabled() || v->alpha() <= 0.01))
            return {};
        r.translate(p->pos());
        r &= p->parentWidget()->rect();
        if (r.isEmpty())
            return {};
    }
    return r;
}

// The alert or sheet on top of the screen, if one shows.
WindowOverlay* overlayOn(QWidget* screen)
{
    const QObjectList& children = screen->children();
    for (auto it = children.crbegin(); it != children.crend(); ++it)
        if (auto* o = qobject_cast<WindowOverlay*>(*it); o && o->isVisible())
            return o;
    return nullptr;
}

// Keys for the screens of points only: a web page in an ad keeps its own.
bool onScreenOfPoints(QWidget* w)
{
    if (qobject_cast<Window*>(w))
        return true;
    if (qobject_cast<View*>(w) || qobject_cast<WindowOverlay*>(w))
        return true;
    return qobject_cast<QLineEdit*>(w) && qobject_cast<View*>(w->parentWidget());
}

std::optional<IndexPath> neighbourRow(TableView* t, const IndexPath& ip, int step)
{
    IndexPath n = ip;
    n.row += step;
    while (n.section >= 0 && n.section < t->numberOfSections()) {
        if (n.row >= 0 && n.row < t->numberOfRowsInSection(n.section))
            return n;
        n.section += step;
        if (n.section < 0 || n.section >= t->numberOfSections())
            break;
        n.row = step > 0 ? 0 : t->numberOfRowsInSection(n.section) - 1;
    }
    return std::nullopt;
}

// The row shows whole, with a sliver of each neighbour where there is room,
// so that Tab can go on to the rows beyond.
void revealRow(TableView* t, const IndexPath& ip)
{
    const QRectF r = t->rectForRowAtIndexPath(ip);
    const double h = t->bounds().height();
    const double margin = std::clamp((h - r.height()) / 2, 0.0, 8.0);
    const double y = t->contentOffset().y();
    const double top = r.top() - margin, bottom = r.bottom() + margin;
    if (top < y)
        t->setContentOffset(QPointF(0, std::max(0.0, top)));
    else if (bottom > y + h)
        t->setContentOffset(QPointF(0, std::min(bottom - h, std::max(0.0, t->contentSize().height() - h))));
}

class Navigator : public QObject {
public:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (e->type() != QEvent::KeyPress || !o->isWidgetType())
            return false;
        auto* w = static_cast<QWidget*>(o);
        if (!onScreenOfPoints(w))
            return false;
        QWidget* screen = screenOf(w);
        if (!screen)
            return false;
        auto* key = static_cast<QKeyEvent*>(e);
        if (WindowOverlay* overlay = overlayOn(screen)) {
            if (w == overlay)
                return false;
            QCoreApplication::sendEvent(overlay, key);
            return true;
        }
        const Qt::KeyboardModifiers mods = key->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier);
        if (mods != Qt::NoModifier)
            return false;
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            // The window's own focus: the application's may lag while the
            // window is not active.
            QWidget* from = w->window()->focusWidget();
            if (!from || screenOf(from) != screen)
                from = w;
            moveKeyboardFocus(from, key->key() == Qt::Key_Tab && !(key->modifiers() & Qt::ShiftModifier));
            return true;
        }
        if (key->key() == Qt::Key_Escape)
            return leaveScreenByKeyboard(screen);
        return false;
    }
};

} // namespace

void installKeyboardNavigation()
{
    static Navigator* navigator = nullptr;
    if (navigator || !QCoreApplication::instance())
        return;
    navigator = new Navigator;
    navigator->setParent(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(navigator);
}

bool isActivationKey(const QKeyEvent* e)
{
    if ((e->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return false;
    return e->key() == Qt::Key_Space || e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
}

QList<QWidget*> keyboardFocusChain(QWidget* screen)
{
    struct Entry {
        QWidget* widget;
        QRect rect;
    };
    QList<Entry> found;
    if (!screen)
        return {};
    for (QWidget* w : screen->findChildren<QWidget*>()) {
        if (!w->isVisible() || !w->isEnabled() || w->isWindow() || !takesFocus(w))
            continue;
        // Ordered by where it lies, not by the part shown: a row cut off at
        // the table's top still comes before the rows below it.
        if (!shownRect(w, screen).isEmpty())
            found.append({w, QRect(w->mapTo(screen, QPoint(0, 0)), w->size())});
    }
    // Lines of about a third of a row: a switch sits on its row's line.
    const int line = std::max(1, qRound(14 * View::pointScale()));
    std::stable_sort(found.begin(), found.end(), [line](const Entry& a, const Entry& b) {
        const int la = a.rect.top() / line, lb = b.rect.top() / line;
        return la != lb ? la < lb : a.rect.left() < b.rect.left();
    });
    QList<QWidget*> chain;
    for (const Entry& e : found)
        chain.append(e.widget);
    return chain;
}

void focusByKeyboard(QWidget* widget)
{
    if (!widget)
        return;
    if (TableViewCell* cell = cellOf(widget))
        if (TableView* t = tableOf(cell))
            if (const auto ip = t->indexPathForCell(cell))
                revealRow(t, *ip);
    widget->setFocus(Qt::TabFocusReason);
}

QWidget* moveKeyboardFocus(QWidget* from, bool forward)
{
    QWidget* screen = screenOf(from);
    const QList<QWidget*> chain = keyboardFocusChain(screen);
    if (chain.isEmpty())
        return nullptr;
    const qsizetype at = chain.indexOf(from);
    QWidget* to = nullptr;
    if (at < 0)
        to = forward ? chain.first() : chain.last();
    else
        to = chain[(at + (forward ? 1 : chain.size() - 1)) % chain.size()];
    focusByKeyboard(to);
    return to;
}

bool leaveScreenByKeyboard(QWidget* screen)
{
    if (!screen)
        return false;
    // The bar of the screen on top: presented screens lie above the rest,
    // and a covered one is hidden.
    const QList<NavigationBar*> bars = screen->findChildren<NavigationBar*>();
    for (auto it = bars.crbegin(); it != bars.crend(); ++it) {
        NavigationBar* bar = *it;
        if (!bar->isVisible() || shownRect(bar, screen).isEmpty())
            continue;
        Button* leave = bar->leftButton();
        if (leave && leave->isVisible() && leave->isEnabled()) {
            leave->sendActionsForControlEvents(Button::TouchUpInside);
            return true;
        }
    }
    const QList<Toolbar*> toolbars = screen->findChildren<Toolbar*>();
    for (auto it = toolbars.crbegin(); it != toolbars.crend(); ++it) {
        if (!(*it)->isVisible() || shownRect(*it, screen).isEmpty())
            continue;
        for (BarButtonItem* item : (*it)->items())
            if (item && item->systemItem() == BarButtonItem::SystemItemDone && item->isEnabled()) {
                item->trigger();
                return true;
            }
    }
    return false;
}

// Up and Down on a focused row: the row before or after, scrolled in.
bool focusNeighbourRow(TableViewCell* cell, int step)
{
    TableView* t = tableOf(cell);
    const auto ip = t ? t->indexPathForCell(cell) : std::nullopt;
    if (!ip)
        return false;
    const auto next = neighbourRow(t, *ip, step);
    if (!next)
        return false;
    revealRow(t, *next);
    TableViewCell* c = t->cellForRowAtIndexPath(*next);
    if (!c)
        return false;
    c->setFocus(Qt::TabFocusReason);
    return true;
}

} // namespace platform
