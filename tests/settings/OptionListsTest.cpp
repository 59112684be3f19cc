/*
 * Tests the three option-list controllers that the settings pages open: a single-choice list, a
 * two-tier list with one choice per section, and a multiple-choice list. OptionRecorder implements
 * all three delegates and turns each callback into a line of text in heard, so a test checks both
 * whether a list reported and what it reported. Each list is pushed onto a fresh stack that has
 * already appeared, as an opening page would push it. markedRow reads which row carries the
 * checkmark.
 */
#include "SettingsFixture.h"

#include "Classes/OptionSelectionViewController.h"

#include "platform/ui/NavigationController.h"

using platform::IndexPath;
using platform::TableViewCell;

namespace {

// The two didSelectRowAtIndexPath overloads differ only by the tag parameter, one for each
// delegate.
struct OptionRecorder : OptionSelectionViewControllerDelegate, TwoTierOptionSelectionViewControllerDelegate,
                  MultipleOptionSelectionViewControllerDelegate {
    QStringList heard;
    void didSelectRowAtIndexPath(const IndexPath& ip, const QString& text, int tag) override
    {
        // For example, row 2 with text Green LCD and tag 4 gives "single 2 Green LCD 4".
        heard << QStringLiteral("single %1 %2 %3").arg(ip.row).arg(text).arg(tag);
    }
    void didSelectRowAtIndexPath(const IndexPath& ip, const QString& text) override
    {
        heard << QStringLiteral("two-tier %1/%2 %3").arg(ip.section).arg(ip.row).arg(text);
    }
    void didSelectItems(const QList<bool>& state) override
    {
        // One digit per row, so the state {true, false, true} gives "101".
        QString s;
        for (bool b : state)
            s += b ? '1' : '0';
        heard << "multiple " + s;
    }
};

// Returns the checkmarked row of a section, or -1 when there is none, and fails the test if more
// than one row is marked.
int markedRow(platform::TableView* tv, int section)
{
    int marked = -1;
    for (int r = 0; r < tv->numberOfRowsInSection(section); ++r)
        if (TableViewCell* c = tv->cellForRowAtIndexPath({section, r}); c && c->accessoryType() == TableViewCell::AccessoryCheckmark) {
            EXPECT_EQ(marked, -1) << "one mark per section";
            marked = r;
        }
    return marked;
}

class OptionListsTest : public ::testing::Test {
protected:
    void SetUp() override { platform::View::setAnimationsEnabled(false); }
    void TearDown() override { platform::View::setAnimationsEnabled(true); }
    // Shows the list on a stack, as an opener pushes it.
    void push(platform::ViewController* list)
    {
        // A plain root sits under the list so a pop has somewhere to return to. The stack appears
        // before the push so the list gets its appearance and leave callbacks.
        nav = std::make_unique<platform::NavigationController>(new platform::ViewController);
        nav->view()->setFrame(QRectF(0, 0, 320, 480));
        nav->viewWillAppear(false);
        nav->viewDidAppear(false);
        // Animations are off in SetUp, so the push has finished by the time this returns.
        nav->pushViewController(list, true);
    }
    OptionRecorder rec;
    // Owns the stack and, through it, the pushed list; each push call replaces it.
    std::unique_ptr<platform::NavigationController> nav;
};

} // namespace

TEST_F(OptionListsTest, SingleChoiceReportsANewRowAtOnceAndTheMarkedRowNever)
{
    auto* list = new OptionSelectionViewController;
    list->title = "LCD Clock Color";
    list->allItems = {"Blue LCD", "Cyan LCD", "Green LCD"};
    list->selectedIndex = 1;
    list->tag = 4;
    list->delegate = &rec;
    push(list);
    EXPECT_EQ(nav->navigationBar()->titleText(), "LCD Clock Color");
    platform::TableView* tv = list->tableView();
    EXPECT_EQ(markedRow(tv, 0), 1);
    EXPECT_EQ(tv->cellForRowAtIndexPath({0, 0})->reuseIdentifier(), "OptionSelectionViewController-Cell");

    // Tapping the row that is already marked reports nothing and keeps the mark, but still clears
    // the highlight.
    tv->userSelectRowAtIndexPath({0, 1});
    EXPECT_TRUE(rec.heard.isEmpty());
    EXPECT_EQ(markedRow(tv, 0), 1);
    EXPECT_FALSE(tv->indexPathForSelectedRow()) << "rows are deselected after a tap";

    // A different row reports its row, text and tag at once and moves the mark there.
    tv->userSelectRowAtIndexPath({0, 2});
    EXPECT_EQ(rec.heard, QStringList{"single 2 Green LCD 4"});
    EXPECT_EQ(markedRow(tv, 0), 2);
    EXPECT_EQ(nav->topViewController(), list) << "a choice does not close the list";
    nav->popViewControllerAnimated(true);
    EXPECT_EQ(rec.heard.size(), 1) << "leaving reports nothing more";
}

TEST_F(OptionListsTest, SingleChoiceWithAnIndexOffTheListMarksNothingUntilTheFirstTap)
{
    auto* list = new OptionSelectionViewController;
    list->allItems = {"None", "Toggle Torch On/Off"};
    // 9 is past the two items, so no row is marked. The tag is left unset and is reported as 0.
    list->selectedIndex = 9;
    list->delegate = &rec;
    push(list);
    EXPECT_EQ(markedRow(list->tableView(), 0), -1);
    list->tableView()->userSelectRowAtIndexPath({0, 0});
    EXPECT_EQ(rec.heard, QStringList{"single 0 None 0"});
    EXPECT_EQ(markedRow(list->tableView(), 0), 0);
}

TEST_F(OptionListsTest, TwoTierChoicesAreIndependentPerSection)
{
    auto* list = new TwoTierOptionSelectionViewController;
    list->title = "Auto-Lock";
    list->allItemsArray = {{"Never", "After 5 minutes"}, {"Never", "After 5 minutes"}};
    // -1 leaves section 1 unmarked; each entry governs only its own section.
    list->selectedIndices = {1, -1};
    list->sectionHeaders = {"When on Battery Power", "When Plugged in Charger"};
    list->delegate = &rec;
    // Started before the push because the cells write their log as they are built.
    testsupport::ConsoleCapture console;
    push(list);
    platform::TableView* tv = list->tableView();
    EXPECT_EQ(tv->numberOfSections(), 2);
    EXPECT_GT(tv->rectForHeaderInSection(1).height(), 0);
    EXPECT_EQ(markedRow(tv, 0), 1);
    EXPECT_EQ(markedRow(tv, 1), -1);
    EXPECT_TRUE(console.contains("-1")) << "each cell logs its section's index";

    tv->userSelectRowAtIndexPath({1, 0});
    EXPECT_EQ(rec.heard, QStringList{"two-tier 1/0 Never"});
    EXPECT_EQ(markedRow(tv, 0), 1);
    EXPECT_EQ(markedRow(tv, 1), 0);
    // Row 1 of section 0 is already marked, so this tap is silent; only the section 1 change shows
    // in selectedIndices.
    tv->userSelectRowAtIndexPath({0, 1});
    EXPECT_EQ(rec.heard.size(), 1);
    EXPECT_EQ(list->selectedIndices, (QList<int>{1, 0}));
}

TEST_F(OptionListsTest, MultipleChoiceReportsTheWholeStateEachTimeItLeaves)
{
    auto* list = new MultipleOptionSelectionViewController;
    list->allItems = {"Mon", "Tue", "Wed"};
    list->allItemsSelectionState = {true}; // shorter than the texts
    list->delegate = &rec;
    push(list);
    platform::TableView* tv = list->tableView();
    // Row 0 is marked from the single true entry, and rows past the short state list show
    // unmarked.
    EXPECT_EQ(markedRow(tv, 0), 0);
    // Taps toggle without reporting: row 2 turns on and row 1 turns on then off, leaving 1,0,1.
    tv->userSelectRowAtIndexPath({0, 2});
    tv->userSelectRowAtIndexPath({0, 1});
    tv->userSelectRowAtIndexPath({0, 1});
    EXPECT_TRUE(rec.heard.isEmpty());
    // Leaving sends the whole state once, with one digit per text even though the starting state
    // list was shorter.
    nav->popViewControllerAnimated(true);
    EXPECT_EQ(rec.heard, QStringList{"multiple 101"});
}
