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
// At most this many openers retired within kRetiredCountsMs.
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
// GStreamer's start-up has come back (well or not).
std::atomic<bool> g_gstreamerStarted{false};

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

// While alive, a sound thread is in a call that may block.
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

// Where pipelines' buses and the opener send what they have for the player,
// while it lives (GStreamer's threads post the messages).
struct Mailbox {
    QMutex lock;
    SoundRoom::Player* player = nullptr;
};

// Where the player sends what is to be opened: the current opener, which
// the main thread replaces when it retires one.
QMutex g_openerLock;
SoundRoom::Opener* g_opener = nullptr;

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

// Closes a pipeline for good, on a sound thread.
void closePipeline(GstElement* pipeline, std::atomic<qint64>& heldSince)
{
    if (!pipeline)
        return;
    {
        Held held(heldSince);
        gst_element_set_state(pipeline, GST_STATE_NULL);
    }
    GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline));
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    gst_object_unref(bus);
    gst_object_unref(pipeline);
}

// A sound's pipeline to be made and opened.
struct OpenTask {
    quint64 id = 0;
    int generation = 0;
    QString file;
    double volume = 1.0;
    bool paused = false;
    std::optional<QList<QByteArray>> given; // the caller's outputs, else the machine's
    QList<QByteArray> outputs;              // empty: not looked up yet
    int output = 0;
    std::shared_ptr<std::atomic<bool>> over;    // the sound was ended
    std::shared_ptr<std::atomic<bool>> dropped; // this try was given up
    bool gone() const { return over->load() || dropped->load(); }
};

// What became of it.
struct Opened {
    QList<QByteArray> outputs; // as looked up
    QString why;               // no pipeline: why
    std::optional<SoundFault> fault; // the sound fails as a whole (else only this output)
    GstElement* pipeline = nullptr;
    GstElement* sink = nullptr;
    GstElement* level = nullptr;
    bool failed = false; // the output did not open
    bool shared = false; // on the PulseAudio connection kept open
};

} // namespace

struct SoundRoom::Thread {
    QThread thread;
    QObject* worker = nullptr; // a Player or an Opener
    std::atomic<qint64> heldSince{0}; // 0: in no call that may block
    qint64 retiredAt = 0;

    qint64 heldForMs() const
    {
        const qint64 since = heldSince.load();
        return since ? nowMs() - since : 0;
    }
};

// Drives each sound once its pipeline is made; lends the pipeline to the
// opener to open.
class SoundRoom::Player : public QObject {
public:
    explicit Player(Thread* thread) : thread_(thread), mailbox_(std::make_shared<Mailbox>()) { mailbox_->player = this; }
    ~Player() override
    {
        QMutexLocker lock(&mailbox_->lock);
        mailbox_->player = nullptr;
    }
    std::shared_ptr<Mailbox> mailbox() const { return mailbox_; }

    void start(quint64 id, const Start& start, const std::shared_ptr<std::atomic<bool>>& over);
    void setVolume(quint64 id, double volume);
    void setLoops(quint64 id, int loops);
    void setPaused(quint64 id, bool paused);
    void end(quint64 id);
    void opened(quint64 id, int generation, const Opened& result);
    void message(quint64 id, int generation, const std::shared_ptr<GstMessage>& message);
    // What waits on the opener that was retired is opened afresh.
    void openerRetired();
    // Ends every sound, then the thread.
    void endAll();

private:
    struct Playing {
        QString file;
        int loops = 0;
        double volume = 1.0;
        bool paused = false;
        bool quiet = false;
        std::optional<QList<QByteArray>> given;
        QList<QByteArray> outputs;
        int output = 0;
        QString firstFailure;
        SoundFault firstFault = SoundFault::NoOutput;
        GstElement* pipeline = nullptr;
        GstElement* sink = nullptr;
        GstElement* level = nullptr;
        int generation = 0; // of the pipeline: an earlier one's messages are old
        bool away = false;  // with the opener
        bool openedPaused = false; // as it was asked to open
        QList<std::shared_ptr<GstMessage>> early; // its bus's, while away
        std::shared_ptr<std::atomic<bool>> over;
        std::shared_ptr<std::atomic<bool>> dropped; // of the try away
        bool heard = false;
        bool shared = false;
        bool reconnected = false;
    };

    void open(quint64 id);
    void close(Playing& p);
    void outputFailed(quint64 id, const QString& reason);
    void fail(quint64 id, QString reason, SoundFault fault); // by value: it may be the sound's own
    void forget(quint64 id);
    void tell(std::function<void(SoundRoom&)> event);
    static void toOpener(std::function<void(Opener&)> command);

    Thread* thread_;
    std::shared_ptr<Mailbox> mailbox_;
    QHash<quint64, Playing> sounds_;
};

// Makes pipelines and opens their outputs; keeps PulseAudio's connection.
class SoundRoom::Opener : public QObject {
public:
    Opener(Thread* thread, std::shared_ptr<Mailbox> player) : thread_(thread), player_(std::move(player)), linger_(new QTimer(this))
    {
        linger_->setSingleShot(true);
        linger_->setInterval(kKeepPulseOpenMs);
        QObject::connect(linger_, &QTimer::timeout, this, [this] { closeKeeper(); });
    }

    void open(OpenTask task);
    void keepPulseOpen();
    void dropKeeper() { closeKeeper(); }
    void soundsGone()
    {
        if (!retired_)
            linger_->start();
    }
    // Opens nothing more, and ends.
    void retire();

private:
    GstElement* makePipeline(const OpenTask& task, Opened& result, QString* why);
    void deliver(const OpenTask& task, const Opened& result);
    void closeKeeper();

    Thread* thread_;
    std::shared_ptr<Mailbox> player_;
    GstElement* keeper_ = nullptr; // a PulseAudio output kept open (ready) between sounds
    QTimer* linger_;
    bool retired_ = false;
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
    if (SoundRoom::Player* player = route->mailbox->player)
        QMetaObject::invokeMethod(
            player, [player, held, sound = route->sound, generation = route->generation] { player->message(sound, generation, held); },
            Qt::QueuedConnection);
    return GST_BUS_DROP;
}

} // namespace

// The player's side.

void SoundRoom::Player::tell(std::function<void(SoundRoom&)> event)
{
    SoundRoom& room = SoundRoom::shared();
    QMetaObject::invokeMethod(&room.context_, [&room, event] { event(room); }, Qt::QueuedConnection);
}

void SoundRoom::Player::toOpener(std::function<void(Opener&)> command)
{
    QMutexLocker lock(&g_openerLock);
    if (Opener* opener = g_opener)
        QMetaObject::invokeMethod(opener, [opener, command] { command(*opener); }, Qt::QueuedConnection);
}

void SoundRoom::Player::start(quint64 id, const Start& start, const std::shared_ptr<std::atomic<bool>>& over)
{
    if (over->load())
        return; // ended before its turn: it opens nothing
    Playing& p = sounds_[id];
    p.file = start.file;
    p.loops = start.loops;
    p.volume = start.volume;
    p.quiet = start.quiet;
    p.given = start.outputs;
    p.over = over;
    open(id);
}

// Lends the sound, on a fresh pipeline for its current output, to the opener.
void SoundRoom::Player::open(quint64 id)
{
    Playing& p = sounds_[id];
    close(p);
    ++p.generation;
    p.away = true;
    p.openedPaused = p.paused;
    p.early.clear();
    p.dropped = std::make_shared<std::atomic<bool>>(false);
    OpenTask task{id, p.generation, p.file, p.volume, p.paused, p.given, p.outputs, p.output, p.over, p.dropped};
    toOpener([task](Opener& o) { o.open(task); });
}

void SoundRoom::Player::opened(quint64 id, int generation, const Opened& r)
{
    auto it = sounds_.find(id);
    if (it == sounds_.end() || it->generation != generation || !it->away) {
        closePipeline(r.pipeline, thread_->heldSince); // ended meanwhile: never heard
        return;
    }
    it->away = false;
    if (it->outputs.isEmpty())
        it->outputs = r.outputs;
    if (!r.pipeline) {
        if (r.fault)
            fail(id, r.why, *r.fault);
        else
            outputFailed(id, r.why);
        return;
    }
    it->pipeline = r.pipeline;
    it->sink = r.sink;
    it->level = r.level;
    it->shared = r.shared;
    // What its bus said while it was away (its output's failure says whose
    // it was), as if heard now.
    for (const std::shared_ptr<GstMessage>& m : std::exchange(it->early, {})) {
        message(id, generation, m);
        it = sounds_.find(id);
        if (it == sounds_.end() || it->generation != generation || !it->pipeline)
            return;
    }
    if (r.failed) {
        outputFailed(id, QStringLiteral("the sound output could not be opened"));
        return;
    }
    g_object_set(it->level, "volume", it->volume, nullptr);
    if (it->paused != it->openedPaused)
        setPaused(id, it->paused);
}

void SoundRoom::Player::close(Playing& p)
{
    closePipeline(std::exchange(p.pipeline, nullptr), thread_->heldSince);
    p.sink = nullptr;
    p.level = nullptr;
}

void SoundRoom::Player::message(quint64 id, int generation, const std::shared_ptr<GstMessage>& message)
{
    const auto it = sounds_.find(id);
    if (it == sounds_.end() || it->generation != generation)
        return;
    if (it->away) {
        it->early << message;
        return;
    }
    if (!it->pipeline)
        return;
    Playing& p = *it;
    switch (GST_MESSAGE_TYPE(message.get())) {
    case GST_MESSAGE_STATE_CHANGED: {
        GstState state;
        gst_message_parse_state_changed(message.get(), nullptr, &state, nullptr);
        if (state == GST_STATE_PLAYING && !p.heard) {
            p.heard = true;
            ++g_pipelinesPlayed;
            tell([id](SoundRoom& room) { room.playing(id); });
            if (p.outputs.at(p.output) == "pulsesink")
                toOpener([](Opener& o) { o.keepPulseOpen(); });
        }
        break;
    }
    case GST_MESSAGE_EOS: {
        if (p.loops == 0) {
            close(p);
            forget(id);
            tell([id](SoundRoom& room) { room.ranOut(id); });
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
        gst_message_parse_error(message.get(), &error, nullptr);
        const QString text = error ? QString::fromUtf8(error->message) : QStringLiteral("the sound failed");
        g_clear_error(&error);
        // The output's own failure (no server, the server gone) is worth
        // another output; anything else is the file's, which none would play.
        GstObject* source = GST_MESSAGE_SRC(message.get());
        if (source == GST_OBJECT(p.sink) || gst_object_has_as_ancestor(source, GST_OBJECT(p.sink)))
            outputFailed(id, text);
        else
            fail(id, text, SoundFault::File);
        break;
    }
    default:
        break;
    }
}

void SoundRoom::Player::outputFailed(quint64 id, const QString& reason)
{
    const auto it = sounds_.find(id);
    if (it == sounds_.end())
        return;
    Playing& p = *it;
    close(p);
    const bool pulse = p.outputs.at(p.output) == "pulsesink";
    if (pulse) {
        // The connection kept open may be what failed (its server ended
        // since): it is not kept, and the output is tried once more, on a
        // connection of its own.
        toOpener([](Opener& o) { o.dropKeeper(); });
        if (p.shared && !std::exchange(p.reconnected, true)) {
            open(id);
            return;
        }
    }
    if (p.firstFailure.isEmpty()) {
        p.firstFailure = reason;
        p.firstFault = pulse ? SoundFault::Server : SoundFault::NoOutput;
    }
    if (p.output + 1 < p.outputs.size()) {
        if (!p.quiet) {
            const QString line = QStringLiteral("Sound output failed (%1: %2); trying the next one")
                                     .arg(QString::fromUtf8(p.outputs.at(p.output)), reason);
            tell([line](SoundRoom&) { consoleLog(line); });
        }
        ++p.output;
        open(id);
        return;
    }
    fail(id, p.firstFailure, p.firstFault);
}

void SoundRoom::Player::fail(quint64 id, QString reason, SoundFault fault)
{
    const auto it = sounds_.find(id);
    if (it == sounds_.end())
        return;
    close(*it);
    forget(id);
    tell([id, reason, fault](SoundRoom& room) { room.failed(id, reason, fault); });
}

void SoundRoom::Player::setVolume(quint64 id, double volume)
{
    const auto it = sounds_.find(id);
    if (it == sounds_.end())
        return;
    it->volume = volume;
    if (it->level)
        g_object_set(it->level, "volume", volume, nullptr);
}

void SoundRoom::Player::setLoops(quint64 id, int loops)
{
    const auto it = sounds_.find(id);
    if (it != sounds_.end())
        it->loops = loops;
}

void SoundRoom::Player::setPaused(quint64 id, bool paused)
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

void SoundRoom::Player::end(quint64 id)
{
    const auto it = sounds_.find(id);
    if (it == sounds_.end())
        return;
    if (it->away)
        *it->dropped = true;
    close(*it);
    forget(id);
}

void SoundRoom::Player::forget(quint64 id)
{
    sounds_.remove(id);
    if (sounds_.isEmpty())
        toOpener([](Opener& o) { o.soundsGone(); });
}

void SoundRoom::Player::openerRetired()
{
    for (auto it = sounds_.begin(); it != sounds_.end(); ++it) {
        if (!it->away)
            continue;
        *it->dropped = true;
        open(it.key());
    }
}

void SoundRoom::Player::endAll()
{
    for (Playing& p : sounds_) {
        if (p.dropped)
            *p.dropped = true;
        close(p);
    }
    sounds_.clear();
    QThread::currentThread()->quit();
}

// The opener's side.

void SoundRoom::Opener::open(OpenTask task)
{
    if (task.gone())
        return; // ended, or given up, before its turn: it opens nothing
    linger_->stop();
    Opened r;
    if (task.outputs.isEmpty()) {
        QString why;
        {
            Held held(thread_->heldSince);
            why = SoundOutputs::prepareGStreamer();
            g_gstreamerStarted = true;
            if (why.isEmpty())
                r.outputs = task.given ? *task.given : SoundOutputs::machineOutputs();
        }
        if (!why.isEmpty() || r.outputs.isEmpty()) {
            r.fault = why.isEmpty() ? SoundFault::NoOutput : SoundFault::System;
            r.why = why.isEmpty() ? SoundOutputs::noOutputReason() : why;
            deliver(task, r);
            return;
        }
        task.outputs = r.outputs;
    }
    GstElement* pipeline;
    {
        Held held(thread_->heldSince); // making its output may load a plugin
        pipeline = makePipeline(task, r, &r.why);
    }
    if (!pipeline) {
        deliver(task, r);
        return;
    }
    r.shared = keeper_ && task.outputs.at(task.output) == "pulsesink";
    GstStateChangeReturn result = GST_STATE_CHANGE_FAILURE;
    {
        Held held(thread_->heldSince);
        std::function<void()> hook;
        {
            QMutexLocker lock(&g_openHookLock);
            hook = openHook();
        }
        if (hook)
            hook();
        // The output opens here (PulseAudio's waits for its server's
        // answer); nothing plays before the next step.
        if (!task.gone())
            result = gst_element_set_state(pipeline, GST_STATE_READY);
        if (!task.gone() && result != GST_STATE_CHANGE_FAILURE)
            result = gst_element_set_state(pipeline, task.paused ? GST_STATE_PAUSED : GST_STATE_PLAYING);
    }
    if (task.gone()) {
        // Ended, or opened afresh elsewhere, while its output opened: it
        // goes unheard.
        closePipeline(pipeline, thread_->heldSince);
        return;
    }
    r.pipeline = pipeline;
    r.failed = result == GST_STATE_CHANGE_FAILURE;
    deliver(task, r);
}

// To the player, after the messages the opening posted (they say whose a
// failure was).
void SoundRoom::Opener::deliver(const OpenTask& task, const Opened& r)
{
    QMutexLocker lock(&player_->lock);
    if (Player* player = player_->player) {
        QMetaObject::invokeMethod(
            player, [player, id = task.id, generation = task.generation, r] { player->opened(id, generation, r); },
            Qt::QueuedConnection);
        return;
    }
    lock.unlock();
    closePipeline(r.pipeline, thread_->heldSince); // the process ends
}

GstElement* SoundRoom::Opener::makePipeline(const OpenTask& task, Opened& r, QString* why)
{
    const QByteArray& output = task.outputs.at(task.output);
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
    gchar* uri = gst_filename_to_uri(QFile::encodeName(task.file).constData(), nullptr);
    g_object_set(decode, "uri", uri, nullptr);
    g_free(uri);
    g_signal_connect(decode, "pad-added", G_CALLBACK(linkDecodedSound), convert);
    g_object_set(level, "volume", task.volume, nullptr);
    GstBus* bus = gst_pipeline_get_bus(GST_PIPELINE(pipeline));
    gst_bus_set_sync_handler(bus, forwardMessage, new Route{player_, task.id, task.generation, pipeline},
                             [](gpointer route) { delete static_cast<Route*>(route); });
    gst_object_unref(bus);
    r.sink = sink;
    r.level = level;
    return pipeline;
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

void SoundRoom::Opener::closeKeeper()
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

void SoundRoom::Opener::retire()
{
    retired_ = true;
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

// The player, and an opener when there is none (at the first sound, and
// after one was retired).
void SoundRoom::makeThreads()
{
    const auto thread = [this](const QString& name, auto* worker, Thread* t) {
        t->worker = worker;
        t->thread.setObjectName(name);
        worker->moveToThread(&t->thread);
        QObject::connect(&t->thread, &QThread::finished, &context_, [this, t] { threadEnded(t); }, Qt::QueuedConnection);
        t->thread.start();
        return t;
    };
    if (!player_) {
        auto* t = new Thread;
        player_ = thread(QStringLiteral("Sound player"), new Player(t), t);
    }
    if (!opener_) {
        auto* t = new Thread;
        opener_ = thread(QStringLiteral("Sound"), new Opener(t, static_cast<Player*>(player_->worker)->mailbox()), t);
        QMutexLocker lock(&g_openerLock);
        g_opener = static_cast<Opener*>(opener_->worker);
    }
}

void SoundRoom::post(Thread* thread, std::function<void(Player&)> command)
{
    if (!thread)
        return;
    auto* player = static_cast<Player*>(thread->worker);
    QMetaObject::invokeMethod(player, [player, command] { command(*player); }, Qt::QueuedConnection);
}

quint64 SoundRoom::start(AudioPlayer* player, const Start& start)
{
    if (ending_)
        return 0;
    retireIfHeldTooLong();
    makeThreads();
    const quint64 id = ++lastId_;
    Sound& s = sounds_[id];
    s.player = player;
    s.over = std::make_shared<std::atomic<bool>>(false);
    post(player_, [id, start, over = s.over](Player& p) { p.start(id, start, over); });
    // Behind a held call it is not heard soon: said at once (once the
    // caller has connected), and it still waits its turn.
    const bool held = std::max(opener_->heldForMs(), player_->heldForMs()) >= heldMs();
    s.deadline = nowMs() + (held ? 0 : startWatchMs());
    if (held)
        QTimer::singleShot(0, &context_, [this] { watch(); });
    if (!watch_.isActive())
        watch_.start();
    return id;
}

void SoundRoom::setVolume(quint64 id, double volume)
{
    if (sounds_.contains(id))
        post(player_, [id, volume](Player& p) { p.setVolume(id, volume); });
}

void SoundRoom::setLoops(quint64 id, int loops)
{
    if (sounds_.contains(id))
        post(player_, [id, loops](Player& p) { p.setLoops(id, loops); });
}

void SoundRoom::pause(quint64 id)
{
    if (sounds_.contains(id))
        post(player_, [id](Player& p) { p.setPaused(id, true); });
}

void SoundRoom::resume(quint64 id)
{
    if (sounds_.contains(id))
        post(player_, [id](Player& p) { p.setPaused(id, false); });
}

void SoundRoom::end(quint64 id)
{
    const auto it = sounds_.find(id);
    if (it == sounds_.end())
        return;
    *it->over = true;
    sounds_.erase(it);
    post(player_, [id](Player& p) { p.end(id); });
}

void SoundRoom::playing(quint64 id)
{
    if (const auto it = sounds_.find(id); it != sounds_.end()) {
        it->settled = true;
        it->player->soundPlaying();
    }
}

void SoundRoom::ranOut(quint64 id)
{
    if (const auto it = sounds_.find(id); it != sounds_.end()) {
        it->settled = true;
        it->player->soundRanOut();
    }
}

void SoundRoom::failed(quint64 id, const QString& reason, SoundFault fault)
{
    if (const auto it = sounds_.find(id); it != sounds_.end()) {
        it->settled = true;
        it->player->soundFailed(reason, fault);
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
    // Held in GStreamer's start-up, a fresh opener would wait for it too.
    if (!opener_ || opener_->heldForMs() < retireMs() || !g_gstreamerStarted)
        return;
    const qint64 now = nowMs();
    const auto counted = std::count_if(retired_.cbegin(), retired_.cend(),
                                       [now](const Thread* t) { return now - t->retiredAt < kRetiredCountsMs; });
    if (counted >= kMaxRetired)
        return;
    Thread* old = opener_;
    consoleLog(QStringLiteral("The thread that opens sound outputs has been held in one call for %1 s; a fresh one opens the "
                              "waiting and later sounds")
                   .arg(old->heldForMs() / 1000));
    old->retiredAt = now;
    retired_ << old;
    opener_ = nullptr;
    makeThreads();
    auto* retiring = static_cast<Opener*>(old->worker);
    QMetaObject::invokeMethod(retiring, [retiring] { retiring->retire(); }, Qt::QueuedConnection);
    post(player_, [](Player& p) { p.openerRetired(); });
}

void SoundRoom::threadEnded(Thread* t)
{
    if (t == opener_ || t == player_)
        return; // ended as the process ends
    if (!retired_.removeOne(t))
        return;
    t->thread.wait();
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
    {
        QMutexLocker lock(&g_openerLock);
        g_opener = nullptr;
    }
    QList<Thread*> threads = retired_;
    for (Thread* t : {opener_, player_})
        if (t)
            threads << t;
    for (Thread* t : threads) {
        if (t == player_) {
            post(t, [](Player& p) { p.endAll(); });
        } else {
            auto* opener = static_cast<Opener*>(t->worker);
            QMetaObject::invokeMethod(opener, [opener] { opener->retire(); }, Qt::QueuedConnection);
        }
    }
    const QDeadlineTimer deadline(timeoutMs);
    bool ended = true;
    for (Thread* t : threads) {
        if (!t->thread.wait(deadline)) {
            ended = false;
            continue;
        }
        if (t == opener_)
            opener_ = nullptr;
        if (t == player_)
            player_ = nullptr;
        retired_.removeOne(t);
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
    for (const Thread* t : {opener_, player_})
        if (t)
            held += t->heldForMs() >= heldMs();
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
