/*
 * Tests platform::Singleton through three subclasses that react differently to a reset: Probe is
 * deleted, QueueProbe is retired and left alive, and Optional's factory may give back null. The
 * fixture installs a second-instance handler that throws SecondInstance, so a second allocation
 * shows up as a catchable exception. It also resets all three shared slots after each test, so
 * every test begins with nothing shared.
 */
#include "platform/foundation/Singleton.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

using platform::Singleton;
using platform::SingletonReset;

namespace {

// Main-thread kind: a reset deletes it.
class Probe : public Singleton<Probe> {
public:
    static Probe& sharedInstance() { return *sharedInstanceMadeBy([] { return new Probe; }); }
    // Builds outside the shared slot, so while one Probe is shared the base constructor reaches
    // the second-instance handler.
    static Probe* makeAnother() { return new Probe; }
    ~Probe() { ++destroyed; }
    // Counts across all tests, so tests compare it with a value read beforehand rather than with a
    // fixed number.
    static inline int destroyed = 0;

private:
    Probe() : Singleton("Probe") {}
};

// Reached from worker queues: a reset retires it.
class QueueProbe : public Singleton<QueueProbe, SingletonReset::Retire> {
public:
    static QueueProbe& sharedInstance() { return *sharedInstanceMadeBy([] { return new QueueProbe; }); }
    void retire() { retired = true; }
    int use() const { return retired ? -1 : 1; }
    ~QueueProbe() { ++destroyed; }
    // Atomic because the worker thread reads it through use() while the main thread's reset sets
    // it.
    std::atomic<bool> retired{false};
    static inline int destroyed = 0;

private:
    QueueProbe() : Singleton("QueueProbe") {}
};

// Has nothing to share until the machine offers it.
class Optional : public Singleton<Optional> {
public:
    static Optional* sharedInstance()
    {
        // A null result leaves nothing shared, so each call runs the factory again: attempts reads
        // 1, then 2 while unavailable, then 3 once available, and stays 3 after that.
        return sharedInstanceMadeBy([]() -> Optional* {
            ++attempts;
            auto* o = new Optional;
            if (available)
                return o;
            delete o;
            return nullptr;
        });
    }
    static inline bool available = false;
    static inline int attempts = 0;

private:
    Optional() : Singleton("Optional") {}
};

struct SecondInstance : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class SingletonTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Throwing aborts the second constructor, and the language then frees the memory new took,
        // so nothing leaks and the shared instance is untouched.
        platform::setSecondInstanceHandler([](const QString& message) { throw SecondInstance(message.toStdString()); });
    }
    void TearDown() override
    {
        platform::setSecondInstanceHandler(nullptr);
        Probe::resetSharedInstance();
        QueueProbe::resetSharedInstance();
        Optional::resetSharedInstance();
    }
};

TEST_F(SingletonTest, OneInstanceAndASecondAllocationFailsNamingTheClass)
{
    Probe& a = Probe::sharedInstance();
    EXPECT_EQ(&Probe::sharedInstance(), &a);
    try {
        // The delete runs only if makeAnother returns, which counts as the failure below.
        delete Probe::makeAnother();
        ADD_FAILURE() << "a second instance was made";
    } catch (const SecondInstance& e) {
        EXPECT_STREQ(e.what(), "Attempted to allocate a second instance of a singleton Probe.");
    }
    EXPECT_EQ(&Probe::sharedInstance(), &a) << "the failed allocation changed nothing";
}

TEST_F(SingletonTest, ResetDeletesAMainThreadInstanceAndTheNextUseBuildsAFreshOne)
{
    Probe::sharedInstance();
    const int before = Probe::destroyed;
    Probe::resetSharedInstance();
    EXPECT_EQ(Probe::destroyed, before + 1);
    // A reset with nothing shared must not destroy anything or touch the counter.
    Probe::resetSharedInstance(); // nothing shared: nothing happens
    EXPECT_EQ(Probe::destroyed, before + 1);
    Probe& fresh = Probe::sharedInstance();
    EXPECT_EQ(&Probe::sharedInstance(), &fresh);
    EXPECT_THROW(delete Probe::makeAnother(), SecondInstance);
}

TEST_F(SingletonTest, ResetRetiresAnInstanceAWorkerMayStillUse)
{
    QueueProbe& old = QueueProbe::sharedInstance();
    // A worker holds the instance across the reset.
    std::atomic<bool> reset{false};
    std::atomic<int> seen{0};
    // The worker spins until the reset, then calls use() on the old reference; -1 shows it saw
    // retired on an object that was not deleted.
    std::thread worker([&] {
        while (!reset.load()) {
        }
        seen = old.use();
    });
    const int before = QueueProbe::destroyed;
    QueueProbe::resetSharedInstance();
    reset = true;
    worker.join();
    EXPECT_EQ(seen.load(), -1) << "told to stop its work, still there";
    EXPECT_TRUE(old.retired);
    EXPECT_EQ(QueueProbe::destroyed, before);
    QueueProbe& fresh = QueueProbe::sharedInstance();
    EXPECT_NE(&fresh, &old);
    EXPECT_FALSE(fresh.retired);
}

TEST_F(SingletonTest, NothingIsSharedUntilThereIsSomethingAndEachUseLooksAgain)
{
    Optional::attempts = 0;
    Optional::available = false;
    EXPECT_EQ(Optional::sharedInstance(), nullptr);
    EXPECT_EQ(Optional::sharedInstance(), nullptr);
    EXPECT_EQ(Optional::attempts, 2);
    Optional::available = true;
    Optional* o = Optional::sharedInstance();
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(Optional::sharedInstance(), o);
    EXPECT_EQ(Optional::attempts, 3);
}

TEST_F(SingletonTest, ConcurrentFirstUsesBuildOneInstance)
{
    // Clears any shared Probe so that all eight threads race to build the first one.
    Probe::resetSharedInstance();
    std::atomic<bool> go{false};
    std::vector<Probe*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] {
            // Busy-waiting on go releases the threads together, so their first calls to
            // sharedInstance overlap.
            while (!go.load()) {
            }
            seen[i] = &Probe::sharedInstance();
        });
    go = true;
    for (auto& t : threads)
        t.join();
    for (Probe* p : seen)
        EXPECT_EQ(p, seen.front());
}

} // namespace
