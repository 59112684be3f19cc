#include "platform/foundation/LocalNotification.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/Resources.h"
#include "platform/media/AudioPlayer.h"
#include "platform/media/LocalNotificationStore.h"
#include "platform/media/MusicPlayer.h"
#include "platform/media/SoundOutputs.h"

#include "tests/common/PrivatePulse.h"
#include "tests/common/SoundFixtures.h"
#include "tests/common/StuckSoundLoads.h"
#include "tests/common/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSemaphore>
#include <QSet>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <gst/gst.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using platform::AudioPlayer;

namespace {

// One second long.
QString silence() { return platform::Resources::pathForResource(QStringLiteral("Silence"), QStringLiteral("wav")); }

// Pipelines of earlier tests still ending are let end first (within
// seconds); any that stay are counted apart.
int pipelinesOfOthers()
{
    testsupport::waitUntil([] { return AudioPlayer::liveBackendCount() == 0; }, 15000);
    return AudioPlayer::liveBackendCount();
}

using StuckLoads = testsupport::StuckSoundLoads;
using Outputs = testsupport::ScopedSoundOutputs;

const QStringList kDidNotStart{QStringLiteral("its sound did not start")};

// What a player said, as it said it.
struct Said {
    QStringList failures;
    int finished = 0;
    explicit Said(AudioPlayer& player)
    {
        QObject::connect(&player, &AudioPlayer::playbackFailed, &context, [this](const QString& r) { failures << r; });
        QObject::connect(&player, &AudioPlayer::finished, &context, [this] { ++finished; });
    }
    std::string text() const { return failures.join(QLatin1Char('\n')).toStdString(); }
    QObject context;
};

} // namespace

// The media stack exists only while a sound plays: a player prepared at
// launch (the silent loop, an alarm's sound) holds no pipeline until it
// plays, and gives it back when it stops.
TEST(AudioPlayerTest, MediaPipelineOnlyWhilePlaying)
{
    ASSERT_FALSE(silence().isEmpty());
    Outputs outputs;
    const int others = pipelinesOfOthers();
    const auto pipelines = [others] { return AudioPlayer::liveBackendCount() - others; };
    AudioPlayer player(silence());

    EXPECT_TRUE(player.prepareToPlay());
    EXPECT_LE(pipelines(), 0);

    player.setNumberOfLoops(-1);
    ASSERT_TRUE(player.play());
    EXPECT_TRUE(player.isPlaying());
    EXPECT_TRUE(testsupport::waitUntil([&] { return pipelines() >= 1; }));

    player.stop();
    EXPECT_FALSE(player.isPlaying());
    EXPECT_TRUE(testsupport::waitUntil([&] { return pipelines() <= 0; }));

    // And again: a stopped player plays as before.
    ASSERT_TRUE(player.play());
    EXPECT_TRUE(testsupport::waitUntil([&] { return pipelines() >= 1; }));
    EXPECT_EQ(player.numberOfLoops(), -1);
    player.stop();
}

// A sound goes to the machine's sound server (here the tests' own): the
// server makes a stream for it, and the stream goes when it is stopped.
TEST(AudioPlayerTest, ASoundIsHeardByTheServerAndItsStreamGoesWhenStopped)
{
    const int others = pipelinesOfOthers();
    testsupport::HeardStreams server;
    if (!server.watching())
        GTEST_SKIP() << testsupport::withoutPrivatePulse();
    ASSERT_TRUE(testsupport::waitUntil([&] { return server.now() == 0; })) << "an earlier test's stream stays";
    AudioPlayer player(silence());
    Said said(player);
    player.setNumberOfLoops(-1);
    ASSERT_TRUE(player.play());
    // PulseAudio's output asks the server what it takes with a stream of
    // its own first.
    EXPECT_TRUE(testsupport::waitUntil([&] { return server.everMade() >= 1 && server.now() == 1; })) << said.text();
    player.stop();
    EXPECT_TRUE(testsupport::waitUntil([&] { return server.now() == 0; }));
    EXPECT_TRUE(testsupport::waitUntil([&] { return AudioPlayer::liveBackendCount() <= others; }));
    EXPECT_TRUE(said.failures.isEmpty()) << said.text();
}

namespace {

// The clients connected to the tests' sound server now, but its tools'.
QStringList soundClients()
{
    const QByteArray list = testsupport::PulseStreams::pactl(QString::fromLocal8Bit(qgetenv("PULSE_SERVER")),
                                                             {QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("clients")}, 30000)
                                .value_or(QByteArray());
    QStringList clients;
    for (const QByteArray& line : list.split('\n'))
        if (!line.trimmed().isEmpty() && !line.endsWith("pactl"))
            clients << QString::fromUtf8(line);
    return clients;
}

} // namespace

// Sounds in a row (a ring and its notification's, a list of sounds tried)
// share one connection to the sound server: none connects afresh, or
// starts the client's thread afresh, which a loaded machine may take
// seconds to run.
TEST(AudioPlayerTest, SoundsInARowShareOneConnectionToTheServer)
{
    Outputs outputs;
    if (!testsupport::HeardStreams().watching())
        GTEST_SKIP() << testsupport::withoutPrivatePulse();
    QStringList first;
    for (int sound = 0; sound < 3; ++sound) {
        SCOPED_TRACE(sound);
        AudioPlayer player(silence());
        Said said(player);
        ASSERT_TRUE(player.play());
        ASSERT_TRUE(testsupport::waitUntil([&] { return said.finished > 0 || !said.failures.isEmpty(); })) << said.text();
        const QStringList clients = soundClients();
        EXPECT_EQ(clients.size(), 1) << clients.join(QLatin1Char('\n')).toStdString();
        if (sound == 0)
            first = clients;
        EXPECT_EQ(clients, first) << "the same connection";
    }
}

// A finite loop count plays the sound that many more times, then says it
// has finished, once; an endless one plays on.
TEST(AudioPlayerTest, AFiniteLoopCountPlaysItsTimesThenSaysFinished)
{
    Outputs outputs;
    for (const int loops : {0, 2}) {
        SCOPED_TRACE(loops);
        AudioPlayer player(silence());
        Said said(player);
        player.setNumberOfLoops(loops);
        QElapsedTimer clock;
        clock.start();
        ASSERT_TRUE(player.play());
        ASSERT_TRUE(testsupport::waitUntil([&] { return said.finished > 0 || !said.failures.isEmpty(); })) << said.text();
        EXPECT_GE(clock.elapsed(), (loops + 1) * 900) << "played " << loops + 1 << " times, a second each";
        testsupport::flushEvents(); // what the sound threads told before it
        EXPECT_EQ(said.finished, 1);
        EXPECT_TRUE(said.failures.isEmpty()) << said.text();
        EXPECT_FALSE(player.isPlaying());
    }
    AudioPlayer endless(silence());
    Said said(endless);
    endless.setNumberOfLoops(-1);
    const int played = AudioPlayer::pipelinePlayCount();
    ASSERT_TRUE(endless.play());
    ASSERT_TRUE(testsupport::waitUntil([&] { return AudioPlayer::pipelinePlayCount() > played; }));
    EXPECT_FALSE(testsupport::waitUntil([&] { return said.finished > 0; }, 2500));
    EXPECT_TRUE(endless.isPlaying());
    endless.stop();
}

// A night of rings, snoozes and previews: every sound is stopped and its
// player dropped, at once (before its pipeline runs) or once it plays.
// Each pipeline and its threads go; none piles up.
TEST(AudioPlayerTest, ManyRingsInARowLeaveNoPipelineBehind)
{
    Outputs outputs;
    const int others = pipelinesOfOthers();
    {
        // The sound thread, the output kept open and GStreamer's own
        // threads, made once with the first sound heard, are not counted.
        const int played = AudioPlayer::pipelinePlayCount();
        AudioPlayer first(silence());
        Said said(first);
        ASSERT_TRUE(first.play());
        ASSERT_TRUE(testsupport::waitUntil([&] { return AudioPlayer::pipelinePlayCount() > played; })) << said.text();
    }
    ASSERT_TRUE(testsupport::waitUntil([&] { return AudioPlayer::liveBackendCount() <= others; }));
    const int before = testsupport::threadCount();
    for (int ring = 0; ring < 24; ++ring) {
        SCOPED_TRACE(ring);
        const int played = AudioPlayer::pipelinePlayCount();
        auto player = std::make_unique<AudioPlayer>(silence());
        Said said(*player);
        player->setNumberOfLoops(-1);
        ASSERT_TRUE(player->play());
        if (ring % 3 == 1) {
            // Heard: its pipeline and its threads are up.
            ASSERT_TRUE(testsupport::waitUntil([&] { return AudioPlayer::pipelinePlayCount() > played; })) << said.text();
        }
        if (ring % 3 != 2)
            player->stop();
        player.reset(); // the rest dropped while they play
    }
    EXPECT_TRUE(testsupport::waitUntil([&] { return AudioPlayer::liveBackendCount() <= others; }))
        << AudioPlayer::liveBackendCount() - others << " pipelines left";
    EXPECT_TRUE(testsupport::waitUntil([&] { return testsupport::threadCount() <= before; }))
        << testsupport::threadCount() << " threads, " << before << " before the rings";
}

// play() twice and stop() before the sound's pipeline runs, with another
// sound's opening held or none: nothing crashes, the sound is opened once
// at most (it may be on its way before it is stopped), never heard, and
// leaves no pipeline.
TEST(AudioPlayerTest, PlayPlayStopBeforeThePipelineRunsEndsQuietly)
{
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held ? "another's opening held" : "none held");
        // The openings counted are on an output of this case's own: the
        // first case's sound may be taken before it is stopped, and still be
        // opening as the next case begins.
        const QByteArray output = held ? QByteArrayLiteral("autoaudiosink") : QByteArrayLiteral("pulsesink");
        Outputs outputs({output});
        const int others = pipelinesOfOthers();
        std::optional<StuckLoads> loads;
        std::optional<AudioPlayer> holder;
        if (held) {
            loads.emplace(1, 0, 0, output);
            holder.emplace(silence());
            holder->setNumberOfLoops(-1);
            ASSERT_TRUE(holder->play());
            ASSERT_TRUE(testsupport::waitUntil([&] { return loads->loads() == 1; })) << loads->loads() << " openings";
        }
        const int played = AudioPlayer::pipelinePlayCount();
        {
            AudioPlayer player(silence());
            player.setNumberOfLoops(-1);
            ASSERT_TRUE(player.play());
            ASSERT_TRUE(player.play());
            player.stop();
            EXPECT_FALSE(player.isPlaying());
        }
        if (held) {
            loads->letGo();
            ASSERT_TRUE(testsupport::waitUntil([&] { return AudioPlayer::pipelinePlayCount() > played; })) << "the holder plays";
            holder.reset();
        }
        EXPECT_TRUE(testsupport::waitUntil([&] { return AudioPlayer::liveBackendCount() <= others; }));
        if (held) {
            EXPECT_LE(loads->loads(), 2) << "played twice, opened once at most";
            EXPECT_EQ(AudioPlayer::pipelinePlayCount(), played + 1) << "only the holder heard";
        }
    }
}

// An output that does not open (a server that never answers holds the
// sound thread in it): play() comes back at once, the sound says within
// seconds that it did not start, and it is heard once the output opens.
TEST(AudioPlayerTest, ASoundWhoseOutputDoesNotOpenSaysItDidNotStartAndIsHeardOnceItOpens)
{
    Outputs outputs;
    const int others = pipelinesOfOthers();
    const int played = AudioPlayer::pipelinePlayCount();
    StuckLoads loads(1);
    AudioPlayer player(silence());
    Said said(player);
    player.setNumberOfLoops(-1);
    ASSERT_TRUE(player.play());
    ASSERT_TRUE(testsupport::waitUntil([&] { return !said.failures.isEmpty(); }));
    EXPECT_EQ(said.failures, kDidNotStart);
    EXPECT_TRUE(player.isPlaying());
    EXPECT_EQ(AudioPlayer::stuckLoadCount(), 1);

    loads.letGo();
    EXPECT_TRUE(testsupport::waitUntil([&] { return AudioPlayer::pipelinePlayCount() > played; })) << "heard once open";
    EXPECT_EQ(AudioPlayer::stuckLoadCount(), 0);
    player.stop();
    EXPECT_TRUE(testsupport::waitUntil([&] { return AudioPlayer::liveBackendCount() <= others; }));
    EXPECT_EQ(said.failures, kDidNotStart) << "said once";
}

// A sound stopped, paused or dropped while its output is held stays silent
// when the output opens after all. Its pipeline is counted until it is
// really gone, once the held call has come back.
TEST(AudioPlayerTest, ASoundEndedWhileItsOutputIsHeldStaysSilent)
{
    Outputs outputs;
    const std::pair<const char*, std::function<void(std::unique_ptr<AudioPlayer>&)>> ends[] = {
        {"stopped", [](std::unique_ptr<AudioPlayer>& p) { p->stop(); }},
        {"paused", [](std::unique_ptr<AudioPlayer>& p) { p->pause(); }},
        {"dropped", [](std::unique_ptr<AudioPlayer>& p) { p.reset(); }},
    };
    for (const auto& [what, end] : ends) {
        SCOPED_TRACE(what);
        const int others = pipelinesOfOthers();
        const int played = AudioPlayer::pipelinePlayCount();
        StuckLoads loads(1);
        auto player = std::make_unique<AudioPlayer>(silence());
        player->setNumberOfLoops(-1);
        ASSERT_TRUE(player->play());
        ASSERT_TRUE(testsupport::waitUntil([&] { return loads.loads() == 1; }));
        end(player);
        testsupport::flushEvents();
        EXPECT_EQ(AudioPlayer::liveBackendCount() - others, 1) << "its pipeline is still there, held";
        loads.letGo();
        EXPECT_TRUE(testsupport::waitUntil([&] { return AudioPlayer::liveBackendCount() <= others; })) << "it ends once free";
        EXPECT_EQ(AudioPlayer::pipelinePlayCount(), played) << "never set playing";
    }
}

// Two sounds' outputs held for good, one after the other (as behind a lock
// that is never let go): each opening held is given up, the ring's only
// output with it, and it tries again, and again, until it is heard; a later
// ring is heard at once. Once the held calls come back, nothing is held.
TEST(AudioPlayerTest, TwoStuckSoundsLeaveTheNextTryHeard)
{
    Outputs outputs;
    const int others = pipelinesOfOthers();
    const int played = AudioPlayer::pipelinePlayCount();
    StuckLoads loads(2, 1000);
    AudioPlayer ring(silence());
    Said said(ring);
    ring.setNumberOfLoops(-1);
    ASSERT_TRUE(ring.play());
    ASSERT_TRUE(testsupport::waitUntil([&] { return AudioPlayer::pipelinePlayCount() > played; })) << said.text();
    EXPECT_EQ(loads.loads(), 3) << "held twice, heard the third time";
    // Said once: that it did not start, or that its server does not answer
    // (its output given up), whichever came first.
    EXPECT_EQ(said.failures.size(), 1) << said.text();

    AudioPlayer later(silence());
    Said saidLater(later);
    later.setNumberOfLoops(-1);
    ASSERT_TRUE(later.play());
    EXPECT_TRUE(testsupport::waitUntil([&] { return AudioPlayer::pipelinePlayCount() > played + 1; }));
    testsupport::flushEvents();
    EXPECT_TRUE(saidLater.failures.isEmpty()) << saidLater.text();

    loads.letGo();
    ring.stop();
    later.stop();
    EXPECT_TRUE(testsupport::waitUntil([&] { return AudioPlayer::liveBackendCount() <= others; }));
    EXPECT_EQ(AudioPlayer::pipelinePlayCount(), played + 2) << "the held ones never played";
    EXPECT_TRUE(testsupport::waitUntil([] { return AudioPlayer::stuckLoadCount() == 0; }));
}

// Sounds asked for while their output's openings are held for good (a
// server that never answers, a lock never let go), however fast they come: a
// few of them open there at a time, each holding a thread and a few files,
// and the rest wait for room, holding none; rings open beside a few more,
// and beyond them make a few tries of their own, all rings together (once
// the room is found held). Running down the sounds list (each preview
// stopped as the next is asked) costs no more. A ring on another output is
// heard at once all the while.
TEST(AudioPlayerTest, SoundsAskedWhileTheirOutputHoldsCostAFewThreadsAtAnyPace)
{
    // Openings under way on one output at most: for other sounds, and for
    // rings with their tries beyond those.
    constexpr int kOpenings = 8;
    constexpr int kRingOpenings = 12 + 9;
    constexpr int kAsked = 40;
    // A held opening's thread and its pipeline's few files; what else the
    // process may start meanwhile (none of it per sound).
    constexpr int kFilesEach = 4;
    constexpr int kAside = 4;
    struct Case {
        const char* what;
        bool rings;
        int apartMs;
        bool stopsTheOneBefore;
        int open;
    };
    const Case cases[] = {
        {"previews asked at once", false, 0, false, kOpenings},
        {"the sounds list run down, 25 a second", false, 40, true, kOpenings},
        {"rings asked at once", true, 0, false, kRingOpenings},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Outputs outputs;
        const int others = pipelinesOfOthers();
        ASSERT_TRUE(testsupport::waitUntil([] { return AudioPlayer::stuckLoadCount() == 0; }));
        const int threads = testsupport::threadCount();
        const int files = testsupport::descriptorCount();
        StuckLoads loads(1000, 0, 0, "pulsesink");
        std::vector<std::unique_ptr<AudioPlayer>> sounds;
        QElapsedTimer pace;
        pace.start();
        for (int i = 0; i < kAsked; ++i) {
            if (c.apartMs)
                testsupport::waitUntil([&] { return pace.elapsed() >= qint64(i) * c.apartMs; });
            if (c.stopsTheOneBefore && !sounds.empty())
                sounds.back()->stop();
            sounds.push_back(std::make_unique<AudioPlayer>(silence()));
            sounds.back()->setNumberOfLoops(c.rings ? -1 : 0);
            ASSERT_TRUE(sounds.back()->play());
        }
        EXPECT_TRUE(testsupport::waitUntil([&] { return loads.loads() >= c.open; })) << loads.loads();
        EXPECT_FALSE(testsupport::waitUntil([&] { return loads.loads() > c.open; }, 2000))
            << loads.loads() << " opening: the rest wait for room";
        EXPECT_LE(testsupport::threadCount(), threads + c.open + kAside) << threads << " threads before";
        EXPECT_LE(testsupport::descriptorCount(), files + c.open * kFilesEach + kAside) << files << " files before";

        platform::SoundOutputs::setProvider([] { return QList<QByteArray>{"fakesink"}; });
        const int played = AudioPlayer::pipelinePlayCount();
        AudioPlayer ring(silence());
        ring.setNumberOfLoops(-1);
        ASSERT_TRUE(ring.play());
        EXPECT_TRUE(testsupport::waitUntil([&] { return AudioPlayer::pipelinePlayCount() > played; }, 5000)) << "heard at once";
        ring.stop();

        loads.letGo();
        sounds.clear();
        EXPECT_TRUE(testsupport::waitUntil([&] { return AudioPlayer::liveBackendCount() <= others; }));
        EXPECT_TRUE(testsupport::waitUntil([] { return AudioPlayer::stuckLoadCount() == 0; }));
    }
}

// A sound server that stops answering holds the closes of the sounds
// stopped meanwhile, as it does their openings: running down the sounds list
// then holds a few of them, a thread each, and the previews after them wait
// for room, rather than leave a held close each.
TEST(AudioPlayerTest, PreviewsWhoseClosesAreHeldHoldAFew)
{
    constexpr int kRoom = 8; // openings and closes under way on one output
    constexpr int kAsked = 40;
    constexpr int kApartMs = 40;
    Outputs outputs;
    const int others = pipelinesOfOthers();
    ASSERT_TRUE(testsupport::waitUntil([] { return AudioPlayer::stuckLoadCount() == 0; }));
    testsupport::StuckSoundCloses closes(1000, "pulsesink");
    std::vector<std::unique_ptr<AudioPlayer>> sounds;
    QElapsedTimer pace;
    pace.start();
    for (int i = 0; i < kAsked; ++i) {
        testsupport::waitUntil([&] { return pace.elapsed() >= qint64(i) * kApartMs; });
        if (!sounds.empty())
            sounds.back()->stop();
        sounds.push_back(std::make_unique<AudioPlayer>(silence()));
        ASSERT_TRUE(sounds.back()->play());
    }
    EXPECT_TRUE(testsupport::waitUntil([&] { return closes.calls() == kRoom; })) << closes.calls();
    EXPECT_FALSE(testsupport::waitUntil([&] { return closes.calls() > kRoom; }, 2000)) << closes.calls() << " closes held";
    EXPECT_LE(AudioPlayer::soundThreadsInCalls(), kRoom + 1) << "a thread each, and the last preview's opening";
    closes.letGo();
    sounds.clear();
    EXPECT_TRUE(testsupport::waitUntil([&] { return AudioPlayer::liveBackendCount() <= others; }));
}

namespace {

// An output that waits for its first buffer like any output and refuses it
// without a word, as PulseAudio's does when its server is killed under it:
// the element that fed it says the stream stopped.
struct RefusingSink {
    GstElement parent;
};
struct RefusingSinkClass {
    GstElementClass parent;
};
G_DEFINE_TYPE(RefusingSink, refusing_sink, GST_TYPE_ELEMENT)

GstStaticPadTemplate refusingSinkPad = GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS_ANY);

void refusing_sink_class_init(RefusingSinkClass* c)
{
    gst_element_class_add_static_pad_template(GST_ELEMENT_CLASS(c), &refusingSinkPad);
    gst_element_class_set_static_metadata(GST_ELEMENT_CLASS(c), "Refusing sink", "Sink/Audio", "Refuses what it is given", "tests");
    GST_ELEMENT_CLASS(c)->change_state = [](GstElement* e, GstStateChange change) {
        const GstStateChangeReturn done = GST_ELEMENT_CLASS(refusing_sink_parent_class)->change_state(e, change);
        if (change != GST_STATE_CHANGE_READY_TO_PAUSED || done == GST_STATE_CHANGE_FAILURE)
            return done;
        gst_element_post_message(e, gst_message_new_async_start(GST_OBJECT(e)));
        return GST_STATE_CHANGE_ASYNC;
    };
}

void refusing_sink_init(RefusingSink* sink)
{
    GstPad* pad = gst_pad_new_from_static_template(&refusingSinkPad, "sink");
    gst_pad_set_chain_function(pad, [](GstPad*, GstObject*, GstBuffer* buffer) {
        gst_buffer_unref(buffer);
        return GST_FLOW_ERROR;
    });
    gst_element_add_pad(GST_ELEMENT(sink), pad);
    GST_OBJECT_FLAG_SET(sink, GST_ELEMENT_FLAG_SINK);
}

// Its name among the outputs.
const QByteArray& refusingOutput()
{
    static const QByteArray name = [] {
        gst_init(nullptr, nullptr);
        gst_element_register(nullptr, "testrefusingsink", GST_RANK_NONE, refusing_sink_get_type());
        return QByteArrayLiteral("testrefusingsink");
    }();
    return name;
}

} // namespace

// A ring's output fails what it is given and says nothing (PulseAudio's,
// its server killed as the ring starts): the element that fed it says the
// stream stopped. That is the output's failure, not the file's: the ring
// moves on to the next output and is heard.
TEST(SoundOutputsTest, ARingWhoseOutputFailsItUnsaidMovesOnAndIsHeard)
{
    testsupport::HeardStreams server;
    if (!server.watching())
        GTEST_SKIP() << testsupport::withoutPrivatePulse();
    const int others = pipelinesOfOthers();
    ASSERT_TRUE(testsupport::waitUntil([&] { return server.now() == 0; })) << "an earlier stream stays";
    Outputs outputs({refusingOutput(), "pulsesink"});
    testsupport::ConsoleCapture console;
    AudioPlayer ring(silence());
    Said said(ring);
    ring.setNumberOfLoops(-1);
    ASSERT_TRUE(ring.play());
    EXPECT_TRUE(testsupport::waitUntil([&] { return server.now() == 1 || ring.failedOnItsFile(); }, testsupport::kBusyMs))
        << console.lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(ring.failedOnItsFile()) << said.text();
    ring.stop();
    EXPECT_TRUE(testsupport::waitUntil([&] { return server.now() == 0; }));
    EXPECT_TRUE(testsupport::waitUntil([&] { return AudioPlayer::liveBackendCount() <= others; }));
}

// An output that fails (none by that name, no device, no server) is moved
// past to the next; only when the last fails too is the sound unheard. A
// file that cannot be decoded, or went since its player was made, fails
// at once as the file's: trying every other output would only delay the
// next song. Each sound that fails says so in the log, each time: one bad
// file does not hide a later one, nor a failing output.
TEST(SoundOutputsTest, AFailingOutputIsMovedPastABadFileFailsAtOnceAndEachFailureIsLogged)
{
    QTemporaryDir dir;
    const QString undecodable = dir.filePath(QStringLiteral("song.m4a"));
    ASSERT_TRUE(testsupport::writeUndecodableSong(undecodable));
    const QString goes = dir.filePath(QStringLiteral("goes.wav"));
    const QString missing = dir.filePath(QStringLiteral("gone.wav"));
    const bool noOss = !QFile::exists(QStringLiteral("/dev/dsp"));
    const auto unheard = [](const QString& file) { return QStringLiteral("The sound \"%1\" cannot be heard: ").arg(file); };
    const auto unplayable = [](const QString& file) { return QStringLiteral("The sound file \"%1\" cannot be played: ").arg(file); };
    const struct Case {
        const char* what;
        QList<QByteArray> outputs;
        QString file;
        bool heard;
        bool fileAtFault;
        bool triedNext;
        QString logged; // empty: no failure
    } cases[] = {
        {"no such output, then PulseAudio", {"nosuchsink", "pulsesink"}, silence(), true, false, true, {}},
        {"no OSS device, then PulseAudio", {"osssink", "pulsesink"}, silence(), true, false, true, {}},
        {"an output that fails", {"nosuchsink"}, silence(), false, false, false, unheard(silence())},
        {"every output fails", {"nosuchsink", "osssink"}, silence(), false, false, true, unheard(silence())},
        {"no output", {}, silence(), false, false, false, unheard(silence()) + QStringLiteral("no sound output was found")},
        {"a file that cannot be decoded", {"pulsesink", "osssink"}, undecodable, false, true, false, unplayable(undecodable)},
        {"a file gone since", {"pulsesink", "osssink"}, goes, false, true, false, unplayable(goes)},
        {"no file", {"pulsesink"}, missing, false, false, false, unplayable(missing) + QStringLiteral("it is not there")},
    };
    for (int round = 0; round < 2; ++round) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << ", round " << round);
            if (c.outputs.contains("osssink") && !noOss)
                continue; // this machine has an OSS device
            if (c.file == goes) {
                ASSERT_TRUE(QFile::copy(silence(), goes));
            }
            Outputs outputs(c.outputs);
            testsupport::ConsoleCapture console;
            const int played = AudioPlayer::pipelinePlayCount();
            AudioPlayer player(c.file);
            Said said(player);
            player.setNumberOfLoops(-1);
            if (c.file == goes)
                QFile::remove(goes);
            const bool starts = c.file != missing;
            ASSERT_EQ(player.play(), starts);
            if (starts) {
                ASSERT_TRUE(testsupport::waitUntil([&] { return AudioPlayer::pipelinePlayCount() > played || !said.failures.isEmpty(); }));
            }
            testsupport::flushEvents(); // what the sound threads told before it
            const std::string log = console.lines().join(QLatin1Char('\n')).toStdString();
            EXPECT_EQ(AudioPlayer::pipelinePlayCount() > played, c.heard);
            EXPECT_EQ(said.failures.size(), starts && !c.heard ? 1 : 0) << said.text();
            EXPECT_EQ(player.failedOnItsFile(), c.fileAtFault);
            EXPECT_EQ(console.contains(QStringLiteral("trying the next one")), c.triedNext) << log;
            if (c.logged.isEmpty()) {
                EXPECT_FALSE(console.contains(unheard(c.file)) || console.contains(unplayable(c.file))) << log;
            } else {
                EXPECT_TRUE(console.contains(c.logged)) << log;
            }
            EXPECT_EQ(player.isPlaying(), starts) << "it keeps its state until stopped";
            player.stop();
        }
    }
}

namespace {

using platform::MusicPlayer;

// A queue of songs, each a copy of the same sound under its own id: seven
// seconds long, so that no song ends by itself while a test skips through.
platform::MediaItemCollection songs(int count)
{
    const QString lullaby = platform::Resources::pathForResource(QStringLiteral("Lullaby"), QStringLiteral("wav"));
    platform::MediaItemCollection queue;
    for (int i = 0; i < count; ++i)
        queue.items << platform::MediaItem{quint64(100 + i), lullaby, QStringLiteral("Song %1").arg(i), QString()};
    return queue;
}

class MusicPlayerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        player.stop();
        player.setRepeatMode(MusicPlayer::RepeatMode::None);
        player.setShuffleMode(MusicPlayer::ShuffleMode::Off);
    }
    void TearDown() override { player.stop(); }
    MusicPlayer& player = MusicPlayer::applicationMusicPlayer();
    Outputs outputs;
};

} // namespace

// Songs played one after the other, skipped before they play or once they
// play: each song's pipeline goes as the next comes, and none is left
// once the music stops.
TEST_F(MusicPlayerTest, SongsPlayedInARowLeaveNoPipelineBehind)
{
    const int others = pipelinesOfOthers();
    const auto pipelines = [others] { return AudioPlayer::liveBackendCount() - others; };
    {
        // The output kept open and GStreamer's own threads, made once with
        // the first song heard, are not counted.
        const int played = AudioPlayer::pipelinePlayCount();
        player.setQueueWithItemCollection(songs(1));
        player.play();
        ASSERT_TRUE(testsupport::waitUntil([&] { return AudioPlayer::pipelinePlayCount() > played; }));
        player.stop();
    }
    ASSERT_TRUE(testsupport::waitUntil([&] { return pipelines() <= 0; }));
    const int before = testsupport::threadCount();

    player.setRepeatMode(MusicPlayer::RepeatMode::All);
    player.setQueueWithItemCollection(songs(3));
    int played = AudioPlayer::pipelinePlayCount();
    player.play();
    EXPECT_TRUE(testsupport::waitUntil([&] { return pipelines() >= 1; })) << "a song plays on a pipeline of its own";
    for (int skip = 0; skip < 18; ++skip) {
        SCOPED_TRACE(skip);
        if (skip % 3 == 1) {
            // Heard: its pipeline and its threads are up.
            ASSERT_TRUE(testsupport::waitUntil([&] { return AudioPlayer::pipelinePlayCount() > played; }));
        }
        played = AudioPlayer::pipelinePlayCount();
        player.skipToNextItem();
        ASSERT_TRUE(player.nowPlayingItem());
        EXPECT_EQ(player.nowPlayingItem()->persistentID, quint64(100 + (skip + 1) % 3));
    }
    EXPECT_EQ(player.playbackState(), MusicPlayer::PlaybackState::Playing);
    player.stop();
    EXPECT_TRUE(testsupport::waitUntil([&] { return pipelines() <= 0; }))
        << pipelines() << " pipelines left";
    EXPECT_TRUE(testsupport::waitUntil([&] { return testsupport::threadCount() <= before; }))
        << testsupport::threadCount() << " threads, " << before << " before the songs";
}

// A song whose output does not open holds neither the caller nor the ring:
// play() comes back at once, and once the song is overdue the music says it
// cannot be heard (the ring then shows it is silent), once.
TEST_F(MusicPlayerTest, ASongThatDoesNotStartHoldsNeitherTheCallerNorTheRing)
{
    const int others = pipelinesOfOthers();
    player.setRepeatMode(MusicPlayer::RepeatMode::All);
    StuckLoads loads(1);
    QStringList failures;
    const auto failed = QObject::connect(&player, &MusicPlayer::playbackFailed, [&](const QString& reason) { failures << reason; });
    player.setQueueWithItemCollection(songs(2));
    player.play(); // comes back while its output is held
    EXPECT_EQ(player.playbackState(), MusicPlayer::PlaybackState::Playing);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !failures.isEmpty(); }));
    testsupport::flushEvents(); // what the sound threads told before it
    EXPECT_EQ(failures, kDidNotStart);
    EXPECT_EQ(player.playbackState(), MusicPlayer::PlaybackState::Playing);
    EXPECT_EQ(player.nowPlayingItem()->persistentID, quint64(100)) << "no song came to an end";

    loads.letGo();
    player.stop();
    EXPECT_TRUE(testsupport::waitUntil([&] { return AudioPlayer::liveBackendCount() <= others; })) << "the held one ends once free";
    EXPECT_EQ(failures, kDidNotStart);
    QObject::disconnect(failed);
}

// Music paused before its song plays (perhaps held) lets that song's sound
// go, and starts the song afresh when played again.
TEST_F(MusicPlayerTest, MusicPausedBeforeItsSongPlaysStartsItAfresh)
{
    const int others = pipelinesOfOthers();
    const auto pipelines = [others] { return AudioPlayer::liveBackendCount() - others; };
    StuckLoads loads(1);
    player.setQueueWithItemCollection(songs(2));
    player.play();
    ASSERT_TRUE(testsupport::waitUntil([&] { return loads.loads() == 1; }));
    player.pause();
    EXPECT_EQ(player.playbackState(), MusicPlayer::PlaybackState::Paused);
    loads.letGo();
    EXPECT_TRUE(testsupport::waitUntil([&] { return pipelines() <= 0; })) << "not kept for a pause";

    player.play();
    EXPECT_EQ(player.playbackState(), MusicPlayer::PlaybackState::Playing);
    EXPECT_EQ(player.nowPlayingItem()->persistentID, quint64(100));
    EXPECT_TRUE(testsupport::waitUntil([&] { return loads.loads() == 2; })) << "opened again";
    EXPECT_TRUE(testsupport::waitUntil([&] { return pipelines() >= 1; }));
    player.stop();
    EXPECT_TRUE(testsupport::waitUntil([&] { return pipelines() <= 0; }));
}

namespace {

// Songs in a folder of their own, each one as a case needs it. A song that
// is gone or a folder was a playable file when the queue was made.
enum class Song { Playable, Gone, Folder, Undecodable };

class SongFolder {
public:
    platform::MediaItemCollection queue(const QList<Song>& songs)
    {
        platform::MediaItemCollection queue;
        for (int i = 0; i < songs.size(); ++i) {
            const QString title = QStringLiteral("Song %1").arg(i);
            QString path = dir_.filePath(title + QStringLiteral(".wav"));
            switch (songs.at(i)) {
            case Song::Playable:
                QFile::copy(silence(), path);
                break;
            case Song::Gone:
                break;
            case Song::Folder:
                QDir(dir_.path()).mkdir(title + QStringLiteral(".wav"));
                break;
            case Song::Undecodable:
                path = dir_.filePath(title + QStringLiteral(".m4a"));
                testsupport::writeUndecodableSong(path);
                break;
            }
            queue.items << platform::MediaItem{quint64(100 + i), path, title, QString()};
        }
        return queue;
    }

private:
    QTemporaryDir dir_;
};

// What the music player said, and where it was then.
struct Heard {
    QStringList failures;
    int noPlayableSong = 0;
    void listen(MusicPlayer& player, QObject* context)
    {
        QObject::connect(&player, &MusicPlayer::playbackFailed, context, [this](const QString& r) { failures << r; });
        QObject::connect(&player, &MusicPlayer::noPlayableSong, context, [this] { ++noPlayableSong; });
    }
};

quint64 nowPlayingID(const MusicPlayer& player)
{
    const auto item = player.nowPlayingItem();
    return item ? item->persistentID : 0;
}

} // namespace

// A song that cannot be played (gone since the queue was made, a folder in
// its place, or a file that cannot be decoded) is logged with the reason
// and passed over: the next song plays, also when the bad one comes later
// in the queue (here reached by a skip, as at a song's end).
TEST_F(MusicPlayerTest, ASongThatCannotBePlayedIsPassedOverForTheNext)
{
    player.setRepeatMode(MusicPlayer::RepeatMode::All);
    struct Case {
        const char* what;
        QList<Song> songs;
        int skips;
        quint64 plays;
        QString logged;
    } cases[] = {
        {"the first song gone", {Song::Gone, Song::Playable}, 0, 101, QStringLiteral("\"Song 0\" cannot be played: its file is gone")},
        {"a folder in its place", {Song::Folder, Song::Playable}, 0, 101,
         QStringLiteral("\"Song 0\" cannot be played: it is not a file")},
        {"a song that cannot be decoded", {Song::Undecodable, Song::Playable}, 0, 101,
         QStringLiteral("\"Song 0\" cannot be played: ")},
        {"a later song gone", {Song::Playable, Song::Gone, Song::Playable}, 1, 102,
         QStringLiteral("\"Song 1\" cannot be played: its file is gone")},
        {"the last song gone, the queue starts over", {Song::Playable, Song::Undecodable}, 1, 100,
         QStringLiteral("\"Song 1\" cannot be played: ")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SongFolder folder;
        QObject context;
        Heard heard;
        heard.listen(player, &context);
        testsupport::ConsoleCapture console;
        player.setQueueWithItemCollection(folder.queue(c.songs));
        player.play();
        for (int i = 0; i < c.skips; ++i)
            player.skipToNextItem();
        EXPECT_TRUE(testsupport::waitUntil([&] {
            return nowPlayingID(player) == c.plays || !heard.failures.isEmpty() || heard.noPlayableSong;
        }));
        EXPECT_EQ(nowPlayingID(player), c.plays);
        EXPECT_EQ(player.playbackState(), MusicPlayer::PlaybackState::Playing);
        EXPECT_TRUE(console.contains(c.logged)) << console.lines().join(QLatin1Char('\n')).toStdString();
        testsupport::flushEvents(); // what the sound threads told before it
        EXPECT_TRUE(heard.failures.isEmpty()) << heard.failures.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(heard.noPlayableSong, 0);
        player.stop();
    }
}

// When no song of the queue can be played, the player stops and says so,
// once, instead of staying "playing" in silence; each song is logged with
// its reason. The failures may come at once or once a song has opened.
TEST_F(MusicPlayerTest, WhenNoSongCanBePlayedItStopsAndSaysSo)
{
    player.setRepeatMode(MusicPlayer::RepeatMode::All);
    player.setShuffleMode(MusicPlayer::ShuffleMode::Songs);
    const QList<QList<Song>> queues = {
        {Song::Gone, Song::Folder},
        {Song::Undecodable, Song::Gone, Song::Undecodable, Song::Folder},
    };
    for (const QList<Song>& songs : queues) {
        SCOPED_TRACE(songs.size());
        SongFolder folder;
        QObject context;
        Heard heard;
        heard.listen(player, &context);
        testsupport::ConsoleCapture console;
        player.setQueueWithItemCollection(folder.queue(songs));
        player.play();
        EXPECT_TRUE(testsupport::waitUntil([&] { return heard.noPlayableSong || !heard.failures.isEmpty(); }));
        testsupport::waitUntilQuiet();
        EXPECT_EQ(heard.noPlayableSong, 1);
        EXPECT_TRUE(heard.failures.isEmpty()) << heard.failures.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(player.playbackState(), MusicPlayer::PlaybackState::Stopped);
        for (int i = 0; i < songs.size(); ++i)
            EXPECT_TRUE(console.contains(QStringLiteral("\"Song %1\" cannot be played: ").arg(i))) << i;
    }
}

namespace {

// Plays a sound in a child copy of this program whose GStreamer has no
// plugins at all (as on a machine without gstreamer1.0-plugins-base); what
// it heard back is printed.
const char* const kChildVariable = "ALARMCLOCK_TEST_AUDIO_CHILD";

// Runs one test of this program in a child process with the environment
// given; returns what it printed, once it has ended well.
QString runChildTest(const QProcessEnvironment& env, const QString& test)
{
    const testsupport::ChildTest run = testsupport::runChildTest(env, QStringLiteral("AudioPlayerTest.") + test);
    EXPECT_TRUE(run.endedWell) << qPrintable(run.output);
    return run.output;
}

} // namespace

TEST(AudioPlayerTest, DISABLED_PlaysInAChildProcessAndSaysWhatFailed)
{
    if (qgetenv(kChildVariable).isEmpty())
        GTEST_SKIP() << "run by the test below, in a child process";
    AudioPlayer player(silence());
    QString failed;
    QObject::connect(&player, &AudioPlayer::playbackFailed, [&](const QString& reason) { failed = reason; });
    player.setNumberOfLoops(-1);
    ASSERT_TRUE(player.play());
    testsupport::waitUntil([&] { return !failed.isEmpty(); }, 5000);
    std::printf("playback failed: %s\n", qPrintable(failed));
    EXPECT_TRUE(player.isPlaying()) << "it keeps its state until stopped";
    player.stop();
}

// A GStreamer without the plugin that decodes files: each sound says so,
// as a missing output does, and nothing ends the process.
TEST(AudioPlayerTest, AGStreamerThatCannotDecodeSaysSoAndEndsNothing)
{
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("plugins")));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kChildVariable), QStringLiteral("1"));
    env.insert(QStringLiteral("GST_PLUGIN_SYSTEM_PATH_1_0"), dir.path() + QStringLiteral("/plugins"));
    env.insert(QStringLiteral("GST_PLUGIN_PATH_1_0"), dir.path() + QStringLiteral("/plugins"));
    env.insert(QStringLiteral("GST_REGISTRY_1_0"), dir.path() + QStringLiteral("/registry.bin"));
    const QString out = runChildTest(env, QStringLiteral("DISABLED_PlaysInAChildProcessAndSaysWhatFailed"));
    EXPECT_TRUE(out.contains(QStringLiteral("playback failed: sound files cannot be played on this computer"))) << qPrintable(out);
    EXPECT_TRUE(out.contains(QStringLiteral("cannot be heard: GStreamer cannot decode sound files"))) << qPrintable(out) << "in the log";
}

namespace {

const char* const kRestartChildVariable = "ALARMCLOCK_TEST_SERVER_RESTART_FOLDER";
const char* const kHeldCloseChildVariable = "ALARMCLOCK_TEST_SERVER_RESTART_HOLDS_CLOSE";
// The sound server restarts between each two of these sounds.
constexpr int kSoundsAroundRestarts = 3;

// Plays sounds to their end, one at a time, each once its sound server has
// started again since the one before (word of that comes as a file in
// `folder`): each is heard, or says what failed (said before it was heard).
// With `holdsClose`, each one's close is held past the restart after it, as
// a close on a server that went can be: it keeps its connection to the old
// server (PulseAudio's outputs share one), so a sound after a restart that
// is tried again on the connection it failed on fails again.
void playAroundRestarts(const QString& folder, bool holdsClose)
{
    Outputs outputs;
    // The close of each sound once heard, held until the end.
    struct HeldEnds {
        std::atomic<bool> armed{false};
        std::atomic<int> held{0};
        QSemaphore gate;
    };
    const auto ends = std::make_shared<HeldEnds>();
    if (holdsClose)
        AudioPlayer::setBeforeCloseHookForTests([ends](const QByteArray& output) {
            if (output != "pulsesink" || !ends->armed.exchange(false))
                return;
            ++ends->held;
            ends->gate.acquire();
        });
    for (int i = 0; i < kSoundsAroundRestarts; ++i) {
        if (i > 0)
            ASSERT_TRUE(testsupport::waitUntil([&] { return QFile::exists(folder + QStringLiteral("/restarted %1").arg(i)); }));
        const int played = AudioPlayer::pipelinePlayCount();
        {
            AudioPlayer sound(silence());
            Said said(sound);
            ASSERT_TRUE(sound.play());
            testsupport::waitUntil([&] { return AudioPlayer::pipelinePlayCount() > played || !said.failures.isEmpty(); });
            const bool heard = AudioPlayer::pipelinePlayCount() > played && said.failures.isEmpty();
            std::printf("sound %d %s\n", i, heard ? "heard" : qPrintable(said.text().c_str() + QStringLiteral(" (unheard)")));
            std::fflush(stdout);
            ASSERT_TRUE(heard);
            // Its voice waited for its tries before to close: the next close
            // there is its own.
            ends->armed = holdsClose;
            ASSERT_TRUE(testsupport::waitUntil([&] { return said.finished > 0; })) << "played to its end";
        }
        if (holdsClose)
            ASSERT_TRUE(testsupport::waitUntil([&] { return ends->held == i + 1; }));
        std::printf("sound %d played\n", i);
        std::fflush(stdout);
    }
    ends->gate.release(kSoundsAroundRestarts);
    AudioPlayer::setBeforeCloseHookForTests({});
}

} // namespace

TEST(AudioPlayerTest, DISABLED_PlaysAroundSoundServerRestartsInAChildProcess)
{
    const QString folder = QString::fromLocal8Bit(qgetenv(kRestartChildVariable));
    if (folder.isEmpty())
        GTEST_SKIP() << "run by the test below, in a child process";
    playAroundRestarts(folder, !qgetenv(kHeldCloseChildVariable).isEmpty());
}

// The sound server ends and starts again between sounds (a desktop's sound
// service restarted), twice: the next sound is heard on it each time, and
// says nothing before, also while something of the sounds before still
// holds the connections to the old servers (PulseAudio's outputs share one):
// a sound's try again after a failure there connects under a name the dead
// connections do not have.
TEST(AudioPlayerTest, ASoundAfterTheSoundServerRestartsIsHeard)
{
    for (const bool holdsClose : {false, true}) {
        SCOPED_TRACE(holdsClose ? "each sound's close held" : "each sound closed");
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("pulse"));
        auto server = std::make_unique<testsupport::PrivatePulse>(folder);
        if (!server->running())
            GTEST_SKIP() << "no PulseAudio here: " << server->failure().toStdString();
        QProcessEnvironment env = testsupport::childTestEnvironment(QProcessEnvironment::systemEnvironment());
        env.insert(QString::fromLatin1(kRestartChildVariable), dir.path());
        if (holdsClose)
            env.insert(QString::fromLatin1(kHeldCloseChildVariable), QStringLiteral("1"));
        env.insert(QStringLiteral("ALARMCLOCK_TEST_SOUND_SERVER"), server->server());
        QProcess child;
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    testsupport::childTestArguments(QStringLiteral("AudioPlayerTest.DISABLED_PlaysAroundSoundServerRestartsInAChildProcess")));
        QByteArray out;
        for (int i = 1; i < kSoundsAroundRestarts; ++i) {
            const QByteArray before = "sound " + QByteArray::number(i - 1) + " played";
            ASSERT_TRUE(testsupport::waitUntil([&] {
                out += child.readAll();
                return out.contains(before) || child.state() == QProcess::NotRunning;
            }, 60000));
            ASSERT_TRUE(out.contains(before)) << out.toStdString();
            server.reset();
            server = std::make_unique<testsupport::PrivatePulse>(folder);
            ASSERT_TRUE(server->running()) << server->failure().toStdString();
            QFile(dir.filePath(QStringLiteral("restarted %1").arg(i))).open(QIODevice::WriteOnly);
        }
        ASSERT_TRUE(child.waitForFinished(60000));
        out += child.readAll();
        for (int i = 1; i < kSoundsAroundRestarts; ++i)
            EXPECT_TRUE(out.contains("sound " + QByteArray::number(i) + " heard")) << out.toStdString();
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << out.toStdString();
        EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
    }
}

namespace {

// The environment of a notifier that plays sounds: as this program's (the
// tests' own sound server), and no desktop to show notifications on.
QProcessEnvironment notifierEnvironment(const QString& dir)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=%1/no-bus").arg(dir));
    return env;
}

// A notification due now in the data directory: a notifier started on it
// plays its sound at once.
void leaveNotificationDueNow(const QString& dir)
{
    platform::Paths::setDataDirectory(dir);
    {
        platform::LocalNotificationStore store;
        platform::LocalNotification n;
        n.fireDate = QDateTime::currentDateTime().addSecs(-1);
        n.alertBody = QStringLiteral("Wake up");
        n.soundName = QStringLiteral("Classic.wav");
        store.scheduleLocalNotification(n);
        store.synchronize();
    }
    platform::Paths::setDataDirectory(QString());
}

} // namespace

// The notifier plays a due notification's sound as it starts, and is ended
// (a real SIGTERM) a few milliseconds later, while the sound thread still
// opens its output; or it ends by itself once its sound has played.
// Either way the process ends cleanly, every time.
TEST(AudioPlayerTest, AProcessEndedAsItsSoundStartsEndsCleanly)
{
    const QString app = testsupport::appProgram();
    ASSERT_FALSE(app.isEmpty()) << "ALARMCLOCK_APP names the app";
    for (int run = 0; run < 30; ++run) {
        SCOPED_TRACE(run);
        QTemporaryDir dir;
        leaveNotificationDueNow(dir.path());
        QProcess notifier;
        notifier.setProcessEnvironment(notifierEnvironment(dir.path()));
        notifier.setProcessChannelMode(QProcess::MergedChannels);
        notifier.start(app, {QStringLiteral("--notifier"), QStringLiteral("--data-dir"), dir.path()});
        ASSERT_TRUE(notifier.waitForStarted(30000));
        QByteArray out;
        while (!out.contains("sound playing") && notifier.state() == QProcess::Running && notifier.waitForReadyRead(30000))
            out += notifier.readAll();
        ASSERT_TRUE(out.contains("sound playing")) << out.toStdString();
        QThread::msleep(5);
        if (const qint64 pid = notifier.processId(); pid > 0) // not yet reaped, even if it has ended
            ::kill(pid_t(pid), SIGTERM);
        ASSERT_TRUE(notifier.waitForFinished(30000));
        out += notifier.readAll();
        EXPECT_EQ(notifier.exitStatus(), QProcess::NormalExit) << out.toStdString();
        EXPECT_EQ(notifier.exitCode(), 0) << out.toStdString();
    }
}

// GStreamer's ORC writes the code it makes as a file in the runtime folder
// and runs it from there: in a full folder that was a SIGBUS as the first
// sound started, and the notifier's ring, like the app's, died with it.
// With the runtime folder on a full file system of its own, the notifier's
// ring is heard (or says it is not), and the process lives to its end.
TEST(AudioPlayerTest, ARingWithAFullRuntimeFolderIsHeardOrSaysSoAndTheProcessLives)
{
    const QString app = testsupport::appProgram();
    ASSERT_FALSE(app.isEmpty()) << "ALARMCLOCK_APP names the app";
    testsupport::HeardStreams server;
    QTemporaryDir dir;
    leaveNotificationDueNow(dir.path());
    const QString runtime = dir.filePath(QStringLiteral("runtime"));
    ASSERT_TRUE(QDir().mkpath(runtime));
    QProcessEnvironment env = notifierEnvironment(dir.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.remove(QStringLiteral("ORC_CODE")); // what this program set for itself: the app sees to its own
    // A small file system of its own on the runtime folder, filled to the
    // last block (in a mount namespace of its own: nothing else sees it).
    const QString script = QStringLiteral(
        "mount -t tmpfs -o size=64k none \"$1\" || exit 97\n"
        "cat /dev/zero > \"$1/filler\" 2>/dev/null\n"
        "[ \"$(df --output=avail \"$1\" | tail -1 | tr -d ' ')\" = 0 ] || exit 98\n"
        "shift; exec \"$@\"");
    QProcess notifier;
    notifier.setProcessEnvironment(env);
    notifier.setProcessChannelMode(QProcess::MergedChannels);
    notifier.start(QStringLiteral("unshare"), {QStringLiteral("-rm"), QStringLiteral("sh"), QStringLiteral("-c"), script,
                                               QStringLiteral("sh"), runtime, app, QStringLiteral("--notifier"),
                                               QStringLiteral("--data-dir"), dir.path()});
    ASSERT_TRUE(notifier.waitForStarted(30000));
    ASSERT_TRUE(notifier.waitForFinished(60000));
    const QByteArray out = notifier.readAll();
    if (notifier.exitStatus() == QProcess::NormalExit && notifier.exitCode() != 0 && !out.contains("Notifier"))
        GTEST_SKIP() << "no mount namespace of its own here (exit " << notifier.exitCode() << "): " << out.toStdString();
    EXPECT_EQ(notifier.exitStatus(), QProcess::NormalExit) << out.toStdString();
    EXPECT_EQ(notifier.exitCode(), 0) << out.toStdString();
    const bool heard = server.everMade() > 0;
    EXPECT_TRUE(heard || out.contains("cannot be heard")) << out.toStdString();
}

namespace {

// What JACK keeps in shared memory (its locks among it), by path.
QStringList jackFilesInSharedMemory()
{
    QStringList files;
    QDir shm(QStringLiteral("/dev/shm"));
    for (const QFileInfo& entry : shm.entryInfoList({QStringLiteral("jack*")}, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System)) {
        files << entry.filePath();
        if (entry.isDir())
            for (const QString& inside : QDir(entry.filePath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System))
                files << entry.filePath() + QLatin1Char('/') + inside;
    }
    return files;
}

QByteArray localSockets()
{
    QFile f(QStringLiteral("/proc/net/unix"));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

const char* const kOutputChildVariable = "ALARMCLOCK_TEST_AUDIO_OUTPUT_CHILD";

} // namespace

TEST(AudioPlayerTest, DISABLED_PlaysWithGStreamersOwnChoiceOfOutputInAChildProcess)
{
    if (qgetenv(kOutputChildVariable).isEmpty())
        GTEST_SKIP() << "run by the test below, in a child process";
    // The tests' own ranking of the JACK output goes (GStreamer reads it as
    // it starts, with the first sound): what is left is the app's.
    qunsetenv("GST_PLUGIN_FEATURE_RANK");
    const int played = AudioPlayer::pipelinePlayCount();
    AudioPlayer player(silence());
    Said said(player);
    ASSERT_TRUE(player.play());
    ASSERT_TRUE(testsupport::waitUntil([&] { return AudioPlayer::pipelinePlayCount() > played || !said.failures.isEmpty(); }));
    QFile maps(QStringLiteral("/proc/self/maps"));
    ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
    std::printf("jack %s\n", maps.readAll().contains("libjack") ? "loaded" : "not loaded");
    player.stop();
    EXPECT_TRUE(testsupport::waitUntil([] { return AudioPlayer::liveBackendCount() == 0; }));
}

// Without a JACK server, a sound never goes to the JACK output, whose
// client would take a lock that every process of the machine shares: the
// app leaves it out of GStreamer's choice by itself. Nothing of JACK's is
// left in shared memory.
TEST(AudioPlayerTest, NoSoundGoesToTheJackOutputWithoutAJackServer)
{
    if (platform::SoundOutputs::jackServerListening(localSockets()))
        GTEST_SKIP() << "a JACK server of this user's runs here: its output is rightly kept";
    const QStringList before = jackFilesInSharedMemory();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kOutputChildVariable), QStringLiteral("1"));
    ASSERT_FALSE(env.value(QStringLiteral("PULSE_SERVER")).isEmpty()) << "no sound server of the machine's is reached";
    const QString out = runChildTest(env, QStringLiteral("DISABLED_PlaysWithGStreamersOwnChoiceOfOutputInAChildProcess"));
    EXPECT_TRUE(out.contains(QStringLiteral("jack not loaded"))) << qPrintable(out);
    const QStringList after = jackFilesInSharedMemory();
    for (const QString& file : after)
        EXPECT_TRUE(before.contains(file)) << qPrintable(file) << " was left in shared memory";
}

namespace {

// A listening socket file at path, made by a child process in a network
// namespace of its own where one can be had: the kernel lists it there
// only, so that other programs of this user's (another test run beside
// this one) do not take it for their JACK server.
class Listener {
public:
    explicit Listener(const QString& path)
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        int ready[2];
        if (size_t(name.size()) >= sizeof(address.sun_path) || ::pipe2(ready, O_CLOEXEC) != 0)
            return;
        std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
        const pid_t parent = ::getpid();
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only calls that are safe after a fork; it ends with the test.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent)
                ::_exit(1);
            const char where = ::unshare(CLONE_NEWNET) == 0 || ::unshare(CLONE_NEWUSER | CLONE_NEWNET) == 0 ? 'o' : 's';
            const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, 1) != 0)
                ::_exit(1);
            (void)!::write(ready[1], &where, 1);
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        char where = 0;
        ok_ = pid_ > 0 && ::read(ready[0], &where, 1) == 1;
        own_ = where == 'o';
        ::close(ready[0]);
    }
    ~Listener()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;

    bool ok() const { return ok_; }
    bool inANamespaceOfItsOwn() const { return own_; }
    // The kernel's list of local sockets where it listens.
    QByteArray sockets() const
    {
        QFile f(QStringLiteral("/proc/%1/net/unix").arg(pid_));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private:
    pid_t pid_ = -1;
    bool ok_ = false;
    bool own_ = false;
};

} // namespace

// A JACK server is known by its listening socket, and only this user's
// counts: any user may make a socket by JACK's name, and another user's
// server is no place for this one's sound.
TEST(SoundOutputsTest, OnlyAListeningJackSocketOfThisUsersCounts)
{
    if (platform::SoundOutputs::jackServerListening(localSockets()))
        GTEST_SKIP() << "a JACK server of this user's runs here";
    QTemporaryDir dir(QStringLiteral("/tmp/jack-alarmclock-test-XXXXXX"));
    ASSERT_TRUE(dir.isValid());
    const QString mine = dir.filePath(QStringLiteral("jack_0"));
    const QString link = dir.filePath(QStringLiteral("jack_link"));
    const Listener listener(mine);
    ASSERT_TRUE(listener.ok());
    ASSERT_TRUE(QFile::link(mine, link));
    const auto line = [](const char* flags, const QString& path) {
        return QByteArrayLiteral("Num       RefCount Protocol Flags    Type St Inode Path\n0000000000000000: 00000002 00000000 ") + flags
               + " 0001 01 41235 " + QFile::encodeName(path) + '\n';
    };
    EXPECT_TRUE(platform::SoundOutputs::jackServerListening(listener.sockets())) << "this user's, as the kernel lists it";
    if (listener.inANamespaceOfItsOwn()) {
        EXPECT_FALSE(platform::SoundOutputs::jackServerListening(localSockets())) << "other programs here do not see it";
    }
    EXPECT_TRUE(platform::SoundOutputs::jackServerListening(line("00010000", mine)));
    EXPECT_FALSE(platform::SoundOutputs::jackServerListening(line("00000000", mine))) << "a client's connection";
    EXPECT_FALSE(platform::SoundOutputs::jackServerListening(line("00010000", link))) << "a link to it";
    EXPECT_FALSE(platform::SoundOutputs::jackServerListening(line("00010000", dir.filePath(QStringLiteral("gone")))));
    EXPECT_FALSE(platform::SoundOutputs::jackServerListening(line("00010000", QStringLiteral("/run/user/0/pulse/native"))))
        << "another server";
    EXPECT_FALSE(platform::SoundOutputs::jackServerListening("0000000000000000: 00000002 00000000\n")) << "cut short";
    EXPECT_FALSE(platform::SoundOutputs::jackServerListening(QByteArray()));

    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give a socket to another user";
    ASSERT_EQ(::chown(QFile::encodeName(mine).constData(), 4242, 4242), 0);
    EXPECT_FALSE(platform::SoundOutputs::jackServerListening(listener.sockets())) << "another user's";
    EXPECT_FALSE(platform::SoundOutputs::jackServerListening(line("00010000", mine)));
}

namespace {

// The JACK socket a child lists the machine's outputs with ("none": it
// makes none).
const char* const kOutputListChildVariable = "ALARMCLOCK_TEST_OUTPUT_LIST_CHILD";

// A Unix socket of this process's that listens at path; -1 when it cannot.
int listenAt(const QString& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    if (size_t(name.size()) >= sizeof(address.sun_path))
        return -1;
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, 1) != 0)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

TEST(SoundOutputsTest, DISABLED_ListsTheMachinesOutputsInAChildProcess)
{
    const QString jack = QString::fromLocal8Bit(qgetenv(kOutputListChildVariable));
    if (jack.isEmpty())
        GTEST_SKIP() << "run by the test below, in a child process";
    // The tests' own ranking of the JACK output goes (GStreamer reads it as
    // it starts): what is left is the app's.
    qunsetenv("GST_PLUGIN_FEATURE_RANK");
    const int server = jack == QLatin1String("none") ? -1 : listenAt(jack);
    ASSERT_TRUE(jack == QLatin1String("none") || server >= 0) << qPrintable(jack);
    // Off the main thread, as the sound thread looks them up.
    const QList<QByteArray> outputs = std::async(std::launch::async, [] { return platform::SoundOutputs::machineOutputs(); }).get();
    std::printf("outputs: %s.\n", outputs.join(' ').constData());
    if (server >= 0)
        ::close(server);
}

// The machine's outputs are GStreamer's audio sinks in the order its own
// automatic choice tries them: PulseAudio's first, not the automatic sink
// itself, and JACK's only while a JACK server of this user's listens (its
// client takes a lock that the whole machine shares, and without a server
// may leave it held). Each case lists them in a child process of its own,
// without the tests' ranking of the JACK output, in a network namespace of
// its own: the local sockets it sees are its own alone.
TEST(SoundOutputsTest, TheMachinesOutputsAreGStreamersOwnChoiceWithJackOnlyForThisUsersServer)
{
    QTemporaryDir dir(QStringLiteral("/tmp/jack-alarmclock-test-XXXXXX"));
    ASSERT_TRUE(dir.isValid());
    const struct Case {
        const char* what;
        QString socket;
        bool jack;
    } cases[] = {
        {"no JACK server", QStringLiteral("none"), false},
        {"a JACK server of this user's", dir.filePath(QStringLiteral("jack_0")), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(kOutputListChildVariable), c.socket);
        env.insert(QStringLiteral("ALARMCLOCK_TEST_SOUND_SERVER"), testsupport::deadSoundServer(dir.path()));
        const testsupport::ChildTest run = testsupport::runChildTest(
            env, QStringLiteral("SoundOutputsTest.DISABLED_ListsTheMachinesOutputsInAChildProcess"), 60000,
            {QStringLiteral("unshare"), QStringLiteral("-rn")});
        if (!run.endedWell && !run.output.contains(QStringLiteral("[==========]")))
            GTEST_SKIP() << "no network namespace of its own here: " << qPrintable(run.output);
        ASSERT_TRUE(run.endedWell) << qPrintable(run.output);
        const QRegularExpressionMatch listed = QRegularExpression(QStringLiteral("outputs: (.*)\\.\n")).match(run.output);
        ASSERT_TRUE(listed.hasMatch()) << qPrintable(run.output);
        const QStringList outputs = listed.captured(1).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        ASSERT_FALSE(outputs.isEmpty());
        EXPECT_EQ(outputs.first(), QStringLiteral("pulsesink")) << qPrintable(listed.captured(1));
        EXPECT_FALSE(outputs.contains(QStringLiteral("autoaudiosink")));
        EXPECT_FALSE(outputs.contains(QStringLiteral("fakeaudiosink")));
        EXPECT_EQ(outputs.contains(QStringLiteral("jackaudiosink")), c.jack) << qPrintable(listed.captured(1));
        EXPECT_EQ(outputs.size(), QSet<QString>(outputs.begin(), outputs.end()).size());
    }
}
