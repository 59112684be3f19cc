#pragma once
#include "engine/AlarmClockAppAppDelegate.h"
#include "Classes/AlarmStopSnoozeViewController.h"
#include "engine/AlarmsManager.h"
#include "Classes/ClockManagerViewController.h"
#include "Classes/LCDClockViewController.h"
#include "engine/SettingKeys.h"
#include "engine/SettingsManager.h"

#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include "platform/ui/AlertView.h"
#include "platform/foundation/Application.h"
#include "platform/media/Battery.h"
#include "platform/foundation/Clock.h"
#include "platform/ui/View.h"

#include <memory>

// A launched app on a fresh data directory, with a fixed clock, a fake
// battery and animations off (changes show at once).
class FacesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::View::setAnimationsEnabled(false);
        platform::Clock::setShared(&clock);
        platform::Battery::setShared(&battery);
        battery.setMonitoringEnabled(true);
        freshSingletons();
        platform::Application::resetShared();
        delegate = std::make_unique<AlarmClockAppAppDelegate>();
        platform::Application::shared().setDelegate(delegate.get());
    }

    void TearDown() override
    {
        for (platform::AlertView* a : platform::AlertView::visibleAlerts())
            delete a;
        if (delegate)
            delete delegate->clockManagerViewController();
        delegate.reset();
        platform::Application::resetShared();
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

    // Launches with settings seeded, the first-run alert answered and the
    // window shown; then applies the given settings and shows the face again.
    void launch(const std::vector<std::pair<QString, QString>>& settings = {}, bool tall = false)
    {
        platform::Application::shared().setTallScreen(tall);
        platform::Application::shared().launch();
        for (platform::AlertView* a : platform::AlertView::visibleAlerts())
            a->dismissWithClickedButtonIndex(0);
        for (const auto& [k, v] : settings)
            SettingsManager::updateSettingForKey(k, v);
        face()->viewWillJustShow(platform::Application::shared().statusBarOrientation());
        testsupport::spin(10);
    }

    static LCDClockViewController* face() { return LCDClockViewController::sharedInstance(); }
    static AlarmStopSnoozeViewController* overlay() { return AlarmStopSnoozeViewController::sharedInstance(); }
    ClockManagerViewController* root() { return delegate->clockManagerViewController(); }

    // A one-time alarm at the given time; returns its ID.
    static int addOneTimeAlarm(const QTime& time, int autoSnoozeSecs = -1, int autoSnoozeTimes = -1)
    {
        AlarmsManager& am = AlarmsManager::sharedInstance();
        am.addAlarm(true, QStringLiteral("Wake"), time, QStringLiteral("Classic"), QStringLiteral("0000000"), 0.5f, -1, 5,
                    false, false, QString(), 1, autoSnoozeSecs, autoSnoozeTimes);
        return am.allAlarms().last()->value(QStringLiteral("ID")).toInt();
    }
    static QVariant alarmValue(int id, const char* key)
    {
        return AlarmsManager::sharedInstance().getAlarmWithID(id)->value(QString::fromLatin1(key));
    }

    testsupport::DataDir dir;
    platform::FixedClock clock{QDateTime(QDate(2024, 3, 4), QTime(9, 5, 7))}; // a Monday
    platform::FakeBattery battery;
    std::unique_ptr<AlarmClockAppAppDelegate> delegate;
};
