/*
 * Drives a fetcher against a loopback HTTP server and checks the single report each download
 * produces. Each test registers routes with serve or directly on server_, starts the server,
 * builds an ad that holds only a URL, calls fetch, and then waits on the recorder until one report
 * has arrived and nothing else can follow. The parameterised suites cover how response headers and
 * content type choose the response type, and how error statuses map to error codes. The single
 * tests cover a vanished server, the body size limit, redirects, caching, cancellation, and a
 * delegate that destroys its fetcher while it is being told the result.
 */
#include "FetcherFixture.h"

#include "platform/foundation/Config.h"

#include <QSet>

namespace {

// One row of the classification table: the route's extra headers, content type and body, and what
// the fetch must produce. expectedCode is -1 for rows that must succeed. A row can give both a
// nonzero type and a code; such a row must still fail, which checks that the type is set before
// the body is judged.
struct ClassificationCase {
    const char* name;
    FetcherTest::Headers headers;
    std::string contentType;
    std::string body;
    unsigned expectedType; // 0: a failure with expectedCode
    int expectedCode;
};

class Classification : public FetcherTest, public ::testing::WithParamInterface<ClassificationCase> {};

TEST_P(Classification, HeadersDecideTheResponseTypeAndOneReportFollows)
{
    const ClassificationCase& c = GetParam();
    serve("/ad", 200, c.headers, c.body, c.contentType);
    server_.start();
    const QUrl url = server_.url(QStringLiteral("/ad"));
    auto ad = adWithURL(url);

    fetch(ad);
    // fetch only starts the download, so the count right after the call shows whether the fetcher
    // reported synchronously.
    EXPECT_EQ(recorder_.reports(), 0) << "a download never reports from inside the call";
    recorder_.waitForReport();

    EXPECT_EQ(recorder_.reports(), 1);
    // reported() sets this flag when a delegate call arrives on any thread other than the
    // application object's thread.
    EXPECT_FALSE(recorder_.reportedOffMainThread);
    EXPECT_EQ(ad->responseType(), c.expectedType);
    // Success is expected only when a type is set and no code is given. EmptyBodyIsNoAd (type 1,
    // code kVODErrorNoFill) therefore takes the failure branch, while the check above still
    // requires type 1.
    if (c.expectedType != kVODAdResponseTypeNone && c.expectedCode < 0) {
        ASSERT_EQ(recorder_.fetched, 1);
        EXPECT_EQ(recorder_.ad, ad);
        EXPECT_EQ(ad->adHTML(), QString::fromStdString(c.body));
        // There is no redirect here, so the base URL must equal the requested URL.
        EXPECT_EQ(ad->adBaseURL(), url);
    } else {
        ASSERT_EQ(recorder_.failed, 1);
        EXPECT_EQ(recorder_.error->domain, kVODErrorDomain);
        EXPECT_EQ(recorder_.error->code, c.expectedCode);
    }
}

const std::string kJSON = "application/json";

// The name lambda turns each row's name into the test name. Across the rows, "1", "true" and "YES"
// all count as set and "0" does not. A mediation or native header with a non-JSON content type
// fails as a server error, but a JSON type with a charset parameter still counts. Mediation beats
// native when both are sent, lower-case header names match, and custom rendering accepts HTML.
// Empty and non-UTF-8 bodies fail as no fill after being classified.
INSTANTIATE_TEST_SUITE_P(
    AdFetcher, Classification,
    ::testing::Values(
        ClassificationCase{"PlainHTML", {}, "text/html", "<html>ad</html>", 1, -1},
        ClassificationCase{"Mediation", {{"X-Vure-Mediation", "1"}}, kJSON, R"({"ad_networks":[]})", 2, -1},
        ClassificationCase{"MediationJSONWithCharset", {{"X-Vure-Mediation", "true"}},
                           "application/json; charset=utf-8", "{}", 2, -1},
        ClassificationCase{"MediationAsHTMLIsAServerError", {{"X-Vure-Mediation", "1"}}, "text/html", "<html/>", 0,
                           kVODErrorServerError},
        ClassificationCase{"MediationOffIsHTML", {{"X-Vure-Mediation", "0"}}, "text/html", "<html/>", 1, -1},
        ClassificationCase{"Native", {{"X-Vure-Native", "YES"}}, kJSON, R"({"headline":"h"})", 3, -1},
        ClassificationCase{"NativeAsHTMLIsAServerError", {{"X-Vure-Native", "1"}}, "text/plain", "x", 0,
                           kVODErrorServerError},
        ClassificationCase{"MediationWinsOverNative", {{"X-Vure-Mediation", "1"}, {"X-Vure-Native", "1"}}, kJSON,
                           "{}", 2, -1},
        ClassificationCase{"CustomRenderingNeedsNoJSON", {{"X-Vure-Custom-Rendering-Allowed", "1"}}, "text/html",
                           "<html/>", 4, -1},
        ClassificationCase{"LowerCaseHeaderName", {{"x-vure-native", "1"}}, kJSON, "{}", 3, -1},
        ClassificationCase{"EmptyBodyIsNoAd", {}, "text/html", "", 1, kVODErrorNoFill},
        ClassificationCase{"BodyThatIsNotUTF8IsNoAd", {}, "text/html", "\xff\xfe<html>", 1, kVODErrorNoFill}),
    [](const auto& info) { return std::string(info.param.name); });

// One error status and the error code a fetch of it must report.
struct StatusCase {
    const char* name;
    int status;
    int expectedCode;
};

class ErrorStatus : public FetcherTest, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(ErrorStatus, FailsOnceWithTheCodeAndNeverDeliversTheBody)
{
    const StatusCase& c = GetParam();
    // An error page dressed as a valid mediation answer is still an error.
    serve("/ad", c.status, {{"X-Vure-Mediation", "1"}, {"X-Vure-Click-Tracking-Urls", "http://t.example/c"}},
          R"({"ad_networks":[]})", kJSON);
    server_.start();
    auto ad = adWithURL(server_.url(QStringLiteral("/ad")));
    // Captures log output while the fetch runs, so the bad-request message can be looked for
    // afterwards.
    testsupport::ConsoleCapture console;

    fetch(ad);
    recorder_.waitForReport();

    EXPECT_EQ(recorder_.fetched, 0);
    ASSERT_EQ(recorder_.failed, 1);
    EXPECT_FALSE(recorder_.reportedOffMainThread);
    EXPECT_EQ(recorder_.error->code, c.expectedCode);
    EXPECT_TRUE(ad->adHTML().isEmpty());
    EXPECT_TRUE(ad->clickURLs().isEmpty()) << "headers of an error page are not applied";
    // The message is expected for status 400 only; every other status in the table must leave no
    // such line.
    const bool logged = console.contains(QStringLiteral(
        "Server rejected ad parameters. Typically this is because the ad unit ID is incorrect."));
    EXPECT_EQ(logged, c.status == 400);
    // statusOf reads the HTTP status back out of the error's user info; the test checks it only
    // for the statuses above 400.
    if (c.status > 400) {
        EXPECT_EQ(statusOf(*recorder_.error), c.status);
    }
}

INSTANTIATE_TEST_SUITE_P(AdFetcher, ErrorStatus,
                         ::testing::Values(StatusCase{"BadRequest", 400, kVODErrorInvalidRequest},
                                           StatusCase{"NotFound", 404, kVODErrorServerError},
                                           StatusCase{"Gone", 410, kVODErrorServerError},
                                           StatusCase{"InternalServerError", 500, kVODErrorServerError},
                                           StatusCase{"Unavailable", 503, kVODErrorServerError}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FetcherTest, AServerThatIsGoneIsANetworkErrorWithoutStatus)
{
    // The server is started only to get a URL, then stopped, so the URL names a port with nothing
    // listening.
    server_.start();
    const QUrl url = server_.url(QStringLiteral("/ad"));
    server_.stop();
    auto ad = adWithURL(url);

    fetch(ad);
    recorder_.waitForReport();

    ASSERT_EQ(recorder_.failed, 1);
    EXPECT_EQ(recorder_.fetched, 0);
    EXPECT_EQ(recorder_.error->code, kVODErrorNetworkError);
    // -1 from statusOf means the error carries no HTTP status text, as expected when no response
    // ever arrived.
    EXPECT_EQ(statusOf(*recorder_.error), -1);
}

TEST_F(FetcherTest, AnAdPastTheBodyLimitFailsOnceAsANetworkError)
{
    // Lowers the limit to 65536 bytes. The body is 1 << 20 = 1048576 bytes of 'x' plus 13 bytes of
    // tags, far past it. The override is cleared only after the report, so the limit holds for the
    // whole download.
    platform::Config::setOverride(QStringLiteral("max_http_body_bytes"), QStringLiteral("65536"));
    serve("/ad", 200, {}, "<html>" + std::string(1 << 20, 'x') + "</html>");
    server_.start();
    auto ad = adWithURL(server_.url(QStringLiteral("/ad")));

    fetch(ad);
    recorder_.waitForReport();
    platform::Config::clearOverrides();

    ASSERT_EQ(recorder_.failed, 1);
    EXPECT_EQ(recorder_.fetched, 0);
    EXPECT_EQ(recorder_.error->code, kVODErrorNetworkError);
    // No part of the oversized body is kept on the ad.
    EXPECT_TRUE(ad->adHTML().isEmpty());
}

TEST_F(FetcherTest, RedirectHeadersApplyFirstAndTheFinalResponseMayReclassify)
{
    // The redirect itself carries a custom-rendering flag and a click URL, so the test can see
    // which of its headers survive the final answer.
    serve("/first", 302,
          {{"Location", "/final"},
           {"X-Vure-Custom-Rendering-Allowed", "1"},
           {"X-Vure-Click-Tracking-Urls", "http://t.example/redirect-click"}},
          "", "text/html");
    serve("/final", 200,
          {{"X-Vure-Mediation", "1"}, {"X-Vure-Click-Tracking-Urls", "http://t.example/final-click"}},
          R"({"ad_networks":[]})", kJSON);
    server_.start();
    auto ad = adWithURL(server_.url(QStringLiteral("/first")));

    fetch(ad);
    recorder_.waitForReport();

    ASSERT_EQ(recorder_.fetched, 1);
    EXPECT_EQ(recorder_.failed, 0);
    // The final answer's mediation header decides the type, replacing what the redirect's
    // custom-rendering header set.
    EXPECT_EQ(ad->responseType(), unsigned(kVODAdResponseTypeMediation));
    // The base URL is the redirect's target, not the URL the ad asked for.
    EXPECT_EQ(ad->adBaseURL(), server_.url(QStringLiteral("/final")));
    // Click URLs from both hops are kept together, so the final response adds to the redirect's
    // set rather than replacing it.
    EXPECT_EQ(ad->clickURLs(), (QSet<QUrl>{QUrl("http://t.example/redirect-click"), QUrl("http://t.example/final-click")}));
}

TEST_F(FetcherTest, ARedirectThatClaimsJSONItIsNotFailsTheFetchOnce)
{
    // Only the redirect claims native. The final answer is plain HTML without the header, yet the
    // fetch still fails as a server error, so the redirect's classification carries over to the
    // final body.
    serve("/first", 302, {{"Location", "/final"}, {"X-Vure-Native", "1"}}, "", "text/html");
    serve("/final", 200, {}, "<html>ad</html>", "text/html");
    server_.start();
    auto ad = adWithURL(server_.url(QStringLiteral("/first")));

    fetch(ad);
    recorder_.waitForReport();

    EXPECT_EQ(recorder_.fetched, 0);
    ASSERT_EQ(recorder_.failed, 1);
    EXPECT_EQ(recorder_.error->code, kVODErrorServerError);
}

TEST_F(FetcherTest, OnlyMediationAnswersAreServedFromTheCache)
{
    // Each handler increments its counter on every run and puts the new count in the body, so the
    // body shows whether the server was asked again.
    std::atomic<int> mediationHits{0}, htmlHits{0};
    server_.server().Get("/mediation", [&](const httplib::Request&, httplib::Response& res) {
        res.set_header("X-Vure-Mediation", "1");
        res.set_header("Cache-Control", "max-age=60");
        res.set_content("{\"v\":" + std::to_string(++mediationHits) + "}", "application/json");
    });
    server_.server().Get("/html", [&](const httplib::Request&, httplib::Response& res) {
        res.set_header("Cache-Control", "max-age=60");
        res.set_content("<p>" + std::to_string(++htmlHits) + "</p>", "text/html");
    });
    server_.start();

    // Each fetch gets a fresh fetcher and recorder, because a fetcher accepts only one fetch.
    const auto fetchOnce = [&](const QString& path) {
        FetchRecorder recorder;
        VODAdFetcher fetcher;
        auto ad = adWithURL(server_.url(path));
        EXPECT_TRUE(fetcher.fetchRemainingContentForAd(ad, std::nullopt, &recorder, request_, nullptr));
        recorder.waitForReport();
        EXPECT_EQ(recorder.fetched, 1);
        return std::make_pair(ad->adHTML(), ad->responseType());
    };

    fetchOnce(QStringLiteral("/mediation"));
    // The second mediation fetch still reads {"v":1}: the handler did not run again, so the answer
    // came from the cache. SetUp cleared the cache, so earlier tests leave no entries.
    EXPECT_EQ(fetchOnce(QStringLiteral("/mediation")), std::make_pair(QStringLiteral("{\"v\":1}"), 2u));
    fetchOnce(QStringLiteral("/html"));
    // The second HTML fetch reads <p>2</p> despite the same max-age, so HTML answers are requested
    // again every time.
    EXPECT_EQ(fetchOnce(QStringLiteral("/html")), std::make_pair(QStringLiteral("<p>2</p>"), 1u));
}

TEST_F(FetcherTest, CancelWhileDownloadingReportsNothing)
{
    // The answer waits until the fetch has been cancelled.
    testsupport::Gate cancelled;
    // The handler blocks until the gate opens, which holds the answer back until after the cancel.
    server_.server().Get("/slow", [&cancelled](const httplib::Request&, httplib::Response& res) {
        cancelled.wait();
        res.set_content("<html>late</html>", "text/html");
    });
    server_.start();
    auto ad = adWithURL(server_.url(QStringLiteral("/slow")));

    fetch(ad);
    // Waiting until the server has seen the request makes the cancel hit a download that is in
    // flight.
    ASSERT_TRUE(testsupport::waitUntil([&] { return server_.arrivals() == 1; })) << "the download is under way";
    fetcher_->cancel();
    // The gate opens only after the cancel, so the answer can only arrive late.
    cancelled.open();
    ASSERT_TRUE(server_.waitForRequests(1)) << "the late answer went out";
    // Waits until nothing is pending, so a stray report from the late answer would already have
    // been counted.
    ASSERT_TRUE(testsupport::waitUntilQuiet());

    EXPECT_EQ(recorder_.reports(), 0);
    EXPECT_TRUE(ad->adHTML().isEmpty());
    // A cancelled fetch counts its connection as completed, even though no report was made.
    EXPECT_TRUE(fetcher_->adConnectionHasCompleted());
}

// The slot drops its fetcher as soon as it hears from it.
TEST_F(FetcherTest, TheDelegateMayDestroyTheFetcherInsideItsReport)
{
    serve("/ok", 200, {}, "<html>ad</html>");
    serve("/missing", 404, {}, "nope");
    serve("/native-html", 200, {{"X-Vure-Native", "1"}}, "<html/>");
    server_.start();

    // The three paths end in a successful fetch, an HTTP failure, and a classification failure (a
    // native header with an HTML body), so each kind of report is exercised.
    for (const char* path : {"/ok", "/missing", "/native-html"}) {
        SCOPED_TRACE(path);
        FetchRecorder recorder;
        bool wasDeallocated = false;
        auto fetcher = std::make_unique<VODAdFetcher>();
        fetcher->setWasDeallocated(&wasDeallocated);
        // Destroys the fetcher from inside its own report. wasDeallocated then confirms the
        // destructor ran, and the report count of one confirms nothing more was sent afterwards.
        recorder.onReport = [&] { fetcher.reset(); };
        ASSERT_TRUE(fetcher->fetchRemainingContentForAd(adWithURL(server_.url(QString::fromLatin1(path))),
                                                        std::nullopt, &recorder, request_, nullptr));
        recorder.waitForReport();
        EXPECT_EQ(recorder.reports(), 1);
        EXPECT_TRUE(wasDeallocated);
    }
}

} // namespace
