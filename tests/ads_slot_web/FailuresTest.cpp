// Every way an ad request fails, in the real web engine against the test
// ad server: each failure reaches the app's delegate once, then nothing
// more for twice the longest timer.
#include "WebRoadFixture.h"

#include "ads/core/VODBannerView.h"
#include "ads/core/VODSDKCoreWebView.h"
#include "platform/web/WebView.h"

#include <map>

using namespace webroad;

namespace {

// The request time-out here, in seconds, and twice it: by then a second
// report would have come.
constexpr int kShortTimeoutSeconds = 2;
// With the 2-second time-out this is 4000 ms, the window in which a second report for any slot
// would have to show up.
constexpr int kTwiceTheTimeoutMs = 2 * kShortTimeoutSeconds * 1000;

// Each test runs against the fixture's test ad server, and after SetUp every request times out
// after kShortTimeoutSeconds.
class Failures : public ::testing::Test, protected SDKOnTestServer {
protected:
    void SetUp() override
    {
        // A busy machine can take longer than the short time-out to start
        // the engine: it starts before the time-out applies.
        struct Finished : platform::WebViewDelegate {
            // Set on either finish or failure, so the wait ends whether or not the blank page
            // loads.
            bool done = false;
            void webViewDidFinishLoad(platform::WebView*) override { done = true; }
            void webViewDidFailLoadWithError(platform::WebView*, const platform::Error&) override { done = true; }
        } finished;
        // A throwaway 10x10 view whose only job is to get the engine running; it is destroyed
        // before the time-out override is set.
        std::unique_ptr<platform::WebView> view(platform::WebView::create(QRectF(0, 0, 10, 10)));
        view->setDelegate(&finished);
        view->loadHTML(QStringLiteral("<html></html>"), QUrl());
        ASSERT_TRUE(testsupport::waitUntil([&] { return finished.done; }, kDeadline));
        view.reset();
        platform::Config::setOverride(QStringLiteral("ads.request_timeout"), QString::number(kShortTimeoutSeconds));
    }
    // Loads an interstitial and waits for its first report.
    static void loadAndWait(VODInterstitial& ad, InterstitialEvents& events)
    {
        // A failing ASSERT below returns only from this helper, so the calling test goes on and
        // its later EXPECTs still report.
        ad.setDelegate(&events);
        ad.loadRequest(nullptr);
        ASSERT_TRUE(testsupport::waitUntil([&] { return events.reports() >= 1; }, kDeadline));
    }
};

// The slot name is both the ad unit ID and the key of the server answer it gets.
struct Case {
    const char* slot;
    int expectedCode;
};

TEST_F(Failures, EachFailedRequestIsReportedOnceThenNothingMore)
{
    // Left at its defaults: status 200, empty body, text/html, which the SDK must report as no
    // fill.
    AdServer::Ad empty;
    server.setAd("empty", empty);
    AdServer::Ad broken;
    broken.status = 500;
    broken.body = "<html><body>server error</body></html>";
    server.setAd("broken", broken);
    // Only the delayed "silent" answer points at this ad, so any request for it means a late
    // answer was acted on.
    server.setHTMLAd("late");
    server.answerWithAd("no-fill", "empty");
    server.answerWithAd("server-error", "broken");
    server.setAnswer("errors", {{"kind", "errors"}, {"errors", "no such ad unit"}});
    server.setAnswer("invalid", {{"kind", "invalid"}});
    // Answers only after the request has timed out.
    server.answerWithAd("silent", "late", (kShortTimeoutSeconds + 1) * 1000);

    // "errors" and "invalid" both expect kVODErrorInvalidRequest: a page reporting errors and a
    // malformed answer end the same way.
    const Case cases[] = {{"no-fill", kVODErrorNoFill},
                          {"server-error", kVODErrorServerError},
                          {"errors", kVODErrorInvalidRequest},
                          {"invalid", kVODErrorInvalidRequest},
                          {"silent", kVODErrorTimeout}};
    // The maps keep every interstitial alive to the end; std::map nodes never move, so the events
    // addresses given to setDelegate stay valid.
    std::map<std::string, std::unique_ptr<VODInterstitial>> ads;
    std::map<std::string, InterstitialEvents> events;
    // All five load together, so their waits overlap and the test takes about as long as the
    // slowest one.
    for (const Case& c : cases) {
        auto ad = std::make_unique<VODInterstitial>();
        ad->setAdUnitID(QString::fromLatin1(c.slot));
        ad->setDelegate(&events[c.slot]);
        ad->loadRequest(VODRequest::request());
        ads[c.slot] = std::move(ad);
    }
    ASSERT_TRUE(testsupport::waitUntil(
        [&] {
            for (const Case& c : cases)
                if (events[c.slot].reports() == 0)
                    return false;
            return true;
        },
        kDeadline));
    // Fails if any slot reports twice or the late ad is fetched within 4000 ms.
    EXPECT_TRUE(nothingMoreWithin(
        [&] {
            for (const Case& c : cases)
                if (events[c.slot].reports() > 1)
                    return true;
            return server.adRequests("late") > 0;
        },
        kTwiceTheTimeoutMs));
    for (const Case& c : cases) {
        EXPECT_EQ(events[c.slot].failures, QList<int>{c.expectedCode}) << c.slot;
        EXPECT_EQ(events[c.slot].received, 0) << c.slot;
    }
    // The late answer was dropped: its ad was never fetched.
    EXPECT_EQ(server.adRequests("late"), 0);
    // The silent slot asked the page once and was not retried after timing out.
    EXPECT_EQ(server.buildsFor("silent"), 1);
    EXPECT_EQ(VODMRAIDInterceptor::canInitWithRequestCounter(), 0);

    // Presenting what is not ready: the log line only.
    InterstitialEvents quiet;
    // Never loaded, so presenting it is expected to log a line and call no delegate method.
    VODInterstitial notReady;
    notReady.setDelegate(&quiet);
    platform::ViewController root;
    notReady.presentFromRootViewController(&root);
    EXPECT_TRUE(log->lines.contains("Cannot present interstitial. It is not ready."));
    EXPECT_TRUE(nothingMoreWithin([&] { return quiet.reports() > 0 || quiet.willPresent > 0; }, 300));
}

TEST_F(Failures, ACorePageAnsweringAnErrorFailsWithCodeTwoAndIsFetchedAgainNextTime)
{
    // The core page now answers 500 with an error body instead of the template.
    server.setPageStatus(500);
    server.setHTMLAd("after");
    server.answerWithAd("*", "after");
    InterstitialEvents events;
    VODInterstitial ad;
    loadAndWait(ad, events);
    EXPECT_EQ(events.failures, QList<int>{kVODErrorNetworkError});
    // The failure stays on the slot until the next load, which must fetch the page again and not
    // reuse the failed one.
    EXPECT_EQ(ad.slot()->state(), kVODSlotStateSDKCoreFailed);
    EXPECT_EQ(server.pageRequests(), 1);
    EXPECT_TRUE(nothingMoreWithin([&] { return events.reports() > 1; }, kTwiceTheTimeoutMs));

    // The next load fetches the page again, at once.
    server.setPageStatus(200);
    // The same ad object is loaded again; its second report must be a success, so the earlier
    // failure blocks nothing.
    ad.loadRequest(nullptr);
    ASSERT_TRUE(testsupport::waitUntil([&] { return events.reports() == 2; }, kDeadline));
    EXPECT_EQ(server.pageRequests(), 2);
    EXPECT_EQ(events.received, 1);
    EXPECT_TRUE(ad.isReady());
}

TEST_F(Failures, ACorePageOnAClosedPortFailsWithCodeTwo)
{
    // Starting and then stopping a server yields a host and port on which nothing listens.
    testsupport::LoopbackServer closed;
    closed.start();
    const QString hostAndPort = closed.host();
    closed.stop();
    platform::Config::setOverride(QStringLiteral("ad_server_host"), hostAndPort);
    InterstitialEvents events;
    VODInterstitial ad;
    loadAndWait(ad, events);
    EXPECT_EQ(events.failures, QList<int>{kVODErrorNetworkError});
    EXPECT_EQ(VODSDKCoreController::sharedInstance().activeSDKCoreWebView()->state(), VODSDKCoreWebView::Failed);
    EXPECT_TRUE(nothingMoreWithin([&] { return events.reports() > 1; }, kTwiceTheTimeoutMs));
}

TEST_F(Failures, ABannerWithoutARootViewControllerFailsWithCodeZeroAndAsksNothing)
{
    BannerEvents events;
    std::unique_ptr<VODBannerView> banner(VODBannerView::initWithAdSize(kVODAdSizeBanner));
    banner->setDelegate(&events);
    banner->loadRequest(VODRequest::request());
    // Checked right after loadRequest with no wait, so the failure must be reported synchronously.
    EXPECT_EQ(events.failures, QList<int>{kVODErrorInvalidRequest});
    EXPECT_TRUE(nothingMoreWithin(
        [&] { return events.failures.size() > 1 || events.received > 0 || server.pageRequests() > 0; }, kSilenceMs));
    EXPECT_TRUE(server.builds().empty());
}

} // namespace
