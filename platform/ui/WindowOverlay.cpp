/*
 * Keeps a registry of every live overlay and one held flag shared by all of them, so
 * setOverlaysHeld can hide or defer them together and bring them back in the order they were
 * shown. showOnWindow stamps each overlay with a rising counter and either attaches it at once or
 * records where it should go. attachTo puts it on the window's screen, follows that screen's
 * resizes through an event filter and saves the keyboard focus, which hideEvent gives back unless
 * the overlay is only set aside. Every key press is accepted and turned into moves of a focused
 * button index over the subclass's button hooks.
 */
#include "platform/ui/WindowOverlay.h"

#include "platform/ui/KeyboardNavigation.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

#include <QEvent>
#include <QHideEvent>
#include <QKeyEvent>
#include <QMouseEvent>

#include <algorithm>
#include <utility>

namespace platform {
namespace {
// Every constructed overlay in construction order; the destructor removes it, so the list holds
// only live overlays.
QList<WindowOverlay*>& overlays()
{
    static QList<WindowOverlay*> all;
    return all;
}
bool& held()
{
    static bool h = false;
    return h;
}
// Each showOnWindow takes the next value, so a later show always sorts after an earlier one.
quint64 g_shown = 0;
} // namespace

WindowOverlay::WindowOverlay(QWidget* parent) : QWidget(parent)
{
    installKeyboardNavigation();
    setFocusPolicy(Qt::StrongFocus);
    overlays().append(this);
}

WindowOverlay::~WindowOverlay() { overlays().removeAll(this); }

bool WindowOverlay::overlaysHeld() { return held(); }

void WindowOverlay::setOverlaysHeld(bool h)
{
    if (held() == h)
        return;
    held() = h;
    // Sorted by shownOrder_ so showing them in turn leaves the most recently shown one raised on
    // top with the keys; overlays never shown share 0 and keep construction order.
    QList<WindowOverlay*> all = overlays();
    std::stable_sort(all.begin(), all.end(), [](const WindowOverlay* a, const WindowOverlay* b) { return a->shownOrder_ < b->shownOrder_; });
    for (WindowOverlay* o : all) {
        if (h) {
            // Only overlays that are attached and not explicitly hidden are set aside; a
            // taken-down overlay stays down.
            if (o->parentWidget() && !o->isHidden())
                o->setAside();
        } else if (o->aside_) {
            o->focusSafeChoice();
            o->bringBack();
        } else if (std::exchange(o->waiting_, false)) {
            o->focusSafeChoice();
            o->attachTo(o->waitingFor_ ? o->waitingFor_.data() : keyWidget());
        }
    }
}

void WindowOverlay::focusSafeChoice()
{
    // Focus goes to the cancel button; with none this is -1, which keyboardFocusedButton replaces
    // with the default button.
    focused_ = keyboardCancelButton();
    keyboardFocusChanged();
    update();
}

void WindowOverlay::showOnWindow(QWidget* window)
{
    shownOrder_ = ++g_shown;
    if (!held()) {
        attachTo(window);
        return;
    }
    waiting_ = true;
    waitingFor_ = window;
}

void WindowOverlay::takeDown()
{
    waiting_ = false;
    aside_ = false;
    hide();
}

int WindowOverlay::keyboardFocusedButton() const
{
    const int n = keyboardButtonCount();
    if (n <= 0)
        return -1;
    // An out-of-range focus, such as the initial -1, falls back to the default clamped into range:
    // with 3 buttons and default 5 the result is 2.
    return focused_ >= 0 && focused_ < n ? focused_ : std::clamp(keyboardDefaultButton(), 0, n - 1);
}

void WindowOverlay::keyPressEvent(QKeyEvent* e)
{
    e->accept(); // modal: nothing reaches the screen below
    const int n = keyboardButtonCount();
    if (n <= 0 || e->isAutoRepeat())
        return;
    const int at = keyboardFocusedButton();
    switch (e->key()) {
    case Qt::Key_Escape:
        if (keyboardCancelButton() >= 0)
            keyboardPressButton(keyboardCancelButton());
        return;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Left:
    case Qt::Key_Right: {
        const bool back = e->key() == Qt::Key_Backtab || e->key() == Qt::Key_Up || e->key() == Qt::Key_Left ||
                          (e->modifiers() & Qt::ShiftModifier);
        // Going back adds n - 1, which is -1 modulo n without going negative: with n = 3 and at =
        // 0, back gives 2 and forward gives 1.
        focused_ = (at + (back ? n - 1 : 1)) % n;
        keyboardFocusChanged();
        update();
        return;
    }
    default:
        if (isActivationKey(e))
            keyboardPressButton(at);
        return;
    }
}

void WindowOverlay::attachTo(QWidget* window)
{
    window = screenOf(window);
    // Attaching again to the same screen does nothing, so the focus saved at the first attach is
    // not overwritten by the overlay's own focus.
    if (!window || window == this || parentWidget() == window)
        return;
    if (parentWidget())
        parentWidget()->removeEventFilter(this);
    setParent(window);
    setGeometry(window->rect());
    window->installEventFilter(this);
    // Saved before setFocus below takes the focus, so the widget that had it can get it back.
    keptFocus_ = keepKeyboardFocus(window);
    raise();
    QWidget::show();
    setFocus(Qt::OtherFocusReason);
}

void WindowOverlay::setAside()
{
    aside_ = true;
    QWidget::hide();
}

void WindowOverlay::bringBack()
{
    aside_ = false;
    if (!parentWidget())
        return;
    setGeometry(parentWidget()->rect());
    raise();
    QWidget::show();
    setFocus(Qt::OtherFocusReason);
}

bool WindowOverlay::eventFilter(QObject* o, QEvent* e)
{
    // Follows the parent's resizes; returning false lets the parent handle the event as well.
    if (e->type() == QEvent::Resize && parentWidget() == o)
        setGeometry(parentWidget()->rect());
    return false;
}

void WindowOverlay::hideEvent(QHideEvent* e)
{
    QWidget::hideEvent(e);
    // Hides the system makes (a minimised window) and setAside keep the saved focus; a real hide
    // gives it back once, as the exchange empties it.
    if (!e->spontaneous() && !aside_)
        restoreKeyboardFocus(std::exchange(keptFocus_, {}));
}

QSize WindowOverlay::pointSize() const
{
    const double s = View::pointScale();
    // Pixels divided by the point scale: 640 pixels wide at a scale of 2 gives 320 points.
    return QSize(qRound(width() / s), qRound(height() / s));
}

QPoint WindowOverlay::pointsFromEvent(const QMouseEvent* e) { return View::pointsFromPixels(e->position()).toPoint(); }

} // namespace platform
