/*
 * Drives an alarm editor as a user would, through the callbacks its pickers, text field, switches
 * and buttons call and through row selections on its table, then checks three things: the working
 * copy it exposes, the detail text its rows show, and what reached the alarm manager and the SQL
 * tables. The fixture presents each editor in its own navigation controller over a host view
 * controller, so a closed editor shows up as a host with nothing presented. An EditorOutcome
 * delegate records what the editor reported as saved or deleted. The clock, the manager accessor
 * am() and helpers such as add, detail, cell, rows and answerSheet come from the shared
 * ScreensTest fixture.
 */
#include "ScreensFixture.h"

#include "Classes/AlarmDetailViewController.h"
#include "engine/DateTimeFormatter.h"

#include "platform/ui/Switch.h"

#include "tests/settings/UiTestSupport.h"

namespace {

// Adds an editor opener to the shared fixture, plus the host, navigation controller and outcome
// recorder that tests inspect once the editor has closed.
class AlarmEditor : public ScreensTest {
protected:
    // An editor in its own navigation controller, presented over a host
    // screen, as the alarm list shows it.
    AlarmDetailViewController* open(int mode, int alarmID = -1)
    {
        auto* editor = new AlarmDetailViewController;
        editor->setAlarmDetailVCMode(mode);
        // Only edit mode takes an ID. A new alarm keeps the editor's own starting ID, which the
        // first test expects to be -1.
        if (mode == AlarmDetailViewController::ModeEdit)
            editor->setCurrentAlarmID(alarmID);
        // The recorder is a fixture member, so tests can still read it after the editor has been
        // dismissed.
        editor->setDelegate(&outcome);
        nav = new platform::NavigationController(editor);
        host.presentViewController(nav, false);
        // Lets queued events run so the presented editor is set up before the test reads from it.
        testsupport::flushEvents();
        return editor;
    }
    // Save, Cancel and a confirmed Delete are each expected to dismiss the editor, which leaves
    // the host presenting nothing.
    bool isOpen() const { return host.presentedViewController() != nullptr; }

    platform::ViewController host;
    // A QPointer, so it reads as null once the navigation controller is destroyed instead of
    // dangling.
    QPointer<platform::NavigationController> nav;
    EditorOutcome outcome;
};

TEST_F(AlarmEditor, ANewAlarmStartsFromTheDefaultsFiveMinutesAheadAndSaveAddsIt)
{
    // At 7:58:40 a new alarm is five minutes ahead with the seconds dropped: 7:58:40 plus 5
    // minutes is 8:03:40, which becomes 8:03.
    clock.set(monday(7, 58, 40));
    // Writing distinct values into the defaults record lets the checks below tell that each
    // optional field of the new alarm was read from it.
    const platform::ManagedObjectPtr d = am().defaultAlarmSettings();
    ASSERT_TRUE(d);
    d->setValue(QStringLiteral("Volume"), 0.4);
    d->setValue(QStringLiteral("SnoozeMins"), 7);
    d->setValue(QStringLiteral("ShouldVibrate"), true);
    d->setValue(QStringLiteral("AutoSnoozeSecs"), 30);
    d->setValue(QStringLiteral("AutoSnoozeTotalTimes"), 3);
    d->setValue(QStringLiteral("SoundFadeInMins"), 2);
    const int before = int(am().allAlarms().size());

    AlarmDetailViewController* e = open(AlarmDetailViewController::ModeNew);
    EXPECT_EQ(e->currentAlarmID(), -1);
    EXPECT_TRUE(e->currentAlarmEnabled());
    EXPECT_EQ(e->currentAlarmTime(), QTime(8, 3));
    EXPECT_EQ(e->currentAlarmName(), QStringLiteral("Alarm"));
    // Seven flags, one per day from Monday to Sunday. All zeros is a one-off alarm, and the Repeat
    // row shows it as Never Repeat.
    EXPECT_EQ(e->currentAlarmRepeatDays(), QStringLiteral("0000000"));
    EXPECT_EQ(e->currentAlarmSound(), QStringLiteral("Classic"));
    EXPECT_EQ(e->currentAlarmSelectedSoundType(), 1);
    EXPECT_TRUE(e->currentAlarmMusic().isEmpty());
    EXPECT_FLOAT_EQ(e->currentAlarmVolume(), 0.4f);
    EXPECT_EQ(e->currentAlarmSnoozeMins(), 7);
    EXPECT_TRUE(e->currentAlarmVibrate());
    EXPECT_EQ(e->currentAlarmAutoSnoozeSeconds(), 30);
    EXPECT_EQ(e->currentAlarmAutoSnoozeTotalTimes(), 3);
    EXPECT_EQ(e->currentAlarmSoundFadeInMins(), 2);

    // An alarm opened for editing shows four sections, as the edit tests check.
    EXPECT_EQ(e->tableView()->numberOfSections(), 3) << "no delete section for a new alarm";
    // detail(section, row) reads a row's detail text. The time goes through the shared formatter,
    // so the expectation makes the same call rather than using a fixed string.
    EXPECT_EQ(detail(e, 1, 0), DateTimeFormatter::sharedInstance().getTimeStringPerCurrentSettingFromDate(QTime(8, 3)));
    EXPECT_EQ(detail(e, 1, 2), QStringLiteral("Never Repeat"));
    EXPECT_EQ(detail(e, 1, 3), QStringLiteral("Classic"));
    // Row 5 of section 2 shows the auto-snooze count, 3, with its unit.
    EXPECT_EQ(detail(e, 2, 5), QStringLiteral("3 Times"));

    // Save reports true to the delegate once, closes the editor and appends the new alarm to the
    // manager's list and to the store.
    e->btnSave_Tapped();
    EXPECT_EQ(outcome.savedStatus, QList<bool>{true});
    EXPECT_FALSE(isOpen());
    ASSERT_EQ(am().allAlarms().size(), before + 1);
    // Counts rows in the database, so the check covers what was written and not only the in-memory
    // list.
    EXPECT_EQ(storedAlarmCount(), before + 1);
    const auto added = am().allAlarms().last();
    EXPECT_EQ(v(added, "Name").toString(), QStringLiteral("Alarm"));
    EXPECT_EQ(v(added, "Time").toTime(), QTime(8, 3));
    EXPECT_EQ(v(added, "SnoozeMins").toInt(), 7);
}

TEST_F(AlarmEditor, CancelWritesNothingAndTellsTheListNothingWasSaved)
{
    const int before = int(am().allAlarms().size());
    AlarmDetailViewController* e = open(AlarmDetailViewController::ModeNew);
    // The new name lives only in the working copy, so cancelling must drop it along with the whole
    // new alarm.
    e->didEndTextEditingWithText(QStringLiteral("Never saved"));
    e->btnClose_Tapped();
    // A single false tells the list that nothing changed.
    EXPECT_EQ(outcome.savedStatus, QList<bool>{false});
    EXPECT_FALSE(isOpen());
    EXPECT_EQ(am().allAlarms().size(), before);
    EXPECT_EQ(storedAlarmCount(), before);
}

TEST_F(AlarmEditor, PickerResultsReachTheWorkingCopyAndSaveWritesThemToTheStore)
{
    // add() with no settings stores an alarm named Wake at 7:30, as the checks below read back.
    const int id = AlarmsTest::id(add());
    AlarmDetailViewController* e = open(AlarmDetailViewController::ModeEdit, id);
    EXPECT_EQ(e->currentAlarmName(), QStringLiteral("Wake"));
    EXPECT_EQ(e->currentAlarmTime(), QTime(7, 30));
    EXPECT_EQ(e->tableView()->numberOfSections(), 4);

    e->didEndTextEditingWithText(QStringLiteral("Gym"));
    // Days are Monday first: picking Monday and Sunday gives "1000001", shown as "Mon Sun".
    e->didSelectItems({true, false, false, false, false, false, true});
    EXPECT_EQ(e->currentAlarmRepeatDays(), QStringLiteral("1000001"));
    EXPECT_EQ(detail(e, 1, 2), QStringLiteral("Mon Sun"));
    // Clearing every day goes back to all zeros. The last pick, Wednesday and Friday, is what Save
    // writes, as "0010100".
    e->didSelectItems(QList<bool>(7, false));
    EXPECT_EQ(e->currentAlarmRepeatDays(), QStringLiteral("0000000"));
    e->didSelectItems({false, false, true, false, true, false, false});

    // Option lists by tag; an unknown tag changes nothing.
    struct Case { int tag; QString text; };
    // The same index path is passed each time, and the tag alone picks the field. Tag 0 is snooze
    // minutes, 1 is fade-in, 4 is auto-snooze seconds and 5 is the auto-snooze count. The text is
    // turned into the stored number, and "Disable" for fade-in becomes -1. Tag 9 matches no field,
    // so its "99 minutes" leaves snooze at 15.
    for (const Case& c : {Case{0, QStringLiteral("15 minutes")}, Case{1, QStringLiteral("Disable")},
                          Case{4, QStringLiteral("60 seconds")}, Case{5, QStringLiteral("4 Times")},
                          Case{9, QStringLiteral("99 minutes")}})
        e->didSelectRowAtIndexPath({2, 0}, c.text, c.tag);
    EXPECT_EQ(e->currentAlarmSnoozeMins(), 15);
    EXPECT_EQ(e->currentAlarmSoundFadeInMins(), -1);
    EXPECT_EQ(e->currentAlarmAutoSnoozeSeconds(), 60);
    EXPECT_EQ(e->currentAlarmAutoSnoozeTotalTimes(), 4);
    // Row 3 of section 2 shows the snooze choice as it was picked.
    EXPECT_EQ(detail(e, 2, 3), QStringLiteral("15 minutes"));

    // Type 2 is library music: the Sound row reads "iPod Music", Music keeps the ID list "11,22",
    // and the last flag is stored as ShuffleiPodMusic.
    e->didSelectMusicType(2, QStringLiteral("Cuckoo"), QStringLiteral("11,22"), true);
    EXPECT_EQ(detail(e, 1, 3), QStringLiteral("iPod Music"));
    e->sliderVolume_ValueChanged(0.25f);
    e->vibrationSwitch_ValueChanged(true);

    e->btnSave_Tapped();
    EXPECT_EQ(outcome.savedStatus, QList<bool>{true});
    const auto a = am().getAlarmWithID(id);
    EXPECT_EQ(v(a, "Name").toString(), QStringLiteral("Gym"));
    EXPECT_EQ(v(a, "RepeatDays").toString(), QStringLiteral("0010100"));
    EXPECT_EQ(v(a, "SelectedSoundType").toInt(), 2);
    EXPECT_EQ(v(a, "Music").toString(), QStringLiteral("11,22"));
    EXPECT_TRUE(v(a, "ShuffleiPodMusic").toBool());
    EXPECT_FLOAT_EQ(v(a, "Volume").toFloat(), 0.25f);
    // Read straight from SQL to cover what was written, not just the in-memory alarm. Booleans
    // come back as "1", and a disabled fade-in comes back as "-1".
    EXPECT_EQ(rows(QStringLiteral("SELECT Name, RepeatDays, SnoozeMins, AutoSnoozeSecs, AutoSnoozeTotalTimes, "
                                  "SoundFadeInMins, ShouldVibrate FROM Alarm WHERE ID = %1").arg(id)),
              (QList<QStringList>{{"Gym", "0010100", "15", "60", "4", "-1", "1"}}));
}

TEST_F(AlarmEditor, PickingATimeSwitchesTheAlarmOn)
{
    AlarmRow s;
    s.enabled = false;
    const int id = AlarmsTest::id(add(s));
    AlarmDetailViewController* e = open(AlarmDetailViewController::ModeEdit, id);
    ASSERT_TRUE(cell(e, 0, 0));
    ASSERT_TRUE(e->switchCtrlAlarmEnabled());
    EXPECT_FALSE(e->switchCtrlAlarmEnabled()->isOn());

    // Picking a time turns an alarm that was off back on, in both the working copy and its switch.
    // Only hours and minutes are kept, so 6:45:33 becomes 6:45 and the date is ignored.
    e->didEndPickingTime(QDateTime(QDate(2024, 6, 3), QTime(6, 45, 33)));
    EXPECT_EQ(e->currentAlarmTime(), QTime(6, 45)) << "seconds dropped";
    EXPECT_TRUE(e->currentAlarmEnabled());
    ASSERT_TRUE(cell(e, 0, 0));
    EXPECT_TRUE(e->switchCtrlAlarmEnabled()->isOn());
    e->btnSave_Tapped();
    // Both the enabled flag and the trimmed time must survive Save.
    EXPECT_TRUE(v(am().getAlarmWithID(id), "IsEnabled").toBool());
    EXPECT_EQ(v(am().getAlarmWithID(id), "Time").toTime(), QTime(6, 45));
}

TEST_F(AlarmEditor, ChoiceListsOfferTheOptionTablesWithTheCurrentValueMarked)
{
    AlarmRow s;
    s.snooze = 13; // in no option table
    s.autoSnoozeSecs = -1;
    s.repeat = QStringLiteral("0100001");
    const int id = AlarmsTest::id(add(s));
    AlarmDetailViewController* e = open(AlarmDetailViewController::ModeEdit, id);

    // Opening a choice row records an OptionListRequest instead of checking a pushed screen. Each
    // row carries the tag that didSelectRowAtIndexPath later expects for the same field.
    e->tableView()->userSelectRowAtIndexPath({2, AlarmDetailViewController::RowSnooze});
    OptionListRequest r = e->lastOptionListRequest();
    EXPECT_EQ(r.kind, OptionListRequest::SingleChoice);
    EXPECT_EQ(r.title, QStringLiteral("Snooze"));
    EXPECT_EQ(r.tag, 0);
    EXPECT_EQ(r.selectedIndex, -1) << "a stored value outside the list marks no row";
    ASSERT_EQ(r.items.size(), am().allSnoozeIntervals().size());
    EXPECT_EQ(r.items.first(), AlarmsManager::getSnoozeDescriptionFromMins(am().allSnoozeIntervals().first()));

    e->tableView()->userSelectRowAtIndexPath({2, AlarmDetailViewController::RowAutoSnooze});
    r = e->lastOptionListRequest();
    EXPECT_EQ(r.tag, 4);
    // -1 is an entry in the auto-snooze table, so the stored -1 marks that entry's position.
    EXPECT_EQ(r.selectedIndex, am().allAutoSnoozeIntervals().indexOf(-1));
    EXPECT_GE(r.selectedIndex, 0);

    e->tableView()->userSelectRowAtIndexPath({2, AlarmDetailViewController::RowSoundFadeIn});
    EXPECT_EQ(e->lastOptionListRequest().tag, 1);
    e->tableView()->userSelectRowAtIndexPath({2, AlarmDetailViewController::RowAutoSnoozeCount});
    EXPECT_EQ(e->lastOptionListRequest().tag, 5);

    // Repeat is a multiple-choice list of seven "Every <day>" items with Sunday last, so "0100001"
    // marks Tuesday and Sunday.
    e->tableView()->userSelectRowAtIndexPath({1, AlarmDetailViewController::RowRepeat});
    r = e->lastOptionListRequest();
    EXPECT_EQ(r.kind, OptionListRequest::MultipleChoice);
    EXPECT_EQ(r.title, QStringLiteral("Repeat"));
    EXPECT_EQ(r.items.value(6), QStringLiteral("Every Sunday"));
    EXPECT_EQ(r.selectionState, (QList<bool>{false, true, false, false, false, false, true}));
}

TEST_F(AlarmEditor, SaveAsDefaultWritesTheDefaultsOnlyWhenConfirmed)
{
    const int id = AlarmsTest::id(add());
    AlarmDetailViewController* e = open(AlarmDetailViewController::ModeEdit, id);
    // Snooze 20, volume 0.3 and a new name are held only in the working copy. Save As Default
    // takes the settings, and the name must never reach the alarm.
    e->didSelectRowAtIndexPath({2, 3}, QStringLiteral("20 minutes"), 0);
    e->sliderVolume_ValueChanged(0.3f);
    e->didEndTextEditingWithText(QStringLiteral("Unsaved name"));
    const QString defaultsSql = QStringLiteral("SELECT SnoozeMins, Volume FROM DefaultAlarmSettings");
    // A snapshot that shows the cancelled sheet wrote nothing.
    const auto defaultsBefore = rows(defaultsSql);

    e->tableView()->userSelectRowAtIndexPath({2, AlarmDetailViewController::RowSaveAsDefault});
    answerSheet(1); // Cancel
    EXPECT_EQ(rows(defaultsSql), defaultsBefore);

    e->tableView()->userSelectRowAtIndexPath({2, AlarmDetailViewController::RowSaveAsDefault});
    ASSERT_EQ(platform::ActionSheet::visibleActionSheets().size(), 1);
    EXPECT_EQ(platform::ActionSheet::visibleActionSheets().first()->buttonTitles(),
              (QStringList{QStringLiteral("Save As Default"), QStringLiteral("Cancel")}));
    // Button 0, Save As Default, writes the working copy's settings to the single defaults row.
    // Volume is compared with a tolerance because it is stored as a floating-point value.
    answerSheet(0);
    const auto stored = rows(defaultsSql);
    ASSERT_EQ(stored.size(), 1);
    EXPECT_EQ(stored[0][0], QStringLiteral("20"));
    EXPECT_NEAR(stored[0][1].toDouble(), 0.3, 1e-6);
    EXPECT_TRUE(isOpen()) << "the editor stays open";
    EXPECT_EQ(v(am().getAlarmWithID(id), "Name").toString(), QStringLiteral("Wake")) << "the alarm is not saved";
    EXPECT_TRUE(outcome.savedStatus.isEmpty());
}

TEST_F(AlarmEditor, DeletingAfterConfirmationTellsTheListAndCloses)
{
    const int keep = AlarmsTest::id(add());
    // A second alarm shows that deletion removes only the one being edited.
    const int gone = AlarmsTest::id(add(timed(QTime(9, 0), QStringLiteral("Gone"))));
    AlarmDetailViewController* e = open(AlarmDetailViewController::ModeEdit, gone);

    // Delete first raises a confirmation sheet. Cancel, button 1, leaves both the alarm and the
    // editor in place.
    e->btnAlarmDelete_Tapped();
    ASSERT_EQ(platform::ActionSheet::visibleActionSheets().size(), 1);
    EXPECT_EQ(platform::ActionSheet::visibleActionSheets().first()->title(), QStringLiteral("Confirm Alarm Deletion"));
    answerSheet(1); // Cancel
    EXPECT_TRUE(am().getAlarmWithID(gone));
    EXPECT_TRUE(isOpen());

    e->btnAlarmDelete_Tapped();
    // Button 0 confirms the deletion: the delegate gets the ID, the alarm leaves both the manager
    // and the table, and the editor closes.
    answerSheet(0);
    EXPECT_EQ(outcome.deleted, QList<int>{gone});
    EXPECT_FALSE(am().getAlarmWithID(gone));
    EXPECT_TRUE(am().getAlarmWithID(keep));
    EXPECT_EQ(rows(QStringLiteral("SELECT COUNT(*) FROM Alarm WHERE ID = %1").arg(gone))[0][0], QStringLiteral("0"));
    EXPECT_FALSE(isOpen());
}

TEST_F(AlarmEditor, RowsOpenTheirScreensOnTheNavigationStack)
{
    const int id = AlarmsTest::id(add());
    AlarmDetailViewController* e = open(AlarmDetailViewController::ModeEdit, id);
    struct Case { int row; const char* className; };
    for (const Case& c : {Case{AlarmDetailViewController::RowTime, "TimePickerViewController"},
                          Case{AlarmDetailViewController::RowName, "TextEditViewController"},
                          Case{AlarmDetailViewController::RowSound, "AlarmMusicSelectorViewController"}}) {
        // Each section-1 row pushes its screen onto the editor's own stack, making it two deep.
        // Popping without animation and then flushing brings the editor back before the next case.
        e->tableView()->userSelectRowAtIndexPath({1, c.row});
        ASSERT_EQ(nav->viewControllers().size(), 2) << c.className;
        EXPECT_STREQ(nav->topViewController()->metaObject()->className(), c.className);
        nav->popViewControllerAnimated(false);
        testsupport::flushEvents();
    }
    // Each screen handed its value back on the way out: nothing changed.
    EXPECT_EQ(e->currentAlarmName(), QStringLiteral("Wake"));
    EXPECT_EQ(e->currentAlarmTime(), QTime(7, 30));
    EXPECT_EQ(e->currentAlarmSound(), QStringLiteral("Classic"));
    EXPECT_EQ(e->currentAlarmSelectedSoundType(), 1);
}

TEST_F(AlarmEditor, RowsReadWholeAfterComingBackFromASubPage)
{
    const int id = AlarmsTest::id(add());
    AlarmDetailViewController* e = open(AlarmDetailViewController::ModeEdit, id);
    // A fixed 320×480 size makes the layout, and the scrolling below, the same on every run.
    nav->view()->resize(320, 480);
    for (const platform::IndexPath& sub : {platform::IndexPath{2, AlarmDetailViewController::RowSnooze},
                                           platform::IndexPath{1, AlarmDetailViewController::RowSound}}) {
        e->tableView()->userSelectRowAtIndexPath(sub);
        ASSERT_EQ(nav->viewControllers().size(), 2);
        nav->popViewControllerAnimated(false);
        testsupport::flushEvents();
        platform::TableView* tv = e->tableView();
        // Every row, reached by scrolling, as a person reads the form.
        for (double y = 0; y <= tv->contentSize().height(); y += 40) {
            tv->setContentOffset(QPointF(0, y));
            for (platform::TableViewCell* cell : tv->visibleCells())
                ASSERT_TRUE(uitest::labelsWhole(cell)) << "at offset " << y;
        }
        // Back to the top, so the next sub-page is opened from the same starting place.
        tv->setContentOffset(QPointF(0, 0));
    }
}

} // namespace

namespace {

TEST_F(AlarmEditor, ChoiceListsOpenOnTheStackAndTheirPicksReachTheForm)
{
    AlarmRow s;
    s.repeat = QStringLiteral("0000000");
    const int id = AlarmsTest::id(add(s));
    AlarmDetailViewController* e = open(AlarmDetailViewController::ModeEdit, id);

    e->tableView()->userSelectRowAtIndexPath({2, AlarmDetailViewController::RowSnooze});
    // The snooze row pushes a single-choice list. Picking the row at the 15-minute index and then
    // popping hands 15 back to the form.
    auto* single = qobject_cast<OptionSelectionViewController*>(nav->topViewController());
    ASSERT_NE(single, nullptr);
    const int fifteen = am().allSnoozeIntervals().indexOf(15);
    single->tableView()->userSelectRowAtIndexPath({0, fifteen});
    nav->popViewControllerAnimated(false);
    testsupport::flushEvents();
    EXPECT_EQ(e->currentAlarmSnoozeMins(), 15);

    e->tableView()->userSelectRowAtIndexPath({1, AlarmDetailViewController::RowRepeat});
    auto* multiple = qobject_cast<MultipleOptionSelectionViewController*>(nav->topViewController());
    ASSERT_NE(multiple, nullptr);
    // Rows 0 and 6, Monday and Sunday, turn on from an alarm with no days, which gives "1000001".
    multiple->tableView()->userSelectRowAtIndexPath({0, 0});
    multiple->tableView()->userSelectRowAtIndexPath({0, 6});
    nav->popViewControllerAnimated(false);
    testsupport::flushEvents();
    EXPECT_EQ(e->currentAlarmRepeatDays(), QStringLiteral("1000001"));
}

} // namespace
