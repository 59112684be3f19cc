#pragma once
#include "engine/SettingKeys.h"
#include "engine/SettingsManager.h"

#include "tests/common/AppFixture.h"

// The launched app with the battery monitored, and the LCD face shown.
class FacesTest : public LaunchedAppTest {
protected:
    void SetUp() override
    {
        battery.setMonitoringEnabled(true);
        LaunchedAppTest::SetUp();
    }

    // Launches with settings seeded, the first-run alert answered and the
    // window shown; then applies the given settings and shows the face again.
    void launch(const std::vector<std::pair<QString, QString>>& settings = {}, bool tall = false)
    {
        LaunchedAppTest::launch(tall);
        for (const auto& [k, v] : settings)
            SettingsManager::updateSettingForKey(k, v);
        face()->viewWillJustShow(platform::Application::shared().statusBarOrientation());
        testsupport::flushEvents();
    }

    static LCDClockViewController* face() { return LCDClockViewController::sharedInstance(); }
    static AlarmStopSnoozeViewController* overlay() { return AlarmStopSnoozeViewController::sharedInstance(); }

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
};
