#include "platform/media/SoundPipeline.h"

#include "platform/media/SoundCalls.h"
#include "platform/media/SoundOutputs.h"
#include "platform/media/SoundPlayer.h"
#include "platform/media/SoundThreads.h"

#include <QFile>
#include <QMutex>

namespace platform::sound {

std::atomic<int> pipelinesPlayed{0};
std::atomic<int> pipelinesAlive{0};

namespace {

QMutex g_closeHookLock;
std::function<void(const QByteArray&)>& closeHook()
{
    static std::function<void(const QByteArray&)> hook;
    return hook;
}

QMutex g_askHookLock;
std::function<bool()>& askHook()
{
    static std::function<bool()> hook;
    return hook;
}

// Whose messages a pipeline's bus carries.
struct Route {
    std::shared_ptr<Mailbox> mailbox;
    quint64 sound;
    int generation;
    const void* pipeline; // compared, never used
};

// Errors, the end, and the pipeline's own state changes go to the player;
// the rest is dropped here, on the thread that posts it.
GstBusSyncReply forwardMessage(GstBus*, GstMessage* message, gpointer data)
{
    // The message is this handler's to drop: it is kept only when forwarded.
    const std::shared_ptr<GstMessage> held(message, [](GstMessage* m) { gst_message_unref(m); });
    const auto* route = static_cast<const Route*>(data);
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR:
    case GST_MESSAGE_EOS:
    case GST_MESSAGE_SEGMENT_DONE:
        break;
    case GST_MESSAGE_STATE_CHANGED:
        if (static_cast<const void*>(GST_MESSAGE_SRC(message)) == route->pipeline)
            break;
        return GST_BUS_DROP;
    default:
        return GST_BUS_DROP;
    }
    route->mailbox->post([held, sound = route->sound, generation = route->generation](SoundRoom::Player& player) {
        player.message(sound, generation, held);
    });
    return GST_BUS_DROP;
}

// The decoder's first stream of sound goes to the converter; any other
// (a cover picture) is left unlinked. On a streaming thread.
void linkDecodedSound(GstElement*, GstPad* pad, gpointer convert)
{
    GstPad* input = gst_element_get_static_pad(GST_ELEMENT(convert), "sink");
    if (!gst_pad_is_linked(input)) {
        GstCaps* caps = gst_pad_get_current_caps(pad);
        if (!caps)
            caps = gst_pad_query_caps(pad, nullptr);
        if (caps && gst_caps_get_size(caps) > 0
            && g_str_has_prefix(gst_structure_get_name(gst_caps_get_structure(caps, 0)), "audio/")
            && GST_PAD_LINK_FAILED(gst_pad_link(pad, input))) {
            // The sound is there; what follows takes nothing: the output's
            // doing (a sound server gone under it), not the file's.
            if (GstObject* pipeline = gst_object_get_parent(GST_OBJECT(convert))) {
                g_object_set_data(G_OBJECT(pipeline), kOutputRefused, GINT_TO_POINTER(1));
                gst_object_unref(pipeline);
            }
        }
        if (caps)
            gst_caps_unref(caps);
    }
    gst_object_unref(input);
}

// The volume element marks what it silences as a gap, and an output waits
// out a gap on its clock instead of playing it; PulseAudio's clock moves
// only as its stream is fed, so a sound at volume 0 (or a fade-in from it)
// can wait there for good. Played as the silence it is, it keeps its stream
// fed, and a server that stops taking it is still seen.
gboolean playGap(GstBuffer** buffer, guint, gpointer)
{
    if (GST_BUFFER_FLAG_IS_SET(*buffer, GST_BUFFER_FLAG_GAP)) {
        *buffer = gst_buffer_make_writable(*buffer);
        GST_BUFFER_FLAG_UNSET(*buffer, GST_BUFFER_FLAG_GAP);
    }
    return TRUE;
}

// A buffer reached the output: a relaxed count, as cheap as a probe gets.
GstPadProbeReturn takeBuffer(GstPad*, GstPadProbeInfo* info, gpointer progress)
{
    (*static_cast<std::shared_ptr<std::atomic<quint64>>*>(progress))->fetch_add(1, std::memory_order_relaxed);
    if (info->type & GST_PAD_PROBE_TYPE_BUFFER) {
        auto** buffer = reinterpret_cast<GstBuffer**>(&GST_PAD_PROBE_INFO_DATA(info));
        playGap(buffer, 0, nullptr);
    } else if (info->type & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
        auto** list = reinterpret_cast<GstBufferList**>(&GST_PAD_PROBE_INFO_DATA(info));
        const guint length = gst_buffer_list_length(*list);
        for (guint i = 0; i < length; ++i)
            if (GST_BUFFER_FLAG_IS_SET(gst_buffer_list_get(*list, i), GST_BUFFER_FLAG_GAP)) {
                *list = gst_buffer_list_make_writable(*list);
                gst_buffer_list_foreach(*list, playGap, nullptr);
                break;
            }
    }
    return GST_PAD_PROBE_OK;
}

// A name of its own makes a connection of its own (see connectAs()).
void connectAlone(GstElement* pulseSink, const QByteArray& why)
{
    gchar* name = nullptr;
    g_object_get(pulseSink, "client-name", &name, nullptr);
    const QByteArray own = QByteArray(name ? name : "") + " (" + why + ')';
    g_free(name);
    g_object_set(pulseSink, "client-name", own.constData(), nullptr);
}

} // namespace

void connectAs(GstElement* pulseSink, int connection)
{
    if (connection > 0)
        connectAlone(pulseSink, "connection " + QByteArray::number(connection));
}

bool makePipeline(const QString& file, const QByteArray& output, double volume, int connection,
                  const std::shared_ptr<Mailbox>& player, quint64 sound, int generation, Pipeline& made, QString* why)
{
    GstElement* sink = gst_element_factory_make(output.constData(), nullptr);
    if (!sink) {
        *why = QStringLiteral("there is no sound output \"%1\" here").arg(QString::fromUtf8(output));
        return false;
    }
    if (onPulseAudio(sink))
        connectAs(sink, connection);
    GstElement* pipeline = GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new(nullptr)));
    GstElement* decode = gst_element_factory_make("uridecodebin", nullptr);
    GstElement* convert = gst_element_factory_make("audioconvert", nullptr);
    GstElement* resample = gst_element_factory_make("audioresample", nullptr);
    GstElement* level = gst_element_factory_make("volume", nullptr);
    gst_bin_add_many(GST_BIN(pipeline), decode, convert, resample, level, sink, nullptr);
    ++pipelinesAlive;
    g_object_weak_ref(G_OBJECT(pipeline), [](gpointer, GObject*) { --pipelinesAlive; }, nullptr);
    if (!gst_element_link_many(convert, resample, level, sink, nullptr)) {
        gst_object_unref(pipeline); // never opened: nothing to wait for
        *why = QStringLiteral("the sound output \"%1\" takes no sound").arg(QString::fromUtf8(output));
        return false;
    }
    gchar* uri = gst_filename_to_uri(QFile::encodeName(file).constData(), nullptr);
    g_object_set(decode, "uri", uri, nullptr);
    g_free(uri);
    g_signal_connect(decode, "pad-added", G_CALLBACK(linkDecodedSound), convert);
    g_object_set(level, "volume", volume, nullptr);
    GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline));
    gst_bus_set_sync_handler(bus, forwardMessage, new Route{player, sound, generation, pipeline},
                             [](gpointer route) { delete static_cast<Route*>(route); });
    gst_object_unref(bus);
    made.progress = std::make_shared<std::atomic<quint64>>(0);
    if (GstPad* taken = gst_element_get_static_pad(sink, "sink")) {
        gst_pad_add_probe(taken, GstPadProbeType(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST), takeBuffer,
                          new std::shared_ptr<std::atomic<quint64>>(made.progress),
                          [](gpointer progress) { delete static_cast<std::shared_ptr<std::atomic<quint64>>*>(progress); });
        gst_object_unref(taken);
    }
    made.element = pipeline;
    made.sink = sink;
    made.level = level;
    made.output = output;
    made.calls = std::make_shared<PipelineCalls>(pipeline);
    return true;
}

void closePipeline(GstElement* pipeline, const QByteArray& output)
{
    if (!pipeline)
        return;
    std::function<void(const QByteArray&)> hook;
    {
        QMutexLocker lock(&g_closeHookLock);
        hook = closeHook();
    }
    if (hook)
        hook(output);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline));
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    gst_object_unref(bus);
    gst_object_unref(pipeline);
}

bool seekToStart(GstElement* pipeline, bool flush, bool segment)
{
    const auto flags = GstSeekFlags((flush ? GST_SEEK_FLAG_FLUSH : 0) | (segment ? GST_SEEK_FLAG_SEGMENT : 0));
    return gst_element_seek(pipeline, 1.0, GST_FORMAT_TIME, flags, GST_SEEK_TYPE_SET, 0, GST_SEEK_TYPE_NONE, GST_CLOCK_TIME_NONE);
}

bool onPulseAudio(GstElement* output)
{
    const GType pulse = g_type_from_name("GstPulseSink");
    if (!pulse || !output)
        return false;
    if (G_TYPE_CHECK_INSTANCE_TYPE(output, pulse))
        return true;
    if (!GST_IS_BIN(output))
        return false;
    bool found = false;
    GstIterator* elements = gst_bin_iterate_recurse(GST_BIN(output));
    GValue item = G_VALUE_INIT;
    for (bool more = true; more && !found;) {
        switch (gst_iterator_next(elements, &item)) {
        case GST_ITERATOR_OK:
            found = G_TYPE_CHECK_INSTANCE_TYPE(g_value_get_object(&item), pulse);
            g_value_reset(&item);
            break;
        case GST_ITERATOR_RESYNC:
            gst_iterator_resync(elements);
            break;
        default:
            more = false;
            break;
        }
    }
    g_value_unset(&item);
    gst_iterator_free(elements);
    return found;
}

void wakePulseAudio(std::function<void()> done)
{
    PipelineCalls::runAside([done = std::move(done)] {
        if (GstElement* sink = gst_element_factory_make("pulsesink", nullptr)) {
            gst_object_ref_sink(sink);
            // The dead connection has nothing more to say.
            static std::atomic<int> wakes{0};
            connectAlone(sink, "wake-up " + QByteArray::number(++wakes));
            gst_element_set_state(sink, GST_STATE_READY);
            gst_element_set_state(sink, GST_STATE_NULL);
            gst_object_unref(sink);
        }
        done();
    });
}

void askPulseAudio(int connection, std::function<void(bool)> done)
{
    PipelineCalls::runAside([connection, done = std::move(done)] {
        std::function<bool()> hook;
        {
            QMutexLocker lock(&g_askHookLock);
            hook = askHook();
        }
        bool answered = false;
        GstElement* sink = (!hook || hook()) && SoundOutputs::prepareGStreamer().isEmpty()
                               ? gst_element_factory_make("pulsesink", nullptr)
                               : nullptr;
        if (sink) {
            gst_object_ref_sink(sink);
            connectAs(sink, connection);
            if (gst_element_set_state(sink, GST_STATE_READY) != GST_STATE_CHANGE_FAILURE) {
                gchar* name = nullptr;
                g_object_get(sink, "device-name", &name, nullptr);
                answered = name != nullptr;
                g_free(name);
            }
            gst_element_set_state(sink, GST_STATE_NULL); // ready, it has no stream to end
            gst_object_unref(sink);
        }
        done(answered);
    });
}

void setBeforeAskHook(std::function<bool()> hook)
{
    QMutexLocker lock(&g_askHookLock);
    askHook() = std::move(hook);
}

void setBeforeCloseHook(std::function<void(const QByteArray&)> hook)
{
    QMutexLocker lock(&g_closeHookLock);
    closeHook() = std::move(hook);
}

} // namespace platform::sound
