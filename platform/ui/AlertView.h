#pragma once
#include <QImage>
#include <QPointer>
#include <QString>
#include <QStringList>
#include "platform/ui/WindowOverlay.h"

#include <QWidget>

#include <functional>

class QPainter;

namespace platform {

class AlertView;

class AlertViewDelegate {
public:
    virtual ~AlertViewDelegate() = default;
    virtual void alertViewClickedButtonAtIndex(AlertView& alert, int buttonIndex) = 0;
};

// A modal-looking alert that never blocks: show() returns at once and the
// delegate hears the chosen button index later. Index 0 is the cancel
// button when there is one, then the other buttons in order.
class AlertView : public WindowOverlay {
    Q_OBJECT
public:
    AlertView(QString title, QString message, AlertViewDelegate* delegate, QString cancelButtonTitle,
              QStringList otherButtonTitles);
    ~AlertView() override;

    const QString& title() const { return title_; }
    const QString& message() const { return message_; }
    int tag() const { return tag_; }
    void setTag(int t) { tag_ = t; }
    QStringList buttonTitles() const;
    int numberOfButtons() const { return buttonTitles().size(); }
    bool isVisibleAlert() const { return shown_; }

    // Shows the alert over the key window (or keeps it logically shown when
    // there is no window, as in tests), once overlays are not held.
    void show();
    // What a tap on a button does: dismisses and tells the delegate.
    void dismissWithClickedButtonIndex(int index);

    // Alerts shown and not yet answered, oldest first.
    static QList<AlertView*> visibleAlerts();
    // Puts alerts shown before any window existed on the window (once
    // overlays are let go, while they are held).
    static void attachVisibleAlertsTo(QWidget* window);

protected:
    // Return presses the first button after the cancel button (the only
    // button when there is one), Escape the cancel button.
    int keyboardButtonCount() const override { return numberOfButtons(); }
    int keyboardDefaultButton() const override { return cancel_.isEmpty() || others_.isEmpty() ? 0 : 1; }
    int keyboardCancelButton() const override { return cancel_.isEmpty() ? -1 : 0; }
    void keyboardPressButton(int index) override { dismissWithClickedButtonIndex(index); }
    void keyboardFocusChanged() override { drawn_ = QImage(); }
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    QRect boxRect() const;
    QRect buttonRect(int i) const;
    int messageHeight(int width) const;
    void drawContents(QPainter& painter) const;

    QString title_;
    QString message_;
    AlertViewDelegate* delegate_;
    QString cancel_;
    QStringList others_;
    int tag_ = 0;
    bool shown_ = false;
    QImage drawn_; // the whole overlay at its current size
};

} // namespace platform
