#pragma once
#include <QList>

class QKeyEvent;
class QWidget;

namespace platform {

class TableViewCell;

// The keyboard over the screens of points, as desktop users expect it:
//  - Tab and Shift+Tab move the focus through the controls the screen shows
//    (buttons, switches, segments, sliders, pickers, text fields and the
//    rows that can be selected), top to bottom and left to right;
//  - Escape leaves a pushed or presented screen by its Back (or Cancel or
//    Close) button, or a sheet by its Done button;
//  - an alert or action sheet takes every key while it shows.
// The focused control works with Space or Return (and its arrows). Installed
// for the whole application with the first view.
void installKeyboardNavigation();

// The controls Tab visits on a screen, in order.
QList<QWidget*> keyboardFocusChain(QWidget* screen);
// What Tab (forward) or Shift+Tab does from the widget; returns the widget
// that has the focus now, or null when the screen has no control.
QWidget* moveKeyboardFocus(QWidget* from, bool forward);
// What Escape does on a screen; false when there is nothing to leave.
bool leaveScreenByKeyboard(QWidget* screen);
// Focuses the widget and scrolls the row it sits in into view.
void focusByKeyboard(QWidget* widget);

// Up or Down on a focused row (step -1 or 1): focuses the row before or
// after it, scrolled into view. False when there is none.
bool focusNeighbourRow(TableViewCell* cell, int step);

// Space, Return or Enter without modifiers: what works a focused control.
bool isActivationKey(const QKeyEvent* e);

} // namespace platform
