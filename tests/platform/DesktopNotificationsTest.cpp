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

#include <QThread>

#include <gtest/gtest.h>

#include <atomic>

namespace {

using platform::DesktopNotifications;
using testsupport::FakeNotifications;

class DesktopNotificationsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dbus.ok()) << "dbus-daemon (Debian package dbus) is needed";
        desktop().useBus(dbus.address());
        platform::Application::resetSharedInstance();
        platform::Clock::setShared(&clock);
    }
    void TearDown() override
    {
        desktop().useBus(QString());
        platform::SoundOutputs::setProvider({});
        platform::Clock::setShared(nullptr);
    }
    static DesktopNotifications& desktop() { return DesktopNotifications::desktop(); }

    // What a closing app leaves for its notifier: one notification, due now.
    void leaveDueNotification(const QString& body)
    {
        platform::LocalNotificationStore scheduled;
        platform::LocalNotification n;
        n.fireDate = clock.now();
        n.alertBody = body;
        n.alertAction = QStringLiteral("View");
        n.soundName = QStringLiteral("Classic.wav");
        scheduled.scheduleLocalNotification(n);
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
    FakeNotifications service(dbus.bus(), FakeNotifications::Answer::Never);
    ASSERT_TRUE(service.ok());
    service.moveToThread(&serviceThread);
    std::atomic<int> soundsWhenAsked{-1};
    service.setOnNotify([&](const FakeNotifications::Notify&) { soundsWhenAsked = platform::AudioPlayer::playStartCount(); });

    leaveDueNotification(QStringLiteral("Wake up"));
    platform::LocalNotificationStore notifierStore; // the notifier's, the app closed
    platform::AudioPlayer::resetPlayStartCount();
    EXPECT_EQ(notifierStore.deliverDueNotifications(), 1);
    EXPECT_EQ(platform::AudioPlayer::playStartCount(), 1);
    EXPECT_TRUE(notifierStore.isPlayingSound());
    ASSERT_TRUE(testsupport::waitUntil([&] { return soundsWhenAsked >= 0; })) << "the desktop is asked all the same";
    EXPECT_EQ(soundsWhenAsked, 1) << "the sound had started before the desktop was asked";
    EXPECT_EQ(desktop().openCount(), 1) << "still on its way: the notifier waits for it before it ends";

    QThread* main = QThread::currentThread();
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
        FakeNotifications service(dbus.bus(), FakeNotifications::Answer::WhenReleased);
        ASSERT_TRUE(service.ok());
        const quint64 key = desktop().showUpdatable(QStringLiteral("Clock"), QStringLiteral("Wake"), QString(), QString());
        ASSERT_NE(key, 0u);
        ASSERT_TRUE(testsupport::waitUntil([&] { return service.notified().size() == 1; }));
        const uint id = service.notified().first().id;
        EXPECT_FALSE(desktop().isShown(key));
        if (c.answeredFirst) {
            service.release();
            ASSERT_TRUE(testsupport::waitUntil([&] { return desktop().isShown(key); }));
        }
        if (c.change)
            desktop().update(key, QStringLiteral("Wake, silently"));
        if (c.close)
            desktop().close(key);
        service.release();
        if (c.close) {
            EXPECT_TRUE(testsupport::waitUntil([&] { return service.closed() == QList<uint>{id}; }));
            EXPECT_EQ(desktop().openCount(), 0);
        }
        if (c.change && !c.close) {
            EXPECT_TRUE(testsupport::waitUntil([&] { return service.notified().size() == 2; }));
            EXPECT_EQ(service.notified().last().replacesId, id) << "the same notification, in place";
            EXPECT_EQ(service.notified().last().body, QStringLiteral("Wake, silently"));
        }
        testsupport::flushEvents();
        if (c.change && c.close)
            EXPECT_EQ(service.notified().size(), 1) << "not shown again only to go";
        desktop().close(key);
        testsupport::waitUntil([&] { return desktop().openCount() == 0; });
    }
}

TEST_F(DesktopNotificationsTest, ADeliveryNobodyHearsSaysSoInItsNotification)
{
    FakeNotifications service(dbus.bus());
    ASSERT_TRUE(service.ok());
    platform::SoundOutputs::setProvider([] { return QList<QByteArray>{}; });
    leaveDueNotification(QStringLiteral("Wake up"));
    platform::LocalNotificationStore notifierStore;
    EXPECT_EQ(notifierStore.deliverDueNotifications(), 1);

    const QString silent = platform::DesktopNotifier::silentRingText(QStringLiteral("Wake up"), QStringLiteral("no sound output was found"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return service.notified().size() == 2; }));
    const auto shown = service.notified();
    EXPECT_EQ(shown[0].body, QStringLiteral("Wake up"));
    EXPECT_EQ(shown[1].body, silent);
    EXPECT_EQ(silent, QStringLiteral("\"Wake up\" is ringing without sound: no sound output was found."));
    EXPECT_EQ(shown[1].replacesId, shown[0].id) << "its own notification says it";
    EXPECT_EQ(shown[1].actions, (QStringList{QStringLiteral("default"), QStringLiteral("View")})) << "and still opens the app";
}

} // namespace
