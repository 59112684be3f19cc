#pragma once
#include "engine/AlarmClockAppAppDelegate.h"
#include "Classes/AlarmStopSnoozeViewController.h"
#include "engine/AlarmsManager.h"
#include "Classes/ClockManagerViewController.h"
#include "Classes/LCDClockViewController.h"
#include "engine/LocationServiceDetector.h"
#include "engine/SettingKeys.h"
#include "engine/SettingsManager.h"
#include "Classes/SettingsManagerViewController.h"

#include "tests/common/TestSupport.h"
#include "UiTestSupport.h"

#include <gtest/gtest.h>

#include "platform/ui/AlertView.h"
#include "platform/foundation/Application.h"
#include "platform/media/Battery.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/DeviceInfo.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/View.h"

#include <memory>

// A launched app on a fresh data directory (settings seeded as on a first
// launch), animations off, and a settings window shown on its own.
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::View::setAnimationsEnabled(false);
        platform::Clock::setShared(&clock);
        platform::Battery::setShared(&battery);
        platform::DeviceInfo::setShared(&device);
        freshSingletons();
        platform::Application::resetShared();
        delegate = std::make_unique<AlarmClockAppAppDelegate>();
        platform::Application::shared().setDelegate(delegate.get());
    }

    void TearDown() override
    {
        for (platform::AlertView* a : platform::AlertView::visibleAlerts())
            delete a;
        window.reset();
        LocationServiceDetector::sharedInstance()->setDelegate(nullptr);
        if (delegate)
            delete delegate->clockManagerViewController();
        delegate.reset();
        platform::Application::resetShared();
        freshSingletons();
        platform::DeviceInfo::setShared(nullptr);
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

    void launch(bool tall = false)
    {
        platform::Application::shared().setTallScreen(tall);
        platform::Application::shared().launch();
        for (platform::AlertView* a : platform::AlertView::visibleAlerts())
            a->dismissWithClickedButtonIndex(0);
    }

    // A settings window in a window of its own, appeared.
    SettingsManagerViewController* openWindow()
    {
        window = std::make_unique<QWidget>();
        settings = new SettingsManagerViewController(window.get());
        const double h = 480 + settings->iphoneOffsetAdder();
        window->resize(320, int(h));
        settings->view()->setParent(window.get());
        settings->view()->setFrame(QRectF(0, 0, 320, h));
        window->show();
        settings->viewWillAppear(false);
        settings->viewDidAppear(false);
        return settings;
    }

    template <typename T>
    T* page(int index)
    {
        return static_cast<T*>(settings->allSettingsVC().at(index));
    }
    void selectTab(int index) { settings->tabBar()->userSelectItem(settings->tabBar()->items().at(index)); }
    platform::NavigationController* nav() { return settings->selectedNavCon(); }

    static QString setting(const QString& key) { return SettingsManager::getSettingForKey(key).value_or(QStringLiteral("<none>")); }

    testsupport::DataDir dir;
    platform::FixedClock clock{QDateTime(QDate(2024, 3, 4), QTime(9, 5, 7))};
    platform::FakeBattery battery;
    platform::FakeDeviceInfo device;
    std::unique_ptr<AlarmClockAppAppDelegate> delegate;
    std::unique_ptr<QWidget> window;
    QPointer<SettingsManagerViewController> settings;
};
