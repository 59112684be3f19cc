#include "ScreensFixture.h"

#include "Classes/AlarmModernSettingsViewController.h"
#include "engine/AppNotifications.h"
#include "engine/DateTimeFormatter.h"

#include "platform/foundation/NotificationCenter.h"

#include <QDir>
#include <QTest>

namespace {

class AlarmList : public ScreensTest {
protected:
    void SetUp() override
    {
        ScreensTest::SetUp();
        SettingsManager::updateSettingForKey(SETTING_BACKGROUND_ALARM_ALERT_SHOWN, QStringLiteral("1"));
        while (!am().allAlarms().isEmpty())
            am().deleteAlarmWithID(id(am().allAlarms().first()));
    }
    void TearDown() override
    {
        delete nav;
        ScreensTest::TearDown();
    }
    AlarmModernSettingsViewController* page()
    {
        if (!nav) {
            list = new AlarmModernSettingsViewController;
            nav = new platform::NavigationController(list);
            nav->view();
            nav->viewWillAppear(false);
            nav->viewDidAppear(false);
            list->tableView()->reloadData();
        }
        return list;
    }
    AlarmModernSettingsTableCell* row(int r)
    {
        return qobject_cast<AlarmModernSettingsTableCell*>(cell(page(), 0, r));
    }
    QStringList names() const
    {
        QStringList out;
        for (const auto& a : am().allAlarms())
            out << a->value(QStringLiteral("Name")).toString();
        return out;
    }

    QPointer<platform::NavigationController> nav;
    AlarmModernSettingsViewController* list = nullptr;
};

TEST_F(AlarmList, RowsShowEachAlarmAndTheSwitchRewritesItThroughTheFullUpdate)
{
    AlarmRow s = timed(QTime(6, 15), QStringLiteral("Early"), QStringLiteral("1111100"));
    s.snooze = 5;
    s.volume = 0.6f;
    const int early = id(add(s));
    add(timed(QTime(21, 0), QStringLiteral("Late")));
    ASSERT_EQ(page()->tableView()->numberOfRowsInSection(0), 2);
    EXPECT_EQ(page()->tableView()->rowHeight(), 92.0);

    AlarmModernSettingsTableCell* c = row(0);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->lblLine1()->text(), DateTimeFormatter::sharedInstance().getTimeStringPerCurrentSettingFromDate(QTime(6, 15)));
    EXPECT_EQ(c->lblLine2()->text(),
              QStringLiteral("Early, ") + am().getRemainingTimeOfAlarmToFire(am().getAlarmWithID(early)));
    EXPECT_EQ(c->lblLine3()->text(), AlarmsManager::getRepeatDaysDescriptionFromCode(QStringLiteral("1111100")));
    EXPECT_EQ(c->switchAlarmOnOff()->tag(), early);
    EXPECT_TRUE(c->switchAlarmOnOff()->isOn());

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
    page()->setEditing(true, false);
    EXPECT_TRUE(row(0)->switchAlarmOnOff()->isHidden());
    EXPECT_EQ(page()->tableViewEditingStyleForRowAtIndexPath(page()->tableView(), {0, 0}),
              platform::TableViewCell::EditingStyleDelete);

    page()->tableView()->userMoveRowAtIndexPath({0, 0}, {0, 2});
    EXPECT_EQ(names(), (QStringList{"B", "C", "A"}));
    EXPECT_EQ(rows(QStringLiteral("SELECT Name FROM Alarm ORDER BY rowid")), (QList<QStringList>{{"B"}, {"C"}, {"A"}}));
    page()->tableView()->userMoveRowAtIndexPath({0, 1}, {0, 1});
    EXPECT_EQ(names(), (QStringList{"B", "C", "A"}));

    page()->tableView()->userCommitDeleteAtIndexPath({0, 1});
    EXPECT_EQ(names(), (QStringList{"B", "A"}));
    EXPECT_EQ(page()->tableView()->numberOfRowsInSection(0), 2);
    EXPECT_EQ(rows(QStringLiteral("SELECT Name FROM Alarm ORDER BY rowid")), (QList<QStringList>{{"B"}, {"A"}}));

    page()->setEditing(false, false);
    EXPECT_FALSE(row(0)->switchAlarmOnOff()->isHidden());
    EXPECT_EQ(page()->tableViewEditingStyleForRowAtIndexPath(page()->tableView(), {0, 0}),
              platform::TableViewCell::EditingStyleNone) << "no swipe-to-delete outside edit mode";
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
    platform::View* shown = nav->view();
    shown->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(shown));
    // Where the first control on the row's right begins, in the row's points.
    auto linesEndBefore = [](AlarmModernSettingsTableCell* c, double controlsLeft) -> ::testing::AssertionResult {
        for (platform::Label* l : {c->lblLine1(), c->lblLine2(), c->lblLine3()}) {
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
    EXPECT_LT(c->lblLine2()->frame().width(), c->lblLine2()->textWidth()) << "the name is cut, with an ellipsis";

    page()->setEditing(true, false);
    c = row(0);
    EXPECT_TRUE(linesEndBefore(c, c->reorderControlRect().left()));
    QTest::mouseClick(c, Qt::LeftButton, {}, c->deleteControlRect().center().toPoint());
    ASSERT_TRUE(c->showsDeleteConfirmation());
    EXPECT_TRUE(linesEndBefore(c, c->deleteConfirmationRect().left()));
    EXPECT_TRUE(linesEndBefore(row(1), row(1)->reorderControlRect().left()));
    if (const QByteArray dir = qgetenv("ALARMCLOCK_SHOTS_DIR"); !dir.isEmpty())
        shown->grab().save(QDir(QString::fromLocal8Bit(dir)).filePath(QStringLiteral("alarm-list-edit-mode.png")));

    page()->setEditing(false, false);
    c = row(0);
    EXPECT_TRUE(linesEndBefore(c, c->switchAlarmOnOff()->frame().translated(c->contentView()->frame().topLeft()).left()));
}

TEST_F(AlarmList, TheEditorOpensForATappedRowOrANewAlarmAndTheListFollowsItsOutcome)
{
    const int a = id(add(timed(QTime(7, 0), QStringLiteral("A"))));
    page()->tableView()->userSelectRowAtIndexPath({0, 0});
    AlarmDetailViewController* e = page()->openEditor();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->alarmDetailVCMode(), 0);
    EXPECT_EQ(e->currentAlarmID(), a);
    e->didEndTextEditingWithText(QStringLiteral("Renamed"));
    e->btnSave_Tapped();
    testsupport::flushEvents();
    EXPECT_TRUE(row(0)->lblLine2()->text().startsWith(QStringLiteral("Renamed, ")));

    page()->btnAddAlarm_Tapped();
    e = page()->openEditor();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->alarmDetailVCMode(), 1);
    e->btnClose_Tapped();
    testsupport::flushEvents();
    EXPECT_EQ(page()->tableView()->numberOfRowsInSection(0), 1);

    page()->btnAddAlarm_Tapped();
    page()->openEditor()->btnSave_Tapped();
    testsupport::flushEvents();
    EXPECT_EQ(page()->tableView()->numberOfRowsInSection(0), 2);
    EXPECT_EQ(storedAlarmCount(), 2);
}

TEST_F(AlarmList, TheBackgroundAlarmWarningShowsOnceEverAndOnlyForZero)
{
    SettingsManager::updateSettingForKey(SETTING_BACKGROUND_ALARM_ALERT_SHOWN, QStringLiteral("0"));
    page();
    ASSERT_EQ(platform::AlertView::visibleAlerts().size(), 1);
    EXPECT_EQ(platform::AlertView::visibleAlerts().first()->title(), QStringLiteral("Important!"));
    EXPECT_EQ(SettingsManager::getSettingForKey(SETTING_BACKGROUND_ALARM_ALERT_SHOWN), QStringLiteral("1"));
    platform::AlertView::visibleAlerts().first()->dismissWithClickedButtonIndex(0);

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
    platform::NotificationCenter::defaultCenter().addObserver(
        this, NOTIFICATION_CLOSE_SETTINGS_WINDOW, [&](const platform::Notification&) { ++closes; });
    page();
    page()->navigationItem()->leftBarButtonItem()->trigger();
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(page()->navigationItem()->leftBarButtonItem()->title(), QStringLiteral("Close"));
}

} // namespace
