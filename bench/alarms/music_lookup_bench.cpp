// Finding an alarm's songs when the ring starts: a music string of many
// identifiers no longer in a large library, looked up in the index.
#include "engine/AlarmsManager.h"

#include "platform/foundation/Config.h"
#include "platform/media/MusicLibrary.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

void BM_SongsOfAMusicStringWithStaleIdentifiers(benchmark::State& state)
{
    QTemporaryDir folder;
    QDir(folder.path()).mkpath(QStringLiteral("Album"));
    for (int i = 0; i < 3000; ++i)
        QFile(folder.path() + QStringLiteral("/Album/track%1.mp3").arg(i)).open(QIODevice::WriteOnly);
    platform::Config::setOverride(QStringLiteral("music_dir"), folder.path());
    const auto items = platform::MusicLibrary::allItems(); // the index
    QStringList ids;
    for (int i = 0; i < state.range(0); ++i)
        ids << QString::number(1000000 + i);
    ids << QString::number(items.first().persistentID);
    const QString music = ids.join(QLatin1Char(','));
    for (auto _ : state)
        benchmark::DoNotOptimize(AlarmsManager::getMediaItemCollectionFromiPodMusicString(music));
    platform::Config::clearOverrides();
}

BENCHMARK(BM_SongsOfAMusicStringWithStaleIdentifiers)->Arg(1)->Arg(300)->Unit(benchmark::kMicrosecond);

} // namespace
