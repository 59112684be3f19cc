// Activity reports and the publisher toolbar end to end in the real web
// engine against a loopback server: the controller page posts each report
// it is given, the server checks the bodies; a controller page that is down,
// gone or silent leaves the fallback in its place until it loads; the
// toolbar's page stores a sign-in and hears of a successful sign-in page.
#include "ads/mediation/VEZActivityReporter.h"
#include "ads/web/VODPublisherToolbarController.h"
#include "ads/web/VODPublisherToolbarCredentials.h"

#include "tests/ads_clicks/ClicksSupport.h"
#include "tests/common/LoopbackServer.h"
#include "tests/common/TestSupport.h"

#include "platform/foundation/Config.h"
#include "platform/web/WebView.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <atomic>

namespace {

// Real pages need time on a busy machine; nothing waits this long unless
// something is wrong.
constexpr int kDeadline = 60000;

// The ad server's controller page: it posts what each report carries, one
// request after the other.
const char* kControllerPage = R"(<html><head><script>
function post(path, body) {
  var x = new XMLHttpRequest();
  x.open('POST', path, false);
  x.send(body);
}
window.dudidi = {contentads: {vez: {reportActivity: function (metadata, request) {
  post('/sdk', JSON.stringify(metadata.sdk_version));
  post('/report', JSON.stringify(request));
}}}};
%1
</script></head><body>controller</body></html>)";

// The exact body the controller page posts to /sdk for each report, namely JSON.stringify of
// metadata.sdk_version.
const char* kSdkVersion = R"({"major":6,"minor":12,"patch":0})";

// Runs a script in a real page and answers its result.
QVariant run(platform::WebView* view, const QString& script) { return testsupport::evaluated(*view, script, kDeadline); }

// Drives the shared core controller against a loopback server whose controller-page handler can be
// held, can answer with an error status, or can send a message while loading.
class ActivityRoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Runs on a server thread: it waits on gate when holdPage is set, answers "down" with
        // pageStatus when that is not 200, and otherwise serves the controller page with %1 filled
        // in.
        server.server().Get(VEZCoreController::kControllerPagePath.toStdString(),
                            [this](const httplib::Request&, httplib::Response& res) {
                                // Blocks this server thread until gate opens, so the page never
                                // answers within the container's five-second limit.
                                if (holdPage)
                                    gate.wait();
                                if (pageStatus != 200) {
                                    res.status = pageStatus;
                                    res.set_content("down", "text/plain");
                                    return;
                                }
                                // An empty string leaves %1 blank; otherwise the page navigates to
                                // a vmsg URL as it loads.
                                const QString message = messageWhileLoading
                                                            ? QStringLiteral("location.href = 'vmsg://page/log?text=loading';")
                                                            : QString();
                                res.set_content(QString::fromUtf8(kControllerPage).arg(message).toStdString(), "text/html");
                            });
        // Each POST gets an empty answer so the page's synchronous XMLHttpRequests return; the
        // server keeps the bodies for postedBodies.
        for (const char* path : {"/sdk", "/report"})
            server.server().Post(path, [](const httplib::Request&, httplib::Response& res) { res.set_content("", "text/plain"); });
        server.start();
        // Points the ad server config at this server before any shared controller is made.
        useHost(server.host());
        // Drops any controller left from an earlier test, so the first report builds one that uses
        // this test's host.
        VEZCoreController::resetSharedInstance();
        VODMacros::setLogChecker(log);
    }
    void TearDown() override
    {
        VODMacros::setLogChecker(nullptr);
        // Released before the gate opens and the events flush, so no container is left loading the
        // page afterwards.
        VEZCoreController::resetSharedInstance();
        // Opened before the server stops, so a held handler returns and the server can shut down.
        gate.open();
        testsupport::flushEvents();
        platform::Config::clearOverrides();
    }
    static void useHost(const QString& host)
    {
        platform::Config::setOverride(QStringLiteral("ad_server_scheme"), QStringLiteral("http"));
        platform::Config::setOverride(QStringLiteral("ad_server_host"), host);
    }
    // Report bodies in the order the server received them.
    QList<QByteArray> reports() const { return server.postedBodies("/report"); }
    std::shared_ptr<VODJSContainer> container() { return VEZCoreController::sharedInstance().container(); }
    // The fallback is showing when the container is loaded but the remote page is not.
    bool fallbackShown() { return container()->isLoaded() && !container()->isRemotePageLoaded(); }

    // Atomic because the server's handler thread reads these while the test thread writes them.
    std::atomic<int> pageStatus{200};
    std::atomic<bool> messageWhileLoading{false};
    std::atomic<bool> holdPage{false};
    testsupport::LoopbackServer server;
    // Opens before the server stops, so no handler is left waiting.
    testsupport::Gate gate;
    std::shared_ptr<clicks::PublisherLog> log = std::make_shared<clicks::PublisherLog>();
};

TEST_F(ActivityRoad, TheControllerPagePostsEachReportWithItsExactJSON)
{
    VEZActivityReporter& reporter = VEZActivityReporter::sharedInstance();
    // The first report creates the shared controller and its container; the loop below polls the
    // server until the body arrives.
    ASSERT_TRUE(reporter.reportWithAdUnitID("u", QVariantMap{{"k", "v"}}));
    ASSERT_TRUE(testsupport::waitUntil([&] { return reports().size() == 1; }, kDeadline));
    EXPECT_TRUE(container()->isRemotePageLoaded());
    ASSERT_TRUE(reporter.reportWithRequest(
        VEZActivityRequest::requestWithAdUnitID("w", "p", QVariantMap{{"n", 1}, {"s", "it's \"quoted\""}})));
    ASSERT_TRUE(testsupport::waitUntil([&] { return reports().size() == 2; }, kDeadline));
    // Compared byte for byte, so key order and escaping must match; the second argument of
    // requestWithAdUnitID shows up as publisher_provided.id.
    EXPECT_EQ(reports(), (QList<QByteArray>{
                             R"({"ad_unit_id":"u","custom_parameters":{"k":"v"}})",
                             R"({"ad_unit_id":"w","custom_parameters":{"n":1,"s":"it's \"quoted\""},"publisher_provided":{"id":"p"}})"}));
    // One /sdk post per report, each with the same version body.
    EXPECT_EQ(server.postedBodies("/sdk"), (QList<QByteArray>{kSdkVersion, kSdkVersion}));
    int pageLoads = 0;
    // Counts GETs of the controller page among all requests, to show that one load served both
    // reports.
    for (const auto& r : server.requests())
        pageLoads += r.path == "/vads/static/sdk/native/controller.html" ? 1 : 0;
    EXPECT_EQ(pageLoads, 1) << "the page loads once";
}

TEST_F(ActivityRoad, AMessageTheControllerPageSendsWhileLoadingIsNoFailedLoad)
{
    // The page navigates to a vmsg URL while loading; the container must refuse it without
    // counting a failed load.
    messageWhileLoading = true;
    ASSERT_TRUE(VEZActivityReporter::sharedInstance().reportWithAdUnitID("u", QVariantMap{{"k", "v"}}));
    ASSERT_TRUE(testsupport::waitUntil([&] { return reports().size() == 1; }, kDeadline));
    EXPECT_TRUE(container()->isRemotePageLoaded());
    EXPECT_EQ(container()->failedRemoteLoadCount(), 0) << "no fallback";
}

TEST_F(ActivityRoad, WithThePageDownTheFallbackStandsInAndTheQueuedReportGoesOutOnceItLoads)
{
    // The controller page answers 503, so the remote load fails and the fallback takes its place.
    pageStatus = 503;
    ASSERT_TRUE(VEZActivityReporter::sharedInstance().reportWithAdUnitID("u", QVariantMap{{"k", "v"}}));
    ASSERT_TRUE(testsupport::waitUntil([&] { return fallbackShown(); }, kDeadline));
    platform::WebView* page = container()->webView();
    // The fallback was loaded with the controller URL as its base, so the page reports that
    // address.
    EXPECT_EQ(run(page, "document.baseURI").toString(), VEZCoreController::controllerURLString());
    EXPECT_EQ(run(page, "typeof dudidi").toString(), "undefined") << "the fallback has no report function";
    EXPECT_EQ(container()->pendingExpressionCount(), 1) << "so the report waits";
    EXPECT_TRUE(reports().isEmpty());

    // A later retry now gets the real page, and the queued report goes out.
    pageStatus = 200;
    ASSERT_TRUE(testsupport::waitUntil([&] { return reports().size() == 1; }, kDeadline));
    EXPECT_TRUE(container()->isRemotePageLoaded());
    // Waits for things to settle, so a second post of the same report would show up in the check
    // below.
    ASSERT_TRUE(testsupport::waitUntilQuiet());
    EXPECT_EQ(reports(), QList<QByteArray>{R"({"ad_unit_id":"u","custom_parameters":{"k":"v"}})"}) << "once";
}

TEST_F(ActivityRoad, AGoneServerLeavesTheFallbackAndReportsWaiting)
{
    QString goneHost;
    {
        testsupport::LoopbackServer gone;
        goneHost = gone.host();
    }
    useHost(goneHost);
    VEZActivityReporter& reporter = VEZActivityReporter::sharedInstance();
    ASSERT_TRUE(reporter.reportWithAdUnitID("u", QVariantMap{{"k", "v"}}));
    ASSERT_TRUE(testsupport::waitUntil([&] { return fallbackShown(); }, kDeadline));
    EXPECT_EQ(run(container()->webView(), "document.baseURI").toString(), VEZCoreController::controllerURLString());
    // std::nullopt stands for no custom parameters; this report also waits in the queue.
    ASSERT_TRUE(reporter.reportWithAdUnitID("u2", std::nullopt));
    EXPECT_EQ(container()->pendingExpressionCount(), 2);
}

TEST_F(ActivityRoad, AControllerPageThatNeverAnswersFailsAtTheFiveSecondLimit)
{
    // The handler blocks until TearDown opens the gate, so the page load never ends by itself.
    holdPage = true;
    ASSERT_TRUE(VEZActivityReporter::sharedInstance().reportWithAdUnitID("u", QVariantMap{{"k", "v"}}));
    ASSERT_TRUE(testsupport::waitUntil([&] { return fallbackShown(); }, kDeadline));
    // At least one, since later retries may have failed too by the time this runs.
    EXPECT_GE(container()->failedRemoteLoadCount(), 1);
    EXPECT_EQ(container()->pendingExpressionCount(), 1);
}

// The toolbar over real pages: its script and a sign-in page on the server.
class ToolbarRoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The toolbar script records every call in calls, which the test reads back through
        // calls().
        server.server().Get("/toolbar/sdk-publisher-toolbar.js", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("var calls = [];"
                            "function VURE_initializeToolbar(o) { calls.push({init: o}); }"
                            "function VURE_decodeImpression(o) { calls.push({decode: o}); }",
                            "application/javascript");
        });
        // The sign-in page tries to speak for the toolbar as it loads.
        server.server().Get("/signin", [](const httplib::Request&, httplib::Response& res) {
            // The title carries the success text; the script tries to clear the stored sign-in
            // through a vmsg message.
            res.set_content("<html><head><title>Success code=42</title>"
                            "<script>location.href = 'vmsg://toolbar/clearCredentials';</script>"
                            "</head><body>signed in</body></html>",
                            "text/html");
        });
        server.start();
        // The toolbar loads its script from this server.
        platform::Config::setOverride(QStringLiteral("ads.publisher_toolbar_script_url"),
                                      server.url("/toolbar/sdk-publisher-toolbar.js").toString());
    }
    void TearDown() override
    {
        platform::Config::clearOverrides();
        testsupport::flushEvents();
    }
    QJsonArray calls(VODPublisherToolbarController* toolbar)
    {
        // Turns calls into JSON inside the toolbar page and parses the text the page returns.
        return QJsonDocument::fromJson(run(toolbar->jsWebView(), "JSON.stringify(calls)").toString().toUtf8()).array();
    }
    // The toolbar's page sends a message.
    static void send(VODPublisherToolbarController* toolbar, const QString& message)
    {
        // Takes the string literal javaScriptCall builds for the message, without its first
        // character and last two, and assigns it to location.href so the page navigates to the
        // message.
        toolbar->jsWebView()->evaluate(QStringLiteral("location.href = %1;")
                                           .arg(VODPublisherToolbarController::javaScriptCall("", message, true).mid(1).chopped(2)));
    }

    testsupport::DataDir dataDir;
    clicks::Screen screen;
    testsupport::LoopbackServer server;
};

TEST_F(ToolbarRoad, StoredSignInThenASuccessTitleReachesTheToolbarsDecodeImpression)
{
    // A QPointer lets goneSoon see the toolbar being deleted after relinquishScreen.
    QPointer<VODPublisherToolbarController> toolbar =
        new VODPublisherToolbarController(QStringLiteral("<b>ad</b>"), QStringLiteral("unit"));
    toolbar->presentFromViewController(screen.root);
    // Presenting the toolbar loads its script and calls VURE_initializeToolbar once with the unit
    // ID and the ad content.
    ASSERT_TRUE(testsupport::waitUntil([&] { return calls(toolbar).size() == 1; }, kDeadline));
    EXPECT_EQ(calls(toolbar).at(0).toObject().value("init").toObject(),
              (QJsonObject{{"adUnitID", "unit"}, {"adContent", "<b>ad</b>"}}));

    // The query parameters token and user become the stored credentials map.
    send(toolbar, "vmsg://toolbar/storeCredentials?token=t1&user=pub");
    ASSERT_TRUE(testsupport::waitUntil([] { return VODPublisherToolbarCredentials::hasToolbarCredentials(); }, kDeadline));
    EXPECT_EQ(VODPublisherToolbarCredentials::storedCredentials(), (QVariantMap{{"token", "t1"}, {"user", "pub"}}));

    // Percent-encoding keeps the sign-in URL's own characters inside the single authenticationUri
    // parameter.
    send(toolbar, "vmsg://toolbar/loadAuthenticationUri?authenticationUri=" +
                      QString::fromUtf8(QUrl::toPercentEncoding(server.url("/signin").toString())));
    // Loading the sign-in page adds one call, a decode carrying the page's title.
    ASSERT_TRUE(testsupport::waitUntil([&] { return calls(toolbar).size() == 2; }, kDeadline));
    const QJsonArray all = calls(toolbar);
    // The first call is still the only init: the sign-in page's refused message did not relaunch
    // the toolbar.
    EXPECT_TRUE(all.at(0).toObject().contains("init")) << "launched once: refused messages are no loads";
    EXPECT_EQ(all.at(1).toObject().value("decode").toObject(),
              (QJsonObject{{"adContent", "<b>ad</b>"}, {"authenticationPageTitle", "Success code=42"}}));
    EXPECT_TRUE(toolbar->oauthWebView()->isHidden());
    EXPECT_TRUE(toolbar->spinnyWheel()->isAnimating());
    // Stored credentials remain, because the sign-in page's clearCredentials message was refused.
    EXPECT_TRUE(VODPublisherToolbarCredentials::hasToolbarCredentials()) << "the sign-in page cannot clear it";
    toolbar->relinquishScreen();
    // After relinquishScreen the toolbar is expected to be deleted shortly.
    EXPECT_TRUE(clicks::goneSoon(toolbar));
}

} // namespace
