// One second of the ring timer over a list of enabled alarms, and the
// other runs over every alarm: the launch's and the hand-over's.
#include "engine/AlarmClockAppAppDelegate.h"
#include "engine/AlarmsManager.h"
#include "engine/DataModel.h"

#include "platform/foundation/Application.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Paths.h"

#include <QApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

// A store with n enabled alarms that repeat every day (or on the given
// days, in turn), one per minute from 06:00 (round the clock past 1,440),
// all of which have rung today.
struct Setup {
    explicit Setup(int n, const QStringList& repeatDays = {QStringLiteral("1111111")})
    {
        platform::Paths::setDataDirectory(dir.path());
        platform::Application::resetSharedInstance();
        platform::Application::shared().setDelegate(&delegate);
        AlarmsManager::resetSharedInstance();
        AlarmsManager& am = AlarmsManager::sharedInstance();
        am.timerAlarm()->stop();
        // Written straight into the store in one save: thousands of addAlarm
        // calls would save thousands of times.
        platform::ManagedObjectContext* ctx = delegate.managedObjectContext();
        const QDateTime rung(QDate(2024, 6, 3), QTime(6, 0));
        for (int i = 0; i < n; ++i) {
            const platform::ManagedObjectPtr a = ctx->insertNewObject(DataModel::AlarmEntity);
            const std::pair<const char*, QVariant> values[] = {
                {"ID", i + 1}, {"IsEnabled", true}, {"Name", QStringLiteral("Alarm %1").arg(i)},
                {"Time", QTime(6, 0).addSecs(60 * (i % 1440))}, {"RepeatDays", repeatDays.at(i % repeatDays.size())},
                {"Sound", QStringLiteral("Classic")}, {"SelectedSoundType", 0}, {"Volume", 0.8}, {"SnoozeMins", 10},
                {"SoundFadeInMins", -1}, {"AutoSnoozeSecs", -1}, {"AutoSnoozeTotalTimes", 5}, {"SnoozeCounter", 0},
                {"AutoSnoozeExecutedTimes", 0}, {"LastRungDateTime", rung}, {"LastSaveDateTime", rung}};
            for (const auto& [name, value] : values)
                a->setValue(QString::fromLatin1(name), value);
        }
        delegate.saveContext();
        am.loadAlarmsFromDatabase();
    }
    ~Setup()
    {
        AlarmsManager::resetSharedInstance();
        platform::Application::shared().setDelegate(nullptr);
        platform::Paths::setDataDirectory(QString());
    }
    QTemporaryDir dir;
    AlarmClockAppAppDelegate delegate;
};

void runTicks(benchmark::State& state, const QTime& at)
{
    Setup setup(int(state.range(0)));
    platform::FixedClock clock(QDateTime(QDate(2024, 6, 3), at));
    platform::Clock::setShared(&clock);
    AlarmsManager& am = AlarmsManager::sharedInstance();
    for (auto _ : state)
        am.timerAlarmFired();
    platform::Clock::setShared(nullptr);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The usual second: no alarm in its minute.
void BM_RingTickIdle(benchmark::State& state) { runTicks(state, QTime(3, 17, 42)); }
// Inside the first alarm's ring window, already rung today.
void BM_RingTickInWindow(benchmark::State& state) { runTicks(state, QTime(6, 0, 2)); }

// The second's cost must not grow with the number of alarms.
BENCHMARK(BM_RingTickIdle)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK(BM_RingTickInWindow)->Arg(10)->Arg(100)->Arg(1000)->Arg(10000);

// Reading every alarm record of the store, as the launch does: one query
// over n rows, the attributes the launch reads, each into a record, in a
// fresh context.
void BM_LoadAlarms(benchmark::State& state)
{
    Setup setup(int(state.range(0)));
    const auto coordinator = AlarmClockAppAppDelegate::shared()->persistentStoreCoordinator();
    for (auto _ : state) {
        platform::ManagedObjectContext ctx(coordinator);
        const auto rows = ctx.executeFetchRequest(AlarmsManager::launchFetchRequest());
        benchmark::DoNotOptimize(rows.size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LoadAlarms)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// What a launch works out over the loaded alarms before the face shows:
// the one-time alarms missed while closed, and the next alarm's time.
void BM_LaunchChecks(benchmark::State& state)
{
    Setup setup(int(state.range(0)));
    AlarmsManager& am = AlarmsManager::sharedInstance();
    for (auto _ : state) {
        am.turnOffNonRepeatingAlarmsThatRungOffline();
        benchmark::DoNotOptimize(am.getStringFireDateOfNextAlarm());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LaunchChecks)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The hand-over of every enabled alarm to the notifications, as on closing
// or minimising: one-time, daily, weekday and weekend alarms, the weekly
// ones once for each of their days. The notifications go to the platform's
// list in memory. The local zone is the machine's (TZ unset): with many
// alarms, each local-time conversion of the C library checks the zone file.
void BM_HandOver(benchmark::State& state)
{
    Setup setup(int(state.range(0)), {QStringLiteral("0000000"), QStringLiteral("1111111"), QStringLiteral("1111100"),
                                      QStringLiteral("0000011")});
    AlarmsManager& am = AlarmsManager::sharedInstance();
    for (auto _ : state)
        am.enableLocalNotifcationForAllAlarms();
    state.counters["notifications"] =
        double(platform::Application::shared().localNotifications().scheduledLocalNotifications().size());
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_HandOver)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
