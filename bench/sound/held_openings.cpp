// Sounds asked while their output holds every opening, or goes away and
// comes back, through the app's own sound layer: previews as a person runs
// down the sounds list (each one stopped as the next is asked), or rings.
// Counts the process's threads and open files as it goes, and its
// connections to the sound server where it has one. The output holds in one
// of these ways:
//
//   (default)        the sound layer's test hook holds every opening of
//                    PulseAudio's output until the end, as a lock never let
//                    go would, and every ask whether its server answers; no
//                    server is needed.
//   --silent-server  PULSE_SERVER is a socket of this process's own that
//                    takes connections and never says a word, as a hung
//                    server does (PulseAudio's client waits 30 s on it).
//   --outages N      a PulseAudio of this process's own (a null sink) that
//                    goes away N times during the run, spread over it: in
//                    turn stopped for --stop-seconds (SIGSTOP, as a server
//                    that hangs) and killed (SIGKILL) and started again.
//                    Beside the previews a ring is asked every 20 s and
//                    stopped after 10 s. Then the sounds go on for
//                    --tail seconds with the server up.
//
//   --every MS       a sound asked every MS milliseconds (default 100)
//   --seconds S      for S seconds (default 30)
//   --rings          endless sounds instead of previews (held: none
//                    stopped; with --outages, each stopped as the next is
//                    asked, as a ring ended by a person)
//   --one-ring       one endless ring instead, its every try held, given up
//                    after --give-up-ms (default a minute, the app's own):
//                    a night of held tries in the time of S seconds times
//                    --give-up-ms over a minute
//   --re-rings       as --one-ring, but the ring is ended and asked anew
//                    (a player of its own, as each ring and snooze's
//                    re-ring is) every MS milliseconds
//
// The one line on stdout: "asked N threads B..M files B..M held H": the
// sounds asked (with --one-ring or --re-rings, the tries), the threads and open files at
// the start and the most seen, and the sound calls held at the end; with a
// server, "connections M", the most the server had from this process at
// once; with --outages, "after outages: threads M files M connections M",
// the most seen from 20 s into the tail on (once the threads the last outage
// left idle have had time to end). Exit status 0; 2 for a wrong command
// line or no server; a process that runs out of files dies of GLib's abort.
#include "platform/foundation/Resources.h"
#include "platform/media/AudioPlayer.h"
#include "platform/media/ProcessEnd.h"
#include "platform/media/SoundOutputs.h"
#include "tests/common/PrivatePulse.h"
#include "tests/common/TestSupport.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

const char kUsage[] = "Usage: held_openings [--every MS] [--seconds S] [--rings | (--one-ring | --re-rings) [--give-up-ms MS]]\n"
                      "                     [--silent-server | --outages N [--stop-seconds S] [--tail S]]\n";

constexpr int kRingEveryMs = 20000;
constexpr int kRingForMs = 10000;
// From this far into the tail on, the threads an outage left idle have ended.
constexpr int kTailSettlesMs = 20000;

// The server's connections from this process, once a second, written by a
// shell loop of its own to a file as "<ms since the epoch> <connections>":
// nothing of it is in this process (its pipes, its threads), and a server
// that hangs holds only the loop.
class ConnectionCounts {
public:
    ConnectionCounts(const QString& server, const QString& file) : file_(file)
    {
        const QString loop = QStringLiteral(
            "while :; do if out=$(timeout 5 pactl --server \"$1\" list clients 2>/dev/null); then "
            "echo \"$(date +%s%3N) $(printf '%s\\n' \"$out\" | grep -c \"application.process.id = \\\"$2\\\"\")\"; fi; "
            "sleep 1; done");
        loop_.setStandardInputFile(QProcess::nullDevice());
        loop_.setStandardOutputFile(file);
        loop_.setStandardErrorFile(QProcess::nullDevice());
        loop_.start(QStringLiteral("sh"), {QStringLiteral("-c"), loop, QStringLiteral("sh"), server,
                                           QString::number(QCoreApplication::applicationPid())});
        loop_.waitForStarted();
    }
    ~ConnectionCounts()
    {
        loop_.kill();
        loop_.waitForFinished();
    }
    // The most counted at once from `sinceMs` (since the epoch) on; -1: none.
    int mostSince(qint64 sinceMs) const
    {
        QFile f(file_);
        if (!f.open(QIODevice::ReadOnly))
            return -1;
        int most = -1;
        for (const QByteArray& line : f.readAll().split('\n')) {
            const QList<QByteArray> fields = line.split(' ');
            if (fields.size() == 2 && fields.at(0).toLongLong() >= sinceMs)
                most = std::max(most, fields.at(1).toInt());
        }
        return most;
    }

private:
    QString file_;
    QProcess loop_;
};

} // namespace

int main(int argc, char** argv)
{
    int everyMs = 100;
    int seconds = 30;
    bool rings = false;
    bool oneRing = false;
    bool reRings = false;
    int giveUpMs = 0;
    bool silentServer = false;
    int outages = 0;
    int stopSeconds = 30;
    int tailSeconds = 120;
    for (int i = 1; i < argc; ++i) {
        const QByteArray a = argv[i];
        const bool valued = i + 1 < argc;
        if (a == "--every" && valued)
            everyMs = std::atoi(argv[++i]);
        else if (a == "--seconds" && valued)
            seconds = std::atoi(argv[++i]);
        else if (a == "--rings")
            rings = true;
        else if (a == "--one-ring")
            oneRing = true;
        else if (a == "--re-rings")
            oneRing = reRings = true;
        else if (a == "--give-up-ms" && valued)
            giveUpMs = std::atoi(argv[++i]);
        else if (a == "--silent-server")
            silentServer = true;
        else if (a == "--outages" && valued)
            outages = std::atoi(argv[++i]);
        else if (a == "--stop-seconds" && valued)
            stopSeconds = std::atoi(argv[++i]);
        else if (a == "--tail" && valued)
            tailSeconds = std::atoi(argv[++i]);
        else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    if (everyMs < 1 || seconds < 1 || giveUpMs < 0 || outages < 0 || stopSeconds < 1 || tailSeconds < 0
        || (silentServer && outages) || (oneRing && (rings || outages || silentServer))) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    platform::prepareSoundEnvironment();
    QTemporaryDir folder;
    // Forked before any thread.
    std::unique_ptr<testsupport::PrivatePulse> pulse;
    const QString pulseFolder = folder.filePath(QStringLiteral("pulse"));
    if (outages) {
        pulse = std::make_unique<testsupport::PrivatePulse>(pulseFolder);
        if (!pulse->running()) {
            std::fprintf(stderr, "held_openings: no PulseAudio of its own: %s\n", qPrintable(pulse->failure()));
            return 2;
        }
        qputenv("PULSE_SERVER", pulse->server().toLocal8Bit());
    }
    QCoreApplication app(argc, argv);

    QLocalServer silent;
    std::vector<std::unique_ptr<QLocalSocket>> taken; // held open, never answered
    auto gate = std::make_shared<QSemaphore>();
    auto tries = std::make_shared<std::atomic<int>>(0); // PulseAudio's openings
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
    } else if (!outages) {
        platform::AudioPlayer::setBeforeOpenHookForTests([gate, tries](const QByteArray& output) {
            if (output != "pulsesink")
                return;
            ++*tries;
            gate->acquire();
        });
        platform::AudioPlayer::setBeforeAskHookForTests([gate] {
            gate->acquire();
            return false;
        });
        if (oneRing)
            platform::AudioPlayer::setSoundWatchesForTests(0, 0, giveUpMs);
    }
    platform::SoundOutputs::setProvider([] { return QList<QByteArray>{"pulsesink"}; });
    platform::AudioPlayer::prepareSoundSystem();
    platform::SoundOutputs::prepareGStreamer();

    std::unique_ptr<ConnectionCounts> connections;
    if (outages)
        connections = std::make_unique<ConnectionCounts>(pulse->server(), folder.filePath(QStringLiteral("connections")));
    const QString sound = platform::Resources::pathForResource(QStringLiteral("Classic"), QStringLiteral("wav"));
    const int threadsAtStart = testsupport::threadCount();
    const int filesAtStart = testsupport::descriptorCount();
    int mostThreads = threadsAtStart;
    int mostFiles = filesAtStart;
    int tailThreads = 0;
    int tailFiles = 0;
    qint64 tailSettledAt = 0; // ms since the epoch
    int asked = 0;
    std::vector<std::unique_ptr<platform::AudioPlayer>> sounds;
    std::unique_ptr<platform::AudioPlayer> ring; // with --outages
    const qint64 outagesEndMs = qint64(seconds) * 1000;
    const qint64 endMs = outagesEndMs + (outages ? qint64(tailSeconds) * 1000 : 0);
    QElapsedTimer clock;
    clock.start();

    // The outages, spread over the run: the k-th begins at (k + 1/2) of its
    // share. A stop ends after its seconds (or at the run's end).
    int outagesBegun = 0;
    qint64 frozenUntil = -1;
    QTimer outage;
    outage.setInterval(100);
    QObject::connect(&outage, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        if (frozenUntil >= 0 && now >= std::min(frozenUntil, outagesEndMs)) {
            pulse->setFrozen(false);
            frozenUntil = -1;
        }
        if (outagesBegun == outages || frozenUntil >= 0 || now < (2 * outagesBegun + 1) * outagesEndMs / (2 * outages))
            return;
        if (outagesBegun++ % 2 == 0) {
            pulse->setFrozen(true);
            frozenUntil = now + qint64(stopSeconds) * 1000;
            return;
        }
        pulse->kill();
        pulse.reset();
        pulse = std::make_unique<testsupport::PrivatePulse>(pulseFolder);
        if (!pulse->running())
            std::fprintf(stderr, "held_openings: PulseAudio did not start again: %s\n", qPrintable(pulse->failure()));
    });

    QTimer ask;
    ask.setInterval(everyMs);
    const auto askOne = [&](bool endless) {
        auto player = std::make_unique<platform::AudioPlayer>(sound);
        player->setNumberOfLoops(endless ? -1 : 0);
        player->play();
        ++asked;
        return player;
    };
    QObject::connect(&ask, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        if (now >= endMs) {
            QCoreApplication::exit(0);
            return;
        }
        if (oneRing) {
            if (reRings && !sounds.empty())
                sounds.clear();
            if (sounds.empty())
                sounds.push_back(askOne(true));
            return;
        }
        if (outages) {
            const bool rings = now % kRingEveryMs < kRingForMs;
            if (rings != bool(ring))
                ring = rings ? askOne(true) : nullptr;
        }
        if ((outages || !rings) && !sounds.empty())
            sounds.back()->stop();
        if (outages && !sounds.empty())
            sounds.clear();
        sounds.push_back(askOne(rings));
    });
    QTimer count;
    count.setInterval(50);
    QObject::connect(&count, &QTimer::timeout, [&] {
        const int threads = testsupport::threadCount();
        const int files = testsupport::descriptorCount();
        mostThreads = std::max(mostThreads, threads);
        mostFiles = std::max(mostFiles, files);
        if (outages && clock.elapsed() >= outagesEndMs + kTailSettlesMs) {
            if (!tailSettledAt)
                tailSettledAt = QDateTime::currentMSecsSinceEpoch();
            tailThreads = std::max(tailThreads, threads);
            tailFiles = std::max(tailFiles, files);
        }
    });
    ask.start();
    count.start();
    if (outages)
        outage.start();
    app.exec();
    if (oneRing)
        asked = tries->load();
    QByteArray line = QByteArray("asked ") + QByteArray::number(asked) + " threads " + QByteArray::number(threadsAtStart) + ".."
                      + QByteArray::number(mostThreads) + " files " + QByteArray::number(filesAtStart) + ".."
                      + QByteArray::number(mostFiles) + " held " + QByteArray::number(platform::AudioPlayer::stuckLoadCount());
    if (connections) {
        line += " connections " + QByteArray::number(connections->mostSince(0));
        line += " after outages: threads " + QByteArray::number(tailThreads) + " files " + QByteArray::number(tailFiles)
                + " connections " + QByteArray::number(tailSettledAt ? connections->mostSince(tailSettledAt) : -1);
    }
    std::printf("%s\n", line.constData());
    std::fflush(stdout);
    connections.reset();
    ring.reset();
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
