// An output that fails a sound without a word of its own, as PulseAudio's
// does when its server is killed under it: only what fed it says that the
// stream stopped. That is the output's failure, not the file's: the sound
// moves on to the next output and is heard there.
#include "platform/media/AudioPlayer.h"

#include "tests/common/PrivatePulse.h"
#include "tests/common/SoundFixtures.h"
#include "tests/common/TestSupport.h"

#include <QDataStream>
#include <QFile>
#include <QMutex>
#include <QSet>
#include <QTemporaryDir>
#include <QWaitCondition>

#include <gtest/gtest.h>

#include <gst/base/gstbasesink.h>
#include <gst/gst.h>

#include <atomic>

namespace outputfailures {
namespace {

using platform::AudioPlayer;
using testsupport::kBusyMs;

// How the output fails, each time counted.
enum class Refusal {
    Format,  // refuses the format it is given
    Buffers, // fails what it is given
    Link,    // takes no format once opened: the link made at build time holds, the decoded sound's does not
    Stall,   // plays, then takes nothing more (until closed)
    Start,   // opens, and never plays (until closed)
};

std::atomic<int> g_refusals[5];

// What the outputs that wait are waiting for: to be closed.
QMutex g_closingLock;
QWaitCondition g_closing;
QSet<GstBaseSink*> g_closed;

GstFlowReturn waitUntilClosed(GstBaseSink* sink)
{
    QMutexLocker lock(&g_closingLock);
    while (!g_closed.contains(sink))
        g_closing.wait(&g_closingLock);
    return GST_FLOW_FLUSHING;
}

void refused(Refusal how) { ++g_refusals[int(how)]; }

GstBaseSinkClass*& parentClass()
{
    static GstBaseSinkClass* parent = nullptr;
    return parent;
}

void failingClassInit(gpointer klass, gpointer how)
{
    parentClass() = GST_BASE_SINK_CLASS(g_type_class_peek_parent(klass));
    auto* sink = GST_BASE_SINK_CLASS(klass);
    // A close unlocks what waits, as for any output.
    sink->unlock = [](GstBaseSink* s) -> gboolean {
        QMutexLocker lock(&g_closingLock);
        g_closed.insert(s);
        g_closing.wakeAll();
        return TRUE;
    };
    sink->unlock_stop = [](GstBaseSink* s) -> gboolean {
        QMutexLocker lock(&g_closingLock);
        g_closed.remove(s);
        return TRUE;
    };
    switch (Refusal(GPOINTER_TO_INT(how))) {
    case Refusal::Format:
        sink->set_caps = [](GstBaseSink*, GstCaps*) -> gboolean {
            refused(Refusal::Format);
            return FALSE;
        };
        break;
    case Refusal::Buffers:
        sink->render = [](GstBaseSink*, GstBuffer*) {
            refused(Refusal::Buffers);
            return GST_FLOW_ERROR;
        };
        break;
    case Refusal::Stall:
        sink->render = [](GstBaseSink* s, GstBuffer* buffer) {
            static std::atomic<int> rendered{0};
            if (++rendered % 20 != 0)
                return parentClass()->render ? parentClass()->render(s, buffer) : GST_FLOW_OK;
            refused(Refusal::Stall);
            return waitUntilClosed(s);
        };
        break;
    case Refusal::Start:
        sink->prepare = [](GstBaseSink* s, GstBuffer*) {
            refused(Refusal::Start);
            return waitUntilClosed(s);
        };
        break;
    case Refusal::Link:
        sink->get_caps = [](GstBaseSink* s, GstCaps* filter) -> GstCaps* {
            if (GST_STATE(s) >= GST_STATE_READY) {
                refused(Refusal::Link);
                return gst_caps_new_empty();
            }
            return parentClass()->get_caps ? parentClass()->get_caps(s, filter) : nullptr; // null: its template's
        };
        break;
    }
}

// The output's name among the outputs: fakesink, failing that one way.
QByteArray failingOutput(Refusal how)
{
    static const QList<QByteArray> names = [] {
        const QList<QByteArray> all{"testformatrefusingsink", "testbufferfailingsink", "testlinkrefusingsink", "teststallingsink",
                                    "testunstartedsink"};
        const char* const types[] = {"TestFormatRefusingSink", "TestBufferFailingSink", "TestLinkRefusingSink", "TestStallingSink",
                                     "TestUnstartedSink"};
        gst_init(nullptr, nullptr);
        GstElement* made = gst_element_factory_make("fakesink", nullptr);
        if (!made)
            return QList<QByteArray>();
        const GType parent = G_OBJECT_TYPE(made);
        gst_object_unref(gst_object_ref_sink(made));
        GTypeQuery query;
        g_type_query(parent, &query);
        for (int i = 0; i < all.size(); ++i) {
            GTypeInfo info{};
            info.class_size = guint16(query.class_size);
            info.instance_size = guint16(query.instance_size);
            info.class_init = failingClassInit;
            info.class_data = GINT_TO_POINTER(i);
            gst_element_register(nullptr, all.at(i).constData(), GST_RANK_NONE,
                                 g_type_register_static(parent, types[i], &info, GTypeFlags(0)));
        }
        return all;
    }();
    return names.value(int(how));
}

// A second of silence in Sun's AU format. Its parser is fed by the type
// finder, which says why the stream stopped. A WAV parser feeds itself, on a
// thread of its own from the moment the decoder sets it up, and an error it
// posts before that set-up is done the decoder drops: only the start watch
// would give the output up, seconds later.
QString writeAuSilence(const QString& path)
{
    constexpr quint32 rate = 8000, bytes = rate * 2;
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return QString();
    QDataStream out(&f); // big-endian, as AU is
    out.writeRawData(".snd", 4);
    out << quint32(24) << bytes << quint32(3) /* 16-bit linear */ << rate << quint32(1);
    out.writeRawData(QByteArray(bytes, '\0').constData(), bytes);
    return f.error() == QFile::NoError ? path : QString();
}

// Sounds heard by the tests' own PulseAudio, and a second of silence to play.
class SoundOutputFailuresTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!server.watching())
            GTEST_SKIP() << testsupport::withoutPrivatePulse();
        silence = writeAuSilence(dir.filePath(QStringLiteral("silence.au")));
        ASSERT_FALSE(silence.isEmpty());
    }

    testsupport::HeardStreams server;
    QTemporaryDir dir;
    QString silence;
};

} // namespace

// Each way a dying server's output fails a ring without posting an error,
// as the first of two outputs: the ring is heard on PulseAudio's, and is
// never said to be its file's fault (which would try no other output).
TEST_F(SoundOutputFailuresTest, ARingWhoseOutputFailsItWithoutAWordIsHeardOnTheNext)
{
    const struct Case {
        const char* what;
        Refusal how;
    } cases[] = {
        {"it refuses the format it is given", Refusal::Format},
        {"it fails what it is given", Refusal::Buffers},
        {"it takes no format once opened", Refusal::Link},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray failing = failingOutput(c.how);
        ASSERT_FALSE(failing.isEmpty()) << "fakesink is GStreamer's own";
        testsupport::waitUntil([] { return AudioPlayer::liveBackendCount() == 0; }, 15000);
        const int others = AudioPlayer::liveBackendCount();
        ASSERT_TRUE(testsupport::waitUntil([&] { return server.now() == 0; })) << "an earlier stream stays";
        const int made = server.everMade();
        const int refusals = g_refusals[int(c.how)];
        testsupport::ScopedSoundOutputs outputs({failing, "pulsesink"});
        testsupport::ConsoleCapture console;
        AudioPlayer ring(silence);
        QStringList said;
        QObject::connect(&ring, &AudioPlayer::playbackFailed, &ring, [&said](const QString& why) { said << why; });
        ring.setNumberOfLoops(-1);
        ASSERT_TRUE(ring.play());
        const auto log = [&] { return console.lines().join(QLatin1Char('\n')).toStdString(); };
        EXPECT_TRUE(testsupport::waitUntil([&] { return server.aliveAmongMadeAfter(made) == 1 || ring.failedOnItsFile(); }, kBusyMs))
            << log();
        // The server may hear the next output before this thread has taken
        // what the player logged as it moved on.
        testsupport::flushEvents();
        EXPECT_FALSE(ring.failedOnItsFile()) << log();
        EXPECT_FALSE(said.contains(QStringLiteral("its sound file cannot be played")));
        EXPECT_GT(g_refusals[int(c.how)].load(), refusals) << "it failed that way";
        const QStringList movedOn = console.lines().filter(QStringLiteral("Sound output failed (%1: ").arg(QString::fromLatin1(failing)));
        EXPECT_FALSE(movedOn.isEmpty()) << log();
        EXPECT_TRUE(movedOn.filter(QStringLiteral("did not start")).isEmpty()) << "said by what fed it, not found by a watch";
        ring.stop();
        EXPECT_TRUE(testsupport::waitUntil([&] { return server.aliveAmongMadeAfter(made) == 0; }, kBusyMs));
        EXPECT_TRUE(testsupport::waitUntil([&] { return AudioPlayer::liveBackendCount() <= others; }));
    }
}

// A ring heard on its first output, which then takes nothing more, moves to
// its next output; one that opens there and never plays has not started
// (it was never heard there), and moves on in its turn: to PulseAudio's,
// where it is heard.
TEST_F(SoundOutputFailuresTest, ARingMovedOnAfterItWasHeardMustStartAfreshOnItsNextOutput)
{
    const QByteArray stalling = failingOutput(Refusal::Stall), unstarted = failingOutput(Refusal::Start);
    ASSERT_FALSE(stalling.isEmpty() || unstarted.isEmpty()) << "fakesink is GStreamer's own";
    testsupport::waitUntil([] { return AudioPlayer::liveBackendCount() == 0; }, 15000);
    const int others = AudioPlayer::liveBackendCount();
    const int made = server.everMade();
    testsupport::ScopedSoundOutputs outputs({stalling, unstarted, "pulsesink"});
    testsupport::ConsoleCapture console;
    AudioPlayer ring(silence);
    ring.setNumberOfLoops(-1);
    ASSERT_TRUE(ring.play());
    const auto log = [&] { return console.lines().join(QLatin1Char('\n')).toStdString(); };
    EXPECT_TRUE(testsupport::waitUntil([&] { return server.aliveAmongMadeAfter(made) == 1; }, kBusyMs)) << log();
    testsupport::flushEvents(); // what the player logged as it moved on
    EXPECT_TRUE(console.contains(QStringLiteral("Sound output failed (%1: the sound output \"%1\" has played nothing for ")
                                     .arg(QString::fromLatin1(stalling))))
        << log();
    EXPECT_TRUE(console.contains(QStringLiteral("Sound output failed (%1: the sound output \"%1\" did not start in 8 s)")
                                     .arg(QString::fromLatin1(unstarted))))
        << log();
    ring.stop();
    EXPECT_TRUE(testsupport::waitUntil([&] { return server.aliveAmongMadeAfter(made) == 0; }, kBusyMs));
    EXPECT_TRUE(testsupport::waitUntil([&] { return AudioPlayer::liveBackendCount() <= others; }));
}

} // namespace outputfailures
