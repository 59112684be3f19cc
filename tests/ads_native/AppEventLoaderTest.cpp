/*
 * Tests the app-event ad loader. Each load creates a hidden banner, and its request to the core
 * page names the native formats only when the delegate returns an ad loader. Once the banner has
 * loaded, a five-second timer waits for the banner's native content app event. That event's JSON
 * configuration becomes a native ad, which keeps the banner for its clicks, or else an error.
 * Calls from an earlier load's banner or timer are ignored.
 */
#include "NativeFixture.h"

#include "ads/core/VODRequestError.h"
#include "ads/mediation/VEZBannerView.h"
#include "ads/mediation/VODAppEventAdLoader.h"

#include "platform/ui/ViewController.h"

using namespace nativetest;
using slottest::CorePage;

namespace {

// Collects what the loader reports. adLoader is what the loader gets back when it asks for its ad
// loader; leaving it null makes the request carry no formats.
struct Outcomes : VODAppEventAdLoaderDelegate {
    VODAdLoader* adLoader = nullptr;
    std::vector<std::shared_ptr<VODNativeAd>> ads;
    QList<platform::Error> errors;
    void appEventAdLoaderDidReceiveAd(VODAppEventAdLoader&, const std::shared_ptr<VODNativeAd>& ad) override
    {
        ads.push_back(ad);
    }
    void appEventAdLoaderDidFailToReceiveAdWithError(VODAppEventAdLoader&, const platform::Error& e) override
    {
        errors << e;
    }
    VODAdLoader* adLoaderForAppEventAdLoader(VODAppEventAdLoader&) override { return adLoader; }
    int reports() const { return int(ads.size()) + int(errors.size()); }
};

class AppEventLoader : public NativeFixture {
protected:
    std::unique_ptr<VODAppEventAdLoader> makeLoader(const QList<const VODNativeAdFormat*>& types)
    {
        auto loader = std::make_unique<VODAppEventAdLoader>("native-unit", &root, types);
        loader->setDelegate(&outcomes);
        return loader;
    }
    // By default sends a valid content ad, the format most tests ask for.
    static void sendContent(VODAppEventAdLoader& loader, const QVariantMap& adObject = contentObject())
    {
        loader.adViewDidReceiveAppEvent(*loader.loadingBannerView(), VODAppEventAdLoader::kNativeAdContentEvent,
                                        json(configuration(adObject)));
    }
    // Ends when the outcome came and nothing can send another.
    bool settled() { return testsupport::waitUntil([this] { return outcomes.reports() > 0; }) && testsupport::waitUntilQuiet(); }

    const VODNativeAdFormat* appInstall = &VODNativeAppInstallAd::adFormat();
    const VODNativeAdFormat* content = &VODNativeContentAd::adFormat();
    platform::ViewController root;
    Outcomes outcomes;
    Timeline timeline;
};

TEST_F(AppEventLoader, TheHiddenBannerAsksForTheFormats)
{
    // The ad loader's format codes match the types given to this loader, in the same order, so the
    // request is expected to carry "2,1".
    std::unique_ptr<VODAdLoader> adLoader = VODAdLoader::initWithAdUnitID("native-unit", &root, {"2", "1"});
    outcomes.adLoader = adLoader.get();
    auto loader = makeLoader({appInstall, content});
    loader->loadRequest(VODRequest::request());
    VEZBannerView* banner = loader->loadingBannerView();
    ASSERT_TRUE(banner);
    EXPECT_FALSE(banner->isVisible());
    // Manual impressions stay on for the hidden banner.
    EXPECT_TRUE(banner->enableManualImpressions());
    EXPECT_TRUE(VODAdSizeEqualToSize(banner->adSize(), kVODAdSizeBanner));
    EXPECT_EQ(banner->adUnitID(), "native-unit");
    EXPECT_EQ(banner->rootViewController(), &root);
    // CorePage records each request the core page builds, so the test can read the parameters that
    // were sent.
    ASSERT_TRUE(testsupport::waitUntil([] { return CorePage::buildCalls().size() == 1; }));
    const QVariantMap asked = CorePage::buildCalls()[0];
    EXPECT_EQ(asked.value("slotname"), "native-unit");
    EXPECT_EQ(asked.value("native_templates"), "2,1");
    EXPECT_EQ(asked.value("native_version").toInt(), 1);
    EXPECT_EQ(asked.value("d_imp_hdr"), "1");

    // Without an ad loader to ask for, no format goes out.
    outcomes.adLoader = nullptr;
    loader->loadRequest(VODRequest::request());
    ASSERT_TRUE(testsupport::waitUntil([] { return CorePage::buildCalls().size() == 2; }));
    // The second load has no ad loader to ask, so native_templates is left out of the request.
    EXPECT_FALSE(CorePage::buildCalls()[1].contains("native_templates"));
    EXPECT_EQ(outcomes.reports(), 0);
}

TEST_F(AppEventLoader, TheConfigurationHasFiveSecondsAfterTheBannerLoaded)
{
    struct Row {
        const char* name;
        double eventAt; // seconds after the banner loaded; negative: none
        int code;       // -1: the ad arrives
    };
    const Row rows[] = {
        {"an event at 4.9 s", 4.9, -1},
        {"an event at 0 s", 0, -1},
        {"none by 5 s", -1, kVODErrorTimeout},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        outcomes = Outcomes();
        timeline = Timeline();
        auto loader = makeLoader({content});
        loader->loadRequest(VODRequest::request());
        // No timer exists until the banner has loaded.
        EXPECT_FALSE(loader->configurationTimeoutTimer());
        loader->adViewDidReceiveAd(*loader->loadingBannerView());
        timeline.armed(loader->configurationTimeoutTimer());
        EXPECT_DOUBLE_EQ(loader->configurationTimeoutTimer()->timeInterval(), 5.0);
        if (row.eventAt >= 0) {
            // The event comes before the timer runs out; advancing five more seconds then proves
            // the timer adds no second report.
            timeline.advance(row.eventAt);
            EXPECT_EQ(outcomes.reports(), 0);
            sendContent(*loader);
            timeline.advance(5.0);
        } else {
            timeline.advance(4.9);
            EXPECT_EQ(outcomes.reports(), 0);
            // Reaching exactly 5.0 s with no event fails the load with a time-out and drops the
            // banner.
            timeline.advance(0.1);
        }
        ASSERT_TRUE(settled());
        ASSERT_EQ(outcomes.reports(), 1);
        if (row.code < 0) {
            ASSERT_EQ(outcomes.ads.size(), 1u);
            EXPECT_EQ(&outcomes.ads[0]->format(), content);
        } else {
            EXPECT_EQ(outcomes.errors[0].domain, kVODErrorDomain);
            EXPECT_EQ(outcomes.errors[0].code, row.code);
            EXPECT_EQ(outcomes.errors[0].localizedDescription(), "Failed to receive ad configuration.");
            EXPECT_FALSE(loader->loadingBannerView());
        }
    }
}

TEST_F(AppEventLoader, EventsAndConfigurationsThatMakeNoAdFailWithCode11)
{
    QVariantMap noHeadline = contentObject();
    noHeadline.remove("headline");
    QVariantMap video = contentObject();
    video["type"] = "video";
    const QString malformed = "Received malformed ad data.";
    const QString invalid = "Received invalid ad response.";
    struct Row {
        const char* name;
        QString event;
        std::optional<QString> info;
        QString message;
    };
    // Rows whose info does not parse as a JSON object, or whose ad object lacks a headline, expect
    // "malformed". Rows that parse but give no ad of an asked format expect "invalid". Every row
    // expects the internal error code.
    const Row rows[] = {
        {"another event", "native_ad", json(configuration(contentObject())), malformed},
        {"no info", "native_ad_content", std::nullopt, malformed},
        {"info not JSON", "native_ad_content", "{ads:", malformed},
        {"info an array", "native_ad_content", "[1,2]", malformed},
        {"info a string", "native_ad_content", "\"ads\"", malformed},
        {"a format not asked for", "native_ad_content", json(configuration(appInstallObject("http://x.test/i.png"))), invalid},
        {"no format at all", "native_ad_content", json(configuration(video)), invalid},
        {"\"ads\" an object", "native_ad_content", json(QVariantMap{{"ads", contentObject()}}), invalid},
        {"an ad object that is no ad", "native_ad_content", json(configuration(noHeadline)), malformed},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        outcomes = Outcomes();
        auto loader = makeLoader({content});
        loader->loadRequest(VODRequest::request());
        QPointer<VEZBannerView> banner = loader->loadingBannerView();
        // The failure is expected at once, inside this call, with no wait.
        loader->adViewDidReceiveAppEvent(*banner, row.event, row.info);
        ASSERT_EQ(outcomes.errors.size(), 1);
        EXPECT_EQ(outcomes.errors[0].code, kVODErrorInternalError);
        EXPECT_EQ(outcomes.errors[0].localizedDescription(), row.message);
        EXPECT_FALSE(loader->loadingBannerView());
        EXPECT_FALSE(loader->loadingNativeAd());
        ASSERT_TRUE(testsupport::waitUntilQuiet());
        // The banner is deleted later, so the weak pointer is only null after deferred deletes
        // have run.
        runDeferredDeletes();
        EXPECT_FALSE(banner);
        EXPECT_EQ(outcomes.reports(), 1);
    }
}

TEST_F(AppEventLoader, LateCallsOfAnEarlierLoadOrBannerDoNothing)
{
    auto loader = makeLoader({content});
    loader->loadRequest(VODRequest::request());
    QPointer<VEZBannerView> first = loader->loadingBannerView();
    loader->adViewDidReceiveAd(*first);
    // The first timer is kept so the test can see the second load invalidate it.
    std::shared_ptr<VODTimer> firstTimeout = loader->configurationTimeoutTimer();

    // A second load silences the first: its banner's calls and its time-out.
    loader->loadRequest(VODRequest::request());
    VEZBannerView* second = loader->loadingBannerView();
    ASSERT_NE(second, first.data());
    EXPECT_FALSE(firstTimeout->isValid());
    ASSERT_TRUE(first);
    loader->adViewDidFailToReceiveAdWithError(*first, VODRequestError::errorWithCode(kVODErrorNoFill));
    // This malformed event would fail a current load, so the lack of any report proves the old
    // banner's calls are ignored.
    loader->adViewDidReceiveAppEvent(*static_cast<VEZBannerView*>(first.data()), "native_ad_content", "[]");
    EXPECT_EQ(outcomes.reports(), 0);

    // The app event of the current banner wins; its banner failing after
    // that is ignored.
    sendContent(*loader);
    // The ad has already won, so this failure of the same banner must not add an error.
    loader->adViewDidFailToReceiveAdWithError(*second, VODRequestError::errorWithCode(kVODErrorNoFill));
    ASSERT_TRUE(settled());
    ASSERT_EQ(outcomes.ads.size(), 1u);
    EXPECT_TRUE(outcomes.errors.isEmpty());
}

TEST_F(AppEventLoader, TheAdKeepsTheBannerThatServesItsClicks)
{
    auto loader = makeLoader({content});
    loader->loadRequest(VODRequest::request());
    QPointer<VEZBannerView> banner = loader->loadingBannerView();
    sendContent(*loader);
    ASSERT_TRUE(settled());
    ASSERT_EQ(outcomes.ads.size(), 1u);
    std::shared_ptr<VODNativeAd> ad = outcomes.ads[0];
    EXPECT_EQ(ad->adUnitID(), "native-unit");
    EXPECT_EQ(ad->rootViewController(), &root);
    ASSERT_TRUE(banner);
    // The ad takes over the banner's slot and becomes its delegate, and the loader stops listening
    // to the banner's app events.
    EXPECT_EQ(ad->slot(), banner->slot());
    EXPECT_EQ(banner->delegate(), static_cast<VODBannerViewDelegate*>(ad.get()));
    EXPECT_EQ(banner->appEventDelegate(), nullptr);
    EXPECT_FALSE(loader->loadingNativeAd());
    // The banner goes with the ad.
    outcomes.ads.clear();
    // With the last reference to the ad released, the banner is scheduled for deletion along with
    // it.
    ad.reset();
    ASSERT_TRUE(banner);
    runDeferredDeletes();
    EXPECT_FALSE(banner);
}

TEST_F(AppEventLoader, AssetFailuresAndMissingErrorsFailWithCode2)
{
    AssetServer server;
    auto loader = makeLoader({appInstall});
    loader->loadRequest(VODRequest::request());
    // The image URL points at a file the server does not have, so loading the assets fails with a
    // network error.
    loader->adViewDidReceiveAppEvent(*loader->loadingBannerView(), "native_ad_content",
                                     json(configuration(appInstallObject(server.image("missing.png")))));
    ASSERT_TRUE(settled());
    ASSERT_EQ(outcomes.errors.size(), 1);
    EXPECT_EQ(outcomes.errors[0].code, kVODErrorNetworkError);
    EXPECT_EQ(outcomes.errors[0].localizedDescription(), "Couldn't load native ad assets.");
    EXPECT_TRUE(outcomes.ads.empty());

    outcomes = Outcomes();
    loader->loadRequest(VODRequest::request());
    // Failing with no error still reports a network error, "Couldn't load ad.", at once, and drops
    // the banner.
    loader->failedToLoadAdWithError(std::nullopt);
    ASSERT_EQ(outcomes.errors.size(), 1);
    EXPECT_EQ(outcomes.errors[0].code, kVODErrorNetworkError);
    EXPECT_EQ(outcomes.errors[0].localizedDescription(), "Couldn't load ad.");
    EXPECT_FALSE(loader->loadingBannerView());
}

} // namespace
