// The screen stays on while the app's idle-timer flag is set: through a
// stand-in org.freedesktop.ScreenSaver on a private bus, however late it
// comes, and through X's own screen saver (a recording stand-in for the X
// call) while no such service holds it.
#include "platform/foundation/Application.h"
#include "platform/media/ScreenSaverInhibitor.h"

#include "tests/common/FakeScreenSaver.h"
#include "tests/common/PrivateDBus.h"
#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

namespace {

using platform::Application;
using platform::ScreenSaverInhibitor;

class ScreenSaverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dbus.ok()) << qPrintable(dbus.failure());
        ASSERT_TRUE(service.ok());
        Application::resetSharedInstance();
    }
    void TearDown() override
    {
        ScreenSaverInhibitor::uninstall();
        Application::resetSharedInstance();
    }
    void install(const QString& busAddress)
    {
        ScreenSaverInhibitor::install(app(), busAddress, [this](bool suspend) { x << suspend; });
    }
    static Application& app() { return Application::shared(); }

    testsupport::PrivateDBus dbus{QStringLiteral("screen-saver-test")};
    testsupport::FakeScreenSaver service{dbus.bus()}; // goes before the bus
    QList<bool> x; // the X calls: true suspends, false resumes
};

TEST_F(ScreenSaverTest, AServiceThatComesAfterStartIsAskedAndTakesOverFromX)
{
    app().setIdleTimerDisabled(true); // the face shows
    install(dbus.address());
    EXPECT_EQ(x, QList<bool>{true}) << "no service yet: X's own blanking is held off at once";
    ASSERT_TRUE(testsupport::waitUntil([] { return ScreenSaverInhibitor::isFollowingTheService(); }, 10000));
    EXPECT_TRUE(service.inhibits().isEmpty());

    // The service starts after the app.
    ASSERT_TRUE(service.start());
    ASSERT_TRUE(testsupport::waitUntil([] { return ScreenSaverInhibitor::isInhibiting(); }, 10000));
    EXPECT_EQ(service.inhibits().size(), 1);
    EXPECT_EQ(x, (QList<bool>{true, false})) << "the service holds the screen now";
    EXPECT_FALSE(ScreenSaverInhibitor::isSuspendingX());

    // The desktop's service restarts: X holds off blanking until the new
    // one has been asked.
    ASSERT_TRUE(service.stop());
    ASSERT_TRUE(testsupport::waitUntil([] { return ScreenSaverInhibitor::isSuspendingX(); }, 10000));
    EXPECT_FALSE(ScreenSaverInhibitor::isInhibiting());
    ASSERT_TRUE(service.start());
    ASSERT_TRUE(testsupport::waitUntil([] { return ScreenSaverInhibitor::isInhibiting(); }, 10000));
    EXPECT_EQ(service.inhibits().size(), 2);
    EXPECT_EQ(x, (QList<bool>{true, false, true, false}));

    // The screen may sleep: the inhibition it holds is given back.
    app().setIdleTimerDisabled(false);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !service.releases().isEmpty(); }, 10000));
    EXPECT_EQ(service.releases(), QList<uint>{service.inhibits().last()});
    EXPECT_FALSE(ScreenSaverInhibitor::isInhibiting());
    EXPECT_EQ(x.size(), 4) << "X was not held";
}

TEST_F(ScreenSaverTest, WithoutTheServiceXIsSuspendedOnlyWhileTheFlagIsSet)
{
    struct Case {
        const char* name;
        QString bus;
        bool heard; // the bus answers whether the service is there
    };
    const Case cases[] = {
        {"no bus at all", QStringLiteral("unix:path=/nonexistent/screen-saver-bus"), false},
        {"a bus without the service", dbus.address(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        x.clear();
        install(c.bus);
        if (c.heard) {
            ASSERT_TRUE(testsupport::waitUntil([] { return ScreenSaverInhibitor::isFollowingTheService(); }, 10000));
        }
        EXPECT_TRUE(x.isEmpty()) << "nothing held while the screen may sleep";
        app().setIdleTimerDisabled(true);
        EXPECT_EQ(x, QList<bool>{true});
        EXPECT_TRUE(ScreenSaverInhibitor::isSuspendingX());
        app().setIdleTimerDisabled(false);
        EXPECT_EQ(x, (QList<bool>{true, false}));
        EXPECT_FALSE(ScreenSaverInhibitor::isSuspendingX());
        ScreenSaverInhibitor::uninstall();
    }
    EXPECT_TRUE(service.inhibits().isEmpty());
}

} // namespace
