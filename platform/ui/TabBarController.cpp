/*
 * Implements a tab bar and the container controller that drives it. TabBar keeps guarded pointers
 * to its items and splits its width equally among them. It paints each icon as a tinted mask above
 * its title and turns taps and Left/Right keys into userSelectItem, which reports to its delegate.
 * TabBarController is that delegate: it builds one item per child controller, moves the selected
 * child's view into its own container, lays the bar along the bottom, and forwards appearance
 * calls to the selected child while it tracks whether it is on screen.
 */
#include "platform/ui/TabBarController.h"

#include <QKeyEvent>

#include "platform/ui/Font.h"

#include <QLinearGradient>
#include <QPainter>
#include <QResizeEvent>

namespace platform {

TabBarItem::TabBarItem(const QString& title, const Image& image, int tag, QObject* parent)
    : QObject(parent), title_(title), image_(image), tag_(tag)
{
}

void TabBarItem::setTitle(const QString& title)
{
    title_ = title;
    emit changed();
}

void TabBarItem::setImage(const Image& image)
{
    image_ = image;
    emit changed();
}

// ------------------------------------------------------------------ bar

TabBar::TabBar(QWidget* parent) : View(QRectF(0, 0, 320, Height), parent)
{
    setBackgroundColor(Color::clear());
}

void TabBar::setItems(const QList<TabBarItem*>& items)
{
    // Deletes, later, the old items the bar parented that are missing from the new list; items
    // parented elsewhere are left to their owners.
    for (const auto& i : std::as_const(items_))
        if (i && i->parent() == this && !items.contains(i.data()))
            i->deleteLater();
    items_.clear();
    for (TabBarItem* i : items) {
        // Unparented items are adopted, so a later setItems that leaves them out deletes them.
        if (!i->parent())
            i->setParent(this);
        // Repaints when an item's title or image changes; Qt drops the connection when either side
        // is destroyed.
        connect(i, &TabBarItem::changed, this, [this] { update(); });
        items_.append(i);
    }
    // A selected item that is no longer listed stops being the selection.
    if (selected_ && !items.contains(selected_.data()))
        selected_ = nullptr;
    update();
}

// Items already destroyed drop out, because their guarded pointers are null.
QList<TabBarItem*> TabBar::items() const
{
    QList<TabBarItem*> list;
    for (const auto& i : items_)
        if (i)
            list.append(i.data());
    return list;
}

void TabBar::setSelectedItem(TabBarItem* item)
{
    selected_ = item;
    update();
}

void TabBar::setTranslucent(bool t)
{
    translucent_ = t;
    update();
}

void TabBar::userSelectItem(TabBarItem* item)
{
    // Null or unlisted items are ignored, so the delegate hears only about items shown in the bar.
    if (!item || !items().contains(item))
        return;
    setSelectedItem(item);
    if (delegate_)
        delegate_->tabBarDidSelectItem(this, item);
}

QRectF TabBar::rectForItemAtIndex(int index) const
{
    // At least 1 to avoid a zero divisor; a 320-wide bar with 4 items gives 80-point cells.
    const int n = std::max(1, int(items_.size()));
    const double w = bounds().width() / n;
    return QRectF(index * w, 0, w, bounds().height());
}

QRectF TabBar::focusRingRect() const
{
    const int i = items().indexOf(selected_.data());
    // With no selected item the ring covers the whole bar; otherwise it covers the selected cell,
    // inset 2 points.
    return i < 0 ? bounds() : rectForItemAtIndex(i).adjusted(2, 2, -2, -2);
}

void TabBar::keyPressEvent(QKeyEvent* e)
{
    const int step = e->key() == Qt::Key_Left ? -1 : e->key() == Qt::Key_Right ? 1 : 0;
    const QList<TabBarItem*> all = items();
    if (step == 0 || all.isEmpty()) {
        View::keyPressEvent(e);
        return;
    }
    e->accept();
    const int at = all.indexOf(selected_.data());
    // With nothing selected, either arrow picks the first item; with an item selected, stepping
    // past either end does nothing.
    const int to = at < 0 ? 0 : at + step;
    if (to >= 0 && to < all.size() && to != at)
        userSelectItem(all[to]);
    update();
}

void TabBar::touchesEnded(const TouchSet& touches)
{
    if (touches.isEmpty())
        return;
    const QPointF p = touches.first().locationInView(this);
    const QList<TabBarItem*> all = items();
    // The first cell that contains the lift point is selected; a lift outside every cell selects
    // nothing.
    for (int i = 0; i < all.size(); ++i)
        if (rectForItemAtIndex(i).contains(p)) {
            userSelectItem(all[i]);
            return;
        }
}

void TabBar::drawRect(QPainter& p, const QRectF&)
{
    const QRectF b = bounds();
    // Translucent means an alpha of 235 out of 255 over what lies behind the bar.
    p.fillRect(b, translucent_ ? QColor(247, 247, 247, 235) : QColor(247, 247, 247));
    p.setPen(QPen(QColor(178, 178, 178), 1.0));
    // At y 0.5, the 1-point top hairline covers exactly one pixel row.
    p.drawLine(QPointF(0, 0.5), QPointF(b.right(), 0.5));
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    const QList<TabBarItem*> all = items();
    for (int i = 0; i < all.size(); ++i) {
        const QRectF r = rectForItemAtIndex(i);
        const bool on = all[i] == selected_;
        const QColor tint = on ? QColor(0, 122, 255) : QColor(146, 146, 146);
        // A 30 by 30 icon centred 4 points below the top; the title sits in a 13-point strip
        // ending 2 points above the bottom.
        const QRectF iconRect(r.center().x() - 15, r.top() + 4, 30, 30);
        if (!all[i]->image().isNull()) {
            // Icons are masks: their alpha drawn in the tint.
            QImage icon = all[i]->image().image().convertToFormat(QImage::Format_ARGB32_Premultiplied);
            QPainter ip(&icon);
            ip.setCompositionMode(QPainter::CompositionMode_SourceIn);
            ip.fillRect(icon.rect(), tint);
            ip.end();
            p.drawImage(iconRect, icon);
        }
        p.setPen(tint);
        p.setFont(Font::systemFontOfSize(10));
        p.drawText(QRectF(r.left(), r.bottom() - 15, r.width(), 13), int(Qt::AlignHCenter | Qt::AlignBottom), all[i]->title());
    }
}

// ------------------------------------------------------------------ controller

class TabBarController::ContainerView : public View {
public:
    // Re-lays out the bar and the selected child whenever the container is resized; the QPointer
    // skips the call once the controller is gone.
    explicit ContainerView(TabBarController* c) : c_(c) {}

protected:
    void resizeEvent(QResizeEvent* e) override
    {
        View::resizeEvent(e);
        if (c_)
            c_->layoutContent();
    }

private:
    QPointer<TabBarController> c_;
};

TabBarController::TabBarController(QObject* parent) : ViewController(parent) {}

TabBarController::~TabBarController()
{
    // Loaded views of children that this controller does not own are hidden and unparented, so
    // they are not destroyed along with the container view.
    for (const auto& c : std::as_const(controllers_))
        if (c && c->parent() != this && c->isViewLoaded() && c->view()->parentWidget()) {
            c->view()->hide();
            c->view()->setParent(nullptr);
        }
}

TabBar* TabBarController::tabBar()
{
    // Calling view() loads it on first use, and loading creates bar_, so bar_ is set by the time
    // it is returned.
    view();
    return bar_;
}

void TabBarController::loadView()
{
    auto* v = new ContainerView(this);
    v->setFrame(QRectF(QPointF(0, 0), screenSizeForOrientation(interfaceOrientation())));
    v->setBackgroundColor(Color::whiteColor());
    bar_ = new TabBar(v);
    bar_->setDelegate(this);
    setView(v);
    layoutContent();
}

void TabBarController::layoutContent()
{
    if (!isViewLoaded())
        return;
    const QRectF b = view()->bounds();
    bar_->setFrame(QRectF(0, b.height() - TabBar::Height, b.width(), TabBar::Height));
    // Keeps the bar above child views that were added to the container after it.
    bar_->raise();
    // The selected child gets the whole area above the bar.
    if (ViewController* c = selectedViewController(); c && c->isViewLoaded())
        c->view()->setFrame(QRectF(0, 0, b.width(), b.height() - TabBar::Height));
}

void TabBarController::setViewControllers(const QList<ViewController*>& controllers, const QStringList& titles)
{
    // Loads the view so bar_ exists before setItems.
    view();
    // Read before controllers_ is cleared, since selectedViewController indexes into it.
    ViewController* old = selectedViewController();
    controllers_.clear();
    QList<TabBarItem*> items;
    for (int i = 0; i < controllers.size(); ++i) {
        ViewController* c = controllers[i];
        // Only unparented controllers are adopted; Qt deletes those together with this controller.
        if (!c->parent())
            c->setParent(this);
        controllers_.append(c);
        // A missing title falls back to the class name; each item's tag is its index.
        const QString title = i < titles.size() ? titles[i] : QString::fromLatin1(c->metaObject()->className());
        // The items are created unparented, so the bar adopts them and a later setViewControllers
        // deletes them.
        items.append(new TabBarItem(title, Image(), i));
    }
    bar_->setItems(items);
    // A previous selection dropped from the list hears the disappearing calls only while the
    // container is on screen; its view is hidden either way.
    if (old && !controllers.contains(old) && old->isViewLoaded()) {
        if (onScreen_) {
            old->viewWillDisappear(false);
            old->viewDidDisappear(false);
        }
        old->view()->hide();
    }
    // With -1, show(0) finds no previous controller, so the first child gets the appearing calls
    // and is laid out.
    selected_ = -1;
    if (!controllers.isEmpty())
        show(0, false);
}

QList<ViewController*> TabBarController::viewControllers() const
{
    QList<ViewController*> list;
    for (const auto& c : controllers_)
        if (c)
            list.append(c.data());
    return list;
}

ViewController* TabBarController::selectedViewController() const
{
    return selected_ >= 0 && selected_ < controllers_.size() ? controllers_[selected_].data() : nullptr;
}

void TabBarController::setSelectedIndex(int index) { show(index, false); }

void TabBarController::tabBarDidSelectItem(TabBar*, TabBarItem* item)
{
    // The item's position maps to a controller because the items were built in the same order as
    // controllers_.
    const int index = bar_->items().indexOf(item);
    if (index < 0 || index >= controllers_.size())
        return;
    ViewController* c = controllers_[index];
    if (delegate_ && !delegate_->tabBarControllerShouldSelectViewController(this, c)) {
        // On a veto the highlight goes back to the current tab; with nothing selected, value(-1)
        // gives null and nothing is highlighted.
        bar_->setSelectedItem(bar_->items().value(selected_));
        return;
    }
    show(index, true);
}

void TabBarController::show(int index, bool notify)
{
    // An invalid index or a destroyed controller does nothing, not even a bar update.
    if (index < 0 || index >= controllers_.size() || !controllers_[index])
        return;
    ViewController* from = selectedViewController();
    ViewController* to = controllers_[index];
    to->view(); // loads before it hears of appearing
    if (from != to) {
        // The order is: old child will disappear, new child will appear, the views swap, old child
        // did disappear, new child did appear; all of these are sent only while the container is
        // on screen.
        if (onScreen_) {
            if (from)
                from->viewWillDisappear(false);
            to->viewWillAppear(false);
        }
        View* v = to->view();
        v->setParent(view());
        // The qualified call is not dispatched to any setVisible override in View.
        v->QWidget::setVisible(!v->isHidden());
        // Set before layoutContent, which sizes the view of the selected controller.
        selected_ = index;
        layoutContent();
        // The old view is hidden only after the new one is in place and laid out.
        if (from && from->isViewLoaded())
            from->view()->QWidget::setVisible(false);
        if (onScreen_) {
            if (from)
                from->viewDidDisappear(false);
            to->viewDidAppear(false);
        }
    }
    // The highlight is refreshed even when the same tab is chosen again.
    bar_->setSelectedItem(bar_->items().value(index));
    // Only user selections pass notify; setSelectedIndex and setViewControllers report nothing to
    // the delegate.
    if (notify && delegate_)
        delegate_->tabBarControllerDidSelectViewController(this, to);
}

void TabBarController::viewWillAppear(bool animated)
{
    // Set before forwarding, so tab switches from here on send appearance calls to the children.
    onScreen_ = true;
    if (ViewController* c = selectedViewController())
        c->viewWillAppear(animated);
}

void TabBarController::viewDidAppear(bool animated)
{
    if (ViewController* c = selectedViewController())
        c->viewDidAppear(animated);
}

void TabBarController::viewWillDisappear(bool animated)
{
    if (ViewController* c = selectedViewController())
        c->viewWillDisappear(animated);
}

void TabBarController::viewDidDisappear(bool animated)
{
    // Cleared only at did-disappear, so a tab switch while the container is disappearing still
    // sends appearance calls.
    onScreen_ = false;
    if (ViewController* c = selectedViewController())
        c->viewDidDisappear(animated);
}

} // namespace platform
