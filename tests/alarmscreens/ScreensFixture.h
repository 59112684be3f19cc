/*
 * A base fixture for screen tests: it turns animations off around the app launch and removes any
 * alerts and action sheets left on screen. It also offers helpers that answer the single action
 * sheet, read table cells after scrolling them into view, and count stored alarms. EditorOutcome
 * records how an alarm editor closed.
 */
#pragma once
#include "tests/alarms/AlarmsFixture.h"

#include "Classes/AlarmDetailViewController.h"

#include "platform/ui/ActionSheet.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/View.h"

// A launched app on a fresh store with animations off, and helpers that
// work the screens as a user would.
class ScreensTest : public AlarmsTest {
protected:
    void SetUp() override
    {
        // Animations are turned off before the base SetUp and back on only after the base
        // TearDown, so the whole launch and test run without animation.
        platform::View::setAnimationsEnabled(false);
        AlarmsTest::SetUp();
        // Alerts still visible after launch are deleted, so each test starts with none on screen.
        for (platform::AlertView* a : platform::AlertView::visibleAlerts())
            delete a;
    }
    void TearDown() override
    {
        for (platform::AlertView* a : platform::AlertView::visibleAlerts())
            delete a;
        for (platform::ActionSheet* s : platform::ActionSheet::visibleActionSheets())
            delete s;
        AlarmsTest::TearDown();
        platform::View::setAnimationsEnabled(true);
    }

    // Answers the one action sheet on screen.
    static void answerSheet(int buttonIndex)
    {
        const auto sheets = platform::ActionSheet::visibleActionSheets();
        // With zero sheets or several, the assertion fails the test and returns without answering
        // any sheet.
        ASSERT_EQ(sheets.size(), 1);
        sheets.first()->dismissWithClickedButtonIndex(buttonIndex);
    }

    static platform::TableViewCell* cell(platform::TableViewController* c, int section, int row)
    {
        platform::TableView* t = c->tableView();
        // The row is scrolled into view before its cell is requested.
        t->scrollToRowAtIndexPath({section, row}, false);
        return t->cellForRowAtIndexPath({section, row});
    }
    static QString detail(platform::TableViewController* c, int section, int row)
    {
        platform::TableViewCell* cl = cell(c, section, row);
        // Returns an empty string when there is no cell or the cell has no detail label.
        return cl && cl->detailTextLabel() ? cl->detailTextLabel()->text() : QString();
    }

    // Counts the rows of the Alarm table in the store directly with SQL.
    int storedAlarmCount() const { return int(rows(QStringLiteral("SELECT COUNT(*) FROM Alarm")).value(0).value(0).toInt()); }
};

// Records how an editor closed.
struct EditorOutcome : AlarmDetailViewControllerDelegate {
    // Each close is appended in order, so a test can check both how many closes happened and what
    // each one reported.
    void willCloseWithSaveStatus(bool saved) override { savedStatus << saved; }
    void willCloseWithAlarmDeleted(int alarmID) override { deleted << alarmID; }
    QList<bool> savedStatus;
    QList<int> deleted;
};
