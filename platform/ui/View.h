#pragma once
#include "platform/ui/Color.h"

#include <QList>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <functional>
#include <memory>

class QPainter;
class QVariantAnimation;

namespace platform {

class ViewController;

// One finger on the screen (the mouse on a desktop).
struct TouchPoint {
    QPointF windowLocation;
    int tapCount = 1;
    QPointF locationInView(const QWidget* view) const;
};
using TouchSet = QList<TouchPoint>;

// Options of View::animate.
enum ViewAnimationOptions {
    ViewAnimationOptionAllowUserInteraction = 1 << 1,
    ViewAnimationOptionCurveEaseInOut = 0 << 16,
    ViewAnimationOptionCurveEaseIn = 1 << 16,
    ViewAnimationOptionCurveEaseOut = 2 << 16,
    ViewAnimationOptionCurveLinear = 3 << 16,
};

// A rectangle on screen: frame in its superview's points, alpha, hidden,
// background colour (solid or pattern), subviews in z-order and touches.
// Frame, alpha and background colour are animatable: inside animate() a
// setter changes the model value at once (the getter reads it back) while
// what is drawn moves to it over the duration.
class View : public QWidget {
    Q_OBJECT
public:
    explicit View(QWidget* parent = nullptr);
    explicit View(const QRectF& frame, QWidget* parent = nullptr);
    ~View() override;

    QRectF frame() const { return frame_; }
    void setFrame(const QRectF& frame);
    QRectF bounds() const { return QRectF(QPointF(0, 0), frame_.size()); }

    double alpha() const { return alpha_; }
    void setAlpha(double alpha);
    const Color& backgroundColor() const { return background_; }
    void setBackgroundColor(const Color& color);

    // The content is a mask over the background colour: the colour shows
    // where the content is clear, and nothing at all is drawn where it is
    // opaque, so whatever lies behind the view shows around the shape.
    bool contentMasksBackground() const { return contentMasks_; }
    void setContentMasksBackground(bool masks);

    bool isHidden() const { return hidden_; }
    void setHidden(bool hidden);
    bool isUserInteractionEnabled() const { return interaction_; }
    void setUserInteractionEnabled(bool enabled);

    // Subviews: later ones lie above earlier ones.
    void addSubview(QWidget* view);
    void removeFromSuperview();
    void bringSubviewToFront(QWidget* view);
    void sendSubviewToBack(QWidget* view);
    View* superview() const;

    // Places the subviews; called by layoutIfNeeded and on the next pass of
    // the event loop after setNeedsLayout.
    virtual void layoutSubviews() {}
    void setNeedsLayout();
    void layoutIfNeeded();

    // Asks for the view to be drawn again at the next paint.
    void setNeedsDisplay() { redisplay(rect()); }
    void setNeedsDisplayInRect(const QRectF& r) { redisplay(pixelsFromPoints(r).toAlignedRect()); }

    // A view its superview draws in its own painter (the cells of a face
    // that ticks all night) stays out of Qt's walk of the widget tree; a
    // change to it redraws the superview where it lies.
    bool isDrawnBySuperview() const { return drawnBySuperview_; }
    void setDrawnBySuperview(bool on);

    // Draws the region (widget pixels) again before it returns. Where the
    // view is opaque and nothing but plain views (a dimming layer) lies over
    // it, that goes straight into the window's backing store and just those
    // pixels go to the screen: Qt's repaint of the widget tree costs more
    // than a ticking cell's pixels. Elsewhere it is a normal repaint.
    void redrawNow(const QRegion& region);

    // Views are laid out and drawn in points; on screen a point is
    // pointScale() widget pixels, the same for every view (the window sets
    // it as it scales its screen of points to its size).
    static double pointScale();
    static void setPointScale(double scale);
    // Widget pixels of this view <-> its points.
    static QPointF pointsFromPixels(const QPointF& p);
    static QRectF pointsFromPixels(const QRectF& r);
    static QRectF pixelsFromPoints(const QRectF& r);
    // Draws the view's content over its background, in view points.
    virtual void drawRect(QPainter& painter, const QRectF& rect);

    // What is on screen now (differs from the model while animating).
    double presentationAlpha() const { return shownAlpha_; }
    QRectF presentationFrame() const { return shownFrame_; }
    const Color& presentationBackgroundColor() const { return shownBackground_; }
    // The alpha the view is drawn with: its own times every superview's.
    double effectiveAlpha() const;

    // Whether Tab stops here (see KeyboardNavigation.h). Qt's own focus
    // policy stays off, so that no control takes the focus unasked when the
    // window opens or is clicked.
    virtual bool acceptsKeyboardFocus() const { return false; }
    // Where the ring that shows the keyboard focus goes (view points).
    virtual QRectF focusRingRect() const { return bounds(); }

    // The controller whose view this is, if any.
    ViewController* viewController() const;
    void setViewController(ViewController* c);

    // Touches. By default a view passes them to its controller, or else to
    // its superview.
    virtual void touchesBegan(const TouchSet& touches);
    virtual void touchesMoved(const TouchSet& touches);
    virtual void touchesEnded(const TouchSet& touches);
    virtual void touchesCancelled(const TouchSet& touches);

    // Animates changes made by the block to frame, alpha and background
    // colour. The completion runs once every animation of the block has
    // ended (finished = false when one was replaced or removed); with
    // nothing to animate it runs on the next pass of the event loop.
    static void animate(double duration, double delay, int options, const std::function<void()>& animations,
                        std::function<void(bool finished)> completion = {});
    static void animate(double duration, const std::function<void()>& animations,
                        std::function<void(bool finished)> completion = {});
    // Off: every change shows at once (tests, benchmarks). On by default.
    static void setAnimationsEnabled(bool enabled);
    static bool areAnimationsEnabled();
    // Ends running animations at their end values (finished = false).
    void removeAllAnimations();
    bool hasAnimations() const;

protected:
    // After the point scale changed: the view's geometry is already redone;
    // views holding widgets of their own resize them here.
    virtual void pointScaleChanged() {}
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void syncFrameFromGeometry();
    // update(), or the superview's where this view is drawn by it.
    void redisplay(const QRect& r);
    // Visible to Qt: shown and drawing itself.
    bool drawsItself() const { return !hidden_ && !drawnBySuperview_; }
    // Paints background and content in the dirty rect (widget pixels).
    void paintContent(QPainter& p, const QRect& dirty);
    // Adds, bottom to top, the views over r (this view's pixels) that a
    // redraw can paint itself: plain views without subviews, such as the
    // dimming over a face. False where anything else lies over r.
    bool plainViewsOver(const QRect& r, QList<View*>& over) const;
    enum Property { FrameProperty, AlphaProperty, BackgroundProperty, PropertyCount };
    struct Running;
    void applyShownFrame(const QRectF& f);
    // Marks the view opaque to Qt while it covers all of its pixels, so
    // what lies beneath is not painted first; Below: its subviews too,
    // whose shown alpha depends on this one's.
    void refreshOpaque();
    void refreshOpaqueBelow();
    bool startAnimation(Property p);
    void finishAnimation(Property p, bool finished);
    TouchPoint touchFor(QMouseEvent* e) const;

    QRectF frame_, shownFrame_;
    double alpha_ = 1.0, shownAlpha_ = 1.0;
    Color background_, shownBackground_;
    bool hidden_ = false;
    bool interaction_ = true;
    bool contentMasks_ = false;
    bool drawnBySuperview_ = false;
    bool needsLayout_ = false;
    QPointer<QObject> controller_;
    std::unique_ptr<Running> running_[PropertyCount];
};

} // namespace platform
