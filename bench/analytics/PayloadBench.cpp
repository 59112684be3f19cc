// Encoding of upload payloads: whole sessions of 100 events each, written
// into the envelope with its checksum.
#include "analytics/DuzezuEvent.h"
#include "analytics/DuzezuReportWriter.h"
#include "platform/foundation/DeviceInfo.h"
#include "platform/foundation/Keychain.h"
#include "platform/foundation/SystemFacts.h"

#include <QTimeZone>

#include <benchmark/benchmark.h>

namespace {

// Installs the fake device info, the fixed system facts and the in-memory keychain as the shared
// instances for the whole benchmark, so the encoding runs without touching the real device; the
// shared pointers point into this object, so it must outlive every encoding call.
struct Fixture {
    platform::FakeDeviceInfo device;
    platform::FixedSystemFacts system;
    platform::MemoryKeychainStore keychain;
    Fixture()
    {
        system.vendorID = QStringLiteral("AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE");
        platform::DeviceInfo::setShared(&device);
        platform::SystemFacts::setShared(&system);
        platform::KeychainStore::setShared(&keychain);
    }
};

// Event names cycle through ten values, so with 100 events each of "event 0" to "event 9" counts
// 10 in eventCounts; every event with i % 3 == 0 is timed, which gives 34 timed events out of 100.
std::shared_ptr<DuzezuSessionFields> session(int events)
{
    auto s = std::make_shared<DuzezuSessionFields>();
    s->apiKey = QStringLiteral("BENCHKEY");
    s->appVersion = QStringLiteral("1.0");
    // A start in local time, as the clock gives it; event times as recorded.
    s->startTime = QDateTime::fromMSecsSinceEpoch(1700000000000LL);
    s->endTime = s->startTime.addSecs(600);
    s->locale = QStringLiteral("en_US");
    s->timeZone = QStringLiteral("Europe/Berlin");
    for (int i = 0; i < events; ++i) {
        auto e = std::make_shared<DuzezuEvent>(QStringLiteral("event %1").arg(i % 10), i % 3 == 0,
                                               QVariantMap{{QStringLiteral("screen"), QStringLiteral("clock")},
                                                           {QStringLiteral("index"), i}});
        // Each event starts i seconds after the session start in UTC, so event 5 starts 5,000 ms
        // in; a timed event lasts 500 ms.
        e->started = s->startTime.toUTC().addMSecs(i * 1000);
        if (e->timed)
            e->ended = e->started.addMSecs(500);
        s->eventLog.append(e);
        s->eventCounts[e->name] += 1;
    }
    return s;
}

// Times the encoding of one 100-event session record on its own.
void BM_SessionRecord(benchmark::State& state)
{
    Fixture f;
    const auto s = session(100);
    for (auto _ : state)
        benchmark::DoNotOptimize(DuzezuReportWriter::sessionRecord(*s));
}
BENCHMARK(BM_SessionRecord);

// The payload holds range(0) sessions of 100 events each, built before the timed loop so that only
// the encoding is measured; Arg(50) encodes 5,000 events per payload.
void BM_PayloadOfSessions(benchmark::State& state)
{
    Fixture f;
    QList<DuzezuReportWriter::SessionEntry> entries;
    for (int i = 0; i < state.range(0); ++i)
        entries.append(std::shared_ptr<const DuzezuSessionFields>(session(100)));
    const auto sending = session(0);
    qint64 bytes = 0;
    for (auto _ : state) {
        const QByteArray p = DuzezuReportWriter::dataForSessions(*sending, {}, entries);
        // Summing every payload's size lets the reported bytes per second cover all iterations.
        bytes += p.size();
        benchmark::DoNotOptimize(p.constData());
    }
    state.SetBytesProcessed(bytes);
    state.counters["sessions"] = double(state.range(0));
}
BENCHMARK(BM_PayloadOfSessions)->Arg(1)->Arg(10)->Arg(50);

} // namespace

BENCHMARK_MAIN();
