#pragma once
#include "platform/ui/Label.h"
#include "platform/ui/View.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QPointer>

#include <optional>

namespace platform {

class TableView;

// A row in a section.
struct IndexPath {
    int section = 0;
    int row = 0;
    bool operator==(const IndexPath& o) const { return section == o.section && row == o.row; }
    bool operator!=(const IndexPath& o) const { return !(*this == o); }
    bool operator<(const IndexPath& o) const { return section != o.section ? section < o.section : row < o.row; }
};

// One row's view: a content view with a text label (and a detail label in
// every style but the default), an accessory on the right (a drawn check
// mark or disclosure indicator, or a view of the owner's), a selection
// look, and while editing a delete control on the left and a reorder grip
// on the right.
class TableViewCell : public View {
    Q_OBJECT
public:
    enum CellStyle { StyleDefault = 0, StyleValue1 = 1, StyleValue2 = 2, StyleSubtitle = 3 };
    enum AccessoryType { AccessoryNone = 0, AccessoryDisclosureIndicator = 1, AccessoryDetailDisclosureButton = 2,
                         AccessoryCheckmark = 3 };
    enum SelectionStyle { SelectionStyleNone = 0, SelectionStyleBlue = 1, SelectionStyleGray = 2 };
    enum EditingStyle { EditingStyleNone = 0, EditingStyleDelete = 1, EditingStyleInsert = 2 };
    // Where a grouped cell sits in its section (for its rounded corners).
    enum GroupPosition { GroupNone, GroupTop, GroupMiddle, GroupBottom, GroupSingle };

    TableViewCell(int style, const QString& reuseIdentifier, QWidget* parent = nullptr);

    int cellStyle() const { return style_; }
    const QString& reuseIdentifier() const { return reuseIdentifier_; }
    View* contentView() const { return content_; }
    Label* textLabel() const { return textLabel_; }
    // Null in the default style.
    Label* detailTextLabel() const { return detailLabel_; }

    int accessoryType() const { return accessoryType_; }
    void setAccessoryType(int type);
    // The cell takes the view; a replaced view is deleted (later, so that
    // a control may replace itself from its own action).
    QWidget* accessoryView() const { return accessoryView_; }
    void setAccessoryView(QWidget* view);

    int selectionStyle() const { return selectionStyle_; }
    void setSelectionStyle(int style);
    bool isSelected() const { return selected_; }
    virtual void setSelected(bool selected, bool animated);
    bool isHighlighted() const { return highlighted_; }
    void setHighlighted(bool highlighted);

    bool isEditing() const { return editing_; }
    virtual void setEditing(bool editing, bool animated);
    int editingStyle() const { return editingStyle_; }
    bool showsReorderControl() const { return showsReorder_; }
    bool showsDeleteConfirmation() const { return confirmingDelete_; }

    View* backgroundView() const { return backgroundView_; }
    // The cell takes the view; none draws the cell's own background.
    void setBackgroundView(View* view);

    // Called when the table hands the cell out again from its reuse pool.
    virtual void prepareForReuse() {}
    // Sizes the labels to their texts; runs again whenever a label's text
    // or font changes and whenever the table places the cell.
    void layoutSubviews() override;

    // Regions the table hit-tests while editing (cell points).
    QRectF deleteControlRect() const;
    QRectF deleteConfirmationRect() const;
    QRectF reorderControlRect() const;

    void drawRect(QPainter& painter, const QRectF& rect) override;

protected:
    void resizeEvent(QResizeEvent* e) override;
    // Space or Return on a focused row selects it, as a tap does; Up and
    // Down go to the row before or after. While editing, Delete (or Space
    // and Return where rows cannot be selected) works the delete control
    // and then its confirmation, Escape takes the confirmation back, and
    // Alt+Up and Alt+Down move the row as its grip does.
    void keyPressEvent(QKeyEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;

private:
    friend class TableView;
    TableView* table() const;
    void setEditingDetails(int editingStyle, bool showsReorder);
    void setShowsDeleteConfirmation(bool shown);
    void setGroupPosition(GroupPosition p, bool grouped);
    void applyLabelColours();

    int style_;
    QString reuseIdentifier_;
    View* content_;
    Label* textLabel_;
    Label* detailLabel_ = nullptr;
    QPointer<QWidget> accessoryView_;
    QPointer<View> backgroundView_;
    int accessoryType_ = AccessoryNone;
    int selectionStyle_ = SelectionStyleBlue;
    int editingStyle_ = EditingStyleNone;
    bool selected_ = false, highlighted_ = false, editing_ = false, showsReorder_ = false, confirmingDelete_ = false;
    bool grouped_ = false;
    GroupPosition groupPosition_ = GroupNone;
};

// Where the rows come from. Optional operations have default bodies.
class TableViewDataSource {
public:
    virtual ~TableViewDataSource() = default;
    virtual int numberOfSectionsInTableView(TableView*) { return 1; }
    virtual int tableViewNumberOfRowsInSection(TableView* tableView, int section) = 0;
    virtual TableViewCell* tableViewCellForRowAtIndexPath(TableView* tableView, const IndexPath& indexPath) = 0;
    virtual QString tableViewTitleForHeaderInSection(TableView*, int) { return {}; }
    virtual QString tableViewTitleForFooterInSection(TableView*, int) { return {}; }
    virtual bool tableViewCanEditRowAtIndexPath(TableView*, const IndexPath&) { return true; }
    // Rows show the reorder grip while editing only where this says yes.
    virtual bool tableViewCanMoveRowAtIndexPath(TableView*, const IndexPath&) { return false; }
    virtual void tableViewCommitEditingStyle(TableView*, int /*editingStyle*/, const IndexPath&) {}
    // The user dropped a row; sent also when it lands where it started.
    virtual void tableViewMoveRowAtIndexPath(TableView*, const IndexPath& /*from*/, const IndexPath& /*to*/) {}
};

// What the table tells and asks its owner.
class TableViewDelegate {
public:
    virtual ~TableViewDelegate() = default;
    // The table's rowHeight unless overridden.
    virtual double tableViewHeightForRowAtIndexPath(TableView* tableView, const IndexPath& indexPath);
    virtual void tableViewDidSelectRowAtIndexPath(TableView*, const IndexPath&) {}
    virtual void tableViewDidDeselectRowAtIndexPath(TableView*, const IndexPath&) {}
    // Delete by default, as the platform's.
    virtual int tableViewEditingStyleForRowAtIndexPath(TableView*, const IndexPath&)
    {
        return TableViewCell::EditingStyleDelete;
    }
};

// A scrolling list of rows in sections, plain or grouped. Cells are asked
// for only for rows on screen and are recycled through reuse identifiers.
// Touches: a tap selects a row and tells the delegate; a drag scrolls;
// while editing, the delete control asks for confirmation, the
// confirmation commits the delete through the data source, and the grip
// drags a row to a new place within its section.
class TableView : public View {
    Q_OBJECT
public:
    enum Style { StylePlain = 0, StyleGrouped = 1 };
    enum RowAnimation { RowAnimationFade = 0, RowAnimationRight, RowAnimationLeft, RowAnimationTop,
                        RowAnimationBottom, RowAnimationNone, RowAnimationMiddle, RowAnimationAutomatic = 100 };

    TableView(const QRectF& frame, int style, QWidget* parent = nullptr);
    ~TableView() override;

    int style() const { return style_; }
    TableViewDataSource* dataSource() const { return dataSource_; }
    void setDataSource(TableViewDataSource* d) { dataSource_ = d; }
    TableViewDelegate* delegate() const { return delegate_; }
    void setDelegate(TableViewDelegate* d) { delegate_ = d; }

    double rowHeight() const { return rowHeight_; }
    void setRowHeight(double h);
    // A view above the first section (taken; a replaced one is deleted).
    View* tableHeaderView() const { return headerView_; }
    void setTableHeaderView(View* view);
    bool allowsSelection() const { return allowsSelection_; }
    void setAllowsSelection(bool a) { allowsSelection_ = a; }
    bool allowsSelectionDuringEditing() const { return allowsSelectionDuringEditing_; }
    void setAllowsSelectionDuringEditing(bool a) { allowsSelectionDuringEditing_ = a; }
    bool isScrollEnabled() const { return scrollEnabled_; }
    void setScrollEnabled(bool e) { scrollEnabled_ = e; }

    // Asks the data source again for everything; visible cells go back to
    // the reuse pool first.
    void reloadData();
    int numberOfSections();
    int numberOfRowsInSection(int section);
    TableViewCell* dequeueReusableCellWithIdentifier(const QString& identifier);
    // The cell on screen for the row, or null. The row that holds the
    // keyboard focus keeps its cell while it is scrolled out of sight (a
    // cell handed to another row would take the focus along), so its cell
    // is here too, and among the visible cells and rows.
    TableViewCell* cellForRowAtIndexPath(const IndexPath& indexPath);
    std::optional<IndexPath> indexPathForCell(const TableViewCell* cell) const;
    QList<TableViewCell*> visibleCells();
    QList<IndexPath> indexPathsForVisibleRows();
    // In the table's content coordinates.
    QRectF rectForRowAtIndexPath(const IndexPath& indexPath);
    QRectF rectForHeaderInSection(int section);
    std::optional<IndexPath> indexPathForRowAtPoint(const QPointF& contentPoint);

    std::optional<IndexPath> indexPathForSelectedRow() const { return selected_; }
    void selectRowAtIndexPath(const IndexPath& indexPath, bool animated);
    void deselectRowAtIndexPath(const IndexPath& indexPath, bool animated);

    bool isEditing() const { return editing_; }
    void setEditing(bool editing, bool animated);

    // Changes after the data source changed. Between beginUpdates and
    // endUpdates they are checked and applied together; a change that does
    // not match the data source's new counts is logged and the table
    // reloads instead.
    void beginUpdates();
    void endUpdates();
    void insertRowsAtIndexPaths(const QList<IndexPath>& paths, int animation);
    void deleteRowsAtIndexPaths(const QList<IndexPath>& paths, int animation);
    void reloadRowsAtIndexPaths(const QList<IndexPath>& paths, int animation);
    void moveRowAtIndexPath(const IndexPath& from, const IndexPath& to);

    QPointF contentOffset() const { return offset_; }
    void setContentOffset(const QPointF& offset, bool animated = false);
    QSizeF contentSize();
    void scrollToRowAtIndexPath(const IndexPath& indexPath, bool animated);

    // What a user's tap on a row does (selection, delegate).
    void userSelectRowAtIndexPath(const IndexPath& indexPath);
    // What a user's drop of a row at another place does.
    void userMoveRowAtIndexPath(const IndexPath& from, const IndexPath& to);
    // What a user's tap on a row's delete control does while editing: the
    // row asks for confirmation.
    void userTapDeleteControlAtIndexPath(const IndexPath& indexPath);
    // What a user's tap on a row's delete control and then its
    // confirmation does.
    void userCommitDeleteAtIndexPath(const IndexPath& indexPath);
    // The confirmation goes without deleting, as on a touch elsewhere.
    void hideDeleteConfirmation();

    void touchesBegan(const TouchSet& touches) override;
    void touchesMoved(const TouchSet& touches) override;
    void touchesEnded(const TouchSet& touches) override;
    void touchesCancelled(const TouchSet& touches) override;

signals:
    // The rows scrolled (by touch, wheel, keys or code).
    void contentOffsetChanged(const QPointF& offset);

protected:
    void resizeEvent(QResizeEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    // The scrolling keys that nothing focused in the table took.
    void keyPressEvent(QKeyEvent* e) override;

private:
    struct SectionLayout {
        double top = 0, headerHeight = 0, footerHeight = 0;
        QString header, footer;
        QList<double> rowTop, rowHeight;
    };
    class ContentView;
    struct Touch;
    friend class ContentView;

    void ensureLoaded();
    // The row whose cell holds the window's keyboard focus.
    std::optional<IndexPath> focusedRow() const;
    bool isRow(const IndexPath& ip) const;
    void computeLayout();
    void layoutVisibleCells();
    void enqueue(TableViewCell* cell);
    void configureCell(TableViewCell* cell, const IndexPath& ip);
    void applyUpdates();
    double maxOffsetY();
    void drawContent(QPainter& p, const QRectF& rect);

    int style_;
    TableViewDataSource* dataSource_ = nullptr;
    TableViewDelegate* delegate_ = nullptr;
    ContentView* content_;
    QPointer<View> headerView_;
    double rowHeight_ = 44.0;
    bool allowsSelection_ = true, allowsSelectionDuringEditing_ = false, scrollEnabled_ = true;
    bool loaded_ = false, editing_ = false, reloading_ = false;
    int updateDepth_ = 0;
    QList<IndexPath> pendingInserts_, pendingDeletes_;
    QList<SectionLayout> sections_;
    double contentHeight_ = 0;
    QPointF offset_;
    QMap<IndexPath, TableViewCell*> visible_;
    QMultiHash<QString, TableViewCell*> pool_;
    std::optional<IndexPath> selected_;
    std::optional<IndexPath> confirming_;
    // The focused row, kept through a reload that hands the cells round.
    std::optional<IndexPath> focusHeld_;
    std::unique_ptr<Touch> touch_;
};

} // namespace platform
