/*
 * Runs blocks on three kinds of queue: serial queues that run their blocks one at a time, in
 * order, on a shared thread pool; a main queue that posts them to the application's event loop;
 * and a global queue on Qt's global pool. While one of its blocks runs, a queue marks itself
 * current on that thread through a thread-local pointer, which current and isCurrent read. The
 * base class builds sync, delayed runs and draining on each queue's async and syncImpl, and sync
 * runs a block in place when its queue is already current rather than waiting on itself.
 */
#include "platform/foundation/Dispatch.h"

#include "platform/foundation/Log.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QDeadlineTimer>
#include <QThreadPool>
#include <QTimer>

#include <condition_variable>
#include <deque>
#include <mutex>

namespace platform {
namespace {

// The queue whose block this thread is running; null outside any block, which current turns into
// the main queue on the main thread.
thread_local DispatchQueue* t_current = nullptr;

// Restores the previously current queue on exit, so nested scopes on one thread unwind to the
// queue that was current before them.
struct CurrentScope {
    DispatchQueue* saved;
    explicit CurrentScope(DispatchQueue* q) : saved(t_current) { t_current = q; }
    ~CurrentScope() { t_current = saved; }
};

QThreadPool& queuePool()
{
    // Allocated once and never destroyed, so serial queues can still start work during static
    // destruction; at least 8 threads, or twice the ideal count when that is more (ideal 6 gives
    // 12), idle ones ending after 5 seconds.
    static QThreadPool* pool = [] {
        auto* p = new QThreadPool;
        p->setMaxThreadCount(std::max(8, QThread::idealThreadCount() * 2));
        p->setExpiryTimeout(5000);
        return p;
    }();
    return *pool;
}

class SerialQueue final : public DispatchQueue {
public:
    explicit SerialQueue(QString label) : DispatchQueue(std::move(label)) {}

    void async(Block block) override
    {
        // Only the call that finds running_ off starts a drain loop, so at most one pool thread
        // works this queue and blocks run in the order queued; the push and the check share the
        // lock with the loop's empty test, so each block is either taken by the running loop or
        // starts a new one.
        bool start = false;
        {
            std::lock_guard l(mutex_);
            tasks_.push_back(std::move(block));
            if (!running_) {
                running_ = true;
                start = true;
            }
        }
        if (start) {
            // The loop holds a shared pointer, so the queue lives until its tasks are drained even
            // after its callers drop it.
            auto self = std::static_pointer_cast<SerialQueue>(shared_from_this());
            queuePool().start([self] { self->drainLoop(); });
        }
    }

protected:
    void syncImpl(const Block& block) override
    {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        // The block runs on the pool thread behind earlier blocks while the caller sleeps on a
        // local condition variable until it has finished, which is why block and the locals may be
        // captured by reference.
        async([&] {
            block();
            std::lock_guard l(m);
            done = true;
            cv.notify_one();
        });
        std::unique_lock l(m);
        cv.wait(l, [&] { return done; });
    }

private:
    void drainLoop()
    {
        CurrentScope scope(this);
        for (;;) {
            Block b;
            {
                std::lock_guard l(mutex_);
                // running_ is cleared under the same lock that found the queue empty, so an async
                // arriving just after this starts a fresh loop.
                if (tasks_.empty()) {
                    running_ = false;
                    return;
                }
                b = std::move(tasks_.front());
                tasks_.pop_front();
            }
            // Run outside the lock so the block may queue more work onto this same queue.
            b();
        }
    }

    std::mutex mutex_;
    std::deque<Block> tasks_;
    bool running_ = false;
};

class MainQueue final : public DispatchQueue {
public:
    MainQueue() : DispatchQueue(QStringLiteral("com.apple.main-thread")) {}

    void async(Block block) override
    {
        QCoreApplication* app = QCoreApplication::instance();
        // Without an application there is no event loop to post to; the block is logged and not
        // run.
        if (!app) {
            consoleLog(QStringLiteral("dispatch: no main loop for main-queue block; dropped"));
            return;
        }
        QMetaObject::invokeMethod(app, [this, block = std::move(block)] {
            CurrentScope scope(this);
            block();
        }, Qt::QueuedConnection);
    }

    void asyncAfter(int milliseconds, Block block) override
    {
        QCoreApplication* app = QCoreApplication::instance();
        if (!app)
            return;
        // The timer is started on the main thread, whose event loop fires it, and the block then
        // runs there with the main queue current.
        QMetaObject::invokeMethod(app, [this, milliseconds, block = std::move(block)]() mutable {
            QTimer::singleShot(milliseconds, QCoreApplication::instance(), [this, block = std::move(block)] {
                CurrentScope scope(this);
                block();
            });
        }, Qt::QueuedConnection);
    }

protected:
    void syncImpl(const Block& block) override
    {
        QCoreApplication* app = QCoreApplication::instance();
        // With no application, or already on the main thread, the block runs in place; otherwise
        // the calling thread waits until the main thread has run it, so block may be captured by
        // reference.
        if (!app || isMainThread()) {
            block();
            return;
        }
        QMetaObject::invokeMethod(app, [this, &block] {
            CurrentScope scope(this);
            block();
        }, Qt::BlockingQueuedConnection);
    }
};

class GlobalQueue final : public DispatchQueue {
public:
    GlobalQueue() : DispatchQueue(QStringLiteral("com.apple.root.default-qos")) {}
    void async(Block block) override
    {
        // Blocks go to Qt's global pool with no order kept between them.
        QThreadPool::globalInstance()->start([this, block = std::move(block)] {
            CurrentScope scope(this);
            block();
        });
    }

protected:
    // Runs on the calling thread, which is not marked as this queue's while it does.
    void syncImpl(const Block& block) override { block(); }
};

} // namespace

std::shared_ptr<DispatchQueue> DispatchQueue::createSerial(const QString& label)
{
    return std::make_shared<SerialQueue>(label);
}

DispatchQueue& DispatchQueue::main()
{
    static MainQueue q;
    return q;
}

DispatchQueue& DispatchQueue::global()
{
    static GlobalQueue q;
    return q;
}

DispatchQueue* DispatchQueue::current()
{
    // The main thread outside any block scope counts as being on the main queue, so event handlers
    // see it as current.
    if (!t_current && isMainThread())
        return &main();
    return t_current;
}

bool DispatchQueue::isMainThread()
{
    QCoreApplication* app = QCoreApplication::instance();
    // False when there is no application object.
    return app ? QThread::currentThread() == app->thread() : false;
}

bool DispatchQueue::isCurrent() const
{
    // The main queue is current on its thread at any time, not only inside its own blocks.
    if (this == &main())
        return isMainThread();
    return t_current == this;
}

void DispatchQueue::asyncAfter(int milliseconds, Block block)
{
    // A serial queue is kept alive until its block is queued; the global
    // queue is owned by no pointer and lives as long as the process.
    std::shared_ptr<DispatchQueue> keep = weak_from_this().lock();
    QCoreApplication* app = QCoreApplication::instance();
    // With no application there is no timer to wait on, so the block is queued at once with no
    // delay.
    if (!app) {
        async(std::move(block));
        return;
    }
    // The timer is made on the main thread through the event loop, and its callback hands the
    // block to this queue's own async, so it runs where this queue runs its blocks.
    QMetaObject::invokeMethod(app, [this, keep, milliseconds, block = std::move(block)]() mutable {
        QTimer::singleShot(milliseconds, QCoreApplication::instance(),
                           [this, keep, block = std::move(block)]() mutable { async(std::move(block)); });
    }, Qt::QueuedConnection);
}

void DispatchQueue::sync(const Block& block)
{
    if (isCurrent()) {
        // Waiting on a queue from inside it would never end, so the block runs in place; on the
        // main thread this is the expected case and is not logged.
        if (this != &main())
            consoleLog(QStringLiteral("dispatch: sync onto the current queue \"%1\" would deadlock; running inline").arg(label_));
        block();
        return;
    }
    syncImpl(block);
}

bool DispatchQueue::waitForAllQueues(int timeoutMs)
{
    // One deadline for both pools: the serial pool may use all of it and the global pool gets what
    // is left, e.g. 1000 ms with 300 spent leaves about 700; both are waited for, and true means
    // both finished.
    const QDeadlineTimer deadline(timeoutMs);
    const bool serial = queuePool().waitForDone(int(deadline.remainingTime()));
    return QThreadPool::globalInstance()->waitForDone(int(deadline.remainingTime())) && serial;
}

void DispatchQueue::drain()
{
    // Waits for every task on Qt's global pool, not only blocks from this queue.
    if (this == &global()) {
        QThreadPool::globalInstance()->waitForDone();
        return;
    }
    if (this == &main()) {
        // Only processes events already posted, and only on the main thread; from any other thread
        // it returns without waiting.
        if (isMainThread())
            QCoreApplication::processEvents();
        return;
    }
    // An empty sync returns once every block queued before it has run, since a serial queue keeps
    // order; from inside the queue it runs in place and waits for nothing.
    sync([] {});
}

// Blocks the caller until the main thread has run block, or runs it in place when called on the
// main thread.
void runSynchronouslyOnMainThread(const std::function<void()>& block) { DispatchQueue::main().sync(block); }

} // namespace platform
