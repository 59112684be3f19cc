/*
 * Checks what header maps passed straight to the fetcher do to an ad that already has HTML and no
 * URL, and checks the fetcher's lifecycle rules. preparedAd gives every case the same starting
 * values, so a case can show whether a header changed, kept or cleared each one. The HeaderEffects
 * suite runs one header map per row through fetch and then a check. The single tests cover the
 * HTTPS preference, the swipe and active-view JSON headers, a classification the body cannot meet,
 * one fetch per fetcher, cancellation or destruction before the queued report, and the fetch
 * timer.
 */
#include "FetcherFixture.h"

#include "ads/core/NSString+VODJSONAdditions.h"
#include "ads/web/VODSwipeToViewControllerConfigurations.h"

#include <QSet>

namespace {

using Check = std::function<void(const VODAd&)>;

// One header map handed to the fetch and a check run on the ad after the report.
struct HeaderCase {
    const char* name;
    QVariantMap headers;
    Check check;
};

// The ad every header case starts from: values a header can leave or change.
std::shared_ptr<VODAd> preparedAd()
{
    auto ad = std::make_shared<VODAd>();
    ad->setAdHTML(QStringLiteral("<html>ad</html>"));
    // Orientation 2 and interval 12 are the values that rows expect to see either kept or
    // replaced.
    ad->setSupportedOrientations(2);
    ad->setReloadInterval(12);
    ad->setDebugDialog(QStringLiteral("old dialog"));
    ad->setActiveViewConfigurations(QVariantMap{{QStringLiteral("old"), 1}});
    return ad;
}

QSet<QUrl> urls(std::initializer_list<const char*> list)
{
    QSet<QUrl> set;
    for (const char* u : list)
        set.insert(QUrl(QString::fromLatin1(u)));
    return set;
}

class HeaderEffects : public FetcherTest, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(HeaderEffects, HeadersThatCameWithTheAnswerFillTheAd)
{
    auto ad = preparedAd();
    fetch(ad, GetParam().headers);
    // Even with no download, the report is not made during the call.
    EXPECT_EQ(recorder_.reports(), 0) << "the report comes on a later turn of the main queue";
    recorder_.waitForReport();

    ASSERT_EQ(recorder_.fetched, 1);
    EXPECT_EQ(recorder_.reports(), 1);
    EXPECT_FALSE(recorder_.reportedOffMainThread);
    GetParam().check(*ad);
}

QVariant defaultsValue(const QString& key)
{
    return platform::UserDefaults::standard().objectForKey(key);
}

INSTANTIATE_TEST_SUITE_P(
    AdFetcher, HeaderEffects,
    ::testing::Values(
        HeaderCase{"NoHeadersClearsOnlyWhatAbsenceMeans", {},
                   [](const VODAd& ad) {
                       EXPECT_EQ(ad.responseType(), 1u);
                       EXPECT_EQ(ad.supportedOrientations(), 2);
                       EXPECT_EQ(ad.reloadInterval(), 12);
                       EXPECT_TRUE(ad.debugDialog().isNull());
                       EXPECT_TRUE(ad.customAdSizeString().isNull());
                       EXPECT_FALSE(ad.activeViewConfigurations().has_value());
                       EXPECT_TRUE(ad.isScrollEnabled());
                   }},
        HeaderCase{"ClickTrackingUrls",
                   {{"X-Vure-Click-Tracking-Urls", " http://t.example/a\thttp://t.example/b\n\nhttp://t.example/a "}},
                   [](const VODAd& ad) {
                       EXPECT_EQ(ad.clickURLs(), urls({"http://t.example/a", "http://t.example/b"}));
                       EXPECT_TRUE(ad.impressionURLs().isEmpty());
                   }},
        HeaderCase{"TrackingUrls", {{"X-Vure-Tracking-Urls", "http://t.example/i1 http://t.example/i2"}},
                   [](const VODAd& ad) {
                       EXPECT_EQ(ad.impressionURLs(), urls({"http://t.example/i1", "http://t.example/i2"}));
                       EXPECT_TRUE(ad.clickURLs().isEmpty());
                   }},
        HeaderCase{"ManualTrackingUrls", {{"X-Vure-Manual-Tracking-Urls", "http://t.example/m"}},
                   [](const VODAd& ad) { EXPECT_EQ(ad.manualImpressionURLs(), urls({"http://t.example/m"})); }},
        HeaderCase{"TrackingUrlsThatAreNotTextAreIgnored", {{"X-Vure-Click-Tracking-Urls", 42}},
                   [](const VODAd& ad) { EXPECT_TRUE(ad.clickURLs().isEmpty()); }},
        HeaderCase{"ActiveViewObject", {{"X-Vure-ActiveView", R"({"interval":0.5,"ids":["a"]})"}},
                   [](const VODAd& ad) {
                       ASSERT_TRUE(ad.activeViewConfigurations().has_value());
                       EXPECT_EQ(ad.activeViewConfigurations()->value("interval").toDouble(), 0.5);
                       EXPECT_EQ(ad.activeViewConfigurations()->value("ids").toList().size(), 1);
                   }},
        HeaderCase{"OrientationLandscape", {{"X-Vure-Orientation", "landscape"}},
                   [](const VODAd& ad) { EXPECT_EQ(ad.supportedOrientations(), 3); }},
        HeaderCase{"OrientationUnknownWordKeepsTheOldValue", {{"X-Vure-Orientation", "sideways"}},
                   [](const VODAd& ad) { EXPECT_EQ(ad.supportedOrientations(), 2); }},
        HeaderCase{"InterstitialTimeoutGoesToTheDefaultsOnly", {{"X-Vure-Interstitial-Timeout", "7.5"}},
                   [](const VODAd& ad) {
                       EXPECT_EQ(defaultsValue(VODAdFetcher::kApplicationTimeoutDefaultsKey).toDouble(), 7.5);
                       EXPECT_EQ(ad.reloadInterval(), 12);
                   }},
        HeaderCase{"EmptyInterstitialTimeoutIsIgnored", {{"X-Vure-Interstitial-Timeout", ""}},
                   [](const VODAd&) {
                       EXPECT_FALSE(defaultsValue(VODAdFetcher::kApplicationTimeoutDefaultsKey).isValid());
                   }},
        HeaderCase{"RefreshRate", {{"X-Vure-Refresh-Rate", "45.5"}},
                   [](const VODAd& ad) { EXPECT_EQ(ad.reloadInterval(), 45.5); }},
        HeaderCase{"RefreshRateZero", {{"X-Vure-Refresh-Rate", "0"}},
                   [](const VODAd& ad) { EXPECT_EQ(ad.reloadInterval(), 0); }},
        HeaderCase{"NegativeRefreshRateKeepsTheOldValue", {{"X-Vure-Refresh-Rate", "-5"}},
                   [](const VODAd& ad) { EXPECT_EQ(ad.reloadInterval(), 12); }},
        HeaderCase{"RefreshRateWithTrailingText", {{"X-Vure-Refresh-Rate", " 30s"}},
                   [](const VODAd& ad) { EXPECT_EQ(ad.reloadInterval(), 30); }},
        HeaderCase{"DebugDialog", {{"X-Vure-Debug-Dialog", "Ad id 17"}},
                   [](const VODAd& ad) { EXPECT_EQ(ad.debugDialog(), "Ad id 17"); }},
        HeaderCase{"AdSize", {{"X-Vure-Ad-Size", "300x250"}},
                   [](const VODAd& ad) { EXPECT_EQ(ad.customAdSizeString(), "300x250"); }},
        HeaderCase{"DisableActivationAndScroll", {{"X-Vure-Disable-Activation-And-Scroll", "1"}},
                   [](const VODAd& ad) { EXPECT_FALSE(ad.isScrollEnabled()); }},
        HeaderCase{"DisableActivationAndScrollOff", {{"X-Vure-Disable-Activation-And-Scroll", "no"}},
                   [](const VODAd& ad) { EXPECT_TRUE(ad.isScrollEnabled()); }},
        HeaderCase{"UseHTTPSOn", {{"X-Vure-Use-HTTPS", "true"}},
                   [](const VODAd&) {
                       EXPECT_EQ(defaultsValue(VODAdFetcher::kUseHTTPSDefaultsKey), QVariant(true));
                   }},
        HeaderCase{"UseHTTPSOff", {{"X-Vure-Use-HTTPS", "0"}},
                   [](const VODAd&) {
                       EXPECT_EQ(defaultsValue(VODAdFetcher::kUseHTTPSDefaultsKey), QVariant(false));
                   }},
        HeaderCase{"JSONValuesFromTheCorePage",
                   {{"X-Vure-Custom-Rendering-Allowed", true}, {"X-Vure-Refresh-Rate", 20}},
                   [](const VODAd& ad) {
                       EXPECT_EQ(ad.responseType(), 4u);
                       EXPECT_EQ(ad.reloadInterval(), 20);
                   }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FetcherTest, AbsentHTTPSHeaderTurnsThePreferenceOffOnlyWhenUnset)
{
    // Without the header a server that never stated a preference gets
    // plain creatives; a stated preference survives the silence.
    struct Case {
        const char* name;
        std::optional<bool> before;
        bool after;
    };
    auto& defaults = platform::UserDefaults::standard();
    for (const Case& row : {Case{"no preference", std::nullopt, false}, Case{"preference on", true, true},
                            Case{"preference off", false, false}}) {
        SCOPED_TRACE(row.name);
        // Each row sets or removes the stored preference before the fetch, to set up the state
        // that row tests.
        if (row.before)
            defaults.setObject(VODAdFetcher::kUseHTTPSDefaultsKey, *row.before);
        else
            defaults.removeObjectForKey(VODAdFetcher::kUseHTTPSDefaultsKey);
        FetchRecorder recorder;
        VODAdFetcher fetcher;
        // The header map leaves out Use-HTTPS, so only the header's absence is tested; the
        // refresh-rate entry keeps the map from being empty.
        ASSERT_TRUE(fetcher.fetchRemainingContentForAd(preparedAd(), QVariantMap{{"X-Vure-Refresh-Rate", "10"}},
                                                       &recorder, request_, nullptr));
        recorder.waitForReport();
        EXPECT_EQ(defaults.objectForKey(VODAdFetcher::kUseHTTPSDefaultsKey), QVariant(row.after));
    }
}

// Stands in for the swipe animation's settings object, which is only
// compared by identity here.
struct SwipeFactoryProbe {
    QList<QVariantMap> received;
    // Installs the factory on VODAd for every ad, recording each map before building the real
    // settings object. The destructor removes it again, so later tests use the normal path.
    SwipeFactoryProbe()
    {
        VODAd::setSwipeConfigurationsFactory([this](const QVariantMap& m) {
            received << m;
            return VODSwipeToViewControllerConfigurations::initWithSwipeConfigurations(m);
        });
    }
    ~SwipeFactoryProbe() { VODAd::setSwipeConfigurationsFactory(nullptr); }
};

TEST_F(FetcherTest, SwipeSettingsComeFromAJSONObjectHeader)
{
    SwipeFactoryProbe probe;
    auto ad = preparedAd();
    fetch(ad, QVariantMap{{"X-Vure-Swipe-To-View-Controller", R"({"direction":1,"threshold":0.3})"}});
    recorder_.waitForReport();

    // The factory runs exactly once and receives the parsed object, including its 0.3 threshold.
    ASSERT_EQ(probe.received.size(), 1);
    EXPECT_EQ(probe.received.first().value("threshold").toDouble(), 0.3);
    EXPECT_NE(ad->swipeToViewControllerConfigurations(), nullptr);
}

// JSON headers that hold something other than an object are ignored: they
// neither reach the settings readers nor wipe what the ad already had.
TEST_F(FetcherTest, JSONHeadersThatAreNotObjectsAreIgnored)
{
    SwipeFactoryProbe probe;
    // An array, a string, a number, a boolean, null and malformed text.
    for (const char* json : {"[1,2]", "\"text\"", "5", "true", "null", "{broken"}) {
        SCOPED_TRACE(json);
        FetchRecorder recorder;
        VODAdFetcher fetcher;
        auto ad = preparedAd();
        const QVariantMap headers{{"X-Vure-ActiveView", json}, {"X-Vure-Swipe-To-View-Controller", json}};
        ASSERT_TRUE(fetcher.fetchRemainingContentForAd(ad, headers, &recorder, request_, nullptr));
        recorder.waitForReport();

        EXPECT_EQ(recorder.fetched, 1);
        // The starting active-view map is left as it was, rather than being cleared or replaced.
        EXPECT_EQ(ad->activeViewConfigurations(), (QVariantMap{{QStringLiteral("old"), 1}}));
        EXPECT_EQ(ad->swipeToViewControllerConfigurations(), nullptr);
    }
    // No row, whether parsed or malformed, reached the swipe factory.
    EXPECT_TRUE(probe.received.isEmpty());
}

TEST_F(FetcherTest, AClassificationTheBodyCannotMeetFailsAtOnceAndOnlyOnce)
{
    auto ad = preparedAd();
    platform::Error error;
    // A mediation header against the prepared HTML body. The failure is reported inside the call,
    // since failed is already 1 before any wait, yet the call still returns true.
    EXPECT_TRUE(fetcher_->fetchRemainingContentForAd(ad, QVariantMap{{"X-Vure-Mediation", "1"}}, &recorder_, request_,
                                                     &error));
    EXPECT_EQ(recorder_.failed, 1);
    // The wait confirms that no second report follows the synchronous one.
    recorder_.waitForReport();

    EXPECT_EQ(recorder_.reports(), 1);
    EXPECT_EQ(recorder_.error->code, kVODErrorServerError);
    EXPECT_EQ(ad->responseType(), unsigned(kVODAdResponseTypeNone));
}

TEST_F(FetcherTest, AnAdWithNeitherHTMLNorURLIsNoAd)
{
    // A bare ad with no HTML and no URL fails as no fill.
    fetch(std::make_shared<VODAd>());
    recorder_.waitForReport();

    ASSERT_EQ(recorder_.failed, 1);
    EXPECT_EQ(recorder_.reports(), 1);
    EXPECT_EQ(recorder_.error->code, kVODErrorNoFill);
}

TEST_F(FetcherTest, AFetcherServesOneFetch)
{
    fetch(preparedAd());
    platform::Error error;
    // The second call is refused at once with false and an error, without disturbing the fetch
    // already started.
    EXPECT_FALSE(fetcher_->fetchRemainingContentForAd(preparedAd(), std::nullopt, &recorder_, request_, &error));
    EXPECT_EQ(error.code, kVODErrorNetworkError);
    EXPECT_EQ(error.localizedDescription(),
              "Could not start fetch. This object has already been used to fetch.");
    // The first fetch still reports exactly once.
    recorder_.waitForReport();
    EXPECT_EQ(recorder_.reports(), 1);
}

TEST_F(FetcherTest, CancelOrDestructionBeforeTheQueuedReportSilencesIt)
{
    fetch(preparedAd());
    // Cancel right after the start. The second fetcher is destroyed before the main loop runs at
    // all, and flushEvents then runs the queued events so either report would land here if it were
    // still due.
    fetcher_->cancel();
    bool wasDeallocated = false;
    FetchRecorder other;
    auto doomed = std::make_unique<VODAdFetcher>();
    doomed->setWasDeallocated(&wasDeallocated);
    ASSERT_TRUE(doomed->fetchRemainingContentForAd(preparedAd(), std::nullopt, &other, request_, nullptr));
    doomed.reset();
    // The reports were queued on the main loop at the start.
    testsupport::flushEvents();

    EXPECT_EQ(recorder_.reports(), 0);
    EXPECT_EQ(other.reports(), 0);
    EXPECT_TRUE(wasDeallocated);
}

TEST_F(FetcherTest, TheFetchIsTimedFromStartToReport)
{
    fetch(preparedAd());
    EXPECT_TRUE(fetcher_->timer().isActive());
    // The timer's category is prefixed with the fetcher's class name.
    EXPECT_TRUE(fetcher_->timer().category().startsWith("VODAdFetcher (0x"));
    recorder_.waitForReport();
    // The timer stops by the time the report has been made.
    EXPECT_FALSE(fetcher_->timer().isActive());
}

} // namespace
