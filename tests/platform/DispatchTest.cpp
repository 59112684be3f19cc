/*
 * Tests dispatch queues and the notification center. Serial queues must run blocks in order on
 * their own queue, and a sync onto the current queue must run inline with a warning. Work can be
 * handed to the main thread synchronously, and delayed blocks must fire once and not early on
 * every kind of queue. A pending delayed block keeps its serial queue alive, and waitForAllQueues
 * must wait for running blocks. The notification tests check delivery filtered by name and sender
 * object, removal by owner or by token, and that an observer removed during a post is skipped.
 */
#include "tests/common/TestSupport.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/NotificationCenter.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QThread>

#include <atomic>
#include <vector>

using namespace platform;

TEST(Dispatch, SerialQueueRunsInOrderOnItsOwnQueue)
{
    auto q = DispatchQueue::createSerial(QStringLiteral("com.test.serial"));
    // seen has no lock: the test relies on the serial queue running one block at a time, and on
    // the syncValue below running only after all 200 async blocks, so the reads that follow see
    // every write.
    std::vector<int> seen;
    std::atomic<bool> onQueue{true};
    for (int i = 0; i < 200; ++i)
        q->async([&, i] {
            seen.push_back(i);
            // Both views must agree: the queue's own isCurrent and the thread-wide current()
            // pointer.
            if (!q->isCurrent() || DispatchQueue::current() != q.get())
                onQueue = false;
        });
    // Queued behind the 200 async blocks, so it returns only once they have all run, and a result
    // of 200 shows none was dropped.
    const int n = q->syncValue([&] { return static_cast<int>(seen.size()); });
    EXPECT_EQ(n, 200);
    EXPECT_TRUE(onQueue);
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(seen[i], i);
    // On the test thread, outside any block, the queue is not current.
    EXPECT_FALSE(q->isCurrent());
}

TEST(Dispatch, SyncOntoCurrentQueueRunsInlineInsteadOfDeadlocking)
{
    // Collects console output so the warning from the reentrant sync can be checked.
    testsupport::ConsoleCapture console;
    auto q = DispatchQueue::createSerial(QStringLiteral("com.test.reentrant"));
    // The inner syncValue targets the queue already running the outer block; waiting for it would
    // never end, so it runs inline and 7 passes straight through both calls.
    int value = q->syncValue([&] { return q->syncValue([] { return 7; }); });
    EXPECT_EQ(value, 7);
    EXPECT_TRUE(console.contains(QStringLiteral("would deadlock")));
}

TEST(Dispatch, MainQueueSyncFromWorkerWaitsForMainLoop)
{
    auto q = DispatchQueue::createSerial(QStringLiteral("com.test.tomain"));
    std::atomic<bool> ranOnMain{false};
    std::atomic<bool> done{false};
    // The worker blocks in runSynchronouslyOnMainThread until the main thread runs the lambda; the
    // test thread is the main thread, so this relies on waitUntil letting the main loop run while
    // it polls.
    q->async([&] {
        runSynchronouslyOnMainThread([&] { ranOnMain = DispatchQueue::isMainThread(); });
        done = true;
    });
    // done is set only after the main-thread call has returned, so ranOnMain holds its final value
    // here.
    ASSERT_TRUE(testsupport::waitUntil([&] { return done.load(); }));
    EXPECT_TRUE(ranOnMain);
    // On the main thread it runs inline.
    bool inlineRun = false;
    // Called from the main thread itself, so there is no hop and inlineRun is set before the call
    // returns.
    runSynchronouslyOnMainThread([&] { inlineRun = true; });
    EXPECT_TRUE(inlineRun);
}

// Every kind of queue runs a delayed block on itself, once, and not before
// its time.
TEST(Dispatch, AsyncAfterRunsOnEveryKindOfQueueOnceItsTimeHasCome)
{
    constexpr int kDelayMs = 120;
    const DispatchQueuePtr serial = DispatchQueue::createSerial(QStringLiteral("com.test.after"));
    // Raw pointers; the serial queue stays alive through the serial shared pointer for the whole
    // loop.
    const std::vector<std::pair<const char*, DispatchQueue*>> kinds = {
        {"main", &DispatchQueue::main()}, {"global", &DispatchQueue::global()}, {"serial", serial.get()}};
    for (const auto& [name, q] : kinds) {
        SCOPED_TRACE(name);
        std::atomic<int> runs{0};
        std::atomic<bool> onQueue{false};
        // Stays -1 until the block runs, so a block that never ran cannot pass the timing check.
        std::atomic<qint64> ranAfterMs{-1};
        QElapsedTimer elapsed;
        elapsed.start();
        // The init-capture gives the lambda its own copy of the structured-binding pointer.
        EXPECT_NO_THROW(q->asyncAfter(kDelayMs, [&, q = q] {
            ranAfterMs = elapsed.elapsed();
            onQueue = q->isCurrent() && DispatchQueue::current() == q;
            ++runs;
        }));
        ASSERT_TRUE(testsupport::waitUntil([&] { return runs.load() > 0; }));
        EXPECT_TRUE(onQueue);
        // A timer never fires early by more than its millisecond rounding.
        EXPECT_GE(ranAfterMs.load(), kDelayMs - 1);
        // Draining and then counting again would show a second firing as runs == 2.
        q->drain();
        EXPECT_EQ(runs.load(), 1);
    }
}

TEST(Dispatch, AsyncAfterKeepsASerialQueueAliveUntilTheBlockHasRun)
{
    DispatchQueuePtr q = DispatchQueue::createSerial(QStringLiteral("com.test.after-owner"));
    // Watches the queue's lifetime without owning it.
    const std::weak_ptr<DispatchQueue> alive = q;
    std::atomic<bool> ran{false};
    q->asyncAfter(50, [&] { ran = true; });
    q.reset(); // only the pending block holds it now
    // The pending delayed block holds a strong reference, so the queue outlives the reset.
    EXPECT_FALSE(alive.expired());
    ASSERT_TRUE(testsupport::waitUntil([&] { return ran.load(); }));
    // Once the block has run, that reference must be released and the queue destroyed.
    EXPECT_TRUE(testsupport::waitUntil([&] { return alive.expired(); })) << "nor does it keep the queue for ever";
}

// At exit the process waits for what the queues still run: a block still
// running as the exit handlers tear the libraries down crashed a test program.
TEST(Dispatch, WaitingForAllQueuesWaitsForTheBlocksStillRunning)
{
    auto serial = DispatchQueue::createSerial(QStringLiteral("com.test.exit"));
    std::atomic<bool> serialDone{false};
    std::atomic<bool> globalDone{false};
    std::atomic<bool> release{false};
    // Spins until release is set, so this block is still running when the first wait times out.
    serial->async([&] {
        while (!release)
            QThread::msleep(5);
        serialDone = true;
    });
    DispatchQueue::global().async([&] {
        // 200 ms is longer than the 50 ms wait below, so the global queue is busy then too.
        QThread::msleep(200);
        globalDone = true;
    });
    // A timeout with work still running returns false.
    EXPECT_FALSE(DispatchQueue::waitForAllQueues(50)) << "a block still runs";
    release = true;
    // After release both blocks finish well inside the 10 s limit.
    EXPECT_TRUE(DispatchQueue::waitForAllQueues(10000));
    EXPECT_TRUE(serialDone);
    EXPECT_TRUE(globalDone);
}

TEST(NotificationCenter, DeliversByNameAndObjectAndStopsAfterRemoval)
{
    NotificationCenter c;
    int owner = 0, sender = 0, other = 0;
    int all = 0, fromSender = 0;
    // No object filter: this observer hears "N" from any sender.
    c.addObserver(&owner, QStringLiteral("N"), [&](const Notification&) { ++all; });
    c.addObserver(&owner, QStringLiteral("N"), [&](const Notification& n) {
        ++fromSender;
        EXPECT_EQ(n.userInfo.value(QStringLiteral("k")).toInt(), 3);
    }, &sender);
    c.post(QStringLiteral("N"), &sender, {{QStringLiteral("k"), 3}});
    c.post(QStringLiteral("N"), &other, {{QStringLiteral("k"), 3}});
    c.post(QStringLiteral("M"));
    // all counts the "N" posts from sender and from other, giving 2; the "M" post reaches neither
    // observer.
    EXPECT_EQ(all, 2);
    EXPECT_EQ(fromSender, 1);
    // Removing by owner drops both observers, since both were added with &owner.
    c.removeObserver(&owner);
    c.post(QStringLiteral("N"), &sender);
    EXPECT_EQ(all, 2);
    EXPECT_EQ(c.observerCount(), 0u);
}

TEST(NotificationCenter, ObserverRemovedDuringPostIsNotCalled)
{
    NotificationCenter c;
    int a = 0, b = 0;
    // Captured by reference and still 0 until the second addObserver returns; by the time of the
    // post it holds b's token.
    NotificationCenter::Token tb = 0;
    c.addObserver(&a, QStringLiteral("X"), [&](const Notification&) {
        ++a;
        c.removeObserver(tb);
    });
    tb = c.addObserver(&b, QStringLiteral("X"), [&](const Notification&) { ++b; });
    // b == 0 requires a's observer, added first, to run first and remove b before b's turn comes.
    c.post(QStringLiteral("X"));
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 0);
}
