#pragma once
#include "platform/ui/Label.h"

// A label whose text is a clip shape filled with a vertical gradient, white
// at the bottom edge to grey at half height, in bold Arial of fontSize
// points with its baseline 5 points above the bottom. The label's own
// font, colour and alignment play no part.
class FlipLabel : public platform::Label {
    Q_OBJECT
public:
    explicit FlipLabel(const QRectF& frame = QRectF(), QWidget* parent = nullptr);

    int fontSize() const { return fontSize_; }
    void setFontSize(int size) { fontSize_ = size; }

    void drawRect(QPainter& painter, const QRectF& rect) override;

private:
    int fontSize_ = 20;
};
