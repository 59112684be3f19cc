#include "platform/media/SoundCalls.h"

#include "platform/media/SoundPipeline.h"
#include "platform/media/SoundThreads.h"

#include <QDeadlineTimer>
#include <QThread>
#include <QWaitCondition>

#include <utility>

namespace platform::sound {
namespace {

// Threads for the calls: one a pipeline while it has calls to make, no cap
// (a pipeline's calls that waited for a thread behind held ones would be
// held by them). An idle thread takes the next pipeline's calls, the one
// idle last first, so that those a burst left (an outage's held calls) sit
// idle and end while calls keep coming; a pool that woke its idle threads
// in turn would keep every one of them.
class CallThreads {
public:
    void start(std::function<void()> calls)
    {
        QMutexLocker lock(&lock_);
        endFinished();
        if (!idle_.isEmpty()) {
            Worker* w = idle_.takeLast();
            w->calls = std::move(calls);
            w->wake.wakeOne();
            return;
        }
        auto* w = new Worker;
        w->calls = std::move(calls);
        w->thread = QThread::create([this, w] { run(w); });
        w->thread->setObjectName(QStringLiteral("Sound call"));
        ++alive_;
        w->thread->start();
    }

    // Every call made and every thread ended, within timeoutMs.
    bool waitForDone(int timeoutMs)
    {
        const QDeadlineTimer deadline(timeoutMs);
        QMutexLocker lock(&lock_);
        ending_ = true;
        for (Worker* w : std::as_const(idle_))
            w->wake.wakeOne();
        while (alive_ > 0 && ended_.wait(&lock_, deadline)) {
        }
        const bool done = alive_ == 0;
        endFinished();
        ending_ = false;
        return done;
    }

private:
    struct Worker {
        QThread* thread = nullptr;
        QWaitCondition wake;
        std::function<void()> calls;
    };

    void run(Worker* w)
    {
        QMutexLocker lock(&lock_);
        for (;;) {
            if (std::function<void()> calls = std::exchange(w->calls, {})) {
                lock.unlock();
                calls();
                calls = {}; // what it holds goes on this thread, unlocked
                lock.relock();
                continue;
            }
            if (ending_)
                break;
            idle_ << w;
            w->wake.wait(&lock_, QDeadlineTimer(kIdleMs));
            if (w->calls)
                continue; // given calls (start() took it off the idle ones)
            idle_.removeOne(w);
            break;
        }
        --alive_;
        finished_ << w;
        ended_.wakeAll();
    }

    // Threads whose run has returned are let end (under the lock).
    void endFinished()
    {
        for (Worker* w : std::exchange(finished_, {})) {
            w->thread->wait();
            delete w->thread;
            delete w;
        }
    }

    // Idle this long, a thread ends.
    static constexpr int kIdleMs = 10000;

    QMutex lock_;
    QList<Worker*> idle_; // the one idle last, last
    QList<Worker*> finished_;
    QWaitCondition ended_;
    int alive_ = 0;
    bool ending_ = false;
};

CallThreads& callThreads()
{
    static auto* threads = new CallThreads; // never destroyed: a held call may outlive the exit handlers
    return *threads;
}

// The calls being made now, by when each began (see Held).
QMutex g_makingLock;
QList<const std::atomic<qint64>*>& making()
{
    static QList<const std::atomic<qint64>*> list;
    return list;
}

} // namespace

void PipelineCalls::post(std::function<void(GstElement*)> call)
{
    enqueue([this, call = std::move(call)] {
        if (pipeline_)
            call(pipeline_);
    });
}

void PipelineCalls::close(const QByteArray& output, std::function<void()> done)
{
    enqueue([this, output, done = std::move(done)] {
        closePipeline(std::exchange(pipeline_, nullptr), output);
        if (done)
            done();
    });
}

void PipelineCalls::runAside(std::function<void()> call)
{
    std::make_shared<PipelineCalls>(nullptr)->enqueue(std::move(call));
}

void PipelineCalls::enqueue(std::function<void()> call)
{
    QMutexLocker lock(&lock_);
    queue_ << std::move(call);
    if (std::exchange(running_, true))
        return;
    lock.unlock();
    // The pool's task keeps these calls alive until they are all made.
    callThreads().start([self = shared_from_this()] { self->makeCalls(); });
}

void PipelineCalls::makeCalls()
{
    {
        QMutexLocker lock(&g_makingLock);
        making() << &heldSince_;
    }
    for (;;) {
        std::function<void()> call;
        {
            QMutexLocker lock(&lock_);
            if (queue_.isEmpty()) {
                running_ = false;
                break;
            }
            call = queue_.takeFirst();
        }
        Held held(heldSince_);
        call();
    }
    QMutexLocker lock(&g_makingLock);
    making().removeOne(&heldSince_);
}

int PipelineCalls::held()
{
    QMutexLocker lock(&g_makingLock);
    int held = 0;
    for (const std::atomic<qint64>* since : std::as_const(making()))
        held += heldFor(*since) >= heldMs();
    return held;
}

int PipelineCalls::underWay()
{
    QMutexLocker lock(&g_makingLock);
    return int(making().size());
}

bool PipelineCalls::endAllForExit(int timeoutMs) { return callThreads().waitForDone(timeoutMs); }

} // namespace platform::sound
