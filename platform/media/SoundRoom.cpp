/*
 * Runs every sound from the main thread: it numbers each sound, keeps its AudioPlayer, its
 * start-watch deadline and an "over" flag shared with the player's thread. Every command is queued
 * to one Player on a thread made with the first sound. What becomes of a sound comes back by its
 * number through playing, ranOut and failed, which reach a player only while the number is still
 * in sounds_. A half-second timer tells each player whose sound has not settled by its deadline,
 * once, and stops when nothing is waiting.
 */
#include "platform/media/SoundRoom.h"

#include "platform/media/AudioPlayer.h"
#include "platform/media/SoundCalls.h"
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
    // Bound to context_, so the watch runs on the thread that made the room and is cut off with
    // it.
    QObject::connect(&watch_, &QTimer::timeout, &context_, [this] { watch(); });
}

void SoundRoom::post(std::function<void(Player&)> command)
{
    // Before the first start there is no player thread, and commands are dropped.
    if (!player_)
        return;
    Player* player = player_;
    // Runs later on the player's thread, in the order the commands were posted.
    QMetaObject::invokeMethod(player, [player, command] { command(*player); }, Qt::QueuedConnection);
}

quint64 SoundRoom::start(AudioPlayer* player, const Start& start)
{
    // Numbers start at 1, so 0 can only mean no sound.
    if (ending_)
        return 0;
    if (!player_) {
        playerThread_ = new QThread;
        playerThread_->setObjectName(QStringLiteral("Sound player"));
        player_ = new Player;
        // Moved before its thread starts, so every queued command runs there.
        player_->moveToThread(playerThread_);
        playerThread_->start();
    }
    const quint64 id = ++lastId_;
    Sound& s = sounds_[id];
    s.player = player;
    s.over = std::make_shared<std::atomic<bool>>(false);
    // With the default 5000 ms watch, a sound started at 100000 is due at 105000. The 500 ms timer
    // then tells it between 105000 and 105500.
    s.deadline = sound::nowMs() + sound::startWatchMs();
    // The voice is read now, so the Player knows the sound's player by it and not by its address.
    post([id, start, voice = player->voice_, over = s.over](Player& p) { p.start(id, start, voice, over); });
    // The timer stops itself once every sound has settled, so a new sound may need to restart it.
    if (!watch_.isActive())
        watch_.start();
    return id;
}

void SoundRoom::setVolume(quint64 id, double volume)
{
    // Commands for numbers that ended or never existed go nowhere.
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
    // The flag is set before the queued end arrives, so the player's thread can see it sooner.
    // Once the number is erased, later news of this sound finds nothing.
    sounds_.erase(it);
    post([id](Player& p) { p.end(id); });
}

void SoundRoom::playing(quint64 id)
{
    if (const auto it = sounds_.find(id); it != sounds_.end()) {
        // Settled takes the sound out of the start watch.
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
    const qint64 now = sound::nowMs();
    QList<quint64> due;
    bool waiting = false;
    for (auto it = sounds_.cbegin(); it != sounds_.cend(); ++it) {
        if (it->settled)
            continue;
        // A sound already told but still unsettled keeps the timer running: it may yet play or
        // fail.
        waiting = true;
        if (!it->told && now >= it->deadline)
            due << it.key();
    }
    // Due sounds are gathered first and told afterwards, because telling a player can end sounds
    // and change sounds_.
    if (!waiting)
        watch_.stop();
    for (quint64 id : due) {
        const auto it = sounds_.find(id); // a player told earlier may have ended it
        if (it == sounds_.end())
            continue;
        // Told marks a sound so that it is said not to have started at most once.
        it->told = true;
        it->player->soundDidNotStart();
    }
}

bool SoundRoom::endAllForExit(int timeoutMs)
{
    // Set first, so any start from a player being stopped returns 0.
    ending_ = true;
    watch_.stop();
    QList<AudioPlayer*> players;
    // A player with several sounds is stopped once.
    for (const Sound& s : std::as_const(sounds_))
        if (!players.contains(s.player))
            players << s.player;
    for (AudioPlayer* player : players)
        player->stop();
    // One deadline covers both waits. With 3000 ms and a player thread that takes 1200, the calls
    // under way get 1800.
    const QDeadlineTimer deadline(timeoutMs);
    if (player_) {
        post([](Player& p) { p.endAll(); });
        // On timeout, player_ and its thread are left in place and false is returned.
        if (!playerThread_->wait(deadline))
            return false;
        // Clearing both members makes a later call skip the player thread.
        delete std::exchange(player_, nullptr);
        delete std::exchange(playerThread_, nullptr);
    }
    // The openings and closes under way, last.
    return sound::PipelineCalls::endAllForExit(int(std::max<qint64>(deadline.remainingTime(), 0)));
}

int SoundRoom::heldThreads() const { return sound::PipelineCalls::held(); }
int SoundRoom::threadsInCalls() { return sound::PipelineCalls::underWay(); }

int SoundRoom::pipelinesPlayed() { return sound::pipelinesPlayed.load(); }
void SoundRoom::resetPipelinesPlayed() { sound::pipelinesPlayed.store(0); }
int SoundRoom::pipelinesAlive() { return sound::pipelinesAlive.load(); }

// A value of 0 restores that watch's default.
void SoundRoom::setWatchesForTests(int startWatchMs, int heldMs, int giveUpMs)
{
    sound::setWatches(startWatchMs, heldMs, giveUpMs);
}

void SoundRoom::setBeforeOpenHookForTests(std::function<void(const QByteArray&)> hook)
{
    sound::setBeforeOpenHook(std::move(hook));
}

void SoundRoom::setBeforeCloseHookForTests(std::function<void(const QByteArray&)> hook)
{
    sound::setBeforeCloseHook(std::move(hook));
}

void SoundRoom::setBeforeAskHookForTests(std::function<bool()> hook) { sound::setBeforeAskHook(std::move(hook)); }

} // namespace platform
