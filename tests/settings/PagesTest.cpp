/*
 * Drives the real settings pages through the SettingsTest fixture. A test calls launch, seeds
 * stored values with SettingsManager, then calls openWindow to build the tabbed pages, and reads
 * results back with setting(). Rows are reached through cellAt, which scrolls before asking for a
 * cell, so rows low on a page can still be read. The tests cover switches writing their keys,
 * option lists opened from rows and the values they store, the weather switch waiting for a
 * location answer, and the help page's layout and its links, which a UrlOpener handler records.
 */
#include "SettingsFixture.h"

#include "Classes/ClockSettingsViewController.h"
#include "Classes/HelpSettingsViewController.h"
#include "Classes/MiscSettingsViewController.h"
#include "Classes/OptionSelectionViewController.h"
#include "Classes/WeatherSettingsViewController.h"

#include "platform/ui/Switch.h"
#include "platform/foundation/UrlOpener.h"

using platform::IndexPath;
using platform::Switch;
using platform::TableViewCell;

namespace {

// The cell of a row, scrolled into view first.
TableViewCell* cellAt(platform::TableView* tv, const IndexPath& ip)
{
    // Scrolling without animation ends at once, so the next call can return the cell even for a
    // row that was below the visible area.
    tv->scrollToRowAtIndexPath(ip, false);
    return tv->cellForRowAtIndexPath(ip);
}

Switch* switchAt(platform::TableView* tv, int row)
{
    TableViewCell* cell = cellAt(tv, {0, row});
    // Null when the row gives no cell or its accessory is not a Switch, so callers ASSERT before
    // using it.
    return cell ? qobject_cast<Switch*>(cell->accessoryView()) : nullptr;
}

QStringList rowTexts(platform::TableView* tv)
{
    // Section 0's row titles in order, so a whole page's row set can be compared in one check.
    QStringList l;
    for (int r = 0; r < tv->numberOfRowsInSection(0); ++r)
        l << cellAt(tv, {0, r})->textLabel()->text();
    return l;
}

} // namespace

// ------------------------------------------------------------------ clock

TEST_F(SettingsTest, ClockPageSwitchesFacesAndWritesEachSwitchUnderItsTagsKey)
{
    launch();
    // Seeded between launch and openWindow so the page reads these values when it is built.
    SettingsManager::updateSettingForKey(SETTING_CLOCK_CURRENT_CLOCK_TYPE, CLOCK_TYPE_FLIP);
    SettingsManager::updateSettingForKey(SETTING_CLOCK_LCD_COLOR, "Green LCD");
    openWindow();
    auto* clockPage = page<ClockSettingsViewController>(0);
    platform::TableView* tv = clockPage->tableView();
    EXPECT_EQ(rowTexts(tv), (QStringList{"Show Date", "24-Hour Format"}));
    EXPECT_EQ(tv->rectForHeaderInSection(0).height() > 0, true);

    // Flip is already the stored face, so its button leaves the two Flip rows as they are.
    clockPage->btnFlipClock()->sendActionsForControlEvents(platform::Button::TouchUpInside);
    EXPECT_EQ(tv->numberOfRowsInSection(0), 2) << "the current face's button changes nothing";

    // Switching faces stores LCD and rebuilds the list into six LCD rows, the first showing the
    // stored colour text.
    clockPage->btnLCDClock()->sendActionsForControlEvents(platform::Button::TouchUpInside);
    EXPECT_EQ(setting(SETTING_CLOCK_CURRENT_CLOCK_TYPE), CLOCK_TYPE_LCD);
    EXPECT_EQ(rowTexts(tv), (QStringList{"LCD Color", "Show Seconds", "Show Day", "24-Hour Format", "Show Next Alarm", "Vertical Mode"}));
    EXPECT_EQ(cellAt(tv, {0, 0})->detailTextLabel()->text(), "Green LCD");
    EXPECT_EQ(cellAt(tv, {0, 0})->accessoryType(), TableViewCell::AccessoryDisclosureIndicator);

    struct Row {
        int row;
        QString key;
    };
    // Each switch row is paired with the key it must write. Toggling twice checks both directions,
    // and the first check ties the starting state to a stored "1".
    for (const Row& r : {Row{1, SETTING_CLOCK_LCD_SHOW_SECONDS}, Row{2, SETTING_CLOCK_LCD_SHOW_WEEKDAY},
                         Row{3, SETTING_CLOCK_LCD_24_HOUR_FORMAT}, Row{4, SETTING_CLOCK_LCD_SHOW_NEXT_ALARM},
                         Row{5, SETTING_CLOCK_LCD_VERTICAL_MODE}}) {
        SCOPED_TRACE(r.key.toStdString());
        Switch* sw = switchAt(tv, r.row);
        ASSERT_NE(sw, nullptr);
        const bool was = sw->isOn();
        EXPECT_EQ(was, setting(r.key) == "1");
        sw->toggleByUser();
        EXPECT_EQ(setting(r.key), was ? "0" : "1");
        sw->toggleByUser();
        EXPECT_EQ(setting(r.key), was ? "1" : "0");
    }
    // The last LCD switch carries tag 7, the number the test name ties to the key each switch
    // writes.
    EXPECT_EQ(switchAt(tv, 5)->tag(), 7);
}

TEST_F(SettingsTest, ClockColourListMarksTheShownColourAndStoresTheChosenText)
{
    launch();
    SettingsManager::updateSettingForKey(SETTING_CLOCK_CURRENT_CLOCK_TYPE, CLOCK_TYPE_LCD);
    // A colour text that lcdColors does not contain: the page still shows it, but the list opens
    // on index 0.
    SettingsManager::updateSettingForKey(SETTING_CLOCK_LCD_COLOR, "Purple LCD");
    openWindow();
    auto* clockPage = page<ClockSettingsViewController>(0);
    platform::TableView* tv = clockPage->tableView();
    EXPECT_EQ(cellAt(tv, {0, 0})->detailTextLabel()->text(), "Purple LCD") << "shown as stored";
    // Tapping the colour row pushes the option list and leaves no row selected.
    tv->userSelectRowAtIndexPath({0, 0});
    auto* list = qobject_cast<OptionSelectionViewController*>(nav()->topViewController());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->title, "LCD Clock Color");
    EXPECT_EQ(list->allItems, ClockSettingsViewController::lcdColors());
    EXPECT_EQ(list->selectedIndex, 0) << "an unknown colour opens with Blue marked";
    EXPECT_FALSE(tv->indexPathForSelectedRow());

    // Choosing row 5 stores that row's text, Red LCD, rather than an index; the list stays open
    // until it is popped.
    list->tableView()->userSelectRowAtIndexPath({0, 5});
    EXPECT_EQ(setting(SETTING_CLOCK_LCD_COLOR), "Red LCD");
    nav()->popViewControllerAnimated(true);
    EXPECT_EQ(cellAt(tv, {0, 0})->detailTextLabel()->text(), "Red LCD");
    // Reopening builds a new list whose selectedIndex is found from the stored text, 5 this time.
    tv->userSelectRowAtIndexPath({0, 0});
    list = qobject_cast<OptionSelectionViewController*>(nav()->topViewController());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->selectedIndex, 5);
}

TEST_F(SettingsTest, ClockPageWithAnUnknownFaceShowsOneBlankRowUntilAButtonIsTapped)
{
    launch();
    // A stored face value the page matches to no face, which leaves a single row with empty text.
    SettingsManager::updateSettingForKey(SETTING_CLOCK_CURRENT_CLOCK_TYPE, "clock_type_lcd");
    openWindow();
    auto* clockPage = page<ClockSettingsViewController>(0);
    EXPECT_EQ(rowTexts(clockPage->tableView()), QStringList{""});
    // A face button stores a known face and rebuilds the rows for it.
    clockPage->btnFlipClock()->sendActionsForControlEvents(platform::Button::TouchUpInside);
    EXPECT_EQ(setting(SETTING_CLOCK_CURRENT_CLOCK_TYPE), CLOCK_TYPE_FLIP);
    EXPECT_EQ(rowTexts(clockPage->tableView()), (QStringList{"Show Date", "24-Hour Format"}));
}

// ------------------------------------------------------------------ weather

TEST_F(SettingsTest, WeatherSwitchStoresOnOnlyAfterLocationIsAllowed)
{
    launch();
    SettingsManager::updateSettingForKey(SETTING_WEATHER_SHOW_WEATHER, "0");
    // With Fahrenheit stored, segment 1 starts selected.
    SettingsManager::updateSettingForKey(SETTING_WEATHER_CELCIUS_FAHRENHEIT, "FAHRENHEIT");
    openWindow();
    selectTab(2);
    auto* weather = page<WeatherSettingsViewController>(2);
    EXPECT_EQ(weather->segTemperatureScale()->selectedSegmentIndex(), 1);
    // A user choice of segment 0 stores CELCIUS, the spelling the key uses.
    weather->segTemperatureScale()->selectSegmentByUser(0);
    EXPECT_EQ(setting(SETTING_WEATHER_CELCIUS_FAHRENHEIT), "CELCIUS");

    Switch* sw = switchAt(weather->tableView(), 0);
    ASSERT_EQ(sw, weather->switchWeather());
    LocationServiceDetector* detector = LocationServiceDetector::sharedInstance();
    // Turning the switch on makes the page the shared detector's delegate. The switch shows on,
    // but nothing is stored until an answer comes.
    sw->toggleByUser();
    EXPECT_EQ(detector->delegate(), weather);
    EXPECT_EQ(setting(SETTING_WEATHER_SHOW_WEATHER), "0") << "nothing stored while the test runs";
    EXPECT_TRUE(sw->isOn());
    detector->setDelegate(nullptr); // the answer comes from here instead
    // A granted answer stores "1" and raises no alert.
    weather->wasLocationServiceGranted(true);
    EXPECT_EQ(setting(SETTING_WEATHER_SHOW_WEATHER), "1");
    EXPECT_TRUE(platform::AlertView::visibleAlerts().isEmpty());

    // Turning it off stores "0" at once, without asking about location.
    sw->toggleByUser();
    EXPECT_EQ(setting(SETTING_WEATHER_SHOW_WEATHER), "0");

    // Row 1's switch writes its own key directly.
    Switch* city = switchAt(weather->tableView(), 1);
    const bool cityOn = city->isOn();
    city->toggleByUser();
    EXPECT_EQ(setting(SETTING_WEATHER_SHOW_CITY_NAME), cityOn ? "0" : "1");
}

TEST_F(SettingsTest, WeatherSwitchRefusedFlipsBackAndExplainsOnce)
{
    launch();
    SettingsManager::updateSettingForKey(SETTING_WEATHER_SHOW_WEATHER, "0");
    openWindow();
    selectTab(2);
    auto* weather = page<WeatherSettingsViewController>(2);
    Switch* sw = weather->switchWeather();
    int actions = 0;
    // Counts value-changed actions; the user toggle is the only one expected.
    sw->addTarget(nullptr, [&](platform::Control*) { ++actions; }, platform::Control::EventValueChanged);
    sw->toggleByUser();
    LocationServiceDetector::sharedInstance()->setDelegate(nullptr);
    // A refusal turns the switch back off and leaves "0" stored. It shows exactly one alert with
    // the page's title and message and a single OK button.
    weather->wasLocationServiceGranted(false);
    EXPECT_FALSE(sw->isOn());
    EXPECT_EQ(actions, 1) << "turning it back does not run its action";
    EXPECT_EQ(setting(SETTING_WEATHER_SHOW_WEATHER), "0");
    const auto alerts = platform::AlertView::visibleAlerts();
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_EQ(alerts[0]->title(), WeatherSettingsViewController::LocationAlertTitle);
    EXPECT_EQ(alerts[0]->message(), WeatherSettingsViewController::LocationAlertMessage);
    EXPECT_EQ(alerts[0]->buttonTitles(), QStringList{"OK"});
}

// ------------------------------------------------------------------ misc

TEST_F(SettingsTest, MiscSwitchesAndTheShakeListStoreTheirValues)
{
    launch();
    // Seeded before opening so row 1's detail text is worked out from it.
    SettingsManager::updateSettingForKey(SETTING_MISC_SHAKE_FUNCTION, "setting_misc_shake_function_TORCH");
    openWindow();
    selectTab(3);
    auto* misc = page<MiscSettingsViewController>(3);
    platform::TableView* tv = misc->tableView();
    EXPECT_EQ(cellAt(tv, {0, 1})->detailTextLabel()->text(), "Torch On/Off") << "matched without regard to case";
    EXPECT_EQ(cellAt(tv, {0, 0})->reuseIdentifier(), "MiscSettingsViewController-Cell-UISwitch");
    EXPECT_EQ(cellAt(tv, {0, 0})->detailTextLabel()->text(), "Adjust the brightness");

    struct Row {
        int row;
        QString key;
    };
    // Rows 0, 2 and 3 hold switches; row 1 opens the shake list and row 4 the auto-lock lists.
    for (const Row& r : {Row{0, SETTING_MISC_SLIDE_TO_DIM}, Row{2, SETTING_MISC_BACKGROUND_ALARMS_ON}, Row{3, SETTING_MISC_BATTERY_DISPLAY_ON}}) {
        Switch* sw = switchAt(tv, r.row);
        ASSERT_NE(sw, nullptr);
        const bool was = sw->isOn();
        sw->toggleByUser();
        EXPECT_EQ(setting(r.key), was ? "0" : "1") << r.key.toStdString();
    }

    // Tapping row 1 pushes the shake list; the mark on index 1 comes from the stored value.
    tv->userSelectRowAtIndexPath({0, 1});
    auto* list = qobject_cast<OptionSelectionViewController*>(nav()->topViewController());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->title, "Shake Function");
    EXPECT_EQ(list->selectedIndex, 1);
    EXPECT_EQ(list->allItems.value(2), "Snooze the Ringing Alarm");
    // Row 2 stores the key's constant rather than the row text, and the page then shows a shorter
    // label for it.
    list->tableView()->userSelectRowAtIndexPath({0, 2});
    EXPECT_EQ(setting(SETTING_MISC_SHAKE_FUNCTION), SETTING_MISC_SHAKE_FUNCTION_ALARM_SNOOZE);
    nav()->popViewControllerAnimated(true);
    EXPECT_EQ(cellAt(tv, {0, 1})->detailTextLabel()->text(), "Snooze Alarm");

    // After reloadData re-reads the settings, a value that matches no option gives an empty
    // detail.
    SettingsManager::updateSettingForKey(SETTING_MISC_SHAKE_FUNCTION, "SOMETHING_ELSE");
    tv->reloadData();
    EXPECT_EQ(cellAt(tv, {0, 1})->detailTextLabel()->text(), "");
}

TEST_F(SettingsTest, AutoLockListsChangeOnlyTheirOwnSection)
{
    launch();
    // 12345 is not among the intervals while -1 is, so only the charger section gets a mark.
    SettingsManager::updateSettingForKey(SETTING_MISC_AUTO_LOCK_TIME_BATTERY_MINS, "12345");
    SettingsManager::updateSettingForKey(SETTING_MISC_AUTO_LOCK_TIME_CHARGER_MINS, "-1");
    openWindow();
    selectTab(3);
    auto* misc = page<MiscSettingsViewController>(3);
    misc->tableView()->userSelectRowAtIndexPath({0, 4});
    auto* lists = qobject_cast<TwoTierOptionSelectionViewController*>(nav()->topViewController());
    ASSERT_NE(lists, nullptr);
    // Both sections list every interval from AlarmsManager, in the same order.
    const QList<int>& intervals = AlarmsManager::sharedInstance().allAutoLockIntervals();
    EXPECT_EQ(lists->title, "Auto-Lock");
    EXPECT_EQ(lists->sectionHeaders, (QStringList{"When on Battery Power", "When Plugged in Charger"}));
    ASSERT_EQ(lists->allItemsArray.size(), 2);
    EXPECT_EQ(lists->allItemsArray[0].size(), intervals.size());
    EXPECT_EQ(lists->allItemsArray[0], lists->allItemsArray[1]);
    EXPECT_EQ(lists->selectedIndices[0], -1) << "a value not in the list marks nothing";
    EXPECT_EQ(lists->selectedIndices[1], int(intervals.lastIndexOf(-1)));

    // The row of the last interval, used as a choice that differs from the stored -1.
    const int someOther = intervals.indexOf(intervals.last());
    // A choice in section 1 writes only the charger key, as the interval's number; the battery key
    // keeps 12345.
    lists->tableView()->userSelectRowAtIndexPath({1, someOther});
    EXPECT_EQ(setting(SETTING_MISC_AUTO_LOCK_TIME_CHARGER_MINS), QString::number(intervals.last()));
    EXPECT_EQ(setting(SETTING_MISC_AUTO_LOCK_TIME_BATTERY_MINS), "12345");
    // The row holding -1 in section 0 stores "-1" for the battery.
    lists->tableView()->userSelectRowAtIndexPath({0, int(intervals.indexOf(-1))});
    EXPECT_EQ(setting(SETTING_MISC_AUTO_LOCK_TIME_BATTERY_MINS), "-1") << "Never";
}

// ------------------------------------------------------------------ help

TEST_F(SettingsTest, HelpPageSwitchesTextsAndItsButtonsOpenTheProductsPages)
{
    QList<QUrl> opened;
    // Records each URL and returns true instead of opening it, so the button taps can be checked
    // in order.
    platform::UrlOpener::setHandler([&](const QUrl& u) {
        opened << u;
        return true;
    });
    launch();
    openWindow();
    selectTab(4);
    auto* help = page<HelpSettingsViewController>(4);
    platform::TableView* tv = help->tableView();
    // The first help text needs a row at least 1060 tall.
    const double rowHeight = tv->rectForRowAtIndexPath({0, 0}).height();
    EXPECT_GE(rowHeight, 1060);
    TableViewCell* cell = cellAt(tv, {0, 0});
    ASSERT_NE(cell, nullptr);
    // The reuse identifier follows the selected segment: Cell-0 here and Cell-1 after switching.
    EXPECT_EQ(cell->reuseIdentifier(), "Cell-0");
    auto* web = cell->findChild<platform::HtmlView*>();
    ASSERT_NE(web, nullptr);
    EXPECT_FALSE(web->isUserInteractionEnabled());
    // The text's frame is at least the fixed one and holds the whole text;
    // the buttons follow below it, and the row ends after them.
    EXPECT_EQ(web->frame().topLeft(), QPointF(15, 10));
    EXPECT_EQ(web->frame().width(), 290);
    EXPECT_GE(web->frame().height(), 880);
    EXPECT_LE(web->contentHeight(), web->frame().height());
    EXPECT_TRUE(web->plainText().contains("Dimming the Screen"));
    EXPECT_TRUE(web->plainText().contains("You can follow us on Facebook"));
    auto* website = cell->findChild<platform::Button*>("btnWebsite");
    ASSERT_NE(website, nullptr);
    // The buttons are placed from the text's bottom. The two 100x100 buttons sit at x 40 and 180,
    // the 240x40 website button is 115 lower, and the row ends 15 below it.
    const double below = web->frame().bottom();
    EXPECT_EQ(cell->findChild<platform::Button*>("btnFacebook")->frame(), QRectF(40, below, 100, 100));
    EXPECT_EQ(cell->findChild<platform::Button*>("btnTwitter")->frame(), QRectF(180, below, 100, 100));
    EXPECT_EQ(website->frame(), QRectF(40, below + 115, 240, 40));
    EXPECT_EQ(rowHeight, website->frame().bottom() + 15);
    // The website button's title is the host part of websiteURL.
    EXPECT_EQ(website->titleForState(0), HelpSettingsViewController::websiteURL().host());
    // Each tap hands its URL to the handler, giving the order website, then the two social
    // buttons.
    website->sendActionsForControlEvents(platform::Button::TouchUpInside);
    cell->findChild<platform::Button*>("btnFacebook")->sendActionsForControlEvents(platform::Button::TouchUpInside);
    cell->findChild<platform::Button*>("btnTwitter")->sendActionsForControlEvents(platform::Button::TouchUpInside);
    EXPECT_EQ(opened, (QList<QUrl>{HelpSettingsViewController::websiteURL(), HelpSettingsViewController::facebookURL(),
                                   HelpSettingsViewController::twitterURL()}));

    // Switching the segment rebuilds the row; flushing deferred deletes removes the old cell's
    // views before the new cell is searched.
    help->segHelpTabs()->selectSegmentByUser(1);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(tv->rectForRowAtIndexPath({0, 0}).height(), 300) << "the social text fits its frame";
    cell = cellAt(tv, {0, 0});
    EXPECT_EQ(cell->reuseIdentifier(), "Cell-1");
    // The second cell keeps the two social buttons, has no website button and holds one text view.
    EXPECT_EQ(cell->findChild<platform::Button*>("btnWebsite"), nullptr);
    EXPECT_NE(cell->findChild<platform::Button*>("btnTwitter"), nullptr);
    EXPECT_EQ(cell->findChildren<platform::HtmlView*>().size(), 1);
    EXPECT_FALSE(cell->findChild<platform::HtmlView*>()->plainText().contains("Dimming"));
    // Cleared because the handler captures opened, a local that goes away when the test returns.
    platform::UrlOpener::setHandler(nullptr);
}
