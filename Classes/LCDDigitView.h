#pragma once
#include "platform/ui/Image.h"
#include "platform/ui/View.h"

// One character of the big LCD clock: a cell cut from the strip image
// "<colour> Digits.png" (13 cells: digits 0-9, 10 unlit, 11 colon,
// 12 separator), stretched to the view.
class LCDDigitView : public platform::View {
    Q_OBJECT
public:
    explicit LCDDigitView(const QRectF& frame = QRectF(), QWidget* parent = nullptr);

    // The colour name shared by every digit view; existing views show it at
    // their next redraw.
    static void setLCDColor(const QString& colorName);
    static QString LCDColor();

    int digit() const { return digit_; }
    void setDigit(int digit) { digit_ = digit; }

    // A blinking cell that is off draws nothing but stays in place: toggling
    // the view's visibility every second costs far more than a draw. Like a
    // new digit, it shows at the next redraw.
    bool isBlinkedOff() const { return blinkedOff_; }
    void setBlinkedOff(bool off) { blinkedOff_ = off; }

    // The part of the image inside rect (points; cut in pixels).
    static platform::Image imageFromImage(const platform::Image& image, const QRectF& rect);
    // The cell the view would draw now (null when there is none).
    platform::Image currentCell() const;

    void drawRect(QPainter& painter, const QRectF& rect) override;

    // A face draws its cells in its own view's painter (a painter for each
    // cell costs more than the cell's pixels, and the seconds are drawn
    // every second all night): with the cell drawn by its superview, this
    // draws it where the view lies, in the parent's points; nothing when
    // hidden or blinked off.
    void drawInParent(QPainter& parentPainter);
    // Draws a cut cell stretched to size, upright (bitmaps draw bottom-up,
    // so the context is flipped first).
    static void drawCellUpright(QPainter& painter, const QSizeF& size, const platform::Image& cell);

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    // The cell stretched to the view's size at ratio device pixels per point.
    const QImage* scaledCell(qreal ratio);

    int digit_ = 0;
    bool blinkedOff_ = false;
};
