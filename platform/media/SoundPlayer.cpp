#include "platform/media/SoundPlayer.h"

#include "platform/foundation/Log.h"
#include "platform/media/SoundCalls.h"
#include "platform/media/SoundThreads.h"

#include <QThread>

#include <algorithm>
#include <cstring>
#include <limits>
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

// How often the sounds are watched: a few loads of a counter a second, and
// only while one plays, opens or waits, or a close is watched.
constexpr int kWatchEveryMs = 1000;
// One wake of PulseAudio's client thread at a time, and a few seconds
// apart: on a server that hangs, a wake waits as long as a close does.
constexpr int kWakeEveryMs = 5000;
// PulseAudio's connection is kept this long after the last sound.
constexpr int kKeepPulseOpenMs = 10000;
// While a ring is held back, its server is asked this often whether it
// answers, as often as the ring itself tries again: a round trip.
constexpr int kAskEveryMs = 3000;

} // namespace

} // namespace platform::sound

namespace platform {

SoundRoom::Player::Player()
    : mailbox_(std::make_shared<sound::Mailbox>())
    , askAgain_(new QTimer(this))
    , lookAgain_(new QTimer(this))
    , watch_(new QTimer(this))
    , linger_(new QTimer(this))
{
    mailbox_->player = this;
    askAgain_->setSingleShot(true);
    QObject::connect(askAgain_, &QTimer::timeout, this, [this] { askWhenNeeded(sound::nowMs()); });
    lookAgain_->setSingleShot(true);
    QObject::connect(lookAgain_, &QTimer::timeout, this, [this] { lendWaitingRings(); });
    watch_->setInterval(sound::kWatchEveryMs);
    QObject::connect(watch_, &QTimer::timeout, this, [this] { watch(); });
    linger_->setSingleShot(true);
    linger_->setInterval(sound::kKeepPulseOpenMs);
    QObject::connect(linger_, &QTimer::timeout, this, [] { sound::dropPulseKeeper(); });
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

void SoundRoom::Player::moveTo(Playing& p, Step step)
{
    // A start is watched from its opening through its preroll, and a wait
    // on an output from its close through its room: 8 s an output in all.
    const bool goesOn = (p.step == Step::Prerolling && step == Step::Starting)
                        || (p.step == Step::WaitingForClose && step == Step::WaitingForRoom);
    p.step = step;
    if (!goesOn) {
        p.since = sound::nowMs();
        if (step == Step::WaitingForClose || step == Step::WaitingForRoom)
            p.queued = ++lastQueued_;
    }
    if (step == Step::Playing)
        p.taken = p.pipeline.progress->load(std::memory_order_relaxed);
    watchOn();
}

void SoundRoom::Player::start(quint64 id, const Start& start, quint64 voice, const std::shared_ptr<std::atomic<bool>>& over)
{
    if (over->load())
        return; // ended before its turn: it opens nothing
    Playing& p = sounds_[id];
    p.file = start.file;
    p.loops = start.loops;
    p.volume = start.volume;
    p.quiet = start.quiet;
    p.ring = start.ring;
    p.voice = voice;
    p.given = start.outputs;
    if (start.outputs)
        p.outputs = *start.outputs;
    p.over = over;
    open(id);
}

// A fresh try: lent once its voice's earlier pipelines on its output are
// closed (which output that is, is known once they are looked up).
void SoundRoom::Player::open(quint64 id)
{
    Playing& p = sounds_[id];
    close(p.voice, p.pipeline);
    ++p.generation;
    p.heard = false;
    p.early.clear();
    p.dropped = std::make_shared<std::atomic<bool>>(false);
    p.connection = -1;
    p.extra = false;
    // Its wait on its output begins here (a wait on the output before, or
    // none, goes on no more): for its voice's closes there, then for room.
    moveTo(p, Step::WaitingForClose);
    if (outputOf(p).isEmpty() || !waitsForClose(p))
        lendWhenRoom(id);
}

void SoundRoom::Player::lendWhenRoom(quint64 id)
{
    Playing& p = sounds_[id];
    const QByteArray output = outputOf(p);
    const int room = p.ring ? sound::kMaxRingOpenings : sound::kMaxOpenings;
    if (openingsOn(output) + closesOn(output) < room) {
        lend(id, false);
        return;
    }
    if (p.step != Step::WaitingForRoom)
        moveTo(p, Step::WaitingForRoom);
    if (!p.ring)
        return;
    // The room held, not only busy (as a burst of rings keeps it for
    // moments): a ring tries beyond it.
    const qint64 now = sound::nowMs();
    const qint64 heldFrom = roomHeldFrom(output, room);
    if (now < heldFrom) {
        lookAgainAt(heldFrom);
    } else if (p.onAnswer || mayTryOnAnswer(output, now)) {
        answered_ = false; // one try an answer
        p.onAnswer = true;
        lend(id, true);
    } else if (extraTryDue(p.voice, output, now) && extraTriesOn(output) < sound::kMaxExtraTries) {
        lend(id, true);
    } else {
        askWhenNeeded(now);
    }
}

void SoundRoom::Player::lend(quint64 id, bool extra)
{
    Playing& p = sounds_[id];
    moveTo(p, Step::Lent);
    linger_->stop();
    const QByteArray output = outputOf(p);
    p.extra = extra;
    const bool onAnswer = std::exchange(p.onAnswer, false);
    if (extra)
        lastExtra_[{p.voice, output}] = p.since;
    // Beyond the room on a connection of its own (the one shared may be the
    // one held), unless the server has just answered on the one shared.
    if (output == "pulsesink")
        p.connection = extra && !onAnswer ? ++lastConnection_ : sharedConnection();
    const auto heldSince = std::make_shared<std::atomic<qint64>>(0);
    openings_.insert({id, p.generation}, {p.voice, output, heldSince, false, false, p.connection, extra, onAnswer, p.since});
    sound::open({id, p.generation, p.voice, p.file, p.volume, p.given, p.outputs, p.output, p.connection, p.over, p.dropped,
                 heldSince},
                mailbox_);
}

int SoundRoom::Player::openingsOn(const QByteArray& output) const
{
    return int(std::count_if(openings_.cbegin(), openings_.cend(), [&output](const Opening& o) { return o.output == output; }));
}

int SoundRoom::Player::closesOn(const QByteArray& output) const
{
    return int(std::count_if(closes_.cbegin(), closes_.cend(), [&output](const Close& c) { return c.output == output; }));
}

// Not while GStreamer starts, which any other opening would wait for too.
bool SoundRoom::Player::held(const Opening& opening, qint64 now) const
{
    return opening.givenUp || (sound::gstreamerStarted() && now - opening.lentAt >= sound::heldMs());
}

qint64 SoundRoom::Player::roomHeldFrom(const QByteArray& output, int room) const
{
    if (!sound::gstreamerStarted())
        return std::numeric_limits<qint64>::max(); // its openings come back once it has
    QList<qint64> heldFrom;
    for (const Opening& o : openings_)
        if (o.output == output)
            heldFrom << (o.givenUp ? 0 : o.lentAt + sound::heldMs());
    for (const Close& c : closes_)
        if (c.output == output)
            heldFrom << c.since + sound::heldMs();
    if (heldFrom.size() < room)
        return std::numeric_limits<qint64>::max();
    std::nth_element(heldFrom.begin(), heldFrom.begin() + (room - 1), heldFrom.end());
    return heldFrom.at(room - 1);
}

void SoundRoom::Player::lookAgainAt(qint64 when)
{
    if (when == std::numeric_limits<qint64>::max())
        return; // when something comes back
    const int in = int(std::max<qint64>(when - sound::nowMs(), 0));
    if (!lookAgain_->isActive() || lookAgain_->remainingTime() > in)
        lookAgain_->start(in);
}

void SoundRoom::Player::lendWaitingRings()
{
    QList<quint64> waiting;
    for (auto it = sounds_.cbegin(); it != sounds_.cend(); ++it)
        if (it->step == Step::WaitingForRoom && it->ring)
            waiting << it.key();
    lendInWaitingOrder(waiting);
}

int SoundRoom::Player::extraTriesOf(quint64 voice, const QByteArray& output) const
{
    return int(std::count_if(openings_.cbegin(), openings_.cend(), [voice, &output](const Opening& o) {
        return o.extra && o.voice == voice && o.output == output;
    }));
}

int SoundRoom::Player::extraTriesOn(const QByteArray& output) const
{
    return int(std::count_if(openings_.cbegin(), openings_.cend(), [&output](const Opening& o) { return o.extra && o.output == output; }));
}

bool SoundRoom::Player::extraTryDue(quint64 voice, const QByteArray& output, qint64 now) const
{
    const int extras = extraTriesOf(voice, output);
    return extras == 0 || now - lastExtra_.value({voice, output}) >= qint64(sound::giveUpMs()) << std::min(extras - 1, 30);
}

int SoundRoom::Player::sharedConnection()
{
    const bool held = std::any_of(openings_.cbegin(), openings_.cend(), [this](const Opening& o) {
        return o.connection == pulseConnection_ && (o.givenUp || sound::heldFor(*o.heldSince) >= sound::heldMs());
    });
    if (held)
        pulseConnection_ = ++lastConnection_;
    return pulseConnection_;
}

void SoundRoom::Player::roomMade(const QByteArray& output)
{
    QList<quint64> waiting;
    for (auto it = sounds_.cbegin(); it != sounds_.cend(); ++it)
        if (it->step == Step::WaitingForRoom && outputOf(*it) == output)
            waiting << it.key();
    lendInWaitingOrder(waiting);
}

void SoundRoom::Player::lendInWaitingOrder(QList<quint64> ids)
{
    std::sort(ids.begin(), ids.end(),
              [this](quint64 a, quint64 b) { return sounds_.constFind(a)->queued < sounds_.constFind(b)->queued; });
    for (quint64 id : std::as_const(ids))
        lendWhenRoom(id);
}

QByteArray SoundRoom::Player::outputOf(const Playing& p) { return p.outputs.isEmpty() ? QByteArray() : p.outputs.at(p.output); }

bool SoundRoom::Player::waitsForClose(const Playing& p) const
{
    const auto voice = closing_.constFind(p.voice);
    return voice != closing_.cend() && (voice->contains(outputOf(p)) || voice->contains(QByteArray()));
}

void SoundRoom::Player::close(quint64 voice, sound::Pipeline& pipeline)
{
    if (!pipeline)
        return;
    ++closing_[voice][pipeline.output];
    const quint64 number = ++lastClose_;
    const bool unstarted = pipeline.pulse && pipeline.progress->load(std::memory_order_relaxed) == 0;
    closes_.insert(number, {pipeline.output, sound::nowMs(), unstarted});
    if (unstarted)
        watchOn();
    pipeline.calls->close(pipeline.output, [mailbox = mailbox_, voice, output = pipeline.output, number] {
        mailbox->post([voice, output, number](Player& player) { player.closed(voice, output, number); });
    });
    pipeline = {};
}

void SoundRoom::Player::closed(quint64 voice, const QByteArray& output, quint64 close)
{
    closes_.remove(close);
    closeDone(voice, output);
    roomMade(output);
}

void SoundRoom::Player::closeDone(quint64 voice, const QByteArray& output)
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
        if (it->step == Step::WaitingForClose && it->voice == voice && !waitsForClose(*it))
            ready << it.key();
    lendInWaitingOrder(ready);
}

void SoundRoom::Player::opened(quint64 id, int generation, const sound::Opened& r)
{
    const Opening opening = openings_.take({id, generation});
    if (opening.extra && extraTriesOf(opening.voice, opening.output) == 0)
        lastExtra_.remove({opening.voice, opening.output});
    roomMade(opening.output);
    auto it = sounds_.find(id);
    if (it == sounds_.end() || it->generation != generation || it->step != Step::Lent) {
        // Ended meanwhile, or given up: never heard. What it opened is
        // closing now, if anything: a voice that waited for the opening
        // waits for that instead.
        sound::Pipeline stale = r.pipeline;
        close(r.voice, stale);
        if (opening.awaited)
            closeDone(opening.voice, opening.output);
        return;
    }
    if (r.skipped) {
        forget(id); // ended as it began: the end is on its way
        return;
    }
    if (r.lookedUp) {
        it->outputs = r.outputs;
        if (r.fault)
            fail(id, r.why, *r.fault);
        else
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
    moveTo(*it, Step::Prerolling);
    // What its bus said while it was lent (its output's failure says whose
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
}

void SoundRoom::Player::play(Playing& p)
{
    p.pipeline.calls->post([loops = p.loops != 0, paused = p.paused](GstElement* pipeline) {
        if (loops)
            sound::seekToStart(pipeline, true, true);
        if (!paused)
            gst_element_set_state(pipeline, GST_STATE_PLAYING);
    });
    moveTo(p, p.paused ? Step::Paused : Step::Starting);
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
    if (it->step == Step::Lent) {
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
        if (old == GST_STATE_READY && state == GST_STATE_PAUSED && p.step == Step::Prerolling)
            play(p);
        if (state == GST_STATE_PLAYING && !p.heard) {
            p.heard = true;
            ++sound::pipelinesPlayed;
            tell([id](SoundRoom& room) { room.playing(id); });
            if (p.step == Step::Starting)
                moveTo(p, Step::Playing);
            if (p.pipeline.output == "pulsesink" && p.connection == pulseConnection_) {
                linger_->stop();
                sound::keepPulseOpen(pulseConnection_);
            }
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
        // The connection its outputs share may be what failed (its server
        // ended since, and the one kept open, or another sound, still holds
        // it): it is not kept, the tries after it share a fresh one, and the
        // output is tried once more there, whatever else holds the old one.
        sound::dropPulseKeeper();
        if (p.connection == pulseConnection_)
            pulseConnection_ = ++lastConnection_;
        if (mayReconnect && !p.extra && !std::exchange(p.reconnected, true)) {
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

// Before it is ready, only what it was asked: it is played, or not, once
// ready.
void SoundRoom::Player::setPaused(quint64 id, bool paused)
{
    const auto it = sounds_.find(id);
    if (it == sounds_.end())
        return;
    Playing& p = *it;
    p.paused = paused;
    const bool running = p.step == Step::Starting || p.step == Step::Playing;
    if (paused ? !running : p.step != Step::Paused)
        return;
    p.pipeline.calls->post([paused](GstElement* pipeline) {
        gst_element_set_state(pipeline, paused ? GST_STATE_PAUSED : GST_STATE_PLAYING);
    });
    moveTo(p, paused ? Step::Paused : p.heard ? Step::Playing : Step::Starting);
}

void SoundRoom::Player::end(quint64 id)
{
    const auto it = sounds_.find(id);
    if (it == sounds_.end())
        return;
    if (it->step == Step::Lent) {
        // What it may be opening is waited for by its voice, until the
        // opening comes back.
        *it->dropped = true;
        Opening& opening = openings_[{id, it->generation}];
        opening.awaited = true;
        ++closing_[it->voice][opening.output];
    }
    close(it->voice, it->pipeline);
    forget(id);
}

void SoundRoom::Player::forget(quint64 id)
{
    sounds_.remove(id);
    if (sounds_.isEmpty() && !ended_)
        linger_->start();
}

void SoundRoom::Player::watchOn()
{
    if (!watch_->isActive() && !ended_)
        watch_->start();
}

void SoundRoom::Player::watch()
{
    const qint64 now = sound::nowMs();
    giveUpHeldOpenings();
    moveOnFromLongWaits(now);
    // What did not start on PulseAudio's output may be waiting on its dead
    // connection: woken at once.
    wakeHeldCloses(now, failUnstarted(now));
    failStalled(now);
    askWhenNeeded(now); // a ring's own try held since
    const bool watched = std::any_of(sounds_.cbegin(), sounds_.cend(), [](const Playing& p) { return p.step != Step::Paused; });
    if (!watched && openings_.isEmpty() && std::none_of(closes_.cbegin(), closes_.cend(), [](const Close& c) { return c.unstarted; }))
        watch_->stop();
}

// An opening held this long may never come back: its sound moves on, and
// its voice no longer waits for it. Not while GStreamer starts, which any
// other opening would wait for too.
void SoundRoom::Player::giveUpHeldOpenings()
{
    if (!sound::gstreamerStarted())
        return;
    QList<TryKey> held;
    for (auto it = openings_.begin(); it != openings_.end(); ++it)
        if (!it->givenUp && sound::heldFor(*it->heldSince) >= sound::giveUpMs())
            held << it.key();
    for (const TryKey& key : std::as_const(held)) {
        Opening& opening = openings_[key];
        opening.givenUp = true;
        const QString output = QString::fromUtf8(opening.output);
        const QString line = QStringLiteral("An opening of %1 has been held for %2 s and is given up")
                                 .arg(output.isEmpty() ? QStringLiteral("the sound outputs' list") : QStringLiteral("\"%1\"").arg(output))
                                 .arg(sound::heldFor(*opening.heldSince) / 1000);
        tell([line](SoundRoom&) { consoleLog(line); });
        if (std::exchange(opening.awaited, false))
            closeDone(opening.voice, opening.output);
        const auto it = sounds_.find(key.first);
        if (it == sounds_.end() || it->generation != key.second || it->step != Step::Lent)
            continue;
        *it->dropped = true;
        if (it->outputs.isEmpty()) {
            open(key.first); // held looking its outputs up: it looks again
            continue;
        }
        outputFailed(key.first,
                     QStringLiteral("the sound output \"%1\" did not open in %2 s").arg(output).arg(sound::giveUpMs() / 1000),
                     false);
    }
}

void SoundRoom::Player::moveOnFromLongWaits(qint64 now)
{
    lendWaitingRings(); // a ring's extra try that came due while it waited for room
    QList<quint64> waited;
    for (auto it = sounds_.cbegin(); it != sounds_.cend(); ++it)
        if ((it->step == Step::WaitingForClose || it->step == Step::WaitingForRoom) && now - it->since >= sound::notStartedMs())
            waited << it.key();
    for (quint64 id : std::as_const(waited)) {
        const auto it = sounds_.find(id);
        const QString output = QString::fromUtf8(outputOf(*it));
        const QString seconds = QString::number(sound::notStartedMs() / 1000);
        if (it->step == Step::WaitingForClose)
            outputFailed(id, QStringLiteral("the sound output \"%1\" was still closing the sound before it after %2 s").arg(output, seconds),
                         false);
        else if (output.isEmpty())
            fail(id, QStringLiteral("looking the sound outputs up was still held for earlier sounds after %1 s").arg(seconds),
                 SoundFault::NoOutput);
        else
            outputFailed(id, QStringLiteral("the sound output \"%1\" was still opening earlier sounds after %2 s").arg(output, seconds),
                         false);
    }
}

bool SoundRoom::Player::failUnstarted(qint64 now)
{
    QList<quint64> unstarted;
    for (auto it = sounds_.cbegin(); it != sounds_.cend(); ++it)
        if ((it->step == Step::Prerolling || it->step == Step::Starting) && now - it->since >= sound::notStartedMs())
            unstarted << it.key();
    bool onPulse = false;
    for (quint64 id : std::as_const(unstarted)) {
        const sound::Pipeline& pipeline = sounds_[id].pipeline;
        onPulse |= pipeline.pulse;
        outputFailed(id, QStringLiteral("the sound output \"%1\" did not start in %2 s")
                             .arg(QString::fromUtf8(pipeline.output))
                             .arg(sound::notStartedMs() / 1000));
    }
    return onPulse;
}

void SoundRoom::Player::failStalled(qint64 now)
{
    QList<quint64> stalled;
    for (auto it = sounds_.begin(); it != sounds_.end(); ++it) {
        if (it->step != Step::Playing)
            continue;
        const quint64 taken = it->pipeline.progress->load(std::memory_order_relaxed);
        if (taken != it->taken) {
            it->taken = taken;
            it->since = now;
        } else if (now - it->since >= sound::stallMs()) {
            stalled << it.key();
        }
    }
    for (quint64 id : std::as_const(stalled)) {
        const Playing& p = sounds_[id];
        outputFailed(id,
                     QStringLiteral("the sound output \"%1\" has played nothing for %2 s")
                         .arg(QString::fromUtf8(p.pipeline.output))
                         .arg((now - p.since) / 1000),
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
        held = std::any_of(closes_.cbegin(), closes_.cend(),
                           [now](const Close& c) { return c.unstarted && now - c.since >= sound::unstartedCloseMs(); });
    if (!held)
        return;
    waking_ = true;
    lastWake_ = now;
    sound::wakePulseAudio([mailbox = mailbox_] { mailbox->post([](Player& player) { player.waking_ = false; }); });
}

bool SoundRoom::Player::heldBack(quint64 id, const Playing& p, qint64 now) const
{
    if (!p.ring || (p.step != Step::WaitingForRoom && p.step != Step::Lent) || outputOf(p) != "pulsesink")
        return false;
    if (p.step == Step::WaitingForRoom)
        return now >= roomHeldFrom(outputOf(p), sound::kMaxRingOpenings);
    const auto opening = openings_.constFind({id, p.generation});
    return opening != openings_.cend() && held(*opening, now);
}

// One held is a held try like any other: the next answer leaves it behind.
bool SoundRoom::Player::tryingOnAnswer(const QByteArray& output, qint64 now) const
{
    return std::any_of(openings_.cbegin(), openings_.cend(),
                       [&](const Opening& o) { return o.onAnswer && !held(o, now) && o.output == output; })
           || std::any_of(sounds_.cbegin(), sounds_.cend(), [&output](const Playing& p) { return p.onAnswer && outputOf(p) == output; });
}

bool SoundRoom::Player::mayTryOnAnswer(const QByteArray& output, qint64 now) const
{
    return output == "pulsesink" && answered_ && now - lastAsked_ < sound::kAskEveryMs && !tryingOnAnswer(output, now)
           && extraTriesOn(output) <= sound::kMaxExtraTries;
}

// Nothing comes of an answer while a try made on the last one is under way.
void SoundRoom::Player::askWhenNeeded(qint64 now)
{
    if (asking_ || ended_ || tryingOnAnswer("pulsesink", now))
        return;
    bool needed = false;
    for (auto it = sounds_.cbegin(); it != sounds_.cend() && !needed; ++it)
        needed = heldBack(it.key(), *it, now);
    if (!needed)
        return;
    if (lastAsked_ && now - lastAsked_ < sound::kAskEveryMs) {
        if (!askAgain_->isActive())
            askAgain_->start(int(lastAsked_ + sound::kAskEveryMs - now));
        return;
    }
    asking_ = true;
    const int connection = sharedConnection();
    sound::askPulseAudio(connection, [mailbox = mailbox_, connection](bool answered) {
        mailbox->post([connection, answered](Player& player) { player.asked(connection, answered); });
    });
}

void SoundRoom::Player::asked(int connection, bool answered)
{
    asking_ = false;
    const qint64 now = sound::nowMs();
    lastAsked_ = now;
    answered_ = answered;
    // Not answered there: the tries after it share a fresh connection.
    if (!answered && connection == pulseConnection_)
        pulseConnection_ = ++lastConnection_;
    if (answered)
        tryOnAnswer(now);
    askWhenNeeded(now);
}

// The rings that wait for room first; else a ring whose own try is held
// leaves it behind (its voice does not wait for it) and tries afresh.
void SoundRoom::Player::tryOnAnswer(qint64 now)
{
    lendWaitingRings();
    if (!mayTryOnAnswer("pulsesink", now))
        return;
    QList<quint64> held;
    for (auto it = sounds_.cbegin(); it != sounds_.cend(); ++it)
        if (it->step == Step::Lent && heldBack(it.key(), *it, now))
            held << it.key();
    if (held.isEmpty())
        return;
    const quint64 id = *std::min_element(held.cbegin(), held.cend(), [this](quint64 a, quint64 b) {
        return sounds_.constFind(a)->queued < sounds_.constFind(b)->queued;
    });
    Playing& p = sounds_[id];
    Opening& opening = openings_[{id, p.generation}];
    opening.givenUp = true;
    *p.dropped = true;
    answered_ = false;
    p.onAnswer = true;
    const QString line = QStringLiteral("An opening of \"pulsesink\" held for %1 s is left behind: its sound server answers")
                             .arg((now - opening.lentAt) / 1000);
    tell([line](SoundRoom&) { consoleLog(line); });
    open(id);
}

void SoundRoom::Player::endAll()
{
    // What comes back after it, in the events its thread still makes
    // before it ends, starts no timer the ended thread would leave behind.
    ended_ = true;
    watch_->stop();
    linger_->stop();
    askAgain_->stop();
    lookAgain_->stop();
    for (Playing& p : sounds_) {
        *p.dropped = true;
        close(p.voice, p.pipeline);
    }
    sounds_.clear();
    sound::dropPulseKeeper();
    QThread::currentThread()->quit();
}

} // namespace platform
