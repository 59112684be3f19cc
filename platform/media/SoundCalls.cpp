#include "platform/media/SoundCalls.h"

#include "platform/media/SoundPipeline.h"
#include "platform/media/SoundThreads.h"

#include <QThreadPool>

#include <limits>
#include <utility>

namespace platform::sound {
namespace {

QThreadPool& callThreads()
{
    // Never destroyed: a held call may outlive the exit handlers. No cap: a
    // pipeline's calls that waited for a thread behind held ones would be
    // held by them.
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setObjectName(QStringLiteral("Sound call"));
        p->setMaxThreadCount(std::numeric_limits<int>::max());
        return p;
    }();
    return *pool;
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
