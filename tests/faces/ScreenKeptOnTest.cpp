// X's own screen saver, on a desktop without a screen-saver service: held
// off while the face shows, let go when the face hides or the auto-lock
// setting lets the screen sleep. The X call is a recording stand-in.
#include "FacesFixture.h"

#include "platform/media/BatteryMonitor.h"
#include "platform/media/ScreenSaverInhibitor.h"
#include "platform/ui/ViewController.h"

#include <functional>

namespace {

using platform::ScreenSaverInhibitor;

class ScreenKeptOn : public FacesTest {
protected:
    void SetUp() override
    {
        FacesTest::SetUp();
        ClockManagerViewController::setSettingsWindowFactory([] { return new platform::ViewController; });
        ScreenSaverInhibitor::install(platform::Application::shared(), QStringLiteral("unix:path=/nonexistent/screen-saver-bus"),
                                      [this](bool suspend) { x << suspend; });
    }
    void TearDown() override
    {
        ScreenSaverInhibitor::uninstall();
        ClockManagerViewController::setSettingsWindowFactory({});
        FacesTest::TearDown();
    }
    QList<bool> x; // the X calls: true suspends, false resumes
};

TEST_F(ScreenKeptOn, XsScreenSaverIsHeldOffWhileTheFaceShowsAndLetGoWhenItMaySleep)
{
    battery.state = platform::Battery::StateUnplugged;
    launch({{SETTING_MISC_AUTO_LOCK_TIME_BATTERY_MINS, QStringLiteral("5")},
            {SETTING_MISC_AUTO_LOCK_TIME_CHARGER_MINS, QStringLiteral("-1")}});
    ASSERT_EQ(x, QList<bool>{true}) << "the face shows";

    struct Case {
        const char* name;
        std::function<void()> hide, showAgain;
    };
    const Case cases[] = {
        {"the settings window opens over the face", [&] { root()->btnInfo_Tapped(); },
         [&] { root()->dismissViewController(false); }},
        {"the auto-lock time is up", [&] { root()->timerAutoLock_Fired(); },
         [&] {
             battery.state = platform::Battery::StateCharging; // never locks on the charger
             platform::BatteryMonitor::shared().poll();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const qsizetype before = x.size();
        c.hide();
        EXPECT_EQ(x.mid(before), QList<bool>{false});
        EXPECT_FALSE(ScreenSaverInhibitor::isSuspendingX());
        c.showAgain();
        EXPECT_EQ(x.mid(before), (QList<bool>{false, true}));
        EXPECT_TRUE(ScreenSaverInhibitor::isSuspendingX());
    }
}

} // namespace
