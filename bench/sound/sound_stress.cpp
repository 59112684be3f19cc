// Plays sounds through the app's own sound layer, as the app plays them, to
// a real PulseAudio, and counts those a server heard: a sound is heard when
// the server made a playback stream for it, and stuck when in 10 s it was
// neither heard nor said it could not play.
//
//   --pairs   a ring (endless) and its notification's sound (once) start
//             together, then both are stopped and dropped: the next pair.
//   --switch  the sound playing is stopped and dropped and the next made and
//             played in the same turn of the event loop, as the alarm
//             editor's sound list does at every row.
//
// The one line on stdout: "sounds N heard H stuck S"; the rest goes to
// stderr. Exit status 0 when every sound was heard, 1 otherwise, 2 for a
// wrong command line; a process the sound layer aborts dies of its signal.
#include "platform/foundation/Resources.h"
#include "platform/media/AudioPlayer.h"
#include "platform/media/ProcessEnd.h"
#include "tests/common/PrivatePulse.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHash>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

namespace {

constexpr int kHeardDeadlineMs = 10000;

enum class Mode { Pairs, Switch };

struct Options {
    Mode mode = Mode::Pairs;
    int sounds = 200;
};

const char kUsage[] = "Usage: sound_stress [--pairs | --switch] [--sounds N]\n"
                      "  --pairs      a ring and its notification's sound started together, then ended (the default)\n"
                      "  --switch     the sound playing stopped and the next played at once, as the sound list does\n"
                      "  --sounds N   how many sounds to play in all (default 200; --pairs plays two per pair)\n"
                      "Plays to its own PulseAudio with a null sink, or to PULSE_SERVER when that is set.\n"
                      "Prints one line: sounds N heard H stuck S. Exits 0 when every sound was heard.\n";

std::optional<Options> parse(const QStringList& args)
{
    Options o;
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args.at(i);
        if (a == QLatin1String("--pairs")) {
            o.mode = Mode::Pairs;
        } else if (a == QLatin1String("--switch")) {
            o.mode = Mode::Switch;
        } else if (a == QLatin1String("--sounds") && i + 1 < args.size()) {
            bool ok = false;
            o.sounds = args.at(++i).toInt(&ok);
            if (!ok || o.sounds < 1)
                return std::nullopt;
        } else {
            return std::nullopt;
        }
    }
    return o;
}

// The app's alarm sounds (the silent one left out), in name order.
QStringList alarmSounds()
{
    QStringList files;
    const QDir dir(platform::Resources::directory() + QStringLiteral("/sounds"));
    for (const QFileInfo& f : dir.entryInfoList({QStringLiteral("*.wav")}, QDir::Files, QDir::Name))
        if (f.completeBaseName() != QLatin1String("Silence"))
            files << f.filePath();
    return files;
}

class Stress : public QObject {
public:
    Stress(const Options& options, const testsupport::PulseStreams& streams, const QStringList& files)
        : options_(options), streams_(streams), files_(files)
    {
        poll_.setInterval(1);
        connect(&poll_, &QTimer::timeout, this, &Stress::check);
    }

    void start() { QTimer::singleShot(0, this, &Stress::next); }
    int heard() const { return heard_; }
    int stuck() const { return stuck_; }
    int failed() const { return failed_; }
    // Why the sounds that could not play said so, with how many said it.
    const QHash<QString, int>& reasons() const { return reasons_; }

private:
    struct Sound {
        std::unique_ptr<platform::AudioPlayer> player;
        bool failed = false;
        QString name;
    };

    void next()
    {
        const int remaining = options_.sounds - started_;
        if (remaining <= 0) {
            for (Sound& s : sounds_)
                s.player->stop();
            sounds_.clear();
            QCoreApplication::exit(heard_ == options_.sounds ? 0 : 1);
            return;
        }
        const QString file = files_.at(step_ % files_.size());
        ++step_;
        madeBefore_ = streams_.everMade();
        mostAlive_ = 0;
        if (options_.mode == Mode::Pairs) {
            // The ring loops until it is ended; the notification that came
            // with it plays its sound once.
            sounds_.clear();
            play(file, -1);
            if (remaining > 1)
                play(file, 0);
        } else {
            // The row before is stopped and dropped as the next one plays.
            if (!sounds_.empty())
                sounds_.front().player->stop();
            sounds_.clear();
            play(file, 0);
        }
        started_ += int(sounds_.size());
        elapsed_.start();
        poll_.start();
    }

    void play(const QString& file, int loops)
    {
        Sound& s = sounds_.emplace_back();
        s.name = QFileInfo(file).completeBaseName();
        s.player = std::make_unique<platform::AudioPlayer>(file);
        platform::AudioPlayer* player = s.player.get();
        const size_t index = sounds_.size() - 1;
        const int number = started_ + int(sounds_.size());
        connect(player, &platform::AudioPlayer::playbackFailed, this, [this, player, index, number](const QString& reason) {
            if (index >= sounds_.size() || sounds_[index].player.get() != player || sounds_[index].failed)
                return;
            sounds_[index].failed = true;
            ++reasons_[reason];
            if (failed_ + failedNow() <= 10) // the first few say when
                std::fprintf(stderr, "sound %d (%s) failed: %s\n", number, qPrintable(sounds_[index].name), qPrintable(reason));
        });
        player->setNumberOfLoops(loops);
        player->prepareToPlay();
        player->play();
    }

    int failedNow() const
    {
        int n = 0;
        for (const Sound& s : sounds_)
            n += s.failed ? 1 : 0;
        return n;
    }

    void check()
    {
        const int expected = int(sounds_.size());
        // A stream says nothing of whose it is. The sounds of a step play at
        // once (a ring until it is ended, a sound once for a second or
        // more): those heard are the most of its streams alive at once, as a
        // media stack may make a stream and drop it at once for its format
        // before the one it plays to. A sound that said it could not play
        // was not heard, whatever stream came (a sound stopped just before
        // may still make one as it ends).
        mostAlive_ = std::max(mostAlive_, streams_.aliveAmongMadeAfter(madeBefore_));
        const int failed = failedNow();
        const int heard = std::min(mostAlive_, expected - failed);
        const bool overdue = elapsed_.elapsed() >= kHeardDeadlineMs;
        if (heard + failed < expected && !overdue)
            return;
        poll_.stop();
        heard_ += heard;
        failed_ += failed;
        const int stuck = expected - heard - failed;
        stuck_ += stuck;
        if (stuck > 0)
            std::fprintf(stderr, "sounds %d to %d (%s): %d stuck, neither heard nor failed in %d s\n", started_ - expected + 1, started_,
                         qPrintable(sounds_.front().name), stuck, kHeardDeadlineMs / 1000);
        const int every = std::max(1, options_.sounds / 20);
        if (started_ / every != (started_ - expected) / every || started_ >= options_.sounds)
            std::fprintf(stderr, "%d/%d sounds: heard %d stuck %d failed %d\n", started_, options_.sounds, heard_, stuck_, failed_);
        if (options_.mode == Mode::Pairs) {
            for (Sound& s : sounds_)
                s.player->stop();
            sounds_.clear();
        }
        next();
    }

    Options options_;
    const testsupport::PulseStreams& streams_;
    QStringList files_;
    std::vector<Sound> sounds_;
    QTimer poll_;
    QElapsedTimer elapsed_;
    int madeBefore_ = 0;
    int mostAlive_ = 0;
    int step_ = 0;
    int started_ = 0;
    int heard_ = 0;
    int stuck_ = 0;
    int failed_ = 0;
    QHash<QString, int> reasons_;
};

} // namespace

int main(int argc, char** argv)
{
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    if (args.contains(QStringLiteral("--help")) || args.contains(QStringLiteral("-h"))) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    const std::optional<Options> options = parse(args);
    if (!options) {
        std::fputs(kUsage, stderr);
        return 2;
    }

    // The server is started before any thread of this process's: it is forked.
    std::unique_ptr<testsupport::PrivatePulse> pulse;
    QString server = QString::fromLocal8Bit(qgetenv("PULSE_SERVER"));
    if (server.isEmpty()) {
        pulse = std::make_unique<testsupport::PrivatePulse>();
        if (!pulse->running()) {
            std::fprintf(stderr, "sound_stress: no PulseAudio of its own: %s\n", qPrintable(pulse->failure()));
            return 2;
        }
        server = pulse->server();
        qputenv("PULSE_SERVER", server.toLocal8Bit());
    }
    std::unique_ptr<testsupport::PulseStreams> ownWatch;
    if (!pulse) {
        ownWatch = std::make_unique<testsupport::PulseStreams>(server);
        if (!ownWatch->watching()) {
            std::fprintf(stderr, "sound_stress: the server at %s does not answer\n", qPrintable(server));
            return 2;
        }
    }
    std::fprintf(stderr, "sound_stress: playing to %s\n", qPrintable(server));

    QCoreApplication app(argc, argv);
    const QStringList files = alarmSounds();
    if (files.isEmpty()) {
        std::fprintf(stderr, "sound_stress: no alarm sounds in %s\n", qPrintable(platform::Resources::directory()));
        return 2;
    }
    Stress stress(*options, ownWatch ? *ownWatch : *pulse->watch(), files);
    stress.start();
    const int status = app.exec();
    std::fprintf(stdout, "sounds %d heard %d stuck %d\n", options->sounds, stress.heard(), stress.stuck());
    std::fflush(stdout);
    if (stress.failed() > 0)
        std::fprintf(stderr, "%d sounds said they could not play\n", stress.failed());
    for (auto it = stress.reasons().cbegin(); it != stress.reasons().cend(); ++it)
        std::fprintf(stderr, "  %d times: \"%s\"\n", it.value(), qPrintable(it.key()));
    // As the app ends: no sound thread may still run in the exit handlers.
    if (!platform::endBackgroundWorkForExit(10000)) {
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}
