#pragma once
#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

class QWidget;

namespace platform {

// Calls back once the first pixels of any of some widgets have been painted
// and flushed to their window: when a person can first see them. A widget
// that lies outside what shows (a bar still off the screen) gets no paint,
// and neither does one in a window not shown. A window behind another one
// is painted too, yet not seen until the window manager brings it to the
// front, late on a busy machine: on X it calls back once more as the window
// manager next activates (and raises) their window. Then it watches nothing.
class FirstFrameWatch : public QObject {
public:
    void start(const QList<QWidget*>& widgets, std::function<void()> seen);
    void stop();
    // Started, and not painted yet.
    bool isWaiting() const { return bool(seen_) && !inFrontAwaited_; }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void unwatch();
    void painted(QWidget* window);

    QList<QPointer<QWidget>> watched_;
    // Painted: watched until the window manager activates it.
    QPointer<QWidget> window_;
    bool inFrontAwaited_ = false;
    std::function<void()> seen_;
    unsigned started_ = 0;
};

// Whether input events carry the window system's own time
// (QInputEvent::timestamp()) in a clock the app can ask for: the X server's
// milliseconds on X11 (32 bits, wrapping every 49.7 days). Elsewhere
// (offscreen, VNC, the frame buffer, Wayland) an event's time is in no
// clock the app can read.
bool windowSystemStampsInput();

// Asks the window system for its time as it takes in this request, which
// comes after everything the widget's window has flushed to it. Answers
// once, on the main thread: that time, from the event loop however late (no
// round trip is waited for); or nothing, at once where there is no such
// clock, or when the request failed.
void askWindowSystemTime(QWidget* widget, std::function<void(std::optional<quint32>)> answer);

} // namespace platform
