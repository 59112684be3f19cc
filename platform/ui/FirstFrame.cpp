#include "platform/ui/FirstFrame.h"

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#if QT_CONFIG(xcb)
#include <xcb/xcb.h>
#endif

#include <cstdlib>
#include <deque>
#include <utility>

namespace platform {

#if QT_CONFIG(xcb)
namespace {

xcb_connection_t* xConnection()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// The window manager names the window it has activated, and raised, on the
// root window (_NET_ACTIVE_WINDOW, EWMH): a PropertyNotify there, which
// comes in order with the input. Qt may give a window the keys itself while
// the window manager has yet to raise it.
class WindowManagerActivations : public QAbstractNativeEventFilter {
public:
    // Calls back at each activation until cancelled.
    void watch(xcb_connection_t* c, std::function<void()> then)
    {
        if (atom_ == XCB_ATOM_NONE) {
            // Once a process: the only round trip.
            static const char name[] = "_NET_ACTIVE_WINDOW";
            xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof name - 1, name), nullptr);
            atom_ = reply ? xcb_atom_t(reply->atom) : xcb_atom_t(XCB_ATOM_NONE);
            free(reply);
            if (atom_ == XCB_ATOM_NONE)
                return;
        }
        if (!then_)
            qApp->installNativeEventFilter(this);
        then_ = std::move(then);
    }
    void cancel()
    {
        if (std::exchange(then_, nullptr))
            qApp->removeNativeEventFilter(this);
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        if (!then_ || type != "xcb_generic_event_t")
            return false;
        auto* e = static_cast<xcb_generic_event_t*>(message);
        if ((e->response_type & ~0x80) == XCB_PROPERTY_NOTIFY && reinterpret_cast<xcb_property_notify_event_t*>(e)->atom == atom_) {
            std::function<void()> then = then_;
            then();
        }
        return false;
    }

private:
    xcb_atom_t atom_ = XCB_ATOM_NONE;
    std::function<void()> then_;
};

WindowManagerActivations& activations()
{
    static WindowManagerActivations a;
    return a;
}

} // namespace
#endif

void FirstFrameWatch::start(const QList<QWidget*>& widgets, std::function<void()> seen)
{
    stop();
    seen_ = std::move(seen);
    for (QWidget* w : widgets)
        if (w) {
            w->installEventFilter(this);
            watched_ << w;
        }
}

void FirstFrameWatch::stop()
{
    unwatch();
    seen_ = nullptr;
    ++started_;
}

void FirstFrameWatch::unwatch()
{
    for (const QPointer<QWidget>& w : std::as_const(watched_))
        if (w)
            w->removeEventFilter(this);
    watched_.clear();
#if QT_CONFIG(xcb)
    if (std::exchange(inFrontAwaited_, false))
        activations().cancel();
#endif
    window_ = nullptr;
}

void FirstFrameWatch::painted(QWidget* window)
{
    if (!seen_)
        return;
#if QT_CONFIG(xcb)
    if (xcb_connection_t* c = window ? xConnection() : nullptr) {
        window_ = window;
        inFrontAwaited_ = true;
        activations().watch(c, [this] {
            if (window_ && window_->isActiveWindow()) {
                unwatch();
                if (seen_)
                    std::exchange(seen_, nullptr)();
            }
        });
        std::function<void()> seen = seen_;
        seen();
        return;
    }
#endif
    std::exchange(seen_, nullptr)();
}

bool FirstFrameWatch::eventFilter(QObject* watched, QEvent* e)
{
    if (e->type() != QEvent::Paint || watched_.isEmpty())
        return false;
    const QPointer<QWidget> window = static_cast<QWidget*>(watched)->window();
    unwatch();
    // The window's backing store is flushed once the paint pass it belongs
    // to is done, before the next event.
    QMetaObject::invokeMethod(this, [this, window, started = started_] {
        if (started == started_)
            painted(window);
    }, Qt::QueuedConnection);
    return false;
}

#if QT_CONFIG(xcb)
namespace {

// The X server stamps the change of a property with its time (ICCCM 2.1):
// a change of no length to one of the window's own, answered by the
// PropertyNotify that Qt's reader hands on in the order the server sent it.
class ServerTimeAnswers : public QAbstractNativeEventFilter {
public:
    void ask(xcb_connection_t* c, xcb_window_t window, std::function<void(std::optional<quint32>)> answer)
    {
        if (atom_ == XCB_ATOM_NONE) {
            // Once a process: the only round trip.
            static const char name[] = "_SERVER_TIME";
            xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof name - 1, name), nullptr);
            atom_ = reply ? reply->atom : XCB_ATOM_NONE;
            free(reply);
            if (atom_ == XCB_ATOM_NONE) {
                answer(std::nullopt);
                return;
            }
        }
        const xcb_void_cookie_t asked = xcb_change_property(c, XCB_PROP_MODE_APPEND, window, atom_, XCB_ATOM_INTEGER, 32, 0, nullptr);
        xcb_flush(c);
        if (waiting_.empty())
            qApp->installNativeEventFilter(this);
        waiting_.push_back({window, asked.sequence, std::move(answer)});
    }

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override
    {
        if (waiting_.empty() || type != "xcb_generic_event_t")
            return false;
        auto* e = static_cast<xcb_generic_event_t*>(message);
        const uint8_t kind = e->response_type & ~0x80;
        if (kind == XCB_PROPERTY_NOTIFY) {
            auto* p = reinterpret_cast<xcb_property_notify_event_t*>(e);
            if (p->atom != atom_ || p->state != XCB_PROPERTY_NEW_VALUE)
                return false;
            // The server answers in the order it was asked.
            for (auto i = waiting_.begin(); i != waiting_.end(); ++i)
                if (i->window == p->window) {
                    answer(i, p->time);
                    return true;
                }
            return false;
        }
        if (kind == 0) { // an error, such as a window gone meanwhile
            const uint32_t sequence = reinterpret_cast<xcb_generic_error_t*>(e)->full_sequence;
            for (auto i = waiting_.begin(); i != waiting_.end(); ++i)
                if (i->sequence == sequence) {
                    answer(i, std::nullopt);
                    return true;
                }
        }
        return false;
    }

private:
    struct Waiting {
        xcb_window_t window;
        uint32_t sequence;
        std::function<void(std::optional<quint32>)> answer;
    };
    void answer(std::deque<Waiting>::iterator i, std::optional<quint32> time)
    {
        auto then = std::move(i->answer);
        waiting_.erase(i);
        // Nothing watched meanwhile: no cost to any other event.
        if (waiting_.empty())
            qApp->removeNativeEventFilter(this);
        then(time);
    }

    xcb_atom_t atom_ = XCB_ATOM_NONE;
    std::deque<Waiting> waiting_;
};

} // namespace
#endif

bool windowSystemStampsInput()
{
#if QT_CONFIG(xcb)
    return xConnection() != nullptr;
#else
    return false;
#endif
}

void askWindowSystemTime(QWidget* widget, std::function<void(std::optional<quint32>)> answer)
{
#if QT_CONFIG(xcb)
    xcb_connection_t* c = xConnection();
    QWidget* top = widget ? widget->window() : nullptr;
    if (c && top && top->windowHandle()) {
        static ServerTimeAnswers answers;
        answers.ask(c, xcb_window_t(top->windowHandle()->winId()), std::move(answer));
        return;
    }
#endif
    answer(std::nullopt);
}

} // namespace platform
