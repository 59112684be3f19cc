#include "platform/media/SoundRoom.h"

#include "platform/foundation/Log.h"
#include "platform/media/AudioPlayer.h"
#include "platform/media/SoundCalls.h"
#include "platform/media/SoundOpener.h"
#include "platform/media/SoundPipeline.h"
#include "platform/media/SoundPlayer.h"
#include "platform/media/SoundThreads.h"

#include <QDeadlineTimer>

#include <algorithm>

namespace platform {
namespace {

constexpr int kRoomWatchIntervalMs = 500;

} // namespace

SoundRoom& SoundRoom::shared()
{
    static auto* room = new SoundRoom; // never destroyed: a held thread may outlive the exit handlers
    return *room;
}

SoundRoom::SoundRoom()
{
    watch_.setInterval(kRoomWatchIntervalMs);
    QObject::connect(&watch_, &QTimer::timeout, &context_, [this] { watch(); });
}

// The player, and an opener when there is none (at the first sound, and
// after one was retired).
void SoundRoom::makeThreads()
{
    const auto run = [this](const QString& name, QObject* worker, Thread* t) {
        t->worker = worker;
        t->thread.setObjectName(name);
        worker->moveToThread(&t->thread);
        QObject::connect(&t->thread, &QThread::finished, &context_, [this, t] { threadEnded(t); }, Qt::QueuedConnection);
        t->thread.start();
        return t;
    };
    if (!player_)
        player_ = run(QStringLiteral("Sound player"), new Player, new Thread);
    if (!opener_) {
        auto* t = new Thread;
        auto* opener = new Opener(t, static_cast<Player*>(player_->worker)->mailbox());
        opener_ = run(QStringLiteral("Sound"), opener, t);
        t->number = Opener::makeCurrent(opener);
    }
}

void SoundRoom::post(std::function<void(Player&)> command)
{
    if (!player_)
        return;
    auto* player = static_cast<Player*>(player_->worker);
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
    post([id, start, voice = quintptr(player), over = s.over](Player& p) { p.start(id, start, voice, over); });
    // Behind a held call it is not heard soon: said at once (once the
    // caller has connected), and it still waits its turn.
    const bool held = opener_->heldForMs() >= sound::heldMs();
    s.deadline = sound::nowMs() + (held ? 0 : sound::startWatchMs());
    if (held)
        QTimer::singleShot(0, &context_, [this] { watch(); });
    if (!watch_.isActive())
        watch_.start();
    return id;
}

void SoundRoom::setVolume(quint64 id, double volume)
{
    if (sounds_.contains(id))
        post([id, volume](Player& p) { p.setVolume(id, volume); });
}

void SoundRoom::setLoops(quint64 id, int loops)
{
    if (sounds_.contains(id))
        post([id, loops](Player& p) { p.setLoops(id, loops); });
}

void SoundRoom::pause(quint64 id)
{
    if (sounds_.contains(id))
        post([id](Player& p) { p.setPaused(id, true); });
}

void SoundRoom::resume(quint64 id)
{
    if (sounds_.contains(id))
        post([id](Player& p) { p.setPaused(id, false); });
}

void SoundRoom::end(quint64 id)
{
    const auto it = sounds_.find(id);
    if (it == sounds_.end())
        return;
    *it->over = true;
    sounds_.erase(it);
    post([id](Player& p) { p.end(id); });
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

// The start watch: it runs only while a sound has neither played nor failed.
void SoundRoom::watch()
{
    retireIfHeldTooLong();
    const qint64 now = sound::nowMs();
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
    if (!opener_ || opener_->heldForMs() < sound::retireMs() || !sound::gstreamerStarted())
        return;
    Thread* old = opener_;
    auto* retiring = static_cast<Opener*>(old->worker);
    const sound::Opening held = retiring->opening();
    // Its output is passed over once it holds a few (no later sound opens
    // it); but outputs looked up cannot be, so those few are the last.
    const QByteArray output = held.outputs.isEmpty() ? QByteArray() : held.outputs.at(held.output);
    if (sound::passedOver(output))
        return;
    old->heldOutput = output;
    sound::setOpeningHeld(output, true);
    consoleLog(QStringLiteral("The thread that opens sound outputs has been held in one call for %1 s; a fresh one opens the "
                              "waiting and later sounds%2")
                   .arg(old->heldForMs() / 1000)
                   .arg(!output.isEmpty() && sound::passedOver(output)
                            ? QStringLiteral(", passing over \"%1\" until one of its openings comes back").arg(QString::fromUtf8(output))
                            : QString()));
    retired_ << old;
    opener_ = nullptr;
    makeThreads();
    QMetaObject::invokeMethod(retiring, [retiring] { retiring->retire(); }, Qt::QueuedConnection);
    post([held, number = old->number](Player& p) { p.openerRetired(held, number); });
}

void SoundRoom::threadEnded(Thread* t)
{
    if (t == opener_ || t == player_)
        return; // ended as the process ends
    if (!retired_.removeOne(t))
        return;
    if (t->heldOutput)
        sound::setOpeningHeld(*t->heldOutput, false);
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
    Opener::makeCurrent(nullptr);
    QList<Thread*> threads = retired_;
    for (Thread* t : {opener_, player_})
        if (t)
            threads << t;
    for (Thread* t : threads) {
        if (t == player_) {
            post([](Player& p) { p.endAll(); });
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
    // The closes the player asked for, last.
    return sound::PipelineCalls::endAllForExit(int(std::max<qint64>(deadline.remainingTime(), 0))) && ended;
}

int SoundRoom::heldThreads() const
{
    int held = sound::PipelineCalls::held();
    for (const Thread* t : retired_)
        held += t->heldForMs() >= sound::heldMs();
    if (opener_)
        held += opener_->heldForMs() >= sound::heldMs();
    return held;
}

int SoundRoom::pipelinesPlayed() { return sound::pipelinesPlayed.load(); }
void SoundRoom::resetPipelinesPlayed() { sound::pipelinesPlayed.store(0); }
int SoundRoom::pipelinesAlive() { return sound::pipelinesAlive.load(); }

void SoundRoom::setWatchesForTests(int startWatchMs, int heldMs, int retireMs)
{
    sound::setWatches(startWatchMs, heldMs, retireMs);
}

void SoundRoom::setBeforeOpenHookForTests(std::function<void(const QByteArray&)> hook)
{
    sound::setBeforeOpenHook(std::move(hook));
}

void SoundRoom::setBeforeCloseHookForTests(std::function<void(const QByteArray&)> hook)
{
    sound::setBeforeCloseHook(std::move(hook));
}

} // namespace platform
