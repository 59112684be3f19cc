#pragma once
#include <QPointer>
#include <QRectF>
#include <QVariantMap>
#include <QWidget>

namespace platform {

class ViewController;

// The app's one window. Its desktop states drive the life cycle: minimise =
// background, restore = foreground and active, close = terminate.
//
// Inside it lies the screen of points (320 x 480, or 320 x 568 when tall;
// turned with the interface orientation), scaled to fill the window while
// keeping its aspect, centred, with black bands on the other sides, as a
// phone's screen fills the device. The root view, presented screens, alerts
// and action sheets live on that screen. F11 toggles full screen.
class Window : public QWidget {
    Q_OBJECT
public:
    explicit Window(QWidget* parent = nullptr);

    QWidget* rootViewController() const { return root_; }
    // Takes ownership; the root fills the screen.
    void setRootViewController(QWidget* root);
    // The controller's view becomes the root; the controller hears its
    // appearance when the window shows.
    void makeKeyAndVisible();
    void setRootViewController(ViewController* controller);

    // The widget that holds the screen of points.
    QWidget* screen() const { return screen_; }
    // Places the screen in the window again (after a resize or a turn).
    void layoutScreen();

    // After a turn: a window of its own size turns with the device; full
    // screen or maximised it keeps its size, the screen turns inside it, and
    // its own size turns as it comes back.
    void fitToOrientation();

    // What a desktop keeps of the window between runs: its place and its
    // own size, with the orientation that size is shaped for. Restoring
    // turns it to the interface's orientation and fits it to the screen;
    // false when nothing usable was kept.
    QVariantMap savedGeometry() const;
    bool restoreSavedGeometry(const QVariantMap& saved);

    // The size new windows open with; empty: the screen of points at one
    // pixel per point, made smaller where the screen is too short for it.
    static void setDefaultSize(const QSize& size);

protected:
    void changeEvent(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    // A size scaled down, keeping its aspect, until the window with its
    // frame fits the screen's available area.
    QSize fitted(const QSize& size) const;
    void takeNormalSize();
    void fitOnceFramed();
    bool onTheWayToFullScreen();

    QWidget* screen_;
    QPointer<QWidget> root_;
    bool minimised_ = false;
    // Fitted to the screen again once the window manager has framed it.
    bool fitWhenFramed_ = false;
    // The window's own size, out of full screen and maximised.
    QSize normal_;
    int shapedFor_; // the orientation normal_ is shaped for
    // The sizes full screen and maximised give; none is the window's own.
    QList<QSize> sizedSizes_;
    // Maximised or full screen, until the window's own size is back.
    bool backFromSized_ = false;
    // F11 asked the window manager for full screen, or out of it, and it
    // has not said that it did.
    bool askingFullScreen_ = false;
    bool fullScreenAsked_ = false;
};

// Brings the key window to the person: restored when minimised, raised and
// activated (from another workspace too) where the window manager allows
// it, and otherwise marked urgent until it is activated, so a taskbar draws
// attention to it. For a ring, a notification's "View", a second launch. A
// window not shown (a screenshot run) stays as it is.
void raiseKeyWindow();

// The application's key window as a widget (any widget, not only a Window),
// or null.
QWidget* keyWidget();
// Where screens, alerts and transitions go for a widget: the screen of its
// Window, or its own top-level widget when that is no Window (tests).
QWidget* screenOf(QWidget* widget);
// A rectangle in a widget's pixels, in the points of its window's screen
// (the coordinates of the phone's key window), whatever the window's size.
QRectF screenPointsFromPixels(const QWidget* widget, const QRectF& pixels);

} // namespace platform
