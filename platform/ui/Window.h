#pragma once
#include <QPointer>
#include <QWidget>

namespace platform {

class ViewController;

// The app's one phone-sized window. Its desktop states drive the life
// cycle: minimise = background, restore = foreground and active, close =
// terminate.
class Window : public QWidget {
    Q_OBJECT
public:
    explicit Window(QWidget* parent = nullptr);

    QWidget* rootViewController() const { return root_; }
    // Takes ownership; the root fills the window.
    void setRootViewController(QWidget* root);
    // The controller's view becomes the root; the controller hears its
    // appearance when the window shows.
    void setRootViewController(ViewController* controller);
    void makeKeyAndVisible();

protected:
    void changeEvent(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    QPointer<QWidget> root_;
    bool minimised_ = false;
};

// The application's key window as a widget (any widget, not only a Window),
// or null.
QWidget* keyWidget();

} // namespace platform
