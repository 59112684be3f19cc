// Connectors between a waterfall and one network's adapter: what the
// adapter may read (credentials, location), which events count, and the
// impression and click pings.
#include "MediationFixture.h"

#include "ads/core/VODLocation.h"
#include "ads/mediation/VODMConfig.h"
#include "ads/mediation/VODMDelegate.h"

using namespace mediationtest;

namespace {

// Builds connectors outside any waterfall, from a one-entry banner response, and checks what the
// adapter is given and what reaches the delegate. The tests cover credentials without the location
// flag, location shown only when the flag, the publisher setting and child-directed treatment all
// allow it, one click ping per banner ad, events from another adapter ignored, interstitial
// dismissals always told in order, an impression ping carrying the timings, and network extras
// only for classes that answer. connectorFor makes a connector of the given type from the
// response's first entry and hooks a RecordingDelegate, which records calls and timing exit codes.
// The fixture's TearDown resets the static location setting.
std::shared_ptr<VODMConfig> configWith(const QVariantMap& entry, const QVariantMap& settings = {})
{
    QVariantMap c{{"ad_type", "banner"}, {"qdata", "qd-1"}, {"ad_networks", QVariantList{entry}}};
    if (!settings.isEmpty())
        c.insert("settings", settings);
    // Entries given here must parse: the error is not checked, and connectorFor dereferences the
    // config.
    platform::Error error;
    return VODMConfig::initWithAppKey(QStringLiteral("unit-1"), c, &error);
}

template <class Connector>
std::shared_ptr<Connector> connectorFor(const QVariantMap& entry, VODMDelegate* delegate,
                                        const QVariantMap& settings = {})
{
    const auto config = configWith(entry, settings);
    // The connector gets the whole config and its single entry; its adapter is made with it.
    auto connector = std::make_shared<Connector>(config, config->adNetworkConfigs().first());
    connector->setVodmDelegate(delegate);
    return connector;
}

class ConnectorTest : public MediationFixture {
protected:
    void TearDown() override
    {
        // The publisher flag is static and outlives a test, so it goes back to false before the
        // fixture's own teardown.
        VODMAdNetworkConnectorImpl::setPublisherSharesLocation(false);
        MediationFixture::TearDown();
    }
};

TEST_F(ConnectorTest, TheLocationFlagIsStrippedFromTheCredentials)
{
    RecordingDelegate delegate;
    const auto connector = connectorFor<VODMAdNetworkConnectorBanner>(
        network("n", {ScriptedAdapter::kName}, {{"pubid", "pub-7"}, {"gwrotor_share_location", "1"}, {"do", "silent"}}),
        &delegate);
    // Only the location flag is removed from what the adapter sees; shareLocation still reads it,
    // and the gender and keywords are RecordingDelegate's defaults.
    EXPECT_EQ(connector->credentials(), (QVariantMap{{"pubid", "pub-7"}, {"do", "silent"}}));
    EXPECT_TRUE(connector->shareLocation());
    EXPECT_EQ(connector->publisherId(), "pub-7");
    EXPECT_EQ(connector->userGender(), kVODGenderFemale);
    EXPECT_EQ(connector->userKeywords(), QStringList{"k"});
    // The adapter was made with the connector.
    ASSERT_TRUE(connector->adapter());
    // The cast holds because the entry names ScriptedAdapter::kName, whose factory makes this
    // class.
    EXPECT_EQ(static_cast<ScriptedAdapter*>(connector->adapter())->connector, connector.get());
}

// Third-party networks used to get the user's location on the server's
// word alone.
TEST_F(ConnectorTest, ANetworkSeesTheLocationOnlyWhenPublisherServerAndRequestAllowIt)
{
    // The flag's value in the credentials (invalid leaves it out), the publisher setting, the
    // request's child-directed treatment, coordinates or a place name, and what the network should
    // see.
    struct Row {
        QVariant flag; // invalid: absent
        bool publisherShares;
        std::optional<bool> childDirected;
        bool precise;
        bool seesCoordinates;
        bool seesPlace;
    };
    // Only the text "1" shows the location, and only with the publisher sharing and child
    // treatment unset or false. Without coordinates just the place is seen. "0", "yes", the number
    // 1 and an absent flag hide everything.
    const Row rows[] = {
        {"1", true, std::nullopt, true, true, true},
        {"1", true, false, true, true, true},
        {"1", true, std::nullopt, false, false, true},
        {"1", false, std::nullopt, true, false, false},
        {"1", true, true, true, false, false},
        {"0", true, std::nullopt, true, false, false},
        {"yes", true, std::nullopt, true, false, false},
        {1, true, std::nullopt, true, false, false},
        {QVariant(), true, std::nullopt, true, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.flag.toString().toStdString() + (row.publisherShares ? " shared" : " private") +
                     (row.childDirected.value_or(false) ? " child" : "") + (row.precise ? " precise" : " place"));
        VODMAdNetworkConnectorImpl::setPublisherSharesLocation(row.publisherShares);
        RecordingDelegate delegate;
        delegate.childDirected = row.childDirected;
        delegate.location = row.precise ? VODLocation::initWithLatitude(52.5f, 13.25f, 30.0f)
                                        : VODLocation::initWithLocationDescription(QStringLiteral("Berlin"));
        QVariantMap data{{"do", "silent"}};
        if (row.flag.isValid())
            data.insert("gwrotor_share_location", row.flag);
        const auto c = connectorFor<VODMAdNetworkConnectorBanner>(network("n", {ScriptedAdapter::kName}, data), &delegate);
        EXPECT_EQ(c->userHasLocation(), row.seesCoordinates);
        // A hidden location reads as zeros, not as the delegate's coordinates.
        EXPECT_EQ(c->userLatitude(), row.seesCoordinates ? 52.5 : 0.0);
        EXPECT_EQ(c->userLongitude(), row.seesCoordinates ? 13.25 : 0.0);
        EXPECT_EQ(c->userLocationAccuracyInMeters(), row.seesCoordinates ? 30.0 : 0.0);
        EXPECT_EQ(!c->userLocationDescription().isEmpty(), row.seesPlace);
        // The flag is removed in every row, whatever its value.
        EXPECT_FALSE(c->credentials().contains("gwrotor_share_location"));
    }
}

TEST_F(ConnectorTest, OneClickPingPerBannerAdAndUnheardAnswersPingNothing)
{
    RecordingDelegate delegate;
    VODMAdManager manager;
    manager.setDelegate(&delegate);
    const auto c = connectorFor<VODMAdNetworkConnectorBanner>(
        network("n", {ScriptedAdapter::kName}, {{"do", "silent"}}), &delegate,
        {{"click_urls", QVariantList{pings.url("/clk?n=@gw_adnetid@&r=@gw_adnetrefresh@&e=@gw_aec@")}}});
    c->setAdManager(&manager);
    auto* adapter = static_cast<ScriptedAdapter*>(c->adapter());
    // The manager hears a connector it asked; this one it never asked, so
    // its answers reach neither the manager nor a ping.
    adapter->fill(false);
    // Waits for queued work to run, so "nothing happened" is checked after the fact, not before.
    ASSERT_TRUE(testsupport::waitUntilQuiet());
    EXPECT_TRUE(delegate.calls.isEmpty());
    EXPECT_EQ(pings.total(), 0u);

    // Clicks: an explicit click, a full-screen action and leaving the app
    // are one click of one ad.
    adapter->connector->adapterClickDidOccurInBanner(adapter, nullptr);
    adapter->connector->adapterWillPresentFullScreenModal(adapter);
    adapter->connector->adapterWillLeaveApplication(adapter);
    // Three click-like events, but one ad, so a single ping; the wait that follows lets any extra
    // ping arrive before the count.
    ASSERT_TRUE(pings.waitForPings("/clk", 1));
    ASSERT_TRUE(testsupport::waitUntilQuiet());
    EXPECT_EQ(pings.pings("/clk").size(), 1u);
    auto click = pings.pings("/clk").back();
    EXPECT_EQ(click["n"], "n");
    // Clicks carry no timings: their macros stay.
    EXPECT_EQ(click["e"], "@gw_aec@");
    // The delegate still hears of the modal and of leaving, but not of the click itself.
    EXPECT_EQ(delegate.calls, (QStringList{"willPresentModal", "willLeave"}));
}

TEST_F(ConnectorTest, EventsOfAnotherAdapterAreIgnoredWhereTheyMustBeTheConnectorsOwn)
{
    RecordingDelegate delegate;
    const auto banner = connectorFor<VODMAdNetworkConnectorBanner>(
        network("n", {ScriptedAdapter::kName}, {{"do", "silent"}}), &delegate);
    const auto interstitial = connectorFor<VODMAdNetworkConnectorInterstitial>(
        network("m", {ScriptedAdapter::kName}, {{"do", "silent"}}), &delegate);
    auto* foreign = static_cast<ScriptedAdapter*>(interstitial->adapter());
    QWidget view;
    // The banner connector is fed the interstitial's adapter; none of these three calls may count.
    banner->adapterDidReceiveAdView(foreign, &view);
    banner->adapterDidFailAd(foreign, ScriptedAdapter::noAd());
    banner->adapterClickDidOccurInBanner(foreign, &view);
    EXPECT_FALSE(banner->didNetworkReturn());
    EXPECT_FALSE(banner->clicked());
    // The same, the other way round: the interstitial connector gets the banner's adapter.
    interstitial->adapterDidReceiveInterstitial(static_cast<ScriptedAdapter*>(banner->adapter()), &view);
    // Interstitial events on a banner connector, and banner events on an
    // interstitial connector, do nothing.
    banner->adapterWillPresentInterstitial(foreign);
    interstitial->adapterWillPresentFullScreenModal(foreign);
    ASSERT_TRUE(testsupport::waitUntilQuiet());
    // None of the mismatched calls above reached the delegate or sent a ping.
    EXPECT_TRUE(delegate.calls.isEmpty());
    EXPECT_EQ(pings.total(), 0u);
}

TEST_F(ConnectorTest, AnInterstitialThatOnlyUnloadsIsStillDismissedInOrder)
{
    RecordingDelegate delegate;
    const auto c = connectorFor<VODMAdNetworkConnectorInterstitial>(
        network("n", {ScriptedAdapter::kName}, {{"do", "silent"}}), &delegate);
    auto* adapter = static_cast<ScriptedAdapter*>(c->adapter());
    // A did-dismiss without a will-dismiss still produces both calls, will first.
    c->adapterDidDismissInterstitial(adapter);
    EXPECT_EQ(delegate.calls, (QStringList{"willDismissInterstitial", "didDismissInterstitial"}));
    delegate.calls.clear();
    // When both arrive, will-dismiss is not told twice.
    c->adapterWillDismissInterstitial(adapter);
    c->adapterDidDismissInterstitial(adapter);
    EXPECT_EQ(delegate.calls, (QStringList{"willDismissInterstitial", "didDismissInterstitial"}));
    // Leaving the app from an interstitial is told, without a click ping.
    c->adapterWillLeaveApplication(adapter);
    ASSERT_TRUE(testsupport::waitUntilQuiet());
    EXPECT_EQ(pings.total(), 0u);
    // Presenting pings the impression with the timings, which then start anew.
    delegate.exitCodes = QStringList{"2", "0"};
    c->adapterWillPresentInterstitial(adapter);
    ASSERT_TRUE(pings.waitForPings("/imp", 1));
    EXPECT_EQ(pings.pings("/imp").back()["aec"], "2,0");
    EXPECT_TRUE(delegate.exitCodes.isEmpty());
}

TEST_F(ConnectorTest, NetworkExtrasComeOnlyForClassesThatAnswer)
{
    RecordingDelegate delegate;
    VODMAdNetworkAdapter::Class silentClass;
    silentClass.name = QStringLiteral("VODMQuietTestAdapter");
    // The factory makes a working ScriptedAdapter, so only the missing networkExtrasClass answer
    // differs from the test adapter.
    silentClass.factory = [](VODMAdNetworkConnector* c) -> std::unique_ptr<VODMAdNetworkAdapter> {
        return std::make_unique<ScriptedAdapter>(c);
    };
    // With this false the connector gives no extras and logs the line checked below.
    silentClass.answersNetworkExtrasClass = false;
    VODMAdNetworkAdapter::registerAdapterClass(silentClass);
    const auto c = connectorFor<VODMAdNetworkConnectorBanner>(network("n", {silentClass.name}), &delegate);
    EXPECT_FALSE(c->networkExtras());
    EXPECT_TRUE(log->lines.contains("Adapter class VODMQuietTestAdapter does not response to SEL: networkExtrasClass. "
                                    "Unable to retrieve network extras."));
    // Unregistered so that later tests don't see it; its adapter lives on until the connector
    // goes.
    VODMAdNetworkAdapter::unregisterAdapterClass(silentClass.name);
}

} // namespace
