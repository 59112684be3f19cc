/*
 * Implements the base view: a widget whose frame, alpha and background are kept in points and
 * mapped to pixels through one global point scale. Each of these properties has a model value and
 * a shown value. A setter called inside View::animate starts a QVariantAnimation that moves the
 * shown value toward the model value; outside animate, the new value is applied at once. All
 * animations started in one animate block share a Group, which counts those still running and
 * calls the completion once, through the event loop, after the block has returned and the count
 * has reached zero. A view marked as drawn by its superview sends its repaints to its parent.
 * redrawNow can paint straight into the window's backing store when only plain views lie above the
 * changed area. Mouse events become touches that go to the view controller or else up the
 * superview chain.
 */
#include "platform/ui/View.h"

#include "platform/ui/KeyboardNavigation.h"
#include "platform/ui/ViewController.h"

#include <QBackingStore>
#include <QCoreApplication>
#include <QEasingCurve>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QSet>
#include <QTimer>
#include <QVariantAnimation>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <typeinfo>

namespace platform {
namespace {

// pending counts the running animations. sealed is set when the animate block returns, and
// allFinished is cleared by any animation cut short.
struct Group {
    int pending = 0;
    bool allFinished = true;
    bool sealed = false;
    std::function<void(bool)> completion;
};

// The parameters of one animate call; setters reach them through g_current while the block runs.
struct Transaction {
    double duration;
    double delay;
    int options;
    std::shared_ptr<Group> group;
};

// This points at a stack object only while an animations callback runs, and is null otherwise.
Transaction* g_current = nullptr;
bool g_enabled = true;
// Pixels are points times this scale.
double g_pointScale = 1.0;

// Contrast of two colours as the accessibility guidelines reckon it: 1 (the
// same) to 21 (black on white).
double contrastOf(const QColor& a, const QColor& b)
{
    auto luminance = [](const QColor& c) {
        // Each channel is converted from sRGB to linear light before the luminance is weighed.
        auto linear = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    // White on black gives (1.0 + 0.05) / (0 + 0.05) = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The focus ring is the platform's blue, unless the view's own colour
// swallows it (blue on a red button is all but invisible): then white, or
// black where white would not stand out either.
QColor focusRingColour(const Color& background)
{
    const QColor blue(0, 122, 255, 230);
    const QColor under = background.toQColor();
    // A background that is invalid or less than half opaque keeps the blue ring, as does any
    // background where blue reaches a contrast of 3.
    if (!under.isValid() || under.alphaF() < 0.5 || contrastOf(blue, under) >= 3.0)
        return blue;
    return contrastOf(Qt::white, under) >= 3.0 ? QColor(Qt::white) : QColor(Qt::black);
}

// Edges are rounded, not sizes, so that neighbours stay flush.
QRect pixelGeometry(const QRectF& f)
{
    // At scale 1.5, a frame at x 0.5 with width 1 spans pixels 1 to 2, and a neighbour starting at
    // 1.5 also begins at pixel 2, so no seam appears.
    const double s = g_pointScale;
    const int x = qRound(f.x() * s), y = qRound(f.y() * s);
    return QRect(x, y, qRound(f.right() * s) - x, qRound(f.bottom() * s) - y);
}
// Every view, for a change of the point scale (views off screen too: cells
// waiting for reuse, screens not shown).
QSet<View*>& allViews()
{
    // Views add themselves in the constructor and remove themselves in the destructor.
    static QSet<View*> views;
    return views;
}

void complete(const std::shared_ptr<Group>& g)
{
    if (!g->completion)
        return;
    // The completion is moved out, so each group calls it at most once.
    auto done = std::move(g->completion);
    const bool finished = g->allFinished;
    // It runs from a zero-time timer, after the current call stack has unwound, even when no
    // animation started.
    QTimer::singleShot(0, [done = std::move(done), finished] { done(finished); });
}

QEasingCurve curveFor(int options)
{
    // Bits 16 to 19 of options pick the curve; 0 or any other value gives ease-in-out.
    switch ((options >> 16) & 0xF) {
    case 1: return QEasingCurve(QEasingCurve::InQuad);
    case 2: return QEasingCurve(QEasingCurve::OutQuad);
    case 3: return QEasingCurve(QEasingCurve::Linear);
    default: return QEasingCurve(QEasingCurve::InOutQuad);
    }
}

// Colours blend component-wise when both are grey or RGB; anything else
// (patterns, no colour) switches at the end.
Color blend(const Color& from, const Color& to, double t)
{
    auto rgba = [](const Color& c) -> QList<double> {
        const auto& k = c.components();
        // A grey colour's components are white and alpha, which are spread over r, g and b.
        if (c.model() == Color::ModelMonochrome)
            return {k[0], k[0], k[0], k[1]};
        if (c.model() == Color::ModelRGB)
            return k;
        return {};
    };
    const QList<double> a = rgba(from), b = rgba(to);
    // Colours that cannot be blended keep the start value until t reaches 1.
    if (a.size() != 4 || b.size() != 4)
        return t >= 1.0 ? to : from;
    return Color::rgba(a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t,
                       a[3] + (b[3] - a[3]) * t);
}

} // namespace

// One record per animating property, holding its animation, its group and the from and to values.
struct View::Running {
    QVariantAnimation* animation = nullptr;
    std::shared_ptr<Group> group;
    QRectF fromFrame, toFrame;
    double fromAlpha = 0, toAlpha = 0;
    Color fromBackground, toBackground;
};

QPointF TouchPoint::locationInView(const QWidget* view) const
{
    if (!view)
        return View::pointsFromPixels(windowLocation);
    return View::pointsFromPixels(view->mapFrom(view->window(), windowLocation));
}

double View::pointScale() { return g_pointScale; }

void View::setPointScale(double scale)
{
    // This also rejects NaN, since !(scale > 0) holds for it.
    if (!(scale > 0) || scale == g_pointScale)
        return;
    // Named images follow the scale by themselves: the views are redrawn.
    g_pointScale = scale;
    // A copy is iterated, so views created or destroyed in the callbacks do not disturb the loop.
    const QSet<View*> views = allViews();
    // Every frame is reapplied before any view is told of the change, so each callback sees new
    // geometry everywhere.
    for (View* v : views)
        if (!v->shownFrame_.isNull())
            v->applyShownFrame(v->shownFrame_);
    for (View* v : views) {
        v->pointScaleChanged();
        v->update();
    }
}

QPointF View::pointsFromPixels(const QPointF& p) { return p / g_pointScale; }

QRectF View::pointsFromPixels(const QRectF& r)
{
    const double s = g_pointScale;
    return QRectF(r.x() / s, r.y() / s, r.width() / s, r.height() / s);
}

QRectF View::pixelsFromPoints(const QRectF& r)
{
    const double s = g_pointScale;
    return QRectF(r.x() * s, r.y() * s, r.width() * s, r.height() * s);
}

View::View(QWidget* parent) : QWidget(parent)
{
    installKeyboardNavigation();
    allViews().insert(this);
    // A view created with a parent is shown at once; a top-level view stays hidden.
    if (parent)
        QWidget::setVisible(true);
}

View::View(const QRectF& frame, QWidget* parent) : View(parent) { setFrame(frame); }

View::~View()
{
    allViews().remove(this);
    // A view destroyed mid-animation marks those groups as not finished and may fire their
    // completions.
    for (auto& r : running_) {
        if (!r)
            continue;
        r->group->allFinished = false;
        if (--r->group->pending == 0 && r->group->sealed)
            complete(r->group);
    }
}

void View::applyShownFrame(const QRectF& f)
{
    shownFrame_ = f;
    const QRect before = geometry();
    setGeometry(pixelGeometry(f));
    // When the parent draws this view, both the old and the new area are repainted there.
    if (drawnBySuperview_ && !hidden_ && parentWidget() && geometry() != before)
        parentWidget()->update(QRegion(before) + geometry());
}

void View::redisplay(const QRect& r)
{
    if (!drawnBySuperview_)
        update(r);
    else if (!hidden_ && parentWidget())
        parentWidget()->update(r.translated(pos()) & geometry());
}

void View::setDrawnBySuperview(bool on)
{
    if (drawnBySuperview_ == on)
        return;
    drawnBySuperview_ = on;
    QWidget::setVisible(drawsItself());
    if (on)
        redisplay(rect());
}

void View::setFrame(const QRectF& frame)
{
    // This skips only when the model and shown values agree and nothing runs, so a running
    // animation is always replaced.
    if (frame == frame_ && !running_[FrameProperty] && shownFrame_ == frame)
        return;
    // from is read before startAnimation, which finishes any running animation and snaps the shown
    // frame to frame_.
    const QRectF from = shownFrame_;
    frame_ = frame;
    if (startAnimation(FrameProperty)) {
        running_[FrameProperty]->fromFrame = from;
        running_[FrameProperty]->toFrame = frame;
    } else {
        applyShownFrame(frame);
    }
}

void View::setAlpha(double alpha)
{
    if (alpha == alpha_ && !running_[AlphaProperty] && shownAlpha_ == alpha)
        return;
    const double from = shownAlpha_;
    alpha_ = alpha;
    if (startAnimation(AlphaProperty)) {
        running_[AlphaProperty]->fromAlpha = from;
        running_[AlphaProperty]->toAlpha = alpha;
    } else {
        shownAlpha_ = alpha;
        // Alpha feeds the effective alpha of every descendant, so opacity is rechecked for the
        // whole subtree.
        refreshOpaqueBelow();
        redisplay(rect());
    }
}

void View::setBackgroundColor(const Color& color)
{
    if (color == background_ && !running_[BackgroundProperty] && shownBackground_ == color)
        return;
    const Color from = shownBackground_;
    background_ = color;
    if (startAnimation(BackgroundProperty)) {
        running_[BackgroundProperty]->fromBackground = from;
        running_[BackgroundProperty]->toBackground = color;
    } else {
        shownBackground_ = color;
        refreshOpaque();
        redisplay(rect());
    }
}

void View::setHidden(bool hidden)
{
    // This also goes on when the widget's visibility has drifted from drawsItself(), to bring it
    // back in line.
    if (hidden_ == hidden && QWidget::isHidden() == !drawsItself())
        return;
    const bool changed = hidden_ != hidden;
    hidden_ = hidden;
    QWidget::setVisible(drawsItself());
    if (changed && drawnBySuperview_ && parentWidget())
        parentWidget()->update(geometry());
}

void View::setUserInteractionEnabled(bool enabled)
{
    interaction_ = enabled;
    // A view that does not take interaction lets mouse events pass to the widgets beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents, !enabled);
}

void View::addSubview(QWidget* view)
{
    if (!view)
        return;
    auto* v = qobject_cast<View*>(view);
    // Visibility is read before reparenting, because setParent hides a widget.
    const bool shown = v ? v->drawsItself() : !view->isHidden();
    if (view->parentWidget() != this)
        view->setParent(this);
    // The added view goes on top of its siblings.
    view->raise();
    view->setVisible(shown);
    if (v && v->drawnBySuperview_)
        v->redisplay(v->rect());
}

void View::removeFromSuperview()
{
    if (!parentWidget())
        return;
    QWidget::setVisible(false);
    // The view is left without a parent and is not deleted here.
    setParent(nullptr);
}

void View::bringSubviewToFront(QWidget* view)
{
    if (view && view->parentWidget() == this)
        view->raise();
}

void View::sendSubviewToBack(QWidget* view)
{
    if (view && view->parentWidget() == this)
        view->lower();
}

ViewController* View::viewController() const { return qobject_cast<ViewController*>(controller_.data()); }
void View::setViewController(ViewController* c) { controller_ = c; }

View* View::superview() const { return qobject_cast<View*>(parentWidget()); }

double View::effectiveAlpha() const
{
    double a = shownAlpha_;
    // This multiplies the shown alphas of enclosing views and stops at zero; other widgets in the
    // chain do not count.
    for (const QWidget* w = parentWidget(); w && a > 0.0; w = w->parentWidget())
        if (const auto* v = qobject_cast<const View*>(w))
            a *= v->shownAlpha_;
    return a;
}

void View::drawRect(QPainter&, const QRectF&) {}

// The face's backdrop covers the window: marked opaque, the window's own
// background and the views between are not painted under every tick.
void View::refreshOpaque()
{
    // Opaque requires no masking, an opaque background and an effective alpha of 1.
    const bool opaque = !contentMasks_ && shownBackground_.isOpaque() && effectiveAlpha() >= 1.0;
    if (opaque != testAttribute(Qt::WA_OpaquePaintEvent))
        setAttribute(Qt::WA_OpaquePaintEvent, opaque);
}

void View::refreshOpaqueBelow()
{
    refreshOpaque();
    for (View* v : findChildren<View*>())
        v->refreshOpaque();
}

namespace {
const QEvent::Type kLayoutEvent = QEvent::Type(QEvent::registerEventType());
} // namespace

void View::setNeedsLayout()
{
    // Calls are coalesced: only one layout event is posted until layout runs.
    if (needsLayout_)
        return;
    needsLayout_ = true;
    QCoreApplication::postEvent(this, new QEvent(kLayoutEvent));
}

void View::layoutIfNeeded()
{
    if (!needsLayout_)
        return;
    // The flag is cleared before layoutSubviews, so a request made during layout posts a new
    // event.
    needsLayout_ = false;
    layoutSubviews();
}

bool View::event(QEvent* e)
{
    if (e->type() == kLayoutEvent) {
        layoutIfNeeded();
        return true;
    }
    // A new parent changes the effective alpha of the subtree.
    if (e->type() == QEvent::ParentChange)
        refreshOpaqueBelow();
    // The focus ring is drawn in paintEvent, so gaining or losing focus needs a repaint.
    if (e->type() == QEvent::FocusIn || e->type() == QEvent::FocusOut)
        update();
    return QWidget::event(e);
}

void View::setContentMasksBackground(bool masks)
{
    if (contentMasks_ == masks)
        return;
    contentMasks_ = masks;
    refreshOpaque();
    redisplay(rect());
}

void View::paintEvent(QPaintEvent* e)
{
    const bool background = !shownBackground_.isNull() && shownBackground_.alpha() > 0.0;
    // A plain view without a colour only holds subviews: no painter for it,
    // it lies under every repaint of the ticking face.
    if (!background && typeid(*this) == typeid(View))
        return;
    if (effectiveAlpha() <= 0.0)
        return;
    QPainter p(this);
    paintContent(p, e->rect());
    if (hasFocus()) {
        // The ring is drawn at full opacity in point coordinates, whatever the content's alpha is.
        p.resetTransform();
        p.setOpacity(1.0);
        p.scale(g_pointScale, g_pointScale);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setBrush(Qt::NoBrush);
        // A masking view's colour shows only through its shape: the ring lies
        // over what is beneath.
        p.setPen(QPen(focusRingColour(contentMasks_ ? Color() : shownBackground_), 2.5));
        p.drawRoundedRect(focusRingRect().adjusted(1.5, 1.5, -1.5, -1.5), 5, 5);
    }
}

void View::paintContent(QPainter& p, const QRect& dirtyPixels)
{
    const bool background = !shownBackground_.isNull() && shownBackground_.alpha() > 0.0;
    const double s = g_pointScale;
    p.setOpacity(effectiveAlpha());
    if (contentMasks_) {
        if (!background)
            return;
        // The colour is cut by the content in a layer of its own, so the
        // cut-out parts are clear instead of the content's colour.
        const qreal dpr = devicePixelRatioF();
        // The layer is sized in device pixels and painted in points through the scale below.
        QImage layer((QSizeF(size()) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
        layer.setDevicePixelRatio(dpr);
        layer.fill(Qt::transparent);
        QPainter lp(&layer);
        lp.scale(s, s);
        lp.fillRect(bounds(), shownBackground_.brush());
        // DestinationOut removes background wherever drawRect paints, in proportion to the alpha
        // it paints with.
        lp.setCompositionMode(QPainter::CompositionMode_DestinationOut);
        drawRect(lp, bounds());
        lp.end();
        p.drawImage(QPointF(0, 0), layer);
        return;
    }
    p.scale(s, s);
    // The dirty rectangle is turned into points so the fill and drawRect both work in points.
    const QRectF dirty = pointsFromPixels(QRectF(dirtyPixels));
    if (background)
        p.fillRect(dirty, shownBackground_.brush());
    drawRect(p, dirty);
}

namespace {
bool hasVisibleSubwidget(const QWidget* w)
{
    for (const QObject* o : w->children())
        if (o->isWidgetType() && !static_cast<const QWidget*>(o)->isWindow() && static_cast<const QWidget*>(o)->isVisible())
            return true;
    return false;
}
} // namespace

// This collects the plain views above r, which is in this view's pixels, so redrawNow can paint
// them itself. It gives false if anything else could cover r.
bool View::plainViewsOver(const QRect& r, QList<View*>& over) const
{
    if (!rect().contains(r))
        return false;
    // Takes the widgets of the list from `from` on that lie over inParent
    // (their parent's pixels); false at one that is not a plain view.
    auto take = [&over](const QObjectList& widgets, qsizetype from, const QRect& inParent) {
        for (qsizetype i = from; i < widgets.size(); ++i) {
            if (!widgets[i]->isWidgetType())
                continue;
            auto* w = static_cast<QWidget*>(widgets[i]);
            if (!w->isVisible() || w->isWindow() || !w->geometry().intersects(inParent))
                continue;
            auto* v = qobject_cast<View*>(w);
            if (!v || v->graphicsEffect() || hasVisibleSubwidget(v))
                return false;
            // Fully transparent views above draw nothing and are passed over.
            if (v->shownAlpha_ <= 0.0)
                continue;
            if (typeid(*v) != typeid(View) || v->contentMasks_)
                return false;
            over << v;
        }
        return true;
    };
    if (!take(children(), 0, r))
        return false;
    // Later siblings lie above, of this view and of every view it is in.
    QRect inParent = r;
    // Walking up to the window, r is moved into each parent's coordinates, and every later sibling
    // there is checked.
    for (const QWidget* w = this; !w->isWindow(); w = w->parentWidget()) {
        const QWidget* parent = w->parentWidget();
        if (!parent || w->graphicsEffect())
            return false;
        inParent.translate(w->pos());
        const QObjectList& siblings = parent->children();
        // r must stay inside each parent, because a rectangle clipped by an ancestor would be
        // painted beyond it.
        if (!parent->rect().contains(inParent) || !take(siblings, siblings.indexOf(w) + 1, inParent))
            return false;
    }
    return true;
}

void View::redrawNow(const QRegion& changed)
{
    if (changed.isEmpty())
        return;
    // Rectangles close together are drawn as one: each costs a fill, the
    // drawing under it and a transfer to the screen of its own.
    const QRect bounds = changed.boundingRect();
    qint64 area = 0;
    for (const QRect& r : changed)
        area += qint64(r.width()) * r.height();
    // Two 10x10 rectangles cover 200 pixels: a 10x30 bound (300) is merged into one, but a 10x40
    // bound (400) keeps them apart.
    const QRegion region = qint64(bounds.width()) * bounds.height() <= area * 3 / 2 ? QRegion(bounds) : changed;
    QWidget* top = window();
    QWindow* handle = top->windowHandle();
    QBackingStore* store = top->backingStore();
    // Painting directly requires an exposed raster window whose store matches its size, and an
    // opaque, non-masking, visible view, so nothing below it needs painting.
    bool direct = store && handle && handle->isExposed() && handle->surfaceType() == QSurface::RasterSurface &&
                  store->size() == top->size() && isVisible() && updatesEnabled() &&
                  testAttribute(Qt::WA_OpaquePaintEvent) && !contentMasks_;
    // One list of covering views per rectangle of the region.
    QList<QList<View*>> over(region.rectCount());
    for (int i = 0; direct && i < region.rectCount(); ++i)
        direct = plainViewsOver(region.begin()[i], over[i]);
    if (!direct) {
        // One rectangle: a clip of several runs Qt's slow general blend for
        // every layer under it, which costs more than the pixels between.
        repaint(region.boundingRect());
        return;
    }
    const QPoint offset = mapTo(top, QPoint(0, 0));
    const QRegion inWindow = region.translated(offset);
    // Each rectangle gets this view's content first, then the covering views in stacking order:
    // children, then later siblings up the chain.
    store->beginPaint(inWindow);
    {
        QPainter p(store->paintDevice());
        for (int i = 0; i < region.rectCount(); ++i) {
            const QRect r = region.begin()[i];
            const QRect inTop = r.translated(offset);
            p.save();
            p.setClipRect(inTop);
            p.translate(offset);
            paintContent(p, r);
            p.restore();
            for (View* v : std::as_const(over[i])) {
                const QPoint at = v->mapTo(top, QPoint(0, 0));
                const QRect part = inTop & QRect(at, v->size());
                if (part.isEmpty())
                    continue;
                p.save();
                p.setClipRect(part);
                p.translate(at);
                v->paintContent(p, part.translated(-at));
                p.restore();
            }
        }
    }
    store->endPaint();
    // Only the changed rectangles are sent to the screen.
    store->flush(inWindow, handle);
}

// A geometry set from outside (a window filling its root) becomes the frame.
void View::syncFrameFromGeometry()
{
    // While the frame animates, geometry changes come from the animation itself.
    if (running_[FrameProperty])
        return;
    const QRect g = geometry();
    // Only geometry that differs from the shown frame's pixels is adopted, as both the model and
    // the shown frame.
    if (g != pixelGeometry(shownFrame_))
        frame_ = shownFrame_ = pointsFromPixels(QRectF(g));
}

void View::moveEvent(QMoveEvent* e)
{
    QWidget::moveEvent(e);
    syncFrameFromGeometry();
}

void View::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    syncFrameFromGeometry();
}

// ------------------------------------------------------------------ touches

// Located from the receiving view: events made for a view directly (tests,
// synthetic input) carry no reliable window position.
TouchPoint View::touchFor(QMouseEvent* e) const { return TouchPoint{mapTo(window(), e->position()), 1}; }

void View::mousePressEvent(QMouseEvent* e)
{
    // Accepting keeps the press from reaching the parent widget; each touch counts as one tap.
    e->accept();
    touchesBegan({touchFor(e)});
}

void View::mouseMoveEvent(QMouseEvent* e)
{
    e->accept();
    // Moves with no button held, that is hovering, make no touch.
    if (e->buttons() != Qt::NoButton)
        touchesMoved({touchFor(e)});
}

void View::mouseReleaseEvent(QMouseEvent* e)
{
    e->accept();
    touchesEnded({touchFor(e)});
}

void View::touchesBegan(const TouchSet& t)
{
    // A touch goes to the controller if there is one, else to the superview; at the top with
    // neither, it is dropped.
    if (ViewController* c = viewController())
        c->touchesBegan(t);
    else if (View* s = superview())
        s->touchesBegan(t);
}

void View::touchesMoved(const TouchSet& t)
{
    if (ViewController* c = viewController())
        c->touchesMoved(t);
    else if (View* s = superview())
        s->touchesMoved(t);
}

void View::touchesEnded(const TouchSet& t)
{
    if (ViewController* c = viewController())
        c->touchesEnded(t);
    else if (View* s = superview())
        s->touchesEnded(t);
}

void View::touchesCancelled(const TouchSet& t)
{
    if (ViewController* c = viewController())
        c->touchesCancelled(t);
    else if (View* s = superview())
        s->touchesCancelled(t);
}

// ------------------------------------------------------------------ animation

void View::setAnimationsEnabled(bool enabled) { g_enabled = enabled; }
bool View::areAnimationsEnabled() { return g_enabled; }

void View::animate(double duration, const std::function<void()>& animations, std::function<void(bool)> completion)
{
    // No delay and options 0, which gives the ease-in-out curve.
    animate(duration, 0.0, 0, animations, std::move(completion));
}

void View::animate(double duration, double delay, int options, const std::function<void()>& animations,
                   std::function<void(bool)> completion)
{
    auto group = std::make_shared<Group>();
    group->completion = std::move(completion);
    Transaction t{duration, delay, options, group};
    // The previous transaction is saved and restored, so animate blocks can nest.
    Transaction* previous = g_current;
    g_current = &t;
    if (animations)
        animations();
    g_current = previous;
    // Sealing after the block keeps the completion from firing while setters are still starting
    // animations.
    group->sealed = true;
    if (group->pending == 0)
        complete(group);
}

bool View::startAnimation(Property p)
{
    // A running animation on the same property is cut short and counted as not finished.
    if (running_[p])
        finishAnimation(p, false);
    Transaction* t = g_current;
    // This returns false outside animate, when animations are off, or when the duration is not
    // positive, so the caller applies the value at once.
    if (!t || !g_enabled || t->duration <= 0.0)
        return false;
    auto r = std::make_unique<Running>();
    r->group = t->group;
    ++t->group->pending;
    auto* anim = new QVariantAnimation(this);
    const double total = t->delay + t->duration;
    anim->setStartValue(0.0);
    anim->setEndValue(1.0);
    // One timeline covers delay plus duration in milliseconds, at least 1: delay 0.2 and duration
    // 0.3 give 500 ms.
    anim->setDuration(std::max(1, int(total * 1000.0)));
    const QEasingCurve curve = curveFor(t->options);
    const double delay = t->delay, duration = t->duration;
    r->animation = anim;
    running_[p] = std::move(r);
    connect(anim, &QVariantAnimation::valueChanged, this, [this, p, curve, delay, duration, total](const QVariant& v) {
        Running* run = running_[p].get();
        if (!run)
            return;
        const double elapsed = v.toDouble() * total;
        // With delay 0.2 and duration 0.3, value 0.3 means 0.15 s elapsed, so local is 0; value
        // 0.7 means 0.35 s, so local is 0.5.
        const double local = elapsed <= delay ? 0.0 : std::min(1.0, (elapsed - delay) / duration);
        const double k = curve.valueForProgress(local);
        switch (p) {
        case FrameProperty: {
            const QRectF& a = run->fromFrame;
            const QRectF& b = run->toFrame;
            applyShownFrame(QRectF(a.x() + (b.x() - a.x()) * k, a.y() + (b.y() - a.y()) * k,
                                   a.width() + (b.width() - a.width()) * k, a.height() + (b.height() - a.height()) * k));
            break;
        }
        case AlphaProperty:
            shownAlpha_ = run->fromAlpha + (run->toAlpha - run->fromAlpha) * k;
            refreshOpaqueBelow();
            redisplay(rect());
            break;
        case BackgroundProperty:
            shownBackground_ = blend(run->fromBackground, run->toBackground, k);
            refreshOpaque();
            redisplay(rect());
            break;
        default:
            break;
        }
    });
    connect(anim, &QVariantAnimation::finished, this, [this, p] { finishAnimation(p, true); });
    anim->start();
    return true;
}

void View::finishAnimation(Property p, bool finished)
{
    std::unique_ptr<Running> r = std::move(running_[p]);
    if (!r)
        return;
    // After this disconnect, the animation being stopped and deleted can no longer call back into
    // this view.
    r->animation->disconnect(this);
    r->animation->stop();
    r->animation->deleteLater();
    switch (p) {
    // The shown value snaps to the model value, whether the animation finished or was cut short.
    case FrameProperty: applyShownFrame(frame_); break;
    case AlphaProperty:
        shownAlpha_ = alpha_;
        refreshOpaqueBelow();
        redisplay(rect());
        break;
    case BackgroundProperty:
        shownBackground_ = background_;
        refreshOpaque();
        redisplay(rect());
        break;
    default: break;
    }
    if (!finished)
        r->group->allFinished = false;
    // The last animation of a sealed group calls its completion, passing false if any was cut
    // short.
    if (--r->group->pending == 0 && r->group->sealed)
        complete(r->group);
}

void View::removeAllAnimations()
{
    // Every property snaps to its model value, and each running animation is reported as not
    // finished.
    for (int p = 0; p < PropertyCount; ++p)
        finishAnimation(Property(p), false);
}

bool View::hasAnimations() const
{
    for (const auto& r : running_)
        if (r)
            return true;
    return false;
}

} // namespace platform
