#pragma once
#include "platform/ui/Image.h"
#include "platform/ui/View.h"

// One decimal digit cut from a ten-cell sprite ("FlipDigits-Portrait.png"
// or "FlipDigits-Landscape.png", chosen by one orientation shared by every
// digit view), stretched to the view.
class FlipDigitView : public platform::View {
    Q_OBJECT
public:
    explicit FlipDigitView(const QRectF& frame = QRectF(), QWidget* parent = nullptr);

    // Orientations 1 and 2 pick the portrait sprite, anything else (0 until
    // set) the landscape one. Views show it at their next redraw.
    static void setLastReportedInterfaceOrientation(int orientation);
    static int lastReportedInterfaceOrientation();
    static QString spriteName();

    int digit() const { return digit_; }
    void setDigit(int digit) { digit_ = digit; }

    // The part of the image inside rect (points; cut in pixels).
    static platform::Image imageFromImage(const platform::Image& image, const QRectF& rect);
    // The cell of the sprite for the current digit, in sprite points.
    QRectF currentCellRect() const;
    // The cell the view would draw now (null when there is none).
    platform::Image currentCell() const;

    void drawRect(QPainter& painter, const QRectF& rect) override;

private:
    int digit_ = 0;
};
