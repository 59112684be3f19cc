// A ring that begins while the settings, one of their screens, a sheet or an
// alert is open: it comes on top with the keys, and what was open waits
// untouched until the ring is over. Offscreen stacks the widgets of the one
// window as a window manager shows them: what lies on top at a point is
// what the person sees and clicks there.
#include "FacesFixture.h"

#include "Classes/AlarmDetailViewController.h"
#include "Classes/AlarmModernSettingsViewController.h"
#include "Classes/AlarmMusicSelectorViewController.h"
#include "Classes/OptionSelectionViewController.h"
#include "Classes/SettingsManagerViewController.h"
#include "Classes/TextEditViewController.h"
#include "Classes/TimePickerViewController.h"
#include "Classes/WeatherSettingsViewController.h"

#include "ads/web/VODOpener.h"

#include "platform/foundation/Config.h"
#include "platform/foundation/Resources.h"
#include "platform/media/AudioPlayer.h"
#include "platform/media/MusicPlayer.h"
#include "platform/ui/ActionSheet.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/EventEditViewController.h"
#include "platform/ui/KeyboardNavigation.h"
#include "platform/ui/MediaPickerController.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Switch.h"
#include "platform/ui/TextField.h"
#include "platform/ui/TabBarController.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "platform/ui/WindowOverlay.h"

#include "tests/common/ManagedDisplay.h"

#include <QAbstractAnimation>
#include <QApplication>
#include <QCursor>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QScreen>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCursor>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <csignal>
#include <functional>
#include <memory>
#include <optional>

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

    // With the animations on, until the ring takes the keys and clicks: its
    // first half second is over.
    static void untilItTakesInput() { ASSERT_TRUE(testsupport::waitUntil([] { return overlay()->takesInput(); }, kBusyMs)); }

    static SettingsManagerViewController* settings() { return SettingsManagerViewController::me(); }
    void openSettings(int tab)
    {
        // Tabbed to, as after a ring the keys act only once the focus moved.
        for (int i = 0; i < 10 && (i == 0 || window->focusWidget() != face()->btnInfo()); ++i)
            press(Qt::Key_Tab);
        ASSERT_EQ(window->focusWidget(), face()->btnInfo());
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
            out << QStringLiteral("%1 %2 on %3 snoozed %4")
                       .arg(a->value(QStringLiteral("ID")).toInt())
                       .arg(a->value(QStringLiteral("Name")).toString())
                       .arg(a->value(QStringLiteral("IsEnabled")).toBool())
                       .arg(a->value(QStringLiteral("SnoozeCounter")).toInt());
        return out;
    }

    QWidget* window = nullptr;
};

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
    EXPECT_TRUE(notice) << "the first key after the ring answers nothing";
    press(Qt::Key_Tab);
    press(Qt::Key_Return);
    EXPECT_FALSE(notice) << "with the focus moved, the alert is answered";
    ASSERT_TRUE(sheet && sheet->isVisible());
    EXPECT_EQ(sheet->keyboardFocusedButton(), sheet->cancelButtonIndex());
    press(Qt::Key_Space);
    EXPECT_FALSE(sheet);
    EXPECT_EQ(alarms().filter(QStringLiteral(" Work ")).size(), 1) << "the alarm the sheet asked about is kept";
    closeAll();
}

// The list under a ring, and the face, say what the ring did as its screen
// closes: a one-time alarm stopped is off, one snoozed (by hand or by
// itself) rings again in the snooze's minutes.
TEST_F(RingOverScreens, TheListAndTheFaceAreCurrentAsTheRingScreenCloses)
{
    enum class End { Stop, Snooze, ByItself };
    const struct {
        const char* how;
        End end;
        bool on;
        const char* line;
        const char* next;
    } cases[] = {
        {"stopped", End::Stop, false, "Wake, Off", "Tue 7:00 AM"},
        {"snoozed", End::Snooze, true, "Wake, In 4m", "9:10 AM"},
        {"snoozed by itself", End::ByItself, true, "Wake, In 4m", "9:10 AM"},
    };
    AlarmsManager& am = AlarmsManager::sharedInstance();
    addWork();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        clock.set(QDateTime(QDate(2024, 3, 4), QTime(9, 4, 30)));
        // The one snoozed by itself does so after a second.
        const int id = addOneTimeAlarm(QTime(9, 5), c.end == End::ByItself ? 1 : -1, 1);
        openSettings(1);
        const auto row = [] {
            return qobject_cast<AlarmModernSettingsTableCell*>(alarmList()->tableView()->cellForRowAtIndexPath({0, 1}));
        };
        ASSERT_TRUE(row());
        ASSERT_EQ(row()->lblLine2()->text(), QStringLiteral("Wake, In 0m"));

        clock.set(QDateTime(QDate(2024, 3, 4), QTime(9, 5, 1)));
        am.timerAlarmFired();
        testsupport::flushEvents();
        ASSERT_EQ(overlay()->alarmID(), id);
        switch (c.end) {
        case End::Stop: overlay()->btnStopAlarm_Tapped(); break;
        case End::Snooze: overlay()->btnSnoozeAlarm_Tapped(); break;
        case End::ByItself: ASSERT_TRUE(testsupport::waitUntil([] { return overlay()->alarmID() == -1; }, kBusyMs)); break;
        }
        EXPECT_EQ(face()->lblNextAlarmFireDate()->text().toStdString(), c.next) << "the face as the ring slides away";
        testsupport::flushEvents();
        ASSERT_FALSE(root()->isPresentedSetAside()) << "the list is back";
        ASSERT_TRUE(row());
        EXPECT_EQ(row()->switchAlarmOnOff()->isOn(), c.on);
        EXPECT_EQ(row()->lblLine2()->text().toStdString(), c.line);
        closeAll();
        am.deleteAlarmWithID(id);
    }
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
        ASSERT_NO_FATAL_FAILURE(untilItTakesInput());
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

// ------------------------------------------- through the window system
//
// The tables below run here offscreen, and again in a child on an X display
// of its own under openbox, where the keys and clicks come through the X
// server as a person's do.

namespace {

bool onX() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

// The tests of the filter, again in a child on an X display under openbox.
void runUnderOpenbox(const QString& filter)
{
    const testsupport::ManagedDisplay display({800, 600});
    ASSERT_TRUE(display.failure().isEmpty()) << qPrintable(display.failure());
    display.runChild(filter);
}

// A table's rows are named by their name.
template <typename Row>
std::string rowName(const ::testing::TestParamInfo<Row>& info)
{
    return info.param.name;
}

// Keys and clicks as they reach the window, once each.
class ArrivalCount : public QObject {
public:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (o->isWindowType() && e->type() == QEvent::KeyPress)
            ++keys;
        if (o->isWindowType() && e->type() == QEvent::MouseButtonPress)
            ++clicks;
        if (o->isWindowType() && e->type() == QEvent::MouseButtonRelease)
            ++releases;
        return false;
    }
    int keys = 0, clicks = 0, releases = 0;
};

struct Key {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    const char* x; // as xdotool names it
};
const Key kSpace{Qt::Key_Space, {}, "space"};
const Key kTab{Qt::Key_Tab, {}, "Tab"};
const Key kBackTab{Qt::Key_Backtab, Qt::ShiftModifier, "shift+Tab"};
const Key kUp{Qt::Key_Up, {}, "Up"};
const Key kEscape{Qt::Key_Escape, {}, "Escape"};
const Key kDelete{Qt::Key_Delete, {}, "Delete"};
const Key kBackspace{Qt::Key_Backspace, {}, "BackSpace"};
// What a half-awake person may press again.
const Key kAgain[] = {kSpace, {Qt::Key_Return, {}, "Return"}, {Qt::Key_Enter, Qt::KeypadModifier, "KP_Enter"}, kDelete,
                      kBackspace};

// Key presses that repeat a key held down, as they reach the window.
class RepeatCount : public QObject {
public:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (o->isWindowType() && e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->isAutoRepeat())
            ++repeats;
        return false;
    }
    int repeats = 0;
};

class ThroughTheDisplay : public RingOverScreens {
protected:
    void SetUp() override
    {
        RingOverScreens::SetUp();
        qApp->installEventFilter(&arrived);
        qApp->installEventFilter(&repeated);
        // A text field's caret holds still, so that a screen shows alike twice.
        QApplication::setCursorFlashTime(0);
        // Songs for the songs picker.
        platform::Config::setOverride(QStringLiteral("music_dir"), music.path());
        for (const char* f : {"a.wav", "b.wav"})
            QFile::copy(platform::Resources::pathForResource(QStringLiteral("Cuckoo"), QStringLiteral("wav")),
                        music.path() + QLatin1Char('/') + QLatin1String(f));
        if (onX()) {
            window->activateWindow();
            ASSERT_TRUE(testsupport::waitUntil([&] { return window->isActiveWindow() && window->windowHandle()->isExposed(); }, kBusyMs));
        }
    }
    void TearDown() override
    {
        letGo();
        buttonUp();
        qApp->removeEventFilter(&repeated);
        qApp->removeEventFilter(&arrived);
        platform::View::setAnimationsEnabled(false);
        platform::MusicPlayer::applicationMusicPlayer().stop();
        RingOverScreens::TearDown();
        platform::Config::clearOverrides();
        QApplication::setCursorFlashTime(flashTime);
    }

    // Through the window: the X server's on X, the window system's queue
    // offscreen.
    void key(const Key& k)
    {
        const int before = arrived.keys;
        if (onX())
            ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), QLatin1String(k.x)}), 0);
        else
            QTest::keyClick(window->windowHandle(), k.key, k.modifiers);
        ASSERT_TRUE(testsupport::waitUntil([&] { return arrived.keys > before; }, kBusyMs));
        testsupport::flushEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Lower-case letters and blanks, one key each.
    void type(const QString& text)
    {
        const int before = arrived.keys;
        if (onX()) {
            const QStringList args{QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("30"), text};
            ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), args), 0);
        } else {
            for (const QChar c : text)
                QTest::keyClick(window->windowHandle(), c.toLatin1());
        }
        ASSERT_TRUE(testsupport::waitUntil([&] { return arrived.keys >= before + text.size(); }, kBusyMs));
        testsupport::flushEvents();
    }
    // Down, repeating as the window system repeats a held key until let go:
    // X's own repeat on X; offscreen, as Qt hears X's, now and then a
    // release and a press of one time not marked as a repeat.
    void holdDown(const Key& k)
    {
        const int before = arrived.keys;
        held = k;
        if (onX()) {
            ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("keydown"), QLatin1String(k.x)}), 0);
        } else {
            QTest::keyPress(window->windowHandle(), k.key, k.modifiers);
            repeat.setInterval(40);
            repeat.callOnTimeout([this, k, n = quint64(0)]() mutable {
                const QString text = k.key < 0x7f ? QString(QChar(k.key)).toLower() : QString();
                const bool pair = ++n % 4 == 0;
                for (const QEvent::Type type : {QEvent::KeyRelease, QEvent::KeyPress}) {
                    if (type == QEvent::KeyRelease && !pair)
                        continue;
                    QKeyEvent e(type, k.key, k.modifiers, text, !pair);
                    e.setTimestamp((quint64(1) << 40) + n); // a time no other key has
                    QCoreApplication::sendEvent(window->windowHandle(), &e);
                }
            });
            repeat.start();
        }
        ASSERT_TRUE(testsupport::waitUntil([&] { return arrived.keys > before; }, kBusyMs));
        testsupport::flushEvents();
    }
    void letGo()
    {
        if (!held)
            return;
        const Key k = *std::exchange(held, std::nullopt);
        if (onX()) {
            EXPECT_EQ(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("keyup"), QLatin1String(k.x)}), 0);
        } else {
            repeat.stop();
            repeat.disconnect();
            // At a time of its own, as a person's: a press at the same time
            // would pass for a repeat.
            QKeyEvent e(QEvent::KeyRelease, k.key, k.modifiers);
            e.setTimestamp(quint64(1) << 41);
            QCoreApplication::sendEvent(window->windowHandle(), &e);
        }
        testsupport::flushEvents();
    }

    void click(QWidget* w) { clickAt(w, w->rect().center()); }
    // At a point of w (its pixels).
    void clickAt(QWidget* w, const QPoint& point) { ASSERT_NO_FATAL_FAILURE(button(w, point, "click")); }
    // The left button pressed at a point of w and held down, until buttonUp.
    void buttonDown(QWidget* w, const QPoint& point)
    {
        ASSERT_NO_FATAL_FAILURE(button(w, point, "mousedown"));
        buttonHeld = true;
    }
    void buttonUp()
    {
        if (!std::exchange(buttonHeld, false))
            return;
        const int before = arrived.releases;
        if (onX())
            EXPECT_EQ(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("mouseup"), QStringLiteral("1")}), 0);
        else
            QTest::mouseRelease(window->windowHandle(), Qt::LeftButton, {}, buttonAt);
        EXPECT_TRUE(testsupport::waitUntil([&] { return arrived.releases > before; }, kBusyMs));
        testsupport::flushEvents();
    }
    // xdotool's "click" or "mousedown" with the left button at a point of w.
    void button(QWidget* w, const QPoint& point, const char* what)
    {
        const int before = arrived.clicks;
        const QPoint at = w->mapToGlobal(point);
        buttonAt = w->mapTo(window, point);
        if (onX()) {
            QStringList args{QStringLiteral("mousemove")};
            // --sync waits for the move, some 15 s when the pointer is there already.
            if (QCursor::pos() != at)
                args << QStringLiteral("--sync");
            args << QString::number(at.x()) << QString::number(at.y()) << QLatin1String(what) << QStringLiteral("1");
            ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), args), 0);
        } else if (qstrcmp(what, "click") == 0) {
            QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, buttonAt);
        } else {
            QTest::mousePress(window->windowHandle(), Qt::LeftButton, {}, buttonAt);
        }
        ASSERT_TRUE(testsupport::waitUntil([&] { return arrived.clicks > before; }, kBusyMs));
        testsupport::flushEvents();
    }

    // Where the keyboard focus is: in a table by row, as a reload hands
    // the rows' widgets round.
    std::string focusNow() const
    {
        const platform::KeptFocus f = platform::keepKeyboardFocus(window);
        if (f.table)
            return QStringLiteral("table %1 row %2.%3 stop %4")
                .arg(quintptr(f.table.data()), 0, 16)
                .arg(f.section)
                .arg(f.row)
                .arg(f.stop)
                .toStdString();
        return QStringLiteral("widget %1").arg(quintptr(window->focusWidget()), 0, 16).toStdString();
    }
    // The screens and the sheets and alerts over them are back.
    bool back()
    {
        return !overlay()->view()->parentWidget() && !root()->isPresentedSetAside() && !platform::WindowOverlay::overlaysHeld();
    }

    static platform::Switch* switchOfRow(int row)
    {
        auto* cell = qobject_cast<AlarmModernSettingsTableCell*>(alarmList()->tableView()->cellForRowAtIndexPath({0, row}));
        return cell ? cell->switchAlarmOnOff() : nullptr;
    }
    static platform::NavigationController* editorNavigation()
    {
        return settings() ? qobject_cast<platform::NavigationController*>(settings()->presentedViewController()) : nullptr;
    }
    template <typename T>
    static T* onTopOfTheEditor()
    {
        return editorNavigation() ? qobject_cast<T*>(editorNavigation()->topViewController()) : nullptr;
    }
    static AlarmMusicSelectorViewController* soundList() { return onTopOfTheEditor<AlarmMusicSelectorViewController>(); }
    static platform::MediaPickerController* songsPicker()
    {
        auto* nav = soundList() ? qobject_cast<platform::NavigationController*>(soundList()->presentedViewController()) : nullptr;
        return nav ? qobject_cast<platform::MediaPickerController*>(nav->topViewController()) : nullptr;
    }
    // Opens a row of the editor of "Work" as a person does, by keyboard.
    void openEditorRow(int section, int row)
    {
        AlarmDetailViewController* editor = openEditor();
        ASSERT_TRUE(platform::focusRow(editor->tableView(), section, row));
        ASSERT_NO_FATAL_FAILURE(key(kSpace));
    }
    // A settings page's own table.
    static platform::TableView* page(int tab)
    {
        return qobject_cast<platform::TableViewController*>(settings()->allSettingsVC().value(tab))->tableView();
    }
    void openPageRow(int tab, int row)
    {
        openSettings(tab);
        page(tab)->userSelectRowAtIndexPath({0, row});
        testsupport::flushEvents();
    }
    // The alarm list, the switch of Work (its first row) focused.
    void openListOnWorksSwitch()
    {
        openSettings(1);
        ASSERT_TRUE(switchOfRow(0));
        platform::focusByKeyboard(switchOfRow(0));
    }
    // The face's info button, tabbed to.
    void tabToTheInfoButton()
    {
        for (int i = 0; i < 10 && (i == 0 || window->focusWidget() != face()->btnInfo()); ++i)
            ASSERT_NO_FATAL_FAILURE(key(kTab));
        ASSERT_EQ(window->focusWidget(), face()->btnInfo());
    }
    static platform::TextField* nameField()
    {
        TextEditViewController* e = onTopOfTheEditor<TextEditViewController>();
        return e ? e->txtField() : nullptr;
    }
    // The name editor of Work, its field focused and emptied.
    void openNameEditorEmptied()
    {
        ASSERT_NO_FATAL_FAILURE(openEditorRow(AlarmDetailViewController::SectionMain, AlarmDetailViewController::RowName));
        ASSERT_TRUE(nameField());
        ASSERT_EQ(window->focusWidget(), static_cast<QWidget*>(nameField()->lineEdit()));
        nameField()->setText(QString());
    }

    ArrivalCount arrived;
    RepeatCount repeated;
    std::optional<Key> held;
    bool buttonHeld = false;
    QPoint buttonAt; // in the window
    QTimer repeat;
    const int flashTime = QApplication::cursorFlashTime();
    QTemporaryDir music;
};

} // namespace

// ------------------------------------------- every screen a ring comes over
//
// A ring that begins under any screen, sheet or alert that can be open shows
// on top with Snooze focused, Escape leaves it ringing, and Space snoozes
// the alarm that rang. Then what was open is back as it was, with its
// focus, and nothing in it was acted on.

namespace {

enum class Screen {
    ClockPage, LcdColourList, AlarmList, AlarmListAskingToDelete, ImportantAlert, WeatherPage, LocationAlert, MiscPage,
    ShakeFunctionList, AutoLockLists, Help, Editor, DeleteSheet, SaveAsDefaultSheet, TimePicker, NameEditor, RepeatList,
    SnoozeList, SoundList, Playlist, SongsPicker, RatingAlert,
};
struct OpenScreen {
    const char* name;
    Screen screen;
};
void PrintTo(const OpenScreen& s, std::ostream* os) { *os << s.name; }
const OpenScreen kScreens[] = {
    {"TheClockPage", Screen::ClockPage},
    {"ItsLcdColourList", Screen::LcdColourList},
    {"TheAlarmList", Screen::AlarmList},
    {"TheAlarmListAskingToDeleteARow", Screen::AlarmListAskingToDelete},
    {"TheAlertThatAlarmsRingOnlyWhileTheAppRuns", Screen::ImportantAlert},
    {"TheWeatherPage", Screen::WeatherPage},
    {"ItsAlertThatLocationIsOff", Screen::LocationAlert},
    {"TheMiscPage", Screen::MiscPage},
    {"ItsShakeFunctionList", Screen::ShakeFunctionList},
    {"ItsAutoLockLists", Screen::AutoLockLists},
    {"Help", Screen::Help},
    {"TheEditor", Screen::Editor},
    {"ItsDeleteSheetOnDeleteAlarm", Screen::DeleteSheet},
    {"ItsSaveAsDefaultSheet", Screen::SaveAsDefaultSheet},
    {"TheTimePicker", Screen::TimePicker},
    {"TheNameEditor", Screen::NameEditor},
    {"TheRepeatDays", Screen::RepeatList},
    {"TheSnoozeList", Screen::SnoozeList},
    {"TheSoundList", Screen::SoundList},
    {"TheMusicWithItsPlaylist", Screen::Playlist},
    {"TheSongsPicker", Screen::SongsPicker},
    {"TheRatingAlertOverTheFace", Screen::RatingAlert},
};

class ARingOver : public ThroughTheDisplay, public ::testing::WithParamInterface<OpenScreen> {
protected:
    // Opens the screen, with the focus on something a key would work.
    void open(Screen what)
    {
        switch (what) {
        case Screen::ClockPage: openSettings(0); break;
        case Screen::LcdColourList: openPageRow(0, 0); break;
        case Screen::AlarmList: openSettings(1); break;
        case Screen::AlarmListAskingToDelete:
            openSettings(1);
            alarmList()->setEditing(true, false);
            ASSERT_TRUE(platform::focusRow(alarmList()->tableView(), 0, 0));
            ASSERT_NO_FATAL_FAILURE(key(kDelete));
            ASSERT_TRUE(alarmList()->tableView()->cellForRowAtIndexPath({0, 0})->showsDeleteConfirmation());
            return;
        case Screen::ImportantAlert:
            SettingsManager::updateSettingForKey(SETTING_BACKGROUND_ALARM_ALERT_SHOWN, QStringLiteral("0"));
            openSettings(1);
            ASSERT_EQ(platform::AlertView::visibleAlerts().size(), 1);
            break;
        case Screen::WeatherPage: openSettings(2); break;
        case Screen::LocationAlert:
            openSettings(2);
            qobject_cast<WeatherSettingsViewController*>(settings()->allSettingsVC().value(2))->wasLocationServiceGranted(false);
            ASSERT_EQ(platform::AlertView::visibleAlerts().size(), 1);
            break;
        case Screen::MiscPage: openSettings(3); break;
        case Screen::ShakeFunctionList: openPageRow(3, 1); break;
        case Screen::AutoLockLists: openPageRow(3, 4); break;
        case Screen::Help: openSettings(4); break;
        case Screen::Editor: openEditor(); break;
        case Screen::DeleteSheet:
        case Screen::SaveAsDefaultSheet:
            if (what == Screen::DeleteSheet)
                openEditor()->btnAlarmDelete_Tapped();
            else
                openEditorRow(AlarmDetailViewController::SectionOptions, AlarmDetailViewController::RowSaveAsDefault);
            testsupport::flushEvents();
            ASSERT_EQ(platform::ActionSheet::visibleActionSheets().size(), 1);
            return;
        case Screen::TimePicker:
            openEditorRow(AlarmDetailViewController::SectionMain, AlarmDetailViewController::RowTime);
            ASSERT_TRUE(onTopOfTheEditor<TimePickerViewController>());
            break;
        case Screen::NameEditor:
            openEditorRow(AlarmDetailViewController::SectionMain, AlarmDetailViewController::RowName);
            ASSERT_TRUE(onTopOfTheEditor<TextEditViewController>());
            return; // typing in its field
        case Screen::RepeatList:
            openEditorRow(AlarmDetailViewController::SectionMain, AlarmDetailViewController::RowRepeat);
            ASSERT_TRUE(onTopOfTheEditor<MultipleOptionSelectionViewController>());
            break;
        case Screen::SnoozeList:
            openEditorRow(AlarmDetailViewController::SectionOptions, AlarmDetailViewController::RowSnooze);
            ASSERT_TRUE(onTopOfTheEditor<OptionSelectionViewController>());
            break;
        case Screen::SoundList:
        case Screen::Playlist:
        case Screen::SongsPicker:
            openEditorRow(AlarmDetailViewController::SectionMain, AlarmDetailViewController::RowSound);
            ASSERT_TRUE(soundList());
            if (what == Screen::SoundList)
                break;
            soundList()->segMusicType()->selectSegmentByUser(2);
            soundList()->tableView()->userSelectRowAtIndexPath({0, 0}); // "Select Music"
            testsupport::flushEvents();
            ASSERT_TRUE(songsPicker());
            ASSERT_EQ(songsPicker()->items().size(), 2);
            songsPicker()->tableView()->userSelectRowAtIndexPath({0, 1});
            if (what == Screen::Playlist) {
                songsPicker()->done();
                testsupport::flushEvents();
                ASSERT_EQ(soundList()->tableView()->numberOfRowsInSection(2), 1);
            }
            break;
        case Screen::RatingAlert:
            delegate->openReviewLink();
            ASSERT_EQ(platform::AlertView::visibleAlerts().size(), 1);
            break;
        }
        if (!platform::AlertView::visibleAlerts().isEmpty()) {
            // On its cancel button, the safe one it comes back on.
            const platform::AlertView* alert = platform::AlertView::visibleAlerts().first();
            for (int i = 0; i < 3 && alert->keyboardFocusedButton() != 0; ++i)
                ASSERT_NO_FATAL_FAILURE(key(kUp));
            ASSERT_EQ(alert->keyboardFocusedButton(), 0);
            return;
        }
        ASSERT_NO_FATAL_FAILURE(key(kTab));
        ASSERT_NO_FATAL_FAILURE(key(kTab));
    }
};

TEST_P(ARingOver, ComesOnTopAndLeavesItAsItWas)
{
    AlarmsManager& am = AlarmsManager::sharedInstance();
    addWork();
    // Due at 09:10, as its 5-minute snooze from 09:05 ends: the list and the
    // face, current after the snooze, read as before it.
    const int ringing = addOneTimeAlarm(QTime(9, 10));
    face()->updateNextAlarmFireDate(); // as it shows after the alarms were set
    ASSERT_NO_FATAL_FAILURE(open(GetParam().screen));
    const bool faceShown = face()->view()->isVisible();
    const std::string focused = focusNow();
    const QImage before = window->grab().toImage();
    const QStringList stored = alarms();
    if (GetParam().screen == Screen::DeleteSheet) {
        // The worst place: on "Delete Alarm". It comes back on "Cancel".
        ASSERT_NO_FATAL_FAILURE(key(kUp));
        ASSERT_EQ(platform::ActionSheet::visibleActionSheets().first()->keyboardFocusedButton(), 0);
    }

    am.fireAlarm(am.getAlarmWithID(ringing));
    testsupport::flushEvents();
    ASSERT_EQ(overlay()->alarmID(), ringing);
    EXPECT_TRUE(onTop(overlay()->btnSnoozeAlarm())) << "Snooze shows on top";
    EXPECT_TRUE(onTop(overlay()->btnStopAlarm())) << "Stop shows on top";
    EXPECT_TRUE(face()->view()->isVisible()) << "over the face";
    EXPECT_EQ(window->focusWidget(), overlay()->btnSnoozeAlarm());

    ASSERT_NO_FATAL_FAILURE(key(kEscape));
    EXPECT_EQ(overlay()->alarmID(), ringing) << "Escape never stops a ring";
    EXPECT_EQ(window->focusWidget(), overlay()->btnSnoozeAlarm());
    ASSERT_NO_FATAL_FAILURE(key(kSpace));
    EXPECT_EQ(overlay()->alarmID(), -1);
    EXPECT_EQ(alarmValue(ringing, "SnoozeCounter").toInt(), 1) << "the alarm that rang is snoozed";
    ASSERT_TRUE(testsupport::waitUntil([&] { return back(); }, kBusyMs));
    testsupport::flushEvents();

    QStringList expected = stored;
    for (QString& a : expected)
        if (a.startsWith(QString::number(ringing) + QLatin1Char(' ')))
            a.replace(QStringLiteral("snoozed 0"), QStringLiteral("snoozed 1"));
    EXPECT_EQ(alarms(), expected) << "nothing else changed";
    EXPECT_EQ(focusNow(), focused) << "the focus is back where it was";
    EXPECT_EQ(face()->view()->isVisible(), faceShown);
    const QImage after = window->grab().toImage();
    EXPECT_TRUE(after == before) << "what was open is back as it was";
    if (const QString dir = qEnvironmentVariable("FACES_SCREENSHOT_DIR"); !dir.isEmpty() && after != before) {
        before.save(dir + QStringLiteral("/ring-over-%1-before.png").arg(QLatin1String(GetParam().name)));
        after.save(dir + QStringLiteral("/ring-over-%1-after.png").arg(QLatin1String(GetParam().name)));
    }
    closeAll();
}

INSTANTIATE_TEST_SUITE_P(Screens, ARingOver, ::testing::ValuesIn(kScreens), rowName<OpenScreen>);

} // namespace

// ------------------------------------------- the keys after a ring is over
//
// A person just woken presses the key that ended the ring again, and again.
// What was open comes back with its focus; those presses must act on none
// of it: Space, Return, Enter, Delete and Backspace do nothing there until
// the person moves the focus, or clicks, or goes to another screen, or
// stops pressing for some seconds. In a text field the person types, but
// the ring's own keys wait there for another key. A key held down through
// the ring's end never acts after it.

namespace {

// The ads' calendar sheet: an editor a rich-media ad opens over the face.
enum class Open { List, ListThenClick, DeleteSheet, Editor, SoundList, NameEditor, CalendarNotes };
// How the ring ends: Space on Snooze, a click on it, or by itself; or Space
// on Snooze held down, repeating.
enum class End { Space, Click, ByItself, SpaceHeld };
// What follows: the keys pressed again over six seconds, then the focus
// moved (Wake) or no key for the rest of the hold (Wait) and a Space that
// acts; typing into the field; Escape to the screen under, where a Space
// acts at once; in the field, the ring's keys again, then Delete, Backspace
// and typing (Again); the Space held on past the hold's end, then let go
// and typing (LetGo).
enum class Then { Wake, Wait, Type, Escape, Again, LetGo };
struct KeysCase {
    const char* name;
    Open open;
    End end = End::Space;
    Then then = Then::Wake;
};
void PrintTo(const KeysCase& s, std::ostream* os) { *os << s.name; }
const KeysCase kKeysCases[] = {
    {"TheAlarmListWithTheSwitchOfWorkFocused", Open::List},
    {"TheAlarmListAndThenAClickOnTheSwitch", Open::ListThenClick},
    {"TheDeleteSheetOnDeleteAlarm", Open::DeleteSheet},
    {"TheEditorOnSaveWithWorkSwitchedOffInIt", Open::Editor},
    {"TheSoundListOnASoundNotChosen", Open::SoundList},
    {"TheAlarmListSnoozedByAClick", Open::List, End::Click},
    {"TheAlarmListSnoozedByItselfThenLeftAlone", Open::List, End::ByItself, Then::Wait},
    {"TheNameEditorTypedIn", Open::NameEditor, End::Space, Then::Type},
    {"TheSoundListLeftByEscape", Open::SoundList, End::Space, Then::Escape},
    {"TheNameEditorGivenTheRingsKeysAgainThenTypedIn", Open::NameEditor, End::Space, Then::Again},
    {"TheNameEditorWithSpaceHeldThroughTheRingsEnd", Open::NameEditor, End::SpaceHeld, Then::LetGo},
    {"TheAdsCalendarSheetsNotesGivenTheRingsKeysAgainThenTypedIn", Open::CalendarNotes, End::Space, Then::Again},
};
// What typing "good morning" leaves in the field.
std::string typedInto(Open what) { return what == Open::CalendarNotes ? "Sale: good morning" : "good morning"; }

class KeysAfterARing : public ThroughTheDisplay, public ::testing::WithParamInterface<KeysCase> {
protected:
    void TearDown() override
    {
        ThroughTheDisplay::TearDown();
        adOpener.reset();
    }

    platform::EventEditViewController* calendarSheet()
    {
        return qobject_cast<platform::EventEditViewController*>(root()->presentedViewController());
    }
    QPlainTextEdit* notesField()
    {
        platform::EventEditViewController* sheet = calendarSheet();
        return sheet ? sheet->view()->findChild<QPlainTextEdit*>() : nullptr;
    }
    // What the field the row types into holds.
    std::string fieldText()
    {
        if (GetParam().open == Open::CalendarNotes)
            return notesField() ? notesField()->toPlainText().toStdString() : "<no calendar sheet>";
        return nameField() ? nameField()->text().toStdString() : "<no name editor>";
    }

    QString storePath() const { return dir.path() + QStringLiteral("/AlarmClockApp.sqlite"); }
    // The store file's alarms and defaults as another program reads them,
    // but what a snooze writes: a line a row.
    std::string storedButSnoozes() const
    {
        QStringList out;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("keys"));
            db.setDatabaseName(storePath());
            EXPECT_TRUE(db.open());
            for (const char* table : {"Alarm", "DefaultAlarmSettings"}) {
                QSqlQuery q(db);
                EXPECT_TRUE(q.exec(QStringLiteral("SELECT * FROM %1 ORDER BY 1").arg(QLatin1String(table))));
                while (q.next()) {
                    QStringList row{QLatin1String(table)};
                    for (int i = 0; i < q.record().count(); ++i)
                        if (const QString f = q.record().fieldName(i);
                            f != QLatin1String("SnoozeCounter") && f != QLatin1String("LastSnoozeDateTime") &&
                            f != QLatin1String("AutoSnoozeExecutedTimes"))
                            row << f + QLatin1Char('=') + q.value(i).toString();
                    out << row.join(QLatin1Char(' '));
                }
            }
        }
        QSqlDatabase::removeDatabase(QStringLiteral("keys"));
        return out.join(QLatin1Char('\n')).toStdString();
    }
    std::string stored(const QString& sql) const
    {
        QString value;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("keys"));
            db.setDatabaseName(storePath());
            QSqlQuery q(db);
            if (db.open() && q.exec(sql) && q.next())
                value = q.value(0).toString();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("keys"));
        return value.toStdString();
    }
    std::string workStored(const char* column) const
    {
        return stored(QStringLiteral("SELECT %1 FROM Alarm WHERE Name = 'Work'").arg(QLatin1String(column)));
    }
    // Opens the screen, with the focus where a key would change something.
    void open(Open what)
    {
        switch (what) {
        case Open::List:
        case Open::ListThenClick: ASSERT_NO_FATAL_FAILURE(openListOnWorksSwitch()); break;
        case Open::DeleteSheet:
            openEditor()->btnAlarmDelete_Tapped();
            testsupport::flushEvents();
            ASSERT_EQ(platform::ActionSheet::visibleActionSheets().size(), 1);
            ASSERT_NO_FATAL_FAILURE(key(kUp));
            ASSERT_EQ(platform::ActionSheet::visibleActionSheets().first()->keyboardFocusedButton(), 0) << "on Delete Alarm";
            break;
        case Open::Editor: {
            AlarmDetailViewController* editor = openEditor();
            platform::focusByKeyboard(editor->switchCtrlAlarmEnabled());
            ASSERT_NO_FATAL_FAILURE(key(kSpace));
            ASSERT_FALSE(editor->switchCtrlAlarmEnabled()->isOn());
            platform::focusByKeyboard(editorNavigation()->navigationBar()->rightButton());
            break;
        }
        case Open::SoundList:
            openEditorRow(AlarmDetailViewController::SectionMain, AlarmDetailViewController::RowSound);
            ASSERT_TRUE(soundList());
            ASSERT_EQ(soundList()->selectedSound(), QStringLiteral("Bell"));
            ASSERT_TRUE(platform::focusRow(soundList()->tableView(), 0, 0)); // "Alarm"
            break;
        case Open::NameEditor: ASSERT_NO_FATAL_FAILURE(openNameEditorEmptied()); break; // the old name erased
        case Open::CalendarNotes: {
            adOpener = std::make_unique<VODOpener>();
            adOpener->setViewController(root());
            adOpener->openCalendarWithDictionary({{QStringLiteral("start"), QStringLiteral("2024-03-05T10:00:00+01:00")},
                                                  {QStringLiteral("end"), QStringLiteral("2024-03-05T11:00:00+01:00")},
                                                  {QStringLiteral("summary"), QStringLiteral("Sale: xy")},
                                                  {QStringLiteral("description"), QStringLiteral("Clock sale")},
                                                  {QStringLiteral("location"), QStringLiteral("Main Street")}});
            ASSERT_TRUE(testsupport::waitUntil([&] { return notesField() && notesField()->isVisible(); }, kBusyMs));
            ASSERT_EQ(notesField()->toPlainText(), QStringLiteral("Sale: xy"));
            platform::focusByKeyboard(notesField());
            QTextCursor between = notesField()->textCursor();
            between.setPosition(7); // "Sale: x|y"
            notesField()->setTextCursor(between);
            ASSERT_EQ(window->focusWidget(), static_cast<QWidget*>(notesField()));
            break;
        }
        }
        testsupport::flushEvents();
    }

    // As a person awake moves the focus, or clicks: the keys act again.
    void wake(Open what)
    {
        switch (what) {
        case Open::ListThenClick:
            ASSERT_NO_FATAL_FAILURE(click(switchOfRow(0)));
            EXPECT_EQ(workStored("IsEnabled"), "0") << "the click switched Work off";
            break;
        case Open::DeleteSheet:
            ASSERT_NO_FATAL_FAILURE(key(kUp));
            break;
        default:
            ASSERT_NO_FATAL_FAILURE(key(kTab));
            ASSERT_NO_FATAL_FAILURE(key(kBackTab));
            break;
        }
    }
    // What one Space did then.
    void expectActed(Open what)
    {
        switch (what) {
        case Open::List:
        case Open::Editor: EXPECT_EQ(workStored("IsEnabled"), "0") << "Work switched off"; break;
        case Open::ListThenClick: EXPECT_EQ(workStored("IsEnabled"), "1") << "Work switched on again"; break;
        case Open::DeleteSheet: EXPECT_EQ(stored(QStringLiteral("SELECT COUNT(*) FROM Alarm WHERE Name = 'Work'")), "0") << "Work deleted"; break;
        case Open::SoundList:
            EXPECT_EQ(soundList()->selectedSound(), QStringLiteral("Alarm"));
            EXPECT_TRUE(soundList()->avAudioPlayer() && soundList()->avAudioPlayer()->isPlaying()) << "its preview";
            break;
        case Open::NameEditor:
        case Open::CalendarNotes: break;
        }
    }

    // Ends the ring as the row says.
    void endRing(End how, int ringing)
    {
        switch (how) {
        case End::Space: ASSERT_NO_FATAL_FAILURE(key(kSpace)); break;
        case End::Click:
            // Where it shows once it has slid in.
            ASSERT_TRUE(testsupport::waitUntil([] { return !overlay()->viewSnoozeButton()->hasAnimations(); }, kBusyMs));
            ASSERT_NO_FATAL_FAILURE(click(overlay()->btnSnoozeAlarm()));
            break;
        case End::ByItself: ASSERT_TRUE(testsupport::waitUntil([&] { return overlay()->alarmID() == -1; }, kBusyMs)); break;
        case End::SpaceHeld: ASSERT_NO_FATAL_FAILURE(holdDown(kSpace)); break;
        }
        ASSERT_EQ(alarmValue(ringing, "SnoozeCounter").toInt(), 1) << "snoozed";
    }

    std::unique_ptr<VODOpener> adOpener;
};

TEST_P(KeysAfterARing, ActOnNothingThatCameBack)
{
    AlarmsManager& am = AlarmsManager::sharedInstance();
    const KeysCase& c = GetParam();
    addWork();
    // Snoozed by itself after a second.
    const int ringing = c.end == End::ByItself ? addOneTimeAlarm(QTime(6, 30), 1, 1) : addOneTimeAlarm(QTime(6, 30));
    ASSERT_NO_FATAL_FAILURE(open(c.open));
    const std::string focused = focusNow();
    ASSERT_FALSE(focused.empty());

    // The ring slides in and out as it does for a person.
    platform::View::setAnimationsEnabled(true);
    am.fireAlarm(am.getAlarmWithID(ringing));
    testsupport::flushEvents();
    ASSERT_EQ(window->focusWidget(), overlay()->btnSnoozeAlarm());
    const std::string before = storedButSnoozes(); // with the ring's own save
    ASSERT_NO_FATAL_FAILURE(untilItTakesInput());
    ASSERT_NO_FATAL_FAILURE(endRing(c.end, ringing));
    QElapsedTimer sinceEnd, sinceBack;
    sinceEnd.start();
    const int previews = platform::AudioPlayer::playStartCount();
    const auto cameBackWithItsFocus = [&] {
        sinceBack.start();
        EXPECT_EQ(focusNow(), focused) << "back with its focus";
        platform::View::setAnimationsEnabled(false);
    };

    switch (c.then) {
    case Then::Type:
        ASSERT_TRUE(testsupport::waitUntil([&] { return back(); }, kBusyMs));
        cameBackWithItsFocus();
        ASSERT_NO_FATAL_FAILURE(type(QStringLiteral("good morningg")));
        ASSERT_NO_FATAL_FAILURE(key(kBackspace));
        EXPECT_EQ(nameField()->text().toStdString(), "good morning") << "typed as pressed";
        EXPECT_EQ(storedButSnoozes(), before) << "nothing stored changed";
        break;
    case Then::Escape:
        ASSERT_TRUE(testsupport::waitUntil([&] { return back(); }, kBusyMs));
        cameBackWithItsFocus();
        ASSERT_NO_FATAL_FAILURE(key(kEscape));
        ASSERT_FALSE(soundList()) << "back in the editor, on the Sound row";
        ASSERT_NO_FATAL_FAILURE(key(kSpace));
        EXPECT_TRUE(soundList()) << "a Space on the screen Escape went to opens its Sound row again";
        break;
    case Then::Again: {
        ASSERT_TRUE(testsupport::waitUntil([&] { return back(); }, kBusyMs));
        cameBackWithItsFocus();
        const std::string untouched = fieldText();
        for (const Key& k : {kAgain[0], kAgain[1], kAgain[2]}) // Space, Return, Enter
            ASSERT_NO_FATAL_FAILURE(key(k));
        EXPECT_EQ(fieldText(), untouched) << "the ring's keys again type nothing";
        EXPECT_EQ(focusNow(), focused) << "nor leave the field";
        ASSERT_NO_FATAL_FAILURE(key(kDelete));
        ASSERT_NO_FATAL_FAILURE(key(kBackspace));
        ASSERT_NO_FATAL_FAILURE(type(QStringLiteral("good morningg")));
        ASSERT_NO_FATAL_FAILURE(key(kBackspace));
        EXPECT_EQ(fieldText(), typedInto(c.open)) << "Delete and Backspace, then the rest, typed as pressed";
        EXPECT_EQ(storedButSnoozes(), before) << "nothing stored changed";
        break;
    }
    case Then::LetGo: {
        ASSERT_TRUE(testsupport::waitUntil([&] { return back(); }, kBusyMs));
        cameBackWithItsFocus();
        // Held on past the hold's end, repeating all the while.
        const int repeatsBack = repeated.repeats;
        ASSERT_TRUE(testsupport::waitUntil([&] { return sinceBack.elapsed() > platform::kWorkingKeysHeldMs + 1000; }, kBusyMs));
        EXPECT_GT(repeated.repeats, repeatsBack + 10) << "the Space repeated as it was held";
        ASSERT_NO_FATAL_FAILURE(letGo());
        EXPECT_EQ(fieldText(), "") << "the Space held through the ring's end typed nothing";
        EXPECT_EQ(focusNow(), focused);
        ASSERT_NO_FATAL_FAILURE(type(QStringLiteral("good morningg")));
        ASSERT_NO_FATAL_FAILURE(key(kBackspace));
        EXPECT_EQ(fieldText(), typedInto(c.open)) << "typed as pressed";
        EXPECT_EQ(storedButSnoozes(), before) << "nothing stored changed";
        break;
    }
    case Then::Wake:
    case Then::Wait: {
        QImage cameBack;
        for (const int ms : {400, 1400, 3000, 6000}) {
            SCOPED_TRACE(ms);
            ASSERT_TRUE(testsupport::waitUntil([&] { return sinceEnd.elapsed() >= ms && (ms < 1000 || back()); }, kBusyMs));
            if (ms >= 1000 && cameBack.isNull()) {
                cameBackWithItsFocus();
                cameBack = window->grab().toImage();
            }
            for (const Key& k : kAgain)
                ASSERT_NO_FATAL_FAILURE(key(k));
            EXPECT_EQ(storedButSnoozes(), before) << "nothing stored changed";
            EXPECT_EQ(platform::AudioPlayer::playStartCount(), previews) << "no preview played";
            if (ms >= 1000)
                EXPECT_EQ(focusNow(), focused) << "the focus is where it was";
        }
        EXPECT_EQ(stored(QStringLiteral("SELECT SnoozeCounter FROM Alarm WHERE ID = %1").arg(ringing)), "1") << "but the snooze";
        EXPECT_TRUE(window->grab().toImage() == cameBack) << "nothing on the screen changed";
        if (c.open == Open::DeleteSheet) {
            ASSERT_EQ(platform::ActionSheet::visibleActionSheets().size(), 1);
            const platform::ActionSheet* sheet = platform::ActionSheet::visibleActionSheets().first();
            EXPECT_EQ(sheet->keyboardFocusedButton(), sheet->cancelButtonIndex()) << "back on its safe choice";
        }
        if (c.then == Then::Wake)
            ASSERT_NO_FATAL_FAILURE(wake(c.open));
        else // no key for the rest of the hold, or for hours
            ASSERT_TRUE(testsupport::waitUntil([&] { return sinceBack.elapsed() > platform::kWorkingKeysHeldMs; }, kBusyMs));
        ASSERT_NO_FATAL_FAILURE(key(kSpace));
        expectActed(c.open);
        break;
    }
    }
    closeAll();
}

INSTANTIATE_TEST_SUITE_P(Screens, KeysAfterARing, ::testing::ValuesIn(kKeysCases), rowName<KeysCase>);

TEST(ScreensUnderAWindowManager, ComeBackWholeAndTheKeysActOnNothingThatCameBack)
{
    runUnderOpenbox(QStringLiteral("Screens/ARingOver.*:Screens/KeysAfterARing.*"));
}

} // namespace

// ------------------------------------------- a form open before a ring
//
// The editor of the alarm that rings, or the list that shows it, was open
// before the ring. What the ring did (a snooze, a one-time alarm switched
// off) shows there as the ring screen hands back to it, with no face
// between, and nothing done there after it undoes the ring; what the
// person had typed in the form before it stays.

namespace {

enum class Form { Editor, List };
enum class Ended { Snooze, Stop };
struct FormCase {
    const char* name;
    Form form;
    Ended ended;
};
void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name; }
const FormCase kFormCases[] = {
    {"TheEditorRenamedInThenSavedAfterASnooze", Form::Editor, Ended::Snooze},
    {"TheEditorRenamedInThenSavedAfterAStop", Form::Editor, Ended::Stop},
    {"TheListWhoseSwitchIsClickedAfterAStop", Form::List, Ended::Stop},
};

// What the window shows each time the event loop could draw it (a paint,
// a timer's turn, a queued call, the window system's events): the ring,
// the face alone, or the screens.
class WhatShows : public QObject {
public:
    WhatShows() { qApp->installEventFilter(this); }
    ~WhatShows() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject*, QEvent* e) override
    {
        const QEvent::Type t = e->type();
        if (t != QEvent::Paint && t != QEvent::UpdateRequest && t != QEvent::Timer && t != QEvent::MetaCall && !e->spontaneous())
            return false;
        QWidget* ring = AlarmStopSnoozeViewController::sharedInstance()->view();
        const QString now = ring->parentWidget() && ring->isVisible() ? QStringLiteral("the ring")
                            : LCDClockViewController::sharedInstance()->view()->isVisible() ? QStringLiteral("the face")
                                                                                             : QStringLiteral("the screens");
        if (seen.isEmpty() || seen.last() != now)
            seen << now;
        return false;
    }
    QStringList seen;
};

class AFormOpenBeforeARing : public ThroughTheDisplay, public ::testing::WithParamInterface<FormCase> {};

TEST_P(AFormOpenBeforeARing, UndoesNothingTheRingDid)
{
    AlarmsManager& am = AlarmsManager::sharedInstance();
    const FormCase& c = GetParam();
    const QDate monday(2024, 3, 4);
    clock.set(QDateTime(monday, QTime(9, 4, 30)));
    const int id = addOneTimeAlarm(QTime(9, 5)); // "Wake", snoozed for 5 minutes
    QPointer<AlarmDetailViewController> editor;
    if (c.form == Form::Editor) {
        editor = openEditor();
        ASSERT_TRUE(editor && editor->currentAlarmID() == id);
        editor->didEndTextEditingWithText(QStringLiteral("Gym")); // typed, not saved yet
    } else {
        openSettings(1);
        ASSERT_TRUE(switchOfRow(0) && switchOfRow(0)->isOn());
    }

    // The ring slides in and out as it does for a person.
    platform::View::setAnimationsEnabled(true);
    clock.set(QDateTime(monday, QTime(9, 5, 1)));
    am.timerAlarmFired();
    testsupport::flushEvents();
    ASSERT_EQ(overlay()->alarmID(), id);
    ASSERT_NO_FATAL_FAILURE(untilItTakesInput());
    {
        const WhatShows shows;
        if (c.ended == Ended::Snooze) {
            ASSERT_NO_FATAL_FAILURE(key(kSpace));
        } else {
            ASSERT_TRUE(testsupport::waitUntil([] { return !overlay()->viewStopButton()->hasAnimations(); }, kBusyMs));
            ASSERT_NO_FATAL_FAILURE(click(overlay()->btnStopAlarm()));
        }
        ASSERT_TRUE(testsupport::waitUntil([&] { return back(); }, kBusyMs));
        testsupport::flushEvents();
        EXPECT_EQ(shows.seen.join(QStringLiteral(", then ")).toStdString(), "the ring, then the screens")
            << "the screen comes back with no face between";
    }
    platform::View::setAnimationsEnabled(false);
    clock.set(QDateTime(monday, QTime(9, 5, 30))); // the person takes some seconds
    const bool snoozed = c.ended == Ended::Snooze;
    ASSERT_EQ(alarmValue(id, "SnoozeCounter").toInt(), snoozed ? 1 : 0);
    ASSERT_EQ(alarmValue(id, "IsEnabled").toBool(), snoozed);

    if (c.form == Form::Editor) {
        ASSERT_TRUE(editor && editor->switchCtrlAlarmEnabled());
        EXPECT_EQ(editor->switchCtrlAlarmEnabled()->isOn(), snoozed) << "the form shows what the ring did";
        EXPECT_EQ(editor->currentAlarmName(), QStringLiteral("Gym")) << "and keeps what was typed in it";
        ASSERT_NO_FATAL_FAILURE(click(editorNavigation()->navigationBar()->rightButton())); // Save
        ASSERT_FALSE(editorNavigation()) << "saved and closed";
        EXPECT_EQ(alarmValue(id, "Name").toString(), QStringLiteral("Gym"));
        EXPECT_EQ(alarmValue(id, "IsEnabled").toBool(), snoozed);
        EXPECT_EQ(alarmValue(id, "SnoozeCounter").toInt(), snoozed ? 1 : 0);
        auto* row = qobject_cast<AlarmModernSettingsTableCell*>(alarmList()->tableView()->cellForRowAtIndexPath({0, 0}));
        ASSERT_TRUE(row);
        EXPECT_EQ(row->lblLine2()->text().toStdString(), snoozed ? "Gym, In 4m" : "Gym, Off");
    } else {
        ASSERT_TRUE(switchOfRow(0));
        EXPECT_FALSE(switchOfRow(0)->isOn()) << "the row shows the alarm switched off";
        ASSERT_NO_FATAL_FAILURE(click(switchOfRow(0)));
        EXPECT_TRUE(alarmValue(id, "IsEnabled").toBool()) << "switched on again, by the person, after the ring";
    }
    closeAll();

    // It rings at the snooze's end; stopped, not again; switched on again
    // after the stop, the next day.
    clock.set(QDateTime(monday, QTime(9, 10, 1)));
    am.timerAlarmFired();
    EXPECT_EQ(overlay()->alarmID(), snoozed ? id : -1) << "at the snooze's end";
    if (overlay()->alarmID() != -1)
        overlay()->btnStopAlarm_Tapped();
    clock.set(QDateTime(monday.addDays(1), QTime(9, 5, 1)));
    am.timerAlarmFired();
    EXPECT_EQ(overlay()->alarmID(), c.form == Form::List ? id : -1) << "the next day";
    if (overlay()->alarmID() != -1)
        overlay()->btnStopAlarm_Tapped();
    testsupport::flushEvents();
}

INSTANTIATE_TEST_SUITE_P(Screens, AFormOpenBeforeARing, ::testing::ValuesIn(kFormCases), rowName<FormCase>);

// The editor open at its own alarm's ring saves what the person set in it:
// a snooze taken keeps its end when its length is changed (the new length
// is for the next snooze), and a time or days picked stand through the
// ring's stop, which switched the one-time alarm off.
struct SetInTheEditor {
    const char* name;
    Ended ended;
    bool before;                                          // set before the ring, or after it
    std::function<void(AlarmDetailViewController&)> set;  // what the person sets
    bool on;                                              // the form's switch and the saved alarm
    const char* rings;                                    // the rings that follow
};
void PrintTo(const SetInTheEditor& c, std::ostream* os) { *os << c.name; }
QDateTime mondayAt(int h, int m, int s = 0) { return QDateTime(QDate(2024, 3, 4), QTime(h, m, s)); }
const SetInTheEditor kSetInTheEditor[] = {
    {"ASnoozeMadeShorterAfterItWasTaken", Ended::Snooze, false,
     [](AlarmDetailViewController& e) { e.didSelectRowAtIndexPath({}, QStringLiteral("2 minutes"), AlarmDetailViewController::TagSnooze); },
     true, "9:10, 9:12"},
    {"ASnoozeMadeLongerAfterItWasTaken", Ended::Snooze, false,
     [](AlarmDetailViewController& e) { e.didSelectRowAtIndexPath({}, QStringLiteral("10 minutes"), AlarmDetailViewController::TagSnooze); },
     true, "9:10, 9:20"},
    {"ATimePickedBeforeAStop", Ended::Stop, true, [](AlarmDetailViewController& e) { e.didEndPickingTime(mondayAt(9, 30)); }, true,
     "9:30, 9:35"},
    {"WeekdaysPickedBeforeAStop", Ended::Stop, true,
     [](AlarmDetailViewController& e) { e.didSelectItems({true, true, true, true, true, false, false}); }, true, "Tue 9:05"},
};

class AnEditorOpenAtItsRing : public ThroughTheDisplay, public ::testing::WithParamInterface<SetInTheEditor> {};

TEST_P(AnEditorOpenAtItsRing, SavesWhatThePersonSet)
{
    AlarmsManager& am = AlarmsManager::sharedInstance();
    const SetInTheEditor& c = GetParam();
    clock.set(mondayAt(9, 4, 30));
    const int id = addOneTimeAlarm(QTime(9, 5)); // snoozed for 5 minutes
    const QPointer<AlarmDetailViewController> editor = openEditor();
    ASSERT_TRUE(editor && editor->currentAlarmID() == id);
    if (c.before)
        c.set(*editor);
    // The ring check runs each second.
    const auto tickAt = [&](const QDateTime& t) {
        clock.set(t);
        am.timerAlarmFired();
        testsupport::flushEvents();
    };
    tickAt(mondayAt(9, 5, 1));
    ASSERT_EQ(overlay()->alarmID(), id);
    if (c.ended == Ended::Snooze)
        overlay()->btnSnoozeAlarm_Tapped();
    else
        overlay()->btnStopAlarm_Tapped();
    ASSERT_TRUE(testsupport::waitUntil([&] { return back(); }, kBusyMs));
    tickAt(mondayAt(9, 8));
    if (!c.before)
        c.set(*editor);
    ASSERT_TRUE(editor && editor->switchCtrlAlarmEnabled());
    EXPECT_EQ(editor->switchCtrlAlarmEnabled()->isOn(), c.on) << "the form";
    ASSERT_NO_FATAL_FAILURE(click(editorNavigation()->navigationBar()->rightButton())); // Save
    ASSERT_FALSE(editorNavigation()) << "saved and closed";
    EXPECT_EQ(alarmValue(id, "IsEnabled").toBool(), c.on) << "saved";
    closeAll();

    // What rings from then on, each ring snoozed the first time and then
    // stopped, the check running at least every minute.
    QStringList rang;
    for (QDateTime t = mondayAt(9, 8, 1); t <= mondayAt(9, 8, 1).addDays(1); t = t.addSecs(60)) {
        tickAt(t);
        if (overlay()->alarmID() == -1)
            continue;
        rang << t.toString(t.date() == mondayAt(0, 0).date() ? QStringLiteral("h:mm") : QStringLiteral("ddd h:mm"));
        if (rang.size() == 1)
            overlay()->btnSnoozeAlarm_Tapped();
        else
            overlay()->btnStopAlarm_Tapped();
        testsupport::flushEvents();
    }
    EXPECT_EQ(rang.join(QStringLiteral(", ")).toStdString(), c.rings);
}

INSTANTIATE_TEST_SUITE_P(Screens, AnEditorOpenAtItsRing, ::testing::ValuesIn(kSetInTheEditor), rowName<SetInTheEditor>);

TEST(FormsUnderAWindowManager, UndoNothingARingDidAndComeBackWithNoFaceBetween)
{
    runUnderOpenbox(QStringLiteral("Screens/AFormOpenBeforeARing.*:Screens/AnEditorOpenAtItsRing.*"));
}

} // namespace

// ------------------------------------------- what shows as a ring ends
//
// The screen that waited under a ring is in place as the bars slide out:
// the person sees it revealed, never the face alone between. Checked at
// each paint, and on X at 50 frames a second from the X server's own
// pixels. A ring over the face itself gives the keys back to the face's
// info button, where they were.

namespace {

enum class Under { Settings, AlarmList, Editor };
struct RevealCase {
    const char* name;
    Under under;
    Ended ended;
};
void PrintTo(const RevealCase& c, std::ostream* os) { *os << c.name; }
const RevealCase kRevealCases[] = {
    {"TheSettingsSnoozed", Under::Settings, Ended::Snooze},     {"TheSettingsStopped", Under::Settings, Ended::Stop},
    {"TheAlarmListSnoozed", Under::AlarmList, Ended::Snooze},   {"TheAlarmListStopped", Under::AlarmList, Ended::Stop},
    {"TheEditorSnoozed", Under::Editor, Ended::Snooze},         {"TheEditorStopped", Under::Editor, Ended::Stop},
};

// What the window shows at each paint once the ring has ended: its bars
// over the face or over the screens, the face, or the screens.
class PaintsAfterTheRing : public QObject {
public:
    explicit PaintsAfterTheRing(QWidget* window) : window_(window) { qApp->installEventFilter(this); }
    ~PaintsAfterTheRing() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (e->type() != QEvent::Paint || !o->isWidgetType() || static_cast<QWidget*>(o)->window() != window_ ||
            AlarmStopSnoozeViewController::sharedInstance()->alarmID() != -1)
            return false;
        const QString under = LCDClockViewController::sharedInstance()->view()->isVisible() ? QStringLiteral("the face")
                                                                                              : QStringLiteral("the screens");
        const QString now = barsShow() ? QStringLiteral("the ring over ") + under : under;
        if (seen.isEmpty() || seen.last() != now)
            seen << now;
        return false;
    }
    static bool barsShow()
    {
        AlarmStopSnoozeViewController* ring = AlarmStopSnoozeViewController::sharedInstance();
        if (!ring->isViewLoaded() || !ring->view()->isVisible() || !ring->viewStopButton())
            return false;
        const QRectF on = ring->view()->bounds();
        return ring->viewStopButton()->presentationFrame().intersects(on) || ring->viewSnoozeButton()->presentationFrame().intersects(on);
    }
    QStringList seen;

private:
    QWidget* window_;
};

// The screen of points as the X server has it, 50 times a second once the
// ring has ended.
class XFrames : public QObject {
public:
    explicit XFrames(QWidget* screen) : screen_(screen)
    {
        tick_.setInterval(20);
        tick_.setTimerType(Qt::PreciseTimer);
        connect(&tick_, &QTimer::timeout, this, [this] {
            if (AlarmStopSnoozeViewController::sharedInstance()->alarmID() == -1)
                frames << grab();
        });
        tick_.start();
    }
    QImage grab() const
    {
        const QRect r(screen_->mapToGlobal(QPoint(0, 0)), screen_->size());
        return QGuiApplication::primaryScreen()->grabWindow(0, r.x(), r.y(), r.width(), r.height()).toImage().convertToFormat(QImage::Format_RGB32);
    }
    QList<QImage> frames;

private:
    QWidget* screen_;
    QTimer tick_;
};

// Pixels that differ between two images of one size, in rows [top, bottom).
qsizetype differing(const QImage& a, const QImage& b, int top, int bottom)
{
    qsizetype n = 0;
    for (int y = std::max(0, top); y < std::min({bottom, a.height(), b.height()}); ++y) {
        const auto* pa = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* pb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < std::min(a.width(), b.width()); ++x)
            n += pa[x] != pb[x];
    }
    return n;
}

class RingsEnding : public ThroughTheDisplay {
protected:
    // Rings the alarm, sliding in as a person sees it, until it is in and
    // takes the keys.
    void ringSlidIn(int id)
    {
        platform::View::setAnimationsEnabled(true);
        AlarmsManager::sharedInstance().fireAlarm(AlarmsManager::sharedInstance().getAlarmWithID(id));
        ASSERT_TRUE(testsupport::waitUntil([] { return !overlay()->viewStopButton()->hasAnimations(); }, kBusyMs));
        ASSERT_NO_FATAL_FAILURE(untilItTakesInput());
        testsupport::flushEvents();
        ASSERT_EQ(overlay()->alarmID(), id);
    }
    // Space on Snooze, or a click on Stop; then until what it held is back.
    void endRing(Ended how)
    {
        if (how == Ended::Snooze)
            ASSERT_NO_FATAL_FAILURE(key(kSpace));
        else
            ASSERT_NO_FATAL_FAILURE(click(overlay()->btnStopAlarm()));
        ASSERT_EQ(overlay()->alarmID(), -1);
        ASSERT_TRUE(testsupport::waitUntil([&] { return back(); }, kBusyMs));
        testsupport::flushEvents();
    }
};

class TheScreenUnderARing : public RingsEnding, public ::testing::WithParamInterface<RevealCase> {
protected:
    void open(Under what)
    {
        switch (what) {
        case Under::Settings: openSettings(0); break;
        case Under::AlarmList: openSettings(1); break;
        case Under::Editor: openEditor(); break;
        }
        testsupport::flushEvents();
    }
    // The frames after the ring ended, by what shows between the bars'
    // places: the face with the bars still in, the face without them, or
    // the screen. A frame of the face without the ring is saved when
    // FACES_SCREENSHOT_DIR names a folder.
    QStringList classify(const QList<QImage>& frames, const QImage& ringing, const QImage& screen) const
    {
        const double s = platform::View::pointScale();
        const int barTop = qRound(80 * s), barBottom = qRound(400 * s), h = screen.height();
        QStringList seen;
        for (qsizetype i = 0; i < frames.size(); ++i) {
            const QImage& f = frames[i];
            QString now = QStringLiteral("the screen");
            if (differing(f, ringing, barTop, barBottom) < differing(f, screen, barTop, barBottom)) {
                const bool barsIn = differing(f, ringing, 0, barTop) == 0 || differing(f, ringing, barBottom, h) == 0;
                now = barsIn ? QStringLiteral("the ring") : QStringLiteral("the face without the ring");
                if (!barsIn)
                    if (const QString dir = qEnvironmentVariable("FACES_SCREENSHOT_DIR"); !dir.isEmpty())
                        f.save(dir + QStringLiteral("/revealed-%1-frame-%2.png").arg(QLatin1String(GetParam().name)).arg(i));
            }
            if (seen.isEmpty() || seen.last() != now)
                seen << now;
        }
        return seen;
    }
};

TEST_P(TheScreenUnderARing, IsRevealedAsTheBarsSlideOut)
{
    const RevealCase& c = GetParam();
    addWork();
    const int ringing = addOneTimeAlarm(QTime(9, 10));
    ASSERT_NO_FATAL_FAILURE(open(c.under));
    QWidget* const screen = platform::screenOf(window);

    ASSERT_NO_FATAL_FAILURE(ringSlidIn(ringing));
    std::unique_ptr<XFrames> x = onX() ? std::make_unique<XFrames>(screen) : nullptr;
    const QImage ringingShot = x ? x->grab() : QImage();
    {
        const PaintsAfterTheRing paints(window);
        ASSERT_NO_FATAL_FAILURE(endRing(c.ended));
        EXPECT_EQ(paints.seen.join(QStringLiteral(", then ")).toStdString(), "the ring over the screens, then the screens")
            << "the bars slide out over the screen that came back";
    }
    EXPECT_EQ(alarmValue(ringing, "SnoozeCounter").toInt(), c.ended == Ended::Snooze ? 1 : 0);
    if (x) {
        // A few more frames of the screen alone, all drawn.
        const qsizetype more = x->frames.size() + 5;
        ASSERT_TRUE(testsupport::waitUntil([&] { return x->frames.size() >= more; }, kBusyMs));
        const QList<QImage> frames = std::exchange(x->frames, {});
        x.reset();
        const QImage shown = XFrames(screen).grab();
        // The bars as they rang may still show for a frame before the screen.
        const std::string seen = classify(frames, ringingShot, shown).join(QStringLiteral(", then ")).toStdString();
        EXPECT_TRUE(seen == "the screen" || seen == "the ring, then the screen")
            << "the face never shows without the ring; seen in " << frames.size() << " frames: " << seen;
    }
    closeAll();
}

INSTANTIATE_TEST_SUITE_P(Screens, TheScreenUnderARing, ::testing::ValuesIn(kRevealCases), rowName<RevealCase>);

class TheFaceAfterARing : public RingsEnding, public ::testing::WithParamInterface<Ended> {};

TEST_P(TheFaceAfterARing, KeepsTheKeysOnItsInfoButton)
{
    const int ringing = addOneTimeAlarm(QTime(9, 10));
    ASSERT_NO_FATAL_FAILURE(tabToTheInfoButton());

    ASSERT_NO_FATAL_FAILURE(ringSlidIn(ringing));
    ASSERT_EQ(window->focusWidget(), overlay()->btnSnoozeAlarm());
    ASSERT_NO_FATAL_FAILURE(endRing(GetParam()));
    EXPECT_EQ(window->focusWidget(), face()->btnInfo()) << "the keys are back on the info button";

    // Pressed again at once, as the ring's key: nothing opens. Then, the
    // person awake, it opens the settings as before the ring.
    ASSERT_NO_FATAL_FAILURE(key(kSpace));
    EXPECT_FALSE(root()->presentedViewController());
    ASSERT_NO_FATAL_FAILURE(key(kTab));
    ASSERT_NO_FATAL_FAILURE(key(kBackTab));
    EXPECT_EQ(window->focusWidget(), face()->btnInfo());
    ASSERT_NO_FATAL_FAILURE(key(kSpace));
    EXPECT_TRUE(qobject_cast<SettingsManagerViewController*>(root()->presentedViewController())) << "Space opens the settings";
    closeAll();
}

INSTANTIATE_TEST_SUITE_P(Screens, TheFaceAfterARing, ::testing::Values(Ended::Snooze, Ended::Stop),
                         [](const ::testing::TestParamInfo<Ended>& info) {
                             return std::string(info.param == Ended::Snooze ? "Snoozed" : "Stopped");
                         });

// A second alarm rings as the first one's bars slide out over the list
// that came back: the list waits again under it, and comes back once more.
class ASecondRing : public RingsEnding {};

TEST_F(ASecondRing, AsTheFirstSlidesOutTakesTheScreenAgainAndGivesItBack)
{
    addWork();
    const int first = addOneTimeAlarm(QTime(9, 10));
    const int second = addOneTimeAlarm(QTime(9, 11));
    ASSERT_NO_FATAL_FAILURE(openListOnWorksSwitch());
    const std::string focused = focusNow();

    ASSERT_NO_FATAL_FAILURE(ringSlidIn(first));
    QTest::keyClick(window->focusWidget(), Qt::Key_Space); // no turn of the event loop till the next ring
    ASSERT_EQ(overlay()->alarmID(), -1);
    ASSERT_TRUE(overlay()->viewStopButton()->hasAnimations()) << "sliding out";
    ASSERT_NO_FATAL_FAILURE(ringSlidIn(second));
    EXPECT_TRUE(root()->isPresentedSetAside()) << "the list waits again";
    EXPECT_TRUE(face()->view()->isVisible());
    EXPECT_TRUE(onTop(overlay()->btnSnoozeAlarm()));
    EXPECT_TRUE(onTop(overlay()->btnStopAlarm()));
    EXPECT_EQ(window->focusWidget(), overlay()->btnSnoozeAlarm());

    ASSERT_NO_FATAL_FAILURE(endRing(Ended::Snooze));
    EXPECT_EQ(alarmValue(first, "SnoozeCounter").toInt(), 1);
    EXPECT_EQ(alarmValue(second, "SnoozeCounter").toInt(), 1);
    EXPECT_FALSE(face()->view()->isVisible()) << "the list is back";
    EXPECT_TRUE(onTop(switchOfRow(0)));
    EXPECT_EQ(focusNow(), focused);
    EXPECT_TRUE(switchOfRow(0)->isOn()) << "the Spaces switched nothing";
    closeAll();
}

// One more Space, a click, Space again, Tab and Space as the bars slide out
// over the editor that came back, with no turn of the event loop: they act
// on neither the ring nor the editor, and Tab moves the focus nowhere.
class TheBarsSlidingOut : public RingsEnding {
protected:
    // Sent at once, with no turn of the event loop: the bars still slide.
    void sendKey(Qt::Key k)
    {
        for (const QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
            QKeyEvent e(type, k, Qt::NoModifier, k == Qt::Key_Space ? QStringLiteral(" ") : QString());
            QCoreApplication::sendEvent(window->focusWidget() ? window->focusWidget() : window, &e);
        }
    }
    // To what the window system would deliver a click at the middle of w.
    void sendClick(QWidget* on)
    {
        const QPoint at = on->mapTo(window, on->rect().center());
        QWidget* w = window->childAt(at);
        ASSERT_TRUE(w);
        for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            QMouseEvent e(type, w->mapFrom(window, QPointF(at)), window->mapToGlobal(QPointF(at)), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
            QCoreApplication::sendEvent(w, &e);
        }
    }
};

TEST_F(TheBarsSlidingOut, TakeNeitherTheKeysNorTheClicks)
{
    addWork();
    const int ringing = addOneTimeAlarm(QTime(9, 10));
    AlarmDetailViewController* editor = openEditor();
    ASSERT_TRUE(editor);
    platform::focusByKeyboard(editorNavigation()->navigationBar()->rightButton()); // Save
    const std::string focused = focusNow();
    ASSERT_NO_FATAL_FAILURE(ringSlidIn(ringing));

    sendKey(Qt::Key_Space);
    ASSERT_EQ(overlay()->alarmID(), -1);
    EXPECT_EQ(focusNow(), focused) << "the keys are back on Save at once";
    ASSERT_NO_FATAL_FAILURE(sendClick(editor->tableView()));
    sendKey(Qt::Key_Space);
    sendKey(Qt::Key_Tab);
    EXPECT_EQ(focusNow(), focused) << "Tab moves the focus neither to the bars nor on the editor";
    sendKey(Qt::Key_Space);
    EXPECT_TRUE(editorNavigation() && !editorNavigation()->isBeingPresentedOrDismissed()) << "not saved and closing";
    EXPECT_EQ(alarmValue(ringing, "SnoozeCounter").toInt(), 1) << "snoozed once";
    EXPECT_TRUE(alarmValue(ringing, "IsEnabled").toBool()) << "not stopped";
    EXPECT_TRUE(overlay()->viewStopButton()->hasAnimations()) << "all as the bars slid out";
    ASSERT_TRUE(testsupport::waitUntil([&] { return back(); }, kBusyMs));
    closeAll();
}

// Keys and clicks as a person gives them while the bars slide out over the
// list or the editor that came back: Tab and Space alternating, a click on
// another alarm's switch or on the Time row, Tab held down on past the
// bars' end. They act on nothing there: the focus stays, nothing opens or
// switches, the snooze is kept. Once the bars are gone the keys act again,
// the ring's hold still on them.
enum class Slid { Space, Tab, Click, TabHeld };
struct SlideCase {
    const char* name;
    Under under; // the alarm list, or the editor of Work
    Ended ended; // Snooze by Space, or Stop by a click
    std::vector<Slid> during;
};
void PrintTo(const SlideCase& c, std::ostream* os) { *os << c.name; }
const SlideCase kSlideCases[] = {
    {"TheAlarmListTabbedAndSpacedTwice", Under::AlarmList, Ended::Snooze, {Slid::Tab, Slid::Space, Slid::Tab, Slid::Space}},
    {"TheAlarmListClickedOnTheSnoozedAlarmsSwitch", Under::AlarmList, Ended::Snooze, {Slid::Click, Slid::Space}},
    {"TheAlarmListStoppedThenTabbedAndSpaced", Under::AlarmList, Ended::Stop, {Slid::Tab, Slid::Space}},
    {"TheEditorTabbedAndSpaced", Under::Editor, Ended::Snooze, {Slid::Tab, Slid::Space, Slid::Tab, Slid::Space}},
    {"TheEditorClickedOnItsTimeRow", Under::Editor, Ended::Stop, {Slid::Click, Slid::Tab, Slid::Space}},
    {"TheAlarmListWithTabHeldDownFromTheSlideOn", Under::AlarmList, Ended::Snooze, {Slid::TabHeld}},
};

// The animations held still until run out: the bars stay mid-slide however
// slowly a busy machine brings the keys. As Qt's own driver, it counts from
// where it was last started (once nothing ran, the next animation starts it).
class HeldAnimations : public QAnimationDriver {
public:
    HeldAnimations() { install(); }
    ~HeldAnimations() override { uninstall(); }
    qint64 elapsed() const override { return ms_ - startedAt_; }
    void runOut() { step(10000); }
    // On by that many milliseconds at once.
    void step(qint64 ms)
    {
        ms_ += ms;
        advance();
    }

protected:
    void start() override
    {
        startedAt_ = ms_;
        QAnimationDriver::start();
    }

private:
    qint64 ms_ = 0, startedAt_ = 0;
};

class TheBarsSlidingOutOver : public RingsEnding, public ::testing::WithParamInterface<SlideCase> {
protected:
    static AlarmDetailViewController* editor() { return alarmList() ? alarmList()->openEditor() : nullptr; }
    // The switch a Space works once the person is awake (in the list, by
    // row: a reload hands the rows' widgets round).
    static platform::Switch* awake(Under under)
    {
        return under == Under::AlarmList ? switchOfRow(0) : editor() ? editor()->switchCtrlAlarmEnabled() : nullptr;
    }
    // The snoozed alarm's switch in the list; the Time row in the editor.
    static QWidget* clickedOn(Under under)
    {
        if (under == Under::AlarmList)
            return switchOfRow(1);
        const IndexPath time{AlarmDetailViewController::SectionMain, AlarmDetailViewController::RowTime};
        return editor() ? editor()->tableView()->cellForRowAtIndexPath(time) : nullptr;
    }
    // The alarms, the screens on top and the switches that show.
    std::string acted() const
    {
        QStringList out = alarms();
        out << QStringLiteral("editor of %1, %2 on top")
                   .arg(editor() ? editor()->currentAlarmID() : -1)
                   .arg(QLatin1String(editorNavigation() ? editorNavigation()->topViewController()->metaObject()->className() : "none"));
        for (platform::Switch* s : window->findChildren<platform::Switch*>())
            if (s->isVisible())
                out << QStringLiteral("switch %1").arg(s->isOn());
        return out.join(QStringLiteral("; ")).toStdString();
    }
};

TEST_P(TheBarsSlidingOutOver, ActOnNothingTillTheyAreGone)
{
    const SlideCase& c = GetParam();
    addWork();
    const int ringing = addOneTimeAlarm(QTime(9, 10));
    if (c.under == Under::AlarmList)
        openSettings(1);
    else
        ASSERT_TRUE(openEditor());
    ASSERT_TRUE(awake(c.under) && awake(c.under)->isOn() && clickedOn(c.under));
    platform::focusByKeyboard(awake(c.under));
    const std::string focused = focusNow();
    ASSERT_NO_FATAL_FAILURE(ringSlidIn(ringing));

    std::optional<HeldAnimations> slide(std::in_place);
    if (c.ended == Ended::Snooze)
        ASSERT_NO_FATAL_FAILURE(key(kSpace));
    else
        ASSERT_NO_FATAL_FAILURE(click(overlay()->btnStopAlarm()));
    ASSERT_EQ(overlay()->alarmID(), -1);
    EXPECT_EQ(focusNow(), focused) << "the focus is back at once";
    const std::string before = acted();
    for (const Slid s : c.during) {
        if (s == Slid::Click)
            ASSERT_NO_FATAL_FAILURE(click(clickedOn(c.under)));
        else if (s == Slid::TabHeld)
            ASSERT_NO_FATAL_FAILURE(holdDown(kTab));
        else
            ASSERT_NO_FATAL_FAILURE(key(s == Slid::Tab ? kTab : kSpace));
        ASSERT_TRUE(overlay()->viewStopButton()->hasAnimations()) << "the bars still slide";
    }
    EXPECT_EQ(focusNow(), focused) << "the focus stays";
    EXPECT_EQ(acted(), before) << "nothing opened or switched";
    EXPECT_EQ(alarmValue(ringing, "SnoozeCounter").toInt(), c.ended == Ended::Snooze ? 1 : 0);
    EXPECT_EQ(alarmValue(ringing, "IsEnabled").toBool(), c.ended == Ended::Snooze) << "the ring's end is kept";

    slide->runOut();
    slide.reset();
    ASSERT_TRUE(testsupport::waitUntil([&] { return back(); }, kBusyMs));
    testsupport::flushEvents();
    if (held) {
        const int repeats = repeated.repeats;
        ASSERT_TRUE(testsupport::waitUntil([&] { return repeated.repeats > repeats + 3; }, kBusyMs)) << "repeating";
        ASSERT_NO_FATAL_FAILURE(letGo());
        EXPECT_EQ(focusNow(), focused) << "a key held on from the slide moves nothing";
    }
    EXPECT_EQ(acted(), before) << "nothing typed meanwhile acts once they are gone";
    ASSERT_NO_FATAL_FAILURE(key(kSpace));
    EXPECT_TRUE(awake(c.under)->isOn()) << "the ring's hold is still on the keys";
    ASSERT_NO_FATAL_FAILURE(key(kTab));
    EXPECT_NE(focusNow(), focused) << "Tab moves the focus again";
    ASSERT_NO_FATAL_FAILURE(key(kBackTab));
    EXPECT_EQ(focusNow(), focused);
    ASSERT_NO_FATAL_FAILURE(key(kSpace));
    EXPECT_FALSE(awake(c.under)->isOn()) << "Space works the switch again";
    closeAll();
}

INSTANTIATE_TEST_SUITE_P(Screens, TheBarsSlidingOutOver, ::testing::ValuesIn(kSlideCases), rowName<SlideCase>);

// ------------------------------------------- a ring's first half second
//
// A ring shows as the person types in a field, works the alarm list or the
// face, or presses again for a ring before whose bars still slide out.
// What comes in its first half second on screen was meant for what lay
// there a moment ago: Spaces, Tab, letters and clicks act on nothing, the
// ring rings on with Snooze focused, and a key or button already down then
// does nothing to it when let go or repeated. 2 s after it showed, the
// person, who has seen it, snoozes it with a Space. The animations' clock
// is held and moved on by the test: the half second is theirs, from the
// bars' first frame on. On X the X server's clock counts it too (what was
// pressed before its end does nothing however late it is read), so there
// the test waits for that clock as well before the person's next step.

enum class Where { NameEditor, AlarmList, Face, SlideOverTheList, SlideOverTheFace };
// How the ring before ended, where there is one: Space on Snooze, a click on
// Snooze or on Stop.
enum class First { None, Space, ClickSnooze, ClickStop };
// SpaceHeld: down from before it showed, let go after its first half
// second; ButtonHeld: the left button down on Snooze (or, before it showed,
// on the face's info button), let go after it.
enum class Pressed { Space, Tab, Typed, ClickSnooze, SpaceHeld, ButtonHeld };
struct Press {
    int ms; // after it showed; -1 for before
    Pressed what;
};
struct FirstInstantCase {
    const char* name;
    Where where;
    First first;
    std::vector<Press> presses;
};
void PrintTo(const FirstInstantCase& c, std::ostream* os) { *os << c.name; }
const FirstInstantCase kFirstInstantCases[] = {
    {"TheNameEditorTypedInWithSpaces", Where::NameEditor, First::None,
     {{0, Pressed::Space}, {55, Pressed::Space}, {100, Pressed::Typed}, {200, Pressed::Space}, {450, Pressed::Space}}},
    {"TheNameEditorWithSpaceHeldDownAsItShows", Where::NameEditor, First::None, {{-1, Pressed::SpaceHeld}}},
    {"TheAlarmListTabbedAndSpaced", Where::AlarmList, First::None, {{60, Pressed::Tab}, {120, Pressed::Space}}},
    {"TheFaceSpaced", Where::Face, First::None, {{60, Pressed::Space}, {300, Pressed::Space}}},
    {"TheFaceClickedOnSnooze", Where::Face, First::None, {{300, Pressed::ClickSnooze}}},
    {"TheFaceWithTheButtonDownOnSnoozeFromItsFirstInstant", Where::Face, First::None, {{300, Pressed::ButtonHeld}}},
    {"TheFaceWithTheButtonDownOnItsInfoButtonAsItShows", Where::Face, First::None, {{-1, Pressed::ButtonHeld}}},
    {"TheListsSlideSpacedTwice", Where::SlideOverTheList, First::Space, {{60, Pressed::Space}}},
    {"TheListsSlideSnoozedThenTabbedAndSpaced", Where::SlideOverTheList, First::Space, {{44, Pressed::Tab}, {130, Pressed::Space}}},
    {"TheListsSlideStoppedThenTabbedAndSpaced", Where::SlideOverTheList, First::ClickStop, {{44, Pressed::Tab}, {130, Pressed::Space}}},
    {"TheListsSlideClickedTwiceOnSnooze", Where::SlideOverTheList, First::ClickSnooze, {{300, Pressed::ClickSnooze}}},
    {"TheFacesSlideSpacedTwice", Where::SlideOverTheFace, First::Space, {{60, Pressed::Space}}},
    {"TheFacesSlideStoppedThenTabbedAndSpaced", Where::SlideOverTheFace, First::ClickStop, {{44, Pressed::Tab}, {130, Pressed::Space}}},
};

// The ring's bars painted: their first frame on screen, from which its half
// second counts. (Over a screen they come at once, not sliding: the face
// shows again as the device lies.)
class BarsPainted : public QObject {
public:
    BarsPainted() { qApp->installEventFilter(this); }
    ~BarsPainted() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* o, QEvent* e) override
    {
        AlarmStopSnoozeViewController* ring = AlarmStopSnoozeViewController::sharedInstance();
        if (e->type() == QEvent::Paint && (o == ring->viewStopButton() || o == ring->viewSnoozeButton()) && !paints++)
            since.start();
        return false;
    }
    int paints = 0;
    QElapsedTimer since; // the first
};

class RingsBeginning : public RingsEnding {
protected:
    std::string fieldText() const { return nameField() ? nameField()->text().toStdString() : "<no name editor>"; }

    void open(Where where)
    {
        switch (where) {
        case Where::NameEditor:
            ASSERT_NO_FATAL_FAILURE(openNameEditorEmptied());
            ASSERT_NO_FATAL_FAILURE(type(QStringLiteral("good")));
            ASSERT_EQ(fieldText(), "good");
            break;
        case Where::AlarmList:
        case Where::SlideOverTheList: ASSERT_NO_FATAL_FAILURE(openListOnWorksSwitch()); break;
        case Where::Face:
        case Where::SlideOverTheFace: ASSERT_NO_FATAL_FAILURE(tabToTheInfoButton()); break;
        }
        testsupport::flushEvents();
    }
    void endFirst(First how)
    {
        switch (how) {
        case First::None: break;
        case First::Space: ASSERT_NO_FATAL_FAILURE(key(kSpace)); break;
        case First::ClickSnooze: ASSERT_NO_FATAL_FAILURE(click(overlay()->btnSnoozeAlarm())); break;
        case First::ClickStop: ASSERT_NO_FATAL_FAILURE(click(overlay()->btnStopAlarm())); break;
        }
    }
    // The middle of what shows of w in the window (its pixels): a bar
    // sliding in shows part of its button.
    QPoint shownMiddle(QWidget* w) const
    {
        QRect shown(w->mapTo(window, QPoint(0, 0)), w->size());
        for (QWidget* p = w->parentWidget(); p && p != window; p = p->parentWidget())
            shown &= QRect(p->mapTo(window, QPoint(0, 0)), p->size());
        shown &= window->rect();
        EXPECT_FALSE(shown.isEmpty()) << "part of it shows";
        return w->mapFrom(window, shown.center());
    }
    // The person's next step, once they have seen it: a Space snoozes it,
    // and what lay there is back as it was, with nothing typed meanwhile.
    void spaceSnoozes(int ringing, HeldAnimations& animations, const std::string& focused, const std::string& field)
    {
        ASSERT_NO_FATAL_FAILURE(key(kSpace));
        EXPECT_EQ(overlay()->alarmID(), -1) << "a Space snoozes it";
        EXPECT_EQ(alarmValue(ringing, "SnoozeCounter").toInt(), 1);
        EXPECT_TRUE(alarmValue(ringing, "IsEnabled").toBool());
        animations.runOut();
        ASSERT_TRUE(testsupport::waitUntil([&] { return back(); }, kBusyMs));
        testsupport::flushEvents();
        EXPECT_EQ(focusNow(), focused) << "the keys are back where they were";
        EXPECT_EQ(fieldText(), field) << "nothing typed meanwhile landed in the field";
    }
    // Steps the held animations on until the ring's bars have slid into
    // sight and been painted.
    static void untilOnScreen(HeldAnimations& animations, const BarsPainted& painted)
    {
        for (int ms = 0; !painted.paints; ms += 10) {
            ASSERT_LT(ms, 500) << "its bars are in by the end of their slide";
            animations.step(10);
            testsupport::flushEvents();
        }
    }
};

class ARingsFirstHalfSecond : public RingsBeginning, public ::testing::WithParamInterface<FirstInstantCase> {};

TEST_P(ARingsFirstHalfSecond, TakesNoInputMeantForWhatLayThere)
{
    AlarmsManager& am = AlarmsManager::sharedInstance();
    const FirstInstantCase& c = GetParam();
    addWork();
    const int first = addOneTimeAlarm(QTime(9, 5));
    const int ringing = addOneTimeAlarm(QTime(9, 10));
    ASSERT_NO_FATAL_FAILURE(open(c.where));
    const std::string focused = focusNow();

    std::optional<HeldAnimations> animations;
    if (c.first != First::None) {
        // The ring before, ended a moment ago: its bars slide out.
        ASSERT_NO_FATAL_FAILURE(ringSlidIn(first));
        animations.emplace();
        ASSERT_NO_FATAL_FAILURE(endFirst(c.first));
        ASSERT_EQ(overlay()->alarmID(), -1);
        animations->step(200);
        ASSERT_TRUE(overlay()->viewStopButton()->hasAnimations()) << "its bars slide out";
    } else {
        platform::View::setAnimationsEnabled(true);
        animations.emplace();
    }
    const QPointer<platform::ViewController> presented = root()->presentedViewController();
    for (const Press& p : c.presses)
        if (p.ms < 0 && p.what == Pressed::SpaceHeld) {
            ASSERT_NO_FATAL_FAILURE(holdDown(kSpace));
            const int repeats = repeated.repeats;
            ASSERT_TRUE(testsupport::waitUntil([&] { return repeated.repeats > repeats + 2; }, kBusyMs)) << "repeating";
        } else if (p.ms < 0 && p.what == Pressed::ButtonHeld) {
            ASSERT_NO_FATAL_FAILURE(buttonDown(face()->btnInfo(), face()->btnInfo()->rect().center()));
        }

    BarsPainted painted;
    am.fireAlarm(am.getAlarmWithID(ringing));
    testsupport::flushEvents();
    ASSERT_EQ(overlay()->alarmID(), ringing);
    ASSERT_EQ(window->focusWidget(), overlay()->btnSnoozeAlarm());
    const std::string stored = alarms().join(QStringLiteral("; ")).toStdString();
    const std::string field = fieldText();
    ASSERT_NO_FATAL_FAILURE(untilOnScreen(*animations, painted));
    if (held) {
        const int repeats = repeated.repeats;
        ASSERT_TRUE(testsupport::waitUntil([&] { return repeated.repeats > repeats + 3; }, kBusyMs)) << "repeating as it shows";
    }
    int now = 0;
    for (const Press& p : c.presses) {
        if (p.ms < 0)
            continue;
        animations->step(p.ms - now);
        now = p.ms;
        SCOPED_TRACE(testing::Message() << p.ms << " ms after it showed");
        ASSERT_FALSE(overlay()->takesInput()) << "in its first half second";
        switch (p.what) {
        case Pressed::Space: ASSERT_NO_FATAL_FAILURE(key(kSpace)); break;
        case Pressed::Tab: ASSERT_NO_FATAL_FAILURE(key(kTab)); break;
        case Pressed::Typed: ASSERT_NO_FATAL_FAILURE(type(QStringLiteral("ab"))); break;
        case Pressed::ClickSnooze: ASSERT_NO_FATAL_FAILURE(clickAt(overlay()->btnSnoozeAlarm(), shownMiddle(overlay()->btnSnoozeAlarm()))); break;
        case Pressed::ButtonHeld: ASSERT_NO_FATAL_FAILURE(buttonDown(overlay()->btnSnoozeAlarm(), shownMiddle(overlay()->btnSnoozeAlarm()))); break;
        case Pressed::SpaceHeld: break;
        }
        EXPECT_EQ(overlay()->alarmID(), ringing) << "it rings on";
    }
    EXPECT_EQ(alarms().join(QStringLiteral("; ")).toStdString(), stored) << "neither snoozed nor stopped, nothing else changed";
    EXPECT_EQ(window->focusWidget(), overlay()->btnSnoozeAlarm()) << "Tab moved nothing";

    // Its first half second over: what was down then is let go.
    animations->step(1000 - now);
    now = 1000;
    ASSERT_NO_FATAL_FAILURE(untilItTakesInput());
    if (held) {
        const int repeats = repeated.repeats;
        ASSERT_TRUE(testsupport::waitUntil([&] { return repeated.repeats > repeats + 3; }, kBusyMs)) << "repeating on";
        ASSERT_NO_FATAL_FAILURE(letGo());
    }
    ASSERT_NO_FATAL_FAILURE(buttonUp());
    EXPECT_EQ(overlay()->alarmID(), ringing) << "what was down as it showed does nothing to it";
    EXPECT_EQ(root()->presentedViewController(), presented) << "nor to what lay there: nothing opened or closed";
    EXPECT_EQ(alarms().join(QStringLiteral("; ")).toStdString(), stored);
    EXPECT_EQ(window->focusWidget(), overlay()->btnSnoozeAlarm());

    // The person's next step, 2 s after it showed.
    animations->step(2000 - now);
    ASSERT_NO_FATAL_FAILURE(spaceSnoozes(ringing, *animations, focused, field));
    animations.reset();
    closeAll();
}

INSTANTIATE_TEST_SUITE_P(Screens, ARingsFirstHalfSecond, ::testing::ValuesIn(kFirstInstantCases), rowName<FirstInstantCase>);

// ------------------------------------------- what a starved app reads late
//
// The app is held busy (a machine's busy cores, files read cold, the
// process stopped a moment) as a ring begins, while the person goes on
// typing in a field, working the alarm list, or pressing and clicking on
// the face. What they pressed waits in the queue until the app has built
// and painted the ring, and is read after its half second has run on the
// animations' clock. Pressed before the ring could be seen, by the X
// server's time that X stamps it with, it does nothing to it: the ring
// rings on, 2 s after it showed too, and a Space then snoozes it. Only on
// X: elsewhere events carry no time of the window system's.

struct LateCase {
    const char* name;
    Where where;
    QStringList typed; // xdotool's commands; "snooze" for where Snooze comes
    int keys, clicks;
};
void PrintTo(const LateCase& c, std::ostream* os) { *os << c.name; }
const LateCase kLateCases[] = {
    {"TheNameEditorTypedInWithSpaces", Where::NameEditor,
     {"key", "--delay", "100", "space", "space", "space", "space", "space", "space", "space", "space"}, 8, 0},
    {"TheAlarmListTabbedAndSpaced", Where::AlarmList, {"key", "--delay", "100", "Tab", "space", "space", "Tab", "space"}, 5, 0},
    {"TheFaceClickedWhereSnoozeComes", Where::Face, {"mousemove", "snooze", "click", "--repeat", "3", "--delay", "250", "1"}, 0, 3},
    {"TheFaceSpacedAndClickedWhereSnoozeComes", Where::Face,
     {"key", "--delay", "100", "space", "space", "mousemove", "snooze", "click", "1", "key", "--delay", "100", "space", "space"}, 4, 1},
};

class ARingReadLate : public RingsBeginning, public ::testing::WithParamInterface<LateCase> {};

TEST_P(ARingReadLate, DISABLED_TakesNothingPressedBeforeItShowed)
{
    if (!onX())
        GTEST_SKIP() << "run by RingsBeginningUnderAWindowManager.TakeNothingPressedBeforeTheyShowedHoweverLateItIsRead";
    AlarmsManager& am = AlarmsManager::sharedInstance();
    const LateCase& c = GetParam();
    addWork();
    const int ringing = addOneTimeAlarm(QTime(9, 10));
    ASSERT_NO_FATAL_FAILURE(open(c.where));
    const std::string focused = focusNow();
    const std::string stored = alarms().join(QStringLiteral("; ")).toStdString();
    const std::string field = fieldText();

    // Where the Snooze button comes once its bar has slid in.
    const QRectF snooze = platform::View::pixelsFromPoints(QRectF(20, 401 + 14, 279, 52));
    const QPoint snoozeAt = platform::screenOf(window)->mapToGlobal(snooze.center().toPoint());
    QStringList typed;
    for (const QString& arg : c.typed)
        typed << (arg == QLatin1String("snooze") ? QStringList{QString::number(snoozeAt.x()), QString::number(snoozeAt.y())} : QStringList{arg});
    QProcess typing;
    typing.setProgram(QStringLiteral("xdotool"));
    typing.setArguments(typed);
    const int keys = arrived.keys, clicks = arrived.clicks;

    platform::View::setAnimationsEnabled(true);
    HeldAnimations animations;
    BarsPainted painted;
    int paintedWhileHeld = -1;
    QMetaObject::invokeMethod(qApp, [&] {
        // Held from here: nothing typed is read until the end.
        typing.start();
        QThread::msleep(300);
        am.fireAlarm(am.getAlarmWithID(ringing));
        // Its bars' slide and the animations' half second run out meanwhile,
        // as a held app finds them when it runs again.
        for (int round = 0; round < 3; ++round)
            QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
        animations.step(1000);
        typing.waitForFinished(kBusyMs);
        paintedWhileHeld = painted.paints;
    }, Qt::QueuedConnection);
    ASSERT_TRUE(testsupport::waitUntil([&] { return paintedWhileHeld >= 0; }, kBusyMs));
    ASSERT_EQ(typing.exitStatus(), QProcess::NormalExit);
    ASSERT_EQ(typing.exitCode(), 0) << typing.readAllStandardError().toStdString();
    ASSERT_EQ(paintedWhileHeld, 0) << "all was typed before the ring could be seen";
    ASSERT_TRUE(testsupport::waitUntil([&] { return arrived.keys >= keys + c.keys && arrived.clicks >= clicks + c.clicks; }, kBusyMs))
        << "read, once the app runs again";
    testsupport::flushEvents();
    ASSERT_GT(painted.paints, 0) << "on screen now";
    EXPECT_EQ(overlay()->alarmID(), ringing) << "it rings on";
    EXPECT_EQ(alarms().join(QStringLiteral("; ")).toStdString(), stored) << "neither snoozed nor stopped, nothing else changed";
    EXPECT_EQ(window->focusWidget(), overlay()->btnSnoozeAlarm()) << "Tab moved nothing";

    // Its own half second on screen, on the animations' clock and the X
    // server's; 2 s after it showed it still rings, and a Space snoozes it.
    animations.step(1000);
    ASSERT_NO_FATAL_FAILURE(untilItTakesInput());
    ASSERT_TRUE(testsupport::waitUntil([&] { return painted.since.hasExpired(2000); }, kBusyMs));
    EXPECT_EQ(overlay()->alarmID(), ringing) << "it rings on 2 s after it showed";
    ASSERT_NO_FATAL_FAILURE(spaceSnoozes(ringing, animations, focused, field));
    closeAll();
}

INSTANTIATE_TEST_SUITE_P(Screens, ARingReadLate, ::testing::ValuesIn(kLateCases), rowName<LateCase>);

// The window lies behind another one as a ring begins, and the window
// manager, held still as a starved machine holds it, brings it to the front
// only after its bars were painted there and their half second had run out
// unseen. A Space the person meant for the window that was on top comes to
// the ring as it comes to the front: it does nothing to it. Its half
// second over, a Space snoozes it. Only on X, under a window manager.
class ARingBehindAnotherWindow : public RingsBeginning {};

TEST_F(ARingBehindAnotherWindow, DISABLED_TakesNothingPressedAsItComesToTheFront)
{
    if (!onX())
        GTEST_SKIP() << "run by RingsBeginningUnderAWindowManager.TakeNothingPressedBeforeTheyShowedHoweverLateItIsRead";
    const pid_t windowManager = pid_t(qEnvironmentVariableIntValue(testsupport::kWindowManagerPid));
    ASSERT_GT(windowManager, 0);
    AlarmsManager& am = AlarmsManager::sharedInstance();
    const int ringing = addOneTimeAlarm(QTime(9, 10));
    ASSERT_NO_FATAL_FAILURE(open(Where::Face));
    const std::string focused = focusNow();
    const std::string stored = alarms().join(QStringLiteral("; ")).toStdString();

    QProcess cover;
    cover.start(QStringLiteral("xmessage"), {QStringLiteral("-buttons"), QString(), QStringLiteral("-geometry"),
                                             QStringLiteral("800x600+0+0"), QStringLiteral("on top")});
    // On top once it has the keys for good: the window manager hands them
    // round as it maps it.
    QElapsedTimer behind;
    ASSERT_TRUE(testsupport::waitUntil([&] {
        if (window->isActiveWindow())
            behind.invalidate();
        else if (!behind.isValid())
            behind.start();
        return behind.isValid() && behind.hasExpired(500);
    }, kBusyMs)) << "the other window on top";
    struct Held {
        pid_t pid;
        ~Held() { ::kill(pid, SIGCONT); }
    } held{windowManager};
    ASSERT_EQ(::kill(windowManager, SIGSTOP), 0);

    platform::View::setAnimationsEnabled(true);
    HeldAnimations animations;
    BarsPainted painted;
    am.fireAlarm(am.getAlarmWithID(ringing));
    testsupport::flushEvents();
    ASSERT_EQ(overlay()->alarmID(), ringing);
    ASSERT_NO_FATAL_FAILURE(untilOnScreen(animations, painted));
    // Its half second from that paint runs out on both clocks.
    animations.step(1000);
    ASSERT_TRUE(testsupport::waitUntil([&] { return painted.since.hasExpired(700); }, kBusyMs));
    testsupport::flushEvents();

    // Qt may have given it the keys itself meanwhile; the window manager
    // brings it to the front as it names it the active window.
    ::kill(windowManager, SIGCONT);
    const QByteArray id = QByteArray::number(qulonglong(window->windowHandle()->winId()), 16);
    ASSERT_TRUE(testsupport::waitUntil([&] {
        QProcess xprop;
        xprop.start(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_ACTIVE_WINDOW")});
        return xprop.waitForFinished(kBusyMs) && xprop.readAllStandardOutput().trimmed().endsWith("0x" + id) &&
               window->isActiveWindow();
    }, kBusyMs)) << "brought to the front";
    testsupport::flushEvents();
    QElapsedTimer inFront;
    inFront.start();
    ASSERT_NO_FATAL_FAILURE(key(kSpace));
    EXPECT_EQ(overlay()->alarmID(), ringing) << "it rings on";
    EXPECT_EQ(alarms().join(QStringLiteral("; ")).toStdString(), stored) << "neither snoozed nor stopped";

    animations.step(1000);
    ASSERT_TRUE(testsupport::waitUntil([&] { return inFront.hasExpired(700); }, kBusyMs));
    ASSERT_NO_FATAL_FAILURE(untilItTakesInput());
    ASSERT_NO_FATAL_FAILURE(spaceSnoozes(ringing, animations, focused, fieldText()));
    cover.terminate();
    cover.waitForFinished(kBusyMs);
    closeAll();
}

TEST(RingsBeginningUnderAWindowManager, TakeNoInputInTheirFirstHalfSecond)
{
    runUnderOpenbox(QStringLiteral("Screens/ARingsFirstHalfSecond.*"));
}

TEST(RingsBeginningUnderAWindowManager, TakeNothingPressedBeforeTheyShowedHoweverLateItIsRead)
{
    runUnderOpenbox(QStringLiteral("Screens/ARingReadLate.*:ARingBehindAnotherWindow.*"));
}

TEST(RingsEndingUnderAWindowManager, RevealTheScreenAndGiveTheFaceItsKeysBack)
{
    runUnderOpenbox(QStringLiteral(
        "Screens/TheScreenUnderARing.*:Screens/TheFaceAfterARing.*:ASecondRing.*:Screens/TheBarsSlidingOutOver.*"));
}

} // namespace
