/*
 * A caption strip drawn over a parent view. `build` creates the hidden strip and its label.
 * `place` sizes them, `show` sets the text and brings the strip to the front, and `hide` hides it
 * again. Calls made before `build`, or after the strip has been destroyed, do nothing because the
 * guarded pointer is null.
 */
#include "Classes/UnheardLine.h"

#include "platform/ui/Font.h"
#include "platform/ui/Label.h"
#include "platform/ui/View.h"

void UnheardLine::build(platform::View* parent)
{
    strip_ = new platform::View;
    strip_->setBackgroundColor(platform::Color::white(0.0, 0.75));
    strip_->setUserInteractionEnabled(false);
    strip_->setHidden(true);
    parent->addSubview(strip_);
    label_ = new platform::Label;
    label_->setFont(platform::Font::boldSystemFontOfSize(14));
    label_->setTextColor(platform::Color::whiteColor());
    label_->setTextAlignment(platform::TextAlignmentCenter);
    label_->setNumberOfLines(0);
    strip_->addSubview(label_);
}

void UnheardLine::place(const QRectF& strip)
{
    if (!strip_)
        return;
    strip_->setFrame(strip);
    // The label is inset 8 on each side: a 320-wide strip gets a 304-wide label at x = 8.
    label_->setFrame(QRectF(8, 0, strip.width() - 16, strip.height()));
}

void UnheardLine::show(const QString& text)
{
    if (!strip_)
        return;
    label_->setText(text);
    strip_->setHidden(false);
    // Raising again on each show keeps the strip above views added to the parent after build.
    strip_->raise();
}

void UnheardLine::hide()
{
    if (strip_)
        strip_->setHidden(true);
}
