/*
 * A text field built on a borderless, transparent QLineEdit child that does the editing. The
 * control places the line edit and draws its own rounded border. placeEditor converts the font and
 * an inset rect from points to pixels, and runs again on a font, size or scale change. Focus
 * changes on the line edit trigger a repaint, so the border switches between a blue focus look and
 * a grey one. The firstResponder_ flag makes sure EditingDidBegin and EditingDidEnd are each sent
 * once per change of state.
 */
#include "platform/ui/TextField.h"

#include "platform/ui/Font.h"

#include <QEvent>
#include <QLineEdit>
#include <QPainter>

#include <algorithm>

namespace platform {

TextField::TextField(const QRectF& frame, QWidget* parent) : Control(parent), edit_(new QLineEdit(this))
{
    setFrame(frame);
    edit_->setFrame(false);
    font_ = Font::systemFontOfSize(17);
    // The control draws its own focus border, so the platform's focus ring is turned off.
    edit_->setAttribute(Qt::WA_MacShowFocusRect, false);
    // A transparent background lets the white fill from drawRect show through.
    edit_->setStyleSheet(QStringLiteral("background: transparent; color: black;"));
    placeEditor();
    // The border shows when the editing widget has the focus.
    edit_->installEventFilter(this);
    // textEdited fires only for the user's edits, so setText sends no EditingChanged.
    connect(edit_, &QLineEdit::textEdited, this, [this] { sendActionsForControlEvents(EventEditingChanged); });
}

QString TextField::text() const { return edit_->text(); }
void TextField::setText(const QString& text) { edit_->setText(text); }
QString TextField::placeholder() const { return edit_->placeholderText(); }
void TextField::setPlaceholder(const QString& text) { edit_->setPlaceholderText(text); }
QFont TextField::font() const { return font_; }

void TextField::setFont(const QFont& font)
{
    font_ = font;
    placeEditor();
}

// The editing widget is no view: it gets its place and its font in pixels.
void TextField::placeEditor()
{
    // A pixel size is scaled and rounded, never below 1; at pointScale 2, a 17-pixel font becomes
    // 34. A point size is scaled without rounding.
    QFont f = font_;
    if (f.pixelSize() > 0)
        f.setPixelSize(std::max(1, qRound(f.pixelSize() * pointScale())));
    else
        f.setPointSizeF(f.pointSizeF() * pointScale());
    edit_->setFont(f);
    // The inset is 8 points at the sides and 2 at top and bottom. In a 200×31 field the editor
    // takes 184×27 points at (8,2), which is then converted to pixels.
    edit_->setGeometry(pixelsFromPoints(bounds().adjusted(8, 2, -8, -2)).toRect());
}

void TextField::pointScaleChanged() { placeEditor(); }

void TextField::setBorderStyle(int style)
{
    border_ = style;
    update();
}

bool TextField::becomeFirstResponder()
{
    if (!firstResponder_) {
        firstResponder_ = true;
        sendActionsForControlEvents(EventEditingDidBegin);
    }
    // Focus is requested on every call, even when the field is already first responder.
    edit_->setFocus(Qt::OtherFocusReason);
    return true;
}

bool TextField::resignFirstResponder()
{
    if (firstResponder_) {
        firstResponder_ = false;
        edit_->clearFocus();
        sendActionsForControlEvents(EventEditingDidEnd);
    }
    return true;
}

// A field made first responder before it was on screen (while its screen
// loads) takes the keyboard focus as soon as it shows.
void TextField::showEvent(QShowEvent* e)
{
    Control::showEvent(e);
    // A field made first responder before it was shown gets its keyboard focus here.
    if (firstResponder_)
        edit_->setFocus(Qt::OtherFocusReason);
}

bool TextField::eventFilter(QObject* watched, QEvent* e)
{
    if (watched == edit_ && (e->type() == QEvent::FocusIn || e->type() == QEvent::FocusOut))
        update();
    // The event still goes on to Control, so the line edit also handles it.
    return Control::eventFilter(watched, e);
}

void TextField::resizeEvent(QResizeEvent* e)
{
    View::resizeEvent(e);
    placeEditor();
}

void TextField::drawRect(QPainter& p, const QRectF&)
{
    if (border_ != BorderStyleRoundedRect)
        return;
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setBrush(Qt::white);
    if (edit_->hasFocus()) {
        p.setPen(QPen(QColor(0, 122, 255, 230), 2.0));
        // With the 2-wide pen, a 1-point inset keeps the stroke inside the bounds. The 0.5 inset
        // below does the same for the thinner default pen.
        p.drawRoundedRect(bounds().adjusted(1, 1, -1, -1), 6, 6);
    } else {
        p.setPen(QColor(190, 190, 196));
        p.drawRoundedRect(bounds().adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    }
}

} // namespace platform
