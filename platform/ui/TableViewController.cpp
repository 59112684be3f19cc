/*
 * Makes the table lazily as this controller's view and registers the controller as its data source
 * and delegate. It keeps the table's editing state and the edit button's title and style in step
 * with the controller's own editing_ flag. table_ is set only in loadView, so tableView() calls
 * view() before reading it.
 */
#include "platform/ui/TableViewController.h"

namespace platform {

TableViewController::TableViewController(int style, QObject* parent) : ViewController(parent), style_(style) {}

// The table keeps raw pointers to this object. Clearing them stops a table that outlives the
// controller from calling into it; table_ is null if the table has already gone.
TableViewController::~TableViewController()
{
    // The table may outlive this object for a moment (deleted with the view).
    if (table_) {
        table_->setDataSource(nullptr);
        table_->setDelegate(nullptr);
    }
}

TableView* TableViewController::tableView()
{
    // Called only for its effect, so that table_ has been set before it is read.
    view();
    return table_;
}

void TableViewController::loadView()
{
    auto* t = new TableView(QRectF(QPointF(0, 0), screenSizeForOrientation(interfaceOrientation())), style_);
    t->setDataSource(this);
    t->setDelegate(this);
    table_ = t;
    setView(t);
}

void TableViewController::viewWillAppear(bool animated)
{
    ViewController::viewWillAppear(animated);
    TableView* t = tableView();
    // Clearing is on by default and follows the appearance's animated flag.
    if (clearsSelection_)
        if (auto selected = t->indexPathForSelectedRow())
            t->deselectRowAtIndexPath(*selected, animated);
    t->numberOfSections(); // loads the rows the first time
}

// editing_ changes first, so an edit button made later starts with the matching title.
void TableViewController::setEditing(bool editing, bool animated)
{
    editing_ = editing;
    tableView()->setEditing(editing, animated);
    if (editButton_) {
        editButton_->setTitle(editing ? QStringLiteral("Done") : QStringLiteral("Edit"));
        editButton_->setStyle(editing ? BarButtonItem::StyleDone : BarButtonItem::StyleBordered);
    }
}

BarButtonItem* TableViewController::editButtonItem()
{
    // Made once and parented to the controller; the action flips the current editing_ value,
    // animated.
    if (!editButton_) {
        editButton_ = new BarButtonItem(editing_ ? QStringLiteral("Done") : QStringLiteral("Edit"),
                                        editing_ ? BarButtonItem::StyleDone : BarButtonItem::StyleBordered,
                                        [this] { setEditing(!editing_, true); }, this);
    }
    return editButton_;
}

} // namespace platform
