#pragma once
#include "engine/AlarmClockAppAppDelegate.h"
#include "engine/AlarmsManager.h"
#include "Classes/AlarmStopSnoozeViewController.h"
#include "Classes/ClockManagerViewController.h"
#include "Classes/LCDClockViewController.h"

#include "platform/foundation/Application.h"
#include "platform/foundation/Clock.h"
#include "platform/media/Battery.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/View.h"

#include "tests/common/EndingSounds.h"
#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>

// The whole app per test: a fresh data directory, application object and
// delegate, the faces, the overlay and the alarm engine rebuilt, a fixed
// clock, a fake battery, and animations off (changes show at once).
class LaunchedAppTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testsupport::waitForEndingSounds();
        platform::View::setAnimationsEnabled(false);
        platform::Clock::setShared(&clock);
        platform::Battery::setShared(&battery);
        freshSingletons();
        platform::Application::resetSharedInstance();
        delegate = std::make_unique<AlarmClockAppAppDelegate>();
        platform::Application::shared().setDelegate(delegate.get());
    }

    void TearDown() override
    {
        deleteAlerts();
        closeApp();
    }

    static void deleteAlerts()
    {
        for (platform::AlertView* a : platform::AlertView::visibleAlerts())
            delete a;
    }

    // The root controller and the delegate go, the singletons start afresh
    // and the fakes are taken out.
    void closeApp()
    {
        // What was scheduled last is written now, to this test's folder:
        // left queued, it would land beside the next test's new store.
        if (platform::LocalNotificationService* s = platform::Application::shared().localNotificationService())
            s->synchronize();
        if (delegate)
            delete delegate->clockManagerViewController();
        delegate.reset();
        platform::Application::resetSharedInstance();
        freshSingletons();
        platform::Battery::setShared(nullptr);
        platform::Clock::setShared(nullptr);
        platform::View::setAnimationsEnabled(true);
    }

    static void freshSingletons()
    {
        AlarmStopSnoozeViewController::resetSharedInstance();
        LCDClockViewController::resetSharedInstance();
        AlarmsManager::resetSharedInstance();
    }

    // Launches with settings seeded as on a first launch and the first-run
    // alert answered.
    void launch(bool tall = false)
    {
        platform::Application::shared().setTallScreen(tall);
        platform::Application::shared().launch();
        for (platform::AlertView* a : platform::AlertView::visibleAlerts())
            a->dismissWithClickedButtonIndex(0);
    }

    ClockManagerViewController* root() { return delegate->clockManagerViewController(); }

    testsupport::DataDir dir;
    platform::FixedClock clock{QDateTime(QDate(2024, 3, 4), QTime(9, 5, 7))}; // a Monday
    platform::FakeBattery battery;
    std::unique_ptr<AlarmClockAppAppDelegate> delegate;
};
