#pragma once
#include "platform/ui/TextField.h"
#include "platform/ui/ViewController.h"

#include <QPointer>

class TextEditViewControllerDelegate {
public:
    virtual ~TextEditViewControllerDelegate() = default;
    virtual void didEndTextEditingWithText(const QString& /*text*/) {}
};

// Edits one line of text (an alarm's name). There is no Done button: the
// text goes back to the delegate whenever the screen disappears.
class TextEditViewController : public platform::ViewController {
    Q_OBJECT
public:
    explicit TextEditViewController(QObject* parent = nullptr);
    ~TextEditViewController() override;

    platform::TextField* txtField() const { return txtField_; }
    const QString& text() const { return text_; }
    void setText(const QString& text) { text_ = text; }
    TextEditViewControllerDelegate* delegate() const { return delegate_; }
    void setDelegate(TextEditViewControllerDelegate* d) { delegate_ = d; }

    void loadView() override;
    void viewDidLoad() override;
    void viewWillDisappear(bool animated) override;

    bool shouldAutorotate() override { return false; }
    bool shouldAutorotateToInterfaceOrientation(int o) override { return o == platform::InterfaceOrientationPortrait; }

private:
    QPointer<platform::TextField> txtField_;
    QString text_;
    TextEditViewControllerDelegate* delegate_ = nullptr;
};
