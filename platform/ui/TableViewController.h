#pragma once
#include "platform/ui/NavigationController.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

namespace platform {

// A screen whose view is a table, with the controller as the table's data
// source and delegate. The table loads its rows when it first shows (or is
// first asked); each appearance clears the selected row.
class TableViewController : public ViewController, public TableViewDataSource, public TableViewDelegate {
    Q_OBJECT
public:
    explicit TableViewController(int style = TableView::StylePlain, QObject* parent = nullptr);
    ~TableViewController() override;

    TableView* tableView();
    int tableViewStyle() const { return style_; }

    bool isEditing() const { return editing_; }
    // Puts the controller and its table into or out of editing; the edit
    // button's title follows ("Edit" / "Done").
    virtual void setEditing(bool editing, bool animated);
    // A bar button that toggles editing (made once, owned by the controller).
    BarButtonItem* editButtonItem();

    // The navigation item and the navigation controller of this screen.
    NavigationItem* navigationItem() { return NavigationItem::forController(this); }
    NavigationController* navigationController() const { return NavigationController::of(this); }
    // The navigation title.
    QString title() { return navigationItem()->title(); }
    void setTitle(const QString& title) { navigationItem()->setTitle(title); }

    bool clearsSelectionOnViewWillAppear() const { return clearsSelection_; }
    void setClearsSelectionOnViewWillAppear(bool c) { clearsSelection_ = c; }

    void loadView() override;
    void viewWillAppear(bool animated) override;

    int tableViewNumberOfRowsInSection(TableView*, int) override { return 0; }
    TableViewCell* tableViewCellForRowAtIndexPath(TableView*, const IndexPath&) override { return nullptr; }

private:
    int style_;
    QPointer<TableView> table_;
    QPointer<BarButtonItem> editButton_;
    bool editing_ = false;
    bool clearsSelection_ = true;
};

} // namespace platform
