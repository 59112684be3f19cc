#include "SettingsFixture.h"

#include "Classes/AlarmDetailViewController.h"
#include "Classes/AlarmModernSettingsViewController.h"
#include "Classes/AlarmMusicSelectorViewController.h"
#include "Classes/HelpSettingsViewController.h"
#include "engine/AlarmsManager.h"

#include "platform/foundation/UrlOpener.h"
#include "platform/ui/Button.h"
#include "platform/ui/KeyboardNavigation.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/SegmentedControl.h"

#include "tests/common/TestSupport.h"

#include <QKeySequence>
#include <QWheelEvent>

#include <string>
#include <vector>
#include <QTest>

using platform::IndexPath;
using platform::TableView;
using platform::TableViewCell;

namespace {

// The settings window with a dozen alarms (more than a screen of them),
// shown and active, so that keys reach it as the window system delivers
// them.
class TableKeys : public SettingsTest {
protected:
    void SetUp() override
    {
        SettingsTest::SetUp();
        launch();
        SettingsManager::updateSettingForKey(SETTING_BACKGROUND_ALARM_ALERT_SHOWN, QStringLiteral("1"));
        AlarmsManager& am = AlarmsManager::sharedInstance();
        while (!am.allAlarms().isEmpty())
            am.deleteAlarmWithID(am.allAlarms().first()->value(QStringLiteral("ID")).toInt());
        for (int i = 0; i < 12; ++i)
            am.addAlarm(true, QStringLiteral("8:%1").arg(i, 2, 10, QLatin1Char('0')), QTime(8, i), QStringLiteral("Classic"),
                        QStringLiteral("0000000"), 0.8f, -1, 10, false, false, QString(), 1, -1, 5);
        openWindow();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    void TearDown() override
    {
        platform::UrlOpener::setHandler(nullptr);
        SettingsTest::TearDown();
    }

    QWidget* focus() const { return window->focusWidget(); }
    void press(int key)
    {
        QTest::keyClick(focus() ? focus() : window.get(), Qt::Key(key));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    static TableViewCell* cellOf(QWidget* w)
    {
        for (; w; w = w->parentWidget())
            if (auto* c = qobject_cast<TableViewCell*>(w))
                return c;
        return nullptr;
    }
    // Whether all of the widget shows within the table's view.
    static bool shownIn(TableView* t, QWidget* w)
    {
        return w && w->isVisible() && t->rect().contains(QRect(w->mapTo(t, QPoint(0, 0)), w->size()));
    }
    static QString keyName(int key) { return QKeySequence(key).toString(); }

    AlarmModernSettingsViewController* alarmList()
    {
        selectTab(1);
        return page<AlarmModernSettingsViewController>(1);
    }
    static QString alarmName(int row)
    {
        return AlarmsManager::sharedInstance().allAlarms().value(row)->value(QStringLiteral("Name")).toString();
    }
};

// Home, End and the page keys from a row in the middle of a list longer
// than the screen: the focus goes to the first or last row, or a page on,
// that row shows whole and focused, and the keys that work a row then work
// that one: Return opens its alarm, Delete (in edit mode) asks about it,
// Space chooses its sound.
TEST_F(TableKeys, HomeEndAndThePageKeysMoveAShownFocusToTheRowTheKeysThenWork)
{
    AlarmModernSettingsViewController* list = alarmList();
    const QStringList& sounds = AlarmsManager::sharedInstance().allAlarmSounds();
    ASSERT_GE(sounds.size(), 17);
    struct Case {
        const char* screen; // "alarms", "editing" or "sounds"
        int from, key, to;
    } cases[] = {
        {"alarms", 6, Qt::Key_Home, 0},       {"alarms", 6, Qt::Key_End, 11},
        {"alarms", 6, Qt::Key_PageDown, 9},   {"alarms", 6, Qt::Key_PageUp, 2},
        {"editing", 6, Qt::Key_Home, 0},      {"editing", 6, Qt::Key_End, 11},
        {"editing", 6, Qt::Key_PageDown, 9},  {"editing", 6, Qt::Key_PageUp, 2},
        {"sounds", 8, Qt::Key_Home, 0},       {"sounds", 8, Qt::Key_End, 16},
        {"sounds", 8, Qt::Key_PageDown, 15},  {"sounds", 8, Qt::Key_PageUp, 0},
    };
    AlarmMusicSelectorViewController* selector = nullptr;
    for (const Case& c : cases) {
        const QString screen = QString::fromLatin1(c.screen);
        const std::string what = screen.toStdString() + ", " + keyName(c.key).toStdString() + " from row " + std::to_string(c.from);
        if (screen == "editing" && !list->isEditing())
            list->setEditing(true, false);
        if (screen == "sounds" && !selector) {
            list->setEditing(false, false);
            selector = new AlarmMusicSelectorViewController;
            selector->setAlarmMusicType(AlarmMusicSelectorViewController::MusicTypeSound);
            selector->setSelectedSound(QStringLiteral("Classic"));
            nav()->pushViewController(selector, false);
            testsupport::flushEvents();
        }
        TableView* table = selector ? selector->tableView() : list->tableView();
        // What a row shows: the alarm's name, or the sound.
        const auto shows = [&](TableViewCell* cell) {
            if (auto* alarm = qobject_cast<AlarmModernSettingsTableCell*>(cell))
                return alarm->lblLine2()->text().section(QLatin1Char(','), 0, 0).toStdString();
            return cell ? cell->textLabel()->text().toStdString() : std::string();
        };
        const auto expectedText = [&](int row) { return (selector ? sounds.value(row) : alarmName(row)).toStdString(); };

        table->setContentOffset(QPointF(0, 0));
        ASSERT_TRUE(platform::focusRow(table, 0, c.from)) << what;
        ASSERT_EQ(shows(cellOf(focus())), expectedText(c.from)) << what;
        press(c.key);

        TableViewCell* cell = cellOf(focus());
        ASSERT_TRUE(cell && focus() == cell) << what << ": the focus is on a row";
        const auto row = table->indexPathForCell(cell);
        ASSERT_TRUE(row) << what;
        EXPECT_EQ(row->row, c.to) << what;
        EXPECT_EQ(shows(cell), expectedText(c.to)) << what << ": the focused cell shows its own row";
        EXPECT_TRUE(shownIn(table, cell)) << what << ": the focused row shows whole";

        if (screen == "alarms") {
            press(Qt::Key_Return);
            ASSERT_TRUE(list->openEditor()) << what;
            EXPECT_EQ(list->openEditor()->currentAlarmID(),
                      AlarmsManager::sharedInstance().allAlarms().value(c.to)->value(QStringLiteral("ID")).toInt())
                << what << ": Return opens the focused alarm";
            press(Qt::Key_Escape);
            testsupport::flushEvents();
            EXPECT_FALSE(list->openEditor()) << what;
        } else if (screen == "editing") {
            press(Qt::Key_Delete);
            std::vector<std::string> asking;
            for (TableViewCell* shown : table->visibleCells())
                if (shown->showsDeleteConfirmation())
                    asking.push_back(shows(shown));
            EXPECT_EQ(asking, std::vector<std::string>{expectedText(c.to)}) << what << ": Delete asks about the focused alarm";
            press(Qt::Key_Escape);
        } else {
            press(Qt::Key_Space);
            EXPECT_EQ(selector->selectedSound().toStdString(), expectedText(c.to)) << what << ": Space chooses the focused sound";
        }
    }
    EXPECT_EQ(AlarmsManager::sharedInstance().allAlarms().size(), 12) << "nothing deleted unasked";
}

// Help is one row of text taller than the screen with buttons at its foot:
// the keys read on through it. Home goes to the switch above the text, End
// and PageDown stay on the focused button that the end of the text shows;
// PageUp leaves it out of sight with nothing else to take the focus, and
// then Return brings it back into view before it opens anything.
TEST_F(TableKeys, HelpsKeysReadThroughTheTextAndWorkOnlyAShownFocus)
{
    QList<QUrl> opened;
    platform::UrlOpener::setHandler([&](const QUrl& u) {
        opened << u;
        return true;
    });
    selectTab(4);
    auto* help = page<HelpSettingsViewController>(4);
    TableView* table = help->tableView();
    TableViewCell* row = table->cellForRowAtIndexPath({0, 0});
    ASSERT_TRUE(row);
    auto* twitter = row->findChild<platform::Button*>(QStringLiteral("btnTwitter"));
    ASSERT_TRUE(twitter);
    const double end = table->contentSize().height() - table->bounds().height();
    struct Case {
        int key;
        QWidget* to;
        bool shown;
        double offset; // -1: any
    } cases[] = {
        {Qt::Key_Home, help->segHelpTabs(), true, 0},
        {Qt::Key_End, twitter, true, end},
        {Qt::Key_PageDown, twitter, true, end},
        {Qt::Key_PageUp, twitter, false, -1},
    };
    for (const Case& c : cases) {
        const std::string what = keyName(c.key).toStdString() + " from Twitter";
        table->setContentOffset(QPointF(0, 0));
        platform::focusByKeyboard(twitter);
        ASSERT_EQ(focus(), twitter) << what;
        ASSERT_TRUE(shownIn(table, twitter)) << what;
        press(c.key);
        EXPECT_EQ(focus(), c.to) << what;
        EXPECT_EQ(shownIn(table, focus()), c.shown) << what;
        if (c.offset >= 0) {
            EXPECT_DOUBLE_EQ(table->contentOffset().y(), c.offset) << what;
        }
        opened.clear();
        press(Qt::Key_Return);
        if (!c.shown) {
            EXPECT_TRUE(opened.isEmpty()) << what << ": a focus out of sight only comes into view";
            EXPECT_TRUE(shownIn(table, focus())) << what;
            press(Qt::Key_Return);
        }
        EXPECT_EQ(opened, focus() == twitter ? QList<QUrl>{HelpSettingsViewController::twitterURL()} : QList<QUrl>{})
            << what << ": Return works what shows focused";
    }
}

// Scrolled by the wheel, the focused row keeps the focus out of sight:
// no other row takes it, nor a reload (a switch clicked) that hands the
// cells round, which scrolls nothing. The arrows go on from it, and Space
// first brings it back into view.
TEST_F(TableKeys, AFocusedRowScrolledAwayByTheWheelKeepsTheFocus)
{
    AlarmModernSettingsViewController* list = alarmList();
    TableView* table = list->tableView();
    ASSERT_TRUE(platform::focusRow(table, 0, 1));
    QPointer<QWidget> focused = focus();
    for (int i = 0; i < 16; ++i) {
        QWheelEvent wheel(QPointF(100, 100), table->mapToGlobal(QPointF(100, 100)), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(table, &wheel);
    }
    ASSERT_GT(table->contentOffset().y(), 600);
    EXPECT_EQ(focus(), focused.data()) << "the row's own cell keeps the focus";
    EXPECT_FALSE(focused && focused->isVisible() && table->rect().intersects(QRect(focused->mapTo(table, QPoint()), focused->size())))
        << "out of sight";
    ASSERT_TRUE(cellOf(focus()) && table->indexPathForCell(cellOf(focus())));
    EXPECT_EQ(table->indexPathForCell(cellOf(focus()))->row, 1);

    const double scrolled = table->contentOffset().y();
    auto* shown = qobject_cast<AlarmModernSettingsTableCell*>(table->cellForRowAtIndexPath({0, 10}));
    ASSERT_TRUE(shown && shownIn(table, shown->switchAlarmOnOff()));
    uitest::tap(shown->switchAlarmOnOff(), QPointF(shown->switchAlarmOnOff()->rect().center()));
    ASSERT_FALSE(AlarmsManager::sharedInstance().allAlarms().value(10)->value(QStringLiteral("IsEnabled")).toBool());
    EXPECT_EQ(table->contentOffset().y(), scrolled) << "the reload scrolls nothing";
    ASSERT_TRUE(cellOf(focus()) && table->indexPathForCell(cellOf(focus())));
    EXPECT_EQ(table->indexPathForCell(cellOf(focus()))->row, 1) << "the focus is still on its row";
    EXPECT_FALSE(shownIn(table, focus()));

    press(Qt::Key_Space);
    EXPECT_FALSE(list->openEditor()) << "Space on a row out of sight only brings it into view";
    EXPECT_TRUE(shownIn(table, focus()));
    press(Qt::Key_Down);
    ASSERT_TRUE(cellOf(focus()));
    EXPECT_EQ(table->indexPathForCell(cellOf(focus()))->row, 2);
    EXPECT_EQ(qobject_cast<AlarmModernSettingsTableCell*>(cellOf(focus()))->lblLine2()->text().section(',', 0, 0).toStdString(),
              alarmName(2).toStdString());
}

} // namespace
