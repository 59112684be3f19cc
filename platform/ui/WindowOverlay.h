#pragma once
#include "platform/ui/KeyboardNavigation.h"

#include <QPointer>
#include <QWidget>

class QKeyEvent;
class QMouseEvent;

namespace platform {

// A widget that covers a whole window (alerts, action sheets) and follows
// the window's size while it is attached. While it shows it takes every key
// (see KeyboardNavigation.h): the focus rests on one of its buttons, at
// first the default one; Tab and the arrows move it, Return or Space press
// the focused button and Escape the cancel button. As it goes, the focus
// goes back where it was.
class WindowOverlay : public QWidget {
    Q_OBJECT
public:
    explicit WindowOverlay(QWidget* parent = nullptr);
    ~WindowOverlay() override;

    // The button Return presses now; -1 with no buttons.
    int keyboardFocusedButton() const;

    // While something more urgent has the screen and its keys (a ring),
    // alerts and sheets wait: those up are hidden, those shown meanwhile are
    // put up only later, all still unanswered; let go, they come back in
    // the order they were shown, the last on top with the keys, each on its
    // cancel button (or its default one when it has none).
    static void setOverlaysHeld(bool held);
    static bool overlaysHeld();

protected:
    virtual int keyboardButtonCount() const { return 0; }
    virtual int keyboardDefaultButton() const { return 0; }
    // -1: Escape does nothing.
    virtual int keyboardCancelButton() const { return -1; }
    virtual void keyboardPressButton(int /*index*/) {}
    // After the focused button changed (before the redraw).
    virtual void keyboardFocusChanged() {}
    void keyPressEvent(QKeyEvent* e) override;
    // Tab stays on the overlay's buttons.
    bool focusNextPrevChild(bool) override { return false; }

    // Puts the overlay on top of the window's screen and shows it.
    void attachTo(QWidget* window);
    // Shows it: attached now, or while overlays are held once they are let
    // go (to the key window, when given none).
    void showOnWindow(QWidget* window);
    // Answered: hidden, and it waits for nothing any more.
    void takeDown();
    // Hides it for a while, still attached: the focus it took stays to be
    // given back at its end. Back on top, it takes the keys again.
    void setAside();
    void bringBack();
    bool eventFilter(QObject* o, QEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    // The overlay's size in points, and an event position in points: the
    // overlay is drawn in points like the views (see View::pointScale).
    QSize pointSize() const;
    static QPoint pointsFromEvent(const QMouseEvent* e);

private:
    void focusSafeChoice();

    int focused_ = -1; // the default until a key moves it
    KeptFocus keptFocus_;
    bool aside_ = false;
    // Shown while overlays were held: where it goes once they are let go.
    bool waiting_ = false;
    QPointer<QWidget> waitingFor_;
    quint64 shownOrder_ = 0;
};

} // namespace platform
