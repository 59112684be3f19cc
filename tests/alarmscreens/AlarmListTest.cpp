/*
 * Drives the alarm list page, AlarmModernSettingsViewController, inside a navigation controller
 * that page() builds on first use. The tests check its rows against the manager's alarms and the
 * Alarm table, and cover its edit mode, the editor it opens and its keyboard handling. Keyboard
 * tests first put the navigation view on a shown window with showOnScreen, then send keys with
 * QTest to whatever holds the focus and walk the focus with tabTo. Helpers map a focused widget
 * back to its table cell and row, and check that it is not clipped. SetUp marks the
 * background-alarm warning as already shown and empties the alarm list, so each test builds
 * exactly the alarms it needs.
 */
#include "ScreensFixture.h"

#include "Classes/AlarmModernSettingsViewController.h"
#include "engine/AppNotifications.h"
#include "engine/DateTimeFormatter.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/ActionSheet.h"

#include <QDir>
#include <QKeySequence>
#include <QTest>

#include <functional>
#include <memory>

namespace {

// Adds to the shared fixture a lazily built list page, an optional on-screen window, and keyboard
// and focus helpers.
class AlarmList : public ScreensTest {
protected:
    void SetUp() override
    {
        ScreensTest::SetUp();
        // Marked as shown so that page() raises no warning alert in tests that don't expect one;
        // the warning test sets it back to "0".
        SettingsManager::updateSettingForKey(SETTING_BACKGROUND_ALARM_ALERT_SHOWN, QStringLiteral("1"));
        // Deletes from the front until the list is empty, re-reading allAlarms on each pass
        // because every delete shrinks it.
        while (!am().allAlarms().isEmpty())
            am().deleteAlarmWithID(id(am().allAlarms().first()));
    }
    void TearDown() override
    {
        // The navigation controller is deleted before the window it was added to. Deferred
        // deletions are then run so they finish before the base fixture tears down.
        delete nav;
        screen.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ScreensTest::TearDown();
    }
    AlarmModernSettingsViewController* page()
    {
        // Built once, on first use. nav is a QPointer, so if the controller is destroyed, a later
        // call builds a new page.
        if (!nav) {
            list = new AlarmModernSettingsViewController;
            nav = new platform::NavigationController(list);
            // view() loads the views, and the two appear calls run the page's on-show work without
            // needing a window. The table is reloaded afterwards so its rows exist.
            nav->view();
            nav->viewWillAppear(false);
            nav->viewDidAppear(false);
            list->tableView()->reloadData();
        }
        return list;
    }
    AlarmModernSettingsTableCell* row(int r)
    {
        // Cell r of the only section, cast to the list's own cell type; the result is null if no
        // such cell comes back.
        return qobject_cast<AlarmModernSettingsTableCell*>(cell(page(), 0, r));
    }
    QStringList names() const
    {
        QStringList out;
        for (const auto& a : am().allAlarms())
            out << a->value(QStringLiteral("Name")).toString();
        return out;
    }

    // Alarms with these names, in this order, and none other.
    void only(const QStringList& alarmNames)
    {
        // Empties the list the same way SetUp does before adding the new set.
        while (!am().allAlarms().isEmpty())
            am().deleteAlarmWithID(id(am().allAlarms().first()));
        for (int i = 0; i < alarmNames.size(); ++i)
            add(timed(QTime(6, i), alarmNames[i]));
        // Reloads so the table shows the new set at once.
        page()->tableView()->reloadData();
    }
    QString storedNames() const
    {
        QStringList out;
        // rowid order is the order the alarms are stored in, which moves and deletes must keep in
        // line with the list.
        for (const QStringList& r : rows(QStringLiteral("SELECT Name FROM Alarm ORDER BY rowid")))
            out << r.value(0);
        return out.join(' ');
    }

    // The page on a screen of its own, shown, so that keys reach it as the
    // window system delivers them.
    void showOnScreen()
    {
        page();
        screen = std::make_unique<platform::View>(QRectF(0, 0, 320, 480));
        screen->setBackgroundColor(platform::Color::whiteColor());
        screen->addSubview(nav->view());
        nav->view()->setFrame(QRectF(0, 0, 320, 480));
        screen->show();
        screen->activateWindow();
        // Waits until the window is exposed before any key is sent, so presses reach the widgets.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(screen.get()));
    }
    QWidget* focus() const { return screen->focusWidget(); }
    void press(int key, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        // With nothing focused, the key goes to the window itself. Deferred deletions are run
        // after each key so widgets the key scheduled for deletion are gone before the focus is
        // read.
        QTest::keyClick(focus() ? focus() : screen.get(), Qt::Key(key), mods);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Tabs on until the focus is what the test wants (within a lap or two).
    bool tabTo(const std::function<bool(QWidget*)>& wanted)
    {
        // Stops after 60 presses. False means the wanted widget was never focused, and callers
        // turn that into a failed assert.
        for (int i = 0; i < 60; ++i) {
            press(Qt::Key_Tab);
            if (focus() && wanted(focus()))
                return true;
        }
        return false;
    }
    static platform::TableViewCell* cellOf(QWidget* w)
    {
        // Walks up from the widget itself to its first TableViewCell ancestor, or returns null.
        for (; w; w = w->parentWidget())
            if (auto* c = qobject_cast<platform::TableViewCell*>(w))
                return c;
        return nullptr;
    }
    // The row of the list the focus is in, or -1.
    int focusedRow() const
    {
        platform::TableViewCell* c = cellOf(focus());
        // The row comes from the list page's own table, so a cell of the editor or a sub-page
        // gives -1 when the table has no index path for it.
        const auto ip = c ? list->tableView()->indexPathForCell(c) : std::nullopt;
        return ip ? ip->row : -1;
    }
    // Nothing of it is cut off but what its own row cuts.
    bool inView(QWidget* f) const
    {
        // Size of f left after clipping by each parent up to top. f's rect is moved into each
        // parent's coordinates, then intersected with that parent's rect.
        auto shownUpTo = [f](QWidget* top) {
            QRect r = f->rect();
            for (QWidget* p = f; p != top && p->parentWidget(); p = p->parentWidget()) {
                r.translate(p->pos());
                r &= p->parentWidget()->rect();
            }
            return r.size();
        };
        platform::TableViewCell* c = cellOf(f);
        // f is in view when clipping all the way to the window cuts no more than clipping up to
        // its own cell. Outside any cell, the loop stops at once and gives f's full size. For
        // example, a switch half past the table's bottom edge gives a smaller size up to the
        // window than up to its cell.
        return shownUpTo(screen.get()) == shownUpTo(c && c != f ? static_cast<QWidget*>(c) : f);
    }
    static std::function<bool(QWidget*)> buttonTitled(const QString& title)
    {
        // Matches a button by its title in the normal state, so it still matches while the button
        // is highlighted or focused.
        return [title](QWidget* w) {
            auto* b = qobject_cast<platform::Button*>(w);
            return b && b->titleForState(platform::Button::StateNormal) == title;
        };
    }
    std::function<bool(QWidget*)> rowOfList(int row)
    {
        // Matches the cell itself, not a control inside it, when that cell sits in the given row
        // of the list.
        return [this, row](QWidget* w) { return qobject_cast<platform::TableViewCell*>(w) && focusedRow() == row; };
    }

    QPointer<platform::NavigationController> nav;
    AlarmModernSettingsViewController* list = nullptr;
    // Set only by showOnScreen, so focus(), press() and the tab helpers need that call first.
    std::unique_ptr<platform::View> screen;
};

TEST_F(AlarmList, RowsShowEachAlarmAndTheSwitchRewritesItThroughTheFullUpdate)
{
    AlarmRow s = timed(QTime(6, 15), QStringLiteral("Early"), QStringLiteral("1111100"));
    s.snooze = 5;
    s.volume = 0.6f;
    const int early = id(add(s));
    add(timed(QTime(21, 0), QStringLiteral("Late")));
    ASSERT_EQ(page()->tableView()->numberOfRowsInSection(0), 2);
    // Each row is 92 points tall.
    EXPECT_EQ(page()->tableView()->rowHeight(), 92.0);

    AlarmModernSettingsTableCell* c = row(0);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->lblLine1()->text(), DateTimeFormatter::sharedInstance().getTimeStringPerCurrentSettingFromDate(QTime(6, 15)));
    EXPECT_EQ(c->lblLine2()->text(),
              QStringLiteral("Early, ") + am().getRemainingTimeOfAlarmToFire(am().getAlarmWithID(early)));
    EXPECT_EQ(c->lblLine3()->text(), AlarmsManager::getRepeatDaysDescriptionFromCode(QStringLiteral("1111100")));
    // The switch is tagged with the alarm's ID; the keyboard tests find a row's switch by that
    // tag.
    EXPECT_EQ(c->switchAlarmOnOff()->tag(), early);
    EXPECT_TRUE(c->switchAlarmOnOff()->isOn());

    // Snapshot of the other columns: a toggle must change IsEnabled and bring every one of these
    // back unchanged.
    const QString fields = QStringLiteral("SELECT Name, Time, RepeatDays, SnoozeMins, Volume, Sound FROM Alarm WHERE ID = %1").arg(early);
    const auto before = rows(fields);
    c->switchAlarmOnOff()->toggleByUser();
    EXPECT_EQ(rows(QStringLiteral("SELECT IsEnabled FROM Alarm WHERE ID = %1").arg(early))[0][0], QStringLiteral("0"));
    EXPECT_EQ(rows(fields), before) << "every other field as stored";
    row(0)->switchAlarmOnOff()->toggleByUser();
    EXPECT_EQ(rows(QStringLiteral("SELECT IsEnabled FROM Alarm WHERE ID = %1").arg(early))[0][0], QStringLiteral("1"));
    EXPECT_EQ(rows(fields), before);
}

TEST_F(AlarmList, EditModeHidesSwitchesMovesAndDeletesAlarms)
{
    for (const char* n : {"A", "B", "C"})
        add(timed(QTime(7, 0), QString::fromLatin1(n)));
    // Editing without animation, so the cells are laid out for edit mode at once.
    page()->setEditing(true, false);
    EXPECT_TRUE(row(0)->switchAlarmOnOff()->isHidden());
    EXPECT_EQ(page()->tableViewEditingStyleForRowAtIndexPath(page()->tableView(), {0, 0}),
              platform::TableViewCell::EditingStyleDelete);

    // Moving row 0 to row 2 puts A last in both the list and the stored rowid order. A move onto
    // its own place changes nothing.
    page()->tableView()->userMoveRowAtIndexPath({0, 0}, {0, 2});
    EXPECT_EQ(names(), (QStringList{"B", "C", "A"}));
    EXPECT_EQ(rows(QStringLiteral("SELECT Name FROM Alarm ORDER BY rowid")), (QList<QStringList>{{"B"}, {"C"}, {"A"}}));
    page()->tableView()->userMoveRowAtIndexPath({0, 1}, {0, 1});
    EXPECT_EQ(names(), (QStringList{"B", "C", "A"}));

    // Committing a delete on row 1, which is C, removes it from the manager, the table and the
    // store.
    page()->tableView()->userCommitDeleteAtIndexPath({0, 1});
    EXPECT_EQ(names(), (QStringList{"B", "A"}));
    EXPECT_EQ(page()->tableView()->numberOfRowsInSection(0), 2);
    EXPECT_EQ(rows(QStringLiteral("SELECT Name FROM Alarm ORDER BY rowid")), (QList<QStringList>{{"B"}, {"A"}}));

    page()->setEditing(false, false);
    EXPECT_FALSE(row(0)->switchAlarmOnOff()->isHidden());
    EXPECT_EQ(page()->tableViewEditingStyleForRowAtIndexPath(page()->tableView(), {0, 0}),
              platform::TableViewCell::EditingStyleNone) << "no swipe-to-delete outside edit mode";
    // Outside edit mode, the insert style is ignored, so both alarms remain.
    page()->tableViewCommitEditingStyle(page()->tableView(), platform::TableViewCell::EditingStyleInsert, {0, 0});
    EXPECT_EQ(names().size(), 2) << "other editing styles are ignored";
}

// A long name is cut with an ellipsis where the row's controls begin: the
// switch, the reorder grip in edit mode, and the Delete button.
TEST_F(AlarmList, EachLineEndsBeforeTheRowsControlsInAndOutOfEditMode)
{
    add(timed(QTime(6, 15), QStringLiteral("Wake up for the early train to the airport on Monday"), QStringLiteral("1111100")));
    add(timed(QTime(21, 0), QStringLiteral("Late")));
    page();
    // The navigation view is shown as a window of its own, so the cells get their real sizes.
    platform::View* shown = nav->view();
    shown->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(shown));
    // Where the first control on the row's right begins, in the row's points.
    auto linesEndBefore = [](AlarmModernSettingsTableCell* c, double controlsLeft) -> ::testing::AssertionResult {
        for (platform::Label* l : {c->lblLine1(), c->lblLine2(), c->lblLine3()}) {
            // Label frames are in content-view coordinates. Adding the content view's origin puts
            // them in row coordinates, the same as the control rects. Half a point of slack allows
            // for rounding.
            const QRectF inRow = l->frame().translated(c->contentView()->frame().topLeft());
            if (inRow.right() > controlsLeft + 0.5)
                return ::testing::AssertionFailure() << '"' << l->text().toStdString() << "\" ends at " << inRow.right()
                                                     << ", the controls begin at " << controlsLeft;
        }
        return ::testing::AssertionSuccess();
    };
    AlarmModernSettingsTableCell* c = row(0);
    ASSERT_TRUE(c);
    EXPECT_TRUE(linesEndBefore(c, c->switchAlarmOnOff()->frame().translated(c->contentView()->frame().topLeft()).left()));
    // The label is narrower than its text needs, so the name has to be cut.
    EXPECT_LT(c->lblLine2()->frame().width(), c->lblLine2()->textWidth()) << "the name is cut, with an ellipsis";

    page()->setEditing(true, false);
    c = row(0);
    EXPECT_TRUE(linesEndBefore(c, c->reorderControlRect().left()));
    // Clicking the red delete control brings up the Delete button, whose left edge then bounds the
    // lines.
    QTest::mouseClick(c, Qt::LeftButton, {}, c->deleteControlRect().center().toPoint());
    ASSERT_TRUE(c->showsDeleteConfirmation());
    EXPECT_TRUE(linesEndBefore(c, c->deleteConfirmationRect().left()));
    EXPECT_TRUE(linesEndBefore(row(1), row(1)->reorderControlRect().left()));
    // With ALARMCLOCK_SHOTS_DIR set, a picture of the edit-mode list is saved there; if it is
    // unset or empty, nothing is written.
    if (const QByteArray dir = qgetenv("ALARMCLOCK_SHOTS_DIR"); !dir.isEmpty())
        shown->grab().save(QDir(QString::fromLocal8Bit(dir)).filePath(QStringLiteral("alarm-list-edit-mode.png")));

    page()->setEditing(false, false);
    c = row(0);
    EXPECT_TRUE(linesEndBefore(c, c->switchAlarmOnOff()->frame().translated(c->contentView()->frame().topLeft()).left()));
}

TEST_F(AlarmList, TheEditorOpensForATappedRowOrANewAlarmAndTheListFollowsItsOutcome)
{
    const int a = id(add(timed(QTime(7, 0), QStringLiteral("A"))));
    // Tapping a row opens the editor in mode 0 for that alarm, and + Add Alarm opens it in mode 1.
    page()->tableView()->userSelectRowAtIndexPath({0, 0});
    AlarmDetailViewController* e = page()->openEditor();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->alarmDetailVCMode(), 0);
    EXPECT_EQ(e->currentAlarmID(), a);
    e->didEndTextEditingWithText(QStringLiteral("Renamed"));
    e->btnSave_Tapped();
    // Flushes so the list has followed the editor's outcome before its rows are read.
    testsupport::flushEvents();
    EXPECT_TRUE(row(0)->lblLine2()->text().startsWith(QStringLiteral("Renamed, ")));

    page()->btnAddAlarm_Tapped();
    e = page()->openEditor();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->alarmDetailVCMode(), 1);
    e->btnClose_Tapped();
    testsupport::flushEvents();
    // Closing a new alarm adds nothing; saving one adds both a row and a stored alarm.
    EXPECT_EQ(page()->tableView()->numberOfRowsInSection(0), 1);

    page()->btnAddAlarm_Tapped();
    page()->openEditor()->btnSave_Tapped();
    testsupport::flushEvents();
    EXPECT_EQ(page()->tableView()->numberOfRowsInSection(0), 2);
    EXPECT_EQ(storedAlarmCount(), 2);
}

TEST_F(AlarmList, TheBackgroundAlarmWarningShowsOnceEverAndOnlyForZero)
{
    // "0" means the warning has not yet been shown: the first page raises the "Important!" alert
    // and stores "1" straight away.
    SettingsManager::updateSettingForKey(SETTING_BACKGROUND_ALARM_ALERT_SHOWN, QStringLiteral("0"));
    page();
    ASSERT_EQ(platform::AlertView::visibleAlerts().size(), 1);
    EXPECT_EQ(platform::AlertView::visibleAlerts().first()->title(), QStringLiteral("Important!"));
    EXPECT_EQ(SettingsManager::getSettingForKey(SETTING_BACKGROUND_ALARM_ALERT_SHOWN), QStringLiteral("1"));
    platform::AlertView::visibleAlerts().first()->dismissWithClickedButtonIndex(0);

    // None of the other values tried here, including "yes" and an empty value, shows the alert.
    for (const char* stored : {"1", "yes", ""}) {
        SettingsManager::updateSettingForKey(SETTING_BACKGROUND_ALARM_ALERT_SHOWN, QString::fromLatin1(stored));
        AlarmModernSettingsViewController again;
        again.view();
        EXPECT_TRUE(platform::AlertView::visibleAlerts().isEmpty()) << stored;
    }
}

TEST_F(AlarmList, CloseAsksTheSettingsWindowToClose)
{
    int closes = 0;
    // The observer is keyed on the fixture and removed before the check, so later notices can't
    // reach a lambda that holds a reference to the local counter.
    platform::NotificationCenter::defaultCenter().addObserver(
        this, NOTIFICATION_CLOSE_SETTINGS_WINDOW, [&](const platform::Notification&) { ++closes; });
    page();
    // The left bar button posts the close-window notice exactly once.
    page()->navigationItem()->leftBarButtonItem()->trigger();
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(page()->navigationItem()->leftBarButtonItem()->title(), QStringLiteral("Close"));
}

// Space on an alarm's switch turns that alarm off and Space again turns the
// same alarm on: as the list reloads, the focus stays on that alarm's
// switch, also in a list scrolled by Tab.
TEST_F(AlarmList, SpaceTwiceOnASwitchTogglesTheSameAlarmTwice)
{
    showOnScreen();
    struct Case {
        int alarms, row;
    } cases[] = {{4, 0}, {4, 2}, {4, 3}, {2, 1}, {1, 0}, {9, 1}, {9, 6}, {9, 8}};
    for (const Case& c : cases) {
        QStringList alarmNames;
        for (int i = 0; i < c.alarms; ++i)
            alarmNames << QStringLiteral("A%1").arg(i);
        only(alarmNames);
        // Back to the top so that Tab starts from the same place in each case.
        list->tableView()->setContentOffset(QPointF(0, 0));
        const int alarm = id(am().allAlarms().at(c.row));
        const QString what = QStringLiteral("row %1 of %2").arg(c.row).arg(c.alarms);
        // The switch is found by its tag, the alarm's ID, so the case doesn't depend on which
        // widget the reload built.
        ASSERT_TRUE(tabTo([alarm](QWidget* w) {
            auto* s = qobject_cast<platform::Switch*>(w);
            return s && s->tag() == alarm;
        })) << what.toStdString();
        for (bool on : {false, true}) {
            press(Qt::Key_Space);
            QStringList expected, enabled;
            for (int i = 0; i < c.alarms; ++i) {
                // Only the chosen row is off after the first Space, and all rows are on after the
                // second. For row 2 of 4, the first Space expects "A0:1 A1:1 A2:0 A3:1".
                expected << QStringLiteral("A%1:%2").arg(i).arg(i == c.row && !on ? 0 : 1);
                const auto a = am().allAlarms().at(i);
                enabled << QStringLiteral("%1:%2").arg(a->value(QStringLiteral("Name")).toString()).arg(a->value(QStringLiteral("IsEnabled")).toBool() ? 1 : 0);
            }
            EXPECT_EQ(enabled.join(' ').toStdString(), expected.join(' ').toStdString())
                << what.toStdString() << (on ? ", second Space" : ", first Space");
            // The focus must still be on the same alarm's switch, in the same row, showing the new
            // state.
            auto* s = qobject_cast<platform::Switch*>(focus());
            EXPECT_TRUE(s && s->tag() == alarm && s->isOn() == on && focusedRow() == c.row) << what.toStdString();
        }
    }
}

// In edit mode the rows take the focus. Delete (or Space or Return) on a
// row asks as a click on its red control does, and a second press deletes
// it; Escape or moving on takes the question back. Alt+Up and Alt+Down move
// the row as its grip does. The focus stays with the row or its place.
TEST_F(AlarmList, EditModeDeletesAndMovesRowsByKeyboardAfterAsking)
{
    int closes = 0;
    platform::NotificationCenter::defaultCenter().addObserver(
        this, NOTIFICATION_CLOSE_SETTINGS_WINDOW, [&](const platform::Notification&) { ++closes; });
    only({"A", "B", "C", "D"});
    showOnScreen();
    // Return on Edit turns edit mode on, and the same button then reads Done.
    ASSERT_TRUE(tabTo(buttonTitled(QStringLiteral("Edit"))));
    press(Qt::Key_Return);
    ASSERT_TRUE(list->isEditing());
    EXPECT_TRUE(focus() && buttonTitled(QStringLiteral("Done"))(focus())) << "the focus stays on the button";

    using Key = std::pair<int, Qt::KeyboardModifiers>;
    const Qt::KeyboardModifiers none = Qt::NoModifier, alt = Qt::AltModifier;
    // Each case starts from A B C D, tabs to one row and presses its keys. For example, Backspace
    // then Delete on D deletes it, and the focus moves to row 2, now the last. Tab from a row that
    // is asking moves to row 2, and Return there asks again. Alt+Up on row 0 changes nothing.
    struct Case {
        int row;
        QList<Key> keys;
        const char* names;
        int asking; // the row showing its Delete button, or -1
        int focused;
    } cases[] = {
        {1, {{Qt::Key_Delete, none}}, "A B C D", 1, 1},
        {1, {{Qt::Key_Delete, none}, {Qt::Key_Escape, none}}, "A B C D", -1, 1},
        {1, {{Qt::Key_Delete, none}, {Qt::Key_Return, none}}, "A C D", -1, 1},
        {1, {{Qt::Key_Space, none}, {Qt::Key_Space, none}}, "A C D", -1, 1},
        {3, {{Qt::Key_Backspace, none}, {Qt::Key_Delete, none}}, "A B C", -1, 2},
        {1, {{Qt::Key_Delete, none}, {Qt::Key_Tab, none}, {Qt::Key_Return, none}}, "A B C D", 2, 2},
        {0, {{Qt::Key_Down, alt}}, "B A C D", -1, 1},
        {3, {{Qt::Key_Up, alt}, {Qt::Key_Up, alt}}, "A D B C", -1, 1},
        {0, {{Qt::Key_Up, alt}}, "A B C D", -1, 0},
    };
    for (const Case& c : cases) {
        // Resets to four alarms so that no case depends on an earlier one.
        only({"A", "B", "C", "D"});
        ASSERT_TRUE(tabTo(rowOfList(c.row))) << "row " << c.row;
        QStringList keys;
        for (const auto& [key, mods] : c.keys) {
            press(key, mods);
            // Builds a readable key list for the failure message, such as "Alt+Up, Alt+Up".
            keys << QKeySequence(QKeyCombination(mods, Qt::Key(key))).toString();
        }
        const std::string what = keys.join(", ").toStdString() + " on row " + std::to_string(c.row);
        EXPECT_EQ(names().join(' '), QString::fromLatin1(c.names)) << what;
        EXPECT_EQ(storedNames(), QString::fromLatin1(c.names)) << what;
        int asking = -1;
        // Scans every row for the one showing its Delete button, leaving -1 if none does.
        for (int r = 0; r < list->tableView()->numberOfRowsInSection(0); ++r)
            if (row(r) && row(r)->showsDeleteConfirmation())
                asking = r;
        EXPECT_EQ(asking, c.asking) << what;
        EXPECT_EQ(focusedRow(), c.focused) << what;
        // Escape takes back a pending question so the next case starts with none.
        if (c.asking >= 0)
            press(Qt::Key_Escape);
    }
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    EXPECT_EQ(closes, 0) << "Escape on a row that asks does not close the page";
}

// Tab goes on through the editor's rows, scrolling each into view, down to
// "Delete Alarm", which asks before it deletes; back on the list the focus
// is on the row that took the deleted one's place.
TEST_F(AlarmList, TabReachesTheEditorsDeleteButtonWhichAsksFirst)
{
    only({"A", "B"});
    showOnScreen();
    // Return on row 1 opens the editor for B.
    ASSERT_TRUE(tabTo(rowOfList(1)));
    press(Qt::Key_Return);
    AlarmDetailViewController* editor = page()->openEditor();
    ASSERT_TRUE(editor);
    QStringList unseen;
    bool reached = false;
    // Up to 30 Tabs. Each widget focused on the way must be fully in view, and the class names of
    // any that aren't are collected.
    for (int i = 0; i < 30 && !reached; ++i) {
        press(Qt::Key_Tab);
        QWidget* f = focus();
        ASSERT_TRUE(f);
        if (!inView(f))
            unseen << QString::fromLatin1(f->metaObject()->className());
        reached = buttonTitled(QStringLiteral("Delete Alarm"))(f);
    }
    ASSERT_TRUE(reached);
    EXPECT_TRUE(unseen.isEmpty()) << "focused while scrolled partly out of view: " << unseen.join(", ").toStdString();

    // Space presses Delete Alarm, which raises the sheet and deletes nothing yet.
    press(Qt::Key_Space);
    const auto sheets = platform::ActionSheet::visibleActionSheets();
    ASSERT_EQ(sheets.size(), 1);
    EXPECT_EQ(sheets.first()->title(), QStringLiteral("Confirm Alarm Deletion"));
    EXPECT_EQ(names(), (QStringList{"A", "B"})) << "asked first";
    // Up and then Return confirm in the sheet, as the check that B is gone shows.
    press(Qt::Key_Up);
    press(Qt::Key_Return);
    testsupport::flushEvents();
    EXPECT_EQ(names(), QStringList{"A"});
    EXPECT_FALSE(page()->openEditor());
    // A now holds row 0, and the focus lands there.
    EXPECT_EQ(focusedRow(), 0);
}

// The editor scrolled down to "Delete Alarm": Tab on from Save goes into
// the list from its top ("Enable Alarm", then the time), and Shift+Tab on
// from Cancel from its foot, each scrolled into view.
TEST_F(AlarmList, TabIntoTheScrolledEditorStartsAtItsTopAndShiftTabAtItsFoot)
{
    only({"A"});
    showOnScreen();
    ASSERT_TRUE(tabTo(rowOfList(0)));
    press(Qt::Key_Return);
    AlarmDetailViewController* editor = page()->openEditor();
    ASSERT_TRUE(editor);
    // What has the focus: a button by its title, a row by its text, a
    // control by its row's text.
    const auto named = [this]() -> std::string {
        QWidget* f = focus();
        if (auto* b = qobject_cast<platform::Button*>(f))
            return b->titleForState(platform::Button::StateNormal).toStdString();
        platform::TableViewCell* c = cellOf(f);
        const std::string row = c && c->textLabel() ? c->textLabel()->text().toStdString() : "?";
        // A focused cell gives its row text; a control inside a cell gives its class name plus
        // that row's text, as in the expected strings below.
        return c == f ? row : (f ? f->metaObject()->className() : "nothing") + std::string(" in ") + row;
    };
    ASSERT_TRUE(tabTo(buttonTitled(QStringLiteral("Delete Alarm"))));
    ASSERT_GT(editor->tableView()->contentOffset().y(), 0) << "scrolled down to it";
    ASSERT_TRUE(tabTo(buttonTitled(QStringLiteral("Save"))));
    ASSERT_GT(editor->tableView()->contentOffset().y(), 0) << "still scrolled down";
    // From Save, Tab goes to the top of the editor's list even though the list is scrolled down,
    // and each entry is brought into view.
    for (const char* want : {"platform::Switch in Enable Alarm", "Time", "Name"}) {
        press(Qt::Key_Tab);
        EXPECT_EQ(named(), want);
        EXPECT_TRUE(focus() && inView(focus())) << want;
    }

    ASSERT_TRUE(tabTo(buttonTitled(QStringLiteral("Cancel"))));
    // Home scrolls to the top first, so Shift+Tab has to scroll down again to reach Delete Alarm.
    press(Qt::Key_Home);
    ASSERT_DOUBLE_EQ(editor->tableView()->contentOffset().y(), 0) << "the list at its top";
    press(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(named(), "Delete Alarm") << "Shift+Tab from Cancel goes round to the foot of the list";
    EXPECT_TRUE(focus() && inView(focus()));
}

// Back from a screen or a question opened by keyboard, the focus is where it
// left: on the row or button that opened it.
TEST_F(AlarmList, BackFromAScreenTheFocusIsOnWhatOpenedIt)
{
    only({"A", "B", "C"});
    showOnScreen();
    struct Case {
        const char* name;
        std::function<bool(QWidget*)> opener;
        std::function<void()> leave;
        std::function<bool(QWidget*)> expected;
    };
    // Each case opens a screen with Return on its opener, leaves it by the given steps, and
    // expects the focus on the given widget.
    const Case cases[] = {
        {"editor, Escape", rowOfList(2), [&] { press(Qt::Key_Escape); }, rowOfList(2)},
        {"editor, Save", rowOfList(1), [&] {
             ASSERT_TRUE(tabTo(buttonTitled(QStringLiteral("Save"))));
             press(Qt::Key_Return);
         }, rowOfList(1)},
        {"new alarm, Escape", buttonTitled(QStringLiteral("+ Add Alarm")), [&] { press(Qt::Key_Escape); },
         buttonTitled(QStringLiteral("+ Add Alarm"))},
        {"editor's Snooze list, Escape twice", rowOfList(0), [&] {
             auto snoozeRow = [](QWidget* w) {
                 auto* c = qobject_cast<platform::TableViewCell*>(w);
                 return c && c->textLabel()->text() == QStringLiteral("Snooze");
             };
             ASSERT_TRUE(tabTo(snoozeRow));
             press(Qt::Key_Return);
             // The Snooze row pushes a list onto the editor's stack, and the first Escape pops
             // only that list.
             ASSERT_EQ(page()->openEditor()->navigationController()->viewControllers().size(), 2);
             press(Qt::Key_Escape);
             testsupport::flushEvents();
             EXPECT_TRUE(focus() && snoozeRow(focus())) << "back in the editor";
             // The second Escape closes the editor itself.
             press(Qt::Key_Escape);
         }, rowOfList(0)},
        {"editor's delete question, Escape twice", rowOfList(1), [&] {
             ASSERT_TRUE(tabTo(buttonTitled(QStringLiteral("Delete Alarm"))));
             press(Qt::Key_Return);
             ASSERT_EQ(platform::ActionSheet::visibleActionSheets().size(), 1);
             // Escape dismisses the sheet without deleting, and the focus returns to the button
             // that raised it.
             press(Qt::Key_Escape);
             EXPECT_TRUE(platform::ActionSheet::visibleActionSheets().isEmpty());
             EXPECT_TRUE(focus() && buttonTitled(QStringLiteral("Delete Alarm"))(focus())) << "back on the button that asked";
             press(Qt::Key_Escape);
         }, rowOfList(1)},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(tabTo(c.opener)) << c.name;
        press(Qt::Key_Return);
        ASSERT_TRUE(page()->openEditor()) << c.name;
        c.leave();
        // Flushes so the editor is gone and the focus has settled before it is checked.
        testsupport::flushEvents();
        EXPECT_FALSE(page()->openEditor()) << c.name;
        EXPECT_TRUE(focus() && c.expected(focus())) << c.name << ": focus on "
                                                    << (focus() ? focus()->metaObject()->className() : "nothing");
    }
}

} // namespace
