/*
 * Draws one digit by cutting its cell out of a ten-cell horizontal sprite and drawing it upright
 * with the LCD digit helper. The sprite file depends on a single orientation value shared by every
 * view.
 */
#include "Classes/FlipDigitView.h"

#include "Classes/LCDDigitView.h"


namespace {
// A function-local static, so there is one value for the whole process; it starts at 0, which
// selects the landscape sprite.
int& sharedOrientation()
{
    static int o = 0;
    return o;
}
} // namespace

FlipDigitView::FlipDigitView(const QRectF& frame, QWidget* parent) : platform::View(frame, parent) {}

void FlipDigitView::setLastReportedInterfaceOrientation(int orientation) { sharedOrientation() = orientation; }
int FlipDigitView::lastReportedInterfaceOrientation() { return sharedOrientation(); }

QString FlipDigitView::spriteName()
{
    const int o = sharedOrientation();
    return o == 1 || o == 2 ? QStringLiteral("FlipDigits-Portrait.png") : QStringLiteral("FlipDigits-Landscape.png");
}

platform::Image FlipDigitView::imageFromImage(const platform::Image& image, const QRectF& rect)
{
    // Same cut as the LCD cells: points scaled to the bitmap's pixels.
    return LCDDigitView::imageFromImage(image, rect);
}

QRectF FlipDigitView::currentCellRect() const
{
    // The sprite is looked up by name on each call.
    const QSizeF sprite = platform::Image::imageNamed(spriteName()).size();
    // Cells are equal tenths of the width: a 500-point sprite gives 50-point cells, so digit 7
    // starts at x = 350.
    const double cellWidth = sprite.width() / 10.0;
    return QRectF(cellWidth * digit_, 0, cellWidth, sprite.height());
}

platform::Image FlipDigitView::currentCell() const
{
    const platform::Image sprite = platform::Image::imageNamed(spriteName());
    // If the sprite is missing, this returns a null image instead of cutting from it.
    if (sprite.isNull())
        return platform::Image();
    return imageFromImage(sprite, currentCellRect());
}

// The cell is drawn at the view's frame size, whatever rect is passed in.
void FlipDigitView::drawRect(QPainter& p, const QRectF&) { LCDDigitView::drawCellUpright(p, frame().size(), currentCell()); }
