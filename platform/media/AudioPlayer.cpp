#include "platform/media/AudioPlayer.h"

#include "platform/foundation/Error.h"
#include "platform/foundation/Log.h"
#include "platform/media/SoundOutputs.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QHash>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QMutex>
#include <QPointer>
#include <QSet>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <chrono>

namespace platform {
namespace {
std::atomic<int> g_playStarts{0};
std::atomic<int> g_pipelinePlays{0};
std::atomic<bool> g_failureLogged{false};
std::atomic<int> g_liveBackends{0};
std::atomic<int> g_loadWatchMs{0};

// A file loads in milliseconds; one that has not loaded by then is stuck.
constexpr int kLoadWatchMs = 5000;
// A pipeline ended while it still loads goes once loaded, or after this.
constexpr int kEndWhileLoadingMs = 10000;

const QString kDidNotStart = QStringLiteral("its sound did not start");

int loadWatchMs()
{
    const int ms = g_loadWatchMs.load();
    return ms > 0 ? ms : kLoadWatchMs;
}

qint64 monotonicMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// The process's pipelines: the loads still out and when each began, every
// pipeline's thread, and every player. Never destroyed: a thread held in
// the media backend may outlive the exit handlers.
struct Pipelines {
    QMutex lock;
    QHash<const QObject*, qint64> loading;
    QList<QPointer<QThread>> threads;
    QSet<AudioPlayer*> players;
    bool ending = false; // stopAllForExit() ran
};
Pipelines& pipelines()
{
    static auto* p = new Pipelines;
    return *p;
}

void loadReturned(const QObject* backend)
{
    QMutexLocker lock(&pipelines().lock);
    pipelines().loading.remove(backend);
}

// Loads not back in time; under the lock.
int overdueLoads(const Pipelines& p)
{
    const qint64 overdue = monotonicMs() - loadWatchMs();
    return int(std::count_if(p.loading.cbegin(), p.loading.cend(), [overdue](qint64 started) { return started <= overdue; }));
}

// Why no pipeline may be made now, or empty. A load can hang in its own
// pipeline alone (GStreamer's WAV parser against Qt's backend), or behind a
// lock of the whole process (for the JACK output, of the whole machine),
// where a new pipeline would wait too, a thread more each time. So beside
// one stuck load new pipelines may load (within the cap: a ring and a
// notification's sound start together); once two are stuck, they share the
// lock, and no pipeline is made behind them.
QString whyNoPipeline()
{
    Pipelines& p = pipelines();
    QMutexLocker lock(&p.lock);
    if (p.ending)
        return QStringLiteral("the process is ending");
    const int stuck = overdueLoads(p);
    if (stuck > 1)
        return QStringLiteral("earlier sounds' loads are stuck");
    if (g_liveBackends.load() >= AudioPlayer::MaxPipelines)
        return QStringLiteral("%1 sounds are still loading or ending").arg(g_liveBackends.load());
    return QString();
}

QMutex g_hookLock;
std::function<void()>& beforeLoadHook()
{
    static std::function<void()> hook;
    return hook;
}

void logFailureOnce(const QString& what)
{
    if (!g_failureLogged.exchange(true))
        consoleLog(QStringLiteral("Audio playback is not available: %1").arg(what));
}
} // namespace

// One sound's media pipeline, made, loaded, played and ended on a thread of
// its own. A load can hang inside the media backend (the JACK output's
// client waiting on its machine-wide lock; GStreamer 1.22's WAV parser
// against Qt's backend): that must not stop the app's event loop, the
// ring's screen or its buttons. A stuck pipeline is left to its thread; it
// is heard only if its load comes back before its sound has ended.
class AudioBackend : public QObject {
    Q_OBJECT
public:
    AudioBackend() { ++g_liveBackends; }
    ~AudioBackend() override
    {
        loadReturned(this);
        --g_liveBackends;
    }

    // From any thread: the sound is over. A load that comes back after it
    // is not played.
    void cancel() { cancelled_ = true; }
    bool cancelled() const { return cancelled_; }

    // All on the backend's thread.
    void load(const QString& filePath, int loops, float volume);
    void play(const QList<QByteArray>& outputs, const QList<QAudioDevice>& devices);
    void setLoops(int loops);
    void setVolume(float volume);
    void pause();
    void end();

signals:
    void started();                      // the load and play() returned
    void ranOut();                       // a finite loop count has played
    void failed(const QString& reason, bool fileAtFault); // cannot be heard

private:
    void endNow();

    QMediaPlayer* player_ = nullptr;
    QAudioOutput* output_ = nullptr;
    SoundOutputGuard* guard_ = nullptr;
    bool ending_ = false;
    std::atomic<bool> cancelled_{false};
};

void AudioBackend::load(const QString& filePath, int loops, float volume)
{
    std::function<void()> hook;
    {
        QMutexLocker lock(&g_hookLock);
        hook = beforeLoadHook();
    }
    if (hook)
        hook();
    player_ = new QMediaPlayer(this);
    output_ = new QAudioOutput(this);
    player_->setAudioOutput(output_);
    connect(player_, &QMediaPlayer::errorOccurred, this, [filePath](QMediaPlayer::Error, const QString& text) {
        logFailureOnce(text.isEmpty() ? filePath : text);
    });
    // A finite loop count ends by itself; an endless one only by stop().
    // The backend reports the stop and the end in either order.
    const auto checkRanOut = [this] {
        if (player_ && player_->playbackState() == QMediaPlayer::StoppedState
            && player_->mediaStatus() == QMediaPlayer::EndOfMedia)
            emit ranOut();
    };
    connect(player_, &QMediaPlayer::playbackStateChanged, this, checkRanOut);
    connect(player_, &QMediaPlayer::mediaStatusChanged, this, checkRanOut);
    guard_ = new SoundOutputGuard(player_, output_);
    connect(guard_, &SoundOutputGuard::failed, this, &AudioBackend::failed);
    player_->setSource(QUrl::fromLocalFile(filePath));
    setLoops(loops);
    setVolume(volume);
}

void AudioBackend::play(const QList<QByteArray>& outputs, const QList<QAudioDevice>& devices)
{
    guard_->starting(outputs, devices);
    player_->play();
    ++g_pipelinePlays;
    emit started();
}

void AudioBackend::setLoops(int loops)
{
    if (player_)
        player_->setLoops(loops < 0 ? QMediaPlayer::Infinite : loops + 1);
}

void AudioBackend::setVolume(float volume)
{
    if (output_)
        output_->setVolume(volume);
}

void AudioBackend::pause()
{
    if (player_)
        player_->pause();
}

void AudioBackend::end()
{
    ending_ = true;
    // Stopping a pipeline while it still reads the file's header can
    // deadlock GStreamer against the Qt backend's own lock. Such a one is
    // silenced now and ends once it has loaded.
    if (player_ && player_->mediaStatus() == QMediaPlayer::LoadingMedia) {
        output_->setMuted(true);
        // Queued: stopping from inside the player's own status report waits
        // on the backend that is sending it.
        connect(
            player_, &QMediaPlayer::mediaStatusChanged, this,
            [this](QMediaPlayer::MediaStatus s) {
                if (s != QMediaPlayer::LoadingMedia)
                    endNow();
            },
            Qt::QueuedConnection);
        QTimer::singleShot(kEndWhileLoadingMs, this, &AudioBackend::endNow);
        return;
    }
    endNow();
}

void AudioBackend::endNow()
{
    if (player_) {
        player_->disconnect(this);
        player_->stop();
    }
    player_ = nullptr;
    output_ = nullptr;
    // Not from inside the player's own signal; the thread ends with it.
    deleteLater();
}

OutputVolume& OutputVolume::shared()
{
    static OutputVolume* v = new OutputVolume;
    return *v;
}

void OutputVolume::setValue(float v)
{
    v = std::clamp(v, 0.0f, 1.0f);
    if (v == value_)
        return;
    value_ = v;
    emit changed(v);
}

AudioPlayer::AudioPlayer(const QString& filePath, Error* error, QObject* parent)
    : QObject(parent)
    , filePath_(filePath)
{
    const QFileInfo info(filePath);
    valid_ = !filePath.isEmpty() && info.isFile() && info.isReadable();
    if (!valid_ && error)
        *error = Error(QStringLiteral("NSOSStatusErrorDomain"), -43,
                       {{Error::LocalizedDescriptionKey, QStringLiteral("The sound file could not be opened.")},
                        {Error::FilePathKey, filePath}});
    connect(&OutputVolume::shared(), &OutputVolume::changed, this, [this] { applyVolume(); });
    loadWatch_.setSingleShot(true);
    // Never early: when it goes off, the load is overdue for every player.
    loadWatch_.setTimerType(Qt::PreciseTimer);
    connect(&loadWatch_, &QTimer::timeout, this, &AudioPlayer::loadOverdue);
    QMutexLocker lock(&pipelines().lock);
    pipelines().players.insert(this);
}

AudioPlayer::~AudioPlayer()
{
    {
        QMutexLocker lock(&pipelines().lock);
        pipelines().players.remove(this);
    }
    releaseBackend();
}

void AudioPlayer::setNumberOfLoops(int loops)
{
    loops_ = loops;
    if (AudioBackend* b = backend_)
        QMetaObject::invokeMethod(b, [b, loops] { b->setLoops(loops); }, Qt::QueuedConnection);
}

void AudioPlayer::setVolume(float volume)
{
    volume_ = std::clamp(volume, 0.0f, 1.0f);
    applyVolume();
}

void AudioPlayer::applyVolume()
{
    if (AudioBackend* b = backend_)
        QMetaObject::invokeMethod(b, [b, v = volume_ * OutputVolume::shared().value()] { b->setVolume(v); },
                                  Qt::QueuedConnection);
}

// The media pipeline (its threads and buffers) exists only while a sound
// plays: a player prepared at launch may wait all night, or for ever.
bool AudioPlayer::prepareToPlay() { return valid_; }

void AudioPlayer::startBackend(const QList<QByteArray>& outputs)
{
    auto* thread = new QThread;
    thread->setObjectName(QStringLiteral("AudioPlayer"));
    auto* backend = new AudioBackend;
    backend->moveToThread(thread);
    connect(backend, &QObject::destroyed, thread, &QThread::quit, Qt::DirectConnection);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    backend_ = backend;
    const quint64 serial = ++backendSerial_;
    connect(backend, &AudioBackend::started, this, [this, serial] {
        if (serial != backendSerial_)
            return;
        loaded_ = true;
        loadWatch_.stop();
    });
    connect(backend, &AudioBackend::ranOut, this, [this, serial] {
        if (serial != backendSerial_)
            return;
        playing_ = false;
        releaseBackend();
        emit finished();
    });
    connect(backend, &AudioBackend::failed, this, [this, serial](const QString& reason, bool fileAtFault) {
        if (serial == backendSerial_)
            reportFailure(reason, fileAtFault);
    });
    {
        Pipelines& p = pipelines();
        QMutexLocker lock(&p.lock);
        p.loading.insert(backend, monotonicMs());
        p.threads.removeIf([](const QPointer<QThread>& t) { return t.isNull(); });
        p.threads.append(thread);
    }
    thread->start();
    loaded_ = false;
    loadWatch_.start(loadWatchMs());
    QMetaObject::invokeMethod(backend,
                              [backend, file = filePath_, loops = loops_, volume = volume_ * OutputVolume::shared().value(),
                               outputs, devices = QMediaDevices::audioOutputs()] {
                                  if (!backend->cancelled())
                                      backend->load(file, loops, volume);
                                  loadReturned(backend);
                                  // Stopped meanwhile: its end is queued, and it stays silent.
                                  if (!backend->cancelled())
                                      backend->play(outputs, devices);
                              },
                              Qt::QueuedConnection);
}

void AudioPlayer::releaseBackend()
{
    loadWatch_.stop();
    AudioBackend* b = backend_;
    if (!b)
        return;
    backend_ = nullptr;
    ++backendSerial_; // what it still says is about a sound that is over
    b->cancel();
    QMetaObject::invokeMethod(b, [b] { b->end(); }, Qt::QueuedConnection);
}

void AudioPlayer::loadOverdue()
{
    if (!backend_ || !playing_)
        return;
    consoleLog(QStringLiteral("The sound \"%1\" did not load in time").arg(filePath_));
    // Stuck in its own pipeline, it is tried once more on a fresh one, and
    // the stuck one stays silent. When that may not be (another load is
    // stuck too), it is kept: should it load after all, it is heard.
    if (!retried_ && whyNoPipeline().isEmpty()) {
        retried_ = true;
        releaseBackend();
        startBackend(SoundOutputs::candidates());
        return;
    }
    reportFailure(kDidNotStart);
}

void AudioPlayer::reportFailure(const QString& reason, bool fileAtFault)
{
    if (!playing_ || failureReported_)
        return;
    failureReported_ = true;
    failedOnItsFile_ = fileAtFault;
    emit playbackFailed(reason);
}

// Once the caller's play() has returned and it has connected; not when the
// sound has been stopped or started afresh meanwhile.
void AudioPlayer::reportFailureSoon(const QString& reason)
{
    QTimer::singleShot(0, this, [this, reason, serial = backendSerial_] {
        if (serial == backendSerial_)
            reportFailure(reason);
    });
}

bool AudioPlayer::play()
{
    if (!valid_) {
        logFailureOnce(QStringLiteral("no sound file at \"%1\"").arg(filePath_));
        return false;
    }
    if (const QString why = SoundOutputs::playersUnavailableReason(); !why.isEmpty()) {
        // No pipeline: made on this framework it would end the process. Said
        // as a failed output is, once the caller has connected.
        playing_ = true;
        ++g_playStarts;
        logFailureOnce(why);
        QTimer::singleShot(0, this, [this, why] {
            if (playing_)
                emit playbackFailed(why);
        });
        return true;
    }
    playing_ = true;
    failureReported_ = false;
    failedOnItsFile_ = false;
    ++g_playStarts;
    if (!backend_) {
        retried_ = false;
        if (const QString why = whyNoPipeline(); !why.isEmpty()) {
            consoleLog(QStringLiteral("The sound \"%1\" is not started: %2").arg(filePath_, why));
            ++backendSerial_;
            reportFailureSoon(kDidNotStart);
            return true;
        }
    }
    // Each start looks afresh: outputs come and go (a headset, a server).
    const QList<QByteArray> outputs = SoundOutputs::candidates();
    if (AudioBackend* b = backend_) {
        if (outputs.isEmpty())
            reportFailureSoon(SoundOutputs::noOutputReason());
        QMetaObject::invokeMethod(b, [b, outputs, devices = QMediaDevices::audioOutputs()] { b->play(outputs, devices); },
                                  Qt::QueuedConnection);
        return true;
    }
    startBackend(outputs);
    // Known now, not once the file has loaded; the player plays on.
    if (outputs.isEmpty())
        reportFailureSoon(SoundOutputs::noOutputReason());
    return true;
}

void AudioPlayer::pause()
{
    playing_ = false;
    AudioBackend* b = backend_;
    if (!b)
        return;
    if (!loaded_) {
        // Nothing heard yet, and the load may be stuck: play() starts afresh.
        releaseBackend();
        return;
    }
    QMetaObject::invokeMethod(b, [b] { b->pause(); }, Qt::QueuedConnection);
}

void AudioPlayer::stop()
{
    playing_ = false;
    releaseBackend();
}

bool AudioPlayer::stopAllForExit(int timeoutMs)
{
    QList<AudioPlayer*> players;
    QList<QPointer<QThread>> threads;
    {
        Pipelines& p = pipelines();
        QMutexLocker lock(&p.lock);
        p.ending = true;
        players = p.players.values();
        threads = p.threads;
    }
    for (AudioPlayer* player : players)
        player->stop();
    const QDeadlineTimer deadline(timeoutMs);
    bool ended = true;
    for (const QPointer<QThread>& thread : threads) {
        if (!thread)
            continue;
        if (thread->wait(deadline))
            delete thread.data(); // its deleteLater would wait for a loop that has ended
        else
            ended = false;
    }
    return ended;
}

int AudioPlayer::playStartCount() { return g_playStarts.load(); }
int AudioPlayer::pipelinePlayCount() { return g_pipelinePlays.load(); }

void AudioPlayer::resetPlayStartCount()
{
    g_playStarts.store(0);
    g_pipelinePlays.store(0);
}
int AudioPlayer::liveBackendCount() { return g_liveBackends.load(); }

int AudioPlayer::stuckLoadCount()
{
    QMutexLocker lock(&pipelines().lock);
    return overdueLoads(pipelines());
}
void AudioPlayer::setLoadWatchIntervalForTests(int ms) { g_loadWatchMs.store(ms); }

void AudioPlayer::setBeforeLoadHookForTests(std::function<void()> hook)
{
    QMutexLocker lock(&g_hookLock);
    beforeLoadHook() = std::move(hook);
}

} // namespace platform

#include "AudioPlayer.moc"
