// Reading a weather or geocoding reply of n elements, each a different
// city: the time must grow linearly with n whatever a server sends.
#include "engine/WeatherReplyParser.h"

#include <benchmark/benchmark.h>

namespace {

QByteArray manyCities(int n)
{
    QByteArray s = "<?xml version=\"1.0\"?><query><results>";
    for (int i = 0; i < n; ++i)
        s += "<city>Town" + QByteArray::number(i) + "</city>";
    return s + "</results></query>";
}

void BM_WeatherReplyOfManyCities(benchmark::State& state)
{
    const QByteArray body = manyCities(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(WeatherReply::parse(body));
    state.SetBytesProcessed(state.iterations() * body.size());
    state.SetComplexityN(state.range(0));
}

BENCHMARK(BM_WeatherReplyOfManyCities)->RangeMultiplier(4)->Range(1 << 10, 1 << 18)->Complexity(benchmark::oN)
    ->Unit(benchmark::kMillisecond);

} // namespace
