/*
 * Label and ImageView keep their state and draw it. Each Label setter returns early when the value
 * is unchanged, so setting the same value again costs no hook call and no repaint. Otherwise the
 * setter stores the value, calls the contentChanged hook, and schedules a repaint with update().
 * Text and font changes also call the size-change handler, because a new text or font may need
 * another size. drawRect draws the text plainly, and ImageView stretches its image to fill the
 * bounds.
 */
#include "platform/ui/Label.h"

#include "platform/ui/Font.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPen>

namespace platform {

// A label starts with the 17-point system font, ignores touches and paints no background, so
// whatever lies beneath shows through.
Label::Label(QWidget* parent) : View(parent), font_(Font::systemFontOfSize(17))
{
    setUserInteractionEnabled(false);
    setBackgroundColor(Color::clear());
}

Label::Label(const QRectF& frame, QWidget* parent) : Label(parent) { setFrame(frame); }

void Label::setText(const QString& text)
{
    if (text == text_)
        return;
    text_ = text;
    contentChanged();
    if (sizeChanged_)
        sizeChanged_();
    update();
}

void Label::setFont(const QFont& font)
{
    if (font == font_)
        return;
    font_ = font;
    contentChanged();
    if (sizeChanged_)
        sizeChanged_();
    update();
}

// Unlike text and font, a colour change reaches contentChanged and a repaint but never the
// size-change handler.
void Label::setTextColor(const Color& color)
{
    if (color == textColor_)
        return;
    textColor_ = color;
    contentChanged();
    update();
}

void Label::setTextAlignment(int alignment)
{
    if (alignment == alignment_)
        return;
    alignment_ = alignment;
    contentChanged();
    update();
}

void Label::setNumberOfLines(int lines)
{
    if (lines == numberOfLines_)
        return;
    numberOfLines_ = lines;
    contentChanged();
    update();
}

// The width is measured on one line with no eliding, in the label's current font, even when the
// label wraps.
double Label::textWidth() const { return QFontMetricsF(font_).horizontalAdvance(text_); }

// Any value other than centre or right, including an out-of-range one, maps to left.
Qt::Alignment Label::qtAlignment() const
{
    switch (alignment_) {
    case TextAlignmentCenter: return Qt::AlignHCenter;
    case TextAlignmentRight: return Qt::AlignRight;
    default: return Qt::AlignLeft;
    }
}

void Label::drawRect(QPainter& p, const QRectF&)
{
    // Empty text or a null colour draws nothing at all.
    if (text_.isEmpty() || textColor_.isNull())
        return;
    const QFontMetricsF fm(font_);
    const QRectF b = bounds();
    // Only 0 wraps; every other count, 2 or 3 included, draws a single elided line.
    const bool wrapped = numberOfLines_ == 0;
    // Eliding to the bounds' width ends a too-long single line with an ellipsis that still fits.
    const QString shown = wrapped ? text_ : fm.elidedText(text_, Qt::ElideRight, b.width());
    p.setFont(font_);
    // A pattern colour paints the glyphs with its image, tiled from the
    // label's origin.
    p.setPen(QPen(textColor_.brush(), 1.0));
    // drawText with a QString would guess at markup in QLabel; here it is
    // always plain.
    p.drawText(b, int(qtAlignment() | Qt::AlignVCenter | (wrapped ? Qt::TextWordWrap : Qt::TextSingleLine)), shown);
}

ImageView::ImageView(const Image& image, QWidget* parent) : View(parent), image_(image)
{
    setUserInteractionEnabled(false);
    // The frame takes the image's own size at the origin; a null image leaves the frame as it is.
    if (!image.isNull())
        setFrame(QRectF(QPointF(0, 0), image.size()));
}

void ImageView::setImage(const Image& image)
{
    image_ = image;
    update();
}

void ImageView::drawRect(QPainter& p, const QRectF&)
{
    if (image_.isNull())
        return;
    // Smooth scaling is used because the image is stretched to whatever the bounds are.
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    p.drawImage(bounds(), image_.image());
}

} // namespace platform
