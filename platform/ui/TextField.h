#pragma once
#include "platform/ui/Control.h"

#include <QFont>

class QLineEdit;

namespace platform {

// A one-line text entry with a rounded border. Becoming first responder
// gives it the keyboard focus (the keyboard of a touch device opens).
class TextField : public Control {
    Q_OBJECT
public:
    enum EditingEvent { EventEditingDidBegin = 1 << 16, EventEditingChanged = 1 << 17, EventEditingDidEnd = 1 << 18 };
    enum BorderStyle { BorderStyleNone = 0, BorderStyleRoundedRect = 3 };

    explicit TextField(const QRectF& frame = QRectF(), QWidget* parent = nullptr);

    QString text() const;
    void setText(const QString& text);
    QString placeholder() const;
    void setPlaceholder(const QString& text);
    QFont font() const;
    void setFont(const QFont& font);
    int borderStyle() const { return border_; }
    void setBorderStyle(int style);

    bool becomeFirstResponder();
    bool resignFirstResponder();
    bool isFirstResponder() const { return firstResponder_; }

    // Editing-changed follows every change the user makes (not setText).

    // The editing widget, for input in tests and on a desktop.
    QLineEdit* lineEdit() const { return edit_; }

    void drawRect(QPainter& painter, const QRectF& rect) override;
    // The editing widget takes the keyboard focus.
    bool acceptsKeyboardFocus() const override { return false; }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void pointScaleChanged() override;

private:
    void placeEditor();

    QLineEdit* edit_;
    QFont font_; // in points; the editing widget gets it in pixels
    int border_ = BorderStyleRoundedRect;
    bool firstResponder_ = false;
};

} // namespace platform
