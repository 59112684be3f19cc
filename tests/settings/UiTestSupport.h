#pragma once
#include "platform/ui/TableView.h"
#include "platform/ui/View.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFontMetricsF>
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

// No label is cut while its text (with its neighbour's) fits the row.
inline ::testing::AssertionResult labelsWhole(platform::TableViewCell* cell)
{
    platform::Label* text = cell->textLabel();
    platform::Label* detail = cell->detailTextLabel();
    const double room = cell->contentView()->frame().width() - 20;
    const double need = text->textWidth() + (detail && cell->cellStyle() == platform::TableViewCell::StyleValue1 ? detail->textWidth() + 8 : 0);
    if (need > room)
        return ::testing::AssertionSuccess(); // something has to give
    for (platform::Label* l : {text, detail})
        if (l && l->frame().width() < l->textWidth())
            return ::testing::AssertionFailure() << '"' << l->text().toStdString() << "\" needs " << l->textWidth() << ", has "
                                                 << l->frame().width();
    // The line of text (centred in its label) stays clear of the cell's edges.
    for (platform::Label* l : {text, detail}) {
        if (!l)
            continue;
        const double half = QFontMetricsF(l->font()).height() / 2, mid = l->frame().center().y();
        if (mid - half < 2 || mid + half > cell->frame().height() - 2)
            return ::testing::AssertionFailure() << '"' << l->text().toStdString() << "\" touches the cell's edge";
    }
    return ::testing::AssertionSuccess();
}

} // namespace uitest
