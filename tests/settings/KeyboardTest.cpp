#include "UiTestSupport.h"

#include "Classes/HelpSettingsViewController.h"

#include "tests/common/TestSupport.h"

#include "platform/ui/ActionSheet.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Button.h"
#include "platform/ui/DatePicker.h"
#include "platform/ui/KeyboardNavigation.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/SegmentedControl.h"
#include "platform/ui/Slider.h"
#include "platform/ui/Switch.h"
#include "platform/ui/TabBarController.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TextField.h"
#include "platform/ui/Toolbar.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QPointer>
#include <QTest>

#include <functional>
#include <memory>

using namespace platform;

namespace {

// Rows of texts; every row can be selected unless listed as plain.
class Rows : public TableViewDataSource, public TableViewDelegate {
public:
    QStringList texts;
    QList<int> plain;      // rows with selection style none
    QList<int> withSwitch; // rows with a switch as accessory
    QList<int> selected;

    int tableViewNumberOfRowsInSection(TableView*, int) override { return int(texts.size()); }
    TableViewCell* tableViewCellForRowAtIndexPath(TableView* tv, const IndexPath& ip) override
    {
        TableViewCell* cell = tv->dequeueReusableCellWithIdentifier(QStringLiteral("Rows-Cell"));
        if (!cell)
            cell = new TableViewCell(TableViewCell::StyleDefault, QStringLiteral("Rows-Cell"));
        cell->textLabel()->setText(texts.value(ip.row));
        cell->setSelectionStyle(plain.contains(ip.row) ? TableViewCell::SelectionStyleNone : TableViewCell::SelectionStyleBlue);
        cell->setAccessoryView(withSwitch.contains(ip.row) ? new Switch : nullptr);
        return cell;
    }
    void tableViewDidSelectRowAtIndexPath(TableView* tv, const IndexPath& ip) override
    {
        selected.append(ip.row);
        tv->deselectRowAtIndexPath(ip, false);
    }
};

// Sections of rows of given heights; a row of a section listed as plain is
// not selectable and holds a button at its foot instead.
class Sections : public TableViewDataSource, public TableViewDelegate {
public:
    QList<QList<double>> heights;
    QList<int> plainSections;

    int numberOfSectionsInTableView(TableView*) override { return int(heights.size()); }
    int tableViewNumberOfRowsInSection(TableView*, int section) override { return int(heights.value(section).size()); }
    QString tableViewTitleForHeaderInSection(TableView*, int section) override { return QStringLiteral("Section %1").arg(section); }
    double tableViewHeightForRowAtIndexPath(TableView*, const IndexPath& ip) override { return heights[ip.section][ip.row]; }
    TableViewCell* tableViewCellForRowAtIndexPath(TableView*, const IndexPath& ip) override
    {
        const QString name = QStringLiteral("%1.%2").arg(ip.section).arg(ip.row);
        auto* cell = new TableViewCell(TableViewCell::StyleDefault, QString());
        cell->setObjectName(name);
        if (plainSections.contains(ip.section)) {
            cell->setSelectionStyle(TableViewCell::SelectionStyleNone);
            auto* button = new Button;
            button->setObjectName(name + " button");
            button->setFrame(QRectF(20, heights[ip.section][ip.row] - 50, 200, 40));
            cell->addSubview(button);
        }
        return cell;
    }
};

// A screen of points on its own (no app window): what it shows is what the
// keys reach.
class KeyboardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        View::setAnimationsEnabled(false);
        screen = std::make_unique<View>(QRectF(0, 0, 320, 480));
        screen->setBackgroundColor(Color::whiteColor());
    }
    void TearDown() override
    {
        screen.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        View::setAnimationsEnabled(true);
    }
    void show()
    {
        screen->show();
        screen->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(screen.get()));
    }
    // A key as the window system delivers it: to the focused widget, or to
    // the window when nothing has the focus.
    void press(int key, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        QWidget* to = screen->focusWidget() ? screen->focusWidget() : screen.get();
        QTest::keyClick(to, Qt::Key(key), mods);
    }
    QString focusName() const
    {
        QWidget* f = screen->focusWidget();
        return f ? f->objectName() : QStringLiteral("(none)");
    }
    // A navigation controller with the screen as its root fills the top of
    // the screen, appeared and shown.
    NavigationController* showInNavigation(ViewController* root, double height)
    {
        auto* nav = new NavigationController(root, screen.get());
        nav->view()->setFrame(QRectF(0, 0, 320, height));
        screen->addSubview(nav->view());
        nav->viewWillAppear(false);
        nav->viewDidAppear(false);
        show();
        return nav;
    }
    template <class T>
    T* add(T* v, const QString& name, const QRectF& frame)
    {
        v->setObjectName(name);
        v->setFrame(frame);
        screen->addSubview(v);
        return v;
    }

    // A button above a table of sections (with a button in its header) and
    // one below it.
    TableView* addTableBetweenButtons(Sections& rows)
    {
        add(new Button, "top", QRectF(10, 4, 100, 30));
        rows.heights = {{44, 44, 44}, {600}, {44, 44}};
        rows.plainSections = {1};
        auto* table = add(new TableView(QRectF(), TableView::StyleGrouped), "table", QRectF(0, 40, 320, 300));
        table->setDataSource(&rows);
        table->setDelegate(&rows);
        auto* header = new View(QRectF(0, 0, 320, 50));
        header->addSubview(new Button);
        header->findChild<Button*>()->setObjectName("header button");
        header->findChild<Button*>()->setFrame(QRectF(10, 5, 200, 40));
        table->setTableHeaderView(header);
        table->reloadData();
        add(new Button, "bottom", QRectF(10, 400, 100, 30));
        show();
        return table;
    }

    std::unique_ptr<View> screen;
};

QImage grabbed(QWidget* w) { return w->grab().toImage().convertToFormat(QImage::Format_RGB32); }

// What of the widget shows through the views it lies in, against its size.
bool whollyShown(QWidget* w, QWidget* screen)
{
    QRect r = w->rect();
    for (QWidget* p = w; p != screen && p->parentWidget(); p = p->parentWidget()) {
        r.translate(p->pos());
        r &= p->parentWidget()->rect();
    }
    return r.size() == w->size();
}

} // namespace

// Space and Return work the focused control as a tap does; the arrows move
// the ones that have a value along a line.
TEST_F(KeyboardTest, EachControlAnswersItsKeysAsATapOrADragWould)
{
    struct Case {
        const char* control;
        int key;
        bool disabled;
        const char* expected; // what the control reported, then its value
    } cases[] = {
        {"button", Qt::Key_Space, false, "down up"},
        {"button", Qt::Key_Return, false, "down up"},
        {"button", Qt::Key_Enter, false, "down up"},
        {"button", Qt::Key_X, false, ""},
        {"button", Qt::Key_Return, true, ""},
        {"switch", Qt::Key_Space, false, "changed on"},
        {"switch", Qt::Key_Return, false, "changed on"},
        {"switch", Qt::Key_Left, false, "off"},
        {"switch", Qt::Key_Space, true, "off"},
        {"segments", Qt::Key_Right, false, "changed 2"},
        {"segments", Qt::Key_Left, false, "changed 0"},
        {"segments", Qt::Key_Space, false, "1"},
        {"slider", Qt::Key_Right, false, "changed 0.6"},
        {"slider", Qt::Key_Down, false, "changed 0.4"},
        {"slider", Qt::Key_End, false, "changed 1"},
        {"slider", Qt::Key_Home, false, "changed 0"},
        {"slider", Qt::Key_Up, true, "0.5"},
    };
    show();
    for (const Case& c : cases) {
        const QString name = QString::fromLatin1(c.control);
        QStringList log;
        std::function<QString()> value = [] { return QString(); };
        View* v = nullptr;
        if (name == "button") {
            auto* b = new Button;
            b->addTarget(nullptr, [&log](Button*) { log << "down"; }, Button::TouchDown);
            b->addTarget(nullptr, [&log](Button*) { log << "up"; }, Button::TouchUpInside);
            b->setEnabled(!c.disabled);
            v = b;
        } else {
            Control* ctl = nullptr;
            if (name == "switch") {
                auto* s = new Switch;
                value = [s] { return QString::fromLatin1(s->isOn() ? "on" : "off"); };
                ctl = s;
            } else if (name == "segments") {
                auto* s = new SegmentedControl({"A", "B", "C"});
                s->setSelectedSegmentIndex(1);
                value = [s] { return QString::number(s->selectedSegmentIndex()); };
                ctl = s;
            } else {
                auto* s = new Slider;
                s->setValue(0.5f);
                value = [s] { return QString::number(s->value(), 'g', 3); };
                ctl = s;
            }
            ctl->addTarget(nullptr, [&log](Control*) { log << "changed"; }, Control::EventValueChanged);
            ctl->setEnabled(!c.disabled);
            v = ctl;
        }
        add(v, name, QRectF(20, 20, 200, 31));
        v->setFocus(Qt::TabFocusReason);
        press(c.key);
        QStringList got = log;
        if (!value().isEmpty())
            got << value();
        EXPECT_EQ(got.join(' '), QString::fromLatin1(c.expected)) << c.control << " key " << c.key << (c.disabled ? " disabled" : "");
        delete v;
    }
}

// Tab visits what the screen shows and a person could touch, in reading
// order, and wraps; Shift+Tab goes back.
TEST_F(KeyboardTest, TabGoesThroughTheShownControlsInReadingOrder)
{
    add(new Button, "right", QRectF(250, 8, 60, 30));
    add(new Button, "left", QRectF(8, 10, 60, 30)); // same line, made later
    auto* sw = add(new Switch, "switch", QRectF(250, 60, Switch::Width, Switch::Height));
    add(new Label, "label", QRectF(10, 60, 100, 30));
    auto* field = add(new TextField, "field", QRectF(10, 110, 300, 31));
    field->lineEdit()->setObjectName("field.edit");
    add(new Button, "hidden", QRectF(10, 150, 60, 30))->setHidden(true);
    auto* off = add(new Button, "disabled", QRectF(80, 150, 60, 30));
    off->setEnabled(false);
    auto* untouchable = add(new View, "untouchable", QRectF(0, 150, 320, 40));
    untouchable->setUserInteractionEnabled(false);
    untouchable->addSubview(new Button);
    add(new Button, "off screen", QRectF(10, -100, 60, 30));
    auto* segments = add(new SegmentedControl({"C", "F"}), "segments", QRectF(10, 200, 200, 30));
    Rows rows;
    rows.texts = {"Plain with switch", "Opens", "Plain"};
    rows.plain = {0, 2};
    rows.withSwitch = {0};
    auto* table = add(new TableView(QRectF(0, 240, 320, 200), TableView::StyleGrouped), "table", QRectF(0, 240, 320, 200));
    table->setDataSource(&rows);
    table->setDelegate(&rows);
    table->reloadData();
    show();
    table->cellForRowAtIndexPath({0, 0})->accessoryView()->setObjectName("row 0 switch");
    table->cellForRowAtIndexPath({0, 1})->setObjectName("row 1");

    QStringList chain;
    for (QWidget* w : keyboardFocusChain(screen.get()))
        chain << w->objectName();
    const QStringList expected{"left", "right", "switch", "field.edit", "segments", "row 0 switch", "row 1"};
    EXPECT_EQ(chain, expected);

    EXPECT_FALSE(screen->focusWidget() && screen->focusWidget() != field->lineEdit()) << "no control takes the focus unasked";
    screen->setFocus();
    QStringList visited;
    for (int i = 0; i < expected.size() + 1; ++i) {
        press(Qt::Key_Tab);
        visited << focusName();
    }
    EXPECT_EQ(visited, expected + QStringList{"left"}) << "wraps round";
    press(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(focusName(), "row 1");
    press(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(focusName(), "row 0 switch");
    press(Qt::Key_Space);
    EXPECT_TRUE(qobject_cast<Switch*>(screen->focusWidget())->isOn()) << "the row's switch works";

    sw->setEnabled(false);
    segments->setHidden(true);
    chain.clear();
    for (QWidget* w : keyboardFocusChain(screen.get()))
        chain << w->objectName();
    EXPECT_FALSE(chain.contains("switch"));
    EXPECT_FALSE(chain.contains("segments"));
}

// Rows beyond the table's bottom come into view as Tab or Down reach them;
// Return selects the focused row as a tap does.
TEST_F(KeyboardTest, RowsScrollIntoViewAsTheFocusReachesThem)
{
    Rows rows;
    for (int i = 0; i < 12; ++i)
        rows.texts << QStringLiteral("Row %1").arg(i);
    auto* table = add(new TableView(QRectF(), TableView::StylePlain), "table", QRectF(0, 0, 320, 220));
    table->setDataSource(&rows);
    table->setDelegate(&rows);
    table->reloadData();
    show();
    auto focusedRow = [&]() -> int {
        auto* cell = qobject_cast<TableViewCell*>(screen->focusWidget());
        const auto ip = cell ? table->indexPathForCell(cell) : std::nullopt;
        return ip ? ip->row : -1;
    };
    auto rowShownWhole = [&](int row) {
        const QRectF r = table->rectForRowAtIndexPath({0, row});
        return r.top() >= table->contentOffset().y() - 0.5 &&
               r.bottom() <= table->contentOffset().y() + table->bounds().height() + 0.5;
    };
    for (int i = 0; i < 8; ++i) {
        press(Qt::Key_Tab);
        ASSERT_EQ(focusedRow(), i) << "Tab " << i + 1;
        EXPECT_TRUE(rowShownWhole(i)) << "row " << i;
    }
    EXPECT_GT(table->contentOffset().y(), 0.0);
    press(Qt::Key_Return);
    EXPECT_EQ(rows.selected, QList<int>{7});
    for (int i = 0; i < 10; ++i)
        press(Qt::Key_Down);
    EXPECT_EQ(focusedRow(), 11) << "Down stops at the last row";
    EXPECT_TRUE(rowShownWhole(11));
    press(Qt::Key_Up);
    press(Qt::Key_Space);
    EXPECT_EQ(rows.selected, (QList<int>{7, 10}));
    for (int i = 0; i < 10; ++i) {
        press(Qt::Key_Backtab, Qt::ShiftModifier);
        ASSERT_EQ(focusedRow(), 9 - i) << "Shift+Tab " << i + 1;
    }
    EXPECT_EQ(focusedRow(), 0);
    EXPECT_EQ(table->contentOffset().y(), 0.0);
}

// An alert takes every key while it shows: Return presses its default
// button, Escape its cancel button, Tab and the arrows move between them.
TEST_F(KeyboardTest, AlertsAndSheetsAnswerReturnAndEscape)
{
    struct Answer : AlertViewDelegate, ActionSheetDelegate {
        QList<int> clicked;
        void alertViewClickedButtonAtIndex(AlertView&, int i) override { clicked << i; }
        void actionSheetClickedButtonAtIndex(ActionSheet&, int i) override { clicked << i; }
    };
    struct Case {
        const char* overlay;
        const char* cancel;
        QStringList others;
        QList<int> keys;
        QList<int> clicked; // empty: still showing
    } cases[] = {
        {"alert", "Cancel", {"OK"}, {Qt::Key_Return}, {1}},
        {"alert", "Cancel", {"OK"}, {Qt::Key_Escape}, {0}},
        {"alert", "Cancel", {"OK"}, {Qt::Key_Space}, {1}},
        {"alert", "Cancel", {"OK"}, {Qt::Key_Tab, Qt::Key_Return}, {0}},
        {"alert", "Remind Me Later", {"Rate Now", "No, Thanks"}, {Qt::Key_Down, Qt::Key_Return}, {2}},
        {"alert", "OK", {}, {Qt::Key_Return}, {0}},
        {"alert", "OK", {}, {Qt::Key_Escape}, {0}},
        {"alert", "", {"A", "B"}, {Qt::Key_Escape, Qt::Key_X}, {}},
        {"alert", "", {"A", "B"}, {Qt::Key_Escape, Qt::Key_Return}, {0}},
        {"sheet", "Cancel", {"Delete Alarm"}, {Qt::Key_Return}, {1}},
        {"sheet", "Cancel", {"Delete Alarm"}, {Qt::Key_Escape}, {1}},
        {"sheet", "Cancel", {"Delete Alarm"}, {Qt::Key_Up, Qt::Key_Return}, {0}},
    };
    QStringList under;
    auto* button = add(new Button, "under", QRectF(10, 10, 100, 40));
    button->addTarget(nullptr, [&under](Button*) { under << "tapped"; }, Button::TouchUpInside);
    show();
    for (const Case& c : cases) {
        button->setFocus(Qt::TabFocusReason);
        Answer answer;
        QPointer<WindowOverlay> overlay;
        if (QString::fromLatin1(c.overlay) == "alert") {
            auto* a = new AlertView("Title", "Message", &answer, QString::fromLatin1(c.cancel), c.others);
            overlay = a;
            a->show();
            AlertView::attachVisibleAlertsTo(screen.get());
        } else {
            auto* s = new ActionSheet("Title", &answer, QString::fromLatin1(c.cancel), c.others.value(0));
            overlay = s;
            s->showInView(screen.get());
        }
        ASSERT_TRUE(overlay && overlay->isVisible());
        button->setFocus(Qt::TabFocusReason); // keys typed elsewhere reach the overlay all the same
        for (int k : c.keys) {
            QTest::keyClick(screen->focusWidget() ? screen->focusWidget() : screen.get(), Qt::Key(k));
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
        EXPECT_EQ(answer.clicked, c.clicked) << c.overlay << " " << c.cancel << " " << c.others.join(',').toStdString();
        EXPECT_EQ(bool(overlay && overlay->isVisible()), c.clicked.isEmpty());
        delete overlay.data();
    }
    EXPECT_TRUE(under.isEmpty()) << "nothing under the overlay was worked";
}

// Escape leaves a pushed screen by its Back button, a presented one by its
// Cancel (or Close) button and a sheet by Done; on a screen with nothing to
// leave it does nothing.
TEST_F(KeyboardTest, EscapeLeavesAScreenTheWayItsButtonDoes)
{
    auto* root = new ViewController;
    NavigationItem::forController(root)->setTitle("Root");
    auto* nav = showInNavigation(root, 480);
    nav->pushViewController(new ViewController, false);
    ASSERT_EQ(nav->viewControllers().size(), 2);
    press(Qt::Key_Escape);
    EXPECT_EQ(nav->viewControllers().size(), 1) << "Back";

    int cancelled = 0;
    NavigationItem::forController(root)->setLeftBarButtonItem(
        new BarButtonItem("Cancel", BarButtonItem::StyleBordered, [&cancelled] { ++cancelled; }));
    NavigationItem::forController(root)->setRightBarButtonItem(
        new BarButtonItem("Save", BarButtonItem::StyleDone, [] { ADD_FAILURE() << "Escape saved"; }));
    press(Qt::Key_Escape);
    EXPECT_EQ(cancelled, 1) << "Cancel";
    nav->navigationBar()->leftButton()->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Return);
    EXPECT_EQ(cancelled, 2) << "the focused bar button works too";

    delete nav->view();
    delete nav;
    int done = 0;
    // Items outlive the bar that shows them, as a sheet's controller keeps them.
    BarButtonItem refresh(BarButtonItem::SystemItemRefresh, [] { ADD_FAILURE() << "Escape refreshed"; });
    BarButtonItem doneItem(BarButtonItem::SystemItemDone, [&done] { ++done; });
    auto* toolbar = add(new Toolbar, "toolbar", QRectF(0, 436, 320, 44));
    toolbar->setItems({&refresh, &doneItem});
    press(Qt::Key_Escape);
    EXPECT_EQ(done, 1) << "Done";

    delete toolbar;
    EXPECT_FALSE(leaveScreenByKeyboard(screen.get())) << "nothing to leave";
}

// The time picker: the arrows turn the focused wheel (Left and Right pick
// it), digits set it and pass on to the next wheel when it has its digits.
TEST_F(KeyboardTest, TheTimePickersWheelsTurnAndTakeDigits)
{
    struct Case {
        bool use24;
        QTime start;
        QList<int> keys;
        QTime picked;
        int focusedWheel;
    } cases[] = {
        {true, QTime(8, 30), {Qt::Key_Up}, QTime(9, 30), 0},
        {true, QTime(0, 30), {Qt::Key_Down}, QTime(23, 30), 0},
        {true, QTime(8, 30), {Qt::Key_Right, Qt::Key_Up}, QTime(8, 31), 1},
        {true, QTime(8, 59), {Qt::Key_Right, Qt::Key_Up}, QTime(8, 0), 1},
        {true, QTime(8, 30), {Qt::Key_2, Qt::Key_1, Qt::Key_4, Qt::Key_5}, QTime(21, 45), 1},
        {true, QTime(8, 30), {Qt::Key_7, Qt::Key_5}, QTime(7, 5), 1},
        {true, QTime(8, 30), {Qt::Key_2, Qt::Key_9}, QTime(9, 30), 1},
        {true, QTime(8, 30), {Qt::Key_0, Qt::Key_0, Qt::Key_0, Qt::Key_7}, QTime(0, 7), 1},
        {true, QTime(8, 30), {Qt::Key_1, Qt::Key_Right, Qt::Key_5}, QTime(1, 5), 1},
        {false, QTime(8, 30), {Qt::Key_1, Qt::Key_2}, QTime(0, 30), 1},
        {false, QTime(20, 30), {Qt::Key_1, Qt::Key_1}, QTime(23, 30), 1},
        {false, QTime(23, 15), {Qt::Key_3, Qt::Key_4, Qt::Key_5}, QTime(15, 45), 2},
        {false, QTime(8, 30), {Qt::Key_P}, QTime(20, 30), 0},
        {false, QTime(20, 30), {Qt::Key_A}, QTime(8, 30), 0},
        {false, QTime(8, 30), {Qt::Key_Right, Qt::Key_Right, Qt::Key_Right, Qt::Key_Up}, QTime(20, 30), 2},
        {false, QTime(8, 30), {Qt::Key_Left, Qt::Key_Down}, QTime(7, 30), 0},
    };
    show();
    for (const Case& c : cases) {
        auto* picker = add(new DatePicker, "picker", QRectF(0, 200, 320, 216));
        picker->setUses24HourClock(c.use24);
        picker->setDate(QDateTime(QDate(2026, 3, 1), c.start));
        int changes = 0;
        picker->addTarget(nullptr, [&changes](Control*) { ++changes; }, Control::EventValueChanged);
        picker->setFocus(Qt::TabFocusReason);
        for (int k : c.keys)
            press(k);
        const QString what = QStringLiteral("%1 from %2").arg(c.use24 ? "24h" : "12h", c.start.toString("HH:mm"));
        EXPECT_EQ(picker->date().time(), c.picked) << what.toStdString() << " got " << picker->date().time().toString().toStdString();
        EXPECT_EQ(picker->date().date(), QDate(2026, 3, 1)) << what.toStdString();
        EXPECT_EQ(picker->focusedWheel(), c.focusedWheel) << what.toStdString();
        EXPECT_GT(changes, 0) << what.toStdString();
        delete picker;
    }
}

// A person must see where the focus is: the focused control, row, wheel,
// tab, text field and the alert's default button are drawn ringed.
TEST_F(KeyboardTest, TheFocusIsDrawnWhereItIs)
{
    auto* button = add(new Button, "button", QRectF(10, 10, 100, 40));
    button->setBackgroundColor(Color::whiteColor());
    button->setTitle("Save", Button::StateNormal);
    button->setTitleColor(Color::black(), Button::StateNormal);
    auto* field = add(new TextField, "field", QRectF(10, 60, 200, 31));
    auto* picker = add(new DatePicker, "picker", QRectF(0, 100, 320, 216));
    picker->setUses24HourClock(true);
    auto* tabs = add(new TabBar, "tabs", QRectF(0, 431, 320, 49));
    tabs->setItems({new TabBarItem("One", Image(), 0), new TabBarItem("Two", Image(), 1)});
    tabs->setSelectedItem(tabs->items().first());
    show();
    auto ringed = [](const QImage& before, const QImage& after, const QRect& edge) {
        for (int y = edge.top(); y <= edge.bottom(); ++y)
            for (int x = edge.left(); x <= edge.right(); ++x)
                if (before.pixel(x, y) != after.pixel(x, y) && qBlue(after.pixel(x, y)) > qRed(after.pixel(x, y)) + 60)
                    return true;
        return false;
    };
    // Each: the widget to focus, and a strip along the edge where the ring goes (in the screen's pixels).
    struct Case {
        QWidget* widget;
        QRect edge;
    } cases[] = {
        {button, QRect(10, 28, 4, 4)},
        {field->lineEdit(), QRect(10, 74, 4, 4)},
        {picker, QRect(1, 200, 4, 10)},
        {tabs, QRect(2, 450, 4, 10)},
    };
    for (const Case& c : cases) {
        screen->setFocus();
        testsupport::flushEvents();
        const QImage before = grabbed(screen.get());
        c.widget->setFocus(Qt::TabFocusReason);
        testsupport::flushEvents();
        EXPECT_TRUE(ringed(before, grabbed(screen.get()), c.edge)) << c.widget->objectName().toStdString();
    }
    // The ring follows the wheel the arrows choose.
    picker->setFocus(Qt::TabFocusReason);
    const QImage hourRinged = grabbed(screen.get());
    press(Qt::Key_Right);
    testsupport::flushEvents();
    EXPECT_TRUE(ringed(hourRinged, grabbed(screen.get()), QRect(161, 200, 4, 10))) << "minute wheel";

    // The alert's default button, before any key is pressed.
    auto* alert = new AlertView("Title", "Message", nullptr, "Cancel", {"OK"});
    alert->show();
    AlertView::attachVisibleAlertsTo(screen.get());
    const QImage image = grabbed(screen.get());
    int blueRight = 0, blueLeft = 0; // the two buttons share the last row
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (qBlue(p) > 200 && qRed(p) < 60 && qGreen(p) > 90 && qGreen(p) < 150)
                (x >= 160 ? blueRight : blueLeft)++;
        }
    EXPECT_GT(blueRight, blueLeft + 100) << "OK, which Return presses, is ringed";
    alert->dismissWithClickedButtonIndex(0);
}

// Tab goes on past what a table shows, row by row and section by section,
// and brings each control wholly into view: a row beyond a section's gap, a
// button at the foot of a row taller than the table. Shift+Tab comes back
// the same way, up to the controls above the rows.
TEST_F(KeyboardTest, TabGoesOnIntoTheScrolledAwayRowsAndShowsEachWhole)
{
    Sections rows;
    addTableBetweenButtons(rows);

    const QStringList forward{"top", "header button", "0.0", "0.1", "0.2", "1.0 button", "2.0", "2.1", "bottom"};
    QStringList visited;
    for (int i = 0; i < forward.size(); ++i) {
        press(Qt::Key_Tab);
        visited << focusName();
        EXPECT_TRUE(screen->focusWidget() && whollyShown(screen->focusWidget(), screen.get())) << "Tab to " << focusName().toStdString();
    }
    EXPECT_EQ(visited, forward);
    visited.clear();
    for (int i = 0; i < forward.size() - 1; ++i) {
        press(Qt::Key_Backtab, Qt::ShiftModifier);
        visited << focusName();
        EXPECT_TRUE(screen->focusWidget() && whollyShown(screen->focusWidget(), screen.get())) << "Shift+Tab to " << focusName().toStdString();
    }
    QStringList backward = forward;
    std::reverse(backward.begin(), backward.end());
    EXPECT_EQ(visited, backward.mid(1));
}

// Into a table scrolled away from its start, Tab goes on from its first
// stop (the header's button) and Shift+Tab from its last row, each scrolled
// into view: none is passed over for being scrolled out of sight.
TEST_F(KeyboardTest, TabIntoAScrolledTableStartsAtItsFirstStopAndShiftTabAtItsLast)
{
    Sections rows;
    TableView* table = addTableBetweenButtons(rows);
    const double end = table->contentSize().height() - table->bounds().height();
    const struct {
        const char* from;
        bool back;
        double scrolled;
        const char* to;
    } cases[] = {
        {"top", false, end, "header button"},
        {"top", false, end / 2, "header button"},
        {"bottom", true, 0, "2.1"},
        {"bottom", true, end / 2, "2.1"},
    };
    for (const auto& c : cases) {
        const std::string what = std::string(c.back ? "Shift+Tab from " : "Tab from ") + c.from + " at " + std::to_string(c.scrolled);
        screen->findChild<QWidget*>(QString::fromLatin1(c.from))->setFocus(Qt::TabFocusReason);
        table->setContentOffset(QPointF(0, c.scrolled));
        press(c.back ? Qt::Key_Backtab : Qt::Key_Tab, c.back ? Qt::ShiftModifier : Qt::NoModifier);
        EXPECT_EQ(focusName().toStdString(), c.to) << what;
        EXPECT_TRUE(screen->focusWidget() && whollyShown(screen->focusWidget(), screen.get())) << what;
    }
}

// Help scrolled down: Tab from Close reaches the Help/Social switch above
// the text, scrolled back into view.
TEST_F(KeyboardTest, TabFromCloseReachesTheHelpSwitchOverAScrolledText)
{
    auto* help = new HelpSettingsViewController;
    auto* nav = showInNavigation(help, 431);
    TableView* table = help->tableView();
    press(Qt::Key_End);
    ASSERT_GT(table->contentOffset().y(), 100);
    nav->navigationBar()->leftButton()->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Tab);
    EXPECT_EQ(screen->focusWidget(), help->segHelpTabs());
    EXPECT_TRUE(whollyShown(help->segHelpTabs(), screen.get()));
    delete nav->view();
    delete nav;
}

// The Help text reads on below the first screen by PageDown, Home, End and
// the arrows, whatever has the focus (or nothing).
TEST_F(KeyboardTest, TheHelpTextScrollsByPageKeysWhateverHasTheFocus)
{
    auto* help = new HelpSettingsViewController;
    auto* nav = showInNavigation(help, 431);
    TableView* table = help->tableView();
    const double shown = table->bounds().height();
    const double end = table->contentSize().height() - shown;
    const double page = shown - 44;
    ASSERT_GT(end, 2 * page + 44) << "a text of a few screens";

    const std::pair<const char*, QWidget*> holders[] = {
        {"nothing", nullptr},
        {"the segments", help->segHelpTabs()},
        {"Close", nav->navigationBar()->leftButton()},
    };
    for (const auto& [name, holder] : holders) {
        table->setContentOffset(QPointF(0, 0));
        if (holder)
            holder->setFocus(Qt::TabFocusReason);
        else if (screen->focusWidget())
            screen->focusWidget()->clearFocus();
        ASSERT_EQ(screen->focusWidget(), holder) << name;
        const struct {
            int key;
            double offset;
        } steps[] = {{Qt::Key_PageDown, page}, {Qt::Key_PageDown, 2 * page}, {Qt::Key_Down, 2 * page + 44},
                     {Qt::Key_PageUp, page + 44}, {Qt::Key_Up, page}, {Qt::Key_End, end}, {Qt::Key_PageDown, end},
                     {Qt::Key_Home, 0}};
        for (const auto& step : steps) {
            press(step.key);
            EXPECT_DOUBLE_EQ(table->contentOffset().y(), step.offset) << name << ", key " << step.key;
        }
        EXPECT_EQ(screen->focusWidget(), holder) << name;
    }
    // The text's own buttons pass the keys on to the page as well.
    press(Qt::Key_End);
    auto* facebook = table->cellForRowAtIndexPath({0, 0})->findChild<Button*>("btnFacebook");
    ASSERT_TRUE(facebook);
    facebook->setFocus(Qt::TabFocusReason);
    press(Qt::Key_PageUp);
    EXPECT_DOUBLE_EQ(table->contentOffset().y(), end - page);
    delete nav->view();
    delete nav;
}
