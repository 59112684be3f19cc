// The desktop's notification service on a private bus: nothing waits for
// its answers, and notifications are changed and taken back on it.
#include "platform/foundation/Application.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/LocalNotification.h"
#include "platform/media/AudioPlayer.h"
#include "platform/media/DesktopNotifications.h"
#include "platform/media/LocalNotificationStore.h"
#include "platform/media/SoundOutputs.h"

#include "tests/common/FakeNotifications.h"
#include "tests/common/PrivateDBus.h"
#include "tests/common/TestSupport.h"

#include <QCoreApplication>
#include <QProcess>
#include <QScopeGuard>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <optional>

namespace {

using platform::DesktopNotifications;
using testsupport::FakeNotifications;

class DesktopNotificationsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every test here talks to a private bus, never the user's session bus.
        ASSERT_TRUE(dbus.ok()) << qPrintable(dbus.failure());
        // Points the shared DesktopNotifications at the private bus; TearDown passes an empty
        // string to undo it.
        desktop().useBus(dbus.address());
        platform::Application::resetSharedInstance();
        // The fixed clock makes a notification whose fireDate is clock.now() due at once.
        platform::Clock::setShared(&clock);
    }
    void TearDown() override
    {
        desktop().useBus(QString());
        // Clears any sound-output provider a test installed, so the next test sees the default
        // outputs.
        platform::SoundOutputs::setProvider({});
        platform::Clock::setShared(nullptr);
    }
    static DesktopNotifications& desktop() { return DesktopNotifications::desktop(); }

    // What a closing app leaves for its notifier: one notification, due now.
    void leaveDueNotification(const QString& body)
    {
        // Written by one store and synchronized, so that a second store created afterwards,
        // standing for the notifier, finds it in the shared data directory.
        platform::LocalNotificationStore scheduled;
        platform::LocalNotification n;
        n.fireDate = clock.now();
        n.alertBody = body;
        n.alertAction = QStringLiteral("View");
        n.soundName = QStringLiteral("Classic.wav");
        scheduled.scheduleLocalNotification(n);
        // Without this the notifier's store would have nothing due to deliver.
        scheduled.synchronize();
    }

    testsupport::PrivateDBus dbus{QStringLiteral("desktop-notifications-test")};
    testsupport::DataDir dir;
    platform::FixedClock clock{QDateTime(QDate(2024, 6, 3), QTime(7, 30))};
};

// The service is asked from its own thread, so it sees the call even while
// the main thread would wait for the answer.
TEST_F(DesktopNotificationsTest, AServiceThatNeverAnswersDoesNotHoldUpTheSound)
{
    QThread serviceThread;
    serviceThread.start();
    // Answer::Never makes the fake take each Notify call without ever replying.
    FakeNotifications service(dbus.bus(), FakeNotifications::Answer::Never);
    ASSERT_TRUE(service.ok());
    // Moved to its own thread so it handles the call even if the main thread blocks on the reply.
    service.moveToThread(&serviceThread);
    std::atomic<int> soundsWhenAsked{-1};
    // Records how many sounds had started at the moment the call reached the service; -1 means it
    // has not arrived yet.
    service.setOnNotify([&](const FakeNotifications::Notify&) { soundsWhenAsked = platform::AudioPlayer::playStartCount(); });

    leaveDueNotification(QStringLiteral("Wake up"));
    platform::LocalNotificationStore notifierStore; // the notifier's, the app closed
    platform::AudioPlayer::resetPlayStartCount();
    EXPECT_EQ(notifierStore.deliverDueNotifications(), 1);
    EXPECT_EQ(platform::AudioPlayer::playStartCount(), 1);
    EXPECT_TRUE(notifierStore.isPlayingSound());
    ASSERT_TRUE(testsupport::waitUntil([&] { return soundsWhenAsked >= 0; })) << "the desktop is asked all the same";
    EXPECT_EQ(soundsWhenAsked, 1) << "the sound had started before the desktop was asked";
    // With no answer the notification stays open, so one is still counted.
    EXPECT_EQ(desktop().openCount(), 1) << "still on its way: the notifier waits for it before it ends";

    QThread* main = QThread::currentThread();
    // A QObject may only be moved from its current thread, so the move back runs on the service
    // thread and blocks until done; the service is then destroyed on the main thread after the
    // thread has stopped.
    QMetaObject::invokeMethod(&service, [&] { service.moveToThread(main); }, Qt::BlockingQueuedConnection);
    serviceThread.quit();
    serviceThread.wait();
}

TEST_F(DesktopNotificationsTest, ANotificationIsChangedAndTakenBackBeforeOrAfterTheServiceAnswers)
{
    struct Case {
        const char* what;
        bool answeredFirst;
        bool change;
        bool close;
    } cases[] = {
        {"closed once shown", true, false, true},
        {"closed before the answer", false, false, true},
        {"changed once shown", true, true, false},
        {"changed before the answer", false, true, false},
        {"changed, then closed, before the answer", false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // WhenReleased holds each answer back until release() is called, letting a case act before
        // or after the answer.
        FakeNotifications service(dbus.bus(), FakeNotifications::Answer::WhenReleased);
        ASSERT_TRUE(service.ok());
        const quint64 key = desktop().showUpdatable(QStringLiteral("Clock"), QStringLiteral("Wake"), QString(), QString());
        ASSERT_NE(key, 0u);
        ASSERT_TRUE(testsupport::waitUntil([&] { return service.notified().size() == 1; }));
        const uint id = service.notified().first().id;
        // Before its answer a notification is open but not shown.
        EXPECT_FALSE(desktop().isShown(key));
        if (c.answeredFirst) {
            service.release();
            ASSERT_TRUE(testsupport::waitUntil([&] { return desktop().isShown(key); }));
        }
        if (c.change)
            desktop().update(key, QStringLiteral("Wake, silently"));
        if (c.close)
            desktop().close(key);
        // Lets the pending answer go for the cases that did not answer first.
        service.release();
        if (c.close) {
            EXPECT_TRUE(testsupport::waitUntil([&] { return service.closed() == QList<uint>{id}; }));
            EXPECT_EQ(desktop().openCount(), 0);
        }
        if (c.change && !c.close) {
            EXPECT_TRUE(testsupport::waitUntil([&] { return service.notified().size() == 2; }));
            // The change reuses the service's id as replacesId instead of making a second
            // notification.
            EXPECT_EQ(service.notified().last().replacesId, id) << "the same notification, in place";
            EXPECT_EQ(service.notified().last().body, QStringLiteral("Wake, silently"));
        }
        testsupport::flushEvents();
        // A change followed by a close before the answer sends no second Notify at all.
        if (c.change && c.close)
            EXPECT_EQ(service.notified().size(), 1) << "not shown again only to go";
        // Closing again leaves no open notification for the next case; whether the wait succeeds
        // is not checked.
        desktop().close(key);
        testsupport::waitUntil([&] { return desktop().openCount() == 0; });
    }
}

TEST_F(DesktopNotificationsTest, ADeliveryNobodyHearsSaysSoInItsNotification)
{
    FakeNotifications service(dbus.bus());
    ASSERT_TRUE(service.ok());
    // An empty output list stands for a machine with no sound output.
    platform::SoundOutputs::setProvider([] { return QList<QByteArray>{}; });
    leaveDueNotification(QStringLiteral("Wake up"));
    platform::LocalNotificationStore notifierStore;
    EXPECT_EQ(notifierStore.deliverDueNotifications(), 1);

    const QString silent = platform::DesktopNotifier::silentRingText(QStringLiteral("Wake up"), QStringLiteral("no sound output was found"));
    // Two calls are expected: the notification itself, then its silent-ring replacement.
    ASSERT_TRUE(testsupport::waitUntil([&] { return service.notified().size() == 2; }));
    const auto shown = service.notified();
    EXPECT_EQ(shown[0].body, QStringLiteral("Wake up"));
    EXPECT_EQ(shown[1].body, silent);
    EXPECT_EQ(silent, QStringLiteral("\"Wake up\" is ringing without sound: no sound output was found."));
    EXPECT_EQ(shown[1].replacesId, shown[0].id) << "its own notification says it";
    // "View" comes from the alertAction set in leaveDueNotification.
    EXPECT_EQ(shown[1].actions, (QStringList{QStringLiteral("default"), QStringLiteral("View")})) << "and still opens the app";
}

// What the person dismissed is no longer the store's to take back; what is
// still shown is, and goes.
TEST_F(DesktopNotificationsTest, TheDeliveredNotificationsKeptAreThoseStillShown)
{
    FakeNotifications service(dbus.bus());
    ASSERT_TRUE(service.ok());
    leaveDueNotification(QStringLiteral("Wake up"));
    leaveDueNotification(QStringLiteral("Nap"));
    platform::LocalNotificationStore store;
    ASSERT_EQ(store.deliverDueNotifications(), 2);
    // The service answers each before the person can dismiss it.
    ASSERT_TRUE(testsupport::waitUntil([&] { return service.withBody(QStringLiteral("Nap")).id && service.withBody(QStringLiteral("Wake up")).id; }));
    const uint dismissed = service.withBody(QStringLiteral("Wake up")).id;
    const uint shown = service.withBody(QStringLiteral("Nap")).id;
    // The fake reports this one as closed, as if the person had dismissed it.
    service.dismiss(dismissed);
    ASSERT_TRUE(testsupport::waitUntil([&] { return desktop().openCount() == 1; }));

    QStringList kept;
    // Each notification still shown is passed in; returning true takes it back, which the service
    // sees as a close.
    store.removeDeliveredNotifications([&](const platform::LocalNotification& n) {
        kept << n.alertBody;
        return true;
    });
    EXPECT_EQ(kept.join(u',').toStdString(), "Nap");
    EXPECT_TRUE(testsupport::waitUntil([&] { return service.closed() == QList<uint>{shown}; }));
    kept.clear();
    // Returning false would keep whatever is passed, but nothing is left to pass.
    store.removeDeliveredNotifications([&](const platform::LocalNotification& n) {
        kept << n.alertBody;
        return false;
    });
    EXPECT_EQ(kept.join(u',').toStdString(), "") << "nothing is left once all went";
}

// The service tells that a notification closed (dismissed, expired) before
// its answer to the notification is heard: the notification is gone all
// the same, as the closing of another one leaves it up.
TEST_F(DesktopNotificationsTest, ANotificationClosedBeforeItsAnswerIsHeardIsGone)
{
    const struct {
        const char* what;
        // Added to the notification's own id to choose which id the service reports closed; 1000
        // names an id that is not this one.
        uint closedIdAfterOwn; // 0: its own id
        bool gone;
    } cases[] = {
        {"its own closed", 0, true},
        {"another one closed", 1000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeNotifications service(dbus.bus());
        ASSERT_TRUE(service.ok());
        // Sent before the answer, on the same connection: heard first.
        service.setOnNotify([&](const FakeNotifications::Notify& n) { service.dismiss(n.id + c.closedIdAfterOwn); });
        int closedSignals = 0;
        const QMetaObject::Connection counting =
            QObject::connect(&desktop(), &DesktopNotifications::closed, [&] { ++closedSignals; });
        // Disconnects before closedSignals goes out of scope at the end of the iteration.
        const auto disconnect = qScopeGuard([&] { QObject::disconnect(counting); });

        const quint64 key = desktop().showUpdatable(QStringLiteral("Clock"), QStringLiteral("Wake"), QString(), QString());
        ASSERT_NE(key, 0u);
        ASSERT_TRUE(testsupport::waitUntil([&] { return service.notified().size() == 1; }));
        if (c.gone) {
            // Were the early close ignored, the notification would stay open forever.
            EXPECT_TRUE(testsupport::waitUntil([&] { return desktop().openCount() == 0; })) << "it would keep its owner waiting";
            EXPECT_FALSE(desktop().isOpen(key));
            EXPECT_EQ(closedSignals, 1);
        } else {
            ASSERT_TRUE(testsupport::waitUntil([&] { return desktop().isShown(key); }));
            testsupport::flushEvents();
            EXPECT_TRUE(desktop().isOpen(key));
            EXPECT_EQ(closedSignals, 0);
        }
        desktop().close(key);
        testsupport::waitUntil([&] { return desktop().openCount() == 0; });
    }
}

// Where no service takes a notification, its owner hears so, unless it
// took the notification back first.
TEST_F(DesktopNotificationsTest, ANotificationNoServiceTakesIsReportedNotShown)
{
    struct Case {
        const char* what;
        bool service;
        bool closedFirst;
        bool told;
    } cases[] = {
        {"a service", true, false, false},
        {"no service on the bus", false, false, true},
        {"no service, taken back before the answer", false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Kept optional so the "no service" cases have nothing on the bus to take the call.
        std::optional<FakeNotifications> service;
        if (c.service)
            service.emplace(dbus.bus());
        bool told = false;
        // The last argument is called when no service takes the notification.
        const quint64 key = desktop().showUpdatable(QStringLiteral("Clock"), QStringLiteral("Wake"), QString(), QString(),
                                                    [&] { told = true; });
        // A key is handed out at once, even with no service, because the answer comes later.
        ASSERT_NE(key, 0u) << "whether it is shown is learnt from the answer";
        if (c.closedFirst)
            desktop().close(key);
        // Waits until either the service showed it or every notification closed, the two ways each
        // case can end.
        EXPECT_TRUE(testsupport::waitUntil([&] { return desktop().isShown(key) || desktop().openCount() == 0; }));
        testsupport::flushEvents();
        EXPECT_EQ(told, c.told);
        EXPECT_EQ(desktop().isShown(key), c.service);
        desktop().close(key);
        testsupport::waitUntil([&] { return desktop().openCount() == 0; });
    }
}

// Set only in the child's environment, telling the disabled test below that it is being run by the
// parent.
const char* const kHungSessionBusChild = "ALARMCLOCK_TEST_HUNG_SESSION_BUS_CHILD";

// The DISABLED_ prefix keeps it out of a normal run; the parent test starts it in a child process
// by name.
TEST(DesktopNotificationsOnTheSessionBus, DISABLED_ShowsInAChildProcess)
{
    if (qgetenv(kHungSessionBusChild).isEmpty())
        GTEST_SKIP() << "run by the test below, in a child process";
    DesktopNotifications& desktop = DesktopNotifications::desktop();
    const quint64 key = desktop.showUpdatable(QStringLiteral("Clock"), QStringLiteral("Wake"), QString(), QString());
    // Flushed at once so the parent can read "asked" while the child is still waiting on the bus.
    std::printf("asked %d\n", key != 0);
    std::fflush(stdout);
    EXPECT_TRUE(testsupport::waitUntil([&] { return desktop.isShown(key); }, 60000));
    std::printf("shown %d\n", desktop.isShown(key));
}

// The session bus is connected off the main thread: one that hangs as the
// process connects to it (its daemon stopped) holds up no notification,
// which goes out once the bus answers.
TEST(DesktopNotificationsOnTheSessionBus, ABusThatHangsAsItIsConnectedHoldsNothingUp)
{
    testsupport::PrivateDBus dbus(QStringLiteral("hung-session-bus-test"));
    ASSERT_TRUE(dbus.ok()) << qPrintable(dbus.failure());
    FakeNotifications service(dbus.bus());
    ASSERT_TRUE(service.ok());
    // Frozen, the daemon stops answering, so the child's connection to the session bus hangs.
    dbus.setFrozen(true);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kHungSessionBusChild), QStringLiteral("1"));
    // The child takes this private bus as its session bus.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), dbus.address());
    QProcess child;
    child.setProcessEnvironment(testsupport::childTestEnvironment(env));
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                testsupport::childTestArguments(QStringLiteral("DesktopNotificationsOnTheSessionBus.DISABLED_ShowsInAChildProcess")));
    QByteArray out;
    // Connecting waits for the daemon's answer (25 seconds at most); the
    // notification is handed over long before.
    const bool asked = testsupport::waitUntil([&] {
        out += child.readAll();
        return out.contains("asked");
    }, 10000);
    // Thawing the bus lets the pending connection complete and the notification reach the service.
    dbus.setFrozen(false);
    EXPECT_TRUE(asked) << "the process waited for the bus";
    EXPECT_TRUE(testsupport::waitUntil([&] {
        out += child.readAll();
        return child.state() == QProcess::NotRunning;
    }, 60000));
    out += child.readAll();
    // Kills a child that overran the 60-second wait, so it does not outlive the test.
    if (child.state() != QProcess::NotRunning) {
        child.kill();
        child.waitForFinished();
    }
    EXPECT_TRUE(out.contains("asked 1")) << out.toStdString();
    EXPECT_TRUE(out.contains("shown 1")) << out.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
    // The fake service on the private bus received the child's notification.
    EXPECT_EQ(service.withBody(QStringLiteral("Wake")).body, QStringLiteral("Wake"));
}

} // namespace
