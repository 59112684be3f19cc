#include "platform/media/SoundOpener.h"

#include "platform/media/SoundCalls.h"
#include "platform/media/SoundOutputs.h"
#include "platform/media/SoundPlayer.h"
#include "platform/media/SoundThreads.h"

#include <QScopeGuard>

namespace platform::sound {
namespace {

// PulseAudio's output shares one client thread and server connection among
// its open outputs, and makes them afresh when the last one closes: one is
// kept open this long after the last sound, so that sounds in a row (a ring
// and its notification's, a list of sounds tried) do not each start a
// thread (which a loaded machine may take seconds to run) and connect.
constexpr int kKeepPulseOpenMs = 10000;

std::atomic<bool> g_gstreamerStarted{false};

// The opener the player sends to: the current one, which the main thread
// replaces when it retires one.
QMutex g_openerLock;
SoundRoom::Opener* g_opener = nullptr;
quint64 g_openerNumber = 0;

QMutex g_openHookLock;
std::function<void(const QByteArray&)>& openHook()
{
    static std::function<void(const QByteArray&)> hook;
    return hook;
}

} // namespace

bool gstreamerStarted() { return g_gstreamerStarted.load(); }

quint64 toOpener(std::function<void(SoundRoom::Opener&)> command)
{
    QMutexLocker lock(&g_openerLock);
    SoundRoom::Opener* opener = g_opener;
    if (!opener)
        return 0;
    QMetaObject::invokeMethod(opener, [opener, command] { command(*opener); }, Qt::QueuedConnection);
    return g_openerNumber;
}

void setBeforeOpenHook(std::function<void(const QByteArray&)> hook)
{
    QMutexLocker lock(&g_openHookLock);
    openHook() = std::move(hook);
}

} // namespace platform::sound

namespace platform {

SoundRoom::Opener::Opener(Thread* thread, std::shared_ptr<sound::Mailbox> player)
    : thread_(thread)
    , player_(std::move(player))
    , linger_(new QTimer(this))
{
    linger_->setSingleShot(true);
    linger_->setInterval(sound::kKeepPulseOpenMs);
    QObject::connect(linger_, &QTimer::timeout, this, [this] { closeKeeper(); });
}

quint64 SoundRoom::Opener::makeCurrent(Opener* opener)
{
    QMutexLocker lock(&sound::g_openerLock);
    sound::g_opener = opener;
    return opener ? ++sound::g_openerNumber : 0;
}

sound::Opening SoundRoom::Opener::opening() const
{
    QMutexLocker lock(&openingLock_);
    return opening_;
}

void SoundRoom::Opener::setOpening(const sound::Opening& opening)
{
    QMutexLocker lock(&openingLock_);
    opening_ = opening;
}

void SoundRoom::Opener::soundsGone()
{
    if (!retired_)
        linger_->start();
}

void SoundRoom::Opener::open(sound::OpenTask task)
{
    sound::Opened r;
    r.voice = task.voice;
    if (task.gone()) {
        // Ended, or given up, before its turn: it opens nothing, and its
        // voice need not wait for it.
        r.skipped = true;
        deliver(task, r);
        return;
    }
    linger_->stop();
    setOpening({task.id, task.generation, task.outputs, task.output});
    const auto done = qScopeGuard([this] { setOpening({}); });
    QString why;
    {
        sound::Held held(thread_->heldSince);
        why = SoundOutputs::prepareGStreamer();
        sound::g_gstreamerStarted = true;
        if (why.isEmpty() && task.outputs.isEmpty())
            r.outputs = task.given ? *task.given : SoundOutputs::machineOutputs();
    }
    if (!why.isEmpty()) {
        r.fault = SoundFault::System;
        r.why = why;
        deliver(task, r);
        return;
    }
    if (task.outputs.isEmpty()) {
        if (r.outputs.isEmpty()) {
            r.fault = SoundFault::NoOutput;
            r.why = SoundOutputs::noOutputReason();
            deliver(task, r);
            return;
        }
        task.outputs = r.outputs;
        if (task.lookUpOnly) {
            r.lookedUp = true;
            deliver(task, r);
            return;
        }
        setOpening({task.id, task.generation, task.outputs, task.output});
    }
    const QByteArray& output = task.outputs.at(task.output);
    if (sound::passedOver(output)) {
        // Retired openers are still held opening it: a try there would be
        // held too.
        r.why = QStringLiteral("the sound output \"%1\" is still held opening earlier sounds").arg(QString::fromUtf8(output));
        deliver(task, r);
        return;
    }
    bool made;
    {
        sound::Held held(thread_->heldSince); // making its output may load a plugin
        made = sound::makePipeline(task.file, output, task.volume, player_, task.id, task.generation, r.pipeline, &r.why);
    }
    if (!made) {
        deliver(task, r);
        return;
    }
    r.shared = keeper_ && output == "pulsesink";
    GstStateChangeReturn result = GST_STATE_CHANGE_FAILURE;
    {
        sound::Held held(thread_->heldSince);
        std::function<void(const QByteArray&)> hook;
        {
            QMutexLocker lock(&sound::g_openHookLock);
            hook = sound::openHook();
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
    r.pipeline.pulse = sound::onPulseAudio(r.pipeline.sink);
    deliver(task, r);
}

// To the player, after the messages the opening posted (they say whose a
// failure was). As the process ends, with no player, the pipeline closes.
void SoundRoom::Opener::deliver(const sound::OpenTask& task, sound::Opened& r)
{
    const bool delivered = player_->post([id = task.id, generation = task.generation, r](Player& player) {
        player.opened(id, generation, r);
    });
    if (!delivered && r.pipeline)
        r.pipeline.calls->close(r.pipeline.output, {});
}

void SoundRoom::Opener::keepPulseOpen()
{
    linger_->stop();
    if (keeper_ || retired_)
        return;
    GstElement* keeper = gst_element_factory_make("pulsesink", nullptr);
    if (!keeper)
        return;
    gst_object_ref_sink(keeper);
    GstStateChangeReturn result;
    {
        sound::Held held(thread_->heldSince);
        result = gst_element_set_state(keeper, GST_STATE_READY);
    }
    if (result == GST_STATE_CHANGE_FAILURE) {
        gst_element_set_state(keeper, GST_STATE_NULL);
        gst_object_unref(keeper);
        return;
    }
    keeper_ = keeper;
}

// A ready output closes at once: it has no stream to end.
void SoundRoom::Opener::closeKeeper()
{
    linger_->stop();
    GstElement* keeper = std::exchange(keeper_, nullptr);
    if (!keeper)
        return;
    {
        sound::Held held(thread_->heldSince);
        gst_element_set_state(keeper, GST_STATE_NULL);
    }
    gst_object_unref(keeper);
}

void SoundRoom::Opener::retire()
{
    retired_ = true;
    closeKeeper();
    QThread::currentThread()->quit();
}

} // namespace platform
