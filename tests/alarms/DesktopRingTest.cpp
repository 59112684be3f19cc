// A ring reaches the person through the desktop: the real window and the
// desktop's notification service, a stand-in on a private session bus.
#include "AlarmsFixture.h"

#include "Classes/AlarmStopSnoozeViewController.h"

#include "platform/media/LocalNotificationStore.h"
#include "platform/media/SoundOutputs.h"
#include "platform/ui/Window.h"

#include "tests/common/FakeNotifications.h"
#include "tests/common/PrivateDBus.h"

namespace {

using platform::Application;
using testsupport::FakeNotifications;

class DesktopRing : public AlarmsTest {
protected:
    void SetUp() override
    {
        AlarmsTest::SetUp();
        ASSERT_TRUE(dbus.ok()) << "dbus-daemon (Debian package dbus) is needed";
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
    EXPECT_TRUE(testsupport::waitUntil([&] { return service.closed() == QList<uint>{notice}; }));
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

TEST_F(DesktopRing, TheSilentNoticeGoesWhenItsRingEnds)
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
        const QString name = QStringLiteral("Alarm %1").arg(minute);
        const int alarm = id(add(timed(QTime(8, minute), name)));
        tickAt(monday(8, minute++, 1));
        ASSERT_EQ(recorder.fired.last(), alarm);
        ASSERT_TRUE(testsupport::waitUntil([&] { return silentNotice(name) != 0; }));
        const uint notice = silentNotice(name);
        testsupport::flushEvents();
        EXPECT_FALSE(service.closed().contains(notice)) << "up while it rings";
        c.end(alarm);
        EXPECT_TRUE(testsupport::waitUntil([&] { return service.closed().contains(notice); }));
    }

    // A second ring takes over from the first: the first's notice goes, the
    // second's stays until its own end.
    const int first = id(add(timed(QTime(9, 0), QStringLiteral("First"))));
    const int second = id(add(timed(QTime(9, 1), QStringLiteral("Second"))));
    tickAt(monday(9, 0, 1));
    ASSERT_TRUE(testsupport::waitUntil([&] { return silentNotice(QStringLiteral("First")) != 0; }));
    const uint firstNotice = silentNotice(QStringLiteral("First"));
    tickAt(monday(9, 1, 1));
    ASSERT_EQ(recorder.fired.mid(recorder.fired.size() - 2), (QList<int>{first, second}));
    EXPECT_TRUE(testsupport::waitUntil([&] { return service.closed().contains(firstNotice); }));
    ASSERT_TRUE(testsupport::waitUntil([&] { return silentNotice(QStringLiteral("Second")) != 0; }));
    const uint secondNotice = silentNotice(QStringLiteral("Second"));
    testsupport::flushEvents();
    EXPECT_FALSE(service.closed().contains(secondNotice));
    am().stopAlarmWithID(second);
    EXPECT_TRUE(testsupport::waitUntil([&] { return service.closed().contains(secondNotice); }));
}

} // namespace
