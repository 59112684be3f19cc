/*
 * Times building the parameter dictionary of an ad request with every targeting option set. A fake
 * device and a fake reachability source are installed as the shared ones before the request is
 * built, the dictionary is built once before timing, and the shared slots are cleared after the
 * loop. main runs the benchmark under an offscreen QApplication.
 */
#include "ads/core/VODDevice.h"
#include "ads/core/VODRequest.h"

#include "platform/foundation/DeviceInfo.h"
#include "platform/foundation/NetworkReachability.h"

#include <QApplication>

#include <benchmark/benchmark.h>

// The full parameter dictionary of a request with every targeting option,
// as built for each ad request.
static void BM_RequestParameters(benchmark::State& state)
{
    platform::FakeDeviceInfo device;
    platform::FakeNetworkReachabilitySource reachability;
    platform::DeviceInfo::setShared(&device);
    platform::NetworkReachability::setSource(&reachability);
    // Marked reachable before the first build, so every build sees the same network state.
    reachability.setFlags(platform::kNetworkReachabilityFlagsReachable);

    VODRequest request;
    request.setTesting(true);
    request.setTestDevices(QVariantList{QStringLiteral("0123456789abcdef0123456789abcdef")});
    request.addKeyword(QStringLiteral("sleep"));
    request.addKeyword(QStringLiteral("alarm"));
    request.setGender(kVODGenderFemale);
    request.setBirthdayWithMonth(3, 7, 1985);
    request.setLocationWithLatitude(47.5f, -8.25f, 12.0f);
    request.setContentURL(QStringLiteral("http://content.example/page"));
    request.tagForChildDirectedTreatment(true);
    request.setAdditionalParameters(QVariantMap{{QStringLiteral("color"), QStringLiteral("blue")}});
    request.setFormatParameters(QVariantList{QVariantMap{{QStringLiteral("format"), QStringLiteral("content")}}});
    request.setResponseType(2);
    // Built once here so that each timed iteration measures a repeated build, not the first one.
    request.parameters(); // the values read once are warm

    for (auto _ : state)
        benchmark::DoNotOptimize(request.parameters());

    // Cleared while the fakes still exist: they are locals that end with this function, and a
    // shared slot still pointing at one would dangle.
    VODDevice::resetSharedInstance();
    platform::NetworkReachability::setSource(nullptr);
    platform::DeviceInfo::setShared(nullptr);
}
BENCHMARK(BM_RequestParameters);

int main(int argc, char** argv)
{
    // Set before QApplication is made, so no display is needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
