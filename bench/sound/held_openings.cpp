// Sounds asked while their output holds every opening, through the app's
// own sound layer: previews as a person runs down the sounds list (each one
// stopped as the next is asked), or rings (endless, none stopped). Counts
// the process's threads and open files as it goes. The output holds in one
// of two ways:
//
//   (default)        the sound layer's test hook holds every opening of
//                    PulseAudio's output until the end, as a lock never let
//                    go would; no server is needed.
//   --silent-server  PULSE_SERVER is a socket of this process's own that
//                    takes connections and never says a word, as a hung
//                    server does (PulseAudio's client waits 30 s on it).
//
//   --every MS       a sound asked every MS milliseconds (default 100)
//   --seconds S      for S seconds (default 30)
//   --rings          endless sounds, none stopped, instead of previews
//
// The one line on stdout: "asked N threads B..M files B..M held H": the
// sounds asked, the threads and open files at the start and the most seen,
// and the sound calls held at the end. Exit status 0; 2 for a wrong command
// line; a process that runs out of files dies of GLib's abort.
#include "platform/foundation/Resources.h"
#include "platform/media/AudioPlayer.h"
#include "platform/media/ProcessEnd.h"
#include "platform/media/SoundOutputs.h"
#include "tests/common/TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

const char kUsage[] = "Usage: held_openings [--every MS] [--seconds S] [--rings] [--silent-server]\n";

} // namespace

int main(int argc, char** argv)
{
    int everyMs = 100;
    int seconds = 30;
    bool rings = false;
    bool silentServer = false;
    for (int i = 1; i < argc; ++i) {
        const QByteArray a = argv[i];
        if (a == "--every" && i + 1 < argc)
            everyMs = std::atoi(argv[++i]);
        else if (a == "--seconds" && i + 1 < argc)
            seconds = std::atoi(argv[++i]);
        else if (a == "--rings")
            rings = true;
        else if (a == "--silent-server")
            silentServer = true;
        else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    if (everyMs < 1 || seconds < 1) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    platform::prepareSoundEnvironment();
    QCoreApplication app(argc, argv);

    QTemporaryDir folder;
    QLocalServer silent;
    std::vector<std::unique_ptr<QLocalSocket>> taken; // held open, never answered
    auto gate = std::make_shared<QSemaphore>();
    if (silentServer) {
        const QString path = folder.filePath(QStringLiteral("native"));
        if (!silent.listen(path)) {
            std::fprintf(stderr, "held_openings: cannot listen on %s\n", qPrintable(path));
            return 2;
        }
        QObject::connect(&silent, &QLocalServer::newConnection, [&] {
            while (QLocalSocket* s = silent.nextPendingConnection())
                taken.emplace_back(s);
        });
        qputenv("PULSE_SERVER", QByteArray("unix:") + QFile::encodeName(path));
    } else {
        platform::AudioPlayer::setBeforeOpenHookForTests([gate](const QByteArray& output) {
            if (output == "pulsesink")
                gate->acquire();
        });
    }
    platform::SoundOutputs::setProvider([] { return QList<QByteArray>{"pulsesink"}; });
    platform::AudioPlayer::prepareSoundSystem();
    platform::SoundOutputs::prepareGStreamer();

    const QString sound = platform::Resources::pathForResource(QStringLiteral("Classic"), QStringLiteral("wav"));
    const int threadsAtStart = testsupport::threadCount();
    const int filesAtStart = testsupport::descriptorCount();
    int mostThreads = threadsAtStart;
    int mostFiles = filesAtStart;
    int asked = 0;
    std::vector<std::unique_ptr<platform::AudioPlayer>> sounds;
    QElapsedTimer clock;
    clock.start();
    QTimer ask;
    ask.setInterval(everyMs);
    QObject::connect(&ask, &QTimer::timeout, [&] {
        if (clock.elapsed() >= qint64(seconds) * 1000) {
            QCoreApplication::exit(0);
            return;
        }
        if (!rings && !sounds.empty())
            sounds.back()->stop();
        sounds.push_back(std::make_unique<platform::AudioPlayer>(sound));
        sounds.back()->setNumberOfLoops(rings ? -1 : 0);
        sounds.back()->play();
        ++asked;
    });
    QTimer count;
    count.setInterval(50);
    QObject::connect(&count, &QTimer::timeout, [&] {
        mostThreads = std::max(mostThreads, testsupport::threadCount());
        mostFiles = std::max(mostFiles, testsupport::descriptorCount());
    });
    ask.start();
    count.start();
    app.exec();
    std::printf("asked %d threads %d..%d files %d..%d held %d\n", asked, threadsAtStart, mostThreads, filesAtStart, mostFiles,
                platform::AudioPlayer::stuckLoadCount());
    std::fflush(stdout);
    for (auto& s : sounds)
        s->stop();
    gate->release(1000000);
    platform::AudioPlayer::setBeforeOpenHookForTests({});
    // Openings on a silent server come back in libpulse's own time.
    if (!platform::endBackgroundWorkForExit(40000)) {
        std::fflush(nullptr);
        std::_Exit(0);
    }
    return 0;
}
