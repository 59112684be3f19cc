#include "platform/ui/KeyboardNavigation.h"

#include "platform/foundation/Application.h"
#include "platform/ui/Button.h"
#include "platform/ui/FirstFrame.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TableView.h"
#include "platform/ui/Toolbar.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowOverlay.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QSet>
#include <QTextEdit>

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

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

// The row the widget sits in, in the table it scrolls with.
std::optional<IndexPath> rowOf(TableView* t, QWidget* w)
{
    TableViewCell* c = cellOf(w);
    return c && tableOf(c) == t ? t->indexPathForCell(c) : std::nullopt;
}

bool takesFocus(QWidget* w)
{
    if (auto* cell = qobject_cast<TableViewCell*>(w)) {
        TableView* t = tableOf(cell);
        if (!t)
            return false;
        // While editing, a row that can go or move takes the keys that do it.
        if (cell->isEditing() && (cell->editingStyle() == TableViewCell::EditingStyleDelete || cell->showsReorderControl()))
            return true;
        return cell->selectionStyle() != TableViewCell::SelectionStyleNone && t->allowsSelection() &&
               (!t->isEditing() || t->allowsSelectionDuringEditing());
    }
    if (auto* v = qobject_cast<View*>(w))
        return v->acceptsKeyboardFocus();
    return (w->focusPolicy() & Qt::TabFocus) && qobject_cast<View*>(w->parentWidget()); // a text field's editor
}

bool canStop(QWidget* w) { return w->isVisible() && w->isEnabled() && !w->isWindow() && takesFocus(w); }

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

// Reading order: lines of about a third of a row (a switch sits on its
// row's line), then left to right.
bool readsBefore(const QRect& a, const QRect& b)
{
    const double line = std::max(1, qRound(14 * View::pointScale()));
    const double la = std::floor(a.top() / line), lb = std::floor(b.top() / line);
    return la != lb ? la < lb : a.left() < b.left();
}

QRect rectIn(QWidget* w, QWidget* container) { return QRect(w->mapTo(container, QPoint(0, 0)), w->size()); }

// Whether something laid above it on the screen (a later sibling of it or
// of a view it lies in) covers all it shows and would take its clicks: the
// ringing screen over the face. Tab would reach it unseen.
bool coveredOnScreen(QWidget* w, QWidget* screen, const QRect& shown)
{
    for (QWidget* p = w; p && p != screen; p = p->parentWidget()) {
        QWidget* parent = p->parentWidget();
        if (!parent)
            break;
        const QObjectList& siblings = parent->children();
        for (qsizetype i = siblings.indexOf(p) + 1; i < siblings.size(); ++i) {
            auto* above = qobject_cast<QWidget*>(siblings[i]);
            if (!above || above->isWindow() || !above->isVisible() || above->testAttribute(Qt::WA_TransparentForMouseEvents))
                continue;
            if (auto* v = qobject_cast<View*>(above); v && v->alpha() <= 0.01)
                continue;
            if (rectIn(above, screen).contains(shown))
                return true;
        }
    }
    return false;
}

// The controls in a row or a table's header that Tab stops at, in reading
// order, whether they show or not.
QList<QWidget*> stopsIn(QWidget* container)
{
    QList<QWidget*> stops;
    if (!container)
        return stops;
    for (QWidget* w : container->findChildren<QWidget*>())
        if (canStop(w))
            stops.append(w);
    std::stable_sort(stops.begin(), stops.end(),
                     [container](QWidget* a, QWidget* b) { return readsBefore(rectIn(a, container), rectIn(b, container)); });
    return stops;
}

// A row's stops: the row itself where it takes the focus, then its controls.
QList<QWidget*> rowStops(TableViewCell* cell)
{
    QList<QWidget*> stops;
    if (!cell)
        return stops;
    if (canStop(cell))
        stops.append(cell);
    return stops + stopsIn(cell);
}

// A table header's stops: the header itself where it takes the focus (a
// button as the header), then its controls.
QList<QWidget*> headerStops(TableView* t)
{
    QWidget* header = t->tableHeaderView();
    QList<QWidget*> stops;
    if (header && canStop(header))
        stops.append(header);
    return stops + stopsIn(header);
}

// The table's own order: the header, then the rows; in each, reading order.
void sortByTable(TableView* t, QList<QWidget*>& stops)
{
    struct Place {
        int section = -1, row = -1; // -1: the header
        bool isRow = false;
        QRect rect;
    };
    QHash<QWidget*, Place> places;
    for (QWidget* w : std::as_const(stops)) {
        Place p;
        if (const auto ip = rowOf(t, w)) {
            TableViewCell* c = cellOf(w);
            p = {ip->section, ip->row, w == c, rectIn(w, c)};
        } else {
            p.rect = rectIn(w, t);
        }
        places.insert(w, p);
    }
    std::stable_sort(stops.begin(), stops.end(), [&places](QWidget* a, QWidget* b) {
        const Place &pa = places[a], &pb = places[b];
        if (pa.section != pb.section || pa.row != pb.row)
            return std::pair(pa.section, pa.row) < std::pair(pb.section, pb.row);
        if (pa.isRow != pb.isRow)
            return pa.isRow;
        return readsBefore(pa.rect, pb.rect);
    });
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

// The rectangle (content points) shows whole, with a sliver of what lies
// around it where there is room, so that the rows beyond show they are there.
void revealRect(TableView* t, const QRectF& r)
{
    const double h = t->bounds().height();
    const double margin = std::clamp((h - r.height()) / 2, 0.0, 8.0);
    const double y = t->contentOffset().y();
    const double top = r.top() - margin, bottom = r.bottom() + margin;
    if (top < y)
        t->setContentOffset(QPointF(0, std::max(0.0, top)));
    else if (bottom > y + h)
        t->setContentOffset(QPointF(0, std::min(bottom - h, std::max(0.0, t->contentSize().height() - h))));
}

void revealRow(TableView* t, const IndexPath& ip) { revealRect(t, t->rectForRowAtIndexPath(ip)); }

// A widget in a table: its whole row where the row fits, else the widget
// alone (a button at the foot of a row of text taller than the table).
void revealInTable(QWidget* w)
{
    TableView* t = tableOf(w);
    if (!t)
        return;
    if (const auto ip = rowOf(t, w); ip && t->rectForRowAtIndexPath(*ip).height() <= t->bounds().height()) {
        revealRow(t, *ip);
        return;
    }
    revealRect(t, View::pointsFromPixels(QRectF(rectIn(w, t))).translated(t->contentOffset()));
}

// Tab within a table: the rest of the focused row (or header), then the
// rows beyond, scrolled in one by one, then (going back) the header. From
// outside the table (null), its first stop or (going back) its last, however
// it is scrolled. Null when the table has nothing more that way; its
// scrolling is then undone.
QWidget* nextStopInTable(TableView* t, QWidget* from, bool forward)
{
    const int step = forward ? 1 : -1;
    const QPointF start = t->contentOffset();
    const std::optional<IndexPath> ip = from ? rowOf(t, from) : std::nullopt;
    const QList<QWidget*> header = headerStops(t);
    if (!from && forward && !header.isEmpty()) {
        t->setContentOffset(QPointF(0, 0));
        return header.first();
    }
    const QList<QWidget*> here = ip ? rowStops(cellOf(from)) : header;
    if (const qsizetype at = from ? here.indexOf(from) : -1; at >= 0 && at + step >= 0 && at + step < here.size())
        return here[at + step];
    const int sections = t->numberOfSections();
    std::optional<IndexPath> row = ip        ? neighbourRow(t, *ip, step)
                                   : forward ? neighbourRow(t, IndexPath{0, -1}, 1)
                                   : from    ? std::nullopt
                                             : neighbourRow(t, IndexPath{sections - 1, t->numberOfRowsInSection(sections - 1)}, -1);
    for (; row; row = neighbourRow(t, *row, step)) {
        revealRow(t, *row);
        const QList<QWidget*> stops = rowStops(t->cellForRowAtIndexPath(*row));
        if (!stops.isEmpty())
            return forward ? stops.first() : stops.last();
    }
    if (!forward && (ip || !from) && !header.isEmpty()) {
        t->setContentOffset(QPointF(0, 0));
        return header.last();
    }
    t->setContentOffset(start);
    return nullptr;
}

bool isScrollKey(const QKeyEvent* e)
{
    static const QList<int> keys{Qt::Key_Up, Qt::Key_Down, Qt::Key_PageUp, Qt::Key_PageDown, Qt::Key_Home, Qt::Key_End};
    return keys.contains(e->key()) && (e->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

// Where a widget of the table lies (content points): its row's top, or in
// the header its own.
double placeInTable(TableView* t, QWidget* w)
{
    if (const auto ip = rowOf(t, w))
        return t->rectForRowAtIndexPath(*ip).top();
    return View::pointsFromPixels(QRectF(rectIn(w, t))).top() + t->contentOffset().y();
}

// Home, End and the page keys with the focus in the table, once it has
// scrolled: the focus goes to a row that shows whole (Home the first, End
// the last, the page keys the one nearest a page on from the focus's row),
// to its first control; on its own row it stays. With no such row, to a
// control of the header that shows; where nothing shows (a page of a long
// text) it stays.
void moveFocusWithPage(TableView* t, QWidget* focus, int key, double from, double page)
{
    struct Place {
        double top;
        QWidget* stop;
    };
    const auto shows = [t](QWidget* w) { return t->rect().contains(rectIn(w, t)); };
    QList<Place> rows, header;
    for (const IndexPath& ip : t->indexPathsForVisibleRows()) {
        TableViewCell* cell = t->cellForRowAtIndexPath(ip);
        const QRectF r = t->rectForRowAtIndexPath(ip);
        // A row that fits shows whole; of a taller one, the control.
        if (r.height() <= t->bounds().height() && !shows(cell))
            continue;
        for (QWidget* stop : rowStops(cell))
            if (shows(stop)) {
                rows.append({r.top(), stop});
                break;
            }
    }
    for (QWidget* stop : headerStops(t))
        if (shows(stop))
            header.append({placeInTable(t, stop), stop});
    const QList<Place>& places = rows.isEmpty() ? header : rows;
    if (places.isEmpty())
        return;
    const Place* to = key == Qt::Key_Home ? &places.first() : key == Qt::Key_End ? &places.last() : nullptr;
    if (!to) {
        const bool down = key == Qt::Key_PageDown;
        const double target = from + (down ? page : -page);
        for (const Place& p : places)
            if (!to || std::abs(p.top - target) < std::abs(to->top - target) ||
                (down && std::abs(p.top - target) == std::abs(to->top - target)))
                to = &p;
    }
    const std::optional<IndexPath> own = rowOf(t, focus);
    if (own ? rowOf(t, to->stop) == own : (to->stop == focus || (rows.isEmpty() && shows(focus))))
        return;
    to->stop->setFocus(Qt::TabFocusReason);
}

// The table the screen scrolls by keys: the one that shows most.
TableView* tableToScroll(QWidget* screen)
{
    TableView* best = nullptr;
    qint64 bestArea = 0;
    for (TableView* t : screen->findChildren<TableView*>()) {
        if (!t->isVisible() || !t->isScrollEnabled() || t->contentSize().height() <= t->bounds().height())
            continue;
        const QRect r = shownRect(t, screen);
        if (const qint64 area = qint64(r.width()) * r.height(); area > bestArea) {
            best = t;
            bestArea = area;
        }
    }
    return best;
}

// A control on its own, or a table with the stops that show of it, placed
// where it lies on the screen, in reading order. A table that shows counts
// even while none of its stops does: Tab goes into it.
struct FocusBlock {
    QRect rect;
    TableView* table = nullptr;
    QList<QWidget*> stops;
};

QList<FocusBlock> focusBlocks(QWidget* screen)
{
    QList<FocusBlock> blocks;
    if (!screen)
        return blocks;
    QHash<TableView*, qsizetype> blockOfTable;
    const auto blockOf = [&](TableView* t) -> FocusBlock& {
        auto it = blockOfTable.constFind(t);
        if (it == blockOfTable.cend()) {
            it = blockOfTable.insert(t, blocks.size());
            blocks.append({rectIn(t, screen), t, {}});
        }
        return blocks[*it];
    };
    for (QWidget* w : screen->findChildren<QWidget*>()) {
        if (auto* t = qobject_cast<TableView*>(w); t && t->isVisible()) {
            if (const QRect shown = shownRect(t, screen); !shown.isEmpty() && !coveredOnScreen(t, screen, shown))
                blockOf(t);
        }
        if (!canStop(w))
            continue;
        if (const QRect shown = shownRect(w, screen); shown.isEmpty() || coveredOnScreen(w, screen, shown))
            continue;
        if (TableView* t = tableOf(w))
            blockOf(t).stops.append(w);
        else
            blocks.append({rectIn(w, screen), nullptr, {w}});
    }
    std::stable_sort(blocks.begin(), blocks.end(), [](const FocusBlock& a, const FocusBlock& b) { return readsBefore(a.rect, b.rect); });
    for (FocusBlock& b : blocks)
        if (b.table)
            sortByTable(b.table, b.stops);
    return blocks;
}

bool isDeleteKey(const QKeyEvent* e)
{
    return (e->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier &&
           (e->key() == Qt::Key_Delete || e->key() == Qt::Key_Backspace);
}

// Tab, the arrows, Home, End and the page keys, as they move the focus.
bool movesFocus(const QKeyEvent* e)
{
    static const QList<int> keys{Qt::Key_Tab,  Qt::Key_Backtab, Qt::Key_Up,     Qt::Key_Down,    Qt::Key_Left,
                                 Qt::Key_Right, Qt::Key_Home,   Qt::Key_End,    Qt::Key_PageUp, Qt::Key_PageDown};
    return keys.contains(e->key()) && (e->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier)) == Qt::NoModifier;
}

// Where a screen's keys go: the alert or sheet on top, else the screen
// (the top of a navigation stack) that holds the focus.
QObject* placeOfKeys(QWidget* screen)
{
    if (!screen)
        return nullptr;
    if (WindowOverlay* o = overlayOn(screen))
        return o;
    for (QWidget* w = screen->window()->focusWidget(); w && w != screen; w = w->parentWidget())
        if (ViewController* c = ViewController::forView(w)) {
            auto* nav = qobject_cast<NavigationController*>(c);
            return nav ? nav->topViewController() : c;
        }
    return screen;
}

// The working keys held after a ring, on the screen that came back.
struct WorkingKeysHold {
    bool on = false;
    QElapsedTimer since;
    QPointer<QObject> place;
};
WorkingKeysHold g_hold;

// Keys down now, and those of them already down as the hold began: the
// ring had them, so their repeats and their release are not for what came
// back. Each with the time it was last seen let go (0: not yet).
QSet<int> g_keysDown;
QHash<int, quint64> g_keysFromTheRing;

bool isModifierKey(int key)
{
    switch (key) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_CapsLock:
    case Qt::Key_NumLock:
    case Qt::Key_ScrollLock:
    case Qt::Key_Super_L:
    case Qt::Key_Super_R:
    case Qt::Key_Hyper_L:
    case Qt::Key_Hyper_R: return true;
    default: return false;
    }
}

// Follows the keys up and down; true for a repeat or the release of a key
// that was down as the hold began. A fresh press of it is the person's.
bool fromTheRing(QEvent* e)
{
    if (e->type() != QEvent::KeyPress && e->type() != QEvent::KeyRelease)
        return false;
    auto* k = static_cast<QKeyEvent*>(e);
    const int key = k->key();
    if (key == 0 || key == Qt::Key_unknown || isModifierKey(key))
        return false;
    if (k->isAutoRepeat())
        return g_keysFromTheRing.contains(key);
    const auto held = g_keysFromTheRing.find(key);
    if (e->type() == QEvent::KeyRelease) {
        g_keysDown.remove(key);
        if (held == g_keysFromTheRing.end())
            return false;
        *held = k->timestamp();
        return true;
    }
    g_keysDown.insert(key);
    // X repeats a held key as a release and a press of one time, and the
    // window system does not always see the pair as a repeat.
    if (held != g_keysFromTheRing.end() && *held != 0 && *held == k->timestamp()) {
        *held = 0;
        return true;
    }
    if (held != g_keysFromTheRing.end())
        g_keysFromTheRing.erase(held);
    return false;
}

// Dropped input: whether it is on, the buttons pressed while it was on or
// already down as it began, and the touch begun while it was on, that are
// still down.
bool g_inputDropped = false;
Qt::MouseButtons g_buttonsDropped;
bool g_touchDropped = false;

// Input dropped by when it was pressed: each event's own time, in the
// window system's clock, against the end of the drop in that clock.
struct PressedEarly {
    enum State { Off, Asking, Until } state = Off;
    quint32 until = 0; // in the window system's clock
    int ms = 0;
    // On the app's clock: since the ask while Asking, since the end was
    // known after.
    QElapsedTimer since;
    unsigned asked = 0; // the answer to the last ask is the one that counts
};
PressedEarly g_early;

// An answer that never comes (a window system that drops the request) must
// not keep every key and click from the ring: after this the drop as input
// is read goes on alone.
constexpr qint64 kServerTimeAwaitedMs = 5000;

bool stillAsking()
{
    if (g_early.state != PressedEarly::Asking)
        return false;
    if (!g_early.since.hasExpired(kServerTimeAwaitedMs))
        return true;
    g_early.state = PressedEarly::Off;
    return false;
}

// The window system's clock wraps (32 bits of milliseconds): times are
// compared within half its turn, and a drop a day old is over.
constexpr qint64 kEarlyDropKeptMs = 24 * 3600 * 1000;

// Whether an input event was pressed before the end of the drop by its own
// time. Events the window system did not stamp (made by the app, a test or
// Qt itself: time 0) are left to the drop as they are read. Events come in
// the order they were pressed: once one is past the end, so is the rest.
bool pressedEarly(QEvent* e)
{
    if (g_early.state == PressedEarly::Off)
        return false;
    const quint64 time = static_cast<QInputEvent*>(e)->timestamp();
    if (time == 0)
        return false;
    if (stillAsking())
        return true; // before the window system has even seen the frame
    if (g_early.state == PressedEarly::Until && qint32(quint32(time) - g_early.until) < 0 &&
        !g_early.since.hasExpired(kEarlyDropKeptMs))
        return true;
    g_early.state = PressedEarly::Off;
    return false;
}

// A key dropped by its time was pressed for what lay there before: its
// repeats and its release are dropped too (see fromTheRing).
void keepFromActing(const QKeyEvent* k)
{
    const int key = k->key();
    if (key != 0 && key != Qt::Key_unknown && !isModifierKey(key))
        g_keysFromTheRing.insert(key, 0);
}

// Whether the event is input to drop: every key and click while dropping,
// or pressed before the end of the drop by its own time, and after it what
// still comes of a button or touch pressed then.
bool dropped(QEvent* e)
{
    switch (e->type()) {
    case QEvent::ShortcutOverride:
        if (!g_inputDropped && !pressedEarly(e))
            return false;
        e->accept(); // no shortcut either
        return true;
    case QEvent::KeyPress:
        if (g_inputDropped)
            return true;
        if (!pressedEarly(e))
            return false;
        keepFromActing(static_cast<QKeyEvent*>(e));
        return true;
    case QEvent::KeyRelease:
    case QEvent::Wheel: return g_inputDropped || pressedEarly(e);
    case QEvent::InputMethod: return g_inputDropped;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        const bool drop = g_inputDropped || pressedEarly(e);
        if (drop)
            g_buttonsDropped |= static_cast<QMouseEvent*>(e)->button();
        return drop;
    }
    case QEvent::MouseMove: return g_inputDropped || g_buttonsDropped || pressedEarly(e);
    case QEvent::MouseButtonRelease: {
        const Qt::MouseButton b = static_cast<QMouseEvent*>(e)->button();
        const bool pressedWhileDropped = g_buttonsDropped & b;
        g_buttonsDropped &= ~b;
        return g_inputDropped || pressedWhileDropped || pressedEarly(e);
    }
    case QEvent::TouchBegin:
        g_touchDropped = g_inputDropped || pressedEarly(e);
        return g_touchDropped;
    case QEvent::TouchUpdate: return g_touchDropped;
    case QEvent::TouchEnd:
    case QEvent::TouchCancel: return std::exchange(g_touchDropped, false);
    default: return false;
    }
}

// A field that takes typed text, of one line or of many.
bool isTextField(const QWidget* w)
{
    if (auto* line = qobject_cast<const QLineEdit*>(w))
        return !line->isReadOnly();
    if (auto* plain = qobject_cast<const QPlainTextEdit*>(w))
        return !plain->isReadOnly();
    if (auto* rich = qobject_cast<const QTextEdit*>(w))
        return !rich->isReadOnly();
    return false;
}

// While working keys are held: whether the key on w is one they swallow.
// Moving the focus, another screen, or the time a person half asleep
// takes to stop pressing lets them go; so does a click.
bool swallowedWhileHeld(QWidget* w, QEvent* e)
{
    if (!g_hold.on)
        return false;
    if (e->type() == QEvent::MouseButtonPress || e->type() == QEvent::TouchBegin) {
        g_hold.on = false;
        return false;
    }
    if (e->type() != QEvent::KeyPress)
        return false;
    auto* key = static_cast<QKeyEvent*>(e);
    if (movesFocus(key) || g_hold.since.hasExpired(kWorkingKeysHeldMs) || placeOfKeys(screenOf(w)) != g_hold.place) {
        g_hold.on = false;
        return false;
    }
    // In a text field the rest type. The ring's own keys (Return and Enter
    // would act, a Space would land as a stray blank) wait for another key.
    if (isTextField(w->window()->focusWidget())) {
        if (isActivationKey(key))
            return true;
        if (!isModifierKey(key->key()))
            g_hold.on = false;
        return false;
    }
    return isActivationKey(key) || isDeleteKey(key);
}

class Navigator : public QObject {
public:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (fromTheRing(e) || dropped(e))
            return true;
        if (!o->isWidgetType())
            return false;
        auto* w = static_cast<QWidget*>(o);
        if (swallowedWhileHeld(w, e))
            return true;
        if (e->type() != QEvent::KeyPress)
            return false;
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
        // The window's own focus: the application's may lag while the
        // window is not active.
        QWidget* focus = w->window()->focusWidget();
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            QWidget* from = focus && screenOf(focus) == screen ? focus : w;
            moveKeyboardFocus(from, key->key() == Qt::Key_Tab && !(key->modifiers() & Qt::ShiftModifier));
            return true;
        }
        // A key that works the focus while it is scrolled out of sight brings
        // it into view, and does no more: what acts is what shows focused.
        if (focus && (isActivationKey(key) || isDeleteKey(key)) && !qobject_cast<QLineEdit*>(focus) && tableOf(focus) &&
            screenOf(focus) == screen && shownRect(focus, screen).isEmpty()) {
            revealInTable(focus);
            return true;
        }
        if (key->key() == Qt::Key_Escape) {
            // A row asking to confirm its delete takes Escape as "no".
            if (TableViewCell* c = cellOf(focus); c && c->showsDeleteConfirmation())
                return false;
            return leaveScreenByKeyboard(screen);
        }
        // A scrolling key that nothing on its way up took.
        if ((w == screen || w->isWindow()) && isScrollKey(key))
            return scrollByKeyboard(tableToScroll(screen), key);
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

void setWorkingKeysHeld(bool held)
{
    g_hold.on = held;
    g_hold.since.start();
    if (held) {
        g_keysFromTheRing.clear();
        for (const int key : std::as_const(g_keysDown))
            g_keysFromTheRing.insert(key, 0);
    }
    auto* window = qobject_cast<Window*>(Application::shared().keyWindow());
    g_hold.place = held && window ? placeOfKeys(window->screen()) : nullptr;
}

void setInputDropped(bool dropped)
{
    // A button already down was pressed for what lay there before: its
    // moves and its release are dropped, whenever they come. (Keys down are
    // followed as they come up, and kept from acting as it ends.)
    if (!g_inputDropped && dropped)
        g_buttonsDropped |= QGuiApplication::mouseButtons();
    if (g_inputDropped && !dropped)
        for (const int key : std::as_const(g_keysDown))
            if (!g_keysFromTheRing.contains(key))
                g_keysFromTheRing.insert(key, 0);
    g_inputDropped = dropped;
}

void dropInputPressedWithin(QWidget* shown, int ms)
{
    const unsigned asked = ++g_early.asked;
    if (!shown || ms <= 0 || !windowSystemStampsInput()) {
        g_early.state = PressedEarly::Off;
        return;
    }
    g_early.state = PressedEarly::Asking;
    g_early.ms = ms;
    g_early.since.start();
    askWindowSystemTime(shown, [asked, ms](std::optional<quint32> now) {
        if (asked != g_early.asked)
            return;
        if (!now) {
            g_early.state = PressedEarly::Off; // the drop as input is read goes on alone
            return;
        }
        g_early.state = PressedEarly::Until;
        g_early.until = *now + quint32(ms);
        g_early.since.start();
    });
}

bool dropsInputPressedNow()
{
    switch (g_early.state) {
    case PressedEarly::Off: return false;
    case PressedEarly::Asking: return stillAsking();
    case PressedEarly::Until:
        // The window system's clock was at the answer's time before the
        // answer came, and runs as the app's does.
        return !g_early.since.hasExpired(g_early.ms);
    }
    return false;
}

QList<QWidget*> keyboardFocusChain(QWidget* screen)
{
    QList<QWidget*> chain;
    for (const FocusBlock& b : focusBlocks(screen))
        chain += b.stops;
    return chain;
}

void focusByKeyboard(QWidget* widget)
{
    if (!widget)
        return;
    revealInTable(widget);
    widget->setFocus(Qt::TabFocusReason);
}

QWidget* moveKeyboardFocus(QWidget* from, bool forward)
{
    QWidget* screen = screenOf(from);
    TableView* table = tableOf(from);
    if (table && table->isVisible()) {
        if (QWidget* to = nextStopInTable(table, from, forward)) {
            focusByKeyboard(to);
            return to;
        }
    }
    const QList<FocusBlock> blocks = focusBlocks(screen);
    const qsizetype n = blocks.size();
    qsizetype at = -1;
    for (qsizetype i = 0; i < n && at < 0; ++i)
        if ((table && blocks[i].table == table) || blocks[i].stops.contains(from))
            at = i;
    // On to the next part that has a stop, once round. A table is entered
    // at its first stop (or its last going back), however it is scrolled.
    for (qsizetype k = 1; k <= n; ++k) {
        const qsizetype i = at < 0 ? (forward ? k - 1 : n - k) : ((at + (forward ? k : -k)) % n + n) % n;
        const FocusBlock& b = blocks[i];
        QWidget* to = b.table ? nextStopInTable(b.table, nullptr, forward) : forward ? b.stops.first() : b.stops.last();
        if (to) {
            focusByKeyboard(to);
            return to;
        }
    }
    return nullptr;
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

bool focusRow(TableView* table, int section, int row)
{
    const IndexPath ip{section, row};
    if (!table || row < 0 || row >= table->numberOfRowsInSection(section))
        return false;
    revealRow(table, ip);
    TableViewCell* c = table->cellForRowAtIndexPath(ip);
    if (!c)
        return false;
    c->setFocus(Qt::TabFocusReason);
    return true;
}

// Up and Down on a focused row: the row before or after, scrolled in.
bool focusNeighbourRow(TableViewCell* cell, int step)
{
    TableView* t = tableOf(cell);
    const auto ip = t ? t->indexPathForCell(cell) : std::nullopt;
    const auto next = ip ? neighbourRow(t, *ip, step) : std::nullopt;
    return next && focusRow(t, next->section, next->row);
}

bool scrollByKeyboard(TableView* table, const QKeyEvent* e)
{
    if (!table || !isScrollKey(e))
        return false;
    QWidget* focus = table->window()->focusWidget();
    const bool movesFocus = focus && table->isAncestorOf(focus) && e->key() != Qt::Key_Up && e->key() != Qt::Key_Down;
    const double h = table->bounds().height();
    const double end = std::max(0.0, table->contentSize().height() - h);
    const bool scrolls = table->isScrollEnabled() && end > 0;
    if (!scrolls && !movesFocus)
        return false;
    const double y = table->contentOffset().y();
    // A line as a wheel's notch; a page keeps a line of the last one in view.
    const double line = 44.0, page = std::max(line, h - line);
    const double from = movesFocus ? placeInTable(table, focus) : 0.0;
    if (scrolls) {
        const double to = e->key() == Qt::Key_Up         ? y - line
                          : e->key() == Qt::Key_Down     ? y + line
                          : e->key() == Qt::Key_PageUp   ? y - page
                          : e->key() == Qt::Key_PageDown ? y + page
                          : e->key() == Qt::Key_Home     ? 0.0
                                                         : end;
        table->setContentOffset(QPointF(0, std::clamp(to, 0.0, end)));
    }
    if (movesFocus)
        moveFocusWithPage(table, focus, e->key(), from, page);
    return true;
}

KeptFocus keepKeyboardFocus(QWidget* within)
{
    KeptFocus kept;
    QWidget* f = within ? within->window()->focusWidget() : nullptr;
    if (!f || (f != within && !within->isAncestorOf(f)))
        return kept;
    kept.widget = f;
    if (TableView* t = tableOf(f))
        if (const auto ip = rowOf(t, f)) {
            TableViewCell* c = cellOf(f);
            kept.table = t;
            kept.section = ip->section;
            kept.row = ip->row;
            kept.stop = f == c ? -1 : int(stopsIn(c).indexOf(f));
        }
    return kept;
}

bool restoreKeyboardFocus(const KeptFocus& kept, bool scrollIntoView)
{
    QWidget* to = nullptr;
    if (TableView* t = kept.table) {
        if (!t->isVisible())
            return false;
        if (const int rows = t->numberOfRowsInSection(kept.section); rows > 0) {
            const IndexPath ip{kept.section, std::min(kept.row, rows - 1)};
            if (scrollIntoView)
                revealRow(t, ip);
            if (TableViewCell* c = t->cellForRowAtIndexPath(ip)) {
                const QList<QWidget*> controls = stopsIn(c);
                if (kept.stop >= 0 && kept.stop < controls.size())
                    to = controls[kept.stop];
                else if (canStop(c))
                    to = c;
                else if (!controls.isEmpty())
                    to = controls.first();
            }
        }
        if (!to) { // no row left: what shows first of the table
            const QList<QWidget*> chain = keyboardFocusChain(screenOf(t));
            const auto it = std::find_if(chain.cbegin(), chain.cend(), [t](QWidget* w) { return tableOf(w) == t; });
            to = it != chain.cend() ? *it : nullptr;
        }
    } else if (QWidget* w = kept.widget; w && keyboardFocusChain(screenOf(w)).contains(w)) {
        to = w;
    }
    if (!to)
        return false;
    if (scrollIntoView)
        focusByKeyboard(to);
    else
        to->setFocus(Qt::TabFocusReason);
    return true;
}

} // namespace platform
