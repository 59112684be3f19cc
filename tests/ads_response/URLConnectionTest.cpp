/*
 * Drives VODURLConnection against a loopback HTTP server and a Recorder delegate that logs each
 * callback, then checks callback order, redirects, error codes and statuses, POST bodies, the
 * shared response cache and the HTTP header parser. SetUp clears the cache and registers every
 * route before starting the server. Each test then calls load, which starts a connection, waits
 * for one final callback (finish or fail) and then for the event loop to go quiet. Fields written
 * by the route handlers are atomic or guarded by m_, and tests read them under the same lock.
 * Tests that need a known time install a FixedClock as the shared clock and set it back to nullptr
 * at the end.
 */
#include "tests/common/LoopbackServer.h"
#include "tests/common/TestSupport.h"

#include "ads/core/NSHTTPURLResponse+VODHeaderParser.h"
#include "ads/core/VODRequestError.h"
#include "ads/core/VODURLConnection.h"

#include "platform/foundation/Clock.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QLocale>

#include <atomic>
#include <limits>
#include <map>
#include <optional>
#include <mutex>

namespace {

using testsupport::LoopbackServer;
using testsupport::httpDate;
using testsupport::kPlainType;

// Delegate that appends one tag per callback to events, so a test can compare the exact order of
// calls; refuseRedirect and cacheable are the answers a test sets before loading, and finals
// counts finish and fail together so a waiter can tell when a load has ended.
struct Recorder : VODURLConnectionDelegate {
    QStringList events;
    QList<QUrl> redirectsAsked;
    bool cacheable = false;
    // Returned from every redirect question: nullopt lets the redirect go on, an error stops the
    // load, and the refusal test expects that error's code in the single fail.
    std::optional<platform::Error> refuseRedirect;
    std::optional<QString> body;
    QUrl baseURL;
    std::optional<platform::Error> error;
    int status = 0;
    // Raised by both final callbacks, so a load that ends correctly raises it by exactly one.
    int finals = 0;

    std::optional<platform::Error> connectionShouldRedirectToURL(VODURLConnection&, const QUrl& url) override
    {
        // Recorded before answering, so a refused target is still listed.
        redirectsAsked << url;
        return refuseRedirect;
    }
    void connectionLoadDidReceiveRedirectResponse(VODURLConnection&, const platform::URLResponse& r) override
    {
        events << QStringLiteral("redirect %1").arg(r.statusCode);
    }
    bool connectionLoadShouldUseCachedResponse(VODURLConnection&, const platform::URLResponse&) override
    {
        events << "should-cache";
        return cacheable;
    }
    void connectionLoadDidReceiveCachedResponse(VODURLConnection&, const platform::URLResponse&) override
    {
        events << "cached";
    }
    // b is nullopt when the body could not be turned into text; base is the URL the load ended at
    // after redirects.
    void connectionLoadDidFinish(VODURLConnection&, const std::optional<QString>& b, const QUrl& base) override
    {
        events << "finish";
        body = b;
        baseURL = base;
        ++finals;
    }
    // s is the HTTP status, or -1 when there was no HTTP answer (refused redirect, transport
    // failure).
    void connectionLoadDidFail(VODURLConnection&, const std::optional<platform::Error>& e, int s) override
    {
        events << "fail";
        error = e;
        status = s;
        ++finals;
    }
};

class URLConnectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The cache is static and outlives each connection and test, so every test starts with it
        // empty.
        VODURLConnection::clearCache();
        auto& s = server_.server();
        // /r1 gives 302 to /r2, which gives 301 to /final: two hops, so the redirect test expects
        // two questions and two redirect events in that order.
        s.Get("/r1", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/r2", 302); });
        s.Get("/r2", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/final", 301); });
        s.Get("/final", [this](const httplib::Request& req, httplib::Response& res) {
            // hits_ counts only requests that reached /final or /cached, letting tests prove that
            // a refused redirect or a cache answer never used the network.
            ++hits_;
            std::lock_guard<std::mutex> l(m_);
            userAgent_ = req.get_header_value("User-Agent");
            res.set_content("<html>ad</html>", kPlainType);
        });
        s.Get("/cached", [this](const httplib::Request& req, httplib::Response& res) {
            ++hits_;
            std::lock_guard<std::mutex> l(m_);
            // One route serves every cache case with whatever setCacheHeaders last set; the body
            // embeds the hit count, so the first hit returns {"config":1} and a cached answer can
            // be told from a fresh one.
            for (const auto& [k, v] : cacheHeaders_)
                res.set_header(k, v);
            res.set_content("{\"config\":" + std::to_string(hits_.load()) + "}", kPlainType);
            (void)req;
        });
        s.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("<html>not found</html>", kPlainType);
        });
        s.Get("/bad", [](const httplib::Request&, httplib::Response& res) {
            res.status = 400;
            res.set_content("bad", kPlainType);
        });
        // A body that is not valid UTF-8, so the connection must finish with no text rather than
        // fail.
        s.Get("/latin1", [](const httplib::Request&, httplib::Response& res) { res.set_content("caf\xe9", kPlainType); });
        // Stores the body and two headers under m_ so the POST test can read them after the load.
        s.Post("/post", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard<std::mutex> l(m_);
            postBody_ = req.body;
            postType_ = req.get_header_value("Content-Type");
            postLength_ = req.get_header_value("Content-Length");
            res.set_content("ok", kPlainType);
        });
        // Started only after every route is registered.
        server_.start();
    }

    // Replaces the whole header set, it does not merge; locked because the /cached handler reads
    // it when a request arrives.
    void setCacheHeaders(std::map<std::string, std::string> h)
    {
        std::lock_guard<std::mutex> l(m_);
        cacheHeaders_ = std::move(h);
    }

    // Captures finals first so a reused Recorder works: it waits for one more final callback than
    // before. An ASSERT here only returns from load, so the calling test keeps running after a
    // failure.
    void load(VODURLConnection& c, Recorder& r, const QUrl& url)
    {
        const int before = r.finals;
        ASSERT_TRUE(c.startWithURL(url, &r));
        ASSERT_TRUE(testsupport::waitUntil([&] { return r.finals > before; }));
        ASSERT_TRUE(testsupport::waitUntilQuiet()); // nothing more may follow
    }

    LoopbackServer server_;
    std::atomic<int> hits_{0};
    std::mutex m_;
    std::map<std::string, std::string> cacheHeaders_;
    std::string userAgent_, postBody_, postType_, postLength_;
};

// The two-hop redirect: each target is asked about, each status is reported in order, the cache
// question comes once for the final response, and the load finishes once with the body and the
// last URL as base.
TEST_F(URLConnectionTest, ReportsEveryRedirectAndFinishesOnceWithTheFinalURL)
{
    VODURLConnection c;
    Recorder r;
    load(c, r, server_.url("/r1"));
    EXPECT_EQ(r.redirectsAsked, (QList<QUrl>{server_.url("/r2"), server_.url("/final")}));
    // should-cache is asked even though Recorder answers false here.
    EXPECT_EQ(r.events, (QStringList{"redirect 302", "redirect 301", "should-cache", "finish"}));
    EXPECT_EQ(r.body, QString("<html>ad</html>"));
    EXPECT_EQ(r.baseURL, server_.url("/final"));
    EXPECT_EQ(r.finals, 1);
    EXPECT_FALSE(c.isInProgress());
}

// Refused at the first hop: a single fail carrying the refusal's code, status -1, and /final never
// reached, so hits_ stays 0.
TEST_F(URLConnectionTest, RefusedRedirectFailsOnceWithTheRefusal)
{
    VODURLConnection c;
    Recorder r;
    r.refuseRedirect = platform::Error("test", 7);
    load(c, r, server_.url("/r1"));
    EXPECT_EQ(r.events, QStringList{"fail"});
    EXPECT_EQ(r.error->code, 7);
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(hits_, 0);
}

// 404 maps to kVODErrorServerError and 400 to kVODErrorInvalidRequest; the status is passed
// through and the page body is never delivered.
TEST_F(URLConnectionTest, HttpErrorStatusIsAFailedLoadNeverABody)
{
    struct Case {
        const char* path;
        int status;
        int code;
    };
    // Each case gets a fresh connection and recorder so events and finals start empty.
    for (const Case& k : {Case{"/missing", 404, kVODErrorServerError}, Case{"/bad", 400, kVODErrorInvalidRequest}}) {
        VODURLConnection c;
        Recorder r;
        load(c, r, server_.url(k.path));
        EXPECT_EQ(r.events, QStringList{"fail"}) << k.path;
        EXPECT_EQ(r.status, k.status);
        ASSERT_TRUE(r.error);
        EXPECT_EQ(r.error->domain, kVODErrorDomain);
        EXPECT_EQ(r.error->code, k.code);
        EXPECT_FALSE(r.body);
    }
}

TEST_F(URLConnectionTest, TransportFailureHasStatusMinusOne)
{
    VODURLConnection c;
    Recorder r;
    // Nothing listens on port 1: a port just freed could be taken by another
    // test's server meanwhile.
    load(c, r, QUrl("http://127.0.0.1:1/final"));
    // No HTTP status exists for a refused socket, so -1, with an error set.
    EXPECT_EQ(r.events, QStringList{"fail"});
    EXPECT_EQ(r.status, -1);
    EXPECT_TRUE(r.error);
}

TEST_F(URLConnectionTest, BodyThatIsNotUtf8IsDeliveredAsNoText)
{
    VODURLConnection c;
    Recorder r;
    load(c, r, server_.url("/latin1"));
    // The load still finishes; only the text is absent.
    EXPECT_EQ(r.events.last(), "finish");
    EXPECT_FALSE(r.body);
}

// While one load runs, a second start on the same connection is refused at once with
// kVODErrorNetworkError naming the URL in progress, and the second delegate never hears anything.
TEST_F(URLConnectionTest, SecondStartWhileLoadingIsRefusedAndTheFirstCompletes)
{
    VODURLConnection c;
    Recorder r;
    ASSERT_TRUE(c.startWithURL(server_.url("/final"), &r));
    platform::Error error;
    Recorder other;
    // Checked right after the first start, before any waiting, so the refusal must be synchronous.
    EXPECT_FALSE(c.startWithURL(server_.url("/r1"), &other, &error));
    EXPECT_EQ(error.code, kVODErrorNetworkError);
    EXPECT_TRUE(error.localizedDescription().contains("Ignoring -- Currently loading " + server_.url("/final").toString()));
    ASSERT_TRUE(testsupport::waitUntil([&] { return r.finals == 1; }));
    EXPECT_EQ(r.body, QString("<html>ad</html>"));
    EXPECT_EQ(other.finals, 0);
}

TEST_F(URLConnectionTest, PostSendsBodyAndContentType)
{
    VODURLConnection c;
    Recorder r;
    // The POST overload takes a body and a content type; Content-Length must be the byte count of
    // the body, 7 for {"a":1}.
    ASSERT_TRUE(c.startWithURL(server_.url("/post"), QByteArray("{\"a\":1}"), "application/json", &r));
    ASSERT_TRUE(testsupport::waitUntil([&] { return r.finals == 1; }));
    std::lock_guard<std::mutex> l(m_);
    EXPECT_EQ(postBody_, "{\"a\":1}");
    EXPECT_EQ(postType_, "application/json");
    EXPECT_EQ(postLength_, "7");
}

// Each case clears the cache and uses its own query, so whether an entry exists depends only on
// that case's headers, even though the delegate always agrees to caching.
TEST_F(URLConnectionTest, CacheHonoursResponseHeaders)
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    struct Case {
        const char* name;
        std::map<std::string, std::string> headers;
        bool stored;
    };
    const Case cases[] = {
        {"max-age", {{"Cache-Control", "max-age=60"}}, true},
        {"max-age with date", {{"Cache-Control", "public, max-age=120"}, {"Date", httpDate(now)}}, true},
        {"max-age zero", {{"Cache-Control", "max-age=0"}}, false},
        {"no-store", {{"Cache-Control", "no-store, max-age=60"}}, false},
        {"pragma", {{"Pragma", "no-cache"}, {"Cache-Control", "max-age=60"}}, false},
        {"expires after date", {{"Date", httpDate(now)}, {"Expires", httpDate(now.addSecs(300))}}, true},
        {"expires before date", {{"Date", httpDate(now)}, {"Expires", httpDate(now.addSecs(-5))}}, false},
        {"nothing", {}, false},
    };
    for (const Case& k : cases) {
        VODURLConnection::clearCache();
        setCacheHeaders(k.headers);
        VODURLConnection c;
        Recorder r;
        r.cacheable = true;
        // Spaces become underscores to keep the query readable, for example
        // /cached?case=max-age_zero; without a slot name the key depends on every byte, so cases
        // never share an entry.
        const QUrl url = server_.url(QStringLiteral("/cached?case=%1").arg(QString(k.name).replace(' ', '_')));
        load(c, r, url);
        ASSERT_EQ(r.events.last(), "finish") << k.name;
        EXPECT_EQ(VODURLConnection::cachedResponseForURL(url) != nullptr, k.stored) << k.name;
    }
}

// The second load on the same connection is answered from the cache: only cached and finish
// events, no cache question, the same body, and hits_ still 1.
TEST_F(URLConnectionTest, CachedAnswerComesWithoutTheNetworkOnAReusedConnection)
{
    setCacheHeaders({{"Cache-Control", "max-age=60"}});
    VODURLConnection c;
    Recorder r;
    r.cacheable = true;
    const QUrl url = server_.url("/cached?slotname=top&seq=1");
    load(c, r, url);
    const QString first = *r.body;
    EXPECT_EQ(hits_, 1);

    // Same host, path and slot name, other parameters: one entry.
    r.events.clear();
    load(c, r, server_.url("/cached?slotname=top&seq=2"));
    EXPECT_EQ(r.events, (QStringList{"cached", "finish"}));
    EXPECT_EQ(*r.body, first);
    EXPECT_EQ(hits_, 1);
    EXPECT_EQ(r.finals, 2);

    // Without a slot name every byte counts.
    EXPECT_NE(VODURLConnection::cacheKeyForURL(server_.url("/cached?a=1")),
              VODURLConnection::cacheKeyForURL(server_.url("/cached?a=2")));
    // With a slot name the other parameters do not count, whatever their order.
    EXPECT_EQ(VODURLConnection::cacheKeyForURL(server_.url("/cached?slotname=x&a=1")),
              VODURLConnection::cacheKeyForURL(server_.url("/cached?a=2&slotname=x")));
}

// A new connection to a URL already cached still asks the cache question, then delivers the stored
// body; {"config":1} shows it is the first response and not the second server answer.
TEST_F(URLConnectionTest, FreshConnectionIsAnsweredFromTheCacheAtResponseTime)
{
    setCacheHeaders({{"Cache-Control", "max-age=60"}});
    const QUrl url = server_.url("/cached?slotname=s");
    {
        VODURLConnection c;
        Recorder r;
        r.cacheable = true;
        load(c, r, url);
    }
    setCacheHeaders({{"Cache-Control", "max-age=60"}, {"X-Second", "1"}});
    VODURLConnection c;
    Recorder r;
    r.cacheable = true;
    load(c, r, url);
    EXPECT_EQ(r.events, (QStringList{"should-cache", "cached", "finish"}));
    EXPECT_EQ(*r.body, "{\"config\":1}");
}

// With a FixedClock the 30-second entry is found until the clock moves 31 seconds; the lookup then
// returns nothing and leaves the cache empty, and the next load goes to the server, making hits_
// 2.
TEST_F(URLConnectionTest, ExpiredEntryIsRemovedAndTheNetworkUsed)
{
    platform::FixedClock clock(QDateTime::currentDateTimeUtc());
    platform::Clock::setShared(&clock);
    setCacheHeaders({{"Cache-Control", "max-age=30"}});
    const QUrl url = server_.url("/cached?slotname=exp");
    VODURLConnection c;
    Recorder r;
    r.cacheable = true;
    load(c, r, url);
    ASSERT_TRUE(VODURLConnection::cachedResponseForURL(url));
    clock.advanceSeconds(31);
    EXPECT_FALSE(VODURLConnection::cachedResponseForURL(url));
    EXPECT_EQ(VODURLConnection::cachedResponseCount(), 0);
    load(c, r, url);
    EXPECT_EQ(hits_, 2);
    platform::Clock::setShared(nullptr);
}

// 30 different URLs with no slot name leave 25 entries: the first one stored is gone and the last
// one is still there.
TEST_F(URLConnectionTest, MemoryCacheKeepsAtMost25Entries)
{
    setCacheHeaders({{"Cache-Control", "max-age=60"}});
    VODURLConnection c;
    Recorder r;
    r.cacheable = true;
    for (int i = 0; i < 30; ++i)
        load(c, r, server_.url(QStringLiteral("/cached?n=%1").arg(i)));
    EXPECT_EQ(VODURLConnection::cachedResponseCount(), 25);
    EXPECT_FALSE(VODURLConnection::cachedResponseForURL(server_.url("/cached?n=0")));
    EXPECT_TRUE(VODURLConnection::cachedResponseForURL(server_.url("/cached?n=29")));
}

TEST(HeaderParser, HttpDateForms)
{
    // Two-digit years fall between 1945 and 2044 in mid-2025.
    platform::FixedClock clock(QDateTime(QDate(2025, 6, 1), QTime(12, 0), Qt::UTC));
    platform::Clock::setShared(&clock);
    // Each accepted form must give this instant in UTC; for example 00:49:37 PST plus 8 hours and
    // 03:19:37 -0530 plus 5:30 both give 08:49:37.
    const QDateTime nov6(QDate(1994, 11, 6), QTime(8, 49, 37), Qt::UTC);
    const struct {
        const char* text;
        std::optional<QDateTime> date;
    } cases[] = {
        {"Sun, 06 Nov 1994 08:49:37 GMT", nov6},
        {"Sunday, 06-Nov-94 08:49:37 GMT", nov6},
        {"Sun Nov  6 08:49:37 1994", nov6},
        {"Sun, 6 nov 1994 08:49:37 gmt", nov6},
        // Other zones than GMT.
        {"Sun, 06 Nov 1994 08:49:37 UTC", nov6},
        {"Sun, 06 Nov 1994 00:49:37 PST", nov6},
        {"Sun, 06 Nov 1994 04:49:37 EDT", nov6},
        {"Sun, 06 Nov 1994 10:49:37 GMT+02:00", nov6},
        {"Sun, 06 Nov 1994 09:49:37 +0100", nov6},
        {"Sun, 06 Nov 1994 03:19:37 -0530", nov6},
        {"Sunday, 06-Nov-94 00:49:37 PST", nov6},
        // The two-digit year's window.
        {"Sunday, 06-Nov-44 08:49:37 GMT", QDateTime(QDate(2044, 11, 6), QTime(8, 49, 37), Qt::UTC)},
        {"Monday, 06-Nov-45 08:49:37 GMT", QDateTime(QDate(1945, 11, 6), QTime(8, 49, 37), Qt::UTC)},
        // None of the forms.
        {"yesterday", std::nullopt},
        {"", std::nullopt},
        {"Sun, 06 Nov 1994 08:49:37 XYZ", std::nullopt},
        {"Sun, 31 Nov 1994 08:49:37 GMT", std::nullopt},
        {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
        {"Sun, 06 Foo 1994 08:49:37 GMT", std::nullopt},
        {"1994-11-06T08:49:37Z", std::nullopt},
    };
    // vod_dateFromHTTPDateString covers the three HTTP date forms, any letter case, named zones
    // and numeric offsets; impossible days, hours or months, unknown zones and ISO 8601 text give
    // nullopt.
    for (const auto& c : cases)
        EXPECT_EQ(vod_dateFromHTTPDateString(QString::fromUtf8(c.text)), c.date) << c.text;
    platform::Clock::setShared(nullptr);
}

// With now at 12:00 and the server's Date at 11:50: max-age counts from a readable Date
// (max-age=60 gives 11:51), otherwise from now; Expires is taken as its distance after Date added
// to now (Date+300 gives 12:05), which cancels the server's clock offset.
TEST(HeaderParser, ExpiryFromCachingHeaders)
{
    const QDateTime now(QDate(2025, 6, 1), QTime(12, 0), Qt::UTC);
    platform::FixedClock clock(now);
    platform::Clock::setShared(&clock);
    // The server's clock is ten minutes behind.
    const QDateTime served = now.addSecs(-600);
    const std::string date = httpDate(served);
    const std::string later = httpDate(served.addSecs(300));
    const struct {
        const char* name;
        std::map<std::string, std::string> headers;
        std::optional<QDateTime> expiry;
    } cases[] = {
        {"max-age from Date", {{"Date", date}, {"Cache-Control", "public, max-age=60"}}, served.addSecs(60)},
        {"max-age from now", {{"Cache-Control", "max-age=60"}}, now.addSecs(60)},
        {"max-age, unreadable Date", {{"Date", "soon"}, {"Cache-Control", "max-age=60"}}, now.addSecs(60)},
        {"signed max-age", {{"Date", date}, {"Cache-Control", "max-age=+30"}}, served.addSecs(30)},
        {"max-age=0 before Expires", {{"Date", date}, {"Cache-Control", "max-age=0"}, {"Expires", later}}, std::nullopt},
        {"max-age=-5 before Expires", {{"Date", date}, {"Cache-Control", "max-age=-5"}, {"Expires", later}}, std::nullopt},
        {"max-age=abc falls to Expires", {{"Date", date}, {"Cache-Control", "max-age=abc"}, {"Expires", later}}, now.addSecs(300)},
        {"empty max-age falls to Expires", {{"Date", date}, {"Cache-Control", "max-age="}, {"Expires", later}}, now.addSecs(300)},
        {"the first max-age counts", {{"Date", date}, {"Cache-Control", "max-age=abc, max-age=60"}}, std::nullopt},
        {"huge max-age", {{"Date", date}, {"Cache-Control", "max-age=99999999999999999999"}},
         served.addSecs(std::numeric_limits<int>::max())},
        {"s-maxage is not max-age", {{"Date", date}, {"Cache-Control", "s-maxage=60"}}, std::nullopt},
        {"Expires after Date", {{"Date", date}, {"Expires", later}}, now.addSecs(300)},
        {"Expires without Date", {{"Expires", httpDate(now.addSecs(90))}}, now.addSecs(90)},
        {"Expires in another zone", {{"Date", date}, {"Expires", "Sun, 01 Jun 2025 04:55:00 PDT"}}, now.addSecs(300)},
        {"Expires at Date", {{"Date", date}, {"Expires", date}}, std::nullopt},
        {"Expires before Date", {{"Date", date}, {"Expires", httpDate(served.addSecs(-5))}}, std::nullopt},
        {"unreadable Expires", {{"Date", date}, {"Expires", "0"}}, std::nullopt},
        {"no-store", {{"Cache-Control", "no-store, max-age=60"}}, std::nullopt},
        {"Pragma no-cache", {{"Pragma", "no-cache"}, {"Cache-Control", "max-age=60"}}, std::nullopt},
        {"nothing", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        // A response built by hand: isHTTP must be set, otherwise the headers are ignored as the
        // last check shows.
        platform::URLResponse response;
        response.isHTTP = true;
        for (const auto& [field, value] : c.headers)
            response.allHeaderFields.insert(QString::fromStdString(field), QString::fromStdString(value));
        EXPECT_EQ(vod_expirationDate(response), c.expiry) << c.name;
    }
    platform::URLResponse notHttp;
    notHttp.allHeaderFields.insert(QStringLiteral("Cache-Control"), QStringLiteral("max-age=60"));
    // isHTTP left false gives no expiry despite max-age=60.
    EXPECT_FALSE(vod_expirationDate(notHttp));
    platform::Clock::setShared(nullptr);
}

} // namespace
