/*
 * Tests for the clock's root controller, its clock face and the alarm overlay, driven through the
 * FacesTest fixture's launch(), root(), face(), overlay(), fake battery and clock. The tests cover
 * the auto-lock timer and silent audio loop as power and activity change. They also check that
 * stop, snooze and auto-snooze reach the alarm store exactly once, and how the ringing overlay
 * takes mouse taps, keys and focus from the face, the settings and alerts. The helpers at the top
 * count the overlay's delegate calls, synthesize taps and read an alarm row straight from the
 * SQLite file.
 */
#include "FacesFixture.h"

#include "engine/AppNotifications.h"

#include "platform/media/AudioPlayer.h"
#include "platform/media/AudioSession.h"
#include "platform/media/BatteryMonitor.h"
#include "platform/media/DesktopNotifications.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/ViewController.h"

#include <QKeySequence>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>

#include "tests/common/SoundFixtures.h"

#include <cmath>

namespace {

// Counts the overlay's calls and passes them on to the face.
class CountingDelegate : public AlarmStopSnoozeViewControllerDelegate {
public:
    // next_ is not owned and must outlive this object; each test passes face() and restores it as
    // the overlay's delegate before the counter goes out of scope.
    explicit CountingDelegate(AlarmStopSnoozeViewControllerDelegate* next) : next_(next) {}
    void didStopAlarm(int id) override
    {
        // Counts first, then forwards, so the face still updates the alarm store and hides the
        // overlay exactly as without the counter.
        ++stops;
        next_->didStopAlarm(id);
    }
    void didSnoozeAlarm(int id) override
    {
        ++snoozes;
        next_->didSnoozeAlarm(id);
    }
    void didAutoSnoozeAlarm(int id) override
    {
        ++autoSnoozes;
        next_->didAutoSnoozeAlarm(id);
    }
    // Public so tests read them directly; assigning a fresh CountingDelegate resets all three to
    // zero.
    int stops = 0, snoozes = 0, autoSnoozes = 0;

private:
    AlarmStopSnoozeViewControllerDelegate* next_;
};

// Clicks the view's centre by default; any negative x in at, including the default (-1, -1), means
// "centre", otherwise at is a point in v's own coordinates.
void tap(platform::View* v, QPointF at = QPointF(-1, -1))
{
    const QPoint p = at.x() < 0 ? v->rect().center() : at.toPoint();
    QTest::mouseClick(v, Qt::LeftButton, Qt::NoModifier, p);
}

QString storedEnabled(const QString& storeFile, int id)
{
    QString out;
    {
        // Uses its own named connection so the fixture's default connection is untouched and the
        // row is read from the file itself rather than from any in-memory copy.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("faces-check"));
        db.setDatabaseName(storeFile);
        // A failed open or missing row leaves out empty, so a caller comparing against "0" fails
        // instead of passing by accident.
        db.open();
        QSqlQuery q(db);
        q.prepare(QStringLiteral("SELECT IsEnabled FROM Alarm WHERE ID = ?"));
        q.addBindValue(id);
        q.exec();
        if (q.next())
            out = q.value(0).toString();
    }
    // Runs after the inner block, so db and q are destroyed first; Qt warns that the connection is
    // still in use if removeDatabase is called while they exist.
    QSqlDatabase::removeDatabase(QStringLiteral("faces-check"));
    return out;
}

} // namespace

TEST_F(FacesTest, AutoLockMinutesPerPowerState)
{
    // Each case sets the power state and both minute settings, then checks the timer the root
    // starts for them.
    struct Case {
        platform::Battery::State state;
        const char* batteryMins;
        const char* chargerMins;
        int expectedSeconds; // -1: no timer
    };
    // Expected seconds are the chosen minutes times 60 less 15: unplugged "5" gives 300 - 15 =
    // 285, "60" gives 3585, full on charger "2" gives 105; charging with charger minutes "-1"
    // starts no timer.
    const Case cases[] = {
        {platform::Battery::StateUnplugged, "5", "-1", 285},
        {platform::Battery::StateUnplugged, "60", "5", 3585},
        {platform::Battery::StateUnknown, "10", "-1", 585},
        {platform::Battery::StateCharging, "5", "-1", -1},
        {platform::Battery::StateFull, "5", "2", 105},
    };
    launch();
    auto& app = platform::Application::shared();
    for (const Case& c : cases) {
        battery.state = c.state;
        SettingsManager::updateSettingForKey(SETTING_MISC_AUTO_LOCK_TIME_BATTERY_MINS, QLatin1String(c.batteryMins));
        SettingsManager::updateSettingForKey(SETTING_MISC_AUTO_LOCK_TIME_CHARGER_MINS, QLatin1String(c.chargerMins));
        app.setIdleTimerDisabled(false);
        root()->startAutoLockTimer();
        // The screen stays awake while the root owns the lock decision, whether or not a timer
        // runs.
        EXPECT_TRUE(app.isIdleTimerDisabled());
        EXPECT_EQ(root()->timerAutoLock().isActive(), c.expectedSeconds != -1);
        if (c.expectedSeconds != -1) {
            EXPECT_EQ(root()->timerAutoLock().interval(), c.expectedSeconds * 1000);
        }
    }
    // Firing hands the screen back to the platform.
    battery.state = platform::Battery::StateUnplugged;
    root()->startAutoLockTimer();
    // Called directly rather than waiting minutes; on firing, the idle timer is re-enabled and the
    // timer stops.
    root()->timerAutoLock_Fired();
    EXPECT_FALSE(app.isIdleTimerDisabled());
    EXPECT_FALSE(root()->timerAutoLock().isActive());
}

TEST_F(FacesTest, PowerChangesResignAndBecomeActive)
{
    launch({{SETTING_MISC_AUTO_LOCK_TIME_BATTERY_MINS, QStringLiteral("5")},
            {SETTING_MISC_AUTO_LOCK_TIME_CHARGER_MINS, QStringLiteral("-1")}});
    auto& app = platform::Application::shared();
    battery.state = platform::Battery::StateCharging;
    // poll() reads the fake battery and posts the change; the root restarts its timer in response,
    // with no explicit startAutoLockTimer call.
    platform::BatteryMonitor::shared().poll(); // posts the state change
    EXPECT_FALSE(root()->timerAutoLock().isActive());
    EXPECT_TRUE(app.isIdleTimerDisabled());

    battery.state = platform::Battery::StateUnplugged; // unplugged: battery minutes again
    platform::BatteryMonitor::shared().poll();
    ASSERT_TRUE(root()->timerAutoLock().isActive());
    // Battery minutes "5" again give 5 * 60 - 15 = 285 seconds.
    EXPECT_EQ(root()->timerAutoLock().interval(), 285 * 1000);

    // Resigning stops the timer but keeps the screen awake, and starts the silent loop.
    EXPECT_EQ(platform::AudioSession::sharedInstance().category(), platform::AudioSession::CategoryPlayback);
    // Resigning must pause the lock timer yet keep the idle timer disabled, and must start a
    // silent player that loops forever (-1 loops) in the playback category.
    app.resignActive();
    EXPECT_FALSE(root()->timerAutoLock().isActive());
    EXPECT_TRUE(app.isIdleTimerDisabled());
    ASSERT_NE(root()->silentPlayer(), nullptr);
    EXPECT_TRUE(root()->silentPlayer()->isPlaying());
    EXPECT_EQ(root()->silentPlayer()->numberOfLoops(), -1);
    // Becoming active restarts the timer and pauses the silent player rather than dropping it.
    app.becomeActive();
    EXPECT_TRUE(root()->timerAutoLock().isActive());
    EXPECT_FALSE(root()->silentPlayer()->isPlaying());

    // Becoming active with the timer still running leaves its remaining time.
    app.resignActive();
    // Started while inactive, so becomeActive must not restart it from its full interval.
    root()->startAutoLockTimer();
    const int remaining = root()->timerAutoLock().remainingTime();
    ASSERT_TRUE(testsupport::waitUntil([&] { return root()->timerAutoLock().remainingTime() < remaining; }));
    app.becomeActive();
    EXPECT_LT(root()->timerAutoLock().remainingTime(), remaining);

    // Battery level changes reach the face.
    battery.level = 0.5f;
    platform::BatteryMonitor::shared().poll();
    EXPECT_EQ(face()->lblBattery()->text(), QStringLiteral("50%"));
}

TEST_F(FacesTest, OverlayOutcomesReachTheAlarmEngineOnce)
{
    launch();
    // Wraps the face so each outcome's delegate calls can be counted while the face still does the
    // work.
    CountingDelegate counter(face());
    struct Case {
        const char* name;
        std::function<void()> act;
        int stops, snoozes, autoSnoozes;
        QVariant snoozeCounter;
        bool stillEnabled;
    };
    auto& center = platform::NotificationCenter::defaultCenter();
    // Shake and auto-snooze post each notification twice; expecting one call proves the overlay
    // stops observing after the first, while snoozing raises SnoozeCounter to 1 and keeps the
    // alarm enabled, and stopping disables it.
    const std::vector<Case> cases = {
        {"stop button", [] { tap(overlay()->btnStopAlarm()); }, 1, 0, 0, 0, false},
        {"snooze button", [] { tap(overlay()->btnSnoozeAlarm()); }, 0, 1, 0, 1, true},
        {"shake to stop", [&] { center.post(NOTIFICATION_SHAKE_FUNCTION_ALARM_OFF); center.post(NOTIFICATION_SHAKE_FUNCTION_ALARM_OFF); }, 1, 0, 0, 0, false},
        {"shake to snooze", [&] { center.post(NOTIFICATION_SHAKE_FUNCTION_ALARM_SNOOZE); center.post(NOTIFICATION_SHAKE_FUNCTION_ALARM_SNOOZE); }, 0, 1, 0, 1, true},
        {"auto-snooze", [&] { center.post(NOTIFICATION_AUTO_SNOOZE_ALARM_FIRED); center.post(NOTIFICATION_AUTO_SNOOZE_ALARM_FIRED); }, 0, 0, 1, 1, true},
    };
    for (const Case& c : cases) {
        counter = CountingDelegate(face());
        // Each case adds a fresh alarm so SnoozeCounter and IsEnabled start from their initial
        // values.
        const int id = addOneTimeAlarm(QTime(6, 30), 60, 3);
        AlarmsManager::sharedInstance().fireAlarm(AlarmsManager::sharedInstance().getAlarmWithID(id));
        ASSERT_EQ(overlay()->alarmID(), id) << c.name;
        EXPECT_TRUE(face()->timerBlinkAlarmIcon().isActive());
        EXPECT_EQ(overlay()->view()->parentWidget(), root()->view());
        overlay()->setDelegate(&counter);
        c.act();
        // Delivers queued events so posted notifications and deferred overlay removal have
        // happened before the checks.
        testsupport::flushEvents();
        EXPECT_EQ(counter.stops, c.stops) << c.name;
        EXPECT_EQ(counter.snoozes, c.snoozes) << c.name;
        EXPECT_EQ(counter.autoSnoozes, c.autoSnoozes) << c.name;
        EXPECT_EQ(alarmValue(id, "SnoozeCounter").toInt(), c.snoozeCounter.toInt()) << c.name;
        EXPECT_EQ(alarmValue(id, "IsEnabled").toBool(), c.stillEnabled) << c.name;
        EXPECT_EQ(overlay()->alarmID(), -1);
        EXPECT_EQ(overlay()->view()->parentWidget(), nullptr) << c.name;
        EXPECT_FALSE(face()->timerBlinkAlarmIcon().isActive());
        // After any outcome the overlay drops its observers, which is why the second posted
        // notification in each case has no effect.
        EXPECT_FALSE(overlay()->isObservingNotifications());
        // Restored before the next iteration reassigns counter, so the overlay never calls into a
        // half-reset object.
        overlay()->setDelegate(face());
    }
    // With no alarm shown a shake does nothing.
    counter = CountingDelegate(face());
    overlay()->setDelegate(&counter);
    // The overlay has no alarm and no observers here, so nothing reaches the delegate.
    center.post(NOTIFICATION_SHAKE_FUNCTION_ALARM_OFF);
    EXPECT_EQ(counter.stops, 0);
    overlay()->setDelegate(face());
}

TEST_F(FacesTest, SecondAlarmReplacesTheFirstWithoutDoubleObservers)
{
    launch();
    const int first = addOneTimeAlarm(QTime(6, 0));
    const int second = addOneTimeAlarm(QTime(6, 1));
    AlarmsManager& am = AlarmsManager::sharedInstance();
    am.fireAlarm(am.getAlarmWithID(first));
    // Firing a second alarm while one shows stops the first and replaces it in the overlay.
    am.fireAlarm(am.getAlarmWithID(second));
    EXPECT_EQ(overlay()->alarmID(), second);
    EXPECT_FALSE(alarmValue(first, "IsEnabled").toBool()); // the first was stopped
    CountingDelegate counter(face());
    overlay()->setDelegate(&counter);
    // One post and one snooze: if replacing the alarm had left the first registration in place,
    // the counter and SnoozeCounter would read 2.
    platform::NotificationCenter::defaultCenter().post(NOTIFICATION_SHAKE_FUNCTION_ALARM_SNOOZE);
    EXPECT_EQ(counter.snoozes, 1);
    EXPECT_EQ(alarmValue(second, "SnoozeCounter").toInt(), 1);
    overlay()->setDelegate(face());
}

TEST_F(FacesTest, AlarmIconBlinksFromFullStrength)
{
    launch();
    const int id = addOneTimeAlarm(QTime(7, 0));
    // With an alarm set the icon is fully opaque before any ring.
    face()->updateNextAlarmFireDate();
    EXPECT_DOUBLE_EQ(face()->imgViewAlarm()->backgroundColor().alpha(), 1.0);
    face()->fireAlarmWithID(id);
    // Firing starts the blink with a fade-out, and each timer tick flips the alpha between 0 and
    // 1.
    EXPECT_DOUBLE_EQ(face()->imgViewAlarm()->backgroundColor().alpha(), 0.0); // the first step fades out
    face()->timerBlinkAlarmIcon_Fired();
    EXPECT_DOUBLE_EQ(face()->imgViewAlarm()->backgroundColor().alpha(), 1.0);
    face()->didStopAlarm(id);
    // Removed without animation so the face's state is final at once.
    overlay()->removeFromSuperviewWithAnimation(false);
    // No alarm left: the icon stands at 0.2 and the next-alarm text is empty.
    EXPECT_DOUBLE_EQ(face()->imgViewAlarm()->backgroundColor().alpha(), 0.2);
    EXPECT_TRUE(face()->lblNextAlarmFireDate()->text().isEmpty());
}

TEST_F(FacesTest, UnknownClockTypeStillShowsTheOverlayOnTheLcdFace)
{
    // An unrecognized clock-type setting must fall back to the LCD face, not leave the root with
    // no face to show the overlay over.
    launch({{SETTING_CLOCK_CURRENT_CLOCK_TYPE, QStringLiteral("CLOCK_TYPE_SUNDIAL")}});
    root()->viewWillAppear(false);
    EXPECT_EQ(root()->currentFace(), static_cast<ClockFace*>(face()));
    EXPECT_FALSE(face()->view()->isHidden());
    const int id = addOneTimeAlarm(QTime(6, 0));
    AlarmsManager::sharedInstance().fireAlarm(AlarmsManager::sharedInstance().getAlarmWithID(id));
    EXPECT_EQ(overlay()->alarmID(), id);
    EXPECT_EQ(overlay()->view()->parentWidget(), root()->view());
}

TEST_F(FacesTest, TallLandscapeOverlayTakesTapsAcrossTheWholeButton)
{
    // The second argument asks the fixture for a tall screen; the rotation below then makes it
    // landscape, giving the 568 by 320 frames checked next.
    launch({}, true);
    ASSERT_TRUE(platform::rotateInterfaceOrientation(3));
    const int id = addOneTimeAlarm(QTime(6, 0));
    AlarmsManager::sharedInstance().fireAlarm(AlarmsManager::sharedInstance().getAlarmWithID(id));
    EXPECT_EQ(overlay()->view()->frame(), QRectF(0, 0, 568, 320));
    EXPECT_EQ(overlay()->viewStopButton()->frame(), QRectF(0, 0, 568, 69));
    EXPECT_EQ(overlay()->viewSnoozeButton()->frame(), QRectF(0, 252, 568, 69));
    // The button is much wider than its 69-point-high strip is tall, so its right part lies far
    // from the screen's left edge.
    EXPECT_EQ(overlay()->btnStopAlarm()->frame(), QRectF(67, 12, 434, 45));
    // The right end of the stop button, beyond x 480 on the screen.
    QWidget* window = delegate->window();
    // Local point (430, 20) maps beyond x 480 in the window; the test guards against a hit area
    // that ends short of the button's width.
    const QPoint rightEnd = overlay()->btnStopAlarm()->mapTo(window, QPoint(430, 20));
    ASSERT_GT(rightEnd.x(), 480);
    // Hit-testing the window must find the button itself there, not a covering view.
    EXPECT_EQ(window->childAt(rightEnd), overlay()->btnStopAlarm());
    tap(overlay()->btnStopAlarm(), QPointF(430, 20));
    EXPECT_EQ(overlay()->alarmID(), -1);
    EXPECT_FALSE(alarmValue(id, "IsEnabled").toBool());
}

TEST_F(FacesTest, AlarmDueNextMinuteRingsOverTheFaceAndStopDisablesIt)
{
    // Thirty seconds before the alarm time, so the first check finds nothing due.
    clock.set(QDateTime(QDate(2024, 3, 4), QTime(6, 59, 30)));
    launch();
    const int id = addOneTimeAlarm(QTime(7, 0));
    AlarmsManager& am = AlarmsManager::sharedInstance();
    am.timerAlarmFired();
    EXPECT_EQ(overlay()->alarmID(), -1); // not yet
    clock.set(QDateTime(QDate(2024, 3, 4), QTime(7, 0, 1)));
    // One second past 7:00 the alarm is due and the overlay opens with it.
    am.timerAlarmFired();
    ASSERT_EQ(overlay()->alarmID(), id);
    EXPECT_TRUE(overlay()->view()->isVisible());
    EXPECT_EQ(overlay()->viewStopButton()->frame(), QRectF(0, 0, 320, 80));
    EXPECT_EQ(overlay()->viewSnoozeButton()->frame(), QRectF(0, 401, 320, 80));
    // A person taps where the stop button shows on the window.
    QWidget* window = delegate->window();
    // Clicks whatever widget the window reports at the button's window point, so a covering view
    // would receive it and fail the test.
    const QPoint at = overlay()->btnStopAlarm()->mapTo(window, QPoint(140, 26));
    QTest::mouseClick(window->childAt(at), Qt::LeftButton, Qt::NoModifier,
                      window->childAt(at)->mapFrom(window, at));
    testsupport::flushEvents();
    EXPECT_EQ(overlay()->alarmID(), -1);
    EXPECT_EQ(overlay()->view()->parentWidget(), nullptr);
    EXPECT_FALSE(alarmValue(id, "IsEnabled").toBool());
    // Reads the stored row directly, proving the stop was written to the file and not only to
    // memory.
    EXPECT_EQ(storedEnabled(dir.path() + QStringLiteral("/AlarmClockApp.sqlite"), id), QStringLiteral("0"));
    // It does not ring again in the same minute.
    am.timerAlarmFired();
    EXPECT_EQ(overlay()->alarmID(), -1);
}

TEST_F(FacesTest, SlidingDimsWithinBounds)
{
    launch({{SETTING_MISC_SLIDE_TO_DIM, QStringLiteral("1")}});
    // Each slide begins a touch at fromY and moves it to toY at x 100 in the face's view, mapped
    // into window coordinates.
    auto slide = [&](double fromY, double toY) {
        face()->touchesBegan({platform::TouchPoint{face()->view()->mapTo(face()->view()->window(), QPointF(100, fromY)), 1}});
        face()->touchesMoved({platform::TouchPoint{face()->view()->mapTo(face()->view()->window(), QPointF(100, toY)), 1}});
    };
    slide(100, 310);
    // A downward move of 210 points gives 0.45; the larger slides show the alpha clamped between
    // 0.0 and 0.9.
    EXPECT_NEAR(face()->viewOverlay()->alpha(), 0.45, 1e-6);
    slide(0, 500);
    EXPECT_NEAR(face()->viewOverlay()->alpha(), 0.9, 1e-6);
    slide(450, 0);
    EXPECT_NEAR(face()->viewOverlay()->alpha(), 0.0, 1e-6);
    // Showing the face again resets the dim overlay to fully clear.
    face()->viewWillJustShow(1);
    EXPECT_EQ(face()->viewOverlay()->alpha(), 0.0);
}

TEST_F(FacesTest, InfoButtonOpensTheSettingsWindowWithAFlip)
{
    int made = 0;
    QPointer<platform::ViewController> shown;
    // Counts calls and keeps a guarded pointer so the test sees both how many windows were made
    // and that the shown one still exists.
    ClockManagerViewController::setSettingsWindowFactory([&]() -> platform::ViewController* {
        ++made;
        shown = new platform::ViewController;
        return shown;
    });
    launch();
    tap(face()->btnInfo());
    // Cleared right after use because the lambda captures made and shown by reference, which would
    // dangle once the test returns.
    ClockManagerViewController::setSettingsWindowFactory({});
    EXPECT_EQ(made, 1);
    ASSERT_TRUE(shown);
    EXPECT_EQ(root()->presentedViewController(), shown.data());
    EXPECT_EQ(shown->modalTransitionStyle(), platform::ModalTransitionStyleFlipHorizontal);
    // The flip transition has finished, since presenting without animation completes at once here.
    EXPECT_FALSE(root()->isTransitioningToSettingsScreen());
    // While settings cover the face, its clock timer and the auto-lock timer are paused;
    // dismissing restarts both.
    EXPECT_FALSE(face()->timerUpdateTime().isActive()); // the face hid
    EXPECT_FALSE(root()->timerAutoLock().isActive());
    root()->dismissViewController(false);
    EXPECT_TRUE(face()->timerUpdateTime().isActive());
    EXPECT_TRUE(root()->timerAutoLock().isActive());
}

// A ring takes the keys at once: the first Space or Return snoozes, and
// Escape never stops it (Stop is a deliberate Tab away).
TEST_F(FacesTest, TheFirstReturnOnARingSnoozesAndEscapeNeverStopsIt)
{
    launch();
    QWidget* window = delegate->window();
    struct Case {
        QList<int> keys;
        int stops, snoozes;
        bool ringing;
    } cases[] = {
        {{Qt::Key_Return}, 0, 1, false},
        {{Qt::Key_Space}, 0, 1, false},
        {{Qt::Key_Escape}, 0, 0, true},
        {{Qt::Key_Escape, Qt::Key_Escape, Qt::Key_Enter}, 0, 1, false},
    };
    for (const Case& c : cases) {
        CountingDelegate counter(face());
        const int id = addOneTimeAlarm(QTime(6, 30));
        AlarmsManager::sharedInstance().fireAlarm(AlarmsManager::sharedInstance().getAlarmWithID(id));
        ASSERT_EQ(overlay()->alarmID(), id);
        overlay()->setDelegate(&counter);
        QStringList keys;
        for (int k : c.keys) {
            // Keys go to the focused widget, as a real key press would, or to the window when
            // nothing has focus.
            QTest::keyClick(window->focusWidget() ? window->focusWidget() : window, Qt::Key(k));
            testsupport::flushEvents();
            // Collected only to label a failing expectation with the keys pressed.
            keys << QKeySequence(k).toString();
        }
        EXPECT_EQ(counter.stops, c.stops) << keys.join(", ").toStdString();
        EXPECT_EQ(counter.snoozes, c.snoozes) << keys.join(", ").toStdString();
        EXPECT_EQ(overlay()->alarmID() == id, c.ringing) << keys.join(", ").toStdString();
        overlay()->setDelegate(face());
        // Stops a ring left over, so the next case's alarm is the only one shown.
        if (overlay()->alarmID() == id)
            overlay()->stopAlarm();
        testsupport::flushEvents();
    }
}

namespace {

// Records each answer as "title index"; only alerts created with this delegate land here.
struct AnsweredAlerts : platform::AlertViewDelegate {
    void alertViewClickedButtonAtIndex(platform::AlertView& a, int index) override
    {
        answers << a.title() + QLatin1Char(' ') + QString::number(index);
    }
    QStringList answers;
};

} // namespace

// A ring takes the keys from an alert: one up before it (the first launch's
// weather question, a notice) or one shown while it rings waits, hidden and
// unanswered, and the first Space snoozes. Once the ring is over the alert
// shows again and takes the keys: Escape at once, Return once Tab has moved
// its focus (a Return pressed again for the ring answers nothing).
TEST_F(FacesTest, ARingTakesTheKeysFromAnAlertWhichWaitsAndComesBackAfterIt)
{
    // Launching the application directly, not through the fixture, leaves the first launch's
    // question up, which the first case answers.
    platform::Application::shared().launch(); // the first launch's question stays up
    testsupport::flushEvents();
    QWidget* window = delegate->window();
    ASSERT_EQ(platform::AlertView::visibleAlerts().size(), 1);
    AnsweredAlerts answered;
    // Creates an alert with a single OK button and this test's delegate; the caller tracks it with
    // a guarded pointer because answering deletes it.
    const auto notice = [&answered](const char* title) {
        auto* a = new platform::AlertView(QString::fromLatin1(title), QStringLiteral("Something to say."), &answered,
                                          QStringLiteral("OK"), {});
        a->show();
        return a;
    };
    const auto press = [window](Qt::Key key) {
        QTest::keyClick(window->focusWidget() ? window->focusWidget() : window, key);
        testsupport::flushEvents();
    };
    struct Case {
        const char* alert;
        bool shownWhileRinging;
        Qt::Key answer;
    } cases[] = {
        {"Weather Information", false, Qt::Key_Escape}, // the launch's own: "Cancel"
        {"Changes Not Saved", false, Qt::Key_Return},
        {"Shown While Ringing", true, Qt::Key_Return},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.alert);
        // Case 1 finds the launch's question, case 2 finds none and makes a notice before the
        // ring, case 3 makes its alert after the ring starts.
        QPointer<platform::AlertView> alert = platform::AlertView::visibleAlerts().value(0);
        if (!alert && !c.shownWhileRinging)
            alert = notice(c.alert);
        CountingDelegate counter(face());
        const int id = addOneTimeAlarm(QTime(6, 30));
        AlarmsManager::sharedInstance().fireAlarm(AlarmsManager::sharedInstance().getAlarmWithID(id));
        ASSERT_EQ(overlay()->alarmID(), id);
        overlay()->setDelegate(&counter);
        if (c.shownWhileRinging)
            alert = notice(c.alert);
        testsupport::flushEvents();
        ASSERT_TRUE(alert && alert->title() == QLatin1String(c.alert));
        // Any alert is hidden while the ring shows, and focus belongs to Snooze.
        EXPECT_FALSE(alert->isVisible()) << "under the ring";
        EXPECT_EQ(window->focusWidget(), overlay()->btnSnoozeAlarm());

        press(Qt::Key_Space);
        EXPECT_EQ(counter.snoozes, 1) << "the first Space snoozes";
        EXPECT_EQ(overlay()->alarmID(), -1);
        overlay()->setDelegate(face());
        // Snoozing must not answer or delete the alert; it only comes back into view with the
        // focus.
        ASSERT_TRUE(alert && alert->isVisibleAlert()) << "still unanswered";
        EXPECT_TRUE(alert->isVisible()) << "back after the ring";
        EXPECT_EQ(window->focusWidget(), alert.data());
        if (c.answer == Qt::Key_Return) {
            // The first Return answers nothing; after Tab moves focus the next Return presses OK.
            press(Qt::Key_Return);
            EXPECT_TRUE(alert) << "not yet";
            press(Qt::Key_Tab);
        }
        press(c.answer);
        // Runs the pending deleteLater so the guarded alert pointer becomes null once answered.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(alert) << "the key answered it";
        EXPECT_TRUE(platform::AlertView::visibleAlerts().isEmpty());
    }
    // The launch's question uses its own delegate, so only the two notices' OK presses, index 0,
    // are recorded.
    EXPECT_EQ(answered.answers, (QStringList{QStringLiteral("Changes Not Saved 0"), QStringLiteral("Shown While Ringing 0")}));
}

// Unheard, and with no desktop to say it, the ringing screen says so right
// under its top bar; the line goes with the ring.
TEST_F(FacesTest, AnUnheardRingSaysSoUnderTheTopBarWhereTheDesktopCannot)
{
    // A desktop notifier that reports itself unavailable, forcing the overlay to show its own
    // unheard-ring line.
    struct NoDesktop : platform::DesktopNotifier {
        bool isAvailable() const override { return false; }
        bool show(const QString&, const QString&, const QString&, const QString&) override { return false; }
    } noDesktop;
    platform::DesktopNotifier::setShared(&noDesktop);
    // An empty list of sound outputs makes the ring unheard.
    testsupport::ScopedSoundOutputs noOutput(QList<QByteArray>{});
    launch();
    QWidget* window = delegate->window();
    const int id = addOneTimeAlarm(QTime(6, 30));
    AlarmsManager::sharedInstance().fireAlarm(AlarmsManager::sharedInstance().getAlarmWithID(id));
    ASSERT_EQ(overlay()->alarmID(), id);
    // The line may appear only after the overlay finds no output, so the test waits for it rather
    // than checking at once.
    EXPECT_TRUE(testsupport::waitUntil([] { return overlay()->viewRingingUnheard()->isVisible(); }, 10000));
    EXPECT_EQ(overlay()->lblRingingUnheard()->text(), QStringLiteral("\"Wake\" is ringing without sound: no sound output was found."));
    const auto inWindow = [window](QWidget* w) { return QRect(w->mapTo(window, QPoint(0, 0)), w->size()); };
    // QRect::bottom() is the last row inside, so bottom() + 1 means the line starts right under
    // the stop bar with no gap or overlap.
    EXPECT_EQ(inWindow(overlay()->viewRingingUnheard()).top(), inWindow(overlay()->viewStopButton()).bottom() + 1);
    const QImage shot = window->grab().toImage();
    // A screenshot is saved only when the environment variable names a directory.
    if (const QString dir = qEnvironmentVariable("FACES_SCREENSHOT_DIR"); !dir.isEmpty())
        shot.save(dir + QStringLiteral("/ring-unheard.png"));
    overlay()->snoozeAlarm();
    testsupport::flushEvents();
    // Snoozing ends the ring, and the unheard line goes with it.
    EXPECT_FALSE(overlay()->viewRingingUnheard()->isVisible());
    platform::DesktopNotifier::setShared(nullptr);
}

// On the ringing screen Tab and Shift+Tab go between Snooze and Stop only:
// never to a control of the face the ring covers, where a Return would act
// unseen (open the settings under the ring).
TEST_F(FacesTest, TabOnTheRingingScreenGoesBetweenSnoozeAndStopOnly)
{
    launch();
    QWidget* window = delegate->window();
    const int id = addOneTimeAlarm(QTime(6, 30));
    AlarmsManager::sharedInstance().fireAlarm(AlarmsManager::sharedInstance().getAlarmWithID(id));
    ASSERT_EQ(overlay()->alarmID(), id);
    testsupport::flushEvents();
    ASSERT_EQ(window->focusWidget(), overlay()->btnSnoozeAlarm());
    const QWidget* const ring[] = {overlay()->btnStopAlarm(), overlay()->btnSnoozeAlarm()};
    // Walks four presses forward, then four back, from the initial Snooze focus.
    for (const bool back : {false, true}) {
        QStringList visited;
        for (int i = 0; i < 4; ++i) {
            QTest::keyClick(window->focusWidget() ? window->focusWidget() : window, Qt::Key_Tab,
                            back ? Qt::ShiftModifier : Qt::NoModifier);
            testsupport::flushEvents();
            const QWidget* w = window->focusWidget();
            visited << (w ? QString::fromLatin1(w->metaObject()->className()) + QLatin1Char(' ') + w->objectName() : QStringLiteral("none"));
            // With two stops, Stop and Snooze alternate in both directions: ring[i % 2] is Stop
            // after every odd press count.
            EXPECT_EQ(w, ring[i % 2]) << (back ? "Shift+Tab: " : "Tab: ") << visited.join(QStringLiteral(", ")).toStdString();
        }
    }
    overlay()->stopAlarm();
    testsupport::flushEvents();
}

// Settings that close while a ring is on top of them leave it the keys:
// Return then snoozes, and does not open the settings again from the info
// button that opened them.
TEST_F(FacesTest, SettingsClosedUnderARingLeaveItTheKeys)
{
    int made = 0;
    ClockManagerViewController::setSettingsWindowFactory([&]() -> platform::ViewController* {
        ++made;
        return new platform::ViewController;
    });
    launch();
    QWidget* window = delegate->window();
    // Focus on the info button first, so Return opens the settings just as a keyboard user would.
    face()->btnInfo()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(face()->btnInfo(), Qt::Key_Return);
    testsupport::flushEvents();
    ASSERT_EQ(made, 1);
    ASSERT_TRUE(root()->presentedViewController());
    const int id = addOneTimeAlarm(QTime(6, 30));
    AlarmsManager::sharedInstance().fireAlarm(AlarmsManager::sharedInstance().getAlarmWithID(id));
    ASSERT_EQ(overlay()->alarmID(), id);
    // Dismissing settings while the ring shows must move focus to Snooze, not back to the info
    // button that opened them.
    root()->dismissViewController(false);
    testsupport::flushEvents();
    EXPECT_EQ(window->focusWidget(), overlay()->btnSnoozeAlarm());
    QTest::keyClick(window->focusWidget() ? window->focusWidget() : window, Qt::Key_Return);
    testsupport::flushEvents();
    ClockManagerViewController::setSettingsWindowFactory({});
    EXPECT_EQ(overlay()->alarmID(), -1);
    EXPECT_EQ(alarmValue(id, "SnoozeCounter").toInt(), 1) << "snoozed";
    // A Return reaching the info button would have called the factory a second time.
    EXPECT_EQ(made, 1) << "the settings did not open again";
    // Cleanup for failing runs, so a lingering ring or settings window does not leak into later
    // tests.
    if (overlay()->alarmID() == id)
        overlay()->stopAlarm();
    if (root()->presentedViewController())
        root()->dismissViewController(false);
    testsupport::flushEvents();
}

// The focus ring on the red Stop button stands out from the red (the
// platform's blue is as light as the red and all but vanishes on it).
TEST_F(FacesTest, TheFocusRingOnTheRedStopButtonStandsOut)
{
    launch();
    const int id = addOneTimeAlarm(QTime(6, 30));
    AlarmsManager::sharedInstance().fireAlarm(AlarmsManager::sharedInstance().getAlarmWithID(id));
    platform::Button* stop = overlay()->btnStopAlarm();
    // A tab reason makes the button draw its focus ring.
    stop->setFocus(Qt::TabFocusReason);
    testsupport::flushEvents();
    const QImage image = stop->grab().toImage();
    // Along the left edge, inside the button, where the ring runs.
    const QColor ring = image.pixelColor(int(1.5 * platform::View::pointScale()), image.height() / 2);
    const QColor red = platform::Color::red().toQColor();
    // A lightness gap of at least 0.3 keeps the ring visible against the red fill.
    EXPECT_GE(std::abs(ring.lightnessF() - red.lightnessF()), 0.3)
        << "ring " << ring.name().toStdString() << " on " << red.name().toStdString();
    overlay()->stopAlarm();
}
