// Plays sounds through the app's own sound layer, as the app plays them, to
// a real PulseAudio, and counts what the server heard. The sounds of a step
// play at once. A sound is heard when the server made a playback stream for
// it (pulsesink's short probe of the server's formats is none); stuck when,
// in 10 s of the server being there, it was neither heard nor said it could
// not be heard; heard twice when the server had more of the step's streams
// at once than the step had sounds to make them. A stream says nothing of
// whose it is: the sounds of a step heard are the most of its streams the
// server had at once.
//
//   --pairs    a ring (endless) and its notification's sound (once) start
//              together, then both are stopped and dropped: the next pair.
//   --switch   the sound playing is stopped and dropped and the next made
//              and played in the same turn of the event loop, as the alarm
//              editor's sound list does at every row.
//   --hold MS  each step plays on this long once heard before it is ended
//              (default 100), as a ring or a preview is heard a while.
//   --restart  its server is killed (SIGKILL) at random moments, a few
//              seconds apart, under the steps, and started again after a
//              random pause.
//
// The server is followed across its restarts (its own, or the one
// PULSE_SERVER names, restarted by anyone): each of its lives is
// subscribed to afresh, and what it already had is listed (ServerStreams).
// A step starts only while the server is there. When the server went under
// a step before all of it was heard, the step is heard on the server's new
// life: a ring (which tries again) must be heard there, and one that said
// it could not be heard and is not heard again while the server is there
// 10 s is counted unheard and not excused; a sound once that said it could
// not be heard is counted unheard, not stuck. On a later life, more
// streams at once than the step's sounds that had not said so are sounds
// heard twice.
//
// The one line on stdout: "sounds N heard H stuck S twice T unheard U",
// then the pairs or switches and the server's restarts; the rest goes to
// stderr. Exit status 0 when no sound was stuck or heard twice and every
// one was heard, or said it could not be while its server was away; 1
// otherwise; 2 for a wrong command line; a process the sound layer aborts
// dies of its signal.
#include "bench/sound/ServerKeeper.h"
#include "platform/foundation/Resources.h"
#include "platform/media/AudioPlayer.h"
#include "platform/media/ProcessEnd.h"
#include "platform/media/SoundOutputs.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <numeric>
#include <optional>
#include <vector>

namespace {

constexpr int kHeardDeadlineMs = 10000;
constexpr int kAwayLookMs = 5;
// A server that went by itself is seen to be away within this long.
constexpr int kGoneSeenWithinMs = 1000;

enum class Mode { Pairs, Switch };

struct Options {
    Mode mode = Mode::Pairs;
    int sounds = 200;
    int holdMs = 100;
    bool restarts = false;
};

const char kUsage[] = "Usage: sound_stress [--pairs | --switch] [--sounds N] [--hold MS] [--restart]\n"
                      "  --pairs      a ring and its notification's sound started together, then ended (the default)\n"
                      "  --switch     the sound playing stopped and the next played at once, as the sound list does\n"
                      "  --sounds N   how many sounds to play in all (default 200; --pairs plays two per pair)\n"
                      "  --hold MS    how long each step plays on once heard before it is ended (default 100)\n"
                      "  --restart    its server killed at random moments under the steps, and started again\n"
                      "Plays to its own PulseAudio with a null sink, or to PULSE_SERVER when that is set\n"
                      "(not with --restart, which kills only a server of its own).\n"
                      "Prints one line: sounds N heard H stuck S twice T unheard U, the pairs or switches and\n"
                      "the server's restarts. Exits 0 when none was stuck or heard twice and every sound was\n"
                      "heard, or said it could not be while its server was away.\n";

std::optional<Options> parse(const QStringList& args)
{
    Options o;
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args.at(i);
        if (a == QLatin1String("--pairs")) {
            o.mode = Mode::Pairs;
        } else if (a == QLatin1String("--switch")) {
            o.mode = Mode::Switch;
        } else if (a == QLatin1String("--restart")) {
            o.restarts = true;
        } else if (a == QLatin1String("--sounds") && i + 1 < args.size()) {
            bool ok = false;
            o.sounds = args.at(++i).toInt(&ok);
            if (!ok || o.sounds < 1)
                return std::nullopt;
        } else if (a == QLatin1String("--hold") && i + 1 < args.size()) {
            bool ok = false;
            o.holdMs = args.at(++i).toInt(&ok);
            if (!ok || o.holdMs < 0)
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
    Stress(const Options& options, const ServerStreams& streams, const QStringList& files)
        : options_(options), streams_(streams), files_(files)
    {
        poll_.setInterval(1);
        connect(&poll_, &QTimer::timeout, this, &Stress::check);
    }

    void start() { QTimer::singleShot(0, this, &Stress::next); }
    int heard() const { return heard_; }
    int stuck() const { return stuck_; }
    int twice() const { return twice_; }
    int unheard() const { return unheard_; }
    // Of those, not excused by their server's being away: said while it was
    // there all through their step, or by a ring not heard again in 10 s of
    // its being back.
    int unheardWhileThere() const { return unheardThere_; }
    int steps() const { return step_; }
    // Why the sounds counted unheard said so, with how many said it.
    const QHash<QString, int>& reasons() const { return reasons_; }

private:
    struct Sound {
        std::unique_ptr<platform::AudioPlayer> player;
        bool endless = false;
        bool unheard = false; // said it cannot be heard, and not heard since
        bool ranOut = false;  // played to its end
        QString name;
        QString reason; // why it said it cannot be heard
    };

    bool passed() const
    {
        return stuck_ == 0 && twice_ == 0 && unheardThere_ == 0 && heard_ + unheard_ == options_.sounds;
    }

    void next()
    {
        const int remaining = options_.sounds - started_;
        if (remaining <= 0) {
            for (Sound& s : sounds_)
                s.player->stop();
            sounds_.clear();
            // A server that went by itself is seen to have gone a little
            // after its sounds: their steps are told at the end.
            for (const UnheardStep& u : unheardSteps_)
                unheardThere_ += streams_.awayBetween(u.startedAt, u.countedAt + kGoneSeenWithinMs) ? 0 : u.sounds;
            QCoreApplication::exit(passed() ? 0 : 1);
            return;
        }
        // Steps start while the server is there; it may go under them.
        if (streams_.away()) {
            QTimer::singleShot(kAwayLookMs, this, &Stress::next);
            return;
        }
        const QString file = files_.at(step_ % files_.size());
        ++step_;
        madeBefore_ = streams_.made();
        life_ = streams_.life();
        mostByLife_.assign(1, 0);
        settled_ = false;
        startedAt_ = ServerStreams::nowMs();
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
        poll_.start();
    }

    void play(const QString& file, int loops)
    {
        Sound& s = sounds_.emplace_back();
        s.name = QFileInfo(file).completeBaseName();
        s.endless = loops < 0;
        s.player = std::make_unique<platform::AudioPlayer>(file);
        platform::AudioPlayer* player = s.player.get();
        const size_t index = sounds_.size() - 1;
        const int number = started_ + int(sounds_.size());
        // The sound of this step, still: a report of one dropped is none.
        const auto mine = [this, player, index]() -> Sound* {
            return index < sounds_.size() && sounds_[index].player.get() == player ? &sounds_[index] : nullptr;
        };
        connect(player, &platform::AudioPlayer::playbackFailed, this, [this, mine, number](const QString& reason) {
            Sound* s = mine();
            if (!s || s->unheard)
                return;
            s->unheard = true;
            s->reason = reason;
            if (++saidUnheard_ <= 10) // the first few say when
                std::fprintf(stderr, "sound %d (%s) cannot be heard: %s\n", number, qPrintable(s->name), qPrintable(reason));
        });
        connect(player, &platform::AudioPlayer::heard, this, [mine] {
            if (Sound* s = mine())
                s->unheard = false;
        });
        connect(player, &platform::AudioPlayer::finished, this, [mine] {
            if (Sound* s = mine())
                s->ranOut = true;
        });
        player->setNumberOfLoops(loops);
        player->prepareToPlay();
        player->play();
    }

    // A sound that said it cannot be heard is so for good unless it keeps
    // trying, which an endless one does until its server is back.
    bool unheardForGood(const Sound& s) const { return s.unheard && !s.endless; }

    // The most of the step's sounds the server has at once, on each of its
    // lives since the step began: looked at until the step ends.
    void look()
    {
        // A life that went or came meanwhile is looked at again next time.
        const int life = streams_.life();
        const bool away = streams_.away();
        const int heard = away ? 0 : streams_.soundsAmongMadeAfter(madeBefore_);
        if (life != life_) {
            life_ = life;
            mostByLife_.push_back(0);
        }
        if (!away && streams_.life() == life && !streams_.away())
            mostByLife_.back() = std::max(mostByLife_.back(), heard);
    }

    int unheardNow() const
    {
        return int(std::count_if(sounds_.cbegin(), sounds_.cend(), [this](const Sound& s) { return unheardForGood(s); }));
    }

    void check()
    {
        look();
        if (!settled_)
            settle();
    }

    void settle()
    {
        const int sounds = int(sounds_.size());
        const int ranOut = int(std::count_if(sounds_.cbegin(), sounds_.cend(), [](const Sound& s) { return s.ranOut; }));
        const int unheard = unheardNow();
        // Heard on the server's life now: every sound that has not ended,
        // or said it cannot be heard for good. One that went with an
        // earlier life is heard on this one again, or says so.
        const int open = sounds - ranOut - unheard;
        const int most = mostByLife_.back();
        const qint64 now = ServerStreams::nowMs();
        // Its server's time there counts, in all the lives it had since.
        const bool overdue = !streams_.away() && streams_.thereSince(startedAt_) >= kHeardDeadlineMs;
        if (most < open && !overdue)
            return;
        settled_ = true;

        const int heardNow = std::min(most, open);
        // One that played to its end was heard when streams of the step
        // were heard beyond those heard now.
        const int earlier = std::accumulate(mostByLife_.cbegin(), mostByLife_.cend() - 1, 0);
        const int heard = heardNow + std::min(ranOut, earlier + most - heardNow);
        // A ring that said it cannot be heard tries again: one not heard
        // once its server was there 10 s said so, and is not excused.
        const int saidEndless = int(std::count_if(sounds_.cbegin(), sounds_.cend(), [](const Sound& s) { return s.endless && s.unheard; }));
        const int triedInVain = std::min(sounds - heard - unheard, saidEndless);
        const int stuck = sounds - heard - unheard - triedInVain;
        heard_ += heard;
        stuck_ += stuck;
        unheard_ += unheard + triedInVain;
        unheardThere_ += triedInVain;
        if (unheard > 0)
            unheardSteps_.push_back({startedAt_, now, unheard});
        for (const Sound& s : sounds_)
            if (unheardForGood(s) || (triedInVain > 0 && s.endless && s.unheard))
                ++reasons_[s.reason];
        const int first = started_ - sounds + 1;
        if (stuck > 0)
            std::fprintf(stderr, "sounds %d to %d (%s): %d stuck, neither heard nor said unheard in %d s\n", first, started_,
                         qPrintable(sounds_.front().name), stuck, kHeardDeadlineMs / 1000);
        if (triedInVain > 0)
            std::fprintf(stderr, "sounds %d to %d (%s): %d ring said unheard and was not heard again in %d s of the server there\n",
                         first, started_, qPrintable(sounds_.front().name), triedInVain, kHeardDeadlineMs / 1000);
        // Heard a while, as a ring or a preview is, then ended.
        QTimer::singleShot(heard > 0 ? options_.holdMs : 0, this, &Stress::endStep);
    }

    void endStep()
    {
        look();
        poll_.stop();
        // More sounds at once than the step has; on a later life of the
        // server, than it has sounds that had not said they cannot be heard.
        const int sounds = int(sounds_.size());
        int twice = 0;
        for (size_t i = 0; i < mostByLife_.size(); ++i)
            twice = std::max(twice, mostByLife_[i] - (i == 0 ? sounds : sounds - unheardNow()));
        twice_ += twice;
        if (twice > 0)
            std::fprintf(stderr, "sounds %d to %d (%s): %d heard twice; the most heard at once on each life of the server: %s\n",
                         started_ - sounds + 1, started_, qPrintable(sounds_.front().name), twice, qPrintable(lives()));
        const int every = std::max(1, options_.sounds / 20);
        if (started_ / every != (started_ - sounds) / every || started_ >= options_.sounds)
            std::fprintf(stderr, "%d/%d sounds: heard %d stuck %d twice %d unheard %d, server lives %d\n", started_, options_.sounds,
                         heard_, stuck_, twice_, unheard(), streams_.life());
        if (options_.mode == Mode::Pairs) {
            for (Sound& s : sounds_)
                s.player->stop();
            sounds_.clear();
        }
        next();
    }

    QString lives() const
    {
        QStringList most;
        for (const int m : mostByLife_)
            most << QString::number(m);
        return most.join(QLatin1Char(' '));
    }

    Options options_;
    const ServerStreams& streams_;
    QStringList files_;
    std::vector<Sound> sounds_;
    QTimer poll_;
    // The step's: when it started, the streams made before it, the most of
    // its sounds heard at once on each life of the server since, and
    // whether it has been counted.
    qint64 startedAt_ = 0;
    int madeBefore_ = 0;
    int life_ = 0;
    std::vector<int> mostByLife_;
    bool settled_ = false;
    int step_ = 0;
    int started_ = 0;
    int heard_ = 0;
    int stuck_ = 0;
    int twice_ = 0;
    int unheard_ = 0;
    struct UnheardStep {
        qint64 startedAt;
        qint64 countedAt;
        int sounds;
    };
    std::vector<UnheardStep> unheardSteps_;
    int unheardThere_ = 0;
    int saidUnheard_ = 0;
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
    const QString given = QString::fromLocal8Bit(qgetenv("PULSE_SERVER"));
    if (options->restarts && !given.isEmpty()) {
        std::fputs("sound_stress: --restart kills only a server of its own, and PULSE_SERVER is set\n", stderr);
        return 2;
    }

    QCoreApplication app(argc, argv);
    const QStringList files = alarmSounds();
    if (files.isEmpty()) {
        std::fprintf(stderr, "sound_stress: no alarm sounds in %s\n", qPrintable(platform::Resources::directory()));
        return 2;
    }
    // Its own server sets PULSE_SERVER before start() returns.
    ServerKeeper keeper(given, options->restarts);
    QString why;
    if (!keeper.start(&why)) {
        std::fprintf(stderr, "sound_stress: %s\n", qPrintable(why));
        return 2;
    }
    std::fprintf(stderr, "sound_stress: playing to %s\n", qPrintable(keeper.server()));
    // As the app does at launch, so that no sound counted waits for
    // GStreamer's start (with a fresh home folder, its plugin registry is
    // built first); once PULSE_SERVER is set, and done before the count.
    platform::AudioPlayer::prepareSoundSystem();
    const QString noSound = platform::SoundOutputs::prepareGStreamer();
    if (!noSound.isEmpty())
        std::fprintf(stderr, "sound_stress: %s\n", qPrintable(noSound));

    Stress stress(*options, keeper.streams(), files);
    stress.start();
    const int status = app.exec();
    std::fprintf(stdout, "sounds %d heard %d stuck %d twice %d unheard %d %s %d restarts %d\n", options->sounds, stress.heard(),
                 stress.stuck(), stress.twice(), stress.unheard(), options->mode == Mode::Pairs ? "pairs" : "switches", stress.steps(),
                 keeper.restarts());
    std::fflush(stdout);
    if (stress.unheard() > 0)
        std::fprintf(stderr, "%d sounds said they could not be heard, %d of them not excused by the server's being away\n",
                     stress.unheard(), stress.unheardWhileThere());
    for (auto it = stress.reasons().cbegin(); it != stress.reasons().cend(); ++it)
        std::fprintf(stderr, "  %d times: \"%s\"\n", it.value(), qPrintable(it.key()));
    if (keeper.wentByItself() > 0)
        std::fprintf(stderr, "the server went away by itself %d times\n", keeper.wentByItself());
    // As the app ends: no sound thread may still run in the exit handlers.
    if (!platform::endBackgroundWorkForExit(10000)) {
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}
