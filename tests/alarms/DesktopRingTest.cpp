// A ring reaches the person through the desktop: the real window and the
// desktop's notification service, a stand-in on a private session bus.
#include "AlarmsFixture.h"

#include "Classes/AlarmStopSnoozeViewController.h"

#include "platform/foundation/Clock.h"
#include "platform/media/LocalNotificationStore.h"
#include "platform/media/SoundOutputs.h"
#include "platform/ui/Label.h"
#include "platform/ui/Window.h"

#include "tests/common/FakeNotifications.h"
#include "tests/common/PrivateDBus.h"
#include "tests/common/PrivatePulse.h"

#include <QKeyEvent>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>

namespace {

using platform::Application;
using testsupport::FakeNotifications;

class DesktopRing : public AlarmsTest {
protected:
    void SetUp() override
    {
        AlarmsTest::SetUp();
        ASSERT_TRUE(dbus.ok()) << qPrintable(dbus.failure());
        ASSERT_TRUE(service.ok());
        platform::DesktopNotifications::desktop().useBus(dbus.address());
        // Nobody hears it: there is no sound output.
        platform::SoundOutputs::setProvider([] { return QList<QByteArray>{}; });
        store = dynamic_cast<platform::LocalNotificationStore*>(Application::shared().localNotificationService());
        ASSERT_NE(store, nullptr);
        window = delegate->window();
        ASSERT_TRUE(window->isVisible());
    }
    void TearDown() override
    {
        platform::SoundOutputs::setProvider({});
        platform::DesktopNotifications::desktop().useBus(QString());
        AlarmsTest::TearDown();
    }

    bool inFront() const { return !window->isMinimized() && window->isActiveWindow(); }
    // The notification that says the alarm rings unheard, once shown.
    uint silentNotice(const QString& name) const
    {
        return service.withBody(platform::DesktopNotifier::silentRingText(name, QStringLiteral("no sound output was found"))).id;
    }

    // Minimised a minute before, the app rings at this moment: its due
    // notifications are delivered, then the ring check runs.
    void ringMinimised(const QDateTime& at)
    {
        clock.set(at.addSecs(-60));
        window->showMinimized(); // the alarms go to the notifications
        clock.set(at);
        store->deliverDueNotifications();
        am().timerAlarmFired();
    }
    // The alarm's own notification and the notice that it rings unheard,
    // once both are shown.
    QList<uint> noticesOf(const QString& name) const
    {
        testsupport::waitUntil([&] { return service.withBody(name).id != 0 && silentNotice(name) != 0; });
        return {service.withBody(name).id, silentNotice(name)};
    }
    bool closedAll(const QList<uint>& notices) const
    {
        return std::all_of(notices.begin(), notices.end(), [&](uint n) { return n != 0 && service.closed().contains(n); });
    }
    // The line of the ringing screen that says this, while it shows.
    platform::Label* lineSaying(const QString& text) const
    {
        for (platform::Label* l : AlarmStopSnoozeViewController::sharedInstance()->view()->findChildren<platform::Label*>())
            if (l->text() == text && l->isVisibleTo(window))
                return l;
        return nullptr;
    }
    // A tap on it lands on it once the bars have slid in: nothing lies over it.
    bool withinReach(QWidget* w) const
    {
        return testsupport::waitUntil([&] { return window->childAt(w->mapTo(window, w->rect().center())) == w; }, 5000);
    }
    static QRect onWindow(QWidget* w, QWidget* window) { return QRect(w->mapTo(window, QPoint()), w->size()); }

    testsupport::PrivateDBus dbus{QStringLiteral("desktop-ring-test")};
    FakeNotifications service{dbus.bus()};
    platform::LocalNotificationStore* store = nullptr;
    platform::Window* window = nullptr;
};

TEST_F(DesktopRing, ARingWhileMinimisedComesForwardViewRestoresAndStopClosesTheSilentNotice)
{
    recorder.next = delegate->clockManagerViewController(); // the faces and the overlay
    const int wake = id(add(timed(QTime(7, 30))));
    clock.set(monday(7, 29));
    window->showMinimized();
    ASSERT_EQ(Application::shared().state(), Application::State::Background);

    // The alarm's time, minimised: the app's notification and its ring.
    clock.set(monday(7, 30, 1));
    store->deliverDueNotifications();
    am().timerAlarmFired();
    ASSERT_EQ(recorder.fired, QList<int>{wake});
    EXPECT_TRUE(testsupport::waitUntil([&] { return inFront(); })) << "the ringing window comes forward";
    EXPECT_EQ(Application::shared().state(), Application::State::Active);
    AlarmStopSnoozeViewController& overlay = *AlarmStopSnoozeViewController::sharedInstance();
    EXPECT_EQ(overlay.alarmID(), wake);
    ASSERT_TRUE(testsupport::waitUntil([&] { return service.withBody(QStringLiteral("Wake")).id && silentNotice(QStringLiteral("Wake")); }));
    const FakeNotifications::Notify shown = service.withBody(QStringLiteral("Wake"));
    EXPECT_TRUE(shown.actions.contains(QStringLiteral("default")));

    // Minimised again by hand, the notification's "View" brings it back.
    window->showMinimized();
    ASSERT_FALSE(inFront());
    service.invokeAction(shown.id, QStringLiteral("default"));
    EXPECT_TRUE(testsupport::waitUntil([&] { return inFront(); })) << "View restores the window";
    EXPECT_EQ(Application::shared().state(), Application::State::Active);

    // Stop in the overlay: the ring ends, and so does its notice.
    const uint notice = silentNotice(QStringLiteral("Wake"));
    EXPECT_TRUE(service.closed().isEmpty());
    overlay.btnStopAlarm_Tapped();
    EXPECT_TRUE(testsupport::waitUntil([&] { return service.closed().contains(notice); }));
}

// Only the app's own notification's "View" brings it forward; another
// program's, or another button, leaves the window where it is.
TEST_F(DesktopRing, OnlyTheViewOfTheAppsOwnNotificationRestoresTheWindow)
{
    platform::DesktopNotifications& desktop = platform::DesktopNotifications::desktop();
    QList<std::pair<QString, bool>> heard; // action, still minimised after the window heard it
    QObject::connect(&desktop, &platform::DesktopNotifications::actionInvoked, window,
                     [&](const QString& action) { heard.append({action, window->isMinimized()}); });
    const quint64 key = desktop.showUpdatable(QStringLiteral("Clock"), QStringLiteral("Mine"), QStringLiteral("View"), QString());
    ASSERT_TRUE(testsupport::waitUntil([&] { return desktop.isShown(key); }));
    const uint mine = service.withBody(QStringLiteral("Mine")).id;
    window->showMinimized();
    service.invokeAction(mine + 100, QStringLiteral("default"));
    service.invokeAction(mine, QStringLiteral("snooze"));
    service.invokeAction(mine, QStringLiteral("default"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return heard.size() == 2; }));
    EXPECT_EQ(heard, (QList<std::pair<QString, bool>>{{QStringLiteral("snooze"), true}, {QStringLiteral("default"), false}}));
    EXPECT_TRUE(testsupport::waitUntil([&] { return inFront(); }));
}

// What the desktop shows of a ring goes when the ring ends: the notice that
// it rings unheard, and the alarm's own notification, shown critical and
// without expiry while the app was minimised. So does its sound, also when
// its alarm is deleted (from the settings, open over the ring).
TEST_F(DesktopRing, TheSilentNoticeAndTheAlarmsOwnNotificationGoWhenTheRingEnds)
{
    struct Case {
        const char* what;
        std::function<void(int)> end;
    } cases[] = {
        {"stopped", [](int alarm) { am().stopAlarmWithID(alarm); }},
        {"snoozed", [](int alarm) { am().snoozeAlarmWithID(alarm); }},
        {"auto-snoozed", [](int alarm) { am().autoSnoozeAlarmWithID(alarm); }},
        {"its alarm deleted", [](int alarm) { am().deleteAlarmWithID(alarm); }},
    };
    int minute = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::waitForEndingSounds();
        const QString name = QStringLiteral("Alarm %1").arg(minute);
        const int alarm = id(add(timed(QTime(8, minute), name)));
        ringMinimised(monday(8, minute++, 1));
        ASSERT_EQ(recorder.fired.last(), alarm);
        const QList<uint> notices = noticesOf(name);
        testsupport::flushEvents();
        for (const uint notice : notices)
            EXPECT_FALSE(service.closed().contains(notice)) << "up while it rings";
        c.end(alarm);
        EXPECT_FALSE(am().avAudioPlayer() && am().avAudioPlayer()->isPlaying()) << "its sound ends with it";
        EXPECT_TRUE(testsupport::waitUntil([&] { return closedAll(notices); })) << notices.size();
    }

    // A second ring takes over from the first: the first's go, the
    // second's stay until its own end.
    testsupport::waitForEndingSounds();
    const int first = id(add(timed(QTime(9, 0), QStringLiteral("First"))));
    const int second = id(add(timed(QTime(9, 1), QStringLiteral("Second"))));
    ringMinimised(monday(9, 0, 1));
    const QList<uint> firstNotices = noticesOf(QStringLiteral("First"));
    ringMinimised(monday(9, 1, 1));
    ASSERT_EQ(recorder.fired.mid(recorder.fired.size() - 2), (QList<int>{first, second}));
    EXPECT_TRUE(testsupport::waitUntil([&] { return closedAll(firstNotices); }));
    const QList<uint> secondNotices = noticesOf(QStringLiteral("Second"));
    testsupport::flushEvents();
    for (const uint notice : secondNotices)
        EXPECT_FALSE(service.closed().contains(notice));
    am().stopAlarmWithID(second);
    EXPECT_TRUE(testsupport::waitUntil([&] { return closedAll(secondNotices); }));
}

// Where the desktop shows no notice (a bare window manager, VNC, a
// framebuffer), the ringing screen itself says that the alarm rings
// unheard: under the top bar, with Stop and Snooze still within reach.
TEST_F(DesktopRing, ARingNobodyHearsSaysSoOnTheRingingScreenWhereTheDesktopShowsNoNotice)
{
    recorder.next = delegate->clockManagerViewController();
    AlarmStopSnoozeViewController& overlay = *AlarmStopSnoozeViewController::sharedInstance();
    alertWithTag(1)->dismissWithClickedButtonIndex(0); // the first launch's question
    struct Case {
        const char* what;
        std::function<void()> desktopNow;
        int orientation;
        bool onDesktop; // else on the ringing screen
    } cases[] = {
        {"a notification service", [] {}, 1, true},
        {"no notification service on the bus", [&] { dbus.bus().unregisterService(FakeNotifications::Service); }, 1, false},
        {"no notification service, landscape", [] {}, 3, false},
        {"no session bus at all",
         [&] { platform::DesktopNotifications::desktop().useBus(QStringLiteral("unix:path=") + dir.path() + QStringLiteral("/no-bus")); },
         1, false},
    };
    int minute = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.desktopNow();
        ASSERT_TRUE(platform::rotateInterfaceOrientation(c.orientation));
        const QString name = QStringLiteral("Alarm %1").arg(minute);
        const int alarm = id(add(timed(QTime(8, minute), name)));
        tickAt(monday(8, minute++, 1));
        ASSERT_EQ(overlay.alarmID(), alarm);
        const QString text = platform::DesktopNotifier::silentRingText(name, QStringLiteral("no sound output was found"));
        if (c.onDesktop) {
            ASSERT_TRUE(testsupport::waitUntil([&] { return service.withBody(text).id != 0; }));
            testsupport::flushEvents();
            EXPECT_EQ(lineSaying(text), nullptr) << "the desktop says it";
        } else {
            ASSERT_TRUE(testsupport::waitUntil([&] { return lineSaying(text) != nullptr; })) << "the ringing screen says it";
            EXPECT_EQ(service.withBody(text).id, 0u);
            const QRect line = onWindow(lineSaying(text), window);
            EXPECT_TRUE(QRect(QPoint(), window->size()).contains(line));
            EXPECT_FALSE(line.intersects(onWindow(overlay.viewStopButton(), window)));
            EXPECT_FALSE(line.intersects(onWindow(overlay.viewSnoozeButton(), window)));
        }
        EXPECT_TRUE(withinReach(overlay.btnStopAlarm()));
        EXPECT_TRUE(withinReach(overlay.btnSnoozeAlarm()));
        overlay.btnStopAlarm_Tapped();
        EXPECT_EQ(lineSaying(text), nullptr) << "gone with its ring";
    }
}

// A hung bus (its daemon, and with it the notification service, answers
// neither whether the service is there nor a notification) holds up
// nothing of a ring while minimised: the alarm rings in its seconds and its
// window comes forward; the notifications go out once the bus answers.
TEST_F(DesktopRing, AHungNotificationServiceDoesNotDelayARingWhileMinimised)
{
    recorder.next = delegate->clockManagerViewController();
    const int wake = id(add(timed(QTime(7, 30))));
    clock.set(monday(7, 29));
    window->showMinimized();
    ASSERT_EQ(Application::shared().state(), Application::State::Background);
    dbus.setFrozen(true);
    // From the alarm's minute on, at real speed: a call that waited for the
    // bus (25 seconds) would let the alarm's seconds pass.
    platform::RunningClock running(monday(7, 30));
    platform::Clock::setShared(&running);

    EXPECT_EQ(store->deliverDueNotifications(), 1);
    am().timerAlarmFired();
    EXPECT_EQ(recorder.fired, QList<int>{wake});
    EXPECT_TRUE(testsupport::waitUntil([&] { return inFront(); }));
    EXPECT_LE(running.now(), monday(7, 30, 5)) << "in front within the alarm's own seconds";
    AlarmStopSnoozeViewController& overlay = *AlarmStopSnoozeViewController::sharedInstance();
    EXPECT_EQ(overlay.alarmID(), wake);

    dbus.setFrozen(false);
    EXPECT_TRUE(testsupport::waitUntil([&] { return service.withBody(QStringLiteral("Wake")).id && silentNotice(QStringLiteral("Wake")); }));
    overlay.btnStopAlarm_Tapped();
    platform::Clock::setShared(&clock);
}

namespace {

// The folder where a child makes the sound server that never answers.
const char* const kHungServerChild = "ALARMCLOCK_TEST_HUNG_SOUND_SERVER_CHILD";
using testsupport::kBusyMs;

// Tab pressed on the window every 50 ms, from before the ring on: the keys
// it has taken, in the order pressed.
class KeysPressed : public QObject {
public:
    explicit KeysPressed(QWidget* window) : window_(window)
    {
        qApp->installEventFilter(this);
        timer_.setInterval(50);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] { press(); });
        timer_.start();
        press();
    }
    ~KeysPressed() override { qApp->removeEventFilter(this); }
    quint32 pressed() const { return pressed_; }
    // Every key pressed up to `key` has been taken.
    bool takenUpTo(quint32 key) const { return taken_ >= key; }

private:
    void press()
    {
        QWidget* target = window_->focusWidget() ? window_->focusWidget() : window_;
        QCoreApplication::postEvent(target, new QKeyEvent(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier, ++pressed_, 0, 0));
    }
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress)
            taken_ = std::max(taken_, static_cast<QKeyEvent*>(event)->nativeScanCode());
        return false;
    }

    QWidget* window_;
    QTimer timer_;
    quint32 pressed_ = 0;
    quint32 taken_ = 0;
};

} // namespace

// Run by the test below, in a child whose sound server takes connections
// and never answers (made here, where the child's sounds go): a ring, keys
// pressed on its screen, and the notice that it rings unheard.
TEST_F(DesktopRing, DISABLED_RingsWithAHungSoundServerInAChild)
{
    const QString folder = QString::fromLocal8Bit(qgetenv(kHungServerChild));
    if (folder.isEmpty())
        GTEST_SKIP() << "run by the test below, in a child process";
    testsupport::HungSoundServer hung(folder);
    ASSERT_TRUE(hung.listening());
    ASSERT_EQ(hung.server(), QString::fromLocal8Bit(qgetenv("PULSE_SERVER")));
    using Client = testsupport::HungSoundServer::FirstClient;
    platform::SoundOutputs::setProvider({}); // the machine's: PulseAudio's first, at the hung server
    recorder.next = delegate->clockManagerViewController();
    alertWithTag(1)->dismissWithClickedButtonIndex(0); // the first launch's question
    const int alarm = id(add(timed(QTime(7, 30), QStringLiteral("Wake"))));
    const QString unheard = platform::DesktopNotifier::silentRingText(QStringLiteral("Wake"), QStringLiteral("its sound did not start"));
    KeysPressed keys(window);
    tickAt(monday(7, 30, 1));
    ASSERT_EQ(recorder.fired.last(), alarm);

    // What tells is the ring's call to the server, which has not come back
    // (its client gives up after 30 s): a main thread held in it would
    // take nothing until then.
    ASSERT_TRUE(testsupport::waitUntil([&] { return hung.firstClient() != Client::None; }, kBusyMs));
    ASSERT_TRUE(testsupport::waitUntil([&] { return service.withBody(unheard).id != 0 || hung.firstClient() == Client::Gone; }, kBusyMs));
    EXPECT_NE(service.withBody(unheard).id, 0u) << "said unheard";
    const quint32 pressed = keys.pressed() + 1;
    EXPECT_TRUE(testsupport::waitUntil([&] { return keys.takenUpTo(pressed); }, kBusyMs)) << "keys taken on the ringing screen";
    EXPECT_TRUE(hung.firstClient() == Client::Waiting) << "both while the ring's sound waits on the server";
    am().stopAlarmWithID(alarm);
}

// A sound server that takes the connection and never answers (PulseAudio's
// client waits 30 s on it): the ringing screen takes keys, and the ring
// says it is unheard, while its sound waits on the server.
TEST(DesktopRingHungServer, ARingTakesKeysAndSaysItIsUnheardWhileItsSoundWaitsOnTheServer)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kHungServerChild), dir.path());
    env.insert(QStringLiteral("ALARMCLOCK_TEST_SOUND_SERVER"), testsupport::HungSoundServer::serverIn(dir.path()));
    const QString test = QStringLiteral("DesktopRing.DISABLED_RingsWithAHungSoundServerInAChild");
    // Its start, and a wait of its own that fails.
    const testsupport::ChildTest run = testsupport::runChildTest(env, test, 2 * kBusyMs);
    EXPECT_TRUE(run.endedWell && run.output.contains(QStringLiteral("[       OK ] ") + test)) << qPrintable(run.output);
}

} // namespace
