/*
 * Tests the statistics and timing stores. VODStatisticDictionary applies changes on its own serial
 * queue and notifies its delegate on the delegate's queue, merging changes that pile up into fewer
 * notices. After didFinishModifying it drops the delegate and ignores further writes.
 * VODStatisticsCore and VODTimingManager save their state in the user defaults under an ad unit
 * identifier: switching the identifier saves the old unit and loads the new one. Timing tests
 * install a fake monotonic clock, so elapsed times are exact numbers.
 */
#include "AdsRequestFixture.h"

#include "ads/core/VODStatisticDictionary.h"
#include "ads/core/VODStatisticsCore.h"
#include "ads/core/VODTiming.h"
#include "ads/core/VODTimingManager.h"

#include "platform/foundation/Application.h"

#include "tests/common/TestSupport.h"

#include <atomic>
#include <future>

namespace {

// Notices arrive on the delegate's own serial queue, so the count is atomic: it is incremented
// there while the test thread reads it.
class CountingDelegate : public VODStatisticDictionaryDelegate {
public:
    platform::DispatchQueue* notificationQueue() override { return queue.get(); }
    void didUpdateStatisticDictionary(const std::shared_ptr<VODStatisticDictionary>&) override { ++notices; }
    platform::DispatchQueuePtr queue = platform::DispatchQueue::createSerial("test.notices");
    std::atomic<int> notices{0};
};

} // namespace

TEST_F(AdsRequestTest, StatisticChangesCoalesceIntoFewNotices)
{
    CountingDelegate delegate;
    auto stats = VODStatisticDictionary::create(&delegate);
    // Changes made while the queue is busy run back to back: one notice.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    stats->serialQueue()->async([released] { released.wait(); });
    for (int i = 0; i < 10; ++i)
        stats->incrementNumberForKey("pclick", true);
    stats->setObject("x", "str", false);
    stats->incrementNumberForKey("str", true); // not a number: left alone
    stats->addObjectToArrayWithKey(1, "tclick", true);
    release.set_value();
    // This snapshot sees only the first append; the second, made after it, is counted by the later
    // read.
    const QVariantMap snapshot = stats->dictionary();
    stats->addObjectToArrayWithKey(2, "tclick", true);
    stats->didFinishModifying(); // waits for the notices already sent

    EXPECT_EQ(stats->objectForKey("pclick"), vod_decimalNumber(10));
    EXPECT_EQ(stats->objectForKey("str").toString(), "x");
    EXPECT_EQ(snapshot.value("tclick").toList().size(), 1);
    EXPECT_EQ(stats->objectForKey("tclick").toList().size(), 2);
    EXPECT_GE(delegate.notices.load(), 1);
    EXPECT_LE(delegate.notices.load(), 2); // the lined-up changes, then the last append

    // After didFinishModifying, writes are ignored and the delegate is cleared.
    stats->setObject("late", "pclick", true);
    EXPECT_EQ(stats->objectForKey("pclick"), vod_decimalNumber(10));
    EXPECT_EQ(stats->delegate(), nullptr);
}

TEST_F(AdsRequestTest, ApplicationStatisticsStartAndPendingAdStatistics)
{
    VODApplication& app = VODApplication::sharedApplication();
    // The application's statistics start with "preqs" at -1 and a non-empty session id.
    EXPECT_EQ(app.statistics()->objectForKey("preqs"), vod_decimalNumber(-1));
    EXPECT_FALSE(app.statistics()->objectForKey("session_id").toString().isEmpty());

    // With the application as delegate, the changed ad dictionary is collected in adStatistics on
    // the notification queue. pendingAdStatistics() hands the collection out once and leaves it
    // empty.
    auto ad = VODStatisticDictionary::create(&app);
    ad->incrementNumberForKey("pcc", true);
    ASSERT_TRUE(testsupport::waitUntil([&] {
        return app.notificationSerialQueue()->syncValue([&] { return app.adStatistics().size(); }) == 1;
    }));
    const auto pending = app.pendingAdStatistics();
    EXPECT_EQ(pending.count(ad), 1u);
    EXPECT_TRUE(app.pendingAdStatistics().empty());
    ad->didFinishModifying();

    // Schemes are lowercased and entries that are not strings, such as 5, are dropped. The
    // defaults http, https, about, publishertoolbar and vmsg are always added; file is not among
    // them.
    const QSet<QString> schemes = VODApplication::normalizedWebViewNavigationSchemes({"HTTP", "MyApp", 5});
    EXPECT_EQ(schemes, (QSet<QString>{"http", "https", "about", "publishertoolbar", "vmsg", "myapp"}));
    EXPECT_FALSE(schemes.contains("file"));
}

TEST_F(AdsRequestTest, LaunchingInTheBackgroundCountsAsActive)
{
    // The shared application is reset before and after, so the launch state does not leak into
    // other tests.
    platform::Application::resetSharedInstance();
    auto& application = platform::Application::shared();
    application.launch();
    VODApplication& app = VODApplication::sharedApplication();
    application.enterBackground();
    // Until launching is marked finished, running in the background still counts as active. After
    // that, only the foreground does.
    EXPECT_TRUE(app.isAppActive());
    app.setAppFinishedLaunching(true);
    EXPECT_FALSE(app.isAppActive());
    application.enterForeground();
    EXPECT_TRUE(app.isAppActive());
    platform::Application::resetSharedInstance();
}

TEST_F(AdsRequestTest, StatisticsCorePersistsPerAdUnit)
{
    auto& defaults = platform::UserDefaults::standard();
    {
        VODStatisticsCore core;
        // Keys named transient are kept in memory but never saved. A non-number value is refused.
        core.setTransientStats({"transient"});
        core.setIdentifier("unitA");
        EXPECT_EQ(core.userDefaultsKey(), "dudidi_stats_unitA");
        EXPECT_EQ(core.addValue(2, "requests"), 2);
        core.setNumber(QVariant("text"), "wrongKind"); // refused
        core.setNumber(7, "transient");
        core.appendValue("a", "list");
        // Switching the identifier saves unitA under "dudidi_stats_unitA" and starts unitB empty.
        core.setIdentifier("unitB"); // unitA saved before switching
        EXPECT_FALSE(core.numberForKey("requests").isValid());
        EXPECT_EQ(core.addValue(5, "requests"), 5);
        core.synchronize();
    }
    const QVariantMap a = defaults.dictionaryForKey("dudidi_stats_unitA");
    EXPECT_EQ(a.value("requests").toLongLong(), 2);
    EXPECT_EQ(a.value("list").toList(), QVariantList{"a"});
    EXPECT_FALSE(a.contains("transient"));
    EXPECT_FALSE(a.contains("wrongKind"));
    EXPECT_EQ(defaults.dictionaryForKey("dudidi_stats_unitB").value("requests").toLongLong(), 5);

    VODStatisticsCore reloaded;
    reloaded.setIdentifier("unitA");
    // The reloaded unitA continues from its saved 2, so adding 1 gives 3.
    EXPECT_EQ(reloaded.addValue(1, "requests"), 3);
}

TEST_F(AdsRequestTest, TimingsOnAFakeClock)
{
    // The fake clock starts at 100 seconds. Advancing it by 1.5 seconds gives exactly 1500 ms.
    platform::FakeMonotonicClock clock(100.0);
    platform::MonotonicClock::setShared(&clock);

    VODTiming idle("idle");
    // Ending a timing that never started leaves it inactive with 0 ms.
    idle.end();
    EXPECT_FALSE(idle.isActive());
    EXPECT_EQ(idle.elapsedMilliseconds(), 0u);

    VODTiming t("fetch");
    t.start();
    clock.advance(1.5);
    EXPECT_EQ(t.elapsedMilliseconds(), 1500u); // running: time so far
    // With explicit end set, a running timing reports 0 until end() is called. The copy keeps the
    // flag, and after end() the full 1500 ms shows.
    t.setExplicitEnd(true);
    EXPECT_EQ(t.elapsedMilliseconds(), 0u);
    auto copy = t.copy();
    EXPECT_TRUE(copy->explicitEnd());
    t.end();
    EXPECT_EQ(t.elapsedMillisecondsString(), "1500");

    // A start restored from before a reboot lies ahead of the clock; an
    // interval past 49.7 days overflows 32 bits: both clamp.
    VODTiming restored(QVariantMap{{"category", "r"}, {"start", 5000.0}, {"end", 0.0}});
    EXPECT_EQ(restored.elapsedMilliseconds(), 0u);
    VODTiming longOne(QVariantMap{{"category", "l"}, {"start", 1.0}, {"end", 1.0 + 50 * 86400.0}});
    EXPECT_EQ(longOne.elapsedMilliseconds(), 4294967295u);
    // A null category is replaced by a generated name starting "VODTiming (".
    VODTiming unnamed{QString()};
    EXPECT_TRUE(unnamed.category().startsWith("VODTiming ("));
}

TEST_F(AdsRequestTest, TimingManagerPersistsPerAdUnit)
{
    platform::FakeMonotonicClock clock(10.0);
    platform::MonotonicClock::setShared(&clock);
    {
        VODTimingManager m;
        m.setIdentifier("unitA");
        auto adapter = m.addTimingWithCategory("adapter");
        adapter->setExplicitEnd(true);
        adapter->start();
        adapter->setValue("v", "k");
        m.addTimingWithCategory("adapter2");
        auto replacement = std::make_shared<VODTiming>("adapter2");
        // Adding a timing whose category already exists replaces the earlier one.
        m.addTiming(replacement);
        EXPECT_EQ(m.timingForCategory("adapter2"), replacement);
        m.setIdentifier("unitB");
        EXPECT_TRUE(m.categories().isEmpty());
        m.addTimingWithCategory("other");
    }
    VODTimingManager a;
    a.setIdentifier("unitA");
    // The saved unit restores its categories in insertion order, with the explicit end flag, the
    // running state and the values. Because the adapter has explicit end set and is still running,
    // it reads 0 ms.
    EXPECT_EQ(a.categories(), (QStringList{"adapter", "adapter2"}));
    auto adapter = a.timingForCategory("adapter");
    ASSERT_NE(adapter, nullptr);
    EXPECT_TRUE(adapter->explicitEnd());
    EXPECT_TRUE(adapter->isActive());
    EXPECT_EQ(adapter->valueForKey("k").toString(), "v");
    EXPECT_EQ(adapter->elapsedMilliseconds(), 0u);
    VODTimingManager b;
    b.setIdentifier("unitB");
    EXPECT_EQ(b.categories(), QStringList{"other"});
}
