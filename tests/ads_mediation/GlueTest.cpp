// The glue between a slot and its waterfall: the check of the configured
// type against the requested one, and mediated events as the slot's own.
#include "MediationFixture.h"

#include "ads/mediation/VODMConfig.h"
#include "ads/core/VODStatisticDictionary.h"
#include "ads/web/VODViewController.h"

#include "platform/foundation/NotificationCenter.h"

using namespace mediationtest;

namespace {

using Glue = MediationFixture;

// Drives the glue between a slot and its waterfall through real slots and scripted networks.
// requestAdWithType fails the slot with a specific code and message when the requested and
// configured types don't fit, and makes no adapter; pairs that fit, a banner of another size
// included, load. Full-screen events from a mediated adapter reach the slot's owner in order and
// post the modal notifications. The connector's questions are answered from the slot's request. A
// destroyed slot stops its networks and hears nothing more. configOfType builds a one-network
// response of a given type whose scripted network fills at once.
std::shared_ptr<VODMConfig> configOfType(const QString& type)
{
    platform::Error error;
    return VODMConfig::initWithAppKey(
        QStringLiteral("unit-1"),
        QVariantMap{{"ad_type", type}, {"ad_networks", QVariantList{scripted("a", "fill")}}}, &error);
}

TEST_F(Glue, AConfigurationOfAnotherTypeFailsTheRequestWithItsCode)
{
    // The requested type, the configuration it meets, and the failure code and message expected.
    struct Row {
        std::shared_ptr<VODAdType> requested;
        std::shared_ptr<VODMConfig> configured;
        int code;
        QString message;
    };
    auto untyped = configOfType("banner");
    // Parsing gives a type even for a missing ad_type, so a config without one is made by clearing
    // it directly.
    untyped->setAdType(nullptr);
    // 5000 x 50 is no known size: the type can still be made, and only the glue rejects it.
    const VODAdSize odd = VODAdSizeFromCGSize(QSizeF(5000, 50));
    // The rows in turn: no requested type, no configured type, an interstitial against a banner
    // config and the reverse, then an invalid size.
    const Row rows[] = {
        {nullptr, configOfType("banner"), kVODErrorInvalidRequest, "Invalid requested VODAdType: (null)."},
        {VODAdType::bannerAdTypeForSize(kVODAdSizeBanner), untyped, kVODErrorMediationDataError,
         "Invalid mediation configuration VODAdType: (null)."},
        {VODAdType::interstitialAdType(), configOfType("mrec"), kVODErrorMediationInvalidAdSize,
         QStringLiteral("Unable to request an interstitial when mediation configuration was for %1.")
             .arg(NSStringFromVODAdSize(kVODAdSizeMediumRectangle))},
        {VODAdType::bannerAdTypeForSize(kVODAdSizeBanner), configOfType("interstitial"), kVODErrorMediationInvalidAdSize,
         QStringLiteral("Unable to request %1 when mediation configuration was for an interstitial.")
             .arg(NSStringFromVODAdSize(kVODAdSizeBanner))},
        {VODAdType::bannerAdTypeForSize(odd), configOfType("banner"), kVODErrorMediationInvalidAdSize,
         QStringLiteral("Unable to request ad with invalid size: %1.").arg(NSStringFromVODAdSize(odd))},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.message.toStdString());
        SlotEvents events;
        auto slot = bannerSlot(events);
        // The live adapters are counted first, to show that a rejected request made none.
        const size_t made = ScriptedAdapter::live().size();
        slot->adMediationGlue()->requestAdWithType(row.requested, row.configured);
        ASSERT_EQ(events.failures.size(), 1);
        EXPECT_EQ(events.failures.first().code, row.code);
        EXPECT_EQ(events.failures.first().localizedDescription(), row.message);
        EXPECT_EQ(slot->state(), kVODSlotStateFailed);
        EXPECT_EQ(ScriptedAdapter::live().size(), made);
    }
    // Consistent pairs run: a banner of another size than configured too.
    for (const auto& [requested, type] :
         {std::pair{VODAdType::bannerAdTypeForSize(kVODAdSizeLeaderboard), QStringLiteral("banner")},
          std::pair{VODAdType::interstitialAdType(), QStringLiteral("interstitial")}}) {
        SlotEvents events;
        // interstitialSlot sets no ad type, so the requested type alone decides.
        auto slot = requested->isInterstitial() ? interstitialSlot(events) : bannerSlot(events);
        slot->adMediationGlue()->requestAdWithType(requested, configOfType(type));
        EXPECT_EQ(events.received, 1) << type.toStdString();
    }
}

TEST_F(Glue, MediatedScreenEventsAreTheSlotsAndEverySlotLearnsOfTheFullScreen)
{
    SlotEvents events;
    auto slot = bannerSlot(events);
    mediate(*slot, config({scripted("a", "fill")}));
    ASSERT_TRUE(testsupport::waitUntil([&] { return events.received == 1; }, kDeadline));
    ScriptedAdapter* shown = ScriptedAdapter::forNetwork("a");
    ASSERT_TRUE(shown);
    QStringList posted;
    platform::NotificationCenter& center = platform::NotificationCenter::defaultCenter();
    // Observers are keyed on this test object and removed at once, before posted, which the lambda
    // captures, goes out of scope.
    for (const QString& name : {VODViewController::kAdModalViewControllerWillPresentFullScreen,
                                VODViewController::kAdModalViewControllerDidDismissFullScreen})
        center.addObserver(this, name, [&posted](const platform::Notification& n) { posted << n.name; });

    VODMAdNetworkConnector* c = shown->connector;
    // The events go straight to the connector the adapter was made with, as a network would send
    // them.
    c->adapterWillPresentFullScreenModal(shown);
    c->adapterWillDismissFullScreenModal(shown);
    c->adapterDidDismissFullScreenModal(shown);
    c->adapterWillLeaveApplication(shown);
    center.removeObserver(this);
    // Each event reaches the slot's owner once, in the order sent.
    EXPECT_EQ(events.order, (QStringList{"received", "willPresent", "willDismiss", "didDismiss", "willLeave"}));
    // Only presenting and the final dismissal are posted for every slot; will-dismiss and leaving
    // are not.
    EXPECT_EQ(posted, (QStringList{VODViewController::kAdModalViewControllerWillPresentFullScreen,
                                   VODViewController::kAdModalViewControllerDidDismissFullScreen}));
    EXPECT_TRUE(slot->ad()->statistics()->objectForKey("pclb").toBool());
}

TEST_F(Glue, TheGlueAnswersFromTheSlotsRequest)
{
    SlotEvents events;
    platform::ViewController root;
    // The slot owner's root view controller is what the connector must offer for presenting.
    events.root = &root;
    auto slot = bannerSlot(events);
    auto request = VODRequest::request();
    request->setGender(kVODGenderMale);
    request->setKeywords(QStringList{"alarm", "clock"});
    // Gender, keywords and child-directed treatment set on the request must come back through the
    // connector.
    request->tagForChildDirectedTreatment(true);
    mediate(*slot, config({scripted("a", "fill")}), request);
    ASSERT_TRUE(testsupport::waitUntil([&] { return events.received == 1; }, kDeadline));
    VODMAdNetworkConnector* c = ScriptedAdapter::forNetwork("a")->connector;
    EXPECT_EQ(c->userGender(), kVODGenderMale);
    EXPECT_EQ(c->userKeywords(), (QStringList{"alarm", "clock"}));
    EXPECT_EQ(c->childDirectedTreatment(), true);
    EXPECT_EQ(c->viewControllerForPresentingModalView(), &root);
    // Test mode is off unless the request turns it on.
    EXPECT_FALSE(c->testMode());
}

TEST_F(Glue, AGoneSlotHearsNothingAndItsNetworksAreStopped)
{
    SlotEvents events;
    auto slot = bannerSlot(events);
    // Silent with a 60 second timeout, so that no answer and no timeout can end the waterfall
    // during the test.
    mediate(*slot, config({scripted("a", "silent")}, {{"ad_network_timeout_millis", 60000}}));
    ASSERT_TRUE(testsupport::waitUntil([&] { return ScriptedAdapter::forNetwork("a") != nullptr; }, kDeadline));
    ScriptedAdapter* asked = ScriptedAdapter::forNetwork("a");
    // Held so that the adapter can still answer after its slot went.
    const auto held = slot->adMediationGlue()->mediationManager()->requestingConnector();
    // Destroying the slot must stop the adapter it asked.
    slot.reset();
    EXPECT_GE(asked->stops, 1);
    // A late answer after the slot is gone.
    asked->fill(false);
    ASSERT_TRUE(testsupport::waitUntilQuiet());
    // Neither a report to the owner nor a ping follows from it.
    EXPECT_EQ(events.reports(), 0);
    EXPECT_EQ(pings.total(), 0u);
}

} // namespace
