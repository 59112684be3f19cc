#include "platform/media/SoundRoom.h"

#include "platform/foundation/Log.h"
#include "platform/media/AudioPlayer.h"
#include "platform/media/SoundOutputs.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QMutex>
#include <QThread>

#include <gst/gst.h>

#include <algorithm>
#include <chrono>
#include <utility>

namespace platform {
namespace {

// A sound plays within milliseconds of being asked for; one that has not
// within this is said not to have started (it is still heard if it does).
constexpr int kStartWatchMs = 5000;
// A call in progress this long holds the thread (normal ones take
// milliseconds, a few hundred on a loaded machine).
constexpr int kHeldMs = 2000;
// Twice libpulse's own timeout: a call held this long may never come back.
constexpr int kRetireMs = 60000;
// At most this many threads retired within kRetiredCountsMs.
constexpr int kMaxRetired = 2;
constexpr qint64 kRetiredCountsMs = 10 * 60 * 1000;
constexpr int kWatchIntervalMs = 500;
// PulseAudio's output shares one client thread and server connection among
// its open outputs, and makes them afresh when the last one closes: one is
// kept open this long after the last sound, so that sounds in a row (a ring
// and its notification's, a list of sounds tried) do not each start a
// thread (which a loaded machine may take seconds to run) and connect.
constexpr int kKeepPulseOpenMs = 10000;

std::atomic<int> g_startWatchMs{0};
std::atomic<int> g_heldMs{0};
std::atomic<int> g_retireMs{0};
std::atomic<int> g_pipelinesPlayed{0};
std::atomic<int> g_pipelinesAlive{0};

QMutex g_openHookLock;
std::function<void()>& openHook()
{
    static std::function<void()> hook;
    return hook;
}

qint64 nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int startWatchMs() { return g_startWatchMs.load() > 0 ? g_startWatchMs.load() : kStartWatchMs; }
int heldMs() { return g_heldMs.load() > 0 ? g_heldMs.load() : kHeldMs; }
int retireMs() { return g_retireMs.load() > 0 ? g_retireMs.load() : kRetireMs; }

// While alive, the sound thread is in a call that may block.
class Held {
public:
    explicit Held(std::atomic<qint64>& since) : since_(since), outer_(since.load() != 0)
    {
        if (!outer_)
            since_ = nowMs();
    }
    ~Held()
    {
        if (!outer_)
            since_ = 0;
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

private:
    std::atomic<qint64>& since_;
    bool outer_;
};

// Where a pipeline's bus sends its messages: the sound thread's worker,
// while it lives (GStreamer's threads post them).
struct Mailbox {
    QMutex lock;
    SoundRoom::Worker* worker = nullptr;
};

struct Route {
    std::shared_ptr<Mailbox> mailbox;
    quint64 sound;
    int generation;
    const void* pipeline; // compared, never used
};

GstBusSyncReply forwardMessage(GstBus*, GstMessage* message, gpointer data);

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
            && g_str_has_prefix(gst_structure_get_name(gst_caps_get_structure(caps, 0)), "audio/"))
            gst_pad_link(pad, input);
        if (caps)
            gst_caps_unref(caps);
    }
    gst_object_unref(input);
}

} // namespace

struct SoundRoom::Thread {
    QThread thread;
    Worker* worker = nullptr;
    std::atomic<qint64> heldSince{0}; // 0: in no call that may block
    qint64 retiredAt = 0;

    qint64 heldForMs() const
    {
        const qint64 since = heldSince.load();
        return since ? nowMs() - since : 0;
    }
};

// The sound thread's side: every GStreamer call of the process is made
// here, one at a time.
class SoundRoom::Worker : public QObject {
public:
    explicit Worker(Thread* thread) : thread_(thread), mailbox_(std::make_shared<Mailbox>()), linger_(new QTimer(this))
    {
        mailbox_->worker = this;
        linger_->setSingleShot(true);
        linger_->setInterval(kKeepPulseOpenMs);
        QObject::connect(linger_, &QTimer::timeout, this, [this] {
            if (sounds_.isEmpty())
                closeKeeper();
        });
    }
    ~Worker() override
    {
        QMutexLocker lock(&mailbox_->lock);
        mailbox_->worker = nullptr;
    }

    void start(quint64 id, const Start& start, const std::shared_ptr<std::atomic<bool>>& over);
    void setVolume(quint64 id, double volume);
    void setLoops(quint64 id, int loops);
    void pause(quint64 id) { setPaused(id, true); }
    void resume(quint64 id) { setPaused(id, false); }
    void end(quint64 id);
    // Takes no more sounds, and ends once its own have.
    void retire();
    // Ends every sound, then the thread.
    void endAll();
    void message(quint64 id, int generation, GstMessage* message);

private:
    struct Playing {
        QString file;
        int loops = 0;
        double volume = 1.0;
        bool paused = false;
        QList<QByteArray> outputs;
        int output = 0;
        QString firstFailure;
        GstElement* pipeline = nullptr;
        GstElement* sink = nullptr;
        GstElement* level = nullptr;
        int generation = 0; // of the pipeline: an earlier one's messages are old
        bool heard = false;
        bool reconnected = false;
    };

    void open(quint64 id);
    GstElement* makePipeline(quint64 id, Playing& p, QString* why);
    void close(Playing& p);
    void setPaused(quint64 id, bool paused);
    void stateChangeFailed(quint64 id, int generation);
    void outputFailed(quint64 id, const QString& reason);
    void fail(quint64 id, QString reason, bool fileAtFault); // by value: it may be the sound's own
    void forget(quint64 id);
    void keepPulseOpen(const Playing& p);
    void closeKeeper();
    void tell(std::function<void(SoundRoom&, Thread*)> event);

    Thread* thread_;
    std::shared_ptr<Mailbox> mailbox_;
    QHash<quint64, Playing> sounds_;
    bool retired_ = false;
    GstElement* keeper_ = nullptr; // a PulseAudio output kept open (ready) between sounds
    QTimer* linger_;
};

namespace {

GstBusSyncReply forwardMessage(GstBus*, GstMessage* message, gpointer data)
{
    // The message is this handler's to drop: it is kept only when forwarded.
    const std::shared_ptr<GstMessage> held(message, [](GstMessage* m) { gst_message_unref(m); });
    const auto* route = static_cast<const Route*>(data);
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR:
    case GST_MESSAGE_EOS:
        break;
    case GST_MESSAGE_STATE_CHANGED:
        if (static_cast<const void*>(GST_MESSAGE_SRC(message)) == route->pipeline)
            break;
        return GST_BUS_DROP;
    default:
        return GST_BUS_DROP;
    }
    QMutexLocker lock(&route->mailbox->lock);
    if (SoundRoom::Worker* worker = route->mailbox->worker)
        QMetaObject::invokeMethod(
            worker, [worker, held, sound = route->sound, generation = route->generation] { worker->message(sound, generation, held.get()); },
            Qt::QueuedConnection);
    return GST_BUS_DROP;
}

} // namespace

void SoundRoom::Worker::tell(std::function<void(SoundRoom&, Thread*)> event)
{
    SoundRoom& room = SoundRoom::shared();
    QMetaObject::invokeMethod(&room.context_, [&room, event, from = thread_] { event(room, from); }, Qt::QueuedConnection);
}

void SoundRoom::Worker::start(quint64 id, const Start& start, const std::shared_ptr<std::atomic<bool>>& over)
{
    if (over->load())
        return; // ended before its turn: it makes nothing
    QString why;
    QList<QByteArray> outputs;
    {
        Held held(thread_->heldSince);
        why = SoundOutputs::prepareGStreamer();
        if (why.isEmpty())
            outputs = start.outputs ? *start.outputs : SoundOutputs::machineOutputs();
    }
    if (why.isEmpty() && outputs.isEmpty())
        why = SoundOutputs::noOutputReason();
    if (!why.isEmpty()) {
        tell([id, why](SoundRoom& room, Thread* from) { room.failed(from, id, why, false); });
        return;
    }
    Playing& p = sounds_[id];
    p.file = start.file;
    p.loops = start.loops;
    p.volume = start.volume;
    p.outputs = outputs;
    open(id);
}

// Opens the sound on its current output, on a fresh pipeline.
void SoundRoom::Worker::open(quint64 id)
{
    Playing& p = sounds_[id];
    close(p);
    ++p.generation;
    QString why;
    p.pipeline = makePipeline(id, p, &why);
    if (!p.pipeline) {
        outputFailed(id, why);
        return;
    }
    GstStateChangeReturn result;
    {
        Held held(thread_->heldSince);
        std::function<void()> hook;
        {
            QMutexLocker lock(&g_openHookLock);
            hook = openHook();
        }
        if (hook)
            hook();
        // The output opens here, on this thread (PulseAudio's waits for
        // its server's answer).
        result = gst_element_set_state(p.pipeline, p.paused ? GST_STATE_PAUSED : GST_STATE_PLAYING);
    }
    // After the messages the failure posted (they say whose it was).
    if (result == GST_STATE_CHANGE_FAILURE)
        QMetaObject::invokeMethod(this, [this, id, generation = p.generation] { stateChangeFailed(id, generation); },
                                  Qt::QueuedConnection);
}

GstElement* SoundRoom::Worker::makePipeline(quint64 id, Playing& p, QString* why)
{
    const QByteArray& output = p.outputs.at(p.output);
    GstElement* sink = gst_element_factory_make(output.constData(), nullptr);
    if (!sink) {
        *why = QStringLiteral("there is no sound output \"%1\" here").arg(QString::fromUtf8(output));
        return nullptr;
    }
    GstElement* pipeline = GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new(nullptr)));
    GstElement* decode = gst_element_factory_make("uridecodebin", nullptr);
    GstElement* convert = gst_element_factory_make("audioconvert", nullptr);
    GstElement* resample = gst_element_factory_make("audioresample", nullptr);
    GstElement* level = gst_element_factory_make("volume", nullptr);
    gst_bin_add_many(GST_BIN(pipeline), decode, convert, resample, level, sink, nullptr);
    ++g_pipelinesAlive;
    g_object_weak_ref(G_OBJECT(pipeline), [](gpointer, GObject*) { --g_pipelinesAlive; }, nullptr);
    if (!gst_element_link_many(convert, resample, level, sink, nullptr)) {
        gst_object_unref(pipeline);
        *why = QStringLiteral("the sound output \"%1\" takes no sound").arg(QString::fromUtf8(output));
        return nullptr;
    }
    gchar* uri = gst_filename_to_uri(QFile::encodeName(p.file).constData(), nullptr);
    g_object_set(decode, "uri", uri, nullptr);
    g_free(uri);
    g_signal_connect(decode, "pad-added", G_CALLBACK(linkDecodedSound), convert);
    g_object_set(level, "volume", p.volume, nullptr);
    GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline));
    gst_bus_set_sync_handler(bus, forwardMessage, new Route{mailbox_, id, p.generation, pipeline},
                             [](gpointer route) { delete static_cast<Route*>(route); });
    gst_object_unref(bus);
    p.sink = sink;
    p.level = level;
    return pipeline;
}

void SoundRoom::Worker::close(Playing& p)
{
    GstElement* pipeline = std::exchange(p.pipeline, nullptr);
    p.sink = nullptr;
    p.level = nullptr;
    if (!pipeline)
        return;
    {
        Held held(thread_->heldSince);
        gst_element_set_state(pipeline, GST_STATE_NULL);
    }
    GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline));
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    gst_object_unref(bus);
    gst_object_unref(pipeline);
}

void SoundRoom::Worker::message(quint64 id, int generation, GstMessage* message)
{
    const auto it = sounds_.find(id);
    if (it == sounds_.end() || it->generation != generation || !it->pipeline)
        return;
    Playing& p = *it;
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_STATE_CHANGED: {
        GstState state;
        gst_message_parse_state_changed(message, nullptr, &state, nullptr);
        if (state == GST_STATE_PLAYING && !p.heard) {
            p.heard = true;
            ++g_pipelinesPlayed;
            tell([id](SoundRoom& room, Thread* from) { room.playing(from, id); });
            keepPulseOpen(p);
        }
        break;
    }
    case GST_MESSAGE_EOS: {
        if (p.loops == 0) {
            close(p);
            forget(id);
            tell([id](SoundRoom& room, Thread* from) { room.ranOut(from, id); });
            break;
        }
        if (p.loops > 0)
            --p.loops;
        bool rewound;
        {
            Held held(thread_->heldSince);
            rewound = gst_element_seek_simple(p.pipeline, GST_FORMAT_TIME,
                                              GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT), 0);
        }
        if (!rewound)
            open(id);
        break;
    }
    case GST_MESSAGE_ERROR: {
        GError* error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        const QString text = error ? QString::fromUtf8(error->message) : QStringLiteral("the sound failed");
        g_clear_error(&error);
        // The output's own failure (no server, the server gone) is worth
        // another output; anything else is the file's, which none would play.
        GstObject* source = GST_MESSAGE_SRC(message);
        if (source == GST_OBJECT(p.sink) || gst_object_has_as_ancestor(source, GST_OBJECT(p.sink)))
            outputFailed(id, text);
        else
            fail(id, text, true);
        break;
    }
    default:
        break;
    }
}

void SoundRoom::Worker::stateChangeFailed(quint64 id, int generation)
{
    const auto it = sounds_.find(id);
    if (it != sounds_.end() && it->generation == generation && it->pipeline)
        outputFailed(id, QStringLiteral("the sound output could not be opened"));
}

void SoundRoom::Worker::outputFailed(quint64 id, const QString& reason)
{
    const auto it = sounds_.find(id);
    if (it == sounds_.end())
        return;
    Playing& p = *it;
    close(p);
    // The connection kept open may be what failed (its server ended since):
    // the output is tried once more, on a connection of its own.
    if (keeper_ && p.outputs.at(p.output) == "pulsesink") {
        closeKeeper();
        if (!std::exchange(p.reconnected, true)) {
            open(id);
            return;
        }
    }
    if (p.firstFailure.isEmpty())
        p.firstFailure = reason;
    if (p.output + 1 < p.outputs.size()) {
        const QString line = QStringLiteral("Sound output failed (%1: %2); trying the next one")
                                 .arg(QString::fromUtf8(p.outputs.at(p.output)), reason);
        tell([line](SoundRoom&, Thread*) { consoleLog(line); });
        ++p.output;
        open(id);
        return;
    }
    fail(id, p.firstFailure, false);
}

void SoundRoom::Worker::fail(quint64 id, QString reason, bool fileAtFault)
{
    const auto it = sounds_.find(id);
    if (it == sounds_.end())
        return;
    close(*it);
    forget(id);
    tell([id, reason, fileAtFault](SoundRoom& room, Thread* from) { room.failed(from, id, reason, fileAtFault); });
}

void SoundRoom::Worker::setVolume(quint64 id, double volume)
{
    const auto it = sounds_.find(id);
    if (it == sounds_.end())
        return;
    it->volume = volume;
    if (it->level)
        g_object_set(it->level, "volume", volume, nullptr);
}

void SoundRoom::Worker::setLoops(quint64 id, int loops)
{
    const auto it = sounds_.find(id);
    if (it != sounds_.end())
        it->loops = loops;
}

void SoundRoom::Worker::setPaused(quint64 id, bool paused)
{
    const auto it = sounds_.find(id);
    if (it == sounds_.end())
        return;
    it->paused = paused;
    if (it->pipeline) {
        Held held(thread_->heldSince);
        gst_element_set_state(it->pipeline, paused ? GST_STATE_PAUSED : GST_STATE_PLAYING);
    }
}

void SoundRoom::Worker::end(quint64 id)
{
    const auto it = sounds_.find(id);
    if (it == sounds_.end())
        return;
    close(*it);
    forget(id);
}

void SoundRoom::Worker::forget(quint64 id)
{
    sounds_.remove(id);
    if (!sounds_.isEmpty())
        return;
    if (!retired_) {
        linger_->start();
        return;
    }
    closeKeeper();
    QThread::currentThread()->quit();
}

void SoundRoom::Worker::keepPulseOpen(const Playing& p)
{
    if (keeper_ || p.outputs.at(p.output) != "pulsesink")
        return;
    GstElement* keeper = gst_element_factory_make("pulsesink", nullptr);
    if (!keeper)
        return;
    gst_object_ref_sink(keeper);
    GstStateChangeReturn result;
    {
        Held held(thread_->heldSince);
        result = gst_element_set_state(keeper, GST_STATE_READY);
    }
    if (result == GST_STATE_CHANGE_FAILURE) {
        gst_element_set_state(keeper, GST_STATE_NULL);
        gst_object_unref(keeper);
        return;
    }
    keeper_ = keeper;
}

void SoundRoom::Worker::closeKeeper()
{
    linger_->stop();
    GstElement* keeper = std::exchange(keeper_, nullptr);
    if (!keeper)
        return;
    {
        Held held(thread_->heldSince);
        gst_element_set_state(keeper, GST_STATE_NULL);
    }
    gst_object_unref(keeper);
}

void SoundRoom::Worker::retire()
{
    retired_ = true;
    if (sounds_.isEmpty()) {
        closeKeeper();
        QThread::currentThread()->quit();
    }
}

void SoundRoom::Worker::endAll()
{
    for (Playing& p : sounds_)
        close(p);
    sounds_.clear();
    closeKeeper();
    QThread::currentThread()->quit();
}

// The main thread's side.

SoundRoom& SoundRoom::shared()
{
    static auto* room = new SoundRoom; // never destroyed: a held thread may outlive the exit handlers
    return *room;
}

SoundRoom::SoundRoom()
{
    watch_.setInterval(kWatchIntervalMs);
    QObject::connect(&watch_, &QTimer::timeout, &context_, [this] { watch(); });
}

SoundRoom::Thread* SoundRoom::current()
{
    if (current_)
        return current_;
    auto* t = new Thread;
    t->thread.setObjectName(QStringLiteral("Sound"));
    t->worker = new Worker(t);
    t->worker->moveToThread(&t->thread);
    QObject::connect(&t->thread, &QThread::finished, &context_, [this, t] { threadEnded(t); }, Qt::QueuedConnection);
    t->thread.start();
    current_ = t;
    return t;
}

void SoundRoom::post(Thread* thread, std::function<void(Worker&)> command)
{
    if (!thread)
        return;
    Worker* worker = thread->worker;
    QMetaObject::invokeMethod(worker, [worker, command] { command(*worker); }, Qt::QueuedConnection);
}

quint64 SoundRoom::start(AudioPlayer* player, const Start& start)
{
    if (ending_)
        return 0;
    retireIfHeldTooLong();
    const quint64 id = ++lastId_;
    Sound& s = sounds_[id];
    s.player = player;
    s.start = start;
    startOn(id, s);
    // Behind a held call it is not heard soon: said at once (once the
    // caller has connected), and it still waits its turn.
    const bool held = s.home->heldForMs() >= heldMs();
    s.deadline = nowMs() + (held ? 0 : startWatchMs());
    if (held)
        QTimer::singleShot(0, &context_, [this] { watch(); });
    if (!watch_.isActive())
        watch_.start();
    return id;
}

void SoundRoom::startOn(quint64 id, Sound& s)
{
    s.home = current();
    s.over = std::make_shared<std::atomic<bool>>(false);
    post(s.home, [id, start = s.start, over = s.over](Worker& w) { w.start(id, start, over); });
}

void SoundRoom::setVolume(quint64 id, double volume)
{
    const auto it = sounds_.find(id);
    if (it == sounds_.end())
        return;
    it->start.volume = volume;
    post(it->home, [id, volume](Worker& w) { w.setVolume(id, volume); });
}

void SoundRoom::setLoops(quint64 id, int loops)
{
    const auto it = sounds_.find(id);
    if (it == sounds_.end())
        return;
    it->start.loops = loops;
    post(it->home, [id, loops](Worker& w) { w.setLoops(id, loops); });
}

void SoundRoom::pause(quint64 id)
{
    if (const auto it = sounds_.find(id); it != sounds_.end())
        post(it->home, [id](Worker& w) { w.pause(id); });
}

void SoundRoom::resume(quint64 id)
{
    if (const auto it = sounds_.find(id); it != sounds_.end())
        post(it->home, [id](Worker& w) { w.resume(id); });
}

void SoundRoom::end(quint64 id)
{
    const auto it = sounds_.find(id);
    if (it == sounds_.end())
        return;
    Sound s = *it;
    sounds_.erase(it);
    if (s.over)
        *s.over = true;
    post(s.home, [id](Worker& w) { w.end(id); });
}

SoundRoom::Sound* SoundRoom::sound(Thread* from, quint64 id)
{
    const auto it = sounds_.find(id);
    return it != sounds_.end() && it->home == from ? &*it : nullptr;
}

void SoundRoom::playing(Thread* from, quint64 id)
{
    if (Sound* s = sound(from, id)) {
        s->settled = true;
        s->player->soundPlaying();
    }
}

void SoundRoom::ranOut(Thread* from, quint64 id)
{
    if (Sound* s = sound(from, id)) {
        s->settled = true;
        s->player->soundRanOut();
    }
}

void SoundRoom::failed(Thread* from, quint64 id, const QString& reason, bool fileAtFault)
{
    if (Sound* s = sound(from, id)) {
        s->settled = true;
        s->player->soundFailed(reason, fileAtFault);
    }
}

void SoundRoom::watch()
{
    retireIfHeldTooLong();
    const qint64 now = nowMs();
    QList<quint64> due;
    bool waiting = false;
    for (auto it = sounds_.cbegin(); it != sounds_.cend(); ++it) {
        if (it->settled)
            continue;
        waiting = true;
        if (!it->told && now >= it->deadline)
            due << it.key();
    }
    if (!waiting)
        watch_.stop();
    for (quint64 id : due) {
        const auto it = sounds_.find(id); // a player told earlier may have ended it
        if (it == sounds_.end())
            continue;
        it->told = true;
        it->player->soundDidNotStart();
    }
}

void SoundRoom::retireIfHeldTooLong()
{
    if (!current_ || current_->heldForMs() < retireMs())
        return;
    const qint64 now = nowMs();
    const auto counted = std::count_if(retired_.cbegin(), retired_.cend(),
                                       [now](const Thread* t) { return now - t->retiredAt < kRetiredCountsMs; });
    if (counted >= kMaxRetired)
        return;
    Thread* old = current_;
    consoleLog(QStringLiteral("The sound thread has been held in one call for %1 s; a fresh one takes its waiting and later sounds")
                   .arg(old->heldForMs() / 1000));
    old->retiredAt = now;
    retired_ << old;
    current_ = nullptr;
    post(old, [](Worker& w) { w.retire(); });
    for (auto it = sounds_.begin(); it != sounds_.end(); ++it) {
        if (it->home != old || it->settled)
            continue;
        *it->over = true;
        post(old, [id = it.key()](Worker& w) { w.end(id); });
        startOn(it.key(), *it);
    }
}

void SoundRoom::threadEnded(Thread* t)
{
    if (t == current_)
        current_ = nullptr;
    else if (!retired_.removeOne(t))
        return; // ended as the process ends
    t->thread.wait();
    for (Sound& s : sounds_)
        if (s.home == t)
            s.home = nullptr;
    delete t->worker;
    delete t;
}

bool SoundRoom::endAllForExit(int timeoutMs)
{
    ending_ = true;
    watch_.stop();
    QList<AudioPlayer*> players;
    for (const Sound& s : std::as_const(sounds_))
        if (!players.contains(s.player))
            players << s.player;
    for (AudioPlayer* player : players)
        player->stop();
    QList<Thread*> threads = retired_;
    if (current_)
        threads << current_;
    for (Thread* t : threads)
        post(t, [](Worker& w) { w.endAll(); });
    const QDeadlineTimer deadline(timeoutMs);
    bool ended = true;
    for (Thread* t : threads) {
        if (!t->thread.wait(deadline)) {
            ended = false;
            continue;
        }
        if (t == current_)
            current_ = nullptr;
        retired_.removeOne(t);
        for (Sound& s : sounds_)
            if (s.home == t)
                s.home = nullptr;
        delete t->worker;
        delete t;
    }
    return ended;
}

int SoundRoom::heldThreads() const
{
    int held = 0;
    for (const Thread* t : retired_)
        held += t->heldForMs() >= heldMs();
    if (current_)
        held += current_->heldForMs() >= heldMs();
    return held;
}

int SoundRoom::pipelinesPlayed() { return g_pipelinesPlayed.load(); }
void SoundRoom::resetPipelinesPlayed() { g_pipelinesPlayed.store(0); }
int SoundRoom::pipelinesAlive() { return g_pipelinesAlive.load(); }

void SoundRoom::setWatchesForTests(int startWatchMs, int heldMs, int retireMs)
{
    g_startWatchMs.store(startWatchMs);
    g_heldMs.store(heldMs);
    g_retireMs.store(retireMs);
}

void SoundRoom::setBeforeOpenHookForTests(std::function<void()> hook)
{
    QMutexLocker lock(&g_openHookLock);
    openHook() = std::move(hook);
}

} // namespace platform
