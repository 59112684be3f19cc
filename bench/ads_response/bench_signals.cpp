// Cost of the "ms" request parameter: gathering the device signals and
// sealing one message.
#include "ads/core/SimpleWireFormat.h"
#include "ads/core/VODGestureSignals.h"
#include "ads/core/VODSignalGatherer.h"
#include "ads/core/VODSignalSealing.h"

#include <benchmark/benchmark.h>

#include <QApplication>

namespace {

void BM_GatherAndSealRequestSignals(benchmark::State& state)
{
    // Called once before the loop, so each iteration times only the gathering and the sealing.
    vod_gig(QStringLiteral("vure-sdk-i-v6.12.0"));
    for (auto _ : state) {
        QString parameter;
        // The result goes through the pointer, so both the return value and the string are kept
        // from being optimised away.
        benchmark::DoNotOptimize(vod_gmrs(&parameter));
        benchmark::DoNotOptimize(parameter);
    }
}
BENCHMARK(BM_GatherAndSealRequestSignals);

void BM_SealOneMessage(benchmark::State& state)
{
    // One message of two strings and fourteen int64 fields (numbers 3 to 16, each -1), built once
    // so the loop times only the sealing.
    SimpleWireFormatBuffer* b = SimpleWireFormatMakeBuffer(256);
    SimpleWireFormatWriteString(1, "iPhone7,2 8.1.0", b);
    SimpleWireFormatWriteString(2, "vure-sdk-i-v6.12.0", b);
    for (uint32_t f = 3; f < 17; ++f)
        SimpleWireFormatWriteInt64(f, -1, b);
    // The bytes written so far, not the 256 reserved, are what is sealed.
    const size_t length = SimpleWireFormatUsedLength(b);
    for (auto _ : state)
        benchmark::DoNotOptimize(GetEncryptedData(b->start, length));
    SimpleWireFormatFreeBuffer(b);
}
BENCHMARK(BM_SealOneMessage);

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
