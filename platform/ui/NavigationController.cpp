/*
 * Implements bar button items, one navigation item per screen, the bar that shows the top item,
 * and a controller that keeps a stack of screens. A global map links each screen to the stack that
 * holds it, which is how `of` answers. A push or pop installs the new screen's view and rebuilds
 * the bar from every live screen's item. It then stores the rest of the work in pendingFinish_,
 * which runs at once or after the slide. Every push, pop and appearance change runs any pending
 * finish first, so the lifecycle calls of one transition end before the next transition begins.
 */
#include "platform/ui/NavigationController.h"

#include "platform/ui/Button.h"
#include "platform/ui/Font.h"
#include "platform/ui/Label.h"

#include <QFontMetricsF>
#include <QHash>
#include <QPainter>
#include <QResizeEvent>

namespace platform {
namespace {

// This tint colours the bar button titles, with a lighter version used while a button is
// highlighted.
const QColor kTint(0, 122, 255);

// Keys are raw screen pointers; the values are guarded, so the entry of a destroyed stack reads as
// null.
QHash<const ViewController*, QPointer<NavigationController>>& stacks()
{
    static QHash<const ViewController*, QPointer<NavigationController>> map;
    return map;
}

} // namespace

// ------------------------------------------------------------------ items

BarButtonItem::BarButtonItem(const QString& title, int style, Action action, QObject* parent)
    : QObject(parent), title_(title), style_(style), action_(std::move(action))
{
}

BarButtonItem::BarButtonItem(const Image& image, int style, Action action, QObject* parent)
    : QObject(parent), image_(image), style_(style), action_(std::move(action))
{
}

// Only Done takes the bold Done style; a flexible space gets no title.
BarButtonItem::BarButtonItem(SystemItem item, Action action, QObject* parent)
    : QObject(parent), systemItem_(item), style_(item == SystemItemDone ? StyleDone : StylePlain),
      action_(std::move(action))
{
    switch (item) {
    case SystemItemDone:
        title_ = QStringLiteral("Done");
        break;
    case SystemItemRefresh:
        title_ = QString(QChar(0x21BB)); // clockwise open circle arrow
        break;
    case SystemItemAction:
        title_ = QString(QChar(0x21EA)); // upwards white arrow from bar
        break;
    case SystemItemFlexibleSpace:
        break;
    }
}

BarButtonItem::BarButtonItem(View* customView, QObject* parent)
    : QObject(parent), customView_(customView), style_(StylePlain)
{
}

// Like the other setters, this emits changed only on a real change; the navigation item forwards
// the signal and the bar rebuilds.
void BarButtonItem::setWidth(double width)
{
    if (width == width_)
        return;
    width_ = width;
    emit changed();
}

void BarButtonItem::setAccessibilityLabel(const QString& label)
{
    if (label == accessibilityLabel_)
        return;
    accessibilityLabel_ = label;
    emit changed();
}

void BarButtonItem::setTitle(const QString& title)
{
    if (title == title_)
        return;
    title_ = title;
    emit changed();
}

void BarButtonItem::setStyle(int style)
{
    if (style == style_)
        return;
    style_ = style;
    emit changed();
}

void BarButtonItem::setEnabled(bool enabled)
{
    if (enabled == enabled_)
        return;
    enabled_ = enabled;
    emit changed();
}

void BarButtonItem::trigger()
{
    if (enabled_ && action_) {
        // Calling a local copy keeps the callable alive even if the item is deleted while it runs.
        const Action action = action_; // the action may replace this item
        action();
    }
}

NavigationItem* NavigationItem::forController(ViewController* controller)
{
    if (!controller)
        return nullptr;
    // The item is looked up as a direct child by object name, so each controller gets at most one;
    // it is created on first use and owned by the controller.
    if (auto* item = controller->findChild<NavigationItem*>(QStringLiteral("platformNavigationItem"), Qt::FindDirectChildrenOnly))
        return item;
    auto* item = new NavigationItem(controller);
    item->setObjectName(QStringLiteral("platformNavigationItem"));
    return item;
}

NavigationItem::NavigationItem(QObject* parent) : QObject(parent) {}

void NavigationItem::setTitle(const QString& title)
{
    if (title == title_)
        return;
    title_ = title;
    emit changed();
}

// Setting the same item does nothing. An old item is disconnected, and deleted only if this
// navigation item owns it; a new item without a parent becomes owned by this one.
void NavigationItem::adopt(QPointer<BarButtonItem>& slot, BarButtonItem* item)
{
    if (slot == item)
        return;
    if (slot) {
        slot->disconnect(this);
        if (slot->parent() == this)
            slot->deleteLater();
    }
    slot = item;
    if (item) {
        if (!item->parent())
            item->setParent(this);
        connect(item, &BarButtonItem::changed, this, &NavigationItem::changed);
    }
    emit changed();
}

void NavigationItem::setLeftBarButtonItem(BarButtonItem* item) { adopt(left_, item); }
void NavigationItem::setRightBarButtonItem(BarButtonItem* item) { adopt(right_, item); }

void NavigationItem::setHidesBackButton(bool hides)
{
    if (hides == hidesBack_)
        return;
    hidesBack_ = hides;
    emit changed();
}

// ------------------------------------------------------------------ bar

NavigationBar::NavigationBar(QWidget* parent) : View(QRectF(0, 0, 320, Height), parent)
{
    setBackgroundColor(Color::rgba(0.97, 0.97, 0.97));
    title_ = new Label(this);
    title_->setFont(Font::boldSystemFontOfSize(17));
    title_->setTextAlignment(TextAlignmentCenter);
}

// The old items may already be gone, hence the null check before they are disconnected.
void NavigationBar::setItems(const QList<NavigationItem*>& items)
{
    for (const auto& i : std::as_const(items_))
        if (i)
            i->disconnect(this);
    items_.clear();
    for (NavigationItem* i : items) {
        items_.append(i);
        connect(i, &NavigationItem::changed, this, &NavigationBar::rebuild);
    }
    rebuild();
}

QString NavigationBar::titleText() const { return title_->text(); }

Button* NavigationBar::makeButton(const QString& title, int style, bool back)
{
    auto* b = new Button(Button::TypeCustom, this);
    const QString text = back ? QStringLiteral("\u2039 ") + title : title;
    b->setTitle(text, Button::StateNormal);
    b->setTitleColor(Color::fromQColor(kTint), Button::StateNormal);
    b->setTitleColor(Color::fromQColor(kTint.lighter(160)), Button::StateHighlighted);
    b->setTitleFont(style == BarButtonItem::StyleDone ? Font::boldSystemFontOfSize(17) : Font::systemFontOfSize(17));
    // The width is the text's advance plus 16, capped at 110: a 60-wide title gives 76, and a
    // 120-wide one gives 110.
    const double w = std::min(110.0, QFontMetricsF(b->titleFont()).horizontalAdvance(text) + 16);
    b->setFrame(QRectF(0, 7, w, 30));
    b->show();
    return b;
}

void NavigationBar::rebuild()
{
    // The buttons are made afresh: a focused one hands the focus on to the
    // one in its place (Edit becoming Done).
    QWidget* focus = window()->focusWidget();
    // The focus is noted before the old buttons are deleted, so it can be handed to their
    // replacements.
    const bool leftFocused = focus && focus == leftButton_, rightFocused = focus && focus == rightButton_;
    for (QPointer<Button>* slot : {&leftButton_, &rightButton_}) {
        if (*slot) {
            (*slot)->hide();
            (*slot)->deleteLater();
        }
        *slot = nullptr;
    }
    showingBack_ = false;
    NavigationItem* top = topItem();
    title_->setText(top ? top->title() : QString());
    if (!top)
        return;
    // A left item set by the screen takes the place of the back button.
    if (BarButtonItem* l = top->leftBarButtonItem()) {
        leftButton_ = makeButton(l->title(), l->style(), false);
        leftButton_->setEnabled(l->isEnabled());
        QPointer<BarButtonItem> item(l);
        // The button holds a guarded pointer, so a tap after the item is deleted does nothing.
        leftButton_->addTarget(this, [item](Button*) { if (item) item->trigger(); }, Button::TouchUpInside);
    } else if (items_.size() > 1 && !top->hidesBackButton()) {
        // The back title comes from the screen below; when that title is empty, the button reads
        // "Back".
        NavigationItem* below = items_[items_.size() - 2];
        const QString t = below && !below->title().isEmpty() ? below->title() : QStringLiteral("Back");
        leftButton_ = makeButton(t, BarButtonItem::StylePlain, true);
        showingBack_ = true;
        // The tap goes through onBack, which the navigation controller sets to an animated pop.
        leftButton_->addTarget(this, [this](Button*) { if (onBack) onBack(); }, Button::TouchUpInside);
    }
    if (BarButtonItem* r = top->rightBarButtonItem()) {
        rightButton_ = makeButton(r->title(), r->style(), false);
        rightButton_->setEnabled(r->isEnabled());
        QPointer<BarButtonItem> item(r);
        rightButton_->addTarget(this, [item](Button*) { if (item) item->trigger(); }, Button::TouchUpInside);
    }
    // Layout runs right away so the new buttons are placed before the focus moves to them.
    QResizeEvent e(size(), size());
    resizeEvent(&e);
    if (Button* b = leftFocused ? leftButton_.data() : rightFocused ? rightButton_.data() : nullptr)
        b->setFocus(Qt::TabFocusReason);
}

void NavigationBar::resizeEvent(QResizeEvent* e)
{
    View::resizeEvent(e);
    const double w = bounds().width();
    double leftW = 0, rightW = 0;
    if (leftButton_) {
        QRectF f = leftButton_->frame();
        f.moveLeft(5);
        leftButton_->setFrame(f);
        leftW = f.right();
    }
    if (rightButton_) {
        QRectF f = rightButton_->frame();
        f.moveLeft(w - 5 - f.width());
        rightButton_->setFrame(f);
        rightW = w - f.left();
    }
    // Both sides get the same inset so the title stays centred: with w 320, a left button ending
    // at 81 and a right button 70 wide, side is 85 and the title spans 85 to 235.
    const double side = std::max(leftW, rightW) + 4;
    title_->setFrame(QRectF(side, 0, std::max(0.0, w - 2 * side), bounds().height()));
}

void NavigationBar::drawRect(QPainter& p, const QRectF&)
{
    const QRectF b = bounds();
    p.setPen(QPen(QColor(178, 178, 178), 1.0));
    // The half-pixel offset puts the 1-wide line exactly on the bar's bottom row of pixels.
    p.drawLine(QPointF(0, b.bottom() - 0.5), QPointF(b.right(), b.bottom() - 0.5));
}

// ------------------------------------------------------------------ controller

class NavigationController::ContainerView : public View {
public:
    // The container reports each resize so the bar and the top screen follow its size.
    explicit ContainerView(NavigationController* nav) : nav_(nav) {}

protected:
    void resizeEvent(QResizeEvent* e) override
    {
        View::resizeEvent(e);
        if (nav_)
            nav_->layoutContent();
    }

private:
    QPointer<NavigationController> nav_;
};

NavigationController::NavigationController(ViewController* root, QObject* parent) : ViewController(parent)
{
    if (root)
        attach(root);
}

NavigationController::~NavigationController()
{
    // Screens owned elsewhere keep their views: take them out of ours
    // before it goes.
    QWidget* mine = isViewLoaded() ? view() : nullptr;
    for (const auto& c : std::as_const(stack_)) {
        if (!c)
            continue;
        // A screen may already sit in a newer stack.
        if (stacks().value(c.data()) == this)
            stacks().remove(c.data());
        // Only the views of screens that this controller does not own, and that still sit in its
        // view, are taken out, so they outlive the container widget.
        if (c->parent() != this && c->isViewLoaded() && mine && c->view()->parentWidget() == mine) {
            c->view()->hide();
            c->view()->setParent(nullptr);
        }
    }
}

NavigationController* NavigationController::of(const ViewController* controller)
{
    // Returns null when the screen is in no stack or its stack has been destroyed.
    return stacks().value(controller).data();
}

void NavigationController::attach(ViewController* controller)
{
    // Ownership is taken only of screens without a parent; the map entry moves to this stack even
    // if another stack had it.
    if (!controller->parent())
        controller->setParent(this);
    stacks().insert(controller, this);
    stack_.append(controller);
}

void NavigationController::release(ViewController* controller)
{
    if (!controller)
        return;
    // The map entry is removed only if it still points here, since a newer stack may hold the
    // screen.
    if (stacks().value(controller) == this)
        stacks().remove(controller);
    if (controller->isViewLoaded() && controller->view()->parentWidget() == view()) {
        controller->view()->hide();
        controller->view()->setParent(nullptr);
    }
    if (controller->parent() == this)
        controller->deleteLater();
}

QList<ViewController*> NavigationController::viewControllers() const
{
    QList<ViewController*> list;
    // Screens that have already been destroyed are skipped, so the list may be shorter than the
    // stack.
    for (const auto& c : stack_)
        if (c)
            list.append(c.data());
    return list;
}

ViewController* NavigationController::topViewController() const
{
    for (int i = int(stack_.size()) - 1; i >= 0; --i)
        if (stack_[i])
            return stack_[i].data();
    return nullptr;
}

ViewController* NavigationController::visibleViewController() const
{
    ViewController* top = topViewController();
    if (top && top->presentedViewController())
        return top->presentedViewController();
    return top;
}

NavigationBar* NavigationController::navigationBar()
{
    // The call to view() loads the view first, so bar_ exists before it is returned.
    view();
    return bar_;
}

void NavigationController::loadView()
{
    auto* v = new ContainerView(this);
    v->setFrame(QRectF(QPointF(0, 0), screenSizeForOrientation(interfaceOrientation())));
    v->setBackgroundColor(Color::whiteColor());
    bar_ = new NavigationBar(v);
    // The back button pops with animation.
    bar_->onBack = [this] { popViewControllerAnimated(true); };
    setView(v);
    // The root shows at once; it hears of appearing with the container.
    if (ViewController* top = topViewController()) {
        install(top);
        updateBar();
    }
}

void NavigationController::layoutContent()
{
    if (!isViewLoaded())
        return;
    const QRectF b = view()->bounds();
    QRectF barFrame = bar_->frame();
    barFrame.setWidth(b.width());
    bar_->setFrame(barFrame);
    bar_->raise();
    // The top screen fills the space under the bar, but only while its view is still in this
    // container.
    if (ViewController* top = topViewController(); top && top->isViewLoaded() && top->view()->parentWidget() == view())
        top->view()->setFrame(QRectF(0, barFrame.bottom(), b.width(), std::max(0.0, b.height() - barFrame.bottom())));
}

void NavigationController::install(ViewController* controller)
{
    View* v = controller->view();
    View* mine = view();
    if (v->parentWidget() != mine)
        v->setParent(mine);
    // The height is clamped at 0, so a container shorter than the bar gives a zero-height screen.
    v->setFrame(QRectF(0, bar_->frame().bottom(), mine->bounds().width(), std::max(0.0, mine->bounds().height() - bar_->frame().bottom())));
    v->QWidget::setVisible(!v->isHidden());
    v->raise();
    // The bar is raised last so it stays above a screen that was just raised.
    bar_->raise();
}

void NavigationController::updateBar()
{
    QList<NavigationItem*> items;
    // There is one item per live screen, bottom to top; the bar shows the last one and takes its
    // back title from the one below.
    for (ViewController* c : viewControllers())
        items.append(NavigationItem::forController(c));
    navigationBar()->setItems(items);
}

void NavigationController::finishTransition()
{
    // The work is cleared before it runs, so a finish called again from inside it finds nothing to
    // do.
    if (auto f = std::exchange(pendingFinish_, {}))
        f();
}

void NavigationController::transition(ViewController* from, ViewController* to, bool forward, bool animated)
{
    view();
    to->view(); // loads before it hears of appearing
    const bool shown = onScreen_;
    // On a push, the covered screen's focus is saved, and it is given back when a pop returns to
    // that screen.
    if (from && forward)
        from->coveredFocus_ = keepKeyboardFocus(from->view());
    // The will-appear and will-disappear calls, and the delegate, are heard only while the stack
    // is on screen.
    if (shown) {
        if (from)
            from->viewWillDisappear(animated);
        to->viewWillAppear(animated);
        if (delegate_)
            delegate_->navigationControllerWillShowViewController(this, to, animated);
    }
    install(to);
    updateBar();
    QPointer<ViewController> f(from), t(to);
    QPointer<NavigationController> self(this);
    pendingFinish_ = [self, f, t, forward, animated, shown] {
        if (!self)
            return;
        if (f && f->isViewLoaded() && forward)
            f->view()->QWidget::setVisible(false);
        if (f && !forward)
            f->view()->QWidget::setVisible(false);
        // The did-appear and did-disappear calls go out only if the stack is still on screen when
        // the finish runs.
        if (shown && self->onScreen_) {
            if (f)
                f->viewDidDisappear(animated);
            if (t)
                t->viewDidAppear(animated);
            if (self->delegate_ && t)
                self->delegate_->navigationControllerDidShowViewController(self, t, animated);
        }
        if (f && !forward)
            self->release(f);
        if (t && !forward)
            restoreKeyboardFocus(std::exchange(t->coveredFocus_, {}));
    };
    QWidget* window = view()->window();
    // The work finishes at once when the change is not animated, the stack is off screen,
    // animations are off, the window is hidden, or there is no previous screen.
    if (!animated || !shown || !View::areAnimationsEnabled() || !window || !window->isVisible() || !from) {
        finishTransition();
        return;
    }
    // Slide: the new screen comes in from the right on a push, the old one
    // leaves to the right on a pop.
    const double w = view()->bounds().width();
    View* tv = to->view();
    View* fv = from->view();
    const QRectF tf = tv->frame(), ff = fv->frame();
    // On a push with w 320, the new screen slides from x 320 to 0 while the old one drifts to
    // about -107; on a pop, the old screen goes on top and slides right while the new one comes in
    // from -107.
    if (forward) {
        tv->setFrame(tf.translated(w, 0));
    } else {
        fv->raise();
        bar_->raise();
        tv->setFrame(tf.translated(-w / 3, 0));
    }
    QPointer<View> tvp(tv), fvp(fv);
    View::animate(0.35, [tvp, fvp, tf, ff, forward, w] {
        if (tvp)
            tvp->setFrame(tf);
        if (fvp)
            fvp->setFrame(forward ? ff.translated(-w / 3, 0) : ff.translated(w, 0));
    }, [self, fvp, ff](bool) {
        // The old view's frame is reset after the slide so it sits in place if it is shown again.
        if (fvp)
            fvp->setFrame(ff);
        if (self)
            self->finishTransition();
    });
}

void NavigationController::pushViewController(ViewController* controller, bool animated)
{
    // Null screens, screens already in the stack, and navigation controllers are ignored.
    if (!controller || stack_.contains(controller) || qobject_cast<NavigationController*>(controller))
        return;
    finishTransition();
    ViewController* from = topViewController();
    attach(controller);
    transition(from, controller, true, animated);
}

ViewController* NavigationController::popViewControllerAnimated(bool animated)
{
    finishTransition();
    // The root is never popped; with a single screen, the call returns null.
    if (viewControllers().size() < 2)
        return nullptr;
    ViewController* from = topViewController();
    stack_.removeAll(QPointer<ViewController>(from));
    ViewController* to = topViewController();
    transition(from, to, false, animated);
    return from;
}

QList<ViewController*> NavigationController::popToRootViewControllerAnimated(bool animated)
{
    finishTransition();
    QList<ViewController*> all = viewControllers();
    if (all.size() < 2)
        return {};
    ViewController* from = all.last();
    // The popped list excludes the root and runs bottom to top, ending with the screen that was
    // showing.
    QList<ViewController*> popped = all.mid(1);
    stack_.clear();
    stack_.append(all.first());
    // Screens between the root and the top leave without being shown.
    for (ViewController* c : popped)
        if (c != from)
            release(c);
    transition(from, all.first(), false, animated);
    return popped;
}

void NavigationController::viewWillAppear(bool animated)
{
    ViewController* top = topViewController();
    if (!top)
        return;
    // A pending transition finishes before the stack starts appearing, so its callbacks come
    // first.
    finishTransition();
    onScreen_ = true;
    top->view();
    install(top);
    updateBar();
    top->viewWillAppear(animated);
    if (delegate_)
        delegate_->navigationControllerWillShowViewController(this, top, animated);
}

void NavigationController::viewDidAppear(bool animated)
{
    onScreen_ = true;
    if (ViewController* top = topViewController()) {
        top->viewDidAppear(animated);
        if (delegate_)
            delegate_->navigationControllerDidShowViewController(this, top, animated);
    }
}

void NavigationController::viewWillDisappear(bool animated)
{
    finishTransition();
    if (ViewController* top = topViewController())
        top->viewWillDisappear(animated);
}

void NavigationController::viewDidDisappear(bool animated)
{
    // From here on, transitions skip the did-appear and did-disappear calls until the stack
    // appears again.
    onScreen_ = false;
    if (ViewController* top = topViewController())
        top->viewDidDisappear(animated);
}

bool NavigationController::shouldAutorotateToInterfaceOrientation(int orientation)
{
    ViewController* top = topViewController();
    // Rotation follows the top screen whenever there is one.
    return top ? top->shouldAutorotateToInterfaceOrientation(orientation) : orientation == 1;
}

int NavigationController::supportedInterfaceOrientations()
{
    ViewController* top = topViewController();
    return top ? top->supportedInterfaceOrientations() : InterfaceOrientationMaskPortrait;
}

} // namespace platform
