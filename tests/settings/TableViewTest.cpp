/*
 * Checks a table view and two controls by driving them with mouse input sent the way the window
 * system would send it, then reading back both the table's state and the records of what the table
 * asked of its data source. `Model` is both data source and delegate, so it changes its own lists
 * when the table reports a move or a delete, and it counts the cells it is asked for and makes.
 * The fixture turns animations off and puts a plain table filling a 320×440 window. Each test
 * fills `model.sections` before calling `show()`, and the row arithmetic assumes 44-point rows.
 * The last test uses `StyledModel` to scroll cells of mixed styles and text lengths past the
 * label-fit check.
 */
#include "UiTestSupport.h"

#include "tests/common/TestSupport.h"

#include "platform/ui/Switch.h"
#include "platform/ui/SegmentedControl.h"
#include "platform/ui/TableView.h"

#include <gtest/gtest.h>

#include <QSet>

#include <memory>

using namespace platform;

namespace {

// A list of texts per section that edits itself as a real owner would.
class Model : public TableViewDataSource, public TableViewDelegate {
public:
    // Starts as one empty section, so an untouched model still reports one section with no rows.
    QList<QStringList> sections{{}};
    // Looked up with `value`, so a section with no entry gets an empty title rather than an
    // out-of-range read.
    QStringList headers;
    QList<IndexPath> selected;
    QList<std::pair<IndexPath, IndexPath>> moves;
    int cellsAsked = 0;
    // Only cells this model made itself, so its size counts how many distinct cells the table kept
    // rather than how many rows it showed.
    QSet<TableViewCell*> cellsMade;
    bool movable = true;
    int editingStyle = TableViewCell::EditingStyleDelete;

    int numberOfSectionsInTableView(TableView*) override { return int(sections.size()); }
    int tableViewNumberOfRowsInSection(TableView*, int s) override { return int(sections[s].size()); }
    QString tableViewTitleForHeaderInSection(TableView*, int s) override { return headers.value(s); }
    TableViewCell* tableViewCellForRowAtIndexPath(TableView* tv, const IndexPath& ip) override
    {
        ++cellsAsked;
        // Every row shares one reuse identifier, so any cell the table has queued can serve any
        // row.
        TableViewCell* cell = tv->dequeueReusableCellWithIdentifier(QStringLiteral("Model-Cell"));
        if (!cell) {
            cell = new TableViewCell(TableViewCell::StyleValue1, QStringLiteral("Model-Cell"));
            cellsMade.insert(cell);
        }
        // Text is set on every call, whether the cell is new or reused, so a recycled cell never
        // keeps the previous row's text.
        cell->textLabel()->setText(sections[ip.section][ip.row]);
        return cell;
    }
    bool tableViewCanMoveRowAtIndexPath(TableView*, const IndexPath&) override { return movable; }
    void tableViewMoveRowAtIndexPath(TableView*, const IndexPath& from, const IndexPath& to) override
    {
        moves.append({from, to});
        // The row is taken out before it is inserted, so `to.row` counts positions after the
        // removal; moving row 0 to row 2 in A,B,C,D gives B,C,A,D.
        sections[to.section].insert(to.row, sections[from.section].takeAt(from.row));
    }
    void tableViewCommitEditingStyle(TableView* tv, int style, const IndexPath& ip) override
    {
        if (style != TableViewCell::EditingStyleDelete)
            return;
        // The model shrinks before the table is told, so the table's row count and the data source
        // agree when the deletion is checked.
        sections[ip.section].removeAt(ip.row);
        tv->deleteRowsAtIndexPaths({ip}, TableView::RowAnimationFade);
    }
    void tableViewDidSelectRowAtIndexPath(TableView*, const IndexPath& ip) override { selected.append(ip); }
    // The same style is returned for every row; tests flip it to `EditingStyleNone` to turn
    // deletion off for all rows.
    int tableViewEditingStyleForRowAtIndexPath(TableView*, const IndexPath&) override { return editingStyle; }
};

// Builds "Row 0" up to "Row n-1"; with n of 0 it returns an empty list.
QStringList numbered(int n)
{
    QStringList l;
    for (int i = 0; i < n; ++i)
        l << QStringLiteral("Row %1").arg(i);
    return l;
}

class TableViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // With animations off, scrolling, editing and row updates take effect at once, so
        // assertions can follow the calls directly.
        View::setAnimationsEnabled(false);
        window = std::make_unique<View>(QRectF(0, 0, 320, 440));
        // The table is given the window as its parent; `TearDown` only resets the window.
        table = new TableView(QRectF(0, 0, 320, 440), TableView::StylePlain, window.get());
        table->setDataSource(&model);
        table->setDelegate(&model);
    }
    void TearDown() override
    {
        window.reset();
        View::setAnimationsEnabled(true);
    }
    void show()
    {
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    QStringList shownTexts()
    {
        QStringList l;
        // Texts come in the order `indexPathsForVisibleRows` gives.
        for (const IndexPath& ip : table->indexPathsForVisibleRows())
            l << table->cellForRowAtIndexPath(ip)->textLabel()->text();
        return l;
    }
    // Row rects are in content coordinates, so the scroll offset is subtracted to get a point in
    // the table. For example, row 2 spans 88–132, so at offset 0 its centre is at y 110.
    QPointF centreOf(const IndexPath& ip) { return table->rectForRowAtIndexPath(ip).center() - table->contentOffset(); }

    Model model;
    std::unique_ptr<View> window;
    TableView* table = nullptr;
};

} // namespace

TEST_F(TableViewTest, AsksOnlyForRowsOnScreenAndRecyclesCellsWhileScrolling)
{
    model.sections = {numbered(200)};
    show();
    EXPECT_EQ(table->numberOfRowsInSection(0), 200);
    // 440 / 44 gives exactly 10 rows, and the data source is asked for no more than those.
    EXPECT_EQ(table->visibleCells().size(), 10); // 440 / 44
    EXPECT_EQ(model.cellsAsked, 10);
    // 44 × 100 puts row 100 exactly at the top edge.
    table->setContentOffset(QPointF(0, 44 * 100));
    EXPECT_EQ(shownTexts().first(), QStringLiteral("Row 100"));
    table->setContentOffset(QPointF(0, 1e9)); // clamped to the end
    EXPECT_EQ(shownTexts().last(), QStringLiteral("Row 199"));
    // 200 rows × 44 = 8800, minus the 440-point viewport gives a maximum offset of 8360.
    EXPECT_DOUBLE_EQ(table->contentOffset().y(), 200 * 44 - 440);
    // 10 cells are visible; the allowance of 12 leaves room for rows that are partly shown while
    // scrolling.
    EXPECT_LE(model.cellsMade.size(), 12) << "cells are reused, not made per row";
}

TEST_F(TableViewTest, TapSelectsTheRowUnderTheFingerAndDragScrollsInstead)
{
    model.sections = {numbered(30)};
    show();
    uitest::tap(table, centreOf({0, 2}));
    ASSERT_EQ(model.selected.size(), 1);
    EXPECT_EQ(model.selected[0], (IndexPath{0, 2}));
    EXPECT_TRUE(table->cellForRowAtIndexPath({0, 2})->isSelected());

    // A 300-point upward drag should scroll the content by the same amount; the 1-point tolerance
    // absorbs rounding to whole pixels in `drag`.
    uitest::drag(table, QPointF(160, 400), QPointF(160, 100));
    EXPECT_EQ(model.selected.size(), 1) << "a drag is not a tap";
    EXPECT_NEAR(table->contentOffset().y(), 300, 1);

    table->deselectRowAtIndexPath({0, 2}, true);
    EXPECT_FALSE(table->indexPathForSelectedRow());
}

TEST_F(TableViewTest, DeleteInEditModeGoesThroughTheDeleteControlAndItsConfirmation)
{
    model.sections = {numbered(3)};
    show();
    uitest::tap(table, centreOf({0, 1}));
    // The selection made before editing is cleared so the later check sees only taps made while
    // editing.
    model.selected.clear();
    table->setEditing(true, true);
    TableViewCell* cell = table->cellForRowAtIndexPath({0, 1});
    ASSERT_TRUE(cell->isEditing());
    EXPECT_EQ(cell->editingStyle(), TableViewCell::EditingStyleDelete);
    EXPECT_TRUE(cell->showsReorderControl());

    // The control rects are in cell coordinates and the row's top-left is in content coordinates.
    // At offset 0, their sum is a point in the table.
    const QPointF rowTop = table->rectForRowAtIndexPath({0, 1}).topLeft();
    uitest::tap(table, rowTop + cell->deleteControlRect().center());
    ASSERT_TRUE(cell->showsDeleteConfirmation());
    EXPECT_EQ(model.sections[0].size(), 3) << "nothing deleted before the confirmation";
    // This second tap commits the delete, which runs `tableViewCommitEditingStyle` and through it
    // `deleteRowsAtIndexPaths`.
    uitest::tap(table, rowTop + cell->deleteConfirmationRect().center());

    EXPECT_EQ(model.sections[0], (QStringList{"Row 0", "Row 2"}));
    EXPECT_EQ(table->numberOfRowsInSection(0), 2);
    EXPECT_EQ(shownTexts(), (QStringList{"Row 0", "Row 2"}));
    EXPECT_TRUE(model.selected.isEmpty()) << "taps while editing do not select";

    // A tap elsewhere takes a confirmation back without deleting.
    cell = table->cellForRowAtIndexPath({0, 0});
    uitest::tap(table, table->rectForRowAtIndexPath({0, 0}).topLeft() + cell->deleteControlRect().center());
    ASSERT_TRUE(cell->showsDeleteConfirmation());
    // y 400 is below the two remaining rows (which end at 88), so it hits no row.
    uitest::tap(table, QPointF(160, 400));
    EXPECT_FALSE(cell->showsDeleteConfirmation());
    EXPECT_EQ(model.sections[0].size(), 2);
}

TEST_F(TableViewTest, RowsWithoutEditingStyleCannotBeSwipedToDelete)
{
    model.sections = {numbered(3)};
    show();
    // A leftward swipe of 120 points across row 0.
    uitest::drag(table, centreOf({0, 0}) + QPointF(80, 0), centreOf({0, 0}) - QPointF(40, 0));
    EXPECT_TRUE(table->cellForRowAtIndexPath({0, 0})->showsDeleteConfirmation()) << "swipe offers delete by default";
    // Dismisses the offered confirmation so the second swipe starts from a plain row.
    uitest::tap(table, QPointF(160, 400));

    model.editingStyle = TableViewCell::EditingStyleNone;
    uitest::drag(table, centreOf({0, 0}) + QPointF(80, 0), centreOf({0, 0}) - QPointF(40, 0));
    EXPECT_FALSE(table->cellForRowAtIndexPath({0, 0})->showsDeleteConfirmation());
}

TEST_F(TableViewTest, TheGripDragsARowToANewPlaceAndADropInPlaceIsStillReported)
{
    model.sections = {numbered(5)};
    show();
    table->setEditing(true, false);
    TableViewCell* cell = table->cellForRowAtIndexPath({0, 0});
    const QPointF grip = table->rectForRowAtIndexPath({0, 0}).topLeft() + cell->reorderControlRect().center();
    // Dragging the grip down 88 points, two row heights, drops row 0 at index 2.
    uitest::drag(table, grip, grip + QPointF(0, 2 * 44));
    ASSERT_EQ(model.moves.size(), 1);
    EXPECT_EQ(model.moves[0].first, (IndexPath{0, 0}));
    EXPECT_EQ(model.moves[0].second, (IndexPath{0, 2}));
    EXPECT_EQ(shownTexts(), (QStringList{"Row 1", "Row 2", "Row 0", "Row 3", "Row 4"}));

    // The grip point now lies over "Row 1". A 5-point drag does not leave the row, yet it is still
    // reported as a move onto index 0.
    uitest::drag(table, grip, grip + QPointF(0, 5));
    ASSERT_EQ(model.moves.size(), 2);
    EXPECT_EQ(model.moves[1].second, (IndexPath{0, 0}));

    model.movable = false;
    table->setEditing(false, false);
    // Leaving and re-entering editing makes the table ask `tableViewCanMoveRowAtIndexPath` again,
    // now getting false.
    table->setEditing(true, false);
    EXPECT_FALSE(table->cellForRowAtIndexPath({0, 0})->showsReorderControl());
}

TEST_F(TableViewTest, UpdatesThatDoNotMatchTheDataSourceReloadInsteadOfFailing)
{
    model.sections = {numbered(3), numbered(2)};
    model.headers = {QStringLiteral("First"), QStringLiteral("Second")};
    show();
    testsupport::ConsoleCapture console;
    table->beginUpdates();
    model.sections[0] << QStringLiteral("Row 3") << QStringLiteral("Row 4");
    // The model gained two rows but only one insertion is reported, so the counts disagree at
    // `endUpdates`.
    table->insertRowsAtIndexPaths({{0, 3}}, TableView::RowAnimationFade); // one short
    table->endUpdates();
    EXPECT_TRUE(console.contains(QStringLiteral("do not match")));
    // After the mismatch the table reloads and shows the data source's 5 rows.
    EXPECT_EQ(table->numberOfRowsInSection(0), 5);

    // A matching batch: delete two, insert six.
    table->beginUpdates();
    model.sections[1] = numbered(6);
    table->deleteRowsAtIndexPaths({{1, 0}, {1, 1}}, TableView::RowAnimationFade);
    // 2 rows − 2 deleted + 6 inserted = 6, which matches the data source, so no reload is needed.
    table->insertRowsAtIndexPaths({{1, 0}, {1, 1}, {1, 2}, {1, 3}, {1, 4}, {1, 5}}, TableView::RowAnimationFade);
    EXPECT_EQ(table->numberOfRowsInSection(1), 2) << "applied at endUpdates";
    table->endUpdates();
    EXPECT_EQ(table->numberOfRowsInSection(1), 6);
    // Section 1 has the title "Second", so it gets a header of non-zero height.
    EXPECT_GT(table->rectForHeaderInSection(1).height(), 0);
}

TEST_F(TableViewTest, GroupedCellsAreInsetAndAccessoriesNarrowTheContent)
{
    // A second table over the same window, in grouped style, sharing the same model.
    auto* grouped = new TableView(QRectF(0, 0, 320, 440), TableView::StyleGrouped, window.get());
    model.sections = {numbered(2)};
    grouped->setDataSource(&model);
    grouped->setDelegate(&model);
    show();
    const QRectF r = grouped->rectForRowAtIndexPath({0, 0});
    EXPECT_EQ(r.left(), 10);
    // Grouped rows are inset by 10 on each side: 320 − 20 = 300.
    EXPECT_EQ(r.width(), 300);
    TableViewCell* cell = grouped->cellForRowAtIndexPath({0, 0});
    const double full = cell->contentView()->frame().width();
    cell->setAccessoryView(new Switch);
    // The content view shrinks by more than the switch's own width, so some spacing is taken as
    // well.
    EXPECT_LT(cell->contentView()->frame().width(), full - Switch::Width);
    EXPECT_EQ(cell->accessoryView()->parentWidget(), cell);
    QPointer<QWidget> old = cell->accessoryView();
    cell->setAccessoryView(nullptr);
    // The replaced accessory is deleted later, so the posted deferred deletes are run before the
    // `QPointer` is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(old.isNull()) << "a replaced accessory view is deleted";
}

TEST(ControlsTest, SwitchAndSegmentsReportUserChangesOnly)
{
    View::setAnimationsEnabled(false);
    View window(QRectF(0, 0, 320, 100));
    auto* sw = new Switch(QRectF(10, 10, 0, 0), &window);
    auto* seg = new SegmentedControl({QStringLiteral("°C"), QStringLiteral("°F")}, &window);
    seg->setFrame(QRectF(100, 10, 160, 29));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(sw->frame().size(), QSizeF(Switch::Width, Switch::Height));
    int switchChanges = 0, segChanges = 0;
    // The handler also checks that the value already reads "on" when the change is reported.
    sw->addTarget(nullptr, [&](Control* c) { ++switchChanges; EXPECT_TRUE(static_cast<Switch*>(c)->isOn()); }, Control::EventValueChanged);
    seg->addTarget(nullptr, [&](Control*) { ++segChanges; }, Control::EventValueChanged);

    // Changes made in code, as opposed to by the user, must fire no value-changed event.
    sw->setOn(true);
    sw->setOn(false);
    seg->setSelectedSegmentIndex(0);
    EXPECT_EQ(switchChanges + segChanges, 0);

    // The point is in the switch's own coordinates.
    uitest::tap(sw, QPointF(25, 15));
    EXPECT_TRUE(sw->isOn());
    EXPECT_EQ(switchChanges, 1);
    uitest::tap(seg, seg->rectForSegment(1).center());
    // The second tap hits the segment that is already selected.
    uitest::tap(seg, seg->rectForSegment(1).center());
    EXPECT_EQ(seg->selectedSegmentIndex(), 1);
    EXPECT_EQ(segChanges, 1) << "tapping the selected segment changes nothing";
    // An index outside the two segments clears the selection rather than being kept.
    seg->setSelectedSegmentIndex(7);
    EXPECT_EQ(seg->selectedSegmentIndex(), SegmentedControl::NoSegment);
    View::setAnimationsEnabled(true);
}

namespace {

// Rows of every cell style with texts short and long, so scrolling hands
// each cell texts of other lengths than the last.
struct StyledRow {
    int style;
    QString text, detail;
    int accessory;
};

// Reuse identifiers differ per style, so a queued cell is only handed to rows of its own style.
class StyledModel : public TableViewDataSource {
public:
    QList<StyledRow> rows;
    int tableViewNumberOfRowsInSection(TableView*, int) override { return int(rows.size()); }
    TableViewCell* tableViewCellForRowAtIndexPath(TableView* tv, const IndexPath& ip) override
    {
        const StyledRow& r = rows[ip.row];
        // For example, style 1 gives "Styled-Cell-1".
        const QString id = QStringLiteral("Styled-Cell-%1").arg(r.style);
        TableViewCell* cell = tv->dequeueReusableCellWithIdentifier(id);
        if (!cell)
            cell = new TableViewCell(r.style, id);
        cell->textLabel()->setText(r.text);
        // Only some styles have a detail label, so the pointer is checked before the text is set.
        if (cell->detailTextLabel())
            cell->detailTextLabel()->setText(r.detail);
        cell->setAccessoryType(r.accessory);
        return cell;
    }
};

} // namespace

TEST_F(TableViewTest, ReusedCellsSizeTheirLabelsToTheirNewTexts)
{
    StyledModel styled;
    const StyledRow kinds[] = {
        {TableViewCell::StyleValue1, QStringLiteral("Time"), QStringLiteral("7:30 AM"), TableViewCell::AccessoryDisclosureIndicator},
        {TableViewCell::StyleValue1, QStringLiteral("AutoSnooze Count"), QStringLiteral("5 Times"), TableViewCell::AccessoryDisclosureIndicator},
        {TableViewCell::StyleValue1, QStringLiteral("Shake Function"), QStringLiteral("Torch On/Off"), TableViewCell::AccessoryDisclosureIndicator},
        {TableViewCell::StyleValue1, QStringLiteral("Name"), QStringLiteral("Take the medicine"), TableViewCell::AccessoryNone},
        {TableViewCell::StyleDefault, QStringLiteral("Auto-Lock"), QString(), TableViewCell::AccessoryDisclosureIndicator},
        {TableViewCell::StyleDefault, QStringLiteral("Background Alarms"), QString(), TableViewCell::AccessoryNone},
        {TableViewCell::StyleSubtitle, QStringLiteral("Slide Finger \u2191\u2193"), QStringLiteral("Adjust the brightness"), TableViewCell::AccessoryNone},
        {TableViewCell::StyleSubtitle, QStringLiteral("Wake"), QStringLiteral("Mon Tue Wed Thu Fri"), TableViewCell::AccessoryCheckmark},
    };
    // Short and long texts take turns in each kind of cell.
    for (int i = 0; i < 60; ++i)
        styled.rows << kinds[(i * 3) % std::size(kinds)];
    // The grouped table is given only a data source, no delegate.
    auto* grouped = new TableView(QRectF(0, 0, 320, 440), TableView::StyleGrouped, window.get());
    grouped->setDataSource(&styled);
    show();
    // A step of 30, which is not a multiple of 44, leaves rows cut off at the edges at many
    // offsets. Offsets past the end are clamped, and `ASSERT_TRUE` stops the test at the first
    // failing offset.
    for (double y = 0; y < 60 * 44; y += 30) {
        grouped->setContentOffset(QPointF(0, y));
        for (TableViewCell* cell : grouped->visibleCells())
            ASSERT_TRUE(uitest::labelsWhole(cell)) << "at offset " << y;
    }
    // A text changed on a cell on screen, as a page does on coming back
    // from a choice list.
    grouped->setContentOffset(QPointF(0, 0));
    // Row 0 uses the first kind, a Value1 cell, so its detail label exists.
    TableViewCell* cell = grouped->cellForRowAtIndexPath({0, 0});
    cell->textLabel()->setText(QStringLiteral("Sound"));
    cell->detailTextLabel()->setText(QStringLiteral("Telephone Ring - Long"));
    // Lets the label changes work through the event loop before the layout is checked.
    testsupport::flushEvents();
    EXPECT_TRUE(uitest::labelsWhole(cell));
    // This is checked even when the two texts together overflow the row, a case in which
    // `labelsWhole` reports success without checking.
    EXPECT_GE(cell->detailTextLabel()->frame().width(), cell->detailTextLabel()->textWidth());
}
