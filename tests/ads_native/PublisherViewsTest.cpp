/*
 * Exercises the publisher-facing banner and interstitial views against a slot that either builds a
 * request through the core page or, through requestAnsweredWith, gets the ad HTML, base URL and
 * response headers straight from network extras. Small delegate structs record what the views
 * report: app events, announced size changes, raw-HTML ads handed over for custom rendering, and
 * veto answers. The PublisherViews fixture owns a root view controller, one banner event recorder
 * shared by every banner, and all banners it creates, so clearing `banners` destroys them in the
 * middle of a test. The tests cover valid sizes, resizing, app-event URL parsing, and custom
 * rendering, where the app renders the ad and reports clicks and impressions itself.
 */
#include "NativeFixture.h"

#include "ads/core/VODRaZavExtras.h"
#include "ads/mediation/VEZBannerView.h"
#include "ads/mediation/VEZExtras.h"
#include "ads/mediation/VEZInterstitial.h"
#include "ads/web/VODAppEventVMSGHandler.h"

#include "platform/ui/ViewController.h"
#include "platform/web/FakeWebView.h"

using namespace nativetest;
using slottest::CorePage;

namespace {

// A request the slot answers itself with the ad (no core page).
std::shared_ptr<VODRequest> requestAnsweredWith(const QString& html, const QString& baseURL,
                                                const QVariantMap& headers = {})
{
    auto request = VODRequest::request();
    // The "_ad" map carries the HTML and base URL and "_adHeaders" carries response headers such
    // as X-Vure-Ad-Size or the custom-rendering switch; with these extras the core page is never
    // asked.
    request->registerAdNetworkExtras(std::make_shared<VODRaZavExtras>(
        QVariantMap{{"_ad", QVariantMap{{"ad_html", html}, {"ad_base_url", baseURL}}}, {"_adHeaders", headers}}));
    return request;
}

// Response header that lets a render delegate take the ad; tests copy it and add further headers
// to the copy.
const QVariantMap kCustomRendering{{"X-Vure-Custom-Rendering-Allowed", "1"}};

// Keeps each app event's name and optional info in a separate list for banner and interstitial, so
// a test can compare the two entry by entry.
struct AppEvents : VODAppEventDelegate {
    QList<QPair<QString, std::optional<QString>>> banner, interstitial;
    void adViewDidReceiveAppEvent(VEZBannerView&, const QString& name, const std::optional<QString>& info) override
    {
        banner.append({name, info});
    }
    void interstitialDidReceiveAppEvent(VEZInterstitial&, const QString& name, const std::optional<QString>& info) override
    {
        interstitial.append({name, info});
    }
};

// An empty list after a load means the banner announced no resize.
struct SizeChanges : VODAdSizeDelegate {
    QList<VODAdSize> sizes;
    void adViewWillChangeAdSizeTo(VEZBannerView&, const VODAdSize& size) override { sizes << size; }
};

// Renders every ad it is given (keeps it).
struct BannerRenderer : VEZRawHTMLBannerViewRenderer {
    // The last ad handed over; tests poll it for non-null to learn that the handover happened.
    std::shared_ptr<VEZRawHTMLAd> ad;
    void bannerViewRenderRawHTMLAd(VEZBannerView&, const std::shared_ptr<VEZRawHTMLAd>& a) override { ad = a; }
};
// Says yes to custom rendering but cannot render.
struct BannerVetoOnly : VEZRawHTMLBannerViewCustomRenderingVeto {
    // Counts how often the banner asks whether to custom render; the test expects exactly one
    // question per load.
    int asked = 0;
    bool bannerViewShouldUseCustomRenderingForAdHTML(VEZBannerView&, const QString&, const QUrl&) override
    {
        ++asked;
        return true;
    }
};
// Serves as both render delegate and veto: `answer` decides the veto, and askedBaseURL keeps the
// base URL the interstitial passed so the test can check it was cut down to the origin.
struct InterstitialRenderer : VEZRawHTMLInterstitialViewDelegate, VEZRawHTMLInterstitialViewCustomRenderingVeto {
    bool answer = true;
    std::shared_ptr<VEZRawHTMLAd> ad;
    QUrl askedBaseURL;
    bool interstitialShouldUseCustomRenderingForAdHTML(VEZInterstitial&, const QString&, const QUrl& baseURL) override
    {
        askedBaseURL = baseURL;
        return answer;
    }
    void interstitialRenderRawHTMLAd(VEZInterstitial&, const std::shared_ptr<VEZRawHTMLAd>& a) override { ad = a; }
};

class PublisherViews : public NativeFixture {
protected:
    // Each banner starts at kVODAdSizeBanner, wired to root and bannerEvents; ownership goes to
    // `banners`, so the returned raw pointer dangles once `banners` is cleared.
    VEZBannerView* newBanner()
    {
        VEZBannerView* banner = VEZBannerView::initWithAdSize(kVODAdSizeBanner);
        banner->setRootViewController(&root);
        banner->setDelegate(&bannerEvents);
        banners.emplace_back(banner);
        return banner;
    }
    platform::ViewController root;
    // Shared by every banner of a test, so counts add up across banners; tests take a `before`
    // snapshot when they create several.
    adevents::BannerEvents bannerEvents;
    std::vector<std::unique_ptr<VEZBannerView>> banners;
};

// ------------------------------------------------------------ sizes

TEST_F(PublisherViews, ValidSizesGoIntoTheRequestAndDecideAResize)
{
    VEZBannerView* banner = newBanner();
    // A new banner has no sizes list at all (empty optional), which differs from an empty list.
    EXPECT_FALSE(banner->validAdSizes());
    struct Row {
        const char* name;
        std::initializer_list<const VODAdSize*> given;
        QList<VODAdSize> expected;
    };
    // The list is read up to the first nullptr: {Leaderboard, null, Banner} keeps only
    // Leaderboard, and a leading null gives a list that is present but empty.
    const Row rows[] = {
        {"in order", {&kVODAdSizeBanner, &kVODAdSizeMediumRectangle, nullptr}, {kVODAdSizeBanner, kVODAdSizeMediumRectangle}},
        {"up to the first null", {&kVODAdSizeLeaderboard, nullptr, &kVODAdSizeBanner}, {kVODAdSizeLeaderboard}},
        {"null first", {nullptr, &kVODAdSizeBanner}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The same banner is reused, so each call replaces the previous row's list.
        banner->setValidAdSizesWithSizes(row.given);
        ASSERT_TRUE(banner->validAdSizes());
        ASSERT_EQ(banner->validAdSizes()->size(), row.expected.size());
        for (qsizetype i = 0; i < row.expected.size(); ++i)
            EXPECT_TRUE(VODAdSizeEqualToSize(banner->validAdSizes()->at(i), row.expected[i]));
    }

    // The core page is asked with the accepted sizes.
    banner->setValidAdSizesWithSizes({&kVODAdSizeBanner, &kVODAdSizeMediumRectangle, nullptr});
    auto request = VODRequest::request();
    auto extras = std::make_shared<VEZExtras>();
    // The value is sent trimmed: "  reader-42 \n" arrives as "reader-42".
    extras->setPublisherProvidedID(QStringLiteral("  reader-42 \n"));
    request->registerAdNetworkExtras(extras);
    banner->loadRequest(request);
    // Without requestAnsweredWith the slot goes through the core page, and buildCalls records the
    // parameters of each build.
    ASSERT_TRUE(testsupport::waitUntil([] { return CorePage::buildCalls().size() == 1; }));
    // Accepted sizes are joined as WIDTHxHEIGHT with "|" in the order they were set: banner
    // 320x50, then medium rectangle 300x250.
    EXPECT_EQ(CorePage::buildCalls()[0].value("sz"), "320x50|300x250");
    EXPECT_EQ(CorePage::buildCalls()[0].value("ppid"), "reader-42");
}

TEST_F(PublisherViews, AMultiSizeResponseTellsTheSizeDelegateFirst)
{
    struct Row {
        const char* name;
        QString adSize;
        QList<VODAdSize> told;
        VODAdSize after;
    };
    // X-Vure-Ad-Size picks the size: 300x250 is accepted and differs from the current size, so the
    // delegate hears it once and the banner takes it; 320x50 is the current size, so nothing is
    // announced; 728x90 is not accepted, so the banner keeps 320x50 and the ad still loads.
    const Row rows[] = {
        {"an accepted size", "300x250", {kVODAdSizeMediumRectangle}, kVODAdSizeMediumRectangle},
        {"the size it has", "320x50", {}, kVODAdSizeBanner},
        {"a size not accepted", "728x90", {}, kVODAdSizeBanner},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        VEZBannerView* banner = newBanner();
        SizeChanges changes;
        banner->setAdSizeDelegate(&changes);
        banner->setValidAdSizesWithSizes({&kVODAdSizeBanner, &kVODAdSizeMediumRectangle, nullptr});
        // Snapshot, because bannerEvents also counts banners from earlier rows.
        const int before = bannerEvents.received;
        banner->loadRequest(requestAnsweredWith("<p>ad</p>", "http://creative.example.test/ad", {{"X-Vure-Ad-Size", row.adSize}}));
        ASSERT_TRUE(testsupport::waitUntil([&] { return bannerEvents.received == before + 1; }));
        ASSERT_EQ(changes.sizes.size(), row.told.size());
        for (qsizetype i = 0; i < row.told.size(); ++i)
            EXPECT_TRUE(VODAdSizeEqualToSize(changes.sizes[i], row.told[i]));
        EXPECT_TRUE(VODAdSizeEqualToSize(banner->adSize(), row.after));
        // Whatever the size decision, the slot ends ready in every row.
        EXPECT_EQ(banner->slot()->state(), kVODSlotStateAdReady);
    }
}

TEST_F(PublisherViews, AResizeMakesNoRequest)
{
    VEZBannerView* banner = newBanner();
    banner->loadRequest(requestAnsweredWith("<p>ad</p>", "http://creative.example.test/ad"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return bannerEvents.received == 1; }));
    // Resizing an already loaded banner only changes its size and frame; for medium rectangle the
    // frame becomes 300x250.
    banner->resize(kVODAdSizeMediumRectangle);
    EXPECT_TRUE(VODAdSizeEqualToSize(banner->adSize(), kVODAdSizeMediumRectangle));
    EXPECT_EQ(banner->frame().size(), QSizeF(300, 250));
    EXPECT_EQ(banner->slot()->state(), kVODSlotStateAdReady);
    // Watches for 300 ms that no second receive or failure arrives, showing the resize did not
    // reload.
    EXPECT_TRUE(adevents::nothingMoreWithin([&] { return bannerEvents.received > 1 || !bannerEvents.failures.isEmpty(); }, 300));

    // The manual-impression switch is the slot's; a swipeable banner keeps
    // no swipe delegate.
    banner->setEnableManualImpressions(true);
    EXPECT_TRUE(banner->slot()->manualImpressionsEnabled());
    std::unique_ptr<VEZSwipeableBannerView> swipeable(VEZSwipeableBannerView::initWithAdSize(kVODAdSizeBanner));
    QObject someone;
    swipeable->setSwipeDelegate(&someone);
    EXPECT_EQ(swipeable->swipeDelegate(), nullptr);
}

// ------------------------------------------------------------ app events

TEST_F(PublisherViews, AppEventsReachTheDelegateOnlyWithAName)
{
    VEZBannerView* banner = newBanner();
    VEZInterstitial interstitial;
    AppEvents events;
    banner->setAppEventDelegate(&events);
    interstitial.setAppEventDelegate(&events);
    // Each handler is bound to one slot and parses vmsg app-event URLs directly, without a web
    // view.
    VODAppEventVMSGHandler bannerHandler(banner->slot());
    VODAppEventVMSGHandler interstitialHandler(interstitial.slot());

    struct Row {
        const char* query;
        std::optional<QPair<QString, std::optional<QString>>> told;
    };
    // A non-empty name is required: a missing info gives nullopt, "info=" gives an empty string,
    // and percent-encoded info arrives decoded; "info=lonely", "name=&info=x" and an empty query
    // reach no delegate.
    const Row rows[] = {
        {"name=native_ad_content&info=%7B%22a%22%3A1%7D", QPair<QString, std::optional<QString>>{"native_ad_content", "{\"a\":1}"}},
        {"name=paid", QPair<QString, std::optional<QString>>{"paid", std::nullopt}},
        {"name=paid&info=", QPair<QString, std::optional<QString>>{"paid", QString("")}},
        {"info=lonely", std::nullopt},
        {"name=&info=x", std::nullopt},
        {"", std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.query);
        events.banner.clear();
        events.interstitial.clear();
        const QUrl url(QStringLiteral("vmsg://ad/appEvent?") + row.query);
        // handleRequest returns true even when nothing is delivered, so the URL counts as handled
        // either way.
        EXPECT_TRUE(bannerHandler.handleRequest(url, nullptr));
        EXPECT_TRUE(interstitialHandler.handleRequest(url, nullptr));
        if (!row.told) {
            EXPECT_TRUE(events.banner.isEmpty());
            EXPECT_TRUE(events.interstitial.isEmpty());
            continue;
        }
        ASSERT_EQ(events.banner.size(), 1);
        ASSERT_EQ(events.interstitial.size(), 1);
        EXPECT_EQ(events.banner[0].first, row.told->first);
        EXPECT_EQ(events.banner[0].second, row.told->second);
        // The interstitial gets exactly the pair the banner got.
        EXPECT_EQ(events.interstitial[0], events.banner[0]);
    }

    // From the creative's own page, through its web view.
    auto* page = qobject_cast<platform::FakeWebView*>(banner->slot()->webView()->webView());
    ASSERT_TRUE(page);
    events.banner.clear();
    // A simulated link click on a vmsg URL goes through the same app-event handling, but
    // asynchronously, hence the wait.
    page->navigate(QUrl("vmsg://ad/appEvent?name=opened"), platform::WebViewNavigationTypeLinkClicked, true, false);
    ASSERT_TRUE(testsupport::waitUntil([&] { return events.banner.size() == 1; }));
    EXPECT_EQ(events.banner[0].first, "opened");
    EXPECT_FALSE(events.banner[0].second);
}

// ------------------------------------------------------------ custom rendering

TEST_F(PublisherViews, ACustomRenderedBannerIsTheAppsToRenderAndReport)
{
    // AssetServer counts hits per ping path; the headers below point the click, impression and
    // manual tracking lists at it.
    AssetServer pings;
    VEZBannerView* banner = newBanner();
    BannerRenderer renderer;
    banner->setRawHTMLBannerViewDelegate(&renderer);
    QVariantMap headers = kCustomRendering;
    headers.insert("X-Vure-Click-Tracking-Urls", pings.ping("click"));
    headers.insert("X-Vure-Tracking-Urls", pings.ping("impression"));
    headers.insert("X-Vure-Manual-Tracking-Urls", pings.ping("manual"));
    // With the custom-rendering header and a render delegate, the ad goes to the app rather than
    // into the web view.
    banner->loadRequest(requestAnsweredWith("<p>raw</p>", "http://creative.example.test/deep/inside/ad.html", headers));
    ASSERT_TRUE(testsupport::waitUntil([&] { return renderer.ad != nullptr; }));
    EXPECT_EQ(renderer.ad->adHTML(), "<p>raw</p>");
    EXPECT_EQ(renderer.ad->adBaseURL().toString(), "http://creative.example.test/");
    // The slot stays in rendering and cannot reload until the app reports that rendering finished.
    EXPECT_EQ(banner->slot()->state(), kVODSlotStateRendering);
    EXPECT_FALSE(banner->slot()->reloadable());

    // Reporting finished rendering moves the slot to ready.
    renderer.ad->finishedRenderingAdView(nullptr);
    EXPECT_EQ(banner->slot()->state(), kVODSlotStateAdReady);
    renderer.ad->recordClick();
    renderer.ad->recordImpression();
    // One recordClick hits the click URL once; one recordImpression hits both the impression and
    // the manual URLs once each.
    ASSERT_TRUE(testsupport::waitUntil([&] {
        return pings.hits("/ping/click") == 1 && pings.hits("/ping/impression") == 1 && pings.hits("/ping/manual") == 1;
    }));
    // Once its view is gone, the raw ad's calls do nothing.
    std::shared_ptr<VEZRawHTMLAd> ad = renderer.ad;
    // Destroys every banner, this one included; the raw ad lives on through its own shared_ptr.
    banners.clear();
    ad->recordClick();
    ad->finishedRenderingAdView(nullptr);
    ASSERT_TRUE(testsupport::waitUntilQuiet());
    // After everything is quiet the click count is still 1, so the late recordClick sent nothing.
    EXPECT_EQ(pings.hits("/ping/click"), 1);
}

TEST_F(PublisherViews, ABannerDelegateThatCannotRenderLeavesTheAdToTheSDK)
{
    // It used to enter rendering and wait for good.
    VEZBannerView* banner = newBanner();
    // The veto answers yes, but the type has no render method, so the SDK logs and renders the ad
    // itself.
    BannerVetoOnly delegate;
    banner->setRawHTMLBannerViewDelegate(&delegate);
    banner->loadRequest(requestAnsweredWith("<p>ad</p>", "http://creative.example.test/ad", kCustomRendering));
    ASSERT_TRUE(testsupport::waitUntil([&] { return bannerEvents.received == 1; }));
    EXPECT_EQ(delegate.asked, 1);
    // The ad ends as an ordinary SDK ad: ready, reloadable, and loaded into the web view.
    EXPECT_EQ(banner->slot()->state(), kVODSlotStateAdReady);
    EXPECT_TRUE(banner->slot()->reloadable());
    auto* page = qobject_cast<platform::FakeWebView*>(banner->slot()->webView()->webView());
    EXPECT_EQ(page->loadedHTML(), "<p>ad</p>");
    // `log` comes from NativeFixture; the single entry holds three newline-separated parts.
    ASSERT_EQ(log->lines.size(), 1);
    const QStringList parts = log->lines[0].split('\n');
    ASSERT_EQ(parts.size(), 3);
    EXPECT_EQ(parts[0], "Ignoring delegate callback. Delegate does not conform to VEZRawHTMLAdDelegate.");
    EXPECT_EQ(parts[1], "Banner view: " + banner->description());
    EXPECT_TRUE(parts[1].startsWith("Banner view: <VEZBannerView: 0x"));
    // The delegate's description ends with its type name and its address in lower-case hex after
    // "0x"; endsWith allows a prefix on the type name.
    EXPECT_TRUE(parts[2].startsWith("Delegate: <") && parts[2].endsWith(
        QStringLiteral("BannerVetoOnly: 0x%1>").arg(quintptr(&delegate), 0, 16)))
        << parts[2].toStdString();
}

TEST_F(PublisherViews, TheInterstitialPresentsAgainOnceAnAdIsNotCustomRendered)
{
    VEZInterstitial interstitial;
    adevents::InterstitialEvents events;
    interstitial.setDelegate(&events);
    InterstitialRenderer renderer;
    interstitial.setRawHTMLInterstitialDelegate(&renderer);

    interstitial.loadRequest(requestAnsweredWith("<p>raw</p>", "http://creative.example.test/a/b", kCustomRendering));
    ASSERT_TRUE(testsupport::waitUntil([&] { return renderer.ad != nullptr; }));
    EXPECT_EQ(renderer.askedBaseURL.toString(), "http://creative.example.test/");
    // The flag is set while the current ad is custom rendered.
    EXPECT_TRUE(interstitial.isCustomAdRenderingEnabled());
    renderer.ad->finishedRenderingAdView(nullptr);
    EXPECT_TRUE(interstitial.isReady());
    // While the flag is set, presenting only logs kCustomRenderingPresentMessage and leaves the
    // interstitial unused.
    interstitial.presentFromRootViewController(&root);
    EXPECT_EQ(log->lines, QStringList{VEZInterstitial::kCustomRenderingPresentMessage});
    EXPECT_EQ(log->lines[0], "Error: Custom ad rendering is enabled. Please present interstitial view from "
                             "rootViewController manually.");
    EXPECT_FALSE(interstitial.hasBeenUsed());

    // The next ad is an ordinary one: the SDK presents it. The flag used to
    // stay set and refuse every later presentation.
    renderer.ad.reset();
    interstitial.loadRequest(requestAnsweredWith("<p>html</p>", "http://creative.example.test/a/b"));
    // A new load clears the flag at once, before its response arrives.
    EXPECT_FALSE(interstitial.isCustomAdRenderingEnabled());
    ASSERT_TRUE(testsupport::waitUntil([&] { return events.received == 1; }));
    EXPECT_FALSE(renderer.ad);
    interstitial.presentFromRootViewController(&root);
    EXPECT_TRUE(interstitial.hasBeenUsed());
    // The SDK presents this ad itself and adds no log line.
    EXPECT_EQ(events.willPresent, 1);
    EXPECT_EQ(log->lines.size(), 1);
}

TEST_F(PublisherViews, AnInterstitialResponseTheAppRefusesIsRenderedByTheSDK)
{
    struct Row {
        const char* name;
        bool withDelegate;
    };
    // In both rows the custom-rendering header is present, but the delegate either refuses or is
    // absent, so the SDK renders.
    for (const Row row : {Row{"the delegate says no", true}, Row{"no delegate", false}}) {
        SCOPED_TRACE(row.name);
        VEZInterstitial interstitial;
        adevents::InterstitialEvents events;
        interstitial.setDelegate(&events);
        InterstitialRenderer renderer;
        renderer.answer = false;
        if (row.withDelegate)
            interstitial.setRawHTMLInterstitialDelegate(&renderer);
        interstitial.loadRequest(requestAnsweredWith("<p>raw</p>", "http://creative.example.test/", kCustomRendering));
        ASSERT_TRUE(testsupport::waitUntil([&] { return events.received == 1; }));
        // No ad was handed over, so presentation by the SDK succeeds.
        EXPECT_FALSE(renderer.ad);
        EXPECT_FALSE(interstitial.isCustomAdRenderingEnabled());
        interstitial.presentFromRootViewController(&root);
        EXPECT_TRUE(interstitial.hasBeenUsed());
    }
}

} // namespace
