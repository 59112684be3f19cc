#pragma once
#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/ViewController.h"

#include <QList>
#include <QPointer>

#include <functional>

namespace platform {



class NavigationController;

// A button of a navigation bar or a toolbar: titled, with an image, a
// system item, a custom view, or (in a toolbar) a flexible space that takes
// its share of the free width.
class BarButtonItem : public QObject {
    Q_OBJECT
public:
    enum Style { StylePlain = 0, StyleBordered = 1, StyleDone = 2 };
    enum SystemItem { SystemItemDone = 0, SystemItemFlexibleSpace = 5, SystemItemAction = 9, SystemItemRefresh = 13 };
    using Action = std::function<void()>;

    BarButtonItem(const QString& title, int style, Action action, QObject* parent = nullptr);
    BarButtonItem(const Image& image, int style, Action action, QObject* parent = nullptr);
    BarButtonItem(SystemItem item, Action action, QObject* parent = nullptr);
    // Shows the view (not owned: it goes with the bar that shows it).
    explicit BarButtonItem(View* customView, QObject* parent = nullptr);

    const QString& title() const { return title_; }
    void setTitle(const QString& title);
    const Image& image() const { return image_; }
    // -1 for an item that is no system item.
    int systemItem() const { return systemItem_; }
    bool isFlexibleSpace() const { return systemItem_ == SystemItemFlexibleSpace; }
    View* customView() const { return customView_.data(); }
    int style() const { return style_; }
    void setStyle(int style);
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled);
    // 0: as wide as its content.
    double width() const { return width_; }
    void setWidth(double width);
    QString accessibilityLabel() const { return accessibilityLabel_; }
    void setAccessibilityLabel(const QString& label);
    bool isAccessibilityElement() const { return accessibilityElement_; }
    void setIsAccessibilityElement(bool on) { accessibilityElement_ = on; }
    int tag() const { return tag_; }
    void setTag(int tag) { tag_ = tag; }
    // What a tap does.
    void trigger();
    void setAction(Action action) { action_ = std::move(action); }

signals:
    void changed();

private:
    QString title_;
    Image image_;
    int systemItem_ = -1;
    QPointer<View> customView_;
    int style_;
    Action action_;
    bool enabled_ = true;
    double width_ = 0;
    QString accessibilityLabel_;
    bool accessibilityElement_ = false;
    int tag_ = 0;
};

// What a screen shows in the navigation bar while it is on top: its title,
// bar buttons and whether the back button shows. Each controller has one,
// made on first use and owned by the controller.
class NavigationItem : public QObject {
    Q_OBJECT
public:
    static NavigationItem* forController(ViewController* controller);
    explicit NavigationItem(QObject* parent = nullptr);

    const QString& title() const { return title_; }
    void setTitle(const QString& title);
    // Bar buttons are taken (a replaced one is deleted); null removes.
    BarButtonItem* leftBarButtonItem() const { return left_; }
    void setLeftBarButtonItem(BarButtonItem* item);
    BarButtonItem* rightBarButtonItem() const { return right_; }
    void setRightBarButtonItem(BarButtonItem* item);
    bool hidesBackButton() const { return hidesBack_; }
    void setHidesBackButton(bool hides);

signals:
    void changed();

private:
    void adopt(QPointer<BarButtonItem>& slot, BarButtonItem* item);
    QString title_;
    QPointer<BarButtonItem> left_, right_;
    bool hidesBack_ = false;
};

// The bar on top of a navigation controller: the top item's title in the
// middle, its left button or a back button titled with the item below (or
// "Back"), and its right button.
class NavigationBar : public View {
    Q_OBJECT
public:
    static constexpr double Height = 44.0;
    explicit NavigationBar(QWidget* parent = nullptr);

    void setItems(const QList<NavigationItem*>& items);
    NavigationItem* topItem() const { return items_.isEmpty() ? nullptr : items_.last().data(); }
    QString titleText() const;
    // The buttons as shown (null when none).
    Button* leftButton() const { return leftButton_; }
    Button* rightButton() const { return rightButton_; }
    bool isShowingBackButton() const { return showingBack_; }
    // What a tap on the back button does.
    std::function<void()> onBack;

    void drawRect(QPainter& painter, const QRectF& rect) override;

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    void rebuild();
    Button* makeButton(const QString& title, int style, bool back);
    QList<QPointer<NavigationItem>> items_;
    QPointer<Button> leftButton_, rightButton_;
    Label* title_;
    bool showingBack_ = false;
};

// What a navigation controller tells its delegate about each screen shown
// (push, pop, and the controller itself appearing).
class NavigationControllerDelegate {
public:
    virtual ~NavigationControllerDelegate() = default;
    virtual void navigationControllerWillShowViewController(NavigationController*, ViewController*, bool /*animated*/) {}
    virtual void navigationControllerDidShowViewController(NavigationController*, ViewController*, bool /*animated*/) {}
};

// A stack of screens under a navigation bar. Pushed screens that have no
// QObject parent become the navigation controller's and are deleted after
// they are popped; screens owned elsewhere are only taken off screen.
//
// Life cycle, while the navigation controller is on screen:
//  - push B over A: A willDisappear, B willAppear, delegate willShow(B),
//    (the slide), A didDisappear, B didAppear, delegate didShow(B);
//  - pop B back to A: B willDisappear, A willAppear, delegate willShow(A),
//    (the slide), B didDisappear, A didAppear, delegate didShow(A).
// The navigation controller's own appearance callbacks are passed to the
// screen on top; off screen, pushes and pops only change the stack.
class NavigationController : public ViewController {
    Q_OBJECT
public:
    explicit NavigationController(ViewController* rootViewController, QObject* parent = nullptr);
    ~NavigationController() override;

    // The navigation controller whose stack holds the controller, or null.
    static NavigationController* of(const ViewController* controller);

    QList<ViewController*> viewControllers() const;
    ViewController* topViewController() const;
    // The top screen, or what it presents modally.
    ViewController* visibleViewController() const;
    NavigationBar* navigationBar();

    void pushViewController(ViewController* controller, bool animated);
    // Returns the popped controller (deleted later if it was owned), or
    // null when only the root is left.
    ViewController* popViewControllerAnimated(bool animated);
    QList<ViewController*> popToRootViewControllerAnimated(bool animated);

    NavigationControllerDelegate* delegate() const { return delegate_; }
    void setDelegate(NavigationControllerDelegate* d) { delegate_ = d; }
    bool isOnScreen() const { return onScreen_; }

    void loadView() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    bool shouldAutorotateToInterfaceOrientation(int orientation) override;
    int supportedInterfaceOrientations() override;

    // Lays the bar and the top screen out in the view.
    void layoutContent();

private:
    class ContainerView;
    void attach(ViewController* controller);
    void install(ViewController* controller);
    void release(ViewController* controller);
    void transition(ViewController* from, ViewController* to, bool forward, bool animated);
    void finishTransition();
    void updateBar();

    QList<QPointer<ViewController>> stack_;
    NavigationBar* bar_ = nullptr;
    NavigationControllerDelegate* delegate_ = nullptr;
    std::function<void()> pendingFinish_;
    bool onScreen_ = false;
};

} // namespace platform
