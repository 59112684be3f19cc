#pragma once
#include "platform/ui/View.h"

#include <QFont>

#include <functional>

namespace platform {

enum TextAlignment { TextAlignmentLeft = 0, TextAlignmentCenter = 1, TextAlignmentRight = 2 };

// A single line of plain text (never interpreted as markup), centred
// vertically, cut with an ellipsis when too long; or, with numberOfLines 0,
// as many word-wrapped lines as the bounds hold. Clear background, black
// text, and no touches by default.
class Label : public View {
    Q_OBJECT
public:
    explicit Label(QWidget* parent = nullptr);
    explicit Label(const QRectF& frame, QWidget* parent = nullptr);

    const QString& text() const { return text_; }
    void setText(const QString& text);
    const QFont& font() const { return font_; }
    void setFont(const QFont& font);
    const Color& textColor() const { return textColor_; }
    void setTextColor(const Color& color);
    int textAlignment() const { return alignment_; }
    void setTextAlignment(int alignment);
    // 1 (one line) or 0 (wrapped to the bounds).
    int numberOfLines() const { return numberOfLines_; }
    void setNumberOfLines(int lines);
    Qt::Alignment qtAlignment() const;

    void drawRect(QPainter& painter, const QRectF& rect) override;
    // The width the text needs on one line.
    double textWidth() const;
    // Whoever places the label (a table cell) hears when the text or the
    // font change, since the label may need another size.
    void setSizeChangeHandler(std::function<void()> handler) { sizeChanged_ = std::move(handler); }

protected:
    // Called when text, font, colour or alignment change (before the redraw).
    virtual void contentChanged() {}

private:
    std::function<void()> sizeChanged_;
    QString text_;
    QFont font_;
    Color textColor_ = Color::black();
    int alignment_ = TextAlignmentLeft;
    int numberOfLines_ = 1;
};

// Shows an image stretched to its bounds. No touches by default.
class ImageView : public View {
    Q_OBJECT
public:
    explicit ImageView(const Image& image = Image(), QWidget* parent = nullptr);
    const Image& image() const { return image_; }
    void setImage(const Image& image);
    void drawRect(QPainter& painter, const QRectF& rect) override;

private:
    Image image_;
};

} // namespace platform
