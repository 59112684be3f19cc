// The waterfall through a real slot and its glue, with scripted adapters:
// exit codes and durations per network in the pings, no fill, time-outs,
// late answers, cancels, new responses and the shown network's refreshes.
#include "MediationFixture.h"

#include "ads/core/VODSlotStatistics.h"
#include "ads/mediation/VODMConfig.h"

#include <limits>

using namespace mediationtest;

namespace {

using Waterfall = MediationFixture;

// The tests read the manager's time-out timer, queue, requesting connector and in-progress flag
// through this path, to check what an attempt leaves behind once it ends.
VODMAdManager* managerOf(VODSlot& slot) { return slot.adMediationGlue()->mediationManager(); }

// Builds a config under the app key "unit-1", which the pings are expected to report as ad_loc. It
// is used by tests that hand a response straight to the glue's requestAdWithType. The error it
// fills is never checked, so a map that does not parse shows up only as a later failed
// expectation.
std::shared_ptr<VODMConfig> configFor(const QVariantMap& map)
{
    platform::Error error;
    return VODMConfig::initWithAppKey(QStringLiteral("unit-1"), map, &error);
}

// One waterfall case: the networks in order, the comma-separated exit codes the impression ping's
// aec must carry, and the network id that must fill.
struct ExitRow {
    QVariantList networks;
    const char* exitCodes;
    const char* filledBy;
};

// The rows tie each scripted outcome to a code. Fill and fill-later give 0, no-ad 1, error 2, and
// silent 3 once the time-out fires. A network whose adapter class cannot be found, or that lists
// none, gives 4. The last row strings four networks into "1,2,4,0".
TEST_F(Waterfall, EachNetworkTriedLeavesItsExitCodeInTheImpressionPing)
{
    // A 100 ms per-network time-out keeps the silent row short.
    const QVariantMap quick{{"ad_network_timeout_millis", 100}};
    const ExitRow rows[] = {
        {{scripted("a", "fill")}, "0", "a"},
        {{scripted("a", "fill-later")}, "0", "a"},
        {{scripted("a", "no-ad"), scripted("b", "fill")}, "1,0", "b"},
        {{scripted("a", "error"), scripted("b", "fill")}, "2,0", "b"},
        {{scripted("a", "silent"), scripted("b", "fill")}, "3,0", "b"},
        {{network("a", {"NoSuchAdapter"}), scripted("b", "fill")}, "4,0", "b"},
        {{scripted("a", "no-ad-later"), scripted("b", "error"), network("c", {}), scripted("d", "fill-later")},
         "1,2,4,0", "d"},
    };
    // The ping server keeps pings across rows, so each row waits for one more /imp ping than the
    // last and reads the newest.
    size_t impressions = 0;
    for (const ExitRow& row : rows) {
        SCOPED_TRACE(row.exitCodes);
        // Each row gets fresh events and a fresh slot, so a report count of 1 means this row's
        // attempt ended.
        SlotEvents events;
        auto slot = bannerSlot(events);
        mediate(*slot, config(row.networks, quick));
        ASSERT_TRUE(testsupport::waitUntil([&] { return events.reports() == 1; }, kDeadline));
        EXPECT_EQ(events.received, 1);
        EXPECT_EQ(slot->state(), kVODSlotStateAdReady);
        // Every network uses the scripted adapter class, so which network filled is checked
        // through forNetwork and the ping's ad_network_id instead.
        EXPECT_EQ(slot->adNetworkClassName(), ScriptedAdapter::kName);
        ScriptedAdapter* filled = ScriptedAdapter::forNetwork(QString::fromLatin1(row.filledBy));
        ASSERT_TRUE(filled);
        // The slot must receive exactly one view, and it must be the filling adapter's own.
        EXPECT_EQ(events.views, QList<QWidget*>{filled->view.data()});
        EXPECT_TRUE(VODAdSizeEqualToSize(filled->requestedSize, kVODAdSizeBanner));

        ASSERT_TRUE(pings.waitForPings("/imp", ++impressions));
        auto ping = pings.pings("/imp").back();
        EXPECT_EQ(ping["aec"], row.exitCodes);
        EXPECT_EQ(ping["ad_network_id"], row.filledBy);
        EXPECT_EQ(ping["qdata"], "qd-1");
        EXPECT_EQ(ping["ad_loc"], "unit-1");
        // nr is "0" on a slot's first impression; a later test shows it becomes "1" when the shown
        // network refreshes by itself.
        EXPECT_EQ(ping["nr"], "0");
        // adt carries one duration per network tried, so its entry count must match the exit
        // codes: four for "1,2,4,0", one for "0".
        EXPECT_EQ(QString::fromStdString(ping["adt"]).split(',').size(),
                  QString::fromLatin1(row.exitCodes).split(',').size());
        // The timings went with the ping.
        EXPECT_EQ(slot->slotStats()->adapterExitCodesParameter(), "");
    }
    // Every row ends in a fill, so no no-fill ping may have been sent.
    EXPECT_TRUE(pings.pings("/nofill").empty());
}

// The rows cover a no-ad network, two networks without a usable adapter (4,4), and an empty list,
// where nothing is tried and aec is empty.
TEST_F(Waterfall, NoNetworkFillingPingsNoFillAndFailsWithNineWithoutAskingTheUnadapted)
{
    const std::pair<QVariantList, const char*> rows[] = {
        {{scripted("a", "no-ad")}, "1"},
        {{network("a", {"NoSuchAdapter"}), network("b", {})}, "4,4"},
        {{}, ""},
    };
    size_t noFills = 0;
    for (const auto& [networks, exitCodes] : rows) {
        SCOPED_TRACE(exitCodes);
        SlotEvents events;
        auto slot = bannerSlot(events);
        // The last row's adapter goes on a later turn of the main loop; it
        // must not leave the count while this row is being checked.
        testsupport::flushEvents();
        const size_t adaptersBefore = ScriptedAdapter::live().size();
        mediate(*slot, config(networks));
        ASSERT_TRUE(testsupport::waitUntil([&] { return events.reports() == 1; }, kDeadline));
        // The only failure must be the no-fill code with its fixed text.
        EXPECT_EQ(events.failureCodes(), QList<int>{kVODErrorMediationNoFill});
        EXPECT_EQ(events.failures.first().localizedDescription(),
                  "Request Error: No ad to show from all configured ad networks.");
        // Once the attempt has failed, no time-out timer and no in-progress flag may be left on
        // the manager.
        EXPECT_FALSE(managerOf(*slot)->adNetworkTimeoutTimer());
        EXPECT_FALSE(managerOf(*slot)->requestInProgress());
        // Only rows with a 4 are checked this way, since the no-ad row does create an adapter; a
        // network without a usable adapter must add none to the live count.
        if (QString::fromLatin1(exitCodes).contains('4'))
            EXPECT_EQ(ScriptedAdapter::live().size(), adaptersBefore);
        ASSERT_TRUE(pings.waitForPings("/nofill", ++noFills));
        auto ping = pings.pings("/nofill").back();
        EXPECT_EQ(ping["aec"], exitCodes);
        EXPECT_EQ(ping["qdata"], "qd-1");
        EXPECT_EQ(ping["ad_loc"], "unit-1");
    }
    // The server's own no-fill template: the network macros stay as they are.
    SlotEvents events;
    auto slot = bannerSlot(events);
    // Besides the URL, the list holds the number 7, which is not a URL; the test only requires the
    // URL entry to be pinged.
    mediate(*slot, config({scripted("a", "no-ad")},
                          {{"nofill_urls", QVariantList{pings.url("/custom?n=@gw_adnetid@&al=@gw_allocid@&e=@gw_aec@"),
                                                        7}}}));
    ASSERT_TRUE(pings.waitForPings("/custom", 1));
    auto ping = pings.pings("/custom").back();
    EXPECT_EQ(ping["n"], "@gw_adnetid@");
    EXPECT_EQ(ping["al"], "@gw_allocid@");
    // Only the exit-code macro is filled: one no-ad network gives "1".
    EXPECT_EQ(ping["e"], "1");
}

TEST_F(Waterfall, LateAnswersOfATimedOutNetworkAreNotHeard)
{
    SlotEvents events;
    auto slot = bannerSlot(events);
    mediate(*slot, config({scripted("a", "silent"), scripted("b", "no-ad")}, {{"ad_network_timeout_millis", 100}}));
    // Waits until the first network's connector is requesting, so it can be held before its
    // time-out releases it.
    ASSERT_TRUE(testsupport::waitUntil([&] { return managerOf(*slot)->requestingConnector() != nullptr; }, kDeadline));
    // Held here, the timed-out network's adapter can still answer.
    const auto timedOut = managerOf(*slot)->requestingConnector();
    ASSERT_TRUE(testsupport::waitUntil([&] { return events.reports() == 1; }, kDeadline));
    EXPECT_EQ(events.failureCodes(), QList<int>{kVODErrorMediationNoFill});
    ASSERT_TRUE(pings.waitForPings("/nofill", 1));
    // 3 for the silent network's time-out, then 1 for the no-ad one.
    EXPECT_EQ(pings.pings("/nofill").back()["aec"], "3,1");

    auto* late = static_cast<ScriptedAdapter*>(timedOut->adapter());
    // The manager must have stopped the timed-out adapter at least once.
    EXPECT_GE(late->stops, 1);
    // A late fill and a late no-ad are both delivered. After the loop goes quiet, the slot must
    // still show one report, stay failed and have sent no impression.
    late->fill(false);
    late->fail(false, ScriptedAdapter::noAd());
    ASSERT_TRUE(testsupport::waitUntilQuiet());
    EXPECT_EQ(events.reports(), 1);
    EXPECT_EQ(slot->state(), kVODSlotStateFailed);
    EXPECT_EQ(pings.pings("/imp").size(), 0u);
}

// A cancel used to leave the attempt "in progress" for good: every later
// response was dropped without a word.
TEST_F(Waterfall, ACancelEndsTheAttemptAndTheNextRequestIsHeard)
{
    SlotEvents events;
    auto slot = bannerSlot(events);
    // A 60 s time-out keeps the silent network pending, so the attempt cannot end by timing out
    // before the cancel.
    mediate(*slot, config({scripted("a", "silent"), scripted("b", "fill")}, {{"ad_network_timeout_millis", 60000}}));
    VODMAdManager* manager = managerOf(*slot);
    ASSERT_TRUE(testsupport::waitUntil([&] { return manager->requestInProgress(); }, kDeadline));
    ScriptedAdapter* silent = ScriptedAdapter::forNetwork("a");
    ASSERT_TRUE(silent);

    // The checks that follow run with no waiting. They require the cancel to clear the in-progress
    // flag, empty the queue, drop the connector and timer, and stop the silent adapter
    // synchronously.
    slot->cancelPendingActions();
    EXPECT_FALSE(manager->requestInProgress());
    EXPECT_TRUE(manager->adNetworkConfigQueue().isEmpty());
    EXPECT_FALSE(manager->requestingConnector());
    EXPECT_FALSE(manager->adNetworkTimeoutTimer());
    EXPECT_GE(silent->stops, 1);

    // The new response must be heard. Its aec of "0" shows that nothing from the cancelled queue
    // is carried into the next attempt.
    mediate(*slot, config({scripted("c", "fill")}));
    ASSERT_TRUE(testsupport::waitUntil([&] { return events.reports() == 1; }, kDeadline));
    EXPECT_EQ(events.received, 1);
    ASSERT_TRUE(pings.waitForPings("/imp", 1));
    EXPECT_EQ(pings.pings("/imp").back()["ad_network_id"], "c");
    EXPECT_EQ(pings.pings("/imp").back()["aec"], "0");
    // The cancelled queue's next network was never asked.
    EXPECT_FALSE(ScriptedAdapter::forNetwork("b"));
}

// A second response used to leave the old queue running with the new
// response's type, time-out and ping data.
TEST_F(Waterfall, ANewResponseDuringAWaterfallStartsAfresh)
{
    SlotEvents events;
    auto slot = bannerSlot(events);
    // The 60 s time-out keeps a1 pending while the second response arrives.
    mediate(*slot, config({scripted("a1", "silent"), scripted("a2", "fill")}, {{"ad_network_timeout_millis", 60000}}));
    VODMAdManager* manager = managerOf(*slot);
    ASSERT_TRUE(testsupport::waitUntil([&] { return manager->requestInProgress(); }, kDeadline));
    // Held here, the first attempt's adapter can still answer later.
    const auto held = manager->requestingConnector();
    auto* first = static_cast<ScriptedAdapter*>(held->adapter());

    // The second response is no-ad then fill, with its own qdata. The impression must therefore
    // show "1,0" and qd-2, taken only from the new queue.
    QVariantMap second = config({scripted("b1", "no-ad"), scripted("b2", "fill")});
    second.insert("qdata", "qd-2");
    // The new response goes straight to the glue while the first attempt is still in progress.
    slot->adMediationGlue()->requestAdWithType(slot->adType(), configFor(second));
    ASSERT_TRUE(testsupport::waitUntil([&] { return events.reports() == 1; }, kDeadline));
    EXPECT_EQ(events.received, 1);
    // The first attempt's adapter is stopped, and its queued a2 is never created.
    EXPECT_GE(first->stops, 1);
    EXPECT_FALSE(ScriptedAdapter::forNetwork("a2"));
    ASSERT_TRUE(pings.waitForPings("/imp", 1));
    auto ping = pings.pings("/imp").back();
    EXPECT_EQ(ping["ad_network_id"], "b2");
    EXPECT_EQ(ping["aec"], "1,0");
    EXPECT_EQ(ping["qdata"], "qd-2");
    // The first attempt answering late changes nothing.
    first->fill(false);
    ASSERT_TRUE(testsupport::waitUntilQuiet());
    EXPECT_EQ(events.received, 1);
    EXPECT_EQ(pings.pings("/imp").size(), 1u);
}

// The shown network failing its own refresh used to stop the running
// attempt's time-out and let go of it, so that waterfall never ended.
TEST_F(Waterfall, TheShownNetworksRefreshFailureLeavesTheRunningAttemptAlone)
{
    SlotEvents events;
    auto slot = bannerSlot(events);
    mediate(*slot, config({scripted("a", "fill")}));
    ASSERT_TRUE(testsupport::waitUntil([&] { return events.received == 1; }, kDeadline));
    ScriptedAdapter* shown = ScriptedAdapter::forNetwork("a");
    ASSERT_TRUE(shown);

    // Starts a second attempt with one silent network and a 300 ms time-out while a's ad is shown.
    slot->adMediationGlue()->requestAdWithType(
        slot->adType(), configFor(config({scripted("b", "silent")}, {{"ad_network_timeout_millis", 300}})));
    VODMAdManager* manager = managerOf(*slot);
    // This is read without waiting, so the request must be marked in progress as soon as
    // requestAdWithType returns.
    ASSERT_TRUE(manager->requestInProgress());
    // The shown network fails its own refresh while b is still pending.
    shown->fail(false, ScriptedAdapter::otherError());
    // The shown ad stays; its slot hears of the failed refresh.
    EXPECT_TRUE(slot->hasAutoRefreshed());
    // The failed refresh reaches the slot as a server error, not as no-fill.
    EXPECT_EQ(events.failureCodes(), QList<int>{kVODErrorServerError});
    EXPECT_TRUE(manager->requestInProgress());
    EXPECT_TRUE(manager->adNetworkTimeoutTimer());

    // The running attempt still ends: its network times out, nothing is left.
    ASSERT_TRUE(testsupport::waitUntil([&] { return events.failures.size() == 2; }, kDeadline));
    // The second failure comes from b's 300 ms time-out, so its no-fill ping carries only "3".
    EXPECT_EQ(events.failureCodes(), (QList<int>{kVODErrorServerError, kVODErrorMediationNoFill}));
    ASSERT_TRUE(pings.waitForPings("/nofill", 1));
    EXPECT_EQ(pings.pings("/nofill").back()["aec"], "3");
}

TEST_F(Waterfall, TheShownBannerNetworkRefreshesByItself)
{
    SlotEvents events;
    auto slot = bannerSlot(events);
    mediate(*slot, config({scripted("a", "fill")}));
    ASSERT_TRUE(pings.waitForPings("/imp", 1));
    EXPECT_EQ(pings.pings("/imp").back()["nr"], "0");
    ScriptedAdapter* shown = ScriptedAdapter::forNetwork("a");
    ASSERT_TRUE(shown);
    // The shown adapter fills with no new response. The received count rises before this call
    // returns, and the new impression carries nr "1" and aec "0".
    shown->fill(false);
    EXPECT_EQ(events.received, 2);
    ASSERT_TRUE(pings.waitForPings("/imp", 2));
    EXPECT_EQ(pings.pings("/imp").back()["nr"], "1");
    EXPECT_EQ(pings.pings("/imp").back()["aec"], "0");
    // A failed refresh of a banner ends nothing more.
    shown->fail(false, ScriptedAdapter::noAd());
    // The failed refresh is reported as a server error with the shorter text, not the "all
    // configured ad networks" no-fill text.
    EXPECT_EQ(events.failureCodes(), QList<int>{kVODErrorServerError});
    EXPECT_EQ(events.failures.first().localizedDescription(), "Request Error: No ad to show.");
    ASSERT_TRUE(testsupport::waitUntilQuiet());
    // A banner's failed refresh must not send a no-fill ping.
    EXPECT_TRUE(pings.pings("/nofill").empty());
}

TEST_F(Waterfall, InterstitialsComeThroughTheirOwnConnectorAndAFailureAfterwardsGoesOn)
{
    SlotEvents events;
    auto slot = interstitialSlot(events);
    // a has no ad, b fills, and c stays queued behind it; the third argument makes the response an
    // interstitial one.
    mediate(*slot, config({scripted("a", "no-ad"), scripted("b", "fill"), scripted("c", "fill")}, {}, "interstitial"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return events.received == 1; }, kDeadline));
    ScriptedAdapter* shown = ScriptedAdapter::forNetwork("b");
    ASSERT_TRUE(shown);
    // b was asked for an interstitial once, and its interstitial is the slot's. No connector stays
    // requesting after the fill.
    EXPECT_EQ(shown->interstitialRequests, 1);
    EXPECT_EQ(slot->mediatedInterstitial(), shown->interstitial.data());
    EXPECT_FALSE(managerOf(*slot)->requestingConnector());

    platform::ViewController root;
    slot->presentMediatedInterstitialFromRootViewController(&root);
    EXPECT_EQ(shown->presents, 1);

    // The shown interstitial's network fails: the next network is asked.
    shown->fail(true, ScriptedAdapter::noAd());
    // The waterfall resumes with c, whose interstitial replaces b's on the slot.
    ASSERT_TRUE(testsupport::waitUntil([&] { return events.received == 2; }, kDeadline));
    ScriptedAdapter* next = ScriptedAdapter::forNetwork("c");
    ASSERT_TRUE(next);
    EXPECT_EQ(slot->mediatedInterstitial(), next->interstitial.data());
}

TEST_F(Waterfall, OnlyTheShownBannerNetworkTakesANewBannerSize)
{
    SlotEvents events;
    auto slot = bannerSlot(events);
    mediate(*slot, config({scripted("a", "fill")}));
    ASSERT_TRUE(testsupport::waitUntil([&] { return events.received == 1; }, kDeadline));
    ScriptedAdapter* shown = ScriptedAdapter::forNetwork("a");
    VODMToVODGlue* glue = slot->adMediationGlue();
    // A banner-to-banner change is accepted and passed to the shown adapter once, with the new
    // size.
    EXPECT_TRUE(glue->changeAdTypeTo(VODAdType::bannerAdTypeForSize(kVODAdSizeLargeBanner)));
    ASSERT_EQ(shown->resizedTo.size(), 1u);
    EXPECT_TRUE(VODAdSizeEqualToSize(shown->resizedTo.front(), kVODAdSizeLargeBanner));
    // A change to interstitial is refused and reaches no adapter.
    EXPECT_FALSE(glue->changeAdTypeTo(VODAdType::interstitialAdType()));
    EXPECT_EQ(shown->resizedTo.size(), 1u);
}

TEST_F(Waterfall, TheTimeOutWaitedIsTheConfigurations)
{
    // No time or a time before now takes the default; a long time is
    // waited, and one longer than the timer holds does not end the network
    // at once.
    const std::pair<QVariant, double> rows[] = {
        {2500, 2.5}, {0, 10}, {-1, 10}, {3600000, 3600}, {1e300, double(std::numeric_limits<qint64>::max()) / 1000}};
    // timeInterval is in seconds and the configuration in milliseconds: 2500 gives 2.5, and 1e300
    // is held to the largest qint64 millisecond count over 1000. The values are compared exactly
    // as doubles.
    for (const auto& [millis, seconds] : rows) {
        SCOPED_TRACE(millis.toString().toStdString());
        SlotEvents events;
        auto slot = bannerSlot(events);
        mediate(*slot, config({scripted("a", "silent")}, {{"ad_network_timeout_millis", millis}}));
        ASSERT_TRUE(testsupport::waitUntil([&] { return managerOf(*slot)->adNetworkTimeoutTimer() != nullptr; }, kDeadline));
        EXPECT_EQ(managerOf(*slot)->adNetworkTimeoutTimer()->timeInterval(), seconds);
        // After queued events run, the timer must still exist and nothing may be reported. So
        // neither the clamped huge value nor the defaulted 0 and -1 ends the network at once.
        testsupport::flushEvents();
        EXPECT_TRUE(managerOf(*slot)->adNetworkTimeoutTimer());
        EXPECT_EQ(events.reports(), 0);
    }
}

TEST_F(Waterfall, AnUnknownMediatedTypeBecomesTheRequestedOne)
{
    SlotEvents events;
    auto slot = bannerSlot(events);
    // "medium" is not a known type. The slot must still get the ad, and a warning must name the
    // requested banner type's description.
    mediate(*slot, config({scripted("a", "fill")}, {}, "medium"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return events.received == 1; }, kDeadline));
    EXPECT_TRUE(log->lines.contains(
        QStringLiteral("Warning: mediated ad type is unknown or invalid. Resetting type to %1.")
            .arg(VODAdType::bannerAdTypeForSize(kVODAdSizeBanner)->description())));
}

} // namespace
