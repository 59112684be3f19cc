#pragma once
#include <QList>
#include <QPointer>

class QKeyEvent;
class QWidget;

namespace platform {

class TableView;
class TableViewCell;

// The keyboard over the screens of points, as desktop users expect it:
//  - Tab and Shift+Tab move the focus through the controls the screen shows
//    (buttons, switches, segments, sliders, pickers, text fields and the
//    rows that can be selected or, while editing, deleted or moved), top to
//    bottom and left to right; in a table they go on row by row into the
//    part scrolled away, scrolling it into view, and they come into a table
//    at its first stop (or its last going back), however it is scrolled;
//  - Escape leaves a pushed or presented screen by its Back (or Cancel or
//    Close) button, or a sheet by its Done button;
//  - Home, End, PageUp and PageDown move the focus in a table to its first
//    or last row, or a page on, scrolling to show it; the arrows that nothing
//    focused takes, and these keys with the focus outside every table,
//    scroll the table the focus is in, or else the screen's table;
//  - an alert or action sheet takes every key while it shows.
// The focused control works with Space or Return (and its arrows); scrolled
// out of sight, these keys bring it back into view first. Installed for the
// whole application with the first view.
void installKeyboardNavigation();

// The controls Tab visits on a screen, in order (what shows of each table
// together, in the table's own order).
QList<QWidget*> keyboardFocusChain(QWidget* screen);
// What Tab (forward) or Shift+Tab does from the widget; returns the widget
// that has the focus now, or null when the screen has no control.
QWidget* moveKeyboardFocus(QWidget* from, bool forward);
// What Escape does on a screen; false when there is nothing to leave.
bool leaveScreenByKeyboard(QWidget* screen);
// Focuses the widget and scrolls it (with its row, where the row fits) into
// view.
void focusByKeyboard(QWidget* widget);

// Up or Down on a focused row (step -1 or 1): focuses the row before or
// after it, scrolled into view. False when there is none.
bool focusNeighbourRow(TableViewCell* cell, int step);
// Scrolls the row into view and focuses it; false when it cannot take the
// focus.
bool focusRow(TableView* table, int section, int row);

// A scrolling key (PageUp, PageDown, Home, End, Up, Down without modifiers)
// on the table. With the focus in the table, Home, End and the page keys
// take it along to a row that shows. False when it is no such key, or the
// table cannot scroll and the focus is elsewhere.
bool scrollByKeyboard(TableView* table, const QKeyEvent* e);

// Space, Return or Enter without modifiers: what works a focused control.
bool isActivationKey(const QKeyEvent* e);

// For a screen given back from under something more urgent (a ring): the
// keys that work the focused control (Space, Return, Enter, Delete,
// Backspace) do nothing there, so that a key pressed again for what has gone
// acts on nothing that is back. In a text field (of one line or many) only
// Space, Return and Enter wait, and only until the person types another key:
// letters, Delete and Backspace type at once. The hold ends when the person
// moves the focus (Tab, an arrow, Home, End, a page key) or clicks, when
// another screen, sheet or alert takes the keys, and kWorkingKeysHeldMs after
// it began. Off: they act again at once. A key still down as the hold begins
// never acts: its repeats and its release are swallowed, however long it is
// held.
void setWorkingKeysHeld(bool held);
// Long enough for a person half asleep to stop pressing.
inline constexpr int kWorkingKeysHeldMs = 10000;

// While something on its way out still lies over a screen given back (a
// ring's bars sliding out), or something that just showed would take what
// was meant for what lay there a moment ago (a ring's first half second),
// no key or click acts anywhere in the application: what is typed, clicked
// or touched meanwhile is dropped, never kept for later, and ends no hold of
// the working keys. A key or button already down as it begins, and a key,
// button or touch still down as it ends, does nothing after it: its
// repeats, moves and release are dropped too. Off: keys and clicks act
// again.
void setInputDropped(bool dropped);

// Beside it, for what has just come on screen in `shown`: every key, click
// and touch pressed before `ms` from now is dropped, however late the app
// reads it (a starved app reads late what was pressed before it could show
// anything). Each is judged by its own time, where the window system stamps
// events in a clock the app can ask for (the X server's on X11); "now" is
// that clock as the window system takes in the ask, after what `shown`'s
// window has flushed to it. Until it answers, every stamped event is
// dropped; events without such a time are left to setInputDropped. A key,
// button or touch pressed early does nothing after, as there. Asking again
// starts it over; a null widget or 0 ms ends it.
void dropInputPressedWithin(QWidget* shown, int ms);
// Whether a key pressed now could still be dropped by it.
bool dropsInputPressedNow();

// Where the keyboard focus was in a part of a screen, to give it back after
// the part was rebuilt (a table reloaded) or shown again (a screen back from
// one it opened). In a table it is held by row, not by widget: a reload
// hands the rows' widgets round.
struct KeptFocus {
    QPointer<QWidget> widget;
    QPointer<TableView> table;
    int section = -1, row = -1;
    int stop = -1; // which of the row's controls; -1: the row itself
};
// The focus, when the window's focus lies in `within`; else nothing.
KeptFocus keepKeyboardFocus(QWidget* within);
// Gives it back: the same row's same control (the nearest row when that one
// went), or the widget, scrolled into view unless told not to; false when
// nothing could take it.
bool restoreKeyboardFocus(const KeptFocus& kept, bool scrollIntoView = true);

} // namespace platform
