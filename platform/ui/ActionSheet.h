#pragma once
#include <QList>
#include <QString>
#include <QStringList>
#include "platform/ui/WindowOverlay.h"

#include <QWidget>

namespace platform {

class ActionSheet;

class ActionSheetDelegate {
public:
    virtual ~ActionSheetDelegate() = default;
    virtual void actionSheetClickedButtonAtIndex(ActionSheet& /*sheet*/, int /*buttonIndex*/) {}
    virtual void actionSheetDidDismissWithButtonIndex(ActionSheet& /*sheet*/, int /*buttonIndex*/) {}
};

// A sheet of buttons rising from the bottom of the window. It never blocks:
// showInView returns at once and the delegate hears the chosen index later.
// Button order: the destructive button (index 0 when there is one), the
// other buttons, and the cancel button last. The sheet deletes itself once
// dismissed; the delegate is not owned and must outlive a shown sheet or
// clear itself with setDelegate(nullptr).
class ActionSheet : public WindowOverlay {
    Q_OBJECT
public:
    ActionSheet(QString title, ActionSheetDelegate* delegate, QString cancelButtonTitle,
                QString destructiveButtonTitle, QStringList otherButtonTitles = {});
    ~ActionSheet() override;

    const QString& title() const { return title_; }
    int tag() const { return tag_; }
    void setTag(int t) { tag_ = t; }
    void setDelegate(ActionSheetDelegate* d) { delegate_ = d; }
    QStringList buttonTitles() const;
    int numberOfButtons() const { return int(buttonTitles().size()); }
    int cancelButtonIndex() const { return cancel_.isEmpty() ? -1 : numberOfButtons() - 1; }
    int destructiveButtonIndex() const { return destructive_.isEmpty() ? -1 : 0; }
    bool isVisibleSheet() const { return shown_; }

    // Shows the sheet over the window of the view (logically shown when the
    // view has no window on screen, as in tests), once overlays are not held.
    void showInView(QWidget* view);
    void dismissWithClickedButtonIndex(int index, bool animated = true);

    // Sheets shown and not yet answered, oldest first.
    static QList<ActionSheet*> visibleActionSheets();

protected:
    // Return presses the focused button, at first the cancel button (the
    // destructive one only on purpose); Escape the cancel button.
    int keyboardButtonCount() const override { return numberOfButtons(); }
    int keyboardDefaultButton() const override { return cancelButtonIndex() >= 0 ? cancelButtonIndex() : 0; }
    int keyboardCancelButton() const override { return cancelButtonIndex(); }
    void keyboardPressButton(int index) override { dismissWithClickedButtonIndex(index); }
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    QRect buttonRect(int i) const;

    QString title_;
    ActionSheetDelegate* delegate_;
    QString cancel_;
    QString destructive_;
    QStringList others_;
    int tag_ = 0;
    bool shown_ = false;
};

} // namespace platform
