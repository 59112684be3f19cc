/*
 * Implements the button's per-state appearance, its touch tracking and its keyboard tap.
 * Appearance lives in four hash tables keyed by the combined state bitmask, and each lookup falls
 * back to the normal entry. A touch runs touchesBegan, then any touchesMoved, then touchesEnded or
 * touchesCancelled, and each step sends control events through targets_. The later steps act only
 * while tracking_ is set, which happens only in touchesBegan. Every setter and every state change
 * schedules a repaint, and drawRect reads the tables with the current state() value.
 */
#include "platform/ui/Button.h"

#include "platform/ui/Font.h"
#include "platform/ui/KeyboardNavigation.h"

#include <QKeyEvent>
#include <QPointer>

#include <QPainter>

namespace platform {

// A rounded-rect button gets a white background, a normal title colour and a white highlighted
// title colour. A custom button only gets a white normal title colour.
Button::Button(Type type, QWidget* parent) : View(parent), type_(type), font_(Font::boldSystemFontOfSize(15))
{
    if (type == TypeRoundedRect) {
        setBackgroundColor(Color::whiteColor());
        titleColors_.insert(StateNormal, Color::rgba(0.196, 0.310, 0.522));
        titleColors_.insert(StateHighlighted, Color::whiteColor());
    } else {
        titleColors_.insert(StateNormal, Color::whiteColor());
    }
}

void Button::keyPressEvent(QKeyEvent* e)
{
    // Auto-repeats are passed on, so holding the key down fires the action only once.
    if (!isActivationKey(e) || e->isAutoRepeat()) {
        View::keyPressEvent(e);
        return;
    }
    // The key is accepted even when the button is disabled, so it does not travel on to the
    // parent.
    e->accept();
    if (!enabled_)
        return;
    // The action may take the button away.
    QPointer<Button> alive(this);
    // A key tap sends the same pair a touch would, TouchDown then TouchUpInside, but without
    // highlighting the button.
    sendActionsForControlEvents(TouchDown);
    if (alive)
        sendActionsForControlEvents(TouchUpInside);
}

template <typename T>
T Button::forState(const QHash<int, T>& table, int state) const
{
    // The lookup matches the whole bitmask exactly. For example, state 5 (highlighted and
    // selected) with only entries 0 and 1 set returns entry 0, not entry 1. If there is no normal
    // entry either, QHash::value gives a default-constructed T.
    auto it = table.constFind(state);
    if (it != table.cend())
        return *it;
    return table.value(StateNormal);
}

void Button::setTitle(const QString& title, int state)
{
    // Setting a state again replaces its entry.
    titles_.insert(state, title);
    update();
}
QString Button::titleForState(int state) const { return forState(titles_, state); }

void Button::setTitleColor(const Color& color, int state)
{
    titleColors_.insert(state, color);
    update();
}
Color Button::titleColorForState(int state) const { return forState(titleColors_, state); }

void Button::setImage(const Image& image, int state)
{
    images_.insert(state, image);
    update();
}
Image Button::imageForState(int state) const { return forState(images_, state); }

void Button::setBackgroundImage(const Image& image, int state)
{
    backgrounds_.insert(state, image);
    update();
}
Image Button::backgroundImageForState(int state) const { return forState(backgrounds_, state); }

void Button::setTitleFont(const QFont& f)
{
    font_ = f;
    update();
}

int Button::state() const
{
    // The flags are ORed together, so highlighted and disabled gives 1|2 = 3, which usually has no
    // table entry and falls back to normal.
    int s = StateNormal;
    if (highlighted_)
        s |= StateHighlighted;
    if (!enabled_)
        s |= StateDisabled;
    if (selected_)
        s |= StateSelected;
    return s;
}

void Button::setHighlighted(bool h)
{
    // A repaint happens only on a real change, and the same holds for the other two flag setters.
    if (h != highlighted_) {
        highlighted_ = h;
        update();
    }
}

void Button::setEnabled(bool e)
{
    if (e != enabled_) {
        enabled_ = e;
        update();
    }
}

void Button::setSelected(bool s)
{
    if (s != selected_) {
        selected_ = s;
        update();
    }
}

// With bounds (0,0,100,40) the test rectangle becomes (-70,-70) to (170,110), so a touch at
// (150,20) still counts as inside.
bool Button::inside(const QPointF& p) const { return bounds().adjusted(-70, -70, 70, 70).contains(p); }

void Button::touchesBegan(const TouchSet& touches)
{
    // An ignored start leaves tracking_ false, so the moves and the end of that touch are dropped
    // too.
    if (!enabled_ || touches.isEmpty())
        return;
    tracking_ = true;
    wasInside_ = true;
    setHighlighted(true);
    sendActionsForControlEvents(TouchDown);
}

void Button::touchesMoved(const TouchSet& touches)
{
    if (!tracking_ || touches.isEmpty())
        return;
    // Only the first touch of the set is followed.
    const bool in = inside(touches.first().locationInView(this));
    setHighlighted(in);
    // Crossing the edge adds an enter or exit event to the same call. Moving from inside to
    // outside sends TouchDragOutside|TouchDragExit together.
    int events = in ? TouchDragInside : TouchDragOutside;
    if (in != wasInside_)
        events |= in ? TouchDragEnter : TouchDragExit;
    wasInside_ = in;
    sendActionsForControlEvents(events);
}

void Button::touchesEnded(const TouchSet& touches)
{
    if (!tracking_ || touches.isEmpty())
        return;
    tracking_ = false;
    // The release uses the same slack rectangle, so letting go up to 70 points outside the bounds
    // still sends TouchUpInside.
    const bool in = inside(touches.first().locationInView(this));
    setHighlighted(false);
    sendActionsForControlEvents(in ? TouchUpInside : TouchUpOutside);
}

void Button::touchesCancelled(const TouchSet&)
{
    // A cancel with no tracked touch sends nothing.
    if (!tracking_)
        return;
    tracking_ = false;
    setHighlighted(false);
    sendActionsForControlEvents(TouchCancel);
}

void Button::drawRect(QPainter& p, const QRectF&)
{
    const int s = state();
    const QRectF b = bounds();
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    // The layers are painted back to front: the background image stretched to the bounds, the
    // rounded highlight, the image, the title, and finally the darkening overlay.
    const Image bg = backgroundImageForState(s);
    if (!bg.isNull())
        p.drawImage(b, bg.image());
    if (type_ == TypeRoundedRect && highlighted_) {
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setBrush(QColor(24, 113, 229));
        p.setPen(Qt::NoPen);
        p.drawRoundedRect(b, 8, 8);
    }
    const Image img = imageForState(s);
    if (!img.isNull()) {
        // The image keeps its own size and is centred, not scaled to fit.
        QRectF r(QPointF(0, 0), img.size());
        r.moveCenter(b.center());
        p.drawImage(r, img.image());
    }
    const QString title = titleForState(s);
    if (!title.isEmpty()) {
        QColor c = titleColorForState(s).toQColor();
        // A disabled title halves its alpha, so an opaque colour is drawn at 0.5.
        if (!enabled_)
            c.setAlphaF(c.alphaF() * 0.5);
        p.setFont(font_);
        p.setPen(c);
        p.drawText(b, int(Qt::AlignCenter | Qt::TextSingleLine), title);
    }
    // This is painted last, over the title as well.
    if (highlighted_ && type_ == TypeCustom && img.isNull() && bg.isNull())
        p.fillRect(b, QColor(0, 0, 0, 60)); // plain buttons darken while held
}

} // namespace platform
