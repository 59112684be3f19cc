// A sound that rings for long comes back when its sound server does, and a
// playing sound answers at once while another sound's call holds its own
// thread: against real PulseAudio servers, killed, stopped and started
// again under the sounds.
#include "platform/foundation/Resources.h"
#include "platform/media/AudioPlayer.h"
#include "platform/media/SoundOutputs.h"
#include "platform/media/SoundPlayer.h"
#include "platform/media/SoundThreads.h"

#include "tests/common/PrivatePulse.h"
#include "tests/common/SoundFixtures.h"
#include "tests/common/StuckSoundLoads.h"
#include "tests/common/TestSupport.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QProcess>
#include <QRegularExpression>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <gst/base/gstbasesink.h>
#include <gst/gst.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include <pthread.h>
#include <sched.h>

namespace soundrecovery {
namespace {

using platform::AudioPlayer;
using Outputs = testsupport::ScopedSoundOutputs;
using StuckLoads = testsupport::StuckSoundLoads;

using testsupport::kBusyMs;

QString silence() { return platform::Resources::pathForResource(QStringLiteral("Silence"), QStringLiteral("wav")); }

// A steady 440 Hz tone at half of full scale, `ms` long.
QString writeTone(const QString& path, int ms)
{
    constexpr int rate = 22050;
    const int frames = rate * ms / 1000;
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return QString();
    QDataStream out(&f);
    out.setByteOrder(QDataStream::LittleEndian);
    out.writeRawData("RIFF", 4);
    out << quint32(36 + frames * 2);
    out.writeRawData("WAVEfmt ", 8);
    out << quint32(16) << quint16(1) << quint16(1) << quint32(rate) << quint32(rate * 2) << quint16(2) << quint16(16);
    out.writeRawData("data", 4);
    out << quint32(frames * 2);
    for (int i = 0; i < frames; ++i)
        out << qint16(std::lround(16383.0 * std::sin(2.0 * M_PI * 440.0 * i / rate)));
    return f.error() == QFile::NoError ? path : QString();
}

// What reaches the tests' null sink, as its monitor records it: the peak of
// each 50 ms of sound, in the order heard (so measured in the sound's own
// time, not the machine's).
class Monitor {
public:
    explicit Monitor(const QString& server)
    {
        parec_.setStandardErrorFile(QProcess::nullDevice());
        parec_.start(QStringLiteral("parec"), {QStringLiteral("--server=") + server, QStringLiteral("--device=speakers.monitor"),
                                               QStringLiteral("--format=s16le"), QStringLiteral("--rate=8000"),
                                               QStringLiteral("--channels=1"), QStringLiteral("--raw"),
                                               QStringLiteral("--latency-msec=20")});
        if (!parec_.waitForStarted(30000))
            failure_ = QStringLiteral("parec did not start: %1").arg(parec_.errorString());
        else if (!testsupport::waitUntil([this] { return blocks() > 0; }, kBusyMs))
            failure_ = QStringLiteral("parec recorded nothing of %1's null sink in %2 s").arg(server).arg(kBusyMs / 1000);
    }
    ~Monitor()
    {
        parec_.kill();
        parec_.waitForFinished(30000);
    }
    Monitor(const Monitor&) = delete;
    Monitor& operator=(const Monitor&) = delete;
    bool recording() const { return failure_.isEmpty(); }
    // Why it does not record (empty when it does).
    QString failure() const { return failure_; }
    // Blocks of 50 ms recorded so far.
    int blocks()
    {
        pending_ += parec_.readAllStandardOutput();
        constexpr int kBlockBytes = 400 * 2;
        while (pending_.size() >= kBlockBytes) {
            int peak = 0;
            const auto* samples = reinterpret_cast<const qint16*>(pending_.constData());
            for (int i = 0; i < kBlockBytes / 2; ++i)
                peak = std::max(peak, std::abs(int(samples[i])));
            peaks_ << peak;
            pending_.remove(0, kBlockBytes);
        }
        return int(peaks_.size());
    }
    // Of the blocks since `from`, the loudest, and those at least `level` loud.
    int peakSince(int from)
    {
        blocks();
        int peak = 0;
        for (qsizetype i = from; i < peaks_.size(); ++i)
            peak = std::max(peak, peaks_.at(i));
        return peak;
    }
    int loudSince(int from, int level) { return loudIn(from, INT_MAX, level); }
    int loudIn(int from, int to, int level)
    {
        blocks();
        const qsizetype end = std::min<qsizetype>(to, peaks_.size());
        return int(std::count_if(peaks_.cbegin() + std::min<qsizetype>(from, end), peaks_.cbegin() + end,
                                 [level](int p) { return p >= level; }));
    }

private:
    QProcess parec_;
    QByteArray pending_;
    QList<int> peaks_;
    QString failure_;
};

QString testServer() { return QString::fromLocal8Bit(qgetenv("PULSE_SERVER")); }

// The process's threads that make sounds' calls, by their name.
int soundCallThreads()
{
    int threads = 0;
    for (const QString& task : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        threads += comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "Sound call";
    }
    return threads;
}

// Pipelines of earlier tests still ending are let end first.
int pipelinesOfOthers()
{
    testsupport::waitUntil([] { return AudioPlayer::liveBackendCount() == 0; }, 15000);
    return AudioPlayer::liveBackendCount();
}

// Lets the held openings go, and waits until they and the test's pipelines
// have ended.
void letGoAndEnd(StuckLoads& loads, int others)
{
    loads.letGo();
    EXPECT_TRUE(testsupport::waitUntil([] { return AudioPlayer::stuckLoadCount() == 0; }));
    EXPECT_TRUE(testsupport::waitUntil([&] { return AudioPlayer::liveBackendCount() <= others; }));
}

// Waits until no sound's call is held, nor a stream of an earlier sound's
// alive on the server.
bool nothingLeftOfOthers(const testsupport::HeardStreams& server)
{
    return testsupport::waitUntil([&] { return AudioPlayer::stuckLoadCount() == 0 && server.aliveAmongMadeAfter(0) == 0; });
}

// Rings (endless sounds), asked now.
std::vector<std::unique_ptr<AudioPlayer>> ringsAsked(int count)
{
    std::vector<std::unique_ptr<AudioPlayer>> rings;
    for (int i = 0; i < count; ++i) {
        rings.push_back(std::make_unique<AudioPlayer>(silence()));
        rings.back()->setNumberOfLoops(-1);
        EXPECT_TRUE(rings.back()->play());
    }
    return rings;
}

} // namespace

// A ring plays; another sound's call on its output is held: its opening (a
// server that takes the connection and never answers, a plugin that loads
// slowly), or its close once it is stopped (its server hangs), on another
// output. The ring is stopped, turned up and loops on while that call is
// still held: none of it waits for it.
TEST(SoundRecoveryTest, APlayingSoundIsStoppedTurnedUpAndLoopedWhileAnotherSoundsCallIsHeld)
{
    Outputs outputs;
    testsupport::HeardStreams server;
    if (!server.watching())
        GTEST_SKIP() << testsupport::withoutPrivatePulse();
    QTemporaryDir dir;
    const QString tone = writeTone(dir.filePath(QStringLiteral("tone.wav")), 400);
    ASSERT_FALSE(tone.isEmpty());
    Monitor monitor(testServer());
    ASSERT_TRUE(monitor.recording()) << monitor.failure().toStdString();
    constexpr int kLoud = 8000; // the tone at full volume peaks near 16000
    struct Case {
        const char* what;
        double volume;
        std::function<void(AudioPlayer&)> act;
        std::function<bool(int mark)> done;
    } cases[] = {
        {"stopped", 1.0, [](AudioPlayer& ring) { ring.stop(); }, [&](int) { return server.aliveAmongMadeAfter(0) == 0; }},
        {"turned up", 0.05, [](AudioPlayer& ring) { ring.setVolume(1.0f); },
         [&](int mark) { return monitor.peakSince(mark) >= kLoud; }},
        // A 0.4 s sound, heard for 2 s and more: played again and again.
        {"looped", 1.0, [](AudioPlayer&) {}, [&](int mark) { return monitor.loudSince(mark, kLoud) >= 40; }},
    };
    // Other sounds' calls on another output (any will do: they play, and
    // their closes never get past the hold), `count` of them held.
    const auto holdCloses = [&](int count, AudioPlayer& other) {
        const int played = AudioPlayer::pipelinePlayCount();
        platform::SoundOutputs::setProvider([] { return QList<QByteArray>{"fakesink"}; });
        std::vector<std::unique_ptr<AudioPlayer>> more;
        for (int i = 1; i < count; ++i)
            more.push_back(std::make_unique<AudioPlayer>(tone));
        QList<AudioPlayer*> all{&other};
        for (const auto& p : more)
            all << p.get();
        for (AudioPlayer* p : all) {
            p->setNumberOfLoops(-1);
            EXPECT_TRUE(p->play());
        }
        platform::SoundOutputs::setProvider([] { return QList<QByteArray>{"pulsesink"}; });
        EXPECT_TRUE(testsupport::waitUntil([&] { return AudioPlayer::pipelinePlayCount() >= played + count; }, kBusyMs)) << "they play";
        auto closes = std::make_unique<testsupport::StuckSoundCloses>(count, "fakesink");
        for (AudioPlayer* p : all)
            p->stop();
        return closes;
    };
    // The other sound's call, held (what holds it, and the sound once held),
    // and how many calls are held.
    struct Hold {
        const char* what;
        std::function<std::unique_ptr<testsupport::HeldSoundCalls>(AudioPlayer& other)> hold;
        int held = 1;
    } holds[] = {
        {"its opening",
         [&](AudioPlayer& other) {
             auto loads = std::make_unique<StuckLoads>(1);
             EXPECT_TRUE(other.play());
             return loads;
         }},
        {"its close, on another output", [&](AudioPlayer& other) { return holdCloses(1, other); }},
        // More than a pool of threads for such calls would have.
        {"the closes of twelve sounds, on another output", [&](AudioPlayer& other) { return holdCloses(12, other); }, 12},
    };
    for (const Hold& h : holds) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(h.what) + ", " + c.what);
            const int others = pipelinesOfOthers();
            ASSERT_TRUE(testsupport::waitUntil([&] { return server.aliveAmongMadeAfter(0) == 0; })) << "an earlier stream stays";
            AudioPlayer ring(tone);
            ring.setNumberOfLoops(-1);
            ring.setVolume(float(c.volume));
            const int before = monitor.blocks();
            const int played = AudioPlayer::pipelinePlayCount();
            ASSERT_TRUE(ring.play());
            ASSERT_TRUE(testsupport::waitUntil([&] { return monitor.peakSince(before) > 0; }, kBusyMs)) << "the ring is heard";
            // The server may hear it before the sound layer has counted it:
            // a count that grows from now is another sound's.
            ASSERT_TRUE(testsupport::waitUntil([&] { return AudioPlayer::pipelinePlayCount() > played; }, kBusyMs));

            AudioPlayer other(tone);
            const std::unique_ptr<testsupport::HeldSoundCalls> held = h.hold(other);
            ASSERT_TRUE(testsupport::waitUntil([&] { return AudioPlayer::stuckLoadCount() == h.held; }, kBusyMs))
                << "its calls held: " << AudioPlayer::stuckLoadCount() << " held, " << held->calls() << " calls";
            c.act(ring);
            const int mark = monitor.blocks();
            // Well within the minute after which a held opening is given up.
            EXPECT_TRUE(testsupport::waitUntil([&] { return c.done(mark); }, 30000)) << "while the other calls are held";
            EXPECT_EQ(held->calls(), h.held);
            EXPECT_EQ(AudioPlayer::stuckLoadCount(), h.held) << "it did not wait for the held calls";

            held->letGo();
            ring.stop();
            other.stop();
            EXPECT_TRUE(testsupport::waitUntil([&] { return AudioPlayer::liveBackendCount() <= others; }));
        }
    }
}

// Two sounds asked for back to back; the second one's output is held in
// opening, long enough for a fresh thread to open the sounds that wait. The
// first plays on, once: it is not opened a second time beside itself. The
// second is heard on the fresh thread, and when its held call comes back,
// the pipeline it was opening is closed without ever making a stream.
TEST(SoundRecoveryTest, NoSoundIsHeardTwiceWhenAnOpeningThatHoldsIsLeftBehind)
{
    Outputs outputs;
    testsupport::HeardStreams server;
    if (!server.watching())
        GTEST_SKIP() << testsupport::withoutPrivatePulse();
    const int others = pipelinesOfOthers();
    ASSERT_TRUE(testsupport::waitUntil([&] { return server.aliveAmongMadeAfter(0) == 0; }));
    StuckLoads held(1, 1000, 1); // the second opening
    const int played = AudioPlayer::pipelinePlayCount();
    AudioPlayer first(silence()), second(silence());
    for (AudioPlayer* p : {&first, &second}) {
        p->setNumberOfLoops(-1);
        ASSERT_TRUE(p->play());
    }
    ASSERT_TRUE(testsupport::waitUntil([&] { return AudioPlayer::pipelinePlayCount() >= played + 2; }, kBusyMs)) << "both heard";
    EXPECT_TRUE(testsupport::waitUntil([&] { return server.aliveAmongMadeAfter(0) == 2; }, 30000))
        << server.aliveAmongMadeAfter(0) << " streams for two sounds";
    EXPECT_GE(AudioPlayer::stuckLoadCount(), 1) << "while the second one's first opening is held";
    const int made = server.everMade();

    held.letGo();
    EXPECT_TRUE(testsupport::waitUntil([&] { return AudioPlayer::stuckLoadCount() == 0; }));
    EXPECT_TRUE(testsupport::waitUntil([&] { return AudioPlayer::liveBackendCount() - others <= 2; })) << "what it opened closes";
    EXPECT_TRUE(server.caughtUp(kBusyMs)) << "the server's events so far are read";
    EXPECT_EQ(server.everMade(), made) << "without a stream";
    EXPECT_EQ(server.aliveAmongMadeAfter(0), 2);
    first.stop();
    second.stop();
    EXPECT_TRUE(testsupport::waitUntil([&] { return AudioPlayer::liveBackendCount() <= others; }));
}

// A sound's opening holds on its first output, for good (each try there
// would hold too); a ring is asked for meanwhile, on a working server, and
// opens beside it. Once the held opening is given up, the sound moves on to
// its next output: both are heard, and the output that held is never tried
// again.
TEST(SoundRecoveryTest, AnOpeningGivenUpMovesOnToTheNextOutputAfterTheSoundsThatWaited)
{
    testsupport::HeardStreams server;
    if (!server.watching())
        GTEST_SKIP() << testsupport::withoutPrivatePulse();
    const int others = pipelinesOfOthers();
    ASSERT_TRUE(testsupport::waitUntil([&] { return server.aliveAmongMadeAfter(0) == 0; }));
    const int made = server.everMade();
    // Any sink will do as the output that holds: it never gets past the hold.
    // The ring's output plays to the tests' server too, under another name.
    StuckLoads held(1000, 1000, 0, "fakesink");
    platform::SoundOutputs::setProvider([] { return QList<QByteArray>{"fakesink", "pulsesink"}; });
    AudioPlayer first(silence());
    first.setNumberOfLoops(-1);
    ASSERT_TRUE(first.play());
    ASSERT_TRUE(testsupport::waitUntil([&] { return held.loads() == 1; }, kBusyMs));
    platform::SoundOutputs::setProvider([] { return QList<QByteArray>{"autoaudiosink"}; });
    AudioPlayer ring(silence());
    ring.setNumberOfLoops(-1);
    ASSERT_TRUE(ring.play());

    EXPECT_TRUE(testsupport::waitUntil([&] { return server.aliveAmongMadeAfter(made) == 2; }, kBusyMs))
        << server.aliveAmongMadeAfter(made) << " of two heard; opened: " << held.outputs().join(' ').toStdString();
    EXPECT_EQ(held.outputs(), (QList<QByteArray>{"fakesink", "autoaudiosink", "pulsesink"}));
    EXPECT_EQ(held.loads(), 1) << "the output that held is not tried again";

    first.stop();
    ring.stop();
    platform::SoundOutputs::setProvider({});
    held.letGo();
    EXPECT_TRUE(testsupport::waitUntil([&] { return AudioPlayer::liveBackendCount() <= others; }));
    EXPECT_TRUE(testsupport::waitUntil([] { return AudioPlayer::stuckLoadCount() == 0; }));
}

// Why a sound is not heard is said in a person's words; the log keeps what
// the sound system said.
TEST(SoundRecoveryTest, AnUnheardSoundSaysWhyInAPersonsWordsAndTheLogKeepsTheSystemsOwn)
{
    QTemporaryDir dir;
    const QString undecodable = dir.filePath(QStringLiteral("song.m4a"));
    ASSERT_TRUE(testsupport::writeUndecodableSong(undecodable));
    struct Case {
        const char* what;
        QString file;
        QList<QByteArray> outputs;
        QString said;
        QString logged; // empty: only what is said
    } cases[] = {
        {"no output", silence(), {}, QStringLiteral("no sound output was found"), QString()},
        {"an output that is not there", silence(), {"nosuchsink"}, QStringLiteral("no sound output was found"),
         QStringLiteral("there is no sound output \"nosuchsink\" here")},
        {"a file that cannot be decoded", undecodable, {"pulsesink"}, QStringLiteral("its sound file cannot be played"),
         QStringLiteral("The sound file \"%1\" cannot be played: ").arg(undecodable)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Outputs outputs(c.outputs);
        testsupport::ConsoleCapture console;
        AudioPlayer player(c.file);
        QStringList said;
        QObject::connect(&player, &AudioPlayer::playbackFailed, &player, [&](const QString& r) { said << r; });
        ASSERT_TRUE(player.play());
        ASSERT_TRUE(testsupport::waitUntil([&] { return !said.isEmpty(); }, kBusyMs));
        EXPECT_EQ(said.join(QLatin1Char('\n')).toStdString(), c.said.toStdString());
        if (!c.logged.isEmpty()) {
            EXPECT_TRUE(console.contains(c.logged)) << console.lines().join(QLatin1Char('\n')).toStdString();
        }
        player.stop();
    }
}

namespace {

const char* const kChildFolder = "ALARMCLOCK_TEST_RECOVERY_FOLDER";
const char* const kChildSounds = "ALARMCLOCK_TEST_RECOVERY_SOUNDS";
const char* const kChildVolume = "ALARMCLOCK_TEST_RECOVERY_VOLUME";
const char* const kChildFile = "ALARMCLOCK_TEST_RECOVERY_FILE";
const char* const kAllPlaying = "every sound plays\n";

// Two cores of this process's (or the one it has) kept busy while alive,
// each by a thread of its own that only spins; a child pinned to them
// shares them (on a machine of two, they are all it has). On one core, a
// second spinner would leave the child a third of it, not half.
class BusyCores {
public:
    BusyCores()
    {
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        CPU_ZERO(&cores_);
        std::vector<int> taken;
        if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0)
            for (int cpu = 0; cpu < CPU_SETSIZE && taken.size() < 2; ++cpu)
                if (CPU_ISSET(cpu, &allowed)) {
                    CPU_SET(cpu, &cores_);
                    taken.push_back(cpu);
                }
        for (const int cpu : taken)
            spinners_.emplace_back([this, cpu] {
                cpu_set_t core;
                CPU_ZERO(&core);
                CPU_SET(cpu, &core);
                ::pthread_setaffinity_np(::pthread_self(), sizeof core, &core);
                while (!stop_.load(std::memory_order_relaxed)) {
                }
            });
    }
    ~BusyCores()
    {
        stop_ = true;
        for (std::thread& t : spinners_)
            t.join();
    }
    BusyCores(const BusyCores&) = delete;
    BusyCores& operator=(const BusyCores&) = delete;

    void pin(QProcess& child) const
    {
        child.setChildProcessModifier([cores = cores_] { ::sched_setaffinity(0, sizeof cores, &cores); });
    }

private:
    cpu_set_t cores_;
    std::atomic<bool> stop_{false};
    std::vector<std::thread> spinners_;
};

// The child's run, as the parent drives it: it plays to a server of the
// parent's, which the parent kills, stops and starts again under it. Its
// sounds are the silent one at full volume unless given.
class ChildRun {
public:
    ChildRun(const QString& folder, const QString& server, int sounds, double volume = 1.0, const QString& file = QString(),
             const BusyCores* busy = nullptr)
        : folder_(folder)
    {
        QProcessEnvironment env = testsupport::childTestEnvironment(QProcessEnvironment::systemEnvironment());
        env.insert(QString::fromLatin1(kChildFolder), folder);
        env.insert(QString::fromLatin1(kChildSounds), QString::number(sounds));
        env.insert(QString::fromLatin1(kChildVolume), QString::number(volume));
        env.insert(QString::fromLatin1(kChildFile), file.isEmpty() ? silence() : file);
        env.insert(QStringLiteral("ALARMCLOCK_TEST_SOUND_SERVER"), server);
        child_.setProcessEnvironment(env);
        child_.setProcessChannelMode(QProcess::MergedChannels);
        if (busy)
            busy->pin(child_);
        child_.start(QCoreApplication::applicationFilePath(),
                     testsupport::childTestArguments(QStringLiteral("SoundRecoveryTest.DISABLED_PlaysEndlessSoundsInAChild")));
    }
    ~ChildRun()
    {
        if (child_.state() != QProcess::NotRunning) {
            child_.kill();
            child_.waitForFinished(30000);
        }
    }
    QString output()
    {
        out_ += QString::fromLocal8Bit(child_.readAll());
        return out_;
    }
    bool says(const QString& text, int timeoutMs = kBusyMs)
    {
        return testsupport::waitUntil([&] { return output().contains(text) || child_.state() == QProcess::NotRunning; }, timeoutMs)
            && output().contains(text);
    }
    // Sounds started, tries again among them, so far.
    int tries() { return int(output().count(QStringLiteral("sound tried\n"))); }
    // What each sound said of being unheard, in order: in all, or in the
    // output from `from` up to `to`.
    QStringList unheard(qsizetype from = 0, qsizetype to = -1)
    {
        const QString said = output().mid(from, to < 0 ? -1 : to - from);
        QStringList reasons;
        for (const QRegularExpressionMatch& m : QRegularExpression(QStringLiteral("sound \\d unheard: ([^\\n]*)")).globalMatch(said))
            reasons << m.captured(1);
        return reasons;
    }
    // Where the child said every sound plays (-1 until it has).
    qsizetype allPlaying()
    {
        return output().indexOf(QLatin1String(kAllPlaying));
    }
    void tell(const char* word) { QFile(folder_ + QLatin1Char('/') + QLatin1String(word)).open(QIODevice::WriteOnly); }
    bool end()
    {
        tell("end");
        return child_.waitForFinished(kBusyMs) && child_.exitStatus() == QProcess::NormalExit && child_.exitCode() == 0;
    }

private:
    QString folder_;
    QProcess child_;
    QString out_;
};

} // namespace

// Run by the test below, in a child whose sound server is the parent's: it
// plays endless sounds until told to end, and says what it hears of them,
// each sound it starts (tries again among them), and the most pipelines and
// threads it had while its server was away.
TEST(SoundRecoveryTest, DISABLED_PlaysEndlessSoundsInAChild)
{
    const QString folder = QString::fromLocal8Bit(qgetenv(kChildFolder));
    if (folder.isEmpty())
        GTEST_SKIP() << "run by the test below, in a child process";
    // Each sound started asks for the outputs.
    platform::SoundOutputs::setProvider([] {
        std::printf("sound tried\n");
        std::fflush(stdout);
        return QList<QByteArray>{"pulsesink"};
    });
    std::vector<std::unique_ptr<AudioPlayer>> sounds;
    int unheard = 0;
    const QString file = QString::fromLocal8Bit(qgetenv(kChildFile));
    const float volume = qgetenv(kChildVolume).toFloat();
    for (int i = 0; i < qEnvironmentVariableIntValue(kChildSounds); ++i) {
        auto& sound = sounds.emplace_back(std::make_unique<AudioPlayer>(file));
        sound->setVolume(volume);
        QObject::connect(sound.get(), &AudioPlayer::playbackFailed, sound.get(), [i, &unheard](const QString& reason) {
            std::printf("sound %d unheard: %s\n", i, qPrintable(reason));
            std::fflush(stdout);
            ++unheard;
        });
        sound->setNumberOfLoops(-1);
        ASSERT_TRUE(sound->play());
    }
    int threadsUnheard = -1, mostThreads = 0, mostPipelines = 0, mostInCalls = 0;
    bool allPlaying = false;
    testsupport::waitUntil([&] {
        // Before a try again (which follows only a failure), a pipeline that
        // played is each sound's own. The word that each plays is taken
        // first: a start watch due now says nothing after the line.
        if (!allPlaying && AudioPlayer::pipelinePlayCount() >= int(sounds.size())) {
            allPlaying = true;
            QCoreApplication::sendPostedEvents();
            std::printf("%s", kAllPlaying);
            std::fflush(stdout);
        }
        if (unheard && !QFile::exists(folder + QStringLiteral("/back"))) {
            if (threadsUnheard < 0)
                threadsUnheard = testsupport::threadCount();
            mostThreads = std::max(mostThreads, testsupport::threadCount());
            mostPipelines = std::max(mostPipelines, AudioPlayer::liveBackendCount());
            mostInCalls = std::max(mostInCalls, AudioPlayer::soundThreadsInCalls());
        }
        return QFile::exists(folder + QStringLiteral("/end"));
    }, 600000);
    std::printf("away: pipelines %d threads %d of %d in calls %d\n", mostPipelines, mostThreads, threadsUnheard, mostInCalls);
    sounds.clear();
    platform::SoundOutputs::setProvider({});
}

// The sound server goes away before or while endless sounds play (killed,
// or stopped and left to hang), and comes back: each sound is heard on it
// again within seconds, with one stream, having said in a person's words
// why it was not. While the server is away, trying again makes no more
// pipelines or threads.
TEST(SoundRecoveryTest, EndlessSoundsAreHeardAgainOnceTheirServerIsBack)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("pulse"));
    auto server = std::make_unique<testsupport::PrivatePulse>(folder);
    if (!server->running())
        GTEST_SKIP() << "no PulseAudio here: " << server->failure().toStdString();
    const QString address = server->server();
    const auto streams = [&] { return server && server->watch() ? server->watch()->aliveAmongMadeAfter(0) : 0; };
    int starts = 0;
    const auto startAgain = [&] {
        ++starts;
        server.reset();
        server = std::make_unique<testsupport::PrivatePulse>(folder);
        return server->running();
    };
    const QString noServer = QStringLiteral("the sound server does not answer");
    struct Case {
        const char* what;
        int sounds;
        std::function<void(ChildRun&)> away; // the server goes, the child's sounds say so
        QStringList said;
    } cases[] = {
        {"killed before they play", 1,
         [&](ChildRun& child) {
             server.reset();
             ASSERT_TRUE(child.says(QStringLiteral("unheard")));
             // Tried again, and again, while it stays away.
             const int tries = child.tries();
             ASSERT_TRUE(testsupport::waitUntil([&] { return child.tries() >= tries + 2; }, kBusyMs)) << child.output().toStdString();
             ASSERT_TRUE(startAgain()) << server->failure().toStdString();
         },
         {noServer}},
        {"stopped before they play, until their first try gives up", 1,
         [&](ChildRun& child) {
             server->setFrozen(true);
             ASSERT_TRUE(child.says(QStringLiteral("unheard")));
             // PulseAudio's client gives up on a server that does not answer
             // after 30 s.
             ASSERT_TRUE(child.says(QStringLiteral("cannot be heard: "))) << child.output().toStdString();
             server->setFrozen(false);
         },
         {QStringLiteral("its sound did not start")}},
        {"stopped while one plays, once it was heard", 1,
         [&](ChildRun& child) {
             ASSERT_TRUE(testsupport::waitUntil([&] { return streams() == 1; }, kBusyMs)) << child.output().toStdString();
             // Heard on for longer than a stall takes to be found (on a busy
             // machine too): nothing is said.
             EXPECT_FALSE(child.says(QStringLiteral("unheard"), 12000)) << child.output().toStdString();
             const int made = server->watch()->everMade();
             server->setFrozen(true);
             QElapsedTimer frozen;
             frozen.start();
             ASSERT_TRUE(child.says(QStringLiteral("unheard"), 15000)) << "within 15 s\n" << child.output().toStdString();
             std::printf("said unheard %.1f s after the server stopped\n", double(frozen.elapsed()) / 1000.0);
             // It tries again while the server is stopped.
             const int tries = child.tries();
             ASSERT_TRUE(testsupport::waitUntil([&] { return child.tries() > tries; }, kBusyMs)) << child.output().toStdString();
             server->setFrozen(false);
             EXPECT_TRUE(testsupport::waitUntil([&] { return server->watch()->aliveAmongMadeAfter(made) == 1; }, kBusyMs))
                 << "heard again, on a stream of its own\n" << child.output().toStdString();
         },
         {noServer}},
        {"killed while two play", 2,
         [&](ChildRun& child) {
             // The server makes a sound's stream before the sound plays: one
             // killed between the two has not started, and says so.
             ASSERT_TRUE(testsupport::waitUntil([&] { return streams() == 2 && child.allPlaying() >= 0; }, kBusyMs))
                 << child.output().toStdString();
             server.reset();
             ASSERT_TRUE(testsupport::waitUntil([&] { return child.unheard().size() == 2; }, kBusyMs)) << child.output().toStdString();
             ASSERT_TRUE(startAgain()) << server->failure().toStdString();
         },
         {noServer, noServer}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!server) {
            ASSERT_TRUE(startAgain());
        }
        QDir(folder).remove(QStringLiteral("back"));
        QDir(folder).remove(QStringLiteral("end"));
        const int startsBefore = starts;
        const int made = server->watch() ? server->watch()->everMade() : 0;
        ChildRun child(folder, address, c.sounds);
        c.away(child);
        if (HasFatalFailure())
            return;
        child.tell("back");
        EXPECT_TRUE(testsupport::waitUntil([&] { return streams() == c.sounds; }, kBusyMs))
            << "heard again: " << streams() << " of " << c.sounds << "\n" << child.output().toStdString();
        // Each sound's stream is gone before its next is made (on a server
        // that came back, all of them since it did).
        EXPECT_TRUE(server->watch() && server->watch()->caughtUp(kBusyMs)) << "the server's events so far are read";
        ASSERT_TRUE(server->watch());
        EXPECT_EQ(server->watch()->mostAliveAmongMadeAfter(starts == startsBefore ? made : 0), c.sounds) << child.output().toStdString();
        EXPECT_EQ(child.unheard().join(QLatin1Char('\n')).toStdString(), c.said.join(QLatin1Char('\n')).toStdString())
            << child.output().toStdString();
        EXPECT_TRUE(child.end()) << child.output().toStdString();
        const QRegularExpressionMatch away =
            QRegularExpression(QStringLiteral("away: pipelines (\\d+) threads (\\d+) of (-?\\d+) in calls (\\d+)")).match(child.output());
        ASSERT_TRUE(away.hasMatch()) << child.output().toStdString();
        EXPECT_LE(away.captured(1).toInt(), c.sounds) << "pipelines while away";
        // At once, each sound has its try's opening and its pipeline's calls
        // under way, beside the kept connection's and a wake-up's: however
        // many times it tries again. A thread of such a call stays idle for a
        // while after it, and each pipeline brings GStreamer's own; how many
        // overlap on a busy machine is not the sound's to say.
        const int callsAtOnce = 2 * c.sounds + 2;
        EXPECT_LE(away.captured(4).toInt(), callsAtOnce) << "threads in calls while away";
        EXPECT_LE(away.captured(2).toInt(), away.captured(3).toInt() + 2 * callsAtOnce) << "threads while away";
    }
}

// A PulseAudio of the test's own for a child's rings, and a short tone for
// them (many ends of passes, where a stream fed only gaps stalled).
struct ToneOnAServerOfItsOwn {
    QTemporaryDir dir;
    QString folder = dir.filePath(QStringLiteral("pulse"));
    testsupport::PrivatePulse server{folder};
    QString tone = writeTone(dir.filePath(QStringLiteral("tone.wav")), 400);
};

// Rings at the lowest volume play on for a minute on two busy cores and are
// never said unheard: what they play is silence, which their server takes.
// Their server stopped, they are said unheard all the same, within seconds,
// and heard again once it goes on.
TEST(SoundRecoveryTest, RingsAtTheLowestVolumeAreHeardOnAndAStoppedServerIsStillSeen)
{
    ToneOnAServerOfItsOwn own;
    if (!own.server.running())
        GTEST_SKIP() << "no PulseAudio here: " << own.server.failure().toStdString();
    ASSERT_FALSE(own.tone.isEmpty());
    testsupport::PrivatePulse& server = own.server;
    constexpr int kRings = 2;
    BusyCores busy;
    ChildRun child(own.folder, server.server(), kRings, 0.0, own.tone, &busy);
    ASSERT_TRUE(testsupport::waitUntil([&] { return server.watch()->aliveAmongMadeAfter(0) == kRings; }, kBusyMs))
        << child.output().toStdString();
    // The minute begins once both play. A slow start (GStreamer's, in a
    // child on busy cores) may say so before; nothing else is said.
    ASSERT_TRUE(testsupport::waitUntil([&] { return child.allPlaying() >= 0; }, kBusyMs)) << child.output().toStdString();
    const qsizetype playing = child.allPlaying();
    for (const QString& said : child.unheard(0, playing))
        EXPECT_EQ(said.toStdString(), "its sound did not start") << child.output().toStdString();
    EXPECT_FALSE(testsupport::waitUntil([&] { return !child.unheard(playing).isEmpty(); }, 60000)) << child.output().toStdString();

    const int made = server.watch()->everMade();
    server.setFrozen(true);
    QElapsedTimer frozen;
    frozen.start();
    EXPECT_TRUE(testsupport::waitUntil([&] { return child.unheard(playing).size() == kRings; }, 15000))
        << "within 15 s\n" << child.output().toStdString();
    std::printf("said unheard %.1f s after the server stopped\n", double(frozen.elapsed()) / 1000.0);
    server.setFrozen(false);
    EXPECT_TRUE(testsupport::waitUntil([&] { return server.watch()->aliveAmongMadeAfter(made) == kRings; }, kBusyMs))
        << "heard again\n" << child.output().toStdString();
    const QString noServer = QStringLiteral("the sound server does not answer");
    EXPECT_EQ(child.unheard(playing).join(QLatin1Char('\n')).toStdString(),
              QStringList(kRings, noServer).join(QLatin1Char('\n')).toStdString())
        << child.output().toStdString();
    child.tell("back");
    EXPECT_TRUE(child.end()) << child.output().toStdString();
}

// A ring's server stops for less time than it takes to say so, and goes on,
// again and again: each time the ring is heard on from within seconds of
// its going on, as its output plays what it held before it takes more.
TEST(SoundRecoveryTest, ARingIsHeardOnWithinSecondsOfAShortHang)
{
    ToneOnAServerOfItsOwn own;
    if (!own.server.running())
        GTEST_SKIP() << "no PulseAudio here: " << own.server.failure().toStdString();
    ASSERT_FALSE(own.tone.isEmpty());
    testsupport::PrivatePulse& server = own.server;
    Monitor monitor(server.server());
    ASSERT_TRUE(monitor.recording()) << monitor.failure().toStdString();
    constexpr int kLoud = 8000; // the tone peaks near 16000
    ChildRun child(own.folder, server.server(), 1, 1.0, own.tone);
    ASSERT_TRUE(testsupport::waitUntil([&] { return monitor.loudSince(0, kLoud) >= 20; }, kBusyMs)) << child.output().toStdString();
    // The fault was a race: several hangs, at several points of the sound.
    for (int hang = 0; hang < 4; ++hang) {
        SCOPED_TRACE(hang);
        const int before = monitor.blocks();
        ASSERT_TRUE(testsupport::waitUntil([&] { return monitor.blocks() >= before + 10 + 3 * hang; }, kBusyMs));
        server.setFrozen(true);
        QThread::msleep(5000); // the hang itself
        server.setFrozen(false);
        QElapsedTimer goneOn;
        goneOn.start();
        // What the server missed comes in a burst as it goes on: the sound
        // heard from 3 s after that is what was played after it.
        testsupport::waitUntil([&] { return goneOn.hasExpired(3000); }, 4000);
        const int from = monitor.blocks();
        constexpr int kBlocks = 80; // 4 s of sound
        ASSERT_TRUE(testsupport::waitUntil([&] { return monitor.blocks() >= from + kBlocks; }, kBusyMs));
        EXPECT_GE(monitor.loudIn(from, from + kBlocks, kLoud), kBlocks * 9 / 10)
            << "heard from 3 s after the server went on\n" << child.output().toStdString();
    }
    EXPECT_TRUE(child.unheard().isEmpty()) << "said only while the server did not take it\n" << child.output().toStdString();
    child.tell("back");
    EXPECT_TRUE(child.end()) << child.output().toStdString();
}

// A sound played again waits for its player's earlier sound to close only on
// the output it opens: not for one on another output, and not for long on
// its own (it moves on to its next output). One stopped while its output
// opens is waited for too, until what it opened is closed.
TEST(SoundRecoveryTest, ASoundPlayedAgainWaitsOnlyForItsOwnOutputsCloseAndNotForLong)
{
    testsupport::HeardStreams server;
    if (!server.watching())
        GTEST_SKIP() << testsupport::withoutPrivatePulse();
    QTemporaryDir dir;
    const QString tone = writeTone(dir.filePath(QStringLiteral("tone.wav")), 400);
    ASSERT_FALSE(tone.isEmpty());
    struct Case {
        const char* what;
        QList<QByteArray> again; // its outputs, played again
        int withinMs;            // heard within
    } cases[] = {
        {"on another output", {"pulsesink"}, 5000},
        {"on the same output, then another", {"fakesink", "pulsesink"}, 20000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int others = pipelinesOfOthers();
        ASSERT_TRUE(testsupport::waitUntil([&] { return server.aliveAmongMadeAfter(0) == 0; }));
        testsupport::ConsoleCapture console;
        AudioPlayer sound(tone);
        sound.setNumberOfLoops(-1);
        const int played = AudioPlayer::pipelinePlayCount();
        {
            Outputs first({"fakesink"});
            ASSERT_TRUE(sound.play());
        }
        ASSERT_TRUE(testsupport::waitUntil([&] { return AudioPlayer::pipelinePlayCount() > played; }, kBusyMs));
        testsupport::StuckSoundCloses closes(1, "fakesink");
        sound.stop();
        ASSERT_TRUE(testsupport::waitUntil([&] { return closes.calls() == 1; }, kBusyMs));
        const int made = server.everMade();
        QElapsedTimer again;
        again.start();
        {
            Outputs next(c.again);
            ASSERT_TRUE(sound.play());
        }
        EXPECT_TRUE(testsupport::waitUntil([&] { return server.everMade() > made; }, c.withinMs))
            << "heard on PulseAudio's output while the close is held\n" << console.lines().join(QLatin1Char('\n')).toStdString();
        std::printf("heard %.1f s after it was played again\n", double(again.elapsed()) / 1000.0);
        EXPECT_EQ(closes.calls(), 1);
        sound.stop();
        closes.letGo();
        EXPECT_TRUE(testsupport::waitUntil([&] { return AudioPlayer::liveBackendCount() <= others; }));
    }

    // Stopped while its opening is held, and played again on that output:
    // the try again opens only once what the first opened is closed.
    const int others = pipelinesOfOthers();
    Outputs pulse;
    testsupport::StuckSoundCloses closes(1, "pulsesink");
    StuckLoads loads(1, 600000, 0, "pulsesink");
    AudioPlayer sound(tone);
    sound.setNumberOfLoops(-1);
    ASSERT_TRUE(sound.play());
    ASSERT_TRUE(testsupport::waitUntil([&] { return loads.loads() == 1; }, kBusyMs));
    sound.stop();
    ASSERT_TRUE(sound.play());
    testsupport::flushEvents();
    loads.letGo();
    ASSERT_TRUE(testsupport::waitUntil([&] { return closes.calls() == 1; }, kBusyMs)) << "what the first made is closed";
    EXPECT_FALSE(testsupport::waitUntil([&] { return loads.loads() > 1; }, 3000)) << "opened beside what is still closing";
    const int made = server.everMade();
    closes.letGo();
    EXPECT_TRUE(testsupport::waitUntil([&] { return server.everMade() > made; }, kBusyMs)) << "heard once it is closed";
    sound.stop();
    EXPECT_TRUE(testsupport::waitUntil([&] { return AudioPlayer::liveBackendCount() <= others; }));
}

// A ring asked while other sounds' openings on its output are held, three
// or five of them: its own opening is not held, and it is heard at once,
// behind none of them; and so is a ring asked once they were given up.
TEST(SoundRecoveryTest, ARingIsHeardAtOnceWhileOtherSoundsOpeningsAreHeld)
{
    testsupport::HeardStreams server;
    if (!server.watching())
        GTEST_SKIP() << testsupport::withoutPrivatePulse();
    QTemporaryDir dir;
    const QString tone = writeTone(dir.filePath(QStringLiteral("tone.wav")), 400);
    ASSERT_FALSE(tone.isEmpty());
    Outputs pulse;
    for (const int held : {3, 5}) {
        SCOPED_TRACE(testing::Message() << held << " held");
        const int others = pipelinesOfOthers();
        ASSERT_TRUE(testsupport::waitUntil([&] { return server.aliveAmongMadeAfter(0) == 0; }));
        testsupport::ConsoleCapture console;
        const auto log = [&] { return console.lines().join(QLatin1Char('\n')).toStdString(); };
        StuckLoads loads(held, 0, 0, "pulsesink");
        std::vector<std::unique_ptr<AudioPlayer>> sounds;
        for (int i = 0; i < held; ++i) {
            sounds.push_back(std::make_unique<AudioPlayer>(silence()));
            sounds.back()->setNumberOfLoops(-1);
            ASSERT_TRUE(sounds.back()->play());
        }
        ASSERT_TRUE(testsupport::waitUntil([&] { return loads.loads() == held; }, kBusyMs));
        const auto ring = [&](const char* when) {
            const int made = server.everMade();
            AudioPlayer ring(tone);
            ring.setNumberOfLoops(-1);
            ASSERT_TRUE(ring.play());
            // Well within the minute after which a held opening is given up.
            EXPECT_TRUE(testsupport::waitUntil([&] { return server.aliveAmongMadeAfter(made) == 1; }, 20000))
                << "heard " << when << "\n" << log();
            ring.stop();
            EXPECT_TRUE(testsupport::waitUntil([&] { return server.aliveAmongMadeAfter(made) == 0; }, kBusyMs));
        };
        ring("while they are held");
        // Ended, and their openings given up, still held.
        sounds.clear();
        AudioPlayer::setSoundWatchesForTests(2000, 500, 500);
        ASSERT_TRUE(testsupport::waitUntil([&] { return console.lines().filter(QStringLiteral("has been held for")).size() == held; },
                                           kBusyMs))
            << log();
        ring("once they were given up");
        EXPECT_EQ(loads.loads(), held + 2);
        EXPECT_EQ(AudioPlayer::stuckLoadCount(), held);
        loads.letGo();
        EXPECT_TRUE(testsupport::waitUntil([] { return AudioPlayer::stuckLoadCount() == 0; }));
        EXPECT_TRUE(testsupport::waitUntil([&] { return AudioPlayer::liveBackendCount() <= others; }));
    }
}

// More of PulseAudio's openings are held for good than a sound opens beside
// (previews asked while it did not answer), and given up; then its server
// answers again. A ring is still tried there, and heard within the minute,
// not passed over for as long as they are held.
TEST(SoundRecoveryTest, ARingIsHeardOnceItsServerAnswersAfterMoreThanEightOpeningsThereWereHeld)
{
    testsupport::HeardStreams server;
    if (!server.watching())
        GTEST_SKIP() << testsupport::withoutPrivatePulse();
    Outputs pulse;
    const int others = pipelinesOfOthers();
    ASSERT_TRUE(testsupport::waitUntil([&] { return server.aliveAmongMadeAfter(0) == 0; }));
    testsupport::ConsoleCapture console;
    const auto log = [&] { return console.lines().join(QLatin1Char('\n')).toStdString(); };
    constexpr int kPreviews = 8;
    constexpr int kHeld = kPreviews + 2; // and the ring's first two tries
    StuckLoads loads(kHeld, 500, 0, "pulsesink");
    std::vector<std::unique_ptr<AudioPlayer>> previews;
    for (int i = 0; i < kPreviews; ++i) {
        previews.push_back(std::make_unique<AudioPlayer>(silence()));
        ASSERT_TRUE(previews.back()->play());
    }
    ASSERT_TRUE(testsupport::waitUntil([&] { return console.lines().filter(QStringLiteral("has been held for")).size() == kPreviews; },
                                       kBusyMs))
        << log();
    const int made = server.everMade();
    AudioPlayer ring(silence());
    ring.setNumberOfLoops(-1);
    ASSERT_TRUE(ring.play());
    EXPECT_TRUE(testsupport::waitUntil([&] { return server.aliveAmongMadeAfter(made) == 1; }, 60000)) << log();
    EXPECT_EQ(loads.loads(), kHeld + 1) << "heard on its third try";
    EXPECT_EQ(AudioPlayer::stuckLoadCount(), kHeld);

    ring.stop();
    previews.clear();
    loads.letGo();
    EXPECT_TRUE(testsupport::waitUntil([] { return AudioPlayer::stuckLoadCount() == 0; }));
    EXPECT_TRUE(testsupport::waitUntil([&] { return AudioPlayer::liveBackendCount() <= others; }));
}

// Openings of PulseAudio's output held for good and given up, as many as a
// ring opens beside (other rings', stopped since), or each of a ring's own
// tries, past that many: the ring still tries there, on a connection of its
// own, and is heard once a try opens.
TEST(SoundRecoveryTest, ARingKeepsATryHoweverManyOpeningsThereAreHeldForGood)
{
    testsupport::HeardStreams server;
    if (!server.watching())
        GTEST_SKIP() << testsupport::withoutPrivatePulse();
    constexpr int kRingOpenings = 12; // openings under way a ring opens beside
    struct Case {
        const char* what;
        int others; // other rings whose openings are held
        int held;   // openings held in all
    } cases[] = {
        {"after other rings' openings", kRingOpenings, kRingOpenings},
        {"its own tries", 0, kRingOpenings + 2},
    };
    Outputs pulse;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int others = pipelinesOfOthers();
        ASSERT_TRUE(testsupport::waitUntil([&] { return AudioPlayer::stuckLoadCount() == 0 && server.aliveAmongMadeAfter(0) == 0; }));
        testsupport::ConsoleCapture console;
        const auto log = [&] { return console.lines().join(QLatin1Char('\n')).toStdString(); };
        StuckLoads loads(c.held, 600000, 0, "pulsesink");
        std::vector<std::unique_ptr<AudioPlayer>> rings;
        for (int i = 0; i < c.others; ++i) {
            rings.push_back(std::make_unique<AudioPlayer>(silence()));
            rings.back()->setNumberOfLoops(-1);
            ASSERT_TRUE(rings.back()->play());
        }
        ASSERT_TRUE(testsupport::waitUntil([&] { return loads.loads() == c.others; }, kBusyMs));
        // Stopped (they try no more), and their openings given up, still held.
        rings.clear();
        AudioPlayer::setSoundWatchesForTests(2000, 500, 500);
        ASSERT_TRUE(testsupport::waitUntil(
            [&] { return console.lines().filter(QStringLiteral("has been held for")).size() == c.others; }, kBusyMs))
            << log();
        const int made = server.everMade();
        AudioPlayer ring(silence());
        ring.setNumberOfLoops(-1);
        ASSERT_TRUE(ring.play());
        // Each of its own held tries is given up within seconds, and tried
        // again within seconds more.
        EXPECT_TRUE(testsupport::waitUntil([&] { return server.aliveAmongMadeAfter(made) == 1; }, 120000))
            << loads.loads() << " openings\n" << log();
        EXPECT_EQ(loads.loads(), c.held + 1) << "heard on its first try that was not held";
        EXPECT_EQ(AudioPlayer::stuckLoadCount(), c.held);
        ring.stop();
        letGoAndEnd(loads, others);
    }
}

// Other rings' every try on PulseAudio's output is held for good, so many
// that the output's room is full and they have tries beyond it under way
// (they rang until then). A ring asked next is tried there within
// seconds, on a try of its own beyond the room: the others' held tries do
// not put it off by minutes.
TEST(SoundRecoveryTest, ARingIsHeardAtItsFirstExtraTryBehindOtherRingsWhoseTriesAreHeldForGood)
{
    testsupport::HeardStreams server;
    if (!server.watching())
        GTEST_SKIP() << testsupport::withoutPrivatePulse();
    constexpr int kRingOpenings = 12; // openings under way a ring opens beside
    constexpr int kOthers = 20;
    // The others' tries beyond the room: a few (each of them holds the next
    // one back twice as long as the one before).
    constexpr int kBeyond = 2;
    Outputs pulse;
    const int others = pipelinesOfOthers();
    ASSERT_TRUE(nothingLeftOfOthers(server));
    testsupport::ConsoleCapture console;
    const auto log = [&] { return console.lines().join(QLatin1Char('\n')).toStdString(); };
    StuckLoads loads(100000, 500, 0, "pulsesink"); // every one, until told
    std::vector<std::unique_ptr<AudioPlayer>> rings = ringsAsked(kOthers);
    ASSERT_TRUE(testsupport::waitUntil([&] { return loads.loads() >= kRingOpenings + kBeyond; }, kBusyMs)) << log();
    // Stopped (they try no more); every try they made is held, none is on
    // its way to its output.
    rings.clear();
    ASSERT_TRUE(testsupport::waitUntil(
        [&] { return AudioPlayer::stuckLoadCount() == loads.loads() && AudioPlayer::soundThreadsInCalls() == loads.loads(); },
        kBusyMs))
        << loads.loads() << " openings, " << AudioPlayer::stuckLoadCount() << " held\n" << log();
    const int held = loads.loads();
    loads.holdNoMore();
    // The app's own minute between held tries: tries put off by minutes
    // are not made within the test.
    AudioPlayer::setSoundWatchesForTests(2000, 500, 0);

    const int made = server.everMade();
    AudioPlayer ring(silence());
    ring.setNumberOfLoops(-1);
    ASSERT_TRUE(ring.play());
    EXPECT_TRUE(testsupport::waitUntil([&] { return server.aliveAmongMadeAfter(made) == 1; }, 20000))
        << loads.loads() - held << " tries\n" << log();
    EXPECT_EQ(loads.loads(), held + 1) << "heard at its first try";
    EXPECT_EQ(AudioPlayer::stuckLoadCount(), held);
    ring.stop();
    letGoAndEnd(loads, others);
}

// A ring's every try on PulseAudio's output is held for good: the room's,
// by other rings stopped since, and its own beyond it, so that its next try
// beyond the room is minutes off. Its server then answers new openings,
// while those tries stay held. The ring is tried at once and heard within
// seconds, whether it waited for room then or its own try was held.
TEST(SoundRecoveryTest, ARingIsTriedAtOnceWhenItsServerAnswersWhileItsHeldTriesStayHeld)
{
    testsupport::HeardStreams server;
    if (!server.watching())
        GTEST_SKIP() << testsupport::withoutPrivatePulse();
    constexpr int kRingOpenings = 12; // openings under way a ring opens beside
    constexpr int kOwnBeyond = 2;     // its own tries beyond them, held
    constexpr int kGiveUpMs = 2000;   // until its server answers
    struct Case {
        const char* when;
        bool ownTryHeld; // its last try not given up when its server answers
    } cases[] = {
        {"while it waits for room", false},
        {"while its own try is held", true},
    };
    Outputs pulse;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.when);
        const int others = pipelinesOfOthers();
        ASSERT_TRUE(nothingLeftOfOthers(server));
        testsupport::ConsoleCapture console;
        const auto log = [&] { return console.lines().join(QLatin1Char('\n')).toStdString(); };
        const auto givenUp = [&] { return int(console.lines().filter(QStringLiteral("has been held for")).size()); };
        StuckLoads loads(100000, kGiveUpMs, 0, "pulsesink"); // every one, until told
        {
            std::vector<std::unique_ptr<AudioPlayer>> rings = ringsAsked(kRingOpenings);
            ASSERT_TRUE(testsupport::waitUntil([&] { return loads.loads() == kRingOpenings; }, kBusyMs)) << log();
        } // stopped: they try no more
        ASSERT_TRUE(testsupport::waitUntil([&] { return givenUp() == kRingOpenings; }, kBusyMs)) << log();
        AudioPlayer ring(silence());
        ring.setNumberOfLoops(-1);
        ASSERT_TRUE(ring.play());
        ASSERT_TRUE(testsupport::waitUntil([&] { return loads.loads() == kRingOpenings + kOwnBeyond; }, kBusyMs)) << log();
        if (!c.ownTryHeld)
            ASSERT_TRUE(testsupport::waitUntil([&] { return givenUp() == kRingOpenings + kOwnBeyond; }, kBusyMs)) << log();
        // The app's own minute: its next try beyond the room is two away.
        AudioPlayer::setSoundWatchesForTests(2000, 500, 0);
        ASSERT_EQ(givenUp(), c.ownTryHeld ? kRingOpenings + kOwnBeyond - 1 : kRingOpenings + kOwnBeyond) << log();
        const int held = loads.loads();
        const int made = server.everMade();
        loads.holdNoMore();
        EXPECT_TRUE(testsupport::waitUntil([&] { return server.aliveAmongMadeAfter(made) == 1; }, 30000))
            << loads.loads() - held << " tries since\n" << log();
        EXPECT_EQ(loads.loads(), held + 1) << "heard at its first try since";
        EXPECT_EQ(AudioPlayer::stuckLoadCount(), held);
        if (c.ownTryHeld)
            EXPECT_EQ(givenUp(), held - 1) << "its held try left behind, not given up first\n" << log();
        ring.stop();
        letGoAndEnd(loads, others);
    }
}

// A ring held back among held openings; its server answers, and the try
// it makes on that answer is held as well (the server hangs again at once).
// The server then answers again, new openings too: the ring asks again
// within seconds and is tried at once, not once that try is given up.
TEST(SoundRecoveryTest, ARingWhoseTryOnAnAnswerIsHeldIsTriedOnItsServersNextAnswer)
{
    testsupport::HeardStreams server;
    if (!server.watching())
        GTEST_SKIP() << testsupport::withoutPrivatePulse();
    constexpr int kRingOpenings = 12; // openings under way a ring opens beside
    constexpr int kWithinMs = 15000;  // a few asks; giving a try up takes a minute
    Outputs pulse;
    const int others = pipelinesOfOthers();
    ASSERT_TRUE(nothingLeftOfOthers(server));
    testsupport::ConsoleCapture console;
    const auto log = [&] { return console.lines().join(QLatin1Char('\n')).toStdString(); };
    StuckLoads loads(100000, 0, 0, "pulsesink"); // every one, until told
    const auto answers = std::make_shared<std::atomic<bool>>(false);
    AudioPlayer::setBeforeAskHookForTests([answers] { return answers->load(); });
    {
        std::vector<std::unique_ptr<AudioPlayer>> rings = ringsAsked(kRingOpenings);
        ASSERT_TRUE(testsupport::waitUntil([&] { return loads.loads() == kRingOpenings; }, kBusyMs)) << log();
    }
    AudioPlayer ring(silence());
    ring.setNumberOfLoops(-1);
    ASSERT_TRUE(ring.play());
    ASSERT_TRUE(testsupport::waitUntil([&] { return loads.loads() == kRingOpenings + 1; }, kBusyMs)) << "its first try beyond them\n"
                                                                                                    << log();
    *answers = true;
    ASSERT_TRUE(testsupport::waitUntil([&] { return loads.loads() == kRingOpenings + 2; }, kBusyMs)) << "its try on the answer\n"
                                                                                                    << log();
    *answers = false;
    const int held = loads.loads();
    const int made = server.everMade();
    loads.holdNoMore();
    *answers = true;
    QElapsedTimer answering;
    answering.start();
    EXPECT_TRUE(testsupport::waitUntil([&] { return server.aliveAmongMadeAfter(made) == 1; }, kWithinMs))
        << loads.loads() - held << " tries since\n" << log();
    std::printf("heard %lld ms after its server answered again\n", qint64(answering.elapsed()));
    EXPECT_EQ(loads.loads(), held + 1) << "heard at its first try since";
    ring.stop();
    AudioPlayer::setBeforeAskHookForTests({});
    letGoAndEnd(loads, others);
}

// A ring asked while its output's room is taken by openings or closes that
// are held (a server that hangs holds the closes of the sounds stopped
// meanwhile): nothing there comes back in a moment, and its try beyond them
// is made at once, not after the two seconds a burst of rings would keep
// the room; it is heard.
TEST(SoundRecoveryTest, ARingBehindHeldOpeningsOrClosesIsTriedAtOnce)
{
    testsupport::HeardStreams server;
    if (!server.watching())
        GTEST_SKIP() << testsupport::withoutPrivatePulse();
    constexpr int kRingOpenings = 12; // openings and closes under way a ring opens beside
    constexpr int kHeldMs = 2000;     // the app's own: a call this long is held
    constexpr int kAtOnceMs = 1000;   // half of it
    Outputs pulse;
    for (const bool closes : {false, true}) {
        SCOPED_TRACE(closes ? "behind held closes" : "behind held openings");
        const int others = pipelinesOfOthers();
        ASSERT_TRUE(nothingLeftOfOthers(server));
        testsupport::ConsoleCapture console;
        const auto log = [&] { return console.lines().join(QLatin1Char('\n')).toStdString(); };
        testsupport::StuckSoundCloses heldCloses(closes ? kRingOpenings : 0, "pulsesink");
        StuckLoads loads(closes ? 0 : kRingOpenings, 0, 0, "pulsesink");
        {
            const int made = server.everMade();
            std::vector<std::unique_ptr<AudioPlayer>> rings = ringsAsked(kRingOpenings);
            if (closes)
                ASSERT_TRUE(testsupport::waitUntil([&] { return server.aliveAmongMadeAfter(made) == kRingOpenings; }, kBusyMs));
            ASSERT_TRUE(testsupport::waitUntil([&] { return loads.loads() == kRingOpenings; }, kBusyMs)) << log();
        }
        AudioPlayer::setSoundWatchesForTests(2000, kHeldMs, 0);
        ASSERT_TRUE(testsupport::waitUntil([] { return AudioPlayer::stuckLoadCount() == kRingOpenings; }, kBusyMs)) << log();
        const int tries = loads.loads();
        const int made = server.everMade();
        AudioPlayer ring(silence());
        ring.setNumberOfLoops(-1);
        QElapsedTimer asked;
        asked.start();
        ASSERT_TRUE(ring.play());
        ASSERT_TRUE(testsupport::waitUntil([&] { return loads.loads() > tries; }, kBusyMs)) << log();
        const qint64 triedMs = asked.elapsed();
        EXPECT_TRUE(testsupport::waitUntil([&] { return server.aliveAmongMadeAfter(made) == 1; }, kBusyMs)) << log();
        std::printf("%s: tried after %lld ms, heard after %lld ms\n", closes ? "closes" : "openings", qint64(triedMs),
                    qint64(asked.elapsed()));
        EXPECT_LT(triedMs, kAtOnceMs);
        ring.stop();
        heldCloses.letGo();
        letGoAndEnd(loads, others);
    }
}

// With every opening of PulseAudio's output held for good, rings are asked
// one after another, each a player of its own (as each ring and re-ring
// is), and ended: the tries they leave held there stop at one ceiling
// beyond the room, whatever their number. Once its server answers, a ring
// asked at that ceiling is tried at once, and heard.
TEST(SoundRecoveryTest, TriesHeldOnAnOutputStopAtOneCeilingAcrossRingsAndReRings)
{
    testsupport::HeardStreams server;
    if (!server.watching())
        GTEST_SKIP() << testsupport::withoutPrivatePulse();
    constexpr int kRingOpenings = 12; // openings under way a ring opens beside
    constexpr int kBeyond = 9;        // tries held beyond them, at most, on one output
    constexpr int kReRings = kBeyond + 3;
    constexpr int kTriesWithinMs = 3000; // a ring tries beyond the room within this, or not at all
    Outputs pulse;
    const int others = pipelinesOfOthers();
    ASSERT_TRUE(nothingLeftOfOthers(server));
    testsupport::ConsoleCapture console;
    const auto log = [&] { return console.lines().join(QLatin1Char('\n')).toStdString(); };
    StuckLoads loads(100000, 0, 0, "pulsesink"); // every one, until told
    {
        std::vector<std::unique_ptr<AudioPlayer>> rings = ringsAsked(kRingOpenings);
        ASSERT_TRUE(testsupport::waitUntil([&] { return loads.loads() == kRingOpenings; }, kBusyMs)) << log();
    }
    for (int i = 0; i < kReRings; ++i) {
        const int before = loads.loads();
        AudioPlayer ring(silence());
        ring.setNumberOfLoops(-1);
        ASSERT_TRUE(ring.play());
        testsupport::waitUntil([&] { return loads.loads() > before; }, kTriesWithinMs);
    }
    const int held = loads.loads();
    EXPECT_EQ(held, kRingOpenings + kBeyond) << log();

    const int made = server.everMade();
    loads.holdNoMore();
    AudioPlayer ring(silence());
    ring.setNumberOfLoops(-1);
    ASSERT_TRUE(ring.play());
    EXPECT_TRUE(testsupport::waitUntil([&] { return server.aliveAmongMadeAfter(made) == 1; }, 20000)) << log();
    EXPECT_EQ(loads.loads(), held + 1) << "heard at its first try";
    ring.stop();
    letGoAndEnd(loads, others);
}

// Whether PulseAudio's server answers is asked only while a ring there is
// held back by openings that are held (never while sounds play, nor once
// the ring has ended), every few seconds, one ask at a time: an ask that
// is held holds the next. Asking makes no stream.
TEST(SoundRecoveryTest, ARingHeldBackAsksWhetherItsServerAnswersEveryFewSecondsOneAskAtATime)
{
    testsupport::HeardStreams server;
    if (!server.watching())
        GTEST_SKIP() << testsupport::withoutPrivatePulse();
    constexpr int kFewSecondsMs = 5000; // between asks, at most
    Outputs pulse;
    const int others = pipelinesOfOthers();
    ASSERT_TRUE(nothingLeftOfOthers(server));
    testsupport::ConsoleCapture console;
    const auto log = [&] { return console.lines().join(QLatin1Char('\n')).toStdString(); };
    struct Asks {
        std::atomic<int> made{0};
        std::atomic<bool> hold{false};
        QSemaphore gate;
    };
    const auto asks = std::make_shared<Asks>();
    const auto wait = [](int ms) { testsupport::waitUntil([] { return false; }, ms); };

    {
        AudioPlayer playing(silence());
        playing.setNumberOfLoops(-1);
        const int made = server.everMade();
        ASSERT_TRUE(playing.play());
        ASSERT_TRUE(testsupport::waitUntil([&] { return server.aliveAmongMadeAfter(made) == 1; }, kBusyMs));
        StuckLoads loads(100000, 0, 0, "pulsesink");
        AudioPlayer::setBeforeAskHookForTests([asks] {
            ++asks->made;
            if (asks->hold)
                asks->gate.acquire();
            return false;
        });
        // A ring heard, and a preview that waits for room among held openings.
        std::vector<std::unique_ptr<AudioPlayer>> previews;
        for (int i = 0; i <= 8; ++i) {
            previews.push_back(std::make_unique<AudioPlayer>(silence()));
            ASSERT_TRUE(previews.back()->play());
        }
        wait(kFewSecondsMs + 1000);
        EXPECT_EQ(asks->made, 0) << "asked while no ring was held back\n" << log();

        const int streams = server.everMade();
        AudioPlayer ring(silence());
        ring.setNumberOfLoops(-1);
        ASSERT_TRUE(ring.play());
        ASSERT_TRUE(testsupport::waitUntil([&] { return asks->made >= 3; }, 3 * kFewSecondsMs)) << asks->made << " asks\n" << log();
        asks->hold = true;
        const int askedBefore = asks->made;
        ASSERT_TRUE(testsupport::waitUntil([&] { return asks->made == askedBefore + 1; }, 2 * kFewSecondsMs)) << log();
        wait(kFewSecondsMs + 1000);
        EXPECT_EQ(asks->made, askedBefore + 1) << "asked again while an ask was held\n" << log();
        EXPECT_EQ(server.everMade(), streams) << "an ask made a stream";
        ring.stop();
        wait(500);
        const int askedUntilItEnded = asks->made;
        asks->hold = false;
        asks->gate.release(1);
        wait(kFewSecondsMs + 1000);
        EXPECT_EQ(asks->made, askedUntilItEnded) << "asked after the ring ended\n" << log();
        previews.clear();
        AudioPlayer::setBeforeAskHookForTests({});
        loads.letGo();
        playing.stop();
    }
    asks->gate.release(100);
    EXPECT_TRUE(testsupport::waitUntil([] { return AudioPlayer::stuckLoadCount() == 0; }));
    EXPECT_TRUE(testsupport::waitUntil([&] { return AudioPlayer::liveBackendCount() <= others; }));
}

// Sounds wait for room on an output whose openings are held. One asked
// after another began to wait there first: the other was asked first, but
// moved on to that output from one that held it. The room one opening
// makes, when it comes back, is the one's that began to wait first.
TEST(SoundRecoveryTest, RoomIsHandedInTheOrderSoundsBeganToWaitForIt)
{
    testsupport::HeardStreams server;
    if (!server.watching())
        GTEST_SKIP() << testsupport::withoutPrivatePulse();
    constexpr int kOpenings = 8; // openings under way a sound opens beside
    const int others = pipelinesOfOthers();
    ASSERT_TRUE(nothingLeftOfOthers(server));
    testsupport::ConsoleCapture console;
    const auto log = [&] { return console.lines().join(QLatin1Char('\n')).toStdString(); };
    // What the opening let go had made closes, held: the room it makes is
    // one sound's.
    testsupport::StuckSoundCloses closes(1, "pulsesink");
    // Given up after 3 s: well after the second began to wait, well within
    // the 8 s it waits.
    StuckLoads loads(kOpenings, 3000, 0, "pulsesink");
    AudioPlayer first(silence()), second(silence());
    QStringList said, heard;
    for (auto [player, name] : {std::pair{&first, "first"}, std::pair{&second, "second"}}) {
        QObject::connect(player, &AudioPlayer::playbackFailed, player, [&said, name = name] { said << name; });
        QObject::connect(player, &AudioPlayer::heard, player, [&heard, name = name] { heard << name; });
    }
    {
        // Once its opening there is given up, it moves on to the same
        // output again, as to its next.
        Outputs twice({"pulsesink", "pulsesink"});
        ASSERT_TRUE(first.play());
    }
    Outputs pulse;
    std::vector<std::unique_ptr<AudioPlayer>> previews;
    for (int i = 1; i < kOpenings; ++i) {
        previews.push_back(std::make_unique<AudioPlayer>(silence()));
        ASSERT_TRUE(previews.back()->play());
    }
    ASSERT_TRUE(testsupport::waitUntil([&] { return loads.loads() == kOpenings; }, kBusyMs));
    ASSERT_TRUE(second.play());
    ASSERT_TRUE(testsupport::waitUntil([&] { return console.contains(QStringLiteral("trying the next one")); }, kBusyMs)) << log();
    // Both said they did not start: each says when it is heard.
    ASSERT_TRUE(testsupport::waitUntil([&] { return said.size() == 2; }, kBusyMs)) << log();

    loads.letOneGo();
    EXPECT_TRUE(testsupport::waitUntil([&] { return !heard.isEmpty(); }, kBusyMs)) << log();
    EXPECT_EQ(heard.join(QLatin1Char(' ')).toStdString(), "second") << log();
    first.stop();
    second.stop();
    previews.clear();
    closes.letGo();
    letGoAndEnd(loads, others);
}

// Once an opening of PulseAudio's output is held, the sounds after it do
// not share its connection (which may be the one held): they share a fresh
// one, rather than each making its own, and the server, whose connections
// are few (64 for all programs), gives the process a few.
TEST(SoundRecoveryTest, RingsAfterAHeldOpeningShareAFewConnections)
{
    testsupport::HeardStreams server;
    if (!server.watching())
        GTEST_SKIP() << testsupport::withoutPrivatePulse();
    constexpr int kRings = 20;
    // Beside those it had before (the sounds before may still be closing):
    // the one they share, a wake-up's, and a fresh one for each of their
    // openings that a busy machine keeps for seconds (a few at most).
    constexpr int kConnections = 4;
    const auto connections = [&] { return testsupport::PulseStreams::connectionsOf(server.server(), QCoreApplication::applicationPid()); };
    Outputs pulse;
    const int others = pipelinesOfOthers();
    ASSERT_TRUE(testsupport::waitUntil([&] { return server.aliveAmongMadeAfter(0) == 0; }));
    // With no sound, the process holds no connection but the one its output
    // kept open after the last sound keeps, if that: what comes after it is
    // the rings'.
    int before = -1;
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            before = connections();
            return before >= 0 && before <= 1;
        },
        kBusyMs))
        << before << " connections before";
    StuckLoads loads(1, 0, 0, "pulsesink");
    AudioPlayer::setSoundWatchesForTests(2000, 2000, 0); // held as the app counts it
    AudioPlayer held(silence());
    held.setNumberOfLoops(-1);
    ASSERT_TRUE(held.play());
    ASSERT_TRUE(testsupport::waitUntil([] { return AudioPlayer::stuckLoadCount() == 1; }, kBusyMs));
    const int made = server.everMade();
    std::vector<std::unique_ptr<AudioPlayer>> rings;
    for (int i = 0; i < kRings; ++i) {
        rings.push_back(std::make_unique<AudioPlayer>(silence()));
        rings.back()->setNumberOfLoops(-1);
        ASSERT_TRUE(rings.back()->play());
    }
    EXPECT_TRUE(testsupport::waitUntil([&] { return server.aliveAmongMadeAfter(made) == kRings; }, kBusyMs))
        << server.aliveAmongMadeAfter(made) << " heard";
    const int after = connections();
    std::printf("%d rings heard: connections %d before, %d after\n", kRings, before, after);
    EXPECT_LE(after - before, kConnections);
    rings.clear();
    held.stop();
    letGoAndEnd(loads, others);
}

// A sound played again waits for its player's earlier sound there to close,
// then for room among the openings held there: eight seconds on the output
// in all, not eight for each, before it moves on to its next output.
TEST(SoundRecoveryTest, ASoundWaitsEightSecondsAnOutputForItsCloseAndRoomInAll)
{
    testsupport::HeardStreams server;
    if (!server.watching())
        GTEST_SKIP() << testsupport::withoutPrivatePulse();
    constexpr int kOpenings = 8;       // openings under way a sound opens beside
    constexpr int kWaitMs = 8000;      // on one output, in all
    constexpr int kCloseHeldMs = 7000; // most of it for its close
    const int others = pipelinesOfOthers();
    ASSERT_TRUE(testsupport::waitUntil([&] { return server.aliveAmongMadeAfter(0) == 0; }));
    Outputs outputs({"pulsesink", "fakesink"});
    AudioPlayer sound(silence());
    sound.setNumberOfLoops(-1);
    const int made = server.everMade();
    ASSERT_TRUE(sound.play());
    ASSERT_TRUE(testsupport::waitUntil([&] { return server.everMade() > made; }, kBusyMs));
    // The output's room filled first: its close, once done, makes none.
    StuckLoads loads(kOpenings, 0, 0, "pulsesink");
    std::vector<std::unique_ptr<AudioPlayer>> previews;
    for (int i = 0; i < kOpenings; ++i) {
        previews.push_back(std::make_unique<AudioPlayer>(silence()));
        ASSERT_TRUE(previews.back()->play());
    }
    ASSERT_TRUE(testsupport::waitUntil([&] { return loads.loads() == kOpenings; }, kBusyMs));
    testsupport::StuckSoundCloses closes(1, "pulsesink");
    sound.stop();
    ASSERT_TRUE(testsupport::waitUntil([&] { return closes.calls() == 1; }, kBusyMs));

    testsupport::ConsoleCapture console;
    const int played = AudioPlayer::pipelinePlayCount();
    sound.setNumberOfLoops(0);
    QElapsedTimer waited;
    waited.start();
    ASSERT_TRUE(sound.play());
    testsupport::waitUntil([&] { return waited.elapsed() >= kCloseHeldMs; }, kCloseHeldMs + 1000);
    closes.letGo();
    ASSERT_TRUE(testsupport::waitUntil([&] { return AudioPlayer::pipelinePlayCount() > played; }, kBusyMs))
        << console.lines().join(QLatin1Char('\n')).toStdString();
    const qint64 movedOn = waited.elapsed();
    std::printf("moved on after %.1f s\n", double(movedOn) / 1000.0);
    // Within the watch's second and a busy machine's few; not the close's
    // seven and eight more.
    EXPECT_LT(movedOn, kWaitMs + 4000) << console.lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(loads.loads(), kOpenings) << "never opened beside them";
    sound.stop();
    previews.clear();
    letGoAndEnd(loads, others);
}

// An outage holds many sounds' calls at once, each on a thread of its own;
// once they come back, the threads left idle end while sounds go on being
// asked (each a few calls), rather than take those calls in turn and stay.
TEST(SoundRecoveryTest, ThreadsAnOutageLeftIdleEndWhileSoundsGoOn)
{
    testsupport::HeardStreams server;
    if (!server.watching())
        GTEST_SKIP() << testsupport::withoutPrivatePulse();
    constexpr int kHeld = 20;
    // Longer than an idle thread is kept, the pool's own included.
    constexpr int kSoundsGoOnMs = 35000;
    // The call threads the sounds asked after it use at once (an opening,
    // a close, a pipeline's calls, a wake-up), on a busy machine too.
    constexpr int kInUse = 8;
    Outputs pulse;
    const int others = pipelinesOfOthers();
    ASSERT_TRUE(testsupport::waitUntil([&] { return server.aliveAmongMadeAfter(0) == 0; }));
    const int made = server.everMade();
    std::vector<std::unique_ptr<AudioPlayer>> rings;
    for (int i = 0; i < kHeld; ++i) {
        rings.push_back(std::make_unique<AudioPlayer>(silence()));
        rings.back()->setNumberOfLoops(-1);
        ASSERT_TRUE(rings.back()->play());
    }
    ASSERT_TRUE(testsupport::waitUntil([&] { return server.aliveAmongMadeAfter(made) == kHeld; }, kBusyMs));
    {
        testsupport::StuckSoundCloses closes(kHeld, "pulsesink");
        rings.clear();
        ASSERT_TRUE(testsupport::waitUntil([&] { return closes.calls() == kHeld; }, kBusyMs));
        EXPECT_GE(soundCallThreads(), kHeld) << "each close held on a thread of its own";
    }
    std::unique_ptr<AudioPlayer> preview;
    QElapsedTimer goesOn;
    goesOn.start();
    while (goesOn.elapsed() < kSoundsGoOnMs) {
        if (preview)
            preview->stop();
        preview = std::make_unique<AudioPlayer>(silence());
        ASSERT_TRUE(preview->play());
        testsupport::waitUntil([] { return false; }, 200);
    }
    preview.reset();
    const int threads = soundCallThreads();
    std::printf("%d call threads after\n", threads);
    EXPECT_LE(threads, kInUse);
    EXPECT_TRUE(testsupport::waitUntil([&] { return AudioPlayer::liveBackendCount() <= others; }));
}

// A player is made where a deleted one lay in memory, while that one's close
// is held: it is a player of its own, and waits for none of its closes.
TEST(SoundRecoveryTest, APlayerMadeWhereADeletedOneLayWaitsForNoneOfItsCloses)
{
    testsupport::HeardStreams server;
    if (!server.watching())
        GTEST_SKIP() << testsupport::withoutPrivatePulse();
    const int others = pipelinesOfOthers();
    ASSERT_TRUE(testsupport::waitUntil([&] { return server.aliveAmongMadeAfter(0) == 0; }));
    Outputs pulse;
    alignas(AudioPlayer) unsigned char place[sizeof(AudioPlayer)];
    const int played = AudioPlayer::pipelinePlayCount();
    auto* deleted = new (place) AudioPlayer(silence());
    deleted->setNumberOfLoops(-1);
    ASSERT_TRUE(deleted->play());
    ASSERT_TRUE(testsupport::waitUntil([&] { return AudioPlayer::pipelinePlayCount() > played; }, kBusyMs));
    testsupport::StuckSoundCloses closes(1, "pulsesink");
    deleted->~AudioPlayer();
    ASSERT_TRUE(testsupport::waitUntil([&] { return closes.calls() == 1; }, kBusyMs));

    const int made = server.everMade();
    auto* next = new (place) AudioPlayer(silence());
    QStringList said;
    QObject::connect(next, &AudioPlayer::playbackFailed, next, [&said](const QString& why) { said << why; });
    next->setNumberOfLoops(-1);
    ASSERT_TRUE(next->play());
    // Well within the seconds a sound waits for its own player's close.
    EXPECT_TRUE(testsupport::waitUntil([&] { return server.everMade() > made; }, 5000)) << "heard at once";
    EXPECT_TRUE(said.isEmpty()) << said.join(QStringLiteral("; ")).toStdString();
    next->~AudioPlayer();
    closes.letGo();
    EXPECT_TRUE(testsupport::waitUntil([&] { return AudioPlayer::liveBackendCount() <= others; }));
}

namespace {

// PulseAudio's output, to a server of the test's own, whose first sound
// waits, once the output has taken its format, until let go: the server can
// be killed between the output's look at the server's formats and the
// stream it then makes.
struct HeldPulseOutput {
    static HeldPulseOutput& shared()
    {
        static auto* output = new HeldPulseOutput; // its type lives as long as GStreamer
        return *output;
    }
    // Its name among the outputs; empty without PulseAudio's.
    QByteArray name() const { return type_ ? QByteArrayLiteral("testheldpulsesink") : QByteArray(); }
    void arm(const QString& server)
    {
        QMutexLocker lock(&lock_);
        server_ = server.toUtf8();
        armed_ = true;
    }
    bool waitHeld() { return held_.tryAcquire(1, kBusyMs); }
    void letGo() { gate_.release(); }

private:
    HeldPulseOutput()
    {
        gst_init(nullptr, nullptr);
        GstElementFactory* factory = gst_element_factory_find("pulsesink");
        if (!factory)
            return;
        GstPluginFeature* loaded = gst_plugin_feature_load(GST_PLUGIN_FEATURE(factory));
        gst_object_unref(factory);
        if (!loaded)
            return;
        const GType parent = gst_element_factory_get_element_type(GST_ELEMENT_FACTORY(loaded));
        gst_object_unref(loaded);
        GTypeQuery query;
        g_type_query(parent, &query);
        GTypeInfo info{};
        info.class_size = guint16(query.class_size);
        info.instance_size = guint16(query.instance_size);
        info.class_init = [](gpointer klass, gpointer) {
            auto* sink = GST_BASE_SINK_CLASS(klass);
            parentSetCaps() = sink->set_caps;
            sink->set_caps = [](GstBaseSink* s, GstCaps* caps) {
                shared().holdFirst();
                return parentSetCaps()(s, caps);
            };
        };
        info.instance_init = [](GTypeInstance* instance, gpointer) {
            QMutexLocker lock(&shared().lock_);
            g_object_set(instance, "server", shared().server_.constData(), nullptr);
        };
        type_ = g_type_register_static(parent, "TestHeldPulseSink", &info, GTypeFlags(0));
        gst_element_register(nullptr, "testheldpulsesink", GST_RANK_NONE, type_);
    }
    using SetCaps = gboolean (*)(GstBaseSink*, GstCaps*);
    static SetCaps& parentSetCaps()
    {
        static SetCaps call = nullptr;
        return call;
    }
    void holdFirst()
    {
        {
            QMutexLocker lock(&lock_);
            if (!std::exchange(armed_, false))
                return;
        }
        held_.release();
        gate_.acquire();
    }

    GType type_ = 0;
    QMutex lock_;
    QByteArray server_;
    bool armed_ = false;
    QSemaphore held_;
    QSemaphore gate_;
};

} // namespace

// A ring's server is killed just as its output has taken its format, and
// before the output makes its stream; the server starts again. PulseAudio's
// output then waits for good for a word its lost connection never sends.
// The ring, left ringing, neither plays nor fails: it is given up; stopped
// and played again, its next sound waits for the close of the one that
// waits. Either way it is heard on the server's next life, on one stream.
TEST(SoundRecoveryTest, ARingWhoseServerIsKilledAsItsOutputStartsIsHeardOnTheServersNextLife)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("pulse"));
    auto server = std::make_unique<testsupport::PrivatePulse>(folder);
    if (!server->running())
        GTEST_SKIP() << "no PulseAudio here: " << server->failure().toStdString();
    HeldPulseOutput& output = HeldPulseOutput::shared();
    if (output.name().isEmpty())
        GTEST_SKIP() << "no PulseAudio output in GStreamer here";
    Outputs outputs({output.name()});
    struct Case {
        const char* what;
        std::function<void(AudioPlayer&)> then;
    } cases[] = {
        {"left ringing", [](AudioPlayer&) {}},
        {"stopped and played again",
         [](AudioPlayer& ring) {
             ring.stop();
             ASSERT_TRUE(ring.play());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        output.arm(server->server());
        AudioPlayer ring(silence());
        ring.setNumberOfLoops(-1);
        QStringList said;
        QObject::connect(&ring, &AudioPlayer::playbackFailed, &ring, [&said](const QString& why) { said << why; });
        ASSERT_TRUE(ring.play());
        ASSERT_TRUE(output.waitHeld()) << "the output took its format";
        server.reset();
        server = std::make_unique<testsupport::PrivatePulse>(folder);
        const bool back = server->running();
        output.letGo();
        ASSERT_TRUE(back) << server->failure().toStdString();
        c.then(ring);
        EXPECT_TRUE(testsupport::waitUntil([&] { return server->watch()->aliveAmongMadeAfter(0) == 1; }, 60000))
            << "heard on the server's next life; said: " << said.join(QStringLiteral("; ")).toStdString();
        EXPECT_TRUE(server->watch()->caughtUp(kBusyMs)) << "the server's events so far are read";
        EXPECT_EQ(server->watch()->mostAliveAmongMadeAfter(0), 1);
        ring.stop();
        EXPECT_TRUE(testsupport::waitUntil([&] { return server->watch()->aliveAmongMadeAfter(0) == 0; }, kBusyMs));
    }
}

namespace {

// A test of GStreamer's slow start-up, run in a child whose GStreamer has
// not started.
void runInAChild(const char* test)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ALARMCLOCK_TEST_SLOW_START_UP"), QStringLiteral("1"));
    const testsupport::ChildTest run =
        testsupport::runChildTest(env, QStringLiteral("SoundRecoveryTest.") + QLatin1String(test), kBusyMs);
    EXPECT_TRUE(run.endedWell) << qPrintable(run.output);
    EXPECT_FALSE(run.output.contains(QStringLiteral("[  SKIPPED ]"))) << qPrintable(run.output);
}

} // namespace

// Run by the test below, in a child whose GStreamer has not started: its
// start-up takes long (as with a plugin that loads slowly). The opening
// that waits for it is not given up, for another that would wait as well;
// the sound is heard once it is done.
TEST(SoundRecoveryTest, DISABLED_WaitsForASlowStartUpInAChild)
{
    if (qgetenv("ALARMCLOCK_TEST_SLOW_START_UP").isEmpty())
        GTEST_SKIP() << "run by the test below, in a child process";
    Outputs outputs;
    auto gate = std::make_shared<QSemaphore>();
    platform::SoundOutputs::setStartUpHookForTests([gate] { gate->acquire(); });
    AudioPlayer::setSoundWatchesForTests(2000, 500, 500);
    AudioPlayer ring(silence());
    QStringList said;
    QObject::connect(&ring, &AudioPlayer::playbackFailed, &ring, [&](const QString& r) { said << r; });
    ring.setNumberOfLoops(-1);
    ASSERT_TRUE(ring.play());
    ASSERT_TRUE(testsupport::waitUntil([&] { return !said.isEmpty(); }, kBusyMs));
    EXPECT_EQ(said.join(QLatin1Char('\n')).toStdString(), "its sound did not start");
    EXPECT_EQ(AudioPlayer::stuckLoadCount(), 1);
    // Many times the time after which a held opening is given up.
    EXPECT_FALSE(testsupport::waitUntil([&] { return AudioPlayer::stuckLoadCount() > 1; }, 5000))
        << "another opening would wait as well";
    const int played = AudioPlayer::pipelinePlayCount();
    gate->release();
    EXPECT_TRUE(testsupport::waitUntil([&] { return AudioPlayer::pipelinePlayCount() > played; }, kBusyMs)) << "heard once started";
    ring.stop();
    platform::SoundOutputs::setStartUpHookForTests({});
    AudioPlayer::setSoundWatchesForTests(0, 0, 0);
}

// GStreamer's start-up takes long: it holds one sound thread, the sound
// says at once that it did not start, no other opening is made to wait on
// the same start-up, and the sound is heard once it is done.
TEST(SoundRecoveryTest, ASlowStartUpHoldsOneThreadAndTheSoundIsHeardOnceDone)
{
    runInAChild("DISABLED_WaitsForASlowStartUpInAChild");
}

// Run by the test below, in a child: the sound system's start, begun as the
// app launches, takes long, and the process ends meanwhile. The end waits
// for it only as long as it is given, and says that the process cannot end
// cleanly while it runs; once it is done, it can.
TEST(SoundRecoveryTest, DISABLED_EndsWhileTheStartUpRunsInAChild)
{
    if (qgetenv("ALARMCLOCK_TEST_SLOW_START_UP").isEmpty())
        GTEST_SKIP() << "run by the test below, in a child process";
    auto began = std::make_shared<QSemaphore>();
    auto gate = std::make_shared<QSemaphore>();
    platform::SoundOutputs::setStartUpHookForTests([began, gate] {
        began->release();
        gate->acquire();
    });
    AudioPlayer::prepareSoundSystem();
    ASSERT_TRUE(began->tryAcquire(1, kBusyMs)) << "it starts with no sound asked for";
    QElapsedTimer ending;
    ending.start();
    EXPECT_FALSE(AudioPlayer::stopAllForExit(500)) << "ended cleanly under the start-up";
    EXPECT_LT(ending.elapsed(), 30000);
    gate->release();
    EXPECT_TRUE(AudioPlayer::stopAllForExit(kBusyMs));
    platform::SoundOutputs::setStartUpHookForTests({});
}

// The process ends while the sound system's start, begun at launch, runs:
// it neither waits for good nor tears the libraries down under it.
TEST(SoundRecoveryTest, TheProcessEndsWhileTheSoundSystemStartsAndNotUnderIt)
{
    runInAChild("DISABLED_EndsWhileTheStartUpRunsInAChild");
}

// The sound player has ended (the process ends), and its thread still
// takes what it was sent before: an opening held until then comes back,
// its PulseAudio output never opened, and the player closes it. It starts
// no timer for that close: it is deleted from another thread once its own
// has ended, and a timer left running there cannot be stopped (Qt says so).
TEST(SoundRecoveryTest, AnEndedSoundPlayerStartsNoTimerForAnOpeningThatComesBackAfter)
{
    ASSERT_TRUE(platform::SoundOutputs::prepareGStreamer().isEmpty());
    const int others = pipelinesOfOthers();
    platform::sound::Opened back;
    QString why;
    ASSERT_TRUE(platform::sound::makePipeline(silence(), "pulsesink", 1.0, 0, std::make_shared<platform::sound::Mailbox>(), 1, 1,
                                              back.pipeline, &why))
        << why.toStdString();
    back.pipeline.pulse = platform::sound::onPulseAudio(back.pipeline.sink);
    ASSERT_TRUE(back.pipeline.pulse);
    QThread thread;
    auto* player = new platform::SoundRoom::Player;
    player->moveToThread(&thread);
    // Both sent before its thread runs: it ends, then the opening is back.
    QMetaObject::invokeMethod(player, [player] { player->endAll(); }, Qt::QueuedConnection);
    QMetaObject::invokeMethod(player, [player, back] { player->opened(1, 1, back); }, Qt::QueuedConnection);
    static QMutex lock;
    static QStringList said;
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
        QMutexLocker locked(&lock);
        said << text;
    });
    thread.start();
    const bool ended = thread.wait(kBusyMs);
    if (ended)
        delete player;
    qInstallMessageHandler(previous);
    ASSERT_TRUE(ended);
    {
        QMutexLocker locked(&lock);
        EXPECT_TRUE(said.filter(QStringLiteral("Timers cannot")).isEmpty()) << said.join(QLatin1Char('\n')).toStdString();
    }
    EXPECT_TRUE(testsupport::waitUntil([&] { return AudioPlayer::liveBackendCount() <= others; })) << "the opening's pipeline is closed";
}

} // namespace soundrecovery
