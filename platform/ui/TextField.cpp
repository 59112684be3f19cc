#include "platform/ui/TextField.h"

#include "platform/ui/Font.h"

#include <QLineEdit>
#include <QPainter>

namespace platform {

TextField::TextField(const QRectF& frame, QWidget* parent) : Control(parent), edit_(new QLineEdit(this))
{
    setFrame(frame);
    edit_->setFrame(false);
    edit_->setFont(Font::systemFontOfSize(17));
    edit_->setAttribute(Qt::WA_MacShowFocusRect, false);
    edit_->setStyleSheet(QStringLiteral("background: transparent; color: black;"));
    edit_->setGeometry(rect().adjusted(8, 2, -8, -2));
    connect(edit_, &QLineEdit::textEdited, this, [this] { sendActionsForControlEvents(EventEditingChanged); });
}

QString TextField::text() const { return edit_->text(); }
void TextField::setText(const QString& text) { edit_->setText(text); }
QString TextField::placeholder() const { return edit_->placeholderText(); }
void TextField::setPlaceholder(const QString& text) { edit_->setPlaceholderText(text); }
QFont TextField::font() const { return edit_->font(); }
void TextField::setFont(const QFont& font) { edit_->setFont(font); }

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

void TextField::resizeEvent(QResizeEvent* e)
{
    View::resizeEvent(e);
    edit_->setGeometry(rect().adjusted(8, 2, -8, -2));
}

void TextField::drawRect(QPainter& p, const QRectF&)
{
    if (border_ != BorderStyleRoundedRect)
        return;
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QColor(190, 190, 196));
    p.setBrush(Qt::white);
    p.drawRoundedRect(bounds().adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
}

} // namespace platform
