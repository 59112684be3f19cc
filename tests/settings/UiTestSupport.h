#pragma once
#include "platform/ui/View.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QTest>
#include <QWidget>

// Mouse input as the window system delivers it: the press goes to the
// widget under the pointer (the deepest one that takes mouse events), and
// moves and the release go to that same widget.
namespace uitest {

inline QWidget* target(QWidget* top, const QPoint& p)
{
    QWidget* w = top->childAt(p);
    while (w && w->testAttribute(Qt::WA_TransparentForMouseEvents))
        w = w->parentWidget();
    return w ? w : top;
}

inline void send(QWidget* w, QEvent::Type type, const QPoint& inTop, Qt::MouseButton button, Qt::MouseButtons buttons)
{
    const QPointF local = w->mapFrom(w->window(), QPointF(inTop));
    QMouseEvent e(type, local, w->mapToGlobal(local), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
}

inline void drag(QWidget* w, const QPointF& from, const QPointF& to, int steps = 6)
{
    QWidget* top = w->window();
    const QPoint a = w->mapTo(top, from.toPoint());
    QPointer<QWidget> grabber = target(top, a);
    send(grabber, QEvent::MouseButtonPress, a, Qt::LeftButton, Qt::LeftButton);
    for (int i = 1; i <= steps && grabber; ++i) {
        const QPointF p = from + (to - from) * (double(i) / steps);
        send(grabber, QEvent::MouseMove, w->mapTo(top, p.toPoint()), Qt::NoButton, Qt::LeftButton);
    }
    if (grabber)
        send(grabber, QEvent::MouseButtonRelease, w->mapTo(top, to.toPoint()), Qt::LeftButton, Qt::NoButton);
}

inline void tap(QWidget* w, const QPointF& local) { drag(w, local, local, 0); }

} // namespace uitest
