/*
 * loadView places a rounded one-line text field on the grouped background. viewDidLoad fills it
 * from text_ and gives it focus, and viewWillDisappear hands the field's current text to the
 * delegate.
 */
#include "Classes/TextEditViewController.h"

#include "Classes/ScreenLook.h"

#include "platform/ui/TextField.h"

TextEditViewController::TextEditViewController(QObject* parent) : ViewController(parent) {}

TextEditViewController::~TextEditViewController() = default;

void TextEditViewController::loadView()
{
    ViewController::loadView();
    view()->setBackgroundColor(screenlook::groupedBackgroundColor());
    txtField_ = new platform::TextField(QRectF(10, 20, 300, 31));
    txtField_->setBorderStyle(platform::TextField::BorderStyleRoundedRect);
    view()->addSubview(txtField_);
}

void TextEditViewController::viewDidLoad()
{
    ViewController::viewDidLoad();
    if (!txtField_)
        return;
    QRectF f = txtField_->frame();
    // Grows the field from 31 to 41 points tall.
    f.setHeight(f.height() + 10);
    txtField_->setFrame(f);
    txtField_->setText(text_);
    txtField_->becomeFirstResponder();
}

void TextEditViewController::viewWillDisappear(bool animated)
{
    ViewController::viewWillDisappear(animated);
    if (delegate_)
        delegate_->didEndTextEditingWithText(txtField_ ? txtField_->text() : text_);
}
