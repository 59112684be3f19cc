#pragma once
#include "tests/engine/EngineFixture.h"

#include "engine/AlarmsManager.h"
#include "engine/DataModel.h"
#include "engine/SettingKeys.h"
#include "engine/SettingsManager.h"

#include "Classes/AlarmStopSnoozeViewController.h"
#include "Classes/ClockManagerViewController.h"
#include "Classes/LCDClockViewController.h"

#include "platform/foundation/Clock.h"
#include "platform/media/DesktopNotifications.h"
#include "platform/media/LocalNotificationStore.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTimeZone>

// Records what the desktop would show.
class RecordingDesktop : public platform::DesktopNotifier {
public:
    bool isAvailable() const override { return true; }
    bool show(const QString&, const QString& body, const QString&, const QString&) override
    {
        bodies << body;
        return true;
    }
    QStringList bodies;
};

// Records the alarms handed over for ringing, then passes them on to the
// delegate it replaced (the root controller), if any.
class RecordingAlarmsDelegate : public AlarmsManagerDelegate {
public:
    void fireAlarmWithID(int alarmID) override
    {
        fired << alarmID;
        if (onFire)
            onFire(alarmID);
        if (next)
            next->fireAlarmWithID(alarmID);
    }
    // Takes the delegate's place once the root controller has claimed it.
    void install(AlarmClockAppAppDelegate& app)
    {
        app.clockManagerViewController()->view();
        next = AlarmsManager::sharedInstance().delegate();
        AlarmsManager::sharedInstance().setDelegate(this);
    }
    QList<int> fired;
    std::function<void(int)> onFire;
    AlarmsManagerDelegate* next = nullptr;
};

// What a test alarm is made of.
struct AlarmRow {
    QString name = QStringLiteral("Wake");
    QTime time = QTime(7, 30);
    QString repeat = QStringLiteral("0000000");
    bool enabled = true;
    int soundType = 1;
    QString sound = QStringLiteral("Classic");
    float volume = 0.8f;
    int fadeIn = -1;
    int snooze = 10;
    bool vibrate = false;
    int autoSnoozeSecs = -1;
    int autoSnoozeTimes = 5;
    QString music;
    bool shuffle = false;
};

// A launched app on a fresh store, the alarm engine rebuilt, a fixed clock in
// Europe/Berlin (the test process runs in that zone) and the ring timer
// stopped so each test drives the ticks itself.
class AlarmsTest : public EngineTest {
protected:
    static QDateTime at(int y, int mo, int d, int h, int mi, int s = 0)
    {
        return QDateTime(QDate(y, mo, d), QTime(h, mi, s));
    }
    // 2024-06-03 is a Monday.
    static QDateTime monday(int h, int mi, int s = 0) { return at(2024, 6, 3, h, mi, s); }

    void SetUp() override
    {
        EngineTest::SetUp();
        AlarmsManager::resetSharedInstance();
        clock.set(monday(6, 0));
        platform::Clock::setShared(&clock);
        launch();
        platform::Application::shared().localNotifications().cancelAllLocalNotifications();
        am().timerAlarm()->stop();
        recorder.install(*delegate);
        recorder.next = nullptr; // unit tests: no overlay
    }
    void TearDown() override
    {
        am().setDelegate(nullptr);
        AlarmsManager::resetSharedInstance();
        platform::Clock::setShared(nullptr);
        EngineTest::TearDown();
    }

    static AlarmsManager& am() { return AlarmsManager::sharedInstance(); }

    static AlarmRow timed(const QTime& t, const QString& name = QStringLiteral("Wake"),
                          const QString& repeat = QStringLiteral("0000000"))
    {
        AlarmRow s;
        s.time = t;
        s.name = name;
        s.repeat = repeat;
        return s;
    }

    platform::ManagedObjectPtr add(const AlarmRow& s = {})
    {
        am().addAlarm(s.enabled, s.name, s.time, s.sound, s.repeat, s.volume, s.fadeIn, s.snooze, s.vibrate, s.shuffle, s.music,
                      s.soundType, s.autoSnoozeSecs, s.autoSnoozeTimes);
        return am().allAlarms().last();
    }

    static int id(const platform::ManagedObjectPtr& a) { return a->value(QStringLiteral("ID")).toInt(); }
    static QVariant v(const platform::ManagedObjectPtr& a, const char* attr) { return a->value(QString::fromLatin1(attr)); }

    // Edits the store behind the engine's back, as an old, damaged or
    // hand-edited file may be, and starts again on it.
    void tamperAndRelaunch(const QStringList& statements)
    {
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("tamper"));
            db.setDatabaseName(storePath());
            ASSERT_TRUE(db.open());
            QSqlQuery q(db);
            for (const QString& sql : statements)
                ASSERT_TRUE(q.exec(sql)) << sql.toStdString();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("tamper"));
        relaunch();
    }

    // A new process on the same data directory, at the clock's time.
    void relaunch()
    {
        am().setDelegate(nullptr);
        newDelegate();
        // The faces and the ringing screen go with the process.
        AlarmStopSnoozeViewController::resetSharedInstance();
        LCDClockViewController::resetSharedInstance();
        AlarmsManager::resetSharedInstance();
        launch();
        am().timerAlarm()->stop();
        recorder.install(*delegate);
        recorder.next = nullptr;
    }

    void tickAt(const QDateTime& t)
    {
        clock.set(t);
        am().timerAlarmFired();
    }

    platform::FixedClock clock;
    RecordingAlarmsDelegate recorder;
};

// The same, with the app's notification store showing what it delivers on a
// recording desktop.
class AlarmsWithNotificationsTest : public AlarmsTest {
protected:
    void SetUp() override
    {
        AlarmsTest::SetUp();
        store = dynamic_cast<platform::LocalNotificationStore*>(platform::Application::shared().localNotificationService());
        ASSERT_NE(store, nullptr);
        store->setNotifier(&desktop);
    }
    void TearDown() override
    {
        if (store)
            store->setNotifier(nullptr);
        AlarmsTest::TearDown();
    }

    platform::LocalNotificationStore* store = nullptr;
    RecordingDesktop desktop;
};
