#pragma once
#include "platform/ui/Image.h"
#include "platform/ui/ViewController.h"

#include <QList>
#include <QPointer>

namespace platform {

class TabBar;

// One tab: title, icon and a tag chosen by the owner.
class TabBarItem : public QObject {
    Q_OBJECT
public:
    TabBarItem(const QString& title, const Image& image, int tag, QObject* parent = nullptr);
    const QString& title() const { return title_; }
    void setTitle(const QString& title);
    const Image& image() const { return image_; }
    void setImage(const Image& image);
    int tag() const { return tag_; }
    void setTag(int tag) { tag_ = tag; }

signals:
    void changed();

private:
    QString title_;
    Image image_;
    int tag_;
};

class TabBarDelegate {
public:
    virtual ~TabBarDelegate() = default;
    virtual void tabBarDidSelectItem(TabBar* tabBar, TabBarItem* item) = 0;
};

// The row of tabs at the bottom of a screen, 49 points high. A tap on an
// item selects it and tells the delegate (also when it was selected
// already, as the platform does).
class TabBar : public View {
    Q_OBJECT
public:
    static constexpr double Height = 49.0;
    explicit TabBar(QWidget* parent = nullptr);

    // Items are taken.
    void setItems(const QList<TabBarItem*>& items);
    QList<TabBarItem*> items() const;
    TabBarItem* selectedItem() const { return selected_; }
    void setSelectedItem(TabBarItem* item);
    TabBarDelegate* delegate() const { return delegate_; }
    void setDelegate(TabBarDelegate* d) { delegate_ = d; }
    bool isTranslucent() const { return translucent_; }
    void setTranslucent(bool t);

    // What a user's tap on an item does.
    void userSelectItem(TabBarItem* item);
    QRectF rectForItemAtIndex(int index) const;

    void drawRect(QPainter& painter, const QRectF& rect) override;
    void touchesEnded(const TouchSet& touches) override;
    void touchesBegan(const TouchSet&) override {}
    // The ring of the keyboard focus goes round the selected tab.
    QRectF focusRingRect() const override;
    bool acceptsKeyboardFocus() const override { return !items_.isEmpty(); }

protected:
    // Left and Right select the tab beside the selected one.
    void keyPressEvent(QKeyEvent* e) override;

private:
    QList<QPointer<TabBarItem>> items_;
    QPointer<TabBarItem> selected_;
    TabBarDelegate* delegate_ = nullptr;
    bool translucent_ = true;
};

class TabBarController;

class TabBarControllerDelegate {
public:
    virtual ~TabBarControllerDelegate() = default;
    virtual bool tabBarControllerShouldSelectViewController(TabBarController*, ViewController*) { return true; }
    virtual void tabBarControllerDidSelectViewController(TabBarController*, ViewController*) {}
};

// Screens behind tabs: the selected one fills the area above the tab bar.
// Its appearance callbacks follow the tab controller's own and each tab
// change (old screen will/did disappear around new screen will/did
// appear, while the tab controller is on screen).
class TabBarController : public ViewController, public TabBarDelegate {
    Q_OBJECT
public:
    explicit TabBarController(QObject* parent = nullptr);
    ~TabBarController() override;

    // Controllers without a QObject parent become the tab controller's.
    // Each gets a tab titled with item titles (or its class name).
    void setViewControllers(const QList<ViewController*>& controllers, const QStringList& titles = {});
    QList<ViewController*> viewControllers() const;
    ViewController* selectedViewController() const;
    int selectedIndex() const { return selected_; }
    void setSelectedIndex(int index);
    TabBar* tabBar();

    TabBarControllerDelegate* delegate() const { return delegate_; }
    void setDelegate(TabBarControllerDelegate* d) { delegate_ = d; }

    void tabBarDidSelectItem(TabBar* tabBar, TabBarItem* item) override;

    void loadView() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    void layoutContent();

private:
    class ContainerView;
    void show(int index, bool notify);

    QList<QPointer<ViewController>> controllers_;
    TabBar* bar_ = nullptr;
    TabBarControllerDelegate* delegate_ = nullptr;
    int selected_ = -1;
    bool onScreen_ = false;
};

} // namespace platform
