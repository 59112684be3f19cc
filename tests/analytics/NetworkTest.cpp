/*
 * Tests the analytics networking layer: reachability flags mapped to a status, per-kind counters,
 * the heartbeat singleton, server URLs built from settings, query-string helpers, and
 * DuzezuHttpAsyncTask reporting one delegate outcome per request. The HTTP cases run against local
 * SessionServer instances, and every wait goes through waitUntil polling rather than fixed sleeps.
 * Outcome stores whichever delegate callback arrives, so a test polls its kind until it leaves
 * None and then checks the recorded response.
 */
#include "AnalyticsFixture.h"

#include "analytics/DuzezuHttpAsyncTask.h"
#include "platform/foundation/NotificationCenter.h"

#include <QtEndian>

#include <optional>

using testsupport::waitUntil;

namespace {

// Empty subclass gives these tests their own suite name while reusing the AnalyticsTest setup.
class NetworkTest : public AnalyticsTest {};

TEST_F(NetworkTest, StatusFromReachabilityFlags)
{
    using namespace DuzezuReachabilityFlags;
    // One row: the raw flags, whether the local Wi-Fi target is being judged, and the status
    // networkStatusForFlags must return.
    struct Case {
        uint32_t flags;
        bool localWiFi;
        int32_t status;
    };
    const Case cases[] = {
        {0x7, false, 0},                 // transient + connection required
        {0x2, false, 1},                 // reachable alone
        {0x40002, false, 2},             // cellular
        {0xA, false, 0},                 // on traffic: no rule
        {0x0, false, 0},                 // not reachable
        {Reachable | IsDirect | IsLocalAddress, false, 1},
        {Reachable | ConnectionRequired, false, 1},
        {0x20002, true, 1},              // the Wi-Fi target needs is-direct
        {0x2, true, 0},
    };
    // SCOPED_TRACE prints the flags of a failing row, so the row that broke is visible in the
    // output.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        EXPECT_EQ(DuzezuReachability::networkStatusForFlags(c.flags, c.localWiFi), c.status);
    }
    // Only the =3 level reports an unmatched flag set.
    testsupport::ConsoleCapture capture;
    // The capture is opened before the call so the level-3 message lands in it; 0xA is the row
    // above that matches no rule.
    DuzezuUtil::setLogLevel(3);
    DuzezuReachability::networkStatusForFlags(0xA, false);
    EXPECT_TRUE(capture.contains(QStringLiteral("Uncaught reachability test. Flags: ")));
    // duzezuMakeAddressKey takes the address in network byte order, so the host value is converted
    // first and the text reads in written order: 0xC0A80001 gives 192.168.0.1.
    EXPECT_EQ(DuzezuReachability::duzezuMakeAddressKey(qToBigEndian<quint32>(0xC0A80001)), "192.168.0.1");
}

TEST_F(NetworkTest, CountersPerKindRestartAfterReset)
{
    // Counts are kept per kind: EventKind goes 1, 2 while ErrorKind still starts at its own 1, and
    // the first values rely on each test starting with fresh counters.
    auto& a = DuzezuAutoIncrement::instance();
    EXPECT_EQ(a.nextCountFor(DuzezuAutoIncrement::EventKind), 1);
    EXPECT_EQ(a.nextCountFor(DuzezuAutoIncrement::EventKind), 2);
    EXPECT_EQ(a.nextCountFor(DuzezuAutoIncrement::ErrorKind), 1);
    // resetAll restarts every kind, not just the last one used.
    a.resetAll();
    EXPECT_EQ(a.nextCountFor(DuzezuAutoIncrement::EventKind), 1);
    EXPECT_EQ(a.nextCountFor(DuzezuAutoIncrement::ErrorKind), 1);
}

TEST_F(NetworkTest, HeartbeatTicksFromTheMainLoopOnce)
{
    // beats is captured by reference, so the observer must be removed before the test returns or a
    // late beat would write to a dead local.
    int beats = 0;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        this, kDuzezuHeartBeatNotification, [&](const platform::Notification&) { ++beats; });
    // A short interval lets three beats arrive quickly; the second create call returns the running
    // instance instead of starting another.
    DuzezuHeartBeater* first = DuzezuHeartBeater::createAndStartInstance(0.02);
    EXPECT_EQ(DuzezuHeartBeater::createAndStartInstance(5.0), first); // the second interval is ignored
    EXPECT_TRUE(waitUntil([&] { return beats >= 3; }));
    // After the reset no shared instance is left, which also stops it ticking into later tests.
    DuzezuHeartBeater::resetSharedInstance();
    EXPECT_EQ(DuzezuHeartBeater::instance(), nullptr);
    platform::NotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(NetworkTest, ServerAddressesFollowTheSettings)
{
    // Before reachability is known the network counts as reachable, status 0.
    EXPECT_TRUE(DuzezuNetworkUtil::isNetworkReachable());
    EXPECT_EQ(DuzezuNetworkUtil::networkStatus(), 0);
    // Secure by default, on hosts that never resolve.
    EXPECT_EQ(DuzezuNetworkUtil::serverURL(), "https://data.analytics.invalid/sess.do");
    // Turning secure transport off switches the scheme of the session URL; the ad and ad-log URLs
    // are then checked in the same plain form.
    DuzezuNetworkUtil::setSecureTransportEnabled(false);
    EXPECT_EQ(DuzezuNetworkUtil::serverURL(), "http://data.analytics.invalid/sess.do");
    EXPECT_EQ(DuzezuNetworkUtil::adServerUrl(), "http://ads.analytics.invalid/v6/fetchAds.do");
    EXPECT_EQ(DuzezuNetworkUtil::adLogServerUrl(), "http://adlog.analytics.invalid/postAdEvents.do");

    // The shared instance is reset so the next URL is built again from the Config overrides; the
    // host override carries its own port.
    DuzezuNetworkUtil::resetSharedInstance();
    platform::Config::setOverride(QStringLiteral("analytics_host"), QStringLiteral("127.0.0.1:8080"));
    platform::Config::setOverride(QStringLiteral("analytics_secure"), QStringLiteral("0"));
    EXPECT_EQ(DuzezuNetworkUtil::serverURL(), "http://127.0.0.1:8080/sess.do");
    DuzezuNetworkUtil::setAppCloudServerToStaging(true);
    EXPECT_EQ(DuzezuNetworkUtil::appCloudServerUrl(), "http://appcloud-staging.analytics.invalid/");

    // Once marked likely unreachable the flag reads back as set.
    DuzezuNetworkUtil::setNetworkLikelyNotReachable();
    EXPECT_TRUE(DuzezuNetworkUtil::isNetworkLikelyNotReachable());

    // Without network information the network stays reachable with an
    // unknown medium.
    DuzezuNetworkUtil::initNetworkReachability();
    EXPECT_TRUE(DuzezuNetworkUtil::isNetworkReachable());
    EXPECT_EQ(DuzezuNetworkUtil::networkStatus(), 0);
}

TEST_F(NetworkTest, QueryStringsAndBuiltUrls)
{
    // A single pair joins as key=value; parsing splits on '&', keeps order as a list, and a key
    // with no '=' gets an empty value.
    EXPECT_EQ(DuzezuHttpAsyncTask::queryDictionaryToString({{"a", "1"}}), "a=1");
    const auto q = DuzezuHttpAsyncTask::stringToQueryDictionary(QStringLiteral("a=1&b"));
    ASSERT_EQ(q.size(), 2);
    EXPECT_EQ(q[0], (QPair<QString, QString>{"a", "1"}));
    EXPECT_EQ(q[1], (QPair<QString, QString>{"b", ""}));
    // A null protocol falls back to http and port 80 is left out, while the path and query are
    // joined with '/' and '?'; port 8080 is kept and an empty path and query add nothing after the
    // host.
    EXPECT_EQ(DuzezuHttpAsyncTask::urlWithProtocol(QString(), "h", 80, "p", "x=1"), "http://h/p?x=1");
    EXPECT_EQ(DuzezuHttpAsyncTask::urlWithProtocol("https", "h", 8080, QString(), QString()), "https://h:8080");
}

// Records the one outcome of a task.
struct Outcome : DuzezuHttpAsyncTaskDelegate {
    // Stays None until a callback fires; tests poll this value.
    enum Kind { None, Success, Fail, Cancel } kind = None;
    DuzezuHTTPResponse response;
    // Each callback overwrites kind and response, so a second callback would show up as a changed
    // kind.
    void requestSuccessful(const std::shared_ptr<DuzezuHttpAsyncTask>&, const DuzezuHTTPResponse& r) override
    {
        kind = Success;
        response = r;
    }
    void requestDidFail(const std::shared_ptr<DuzezuHttpAsyncTask>&, const DuzezuHTTPResponse& r) override
    {
        kind = Fail;
        response = r;
    }
    void requestDidCancel(const std::shared_ptr<DuzezuHttpAsyncTask>&, const DuzezuHTTPResponse& r) override
    {
        kind = Cancel;
        response = r;
    }
};

TEST_F(NetworkTest, AnswersAreJudgedByTheirStatus)
{
    SessionServer server;
    // A second server that answers 200; its request count proves no redirect is ever followed to
    // another host.
    SessionServer other;
    other.status = 200;
    struct Case {
        const char* name;
        const char* method;
        int status;
        std::string location; // a redirect target
        Outcome::Kind expect;
        int finalStatus;
    };
    // Redirect targets on the same server and on the other one.
    const std::string here = server.url("/target").toString().toStdString();
    const std::string there = other.url("/target").toString().toStdString();
    const std::vector<Case> cases{
        {"299", "POST", 299, "", Outcome::Success, 299},
        {"300", "POST", 300, "", Outcome::Fail, 300},
        {"304", "GET", 304, "", Outcome::Fail, 304},
        {"404", "POST", 404, "", Outcome::Fail, 404},
        {"GET 302 same host", "GET", 302, here, Outcome::Success, 200},
        {"POST 307 same host keeps the body", "POST", 307, here, Outcome::Success, 200},
        {"POST 302 would become a GET", "POST", 302, here, Outcome::Fail, 302},
        {"POST 307 to another host", "POST", 307, there, Outcome::Fail, 307},
        {"401 asks for credentials", "POST", 401, "", Outcome::Fail, 401},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The handler is replaced per case and reads c by reference. /target answers 200 only for
        // a GET or a body of exactly "payload", so a redirect that drops the body shows up as 400;
        // any other path returns the case status with Location, a 401 challenge and a cookie.
        server.setHandler([&c](const httplib::Request& req, httplib::Response& res) {
            if (req.path == "/target") {
                res.status = req.body == "payload" || req.method == "GET" ? 200 : 400;
                res.set_header("Content-Type", "text/plain");
                return;
            }
            res.status = c.status;
            if (!c.location.empty())
                res.set_header("Location", c.location);
            if (c.status == 401)
                res.set_header("WWW-Authenticate", "Basic realm=\"x\"");
            res.set_header("Content-Type", "text/plain");
            res.set_header("Set-Cookie", "session=1");
            res.set_content("body", "text/plain");
        });
        // Snapshot before the request so the check below covers this case alone.
        const size_t otherBefore = other.requestCount();
        auto outcome = std::make_shared<Outcome>();
        // GET sends an empty body and other methods send "payload", matching what /target accepts.
        auto task = DuzezuHttpAsyncTask::sendMethod(QString::fromLatin1(c.method), server.url("/start"),
                                                    QByteArray(c.method == std::string("GET") ? "" : "payload"),
                                                    {{QStringLiteral("content-type"), QStringLiteral("application/octet-stream")}},
                                                    outcome);
        ASSERT_TRUE(waitUntil([&] { return outcome->kind != Outcome::None; }));
        EXPECT_EQ(outcome->kind, c.expect);
        EXPECT_EQ(outcome->response.statusCode, c.finalStatus);
        // Header names are looked up in lower case, and the value comes from the answer that ended
        // the request.
        EXPECT_EQ(outcome->response.headers.value(QStringLiteral("content-type")), "text/plain");
        EXPECT_EQ(other.requestCount(), otherBefore); // never followed to another host
    }
    // No cookie from an earlier answer is ever sent back.
    for (const auto& r : server.requests())
        EXPECT_EQ(r.headers.count("Cookie"), 0u);
}

TEST_F(NetworkTest, ConnectionFailuresAndCancelReportOnce)
{
    auto refused = std::make_shared<Outcome>();
    // Port 1 on loopback is expected to refuse the connection, giving status 0 and an error
    // instead of an HTTP answer.
    DuzezuHttpAsyncTask::post(QUrl(QStringLiteral("http://127.0.0.1:1/sess.do")), QByteArray("x"), refused);
    ASSERT_TRUE(waitUntil([&] { return refused->kind != Outcome::None; }));
    EXPECT_EQ(refused->kind, Outcome::Fail);
    EXPECT_EQ(refused->response.statusCode, 0);
    ASSERT_TRUE(refused->response.error.has_value());
    // The same error is also kept as the last network operation error.
    EXPECT_EQ(DuzezuNetworkUtil::lastNetworkOperationError(), refused->response.error);

    // The answer comes only once the task has been cancelled.
    SessionServer server;
    // The gate holds the handler, keeping the request in flight while it is cancelled.
    testsupport::Gate answer;
    server.setHandler([&answer](const httplib::Request&, httplib::Response& res) {
        answer.wait();
        res.status = 200;
    });
    auto cancelled = std::make_shared<Outcome>();
    auto task = DuzezuHttpAsyncTask::post(QUrl(server.sessionURL()), QByteArray("x"), cancelled);
    // Waiting for the arrival makes sure cancelTask runs after the request reached the server.
    ASSERT_TRUE(waitUntil([&] { return server.arrivals() == 1; }));
    task->cancelTask();
    ASSERT_TRUE(waitUntil([&] { return cancelled->kind != Outcome::None; }));
    EXPECT_EQ(cancelled->kind, Outcome::Cancel);
    // Releasing the gate lets the real answer come back; after the server has seen it and
    // everything is quiet, the kind must still be Cancel, so the late answer raised no second
    // callback.
    answer.open();
    ASSERT_TRUE(server.waitForRequests(1));
    ASSERT_TRUE(testsupport::waitUntilQuiet());
    EXPECT_EQ(cancelled->kind, Outcome::Cancel);
}

} // namespace
