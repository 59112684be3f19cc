/*
 * Provides a spinner view and a bar that lays out bar-button items from left to right. The
 * spinner's timer advances a step counter that decides which of twelve spokes is brightest. The
 * bar keeps guarded pointers to its items and a map from each item to the view that shows it.
 * During layout, makeView creates a button for an item unless the item supplies its own view;
 * flexible spaces get no view and share the width left over. Layout runs on setItems and on every
 * resize. A bar-made button is deleted when its item is destroyed, while a custom view is only
 * dropped from the map.
 */
#include "platform/ui/Toolbar.h"

#include "platform/ui/Font.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QtMath>

namespace platform {

// ---------------------------------------------------------------- spinner

ActivityIndicatorView::ActivityIndicatorView(Style style, QWidget* parent) : View(parent), style_(style)
{
    // The large style is 37 points square and the other styles are 20.
    const double side = style == StyleWhiteLarge ? 37 : 20;
    setFrame(QRectF(0, 0, side, side));
    setBackgroundColor(Color::clear());
    setUserInteractionEnabled(false);
    // It starts hidden because it is not animating and hidesWhenStopped_ is true by default.
    setHidden(true);
    timer_.setInterval(80);
    connect(&timer_, &QTimer::timeout, this, [this] {
        // Twelve spokes, so the step wraps from 11 back to 0; at 80 ms per tick one full turn
        // takes 960 ms.
        step_ = (step_ + 1) % 12;
        update();
    });
}

void ActivityIndicatorView::startAnimating()
{
    // A second start is ignored, so the running timer is not restarted.
    if (animating_)
        return;
    animating_ = true;
    setHidden(false);
    timer_.start();
}

void ActivityIndicatorView::stopAnimating()
{
    if (!animating_)
        return;
    animating_ = false;
    timer_.stop();
    // With hidesWhenStopped off, the stopped spinner stays on screen, frozen at its current step.
    if (hidesWhenStopped_)
        setHidden(true);
}

void ActivityIndicatorView::setHidesWhenStopped(bool on)
{
    hidesWhenStopped_ = on;
    // While animating, the spinner stays visible, and the flag only takes effect at the next stop.
    if (!animating_)
        setHidden(on);
}

void ActivityIndicatorView::drawRect(QPainter& painter, const QRectF&)
{
    const QRectF b = bounds();
    // r is half the shorter side; each spoke runs from 0.45r to 0.9r with a pen width of r/4.
    const double r = qMin(b.width(), b.height()) / 2;
    const QColor base = style_ == StyleGray ? QColor(128, 128, 128) : QColor(255, 255, 255);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.translate(b.center());
    for (int i = 0; i < 12; ++i) {
        QColor c = base;
        // Alpha grows with the spoke's distance behind step_, modulo 12, from 0.25 to 1.0. For
        // step_ = 3, spoke 2 gives (2-3+12)%12 = 11 and full opacity, while spoke 3 gives 0 and
        // alpha 0.25.
        c.setAlphaF(0.25 + 0.75 * double((i - step_ + 12) % 12) / 11.0);
        painter.setPen(QPen(c, r / 4, Qt::SolidLine, Qt::RoundCap));
        // Spokes are 30 degrees apart, and angles grow clockwise on screen because y points down.
        const double a = qDegreesToRadians(30.0 * i);
        painter.drawLine(QPointF(std::cos(a) * r * 0.45, std::sin(a) * r * 0.45),
                         QPointF(std::cos(a) * r * 0.9, std::sin(a) * r * 0.9));
    }
}

// ---------------------------------------------------------------- toolbar

Toolbar::Toolbar(const QRectF& frame, QWidget* parent) : View(frame, parent) { setBackgroundColor(tint_); }

QList<BarButtonItem*> Toolbar::items() const
{
    // items_ holds guarded pointers, so items destroyed since setItems are left out.
    QList<BarButtonItem*> out;
    for (const auto& i : items_)
        if (i)
            out << i.data();
    return out;
}

void Toolbar::setItems(const QList<BarButtonItem*>& items)
{
    // Views of dropped items are only hidden; they stay in views_ and are reused if the item comes
    // back.
    for (const auto& old : items_) {
        if (!old || items.contains(old.data()))
            continue;
        if (View* v = views_.value(old.data()))
            v->setHidden(true);
    }
    items_.clear();
    for (BarButtonItem* i : items)
        if (i)
            items_ << i;
    layOutItems();
}

View* Toolbar::viewForItem(BarButtonItem* item) const
{
    // views_ still holds hidden views of removed items, so membership in items_ is checked first.
    if (!item || !items_.contains(item))
        return nullptr;
    return views_.value(item).data();
}

void Toolbar::updateButton(Button* button, BarButtonItem* item)
{
    button->setTitle(item->title(), Button::StateNormal);
    button->setImage(item->image(), Button::StateNormal);
    // System items other than Done get 20-point text, Done items get bold 15, and all others get
    // plain 15.
    button->setTitleFont(item->systemItem() >= 0 && item->style() != BarButtonItem::StyleDone
                             ? Font::systemFontOfSize(20)
                             : (item->style() == BarButtonItem::StyleDone ? Font::boldSystemFontOfSize(15)
                                                                           : Font::systemFontOfSize(15)));
    button->setEnabled(item->isEnabled());
    button->setAccessibleName(item->accessibilityLabel());
}

View* Toolbar::makeView(BarButtonItem* item)
{
    if (item->isFlexibleSpace())
        return nullptr;
    if (View* v = views_.value(item))
        return v;
    View* v = item->customView();
    if (!v) {
        Button* b = Button::buttonWithType(Button::TypeCustom);
        b->setTitleColor(Color::whiteColor(), Button::StateNormal);
        b->setTitleColor(Color::white(1.0, 0.35), Button::StateDisabled);
        // The guarded pointer makes the action and the change handler do nothing once the item is
        // gone.
        QPointer<BarButtonItem> weak(item);
        b->addTarget(item, [weak](Button*) {
            if (weak)
                weak->trigger();
        }, Button::TouchUpInside);
        updateButton(b, item);
        // The handler's context is the button, so the connection ends when the button is deleted.
        connect(item, &BarButtonItem::changed, b, [b, weak] {
            if (weak)
                updateButton(b, weak.data());
        });
        v = b;
    } else {
        v->setAccessibleName(item->accessibilityLabel());
    }
    views_.insert(item, v);
    // The bar's button goes with its item; a custom view stays until the bar goes.
    connect(item, &QObject::destroyed, this, [this, item] {
        // take removes the map entry, and only buttons, which the bar made itself, are deleted.
        const QPointer<View> gone = views_.take(item);
        if (gone && qobject_cast<Button*>(gone.data()))
            gone->deleteLater();
    });
    // This is reached only the first time an item gets a view; later calls return the cached view
    // above.
    addSubview(v);
    return v;
}

void Toolbar::setTintColor(const Color& color)
{
    tint_ = color;
    setBackgroundColor(color);
}

void Toolbar::resizeEvent(QResizeEvent* e)
{
    View::resizeEvent(e);
    layOutItems();
}

void Toolbar::layOutItems()
{
    constexpr double kMargin = 6, kGap = 10;
    const double h = bounds().height();
    QList<double> widths;
    double fixed = 0;
    int flexible = 0;
    for (const auto& item : items_) {
        double w = 0;
        // A destroyed item leaves a null entry, which is counted as a flexible space.
        if (!item || item->isFlexibleSpace()) {
            ++flexible;
        } else if (item->width() > 0) {
            w = item->width();
        } else if (View* v = makeView(item)) {
            auto* b = qobject_cast<Button*>(v);
            // A button is as wide as its title plus 12, or its image if that is wider; a custom
            // view keeps its own width.
            w = b ? QFontMetricsF(b->titleFont()).horizontalAdvance(b->titleForState(Button::StateNormal)) + 12 : v->frame().width();
            if (b && !b->imageForState(Button::StateNormal).isNull())
                w = qMax(w, b->imageForState(Button::StateNormal).size().width());
        }
        widths << w;
        fixed += w;
    }
    // Gaps lie between non-flexible items, so three fixed items give two gaps of 10.
    const int gaps = qMax(0, int(items_.size()) - flexible - 1);
    // Example: width 320 with items A (50), a flexible space and B (60) gives fixed = 110 and free
    // = 320 - 12 - 110 = 198. A is placed at 6, and B at 56 + 198 = 254. When any flexible space
    // is present, no gaps are added.
    const double free = qMax(0.0, bounds().width() - 2 * kMargin - fixed - (flexible ? 0 : gaps * kGap));
    const double share = flexible ? free / flexible : 0;
    double x = kMargin;
    for (int i = 0; i < items_.size(); ++i) {
        BarButtonItem* item = items_[i];
        if (!item || item->isFlexibleSpace()) {
            x += share;
            continue;
        }
        View* v = makeView(item);
        if (!v)
            continue;
        // Buttons fill the bar's height, while custom views keep their own height, capped at the
        // bar's, and are centred vertically.
        const double vh = qobject_cast<Button*>(v) ? h : qMin(h, v->frame().height());
        v->setFrame(QRectF(x, (h - vh) / 2, widths[i], vh));
        // This shows again any view that setItems hid earlier.
        v->setHidden(false);
        x += widths[i] + (flexible ? 0 : kGap);
    }
}

} // namespace platform
