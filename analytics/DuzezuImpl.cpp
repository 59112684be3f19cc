/*
 * Serialises every analytics call onto one dispatch queue, and only work on that queue touches the
 * current session. Callers on any thread return at once while the work runs later in queue order.
 * Setters and recorders go through enqueue, which captures arguments by value and drops the work
 * if no session exists when it runs. Getters go through read, which waits for the queue and
 * returns a fallback without a session. The API key and start time sit under their own mutex,
 * apart from the queue, so reading them never waits for queued work. A session exists only after
 * setupForApiKey has run with a non-null key.
 */
#include "analytics/DuzezuImpl.h"

#include "analytics/DuzezuUtil.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"

#include <QSemaphore>

#include <exception>

namespace {

// Guards the lazy creation in instance(). The object it creates is never deleted, so the returned
// reference stays valid for the life of the process.
QMutex g_instanceMutex;
DuzezuImpl* g_instance = nullptr;


} // namespace

DuzezuImpl& DuzezuImpl::instance()
{
    QMutexLocker l(&g_instanceMutex);
    if (!g_instance)
        g_instance = new DuzezuImpl;
    return *g_instance;
}

// The queue is made once here and kept for the object's life. session_ starts empty, so work
// queued before setupForApiKey runs against no session and is dropped.
DuzezuImpl::DuzezuImpl() : queue_(platform::DispatchQueue::createSerial(QueueLabel)) {}

QString DuzezuImpl::apiKey() const
{
    QMutexLocker l(&mutex_);
    return apiKey_;
}

QDateTime DuzezuImpl::startTime() const
{
    QMutexLocker l(&mutex_);
    return startTime_;
}

void DuzezuImpl::resetStartDate()
{
    QMutexLocker l(&mutex_);
    startTime_ = platform::Clock::shared().now();
}

void DuzezuImpl::setupForApiKey(const QString& key)
{
    {
        QMutexLocker l(&mutex_);
        apiKey_ = key;
        // The start time is stored before queuing, but the queued block reads it back through
        // startTime() when it runs. A resetStartDate in between therefore changes the date the new
        // session gets.
        startTime_ = platform::Clock::shared().now();
    }
    // key is captured by value because the caller's reference may be gone by the time the block
    // runs.
    queue_->async([this, key] {
        duzezuTrap([&] {
            std::shared_ptr<DuzezuSession> next;
            const QDateTime start = startTime();
            // There are four cases. With a session and a non-null key, the old session is archived
            // and a successor carrying its events is built. With a session and a null key, it is
            // archived and session_ becomes empty. Without a session, a key creates a fresh one,
            // and without a key nothing changes. An empty but non-null QString still counts as a
            // key here.
            if (session_) {
                session_->archiveSession();
                if (!key.isNull())
                    next = session_->sessionWithNewEventsWithApiKey(key, start);
            } else if (!key.isNull()) {
                next = DuzezuSession::sessionWithApiKey(key, start);
            } else {
                return;
            }
            session_ = next;
        });
    });
}

void DuzezuImpl::enqueue(std::function<void(DuzezuSession&)> work)
{
    queue_->async([this, work = std::move(work)] {
        // Checked when the block runs, not when it is queued: a setter sent before setupForApiKey,
        // or after a null key cleared the session, is silently dropped.
        if (session_)
            duzezuTrap([&] { work(*session_); });
    });
}

template <class T, class F>
T DuzezuImpl::read(F&& f, T fallback)
{
    // fallback is returned when there is no session; for example, latitude() yields 0.0 before
    // setupForApiKey has run.
    auto get = [&]() -> T { return session_ ? f(*session_) : fallback; };
    // When called from queued work, the getter runs directly rather than syncing onto its own
    // queue, which could not start it until the current block finished.
    if (queue_->isCurrent())
        return get();
    return queue_->syncValue(get);
}

void DuzezuImpl::setLatitude(double lat, double lon, float h, float v)
{
    enqueue([=](DuzezuSession& s) { s.setLatitude(lat, lon, h, v); });
}

void DuzezuImpl::setEventLoggingEnabled(bool on)
{
    enqueue([=](DuzezuSession& s) { s.setEventLoggingEnabled(on); });
}

void DuzezuImpl::setUserID(const QString& id)
{
    enqueue([=](DuzezuSession& s) { s.setUserID(id); });
}

void DuzezuImpl::setSessionReportsOnCloseEnabled(bool on)
{
    enqueue([=](DuzezuSession& s) { s.setSessionReportsOnCloseEnabled(on); });
}

void DuzezuImpl::setSessionReportsOnPauseEnabled(bool on)
{
    enqueue([=](DuzezuSession& s) { s.setSessionReportsOnPauseEnabled(on); });
}

void DuzezuImpl::setCrashReportingEnabled(bool on)
{
    enqueue([=](DuzezuSession& s) { s.setCrashReportingEnabled(on); });
}

void DuzezuImpl::maybeIncrementPageView()
{
    enqueue([](DuzezuSession& s) { s.maybeIncrementPageView(); });
}

void DuzezuImpl::setGenderAsString(const QString& g)
{
    enqueue([=](DuzezuSession& s) { s.setGenderAsString(g); });
}

void DuzezuImpl::setAgeInYears(int32_t years)
{
    enqueue([=](DuzezuSession& s) { s.setAgeInYears(years); });
}

void DuzezuImpl::setPushToken(const QString& token)
{
    enqueue([=](DuzezuSession& s) { s.setPushToken(token); });
}

void DuzezuImpl::recordEvent(const QString& name, const QVariantMap& parameters)
{
    enqueue([=](DuzezuSession& s) { s.recordEvent(name, parameters); });
}

void DuzezuImpl::recordEvent(const QString& name, const QVariantMap& parameters, bool timed)
{
    enqueue([=](DuzezuSession& s) { s.recordEvent(name, parameters, timed); });
}

void DuzezuImpl::endTimedEvent(const QString& name, const QVariantMap& parameters)
{
    enqueue([=](DuzezuSession& s) { s.endTimedEvent(name, parameters); });
}

void DuzezuImpl::recordErrorMessageExceptionLiveReport(const QString& errorID, const QString& message,
                                                       const std::optional<DuzezuException>& exception,
                                                       const QByteArray& liveReport)
{
    enqueue([=](DuzezuSession& s) { s.recordErrorMessageExceptionLiveReport(errorID, message, exception, liveReport); });
}

void DuzezuImpl::recordErrorMessageErrorLiveReport(const QString& errorID, const QString& message,
                                                   const std::optional<platform::Error>& error,
                                                   const QByteArray& liveReport)
{
    enqueue([=](DuzezuSession& s) { s.recordErrorMessageErrorLiveReport(errorID, message, error, liveReport); });
}

void DuzezuImpl::recordErrorMessageExceptionStringErrorTypeLiveReport(const QString& errorID, const QString& message,
                                                                      const QString& exceptionString, int32_t errorType,
                                                                      const QByteArray& liveReport)
{
    enqueue([=](DuzezuSession& s) {
        s.recordErrorMessageExceptionStringErrorTypeLiveReport(errorID, message, exceptionString, errorType, liveReport);
    });
}

void DuzezuImpl::recordPurchaseItem(const QVariant& item)
{
    enqueue([=](DuzezuSession& s) { s.recordPurchaseItem(item); });
}

void DuzezuImpl::pauseSession()
{
    using App = platform::Application;
    // Stays invalid off the main thread. In that case the pause still runs, but no background task
    // is held for it.
    App::BackgroundTaskIdentifier task = App::InvalidBackgroundTask;
    // Background tasks belong to the main thread.
    if (isBackgroundSupported() && platform::DispatchQueue::isMainThread())
        task = App::shared().beginBackgroundTask(
            [] { DZ_LOG2(QStringLiteral("Duzezu: Session suspend expiration handler reached")); });
    queue_->async([this, task] {
        if (session_)
            duzezuTrap([&] { session_->pauseSession(); });
        // The task is ended only after the pause has run on the queue, and it is ended on the main
        // queue, the thread that began it.
        if (task != App::InvalidBackgroundTask)
            platform::DispatchQueue::main().async([task] { App::shared().endBackgroundTask(task); });
    });
}

void DuzezuImpl::markSessionAsResuming()
{
    enqueue([](DuzezuSession& s) { s.markSessionAsResuming(); });
}

void DuzezuImpl::resumeSession()
{
    enqueue([](DuzezuSession& s) { s.resumeSession(); });
}

void DuzezuImpl::endSession()
{
    enqueue([](DuzezuSession& s) { s.endSession(); });
}

void DuzezuImpl::sendSessionsToServerForCreateSession()
{
    enqueue([](DuzezuSession& s) { s.sendSessionsToServerForCreateSession(); });
}

double DuzezuImpl::latitude() { return read([](DuzezuSession& s) { return s.latitude; }, 0.0); }
double DuzezuImpl::longitude() { return read([](DuzezuSession& s) { return s.longitude; }, 0.0); }
double DuzezuImpl::accuracy() { return read([](DuzezuSession& s) { return double(s.accuracy); }, 0.0); }
int32_t DuzezuImpl::gender() { return read([](DuzezuSession& s) { return s.gender; }, 0); }
QDateTime DuzezuImpl::age() { return read([](DuzezuSession& s) { return s.age; }, QDateTime()); }
int32_t DuzezuImpl::pageViewCount() { return read([](DuzezuSession& s) { return s.pageViewCount; }, 0); }
QDateTime DuzezuImpl::pauseTime() { return read([](DuzezuSession& s) { return s.pauseTime; }, QDateTime()); }

platform::Application::BackgroundTaskIdentifier DuzezuImpl::registerBackgoundTask()
{
    // Returns the invalid identifier off the main thread. unregisterBackgoundTask ignores that
    // value, so callers can pair the two calls unconditionally.
    if (!instance().isBackgroundSupported() || !platform::DispatchQueue::isMainThread())
        return platform::Application::InvalidBackgroundTask;
    return platform::Application::shared().beginBackgroundTask(
        [] { DZ_LOG3(QStringLiteral("expiration handler reached")); });
}

void DuzezuImpl::unregisterBackgoundTask(platform::Application::BackgroundTaskIdentifier identifier)
{
    if (identifier == platform::Application::InvalidBackgroundTask)
        return;
    platform::DispatchQueue::main().async([identifier] { platform::Application::shared().endBackgroundTask(identifier); });
}

bool DuzezuImpl::waitUntilIdle(int timeoutMs)
{
    // On the queue itself, everything queued earlier has already run, and waiting here would block
    // the queue on itself, so it reports idle at once.
    if (queue_->isCurrent())
        return true;
    // The semaphore is shared with the queued block, so a release that arrives after the timeout
    // has expired still touches a live object.
    auto done = std::make_shared<QSemaphore>(0);
    queue_->async([done] { done->release(); });
    return done->tryAcquire(1, timeoutMs);
}

std::shared_ptr<DuzezuSession> DuzezuImpl::sessionForTesting()
{
    // Same pattern as read: direct access when already on the queue, a synchronous hop onto it
    // otherwise.
    return queue_->isCurrent() ? session_ : queue_->syncValue([this] { return session_; });
}

void DuzezuImpl::resetSharedInstance()
{
    DuzezuImpl& self = instance();
    // sync lets all earlier queued work finish against the old session before it is dropped. The
    // key and start time are cleared only afterwards, under the mutex.
    self.queue_->sync([&self] { self.session_.reset(); });
    QMutexLocker l(&self.mutex_);
    self.apiKey_.clear();
    self.startTime_ = QDateTime();
}
