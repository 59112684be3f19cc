#include "platform/media/SoundPlayer.h"

#include "platform/foundation/Log.h"
#include "platform/media/SoundCalls.h"
#include "platform/media/SoundThreads.h"

#include <QThread>

#include <algorithm>
#include <cstring>
#include <utility>

namespace platform::sound {

bool Mailbox::post(std::function<void(SoundRoom::Player&)> event)
{
    QMutexLocker locker(&lock);
    SoundRoom::Player* to = player;
    if (!to)
        return false;
    QMetaObject::invokeMethod(to, [to, event] { event(*to); }, Qt::QueuedConnection);
    return true;
}

namespace {

// How often the outputs of playing sounds are looked at: a few loads of
// a counter a second, and only while a sound plays.
constexpr int kProgressCheckMs = 1000;
// One wake of PulseAudio's client thread at a time, and a few seconds
// apart: on a server that hangs, a wake waits as long as a close does.
constexpr int kWakeEveryMs = 5000;

} // namespace

} // namespace platform::sound

namespace platform {

SoundRoom::Player::Player() : mailbox_(std::make_shared<sound::Mailbox>()), progressWatch_(new QTimer(this))
{
    mailbox_->player = this;
    progressWatch_->setInterval(sound::kProgressCheckMs);
    QObject::connect(progressWatch_, &QTimer::timeout, this, [this] { watchProgress(); });
}

SoundRoom::Player::~Player()
{
    QMutexLocker lock(&mailbox_->lock);
    mailbox_->player = nullptr;
}

void SoundRoom::Player::tell(std::function<void(SoundRoom&)> event)
{
    SoundRoom& room = SoundRoom::shared();
    QMetaObject::invokeMethod(&room.context_, [&room, event] { event(room); }, Qt::QueuedConnection);
}

void SoundRoom::Player::start(quint64 id, const Start& start, quintptr voice, const std::shared_ptr<std::atomic<bool>>& over)
{
    if (over->load())
        return; // ended before its turn: it opens nothing
    Playing& p = sounds_[id];
    p.file = start.file;
    p.loops = start.loops;
    p.volume = start.volume;
    p.quiet = start.quiet;
    p.voice = voice;
    p.given = start.outputs;
    if (start.outputs)
        p.outputs = *start.outputs;
    p.over = over;
    open(id);
}

// A fresh pipeline for the sound's current output, lent to the opener once
// its voice's earlier pipelines on that output are closed.
void SoundRoom::Player::open(quint64 id)
{
    Playing& p = sounds_[id];
    close(p.voice, p.pipeline);
    ++p.generation;
    p.away = true;
    p.ready = false;
    p.heard = false;
    p.early.clear();
    p.dropped = std::make_shared<std::atomic<bool>>(false);
    // Which output it would wait for is known once they are looked up.
    if (outputOf(p).isEmpty() && closing_.contains(p.voice)) {
        lend(id, true);
        return;
    }
    p.waiting = waitsForClose(p);
    if (!p.waiting) {
        lend(id);
        return;
    }
    p.takenAt = sound::nowMs();
    if (!progressWatch_->isActive())
        progressWatch_->start();
}

void SoundRoom::Player::lend(quint64 id, bool lookUpOnly)
{
    Playing& p = sounds_[id];
    p.waiting = false;
    p.lent = ++lent_;
    const sound::OpenTask task{id, p.generation, p.voice, p.file, p.volume, p.given, p.outputs, p.output, lookUpOnly, p.over, p.dropped};
    p.lentTo = sound::toOpener([task](Opener& o) { o.open(task); });
}

QByteArray SoundRoom::Player::outputOf(const Playing& p) { return p.outputs.isEmpty() ? QByteArray() : p.outputs.at(p.output); }

bool SoundRoom::Player::waitsForClose(const Playing& p) const
{
    const auto voice = closing_.constFind(p.voice);
    if (voice == closing_.cend())
        return false;
    const QByteArray output = outputOf(p);
    return output.isEmpty() || voice->contains(output) || voice->contains(QByteArray());
}

void SoundRoom::Player::close(quintptr voice, sound::Pipeline& pipeline)
{
    if (!pipeline)
        return;
    ++closing_[voice][pipeline.output];
    const quint64 number = ++lastClose_;
    if (pipeline.pulse && pipeline.progress->load(std::memory_order_relaxed) == 0) {
        unstartedCloses_.insert(number, sound::nowMs());
        if (!progressWatch_->isActive())
            progressWatch_->start();
    }
    pipeline.calls->close(pipeline.output, [mailbox = mailbox_, voice, output = pipeline.output, number] {
        mailbox->post([voice, output, number](Player& player) { player.closed(voice, output, number); });
    });
    pipeline = {};
}

void SoundRoom::Player::closed(quintptr voice, const QByteArray& output, quint64 close)
{
    unstartedCloses_.remove(close);
    closeDone(voice, output);
}

void SoundRoom::Player::closeDone(quintptr voice, const QByteArray& output)
{
    const auto v = closing_.find(voice);
    if (v == closing_.end())
        return;
    if (const auto o = v->find(output); o != v->end() && --*o <= 0)
        v->erase(o);
    if (v->isEmpty())
        closing_.erase(v);
    QList<quint64> ready;
    for (auto it = sounds_.cbegin(); it != sounds_.cend(); ++it)
        if (it->waiting && it->voice == voice && !waitsForClose(*it))
            ready << it.key();
    std::sort(ready.begin(), ready.end());
    for (quint64 id : std::as_const(ready))
        lend(id);
}

// What it may have opened is closing now, if anything: its voice waits for
// that instead.
void SoundRoom::Player::cameBack(quint64 id, int generation)
{
    const auto it = endedAway_.constFind(id);
    if (it == endedAway_.cend() || it->generation != generation)
        return;
    const EndedAway ended = *it;
    endedAway_.erase(it);
    closeDone(ended.voice, ended.output);
}

void SoundRoom::Player::opened(quint64 id, int generation, const sound::Opened& r)
{
    auto it = sounds_.find(id);
    const bool current = it != sounds_.end() && it->generation == generation && it->away && !it->waiting;
    if (current && r.skipped) {
        it->away = false; // ended as it came to its turn: the end is on its way
        return;
    }
    if (!current) {
        sound::Pipeline stale = r.pipeline; // ended meanwhile, or given up: never heard
        close(r.voice, stale);
        cameBack(id, generation);
        return;
    }
    it->away = false;
    if (it->outputs.isEmpty())
        it->outputs = r.outputs;
    if (r.lookedUp) {
        open(id);
        return;
    }
    if (!r.pipeline) {
        if (r.fault)
            fail(id, r.why, *r.fault);
        else
            outputFailed(id, r.why);
        return;
    }
    it->pipeline = r.pipeline;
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
    g_object_set(it->pipeline.level, "volume", it->volume, nullptr);
    watchFromNow(*it);
}

void SoundRoom::Player::play(Playing& p)
{
    p.pipeline.calls->post([loops = p.loops != 0, paused = p.paused](GstElement* pipeline) {
        if (loops)
            sound::seekToStart(pipeline, true, true);
        if (!paused)
            gst_element_set_state(pipeline, GST_STATE_PLAYING);
    });
}

void SoundRoom::Player::loop(quint64 id, bool flush)
{
    Playing& p = sounds_[id];
    if (p.loops > 0)
        --p.loops;
    // The last pass ends in an end, played out.
    const bool segment = p.loops != 0;
    p.pipeline.calls->post([mailbox = mailbox_, id, generation = p.generation, flush, segment](GstElement* pipeline) {
        const bool rewound = sound::seekToStart(pipeline, flush, segment);
        mailbox->post([id, generation, rewound](Player& player) { player.rewound(id, generation, rewound); });
    });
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
        GstState old, state;
        gst_message_parse_state_changed(message.get(), &old, &state, nullptr);
        if (old == GST_STATE_READY && state == GST_STATE_PAUSED && !p.ready) {
            p.ready = true;
            play(p);
        }
        if (state == GST_STATE_PLAYING && !p.heard) {
            p.heard = true;
            ++sound::pipelinesPlayed;
            tell([id](SoundRoom& room) { room.playing(id); });
            watchFromNow(p);
            if (p.pipeline.output == "pulsesink")
                sound::toOpener([](Opener& o) { o.keepPulseOpen(); });
        }
        break;
    }
    case GST_MESSAGE_EOS:
    case GST_MESSAGE_SEGMENT_DONE: {
        const bool end = GST_MESSAGE_TYPE(message.get()) == GST_MESSAGE_EOS;
        // A pass that ends in a segment's end when its loops were ended
        // meanwhile is over too (its output's last fraction of a second cut).
        if (p.loops == 0) {
            close(p.voice, p.pipeline);
            forget(id);
            tell([id](SoundRoom& room) { room.ranOut(id); });
            break;
        }
        loop(id, end);
        break;
    }
    case GST_MESSAGE_ERROR: {
        GError* error = nullptr;
        gchar* debug = nullptr;
        gst_message_parse_error(message.get(), &error, &debug);
        const QString text = error ? QString::fromUtf8(error->message) : QStringLiteral("the sound failed");
        // An element upstream says only that what it pushed came back
        // refused. An element between that fails says why itself, first;
        // the output may not (a sound server killed under it fails what it
        // is given, takes no format, or takes no link). The convert step
        // before the output takes any decoded sound.
        const bool flowStopped = error && g_error_matches(error, GST_STREAM_ERROR, GST_STREAM_ERROR_FAILED) && debug;
        const bool refusedDownstream = flowStopped
                                       && (std::strstr(debug, "reason error (") || std::strstr(debug, "reason not-negotiated (")
                                           || (std::strstr(debug, "reason not-linked (")
                                               && g_object_get_data(G_OBJECT(p.pipeline.element), sound::kOutputRefused)));
        g_clear_error(&error);
        g_free(debug);
        // The output's own failure (no server, the server gone) is worth
        // another output; anything else is the file's, which none would play.
        GstObject* source = GST_MESSAGE_SRC(message.get());
        GstObject* sink = GST_OBJECT(p.pipeline.sink);
        if (source == sink || gst_object_has_as_ancestor(source, sink) || refusedDownstream)
            outputFailed(id, text);
        else
            fail(id, text, SoundFault::File);
        break;
    }
    default:
        break;
    }
}

// A loop that cannot seek back plays again on a fresh pipeline.
void SoundRoom::Player::rewound(quint64 id, int generation, bool rewound)
{
    const auto it = sounds_.find(id);
    if (!rewound && it != sounds_.end() && it->generation == generation && it->pipeline)
        open(id);
}

void SoundRoom::Player::outputFailed(quint64 id, const QString& reason, bool mayReconnect)
{
    const auto it = sounds_.find(id);
    if (it == sounds_.end())
        return;
    Playing& p = *it;
    close(p.voice, p.pipeline);
    const QByteArray output = p.outputs.at(p.output);
    const bool pulse = output == "pulsesink";
    if (pulse) {
        // The connection kept open may be what failed (its server ended
        // since): it is not kept, and the output is tried once more, on a
        // connection of its own (once this one's pipeline has closed).
        sound::toOpener([](Opener& o) { o.dropKeeper(); });
        if (mayReconnect && p.shared && !std::exchange(p.reconnected, true)) {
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
            const QString line =
                QStringLiteral("Sound output failed (%1: %2); trying the next one").arg(QString::fromUtf8(output), reason);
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
    close(it->voice, it->pipeline);
    forget(id);
    tell([id, reason, fault](SoundRoom& room) { room.failed(id, reason, fault); });
}

void SoundRoom::Player::setVolume(quint64 id, double volume)
{
    const auto it = sounds_.find(id);
    if (it == sounds_.end())
        return;
    it->volume = volume;
    if (it->pipeline)
        g_object_set(it->pipeline.level, "volume", volume, nullptr);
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
    if (!it->pipeline)
        return;
    if (it->ready) // else it plays once ready, unless paused then
        it->pipeline.calls->post([paused](GstElement* pipeline) {
            gst_element_set_state(pipeline, paused ? GST_STATE_PAUSED : GST_STATE_PLAYING);
        });
    if (!paused)
        watchFromNow(*it);
}

void SoundRoom::Player::end(quint64 id)
{
    const auto it = sounds_.find(id);
    if (it == sounds_.end())
        return;
    if (it->away) {
        *it->dropped = true;
        if (!it->waiting) {
            const QByteArray output = outputOf(*it);
            ++closing_[it->voice][output];
            endedAway_.insert(id, {it->voice, output, it->generation, it->lentTo});
        }
    }
    close(it->voice, it->pipeline);
    forget(id);
}

void SoundRoom::Player::forget(quint64 id)
{
    sounds_.remove(id);
    if (sounds_.isEmpty())
        sound::toOpener([](Opener& o) { o.soundsGone(); });
}

void SoundRoom::Player::watchFromNow(Playing& p)
{
    p.taken = p.pipeline.progress->load(std::memory_order_relaxed);
    p.takenAt = sound::nowMs();
    if (!progressWatch_->isActive())
        progressWatch_->start();
}

// A sound heard whose output has taken nothing for a while is not heard
// any more, and one opened that has not played in a while will not be: its
// output has failed. The watch runs only while one plays or opens, or a
// close is watched.
void SoundRoom::Player::watchProgress()
{
    const qint64 now = sound::nowMs();
    QList<quint64> stalled;
    QList<quint64> unstarted;
    QList<quint64> waited;
    bool watching = false;
    for (auto it = sounds_.begin(); it != sounds_.end(); ++it) {
        Playing& p = *it;
        if (p.waiting) {
            watching = true;
            if (now - p.takenAt >= sound::notStartedMs())
                waited << it.key();
            continue;
        }
        if (!p.pipeline || p.paused)
            continue;
        watching = true;
        if (!p.heard) {
            if (now - p.takenAt >= sound::notStartedMs())
                unstarted << it.key();
            continue;
        }
        const quint64 taken = p.pipeline.progress->load(std::memory_order_relaxed);
        if (taken != p.taken) {
            p.taken = taken;
            p.takenAt = now;
        } else if (now - p.takenAt >= sound::stallMs()) {
            stalled << it.key();
        }
    }
    for (quint64 id : std::as_const(waited)) {
        Playing& p = sounds_[id];
        p.waiting = false;
        p.away = false;
        outputFailed(id,
                     QStringLiteral("the sound output \"%1\" was still closing the sound before it after %2 s")
                         .arg(QString::fromUtf8(p.outputs.at(p.output)))
                         .arg(sound::notStartedMs() / 1000),
                     false);
    }
    bool unstartedOnPulse = false;
    for (quint64 id : std::as_const(unstarted)) {
        const sound::Pipeline& pipeline = sounds_[id].pipeline;
        unstartedOnPulse |= pipeline.pulse;
        outputFailed(id, QStringLiteral("the sound output \"%1\" did not start in %2 s")
                             .arg(QString::fromUtf8(pipeline.output))
                             .arg(sound::notStartedMs() / 1000));
    }
    // What did not start on PulseAudio's output may be waiting on its dead
    // connection: woken at once.
    wakeHeldCloses(now, unstartedOnPulse);
    if (!watching && unstartedCloses_.isEmpty())
        progressWatch_->stop();
    for (quint64 id : std::as_const(stalled)) {
        const Playing& p = sounds_[id];
        outputFailed(id,
                     QStringLiteral("the sound output \"%1\" has played nothing for %2 s")
                         .arg(QString::fromUtf8(p.pipeline.output))
                         .arg((now - p.takenAt) / 1000),
                     false);
    }
}

// A close of a PulseAudio output that never played, held, may be waiting
// for good on its dead connection (see sound::wakePulseAudio).
void SoundRoom::Player::wakeHeldCloses(qint64 now, bool held)
{
    if (waking_ || now - lastWake_ < sound::kWakeEveryMs)
        return;
    if (!held)
        held = std::any_of(unstartedCloses_.cbegin(), unstartedCloses_.cend(),
                           [now](qint64 since) { return now - since >= sound::unstartedCloseMs(); });
    if (!held)
        return;
    waking_ = true;
    lastWake_ = now;
    sound::wakePulseAudio([mailbox = mailbox_] { mailbox->post([](Player& player) { player.waking_ = false; }); });
}

void SoundRoom::Player::openerRetired(const sound::Opening& held, quint64 number)
{
    const auto isHeld = [&held](quint64 id, const Playing& p) { return id == held.id && p.generation == held.generation; };
    // What was ended while lent to it makes no stream: the one held sees
    // that it was ended once it comes back, and those behind it are
    // skipped. Its voice need not wait for them.
    for (auto it = endedAway_.begin(); it != endedAway_.end();) {
        if (it->lentTo != number) {
            ++it;
            continue;
        }
        const EndedAway ended = *it;
        it = endedAway_.erase(it);
        closeDone(ended.voice, ended.output);
    }
    QList<quint64> waited;
    for (auto it = sounds_.cbegin(); it != sounds_.cend(); ++it)
        if (it->away && !it->waiting && it->lentTo == number && !isHeld(it.key(), *it))
            waited << it.key();
    std::sort(waited.begin(), waited.end(), [this](quint64 a, quint64 b) { return sounds_.value(a).lent < sounds_.value(b).lent; });
    for (quint64 id : std::as_const(waited)) {
        *sounds_[id].dropped = true;
        open(id);
    }
    const auto it = sounds_.find(held.id);
    if (it == sounds_.end() || !isHeld(held.id, *it) || !it->away || it->waiting)
        return;
    *it->dropped = true;
    if (it->outputs.isEmpty())
        it->outputs = held.outputs;
    if (it->outputs.isEmpty()) {
        open(held.id); // held looking its outputs up: it looks again
        return;
    }
    outputFailed(held.id,
                 QStringLiteral("the sound output \"%1\" did not open in %2 s")
                     .arg(QString::fromUtf8(it->outputs.at(it->output)))
                     .arg(sound::retireMs() / 1000),
                 false);
}

void SoundRoom::Player::endAll()
{
    progressWatch_->stop();
    endedAway_.clear();
    for (Playing& p : sounds_) {
        if (p.dropped)
            *p.dropped = true;
        close(p.voice, p.pipeline);
    }
    sounds_.clear();
    QThread::currentThread()->quit();
}

} // namespace platform
