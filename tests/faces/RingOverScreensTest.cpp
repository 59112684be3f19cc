// A ring that begins while the settings, one of their screens, a sheet or an
// alert is open: it comes on top with the keys, and what was open waits
// untouched until the ring is over. Offscreen stacks the widgets of the one
// window as a window manager shows them: what lies on top at a point is
// what the person sees and clicks there.
#include "FacesFixture.h"

#include "Classes/AlarmDetailViewController.h"
#include "Classes/AlarmModernSettingsViewController.h"
#include "Classes/SettingsManagerViewController.h"

#include "platform/ui/ActionSheet.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/TabBarController.h"
#include "platform/ui/ViewController.h"

#include <QPointer>
#include <QTest>

#include <functional>

namespace {

using testsupport::kBusyMs;

class RingOverScreens : public FacesTest {
protected:
    void SetUp() override
    {
        FacesTest::SetUp();
        launch({{SETTING_BACKGROUND_ALARM_ALERT_SHOWN, QStringLiteral("1")}});
        window = delegate->window();
    }
    void TearDown() override
    {
        for (platform::ActionSheet* s : platform::ActionSheet::visibleActionSheets())
            delete s;
        platform::rotateInterfaceOrientation(1);
        FacesTest::TearDown();
    }

    void press(Qt::Key key)
    {
        QTest::keyClick(window->focusWidget() ? window->focusWidget() : window, key);
        testsupport::flushEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    static SettingsManagerViewController* settings() { return SettingsManagerViewController::me(); }
    void openSettings(int tab)
    {
        face()->btnInfo()->setFocus(Qt::TabFocusReason);
        press(Qt::Key_Return);
        platform::TabBarItem* item = settings()->tabBar()->items().value(tab);
        settings()->tabBar()->setSelectedItem(item);
        settings()->tabBarDidSelectItem(settings()->tabBar(), item);
        testsupport::flushEvents();
    }
    static AlarmModernSettingsViewController* alarmList()
    {
        return settings() ? qobject_cast<AlarmModernSettingsViewController*>(settings()->allSettingsVC().value(1)) : nullptr;
    }
    // The editor of the first alarm in the list.
    AlarmDetailViewController* openEditor()
    {
        openSettings(1);
        alarmList()->tableViewDidSelectRowAtIndexPath(alarmList()->tableView(), {0, 0});
        testsupport::flushEvents();
        return alarmList()->openEditor();
    }
    void closeAll()
    {
        for (platform::ActionSheet* s : platform::ActionSheet::visibleActionSheets())
            s->dismissWithClickedButtonIndex(s->cancelButtonIndex());
        if (AlarmDetailViewController* e = alarmList() ? alarmList()->openEditor() : nullptr)
            e->btnClose_Tapped();
        root()->dismissViewController(false);
        testsupport::flushEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The widget a click at the middle of w lands on, in the window.
    bool onTop(QWidget* w) const
    {
        const QWidget* hit = window->childAt(w->mapTo(window, w->rect().center()));
        return hit == w || (hit && w->isAncestorOf(hit));
    }

    // The alarm the editor opens: the first in the list.
    static void addWork()
    {
        AlarmsManager::sharedInstance().addAlarm(true, QStringLiteral("Work"), QTime(7, 0), QStringLiteral("Bell"),
                                                 QStringLiteral("1111100"), 0.7f, -1, 10, false, false, QString(), 1, -1, 5);
    }

    static QStringList alarms()
    {
        QStringList out;
        for (const platform::ManagedObjectPtr& a : AlarmsManager::sharedInstance().allAlarms())
            out << QStringLiteral("%1 %2 snoozed %3")
                       .arg(a->value(QStringLiteral("ID")).toInt())
                       .arg(a->value(QStringLiteral("Name")).toString())
                       .arg(a->value(QStringLiteral("SnoozeCounter")).toInt());
        return out;
    }

    QWidget* window = nullptr;
};

// The settings, the editor, its delete sheet (with "Delete Alarm" focused,
// where a Space would delete), the sound list and Help: a ring that begins
// under any of them shows on top with Snooze focused, Escape leaves it
// ringing, and Space snoozes the alarm that rang. Then what was open is back
// as it was, with its focus, and nothing in it was acted on.
TEST_F(RingOverScreens, ARingBegunUnderAnOpenScreenComesOnTopAndItComesBackUntouched)
{
    AlarmsManager& am = AlarmsManager::sharedInstance();
    addWork();
    struct Case {
        const char* open;
        std::function<void()> show;
        int ringing = 0;
    } cases[] = {
        {"the settings", [&] { openSettings(0); press(Qt::Key_Tab); }},
        {"the editor", [&] { openEditor(); press(Qt::Key_Tab); }},
        {"its delete sheet",
         [&] {
             openEditor()->btnAlarmDelete_Tapped();
             testsupport::flushEvents();
             press(Qt::Key_Up); // the worst place: on "Delete Alarm"
         }},
        {"the sound list",
         [&] {
             openEditor()->tableViewDidSelectRowAtIndexPath(
                 alarmList()->openEditor()->tableView(),
                 {AlarmDetailViewController::SectionMain, AlarmDetailViewController::RowSound});
             testsupport::flushEvents();
             press(Qt::Key_Tab);
             press(Qt::Key_Tab);
             press(Qt::Key_Tab);
         }},
        {"Help", [&] { openSettings(4); press(Qt::Key_Tab); }},
    };
    for (Case& c : cases)
        c.ringing = addOneTimeAlarm(QTime(6, 30));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.open);
        c.show();
        ASSERT_TRUE(root()->presentedViewController());
        if (QString::fromLatin1(c.open) == QLatin1String("its delete sheet")) {
            ASSERT_EQ(platform::ActionSheet::visibleActionSheets().size(), 1);
            ASSERT_EQ(platform::ActionSheet::visibleActionSheets().first()->keyboardFocusedButton(), 0);
        }
        QWidget* const focused = window->focusWidget();
        ASSERT_TRUE(focused);
        const QImage before = window->grab().toImage();
        const QStringList stored = alarms();

        am.fireAlarm(am.getAlarmWithID(c.ringing));
        testsupport::flushEvents();
        ASSERT_EQ(overlay()->alarmID(), c.ringing);
        EXPECT_TRUE(onTop(overlay()->btnSnoozeAlarm())) << "Snooze shows on top";
        EXPECT_TRUE(onTop(overlay()->btnStopAlarm())) << "Stop shows on top";
        EXPECT_TRUE(face()->view()->isVisible()) << "over the face";
        EXPECT_EQ(window->focusWidget(), overlay()->btnSnoozeAlarm());

        press(Qt::Key_Escape);
        EXPECT_EQ(overlay()->alarmID(), c.ringing) << "Escape never stops a ring";
        EXPECT_EQ(window->focusWidget(), overlay()->btnSnoozeAlarm());
        press(Qt::Key_Space);
        EXPECT_EQ(overlay()->alarmID(), -1);
        EXPECT_EQ(alarmValue(c.ringing, "SnoozeCounter").toInt(), 1) << "the alarm that rang is snoozed";

        QStringList expected = stored;
        for (QString& a : expected)
            if (a.startsWith(QString::number(c.ringing) + QLatin1Char(' ')))
                a.replace(QStringLiteral("snoozed 0"), QStringLiteral("snoozed 1"));
        EXPECT_EQ(alarms(), expected) << "nothing else changed";
        EXPECT_EQ(window->focusWidget(), focused) << "the focus is back where it was";
        EXPECT_FALSE(face()->view()->isVisible());
        const QImage after = window->grab().toImage();
        EXPECT_TRUE(after == before) << "what was open is back as it was";
        if (const QString dir = qEnvironmentVariable("FACES_SCREENSHOT_DIR"); !dir.isEmpty() && after != before) {
            before.save(dir + QStringLiteral("/ring-over-before.png"));
            after.save(dir + QStringLiteral("/ring-over-after.png"));
        }
        closeAll();
        ASSERT_FALSE(root()->presentedViewController());
    }
}

// The settings are upright only. A ring over them shows the face as the
// device lies, at once or when it turns, and the settings come back
// upright, as they were; closed, they turn back to the device's side.
TEST_F(RingOverScreens, ARingOverTheUprightSettingsTurnsWithTheDeviceAndTheyComeBackUpright)
{
    addWork();
    struct Case {
        const char* what;
        std::function<void()> open;
        int device;       // as the settings open
        int turnedTo = 0; // while it rings
    } cases[] = {
        {"the settings, the device on its side", [&] { openSettings(0); press(Qt::Key_Tab); }, 3},
        {"the delete sheet at the foot of the editor, the device turned while it rings",
         [&] {
             openEditor()->btnAlarmDelete_Tapped();
             testsupport::flushEvents();
         },
         1, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(platform::rotateInterfaceOrientation(c.device));
        c.open();
        ASSERT_EQ(platform::Application::shared().statusBarOrientation(), 1);
        QWidget* const focused = window->focusWidget();
        const QImage before = window->grab().toImage();

        const int id = addOneTimeAlarm(QTime(6, 30));
        AlarmsManager::sharedInstance().fireAlarm(AlarmsManager::sharedInstance().getAlarmWithID(id));
        testsupport::flushEvents();
        if (c.turnedTo)
            EXPECT_TRUE(platform::rotateInterfaceOrientation(c.turnedTo)) << "the ring turns with the device";
        const int side = c.turnedTo ? c.turnedTo : c.device;
        EXPECT_EQ(platform::Application::shared().statusBarOrientation(), side);
        EXPECT_EQ(overlay()->lastReportedOrientation(), side);
        EXPECT_EQ(overlay()->viewSnoozeButton()->frame(), QRectF(0, 252, 480, 69)) << "the landscape bar";
        EXPECT_TRUE(onTop(overlay()->btnSnoozeAlarm()));
        EXPECT_EQ(window->focusWidget(), overlay()->btnSnoozeAlarm());

        press(Qt::Key_Space);
        EXPECT_EQ(alarmValue(id, "SnoozeCounter").toInt(), 1);
        EXPECT_EQ(platform::Application::shared().statusBarOrientation(), 1) << "the settings are back upright";
        EXPECT_EQ(window->focusWidget(), focused);
        EXPECT_TRUE(window->grab().toImage() == before) << "as they were";
        closeAll();
        EXPECT_EQ(platform::Application::shared().statusBarOrientation(), side) << "closed, back to the device's side";
        ASSERT_TRUE(platform::rotateInterfaceOrientation(1));
    }
}

// A ring that takes over from a ring keeps what waits under them (the
// delete sheet, and an alert shown while the first rang) until the last is
// over. Then the alert, the latest, shows on top with the keys, and the
// sheet under it still has "Cancel" focused.
TEST_F(RingOverScreens, WhatWaitsUnderARingWaitsOnThroughTheNextRing)
{
    AlarmsManager& am = AlarmsManager::sharedInstance();
    addWork();
    const int first = addOneTimeAlarm(QTime(6, 30));
    const int second = addOneTimeAlarm(QTime(6, 31));
    openEditor()->btnAlarmDelete_Tapped();
    testsupport::flushEvents();
    const QList<platform::ActionSheet*> sheets = platform::ActionSheet::visibleActionSheets();
    ASSERT_EQ(sheets.size(), 1);
    const QPointer<platform::ActionSheet> sheet = sheets.first();

    am.fireAlarm(am.getAlarmWithID(first));
    testsupport::flushEvents();
    auto* alert = new platform::AlertView(QStringLiteral("Changes Not Saved"), QStringLiteral("Something to say."), nullptr,
                                          QStringLiteral("OK"), {});
    const QPointer<platform::AlertView> notice = alert;
    alert->show();
    am.fireAlarm(am.getAlarmWithID(second));
    testsupport::flushEvents();
    ASSERT_EQ(overlay()->alarmID(), second);
    EXPECT_FALSE(alarmValue(first, "IsEnabled").toBool()) << "the first ring was stopped";
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_FALSE(notice->isVisible());
    EXPECT_TRUE(onTop(overlay()->btnSnoozeAlarm()));
    EXPECT_EQ(window->focusWidget(), overlay()->btnSnoozeAlarm());

    press(Qt::Key_Space);
    EXPECT_EQ(alarmValue(second, "SnoozeCounter").toInt(), 1);
    ASSERT_TRUE(notice && sheet);
    EXPECT_TRUE(sheet->isVisible() && notice->isVisible());
    EXPECT_TRUE(onTop(notice)) << "the latest on top";
    press(Qt::Key_Return);
    EXPECT_FALSE(notice) << "the first key after the ring answers the alert";
    ASSERT_TRUE(sheet && sheet->isVisible());
    EXPECT_EQ(sheet->keyboardFocusedButton(), sheet->cancelButtonIndex());
    press(Qt::Key_Space);
    EXPECT_FALSE(sheet);
    EXPECT_EQ(alarms().filter(QStringLiteral(" Work ")).size(), 1) << "the alarm the sheet asked about is kept";
    closeAll();
}

// A ring that begins while the settings flip open or closed comes on top
// once the flip is over, with the keys; opened, the settings then wait
// under it.
TEST_F(RingOverScreens, ARingAsTheSettingsOpenOrCloseIsOnTopOnceTheyHave)
{
    for (const bool opening : {true, false}) {
        SCOPED_TRACE(opening ? "opening" : "closing");
        if (!opening)
            openSettings(0);
        platform::View::setAnimationsEnabled(true);
        if (opening) {
            face()->btnInfo()->setFocus(Qt::TabFocusReason);
            QTest::keyClick(face()->btnInfo(), Qt::Key_Return);
        } else {
            root()->dismissViewController(true);
        }
        ASSERT_TRUE(root()->isBeingPresentedOrDismissed());
        const int id = addOneTimeAlarm(QTime(6, 30));
        AlarmsManager::sharedInstance().fireAlarm(AlarmsManager::sharedInstance().getAlarmWithID(id));
        ASSERT_TRUE(testsupport::waitUntil([&] { return !root()->isBeingPresentedOrDismissed(); }, kBusyMs));
        testsupport::flushEvents();
        EXPECT_EQ(bool(root()->presentedViewController()), opening);
        EXPECT_TRUE(onTop(overlay()->btnSnoozeAlarm()));
        EXPECT_EQ(window->focusWidget(), overlay()->btnSnoozeAlarm());

        press(Qt::Key_Space);
        EXPECT_EQ(alarmValue(id, "SnoozeCounter").toInt(), 1);
        if (opening) {
            ASSERT_TRUE(testsupport::waitUntil([] { return settings() && settings()->view()->isVisible(); }, kBusyMs))
                << "back once the ring has slid away";
            EXPECT_FALSE(face()->view()->isVisible());
        }
        platform::View::setAnimationsEnabled(false);
        closeAll();
    }
}

} // namespace
