/*
 * Tests the application's statistics bookkeeping: per-request dictionaries with request counts,
 * sequence numbers and timestamps, slot statistics keyed by string ID, click round trips and
 * coalesced ad-statistics notices. The fixture rebuilds the shared VODApplication around each test
 * and clears the mediating probe first. The probe decides whether a slot counts as mediating, and
 * VODSlotStatistics timings run on a fake monotonic clock.
 */
#include "tests/common/TestSupport.h"

#include "ads/core/VODAd.h"
#include "ads/core/VODApplication+VODStatisticsAdditions.h"
#include "ads/core/VODApplication.h"
#include "ads/core/VODSlotStatistics.h"
#include "ads/core/VODStatisticDictionary.h"

#include "platform/foundation/MonotonicClock.h"

#include <gtest/gtest.h>

#include <future>

class VODSlot {}; // the tests' stand-in; the probe decides what it is

namespace {

// Fixture that gives each test a fresh shared application and clears the mediating probe before
// that application is discarded.
class StatisticsTest : public ::testing::Test {
protected:
    void SetUp() override { VODApplication::resetSharedInstance(); }
    void TearDown() override
    {
        VODStatisticsSetSlotMediatingProbe(nullptr);
        VODApplication::resetSharedInstance();
    }
    VODApplication& app() { return VODApplication::sharedApplication(); }
    QVariant stat(const char* key) { return app().statistics()->objectForKey(key); }
};

TEST_F(StatisticsTest, PerRequestDictionaryCountsRequestsAndTimes)
{
    // Before any request, "preqs" reads -1 and the time since the first request is 0.
    EXPECT_EQ(stat("preqs").toLongLong(), -1);
    EXPECT_EQ(app().timeSinceFirstAdRequestInMilliseconds(), 0u);
    VODSlot slot;
    // The first dictionary shows a count of 0 and sequence number 1, with the base and current
    // timestamps equal.
    const QVariantMap first = app().nextRequestStatisticsDictionaryForSlot(slot);
    EXPECT_EQ(first.value("preqs").toLongLong(), 0);
    EXPECT_EQ(first.value("seq_num").toLongLong(), 1);
    EXPECT_EQ(first.value("basets"), first.value("currts"));
    EXPECT_FALSE(first.value("session_id").toString().isEmpty());

    // The next request comes once the clock has moved on from the first.
    ASSERT_TRUE(testsupport::waitUntil([&] { return app().timeSinceFirstAdRequestInMilliseconds() >= 15; }));
    const QVariantMap second = app().nextRequestStatisticsDictionaryForSlot(slot);
    EXPECT_EQ(second.value("preqs").toLongLong(), 1);
    // The base timestamp stays fixed at the first request's time.
    EXPECT_EQ(second.value("basets"), first.value("basets"));
    EXPECT_GE(second.value("currts").toLongLong() - first.value("currts").toLongLong(), 15);

    // A mediating slot's request lowers the count instead.
    VODStatisticsSetSlotMediatingProbe([](VODSlot&) { return true; });
    const QVariantMap third = app().nextRequestStatisticsDictionaryForSlot(slot);
    EXPECT_EQ(third.value("preqs").toLongLong(), 0);
    EXPECT_EQ(third.value("seq_num").toLongLong(), 3);

    // The sequence text is the request count after a sequence step.
    EXPECT_EQ(app().nextSequenceNumberAsString(), "0");
    EXPECT_EQ(stat("seq_num").toLongLong(), 4);
    app().incrementTotalAdClickCount();
    EXPECT_EQ(stat("pclick").toLongLong(), 1);
}

TEST_F(StatisticsTest, SlotStatisticsByStringIdOnly)
{
    // A non-string ID gives no statistics object and adds no entry.
    EXPECT_FALSE(app().slotStatisticsForSlotID(QVariant(5)));
    EXPECT_TRUE(app().slotStatisticsDictionary().isEmpty());
    const auto s = app().slotStatisticsForSlotID(QStringLiteral("slot-1"));
    ASSERT_TRUE(s);
    // Asking again for the same string ID returns the same object.
    EXPECT_EQ(app().slotStatisticsForSlotID(QStringLiteral("slot-1")), s);
    // The value comes first, then the key.
    s->setObject(QStringLiteral("x"), QStringLiteral("k"), false);
    const QVariantMap all = app().slotStatisticsDictionary();
    EXPECT_EQ(all.keys(), QStringList{"slot-1"});
    EXPECT_EQ(all.value("slot-1").toMap().value("k").toString(), "x");
}

TEST_F(StatisticsTest, ClickRoundTripAppendsOnePairOnReturn)
{
    auto ad = std::make_shared<VODAd>();
    app().didBecomeActive(); // nothing remembered: nothing happens
    app().willLeaveApplicationDueToClickOnAd(ad);
    app().didBecomeActive();
    // A "tclick" entry is added only when the ad carries "tclickcurr".
    EXPECT_FALSE(ad->statistics()->objectForKey("tclick").isValid()); // no tclickcurr

    ad->statistics()->setObject(vod_decimalNumber(1234), "tclickcurr", true);
    app().willLeaveApplicationDueToClickOnAd(ad);
    app().didBecomeActive();
    const QVariantList pairs = ad->statistics()->objectForKey("tclick").toList();
    ASSERT_EQ(pairs.size(), 1);
    // The pair starts with the "tclickcurr" value of 1234 and has a second element added on
    // return.
    EXPECT_EQ(pairs.at(0).toList().at(0).toLongLong(), 1234);
    EXPECT_EQ(pairs.at(0).toList().size(), 2);
    // The ad is forgotten after its first return, so becoming active again adds nothing.
    app().didBecomeActive(); // the ad was taken: no second pair
    EXPECT_EQ(ad->statistics()->objectForKey("tclick").toList().size(), 1);
}

TEST_F(StatisticsTest, ChangedAdStatisticsAreCoalescedIntoPending)
{
    auto ad = std::make_shared<VODAd>();
    // Changes lined up behind a busy queue run back to back: one notice.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // This task blocks the ad's serial queue until released, so all ten increments queue up behind
    // it.
    ad->statistics()->serialQueue()->async([released] { released.wait(); });
    for (int i = 0; i < 10; ++i)
        ad->statistics()->incrementNumberForKey("pcc", true);
    release.set_value();
    // Notices arrive on the application's notification queue; collect
    // until the ad's dictionary shows up, counting how often it does.
    std::set<std::shared_ptr<VODStatisticDictionary>> pending;
    int deliveries = 0;
    ASSERT_TRUE(testsupport::waitUntil([&] {
        app().notificationSerialQueue()->drain();
        for (const auto& s : app().pendingAdStatistics()) {
            pending.insert(s);
            ++deliveries;
        }
        return ad->statistics()->objectForKey("pcc").toLongLong() == 10 && pending.count(ad->statistics());
    }));
    // A notice sent while the last changes ran may still be on its way.
    ad->statistics()->dictionary();
    app().notificationSerialQueue()->drain();
    for (const auto& s : app().pendingAdStatistics()) {
        pending.insert(s);
        ++deliveries;
    }
    EXPECT_EQ(pending.size(), 1u);
    EXPECT_LT(deliveries, 10); // coalesced, not one per change
    // Reading the pending ad statistics hands them over and empties the list, and
    // didNotSendAdStatistics puts them back.
    EXPECT_TRUE(app().pendingAdStatistics().empty());
    app().didNotSendAdStatistics(pending);
    EXPECT_EQ(app().pendingAdStatistics().size(), 1u);
}

TEST(SlotStatistics, AdapterTimingsAndExitCodes)
{
    platform::FakeMonotonicClock clock;
    // The fake clock is installed before timing starts and removed after the last timing ends.
    platform::MonotonicClock::setShared(&clock);
    VODSlotStatistics s;
    s.setIdentifier(QStringLiteral("unit-%1").arg(QDateTime::currentMSecsSinceEpoch()));
    s.startTimingAdapter();
    // An advance of 0.25 s is reported as 250 ms; the second timing has no advance and reads 0.
    clock.advance(0.25);
    s.endTimingAdapterWithExitCode(2);
    s.startTimingAdapter();
    s.endTimingAdapterWithExitCode(0);
    platform::MonotonicClock::setShared(nullptr);
    // Exit codes and durations are joined with commas in call order.
    EXPECT_EQ(s.adapterExitCodesParameter(), "2,0");
    EXPECT_EQ(s.adapterDurationsParameter(), "250,0");
    s.resetTimingAdapters();
    EXPECT_EQ(s.adapterExitCodesParameter(), "");

    s.incrementParameterCount("n");
    s.incrementParameterCount("n");
    EXPECT_EQ(s.valueForParameter("n"), 2u);
    // A reset count reads 0, but resetting a flag removes its key altogether.
    s.resetParameterCount("n");
    EXPECT_EQ(s.valueForParameter("n"), 0u);
    s.setFlagWithParameterName("f");
    EXPECT_EQ(s.valueForParameter("f"), 1u);
    s.resetFlagWithParameterName("f");
    EXPECT_FALSE(s.statistics().numberForKey("f").isValid());
}

} // namespace
