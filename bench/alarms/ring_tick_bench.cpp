// One second of the ring timer over a list of enabled alarms.
#include "engine/AlarmClockAppAppDelegate.h"
#include "engine/AlarmsManager.h"

#include "platform/foundation/Application.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Paths.h"

#include <QApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

// A store with n enabled alarms that repeat every day, one per minute from
// 06:00, all of which have rung today.
struct Setup {
    explicit Setup(int n)
    {
        platform::Paths::setDataDirectory(dir.path());
        platform::Application::resetSharedInstance();
        platform::Application::shared().setDelegate(&delegate);
        AlarmsManager::resetSharedInstance();
        AlarmsManager& am = AlarmsManager::sharedInstance();
        am.timerAlarm()->stop();
        for (int i = 0; i < n; ++i)
            am.addAlarm(true, QStringLiteral("Alarm %1").arg(i), QTime(6, 0).addSecs(60 * i), QStringLiteral("Classic"),
                        QStringLiteral("1111111"), 0.8f, -1, 10, false, false, QString(), 0, -1, 5);
        const QDateTime rung(QDate(2024, 6, 3), QTime(6, 0));
        for (const auto& a : am.allAlarms())
            a->setValue(QStringLiteral("LastRungDateTime"), rung);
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

BENCHMARK(BM_RingTickIdle)->Arg(10)->Arg(100);
BENCHMARK(BM_RingTickInWindow)->Arg(10)->Arg(100);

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
