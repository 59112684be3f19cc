#include "platform/media/SoundOpener.h"

#include "platform/media/SoundCalls.h"
#include "platform/media/SoundOutputs.h"
#include "platform/media/SoundPlayer.h"
#include "platform/media/SoundThreads.h"

#include <QMutex>

namespace platform::sound {
namespace {

std::atomic<bool> g_gstreamerStarted{false};

QMutex g_openHookLock;
std::function<void(const QByteArray&)>& openHook()
{
    static std::function<void(const QByteArray&)> hook;
    return hook;
}

// The PulseAudio output kept open, touched only by its calls, made in order.
struct Keeper {
    std::shared_ptr<PipelineCalls> calls = std::make_shared<PipelineCalls>(nullptr);
    GstElement* element = nullptr;
    int connection = 0;
};
Keeper& keeper()
{
    static auto* k = new Keeper; // never destroyed: its calls may outlive the exit handlers
    return *k;
}

// To the player, after the messages the opening posted (they say whose a
// failure was). As the process ends, with no player, the pipeline closes.
void deliver(const OpenTask& task, const std::shared_ptr<Mailbox>& player, Opened& r)
{
    const bool delivered = player->post([id = task.id, generation = task.generation, r](SoundRoom::Player& p) {
        p.opened(id, generation, r);
    });
    if (!delivered && r.pipeline)
        r.pipeline.calls->close(r.pipeline.output, {});
}

// A ready output closes at once: it has no stream to end. As its call.
void closeKept(Keeper& k)
{
    GstElement* element = std::exchange(k.element, nullptr);
    if (!element)
        return;
    gst_element_set_state(element, GST_STATE_NULL);
    gst_object_unref(element);
}

void openNow(OpenTask task, const std::shared_ptr<Mailbox>& player)
{
    Opened r;
    r.voice = task.voice;
    if (task.gone()) {
        // Ended, or given up, before it began: it opens nothing, and its
        // voice need not wait for it.
        r.skipped = true;
        deliver(task, player, r);
        return;
    }
    std::atomic<qint64>& since = *task.heldSince;
    QString why;
    {
        Held held(since);
        why = SoundOutputs::prepareGStreamer();
        g_gstreamerStarted = true;
        if (why.isEmpty() && task.outputs.isEmpty())
            r.outputs = task.given ? *task.given : SoundOutputs::machineOutputs();
    }
    if (!why.isEmpty()) {
        r.fault = SoundFault::System;
        r.why = why;
        deliver(task, player, r);
        return;
    }
    if (task.outputs.isEmpty()) {
        // Which output it opens decides what it waits for (see
        // SoundRoom::Player): it opens on its next try.
        r.lookedUp = true;
        if (r.outputs.isEmpty()) {
            r.fault = SoundFault::NoOutput;
            r.why = SoundOutputs::noOutputReason();
        }
        deliver(task, player, r);
        return;
    }
    const QByteArray& output = task.outputs.at(task.output);
    bool made;
    {
        Held held(since); // making its output may load a plugin
        made = makePipeline(task.file, output, task.volume, task.connection, player, task.id, task.generation, r.pipeline, &r.why);
    }
    if (!made) {
        deliver(task, player, r);
        return;
    }
    GstStateChangeReturn result = GST_STATE_CHANGE_FAILURE;
    {
        Held held(since);
        std::function<void(const QByteArray&)> hook;
        {
            QMutexLocker lock(&g_openHookLock);
            hook = openHook();
        }
        if (hook)
            hook(output);
        // The output opens here (PulseAudio's waits for its server's
        // answer); nothing plays before the next step, so a try given up
        // meanwhile never makes a stream. The player plays it once ready.
        GstElement* pipeline = r.pipeline.element;
        if (!task.gone())
            result = gst_element_set_state(pipeline, GST_STATE_READY);
        if (!task.gone() && result != GST_STATE_CHANGE_FAILURE)
            result = gst_element_set_state(pipeline, GST_STATE_PAUSED);
    }
    r.failed = result == GST_STATE_CHANGE_FAILURE;
    r.pipeline.pulse = onPulseAudio(r.pipeline.sink);
    deliver(task, player, r);
}

} // namespace

void open(OpenTask task, std::shared_ptr<Mailbox> player)
{
    PipelineCalls::runAside([task = std::move(task), player = std::move(player)] { openNow(task, player); });
}

bool gstreamerStarted() { return g_gstreamerStarted.load(); }

void keepPulseOpen(int connection)
{
    Keeper& k = keeper();
    k.calls->run([&k, connection] {
        if (k.element && k.connection == connection)
            return;
        closeKept(k);
        GstElement* element = gst_element_factory_make("pulsesink", nullptr);
        if (!element)
            return;
        gst_object_ref_sink(element);
        connectAs(element, connection);
        if (gst_element_set_state(element, GST_STATE_READY) == GST_STATE_CHANGE_FAILURE) {
            gst_element_set_state(element, GST_STATE_NULL);
            gst_object_unref(element);
            return;
        }
        k.element = element;
        k.connection = connection;
    });
}

void dropPulseKeeper()
{
    Keeper& k = keeper();
    k.calls->run([&k] { closeKept(k); });
}

void setBeforeOpenHook(std::function<void(const QByteArray&)> hook)
{
    QMutexLocker lock(&g_openHookLock);
    openHook() = std::move(hook);
}

} // namespace platform::sound
