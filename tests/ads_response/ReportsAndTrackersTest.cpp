/*
 * Tests for the bad-ad report, the click trackers, the URL stash and the search request
 * parameters. ReportServer runs a loopback server with three routes: a report endpoint that
 * records each body and content type under a mutex, a 307 redirect to that endpoint, and a ping
 * counter. SetUp points the report URL setting at the server and clears the user-defaults path, so
 * each test starts from the configured URL. Reports and pings arrive on the server's thread, so
 * tests poll with waitUntil before reading them.
 */
#include "tests/common/LoopbackServer.h"
#include "tests/common/TestSupport.h"

#include "ads/core/VODAdURLStash.h"
#include "ads/core/VODBadAdUtil.h"
#include "ads/core/VODClickTrackerCollection.h"
#include "ads/core/VODRequest.h"
#include "ads/core/VODSearchRequest.h"

#include "platform/foundation/Config.h"
#include "platform/foundation/UserDefaults.h"

#include <gtest/gtest.h>

#include <QThread>
#include <QWidget>

#include <mutex>

namespace {

using testsupport::LoopbackServer;
using testsupport::kPlainType;

class ReportServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        // This handler runs on the server thread, so the vectors are touched only under m_, and
        // bodies() hands back a copy.
        server_.server().Post("/s/reportAd", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard<std::mutex> l(m_);
            bodies_.push_back(req.body);
            types_.push_back(req.get_header_value("Content-Type"));
            res.set_content("thanks", kPlainType);
        });
        server_.server().Post("/moved", [](const httplib::Request&, httplib::Response& res) {
            // A 307 keeps the method and body across the redirect, so the report still arrives as
            // a POST.
            res.set_redirect("/s/reportAd", 307);
        });
        server_.server().Get("/ping", [this](const httplib::Request&, httplib::Response& res) {
            ++pings_;
            res.set_content("", kPlainType);
        });
        server_.start();
        platform::Config::setOverride(VODBadAdUtil::kReportURLSetting, server_.url("/s/reportAd").toString());
        // A path left in the user defaults would take precedence over the override just set.
        platform::UserDefaults::standard().removeObjectForKey("bad_ad_report_path");
    }
    void TearDown() override
    {
        // The handlers write the members below: none may run once they go.
        server_.stop();
        platform::Config::clearOverrides();
        platform::UserDefaults::standard().removeObjectForKey("bad_ad_report_path");
    }
    std::vector<std::string> bodies()
    {
        std::lock_guard<std::mutex> l(m_);
        return bodies_;
    }

    LoopbackServer server_;
    std::mutex m_;
    std::vector<std::string> bodies_, types_;
    // Atomic because the ping handler increments it on the server thread.
    std::atomic<int> pings_{0};
};

TEST_F(ReportServer, BadAdReportArrivesAsJson)
{
    // Quotes inside the debug header must come out escaped in the JSON body.
    VODBadAdUtil::sharedInstance().reportBadAd(QStringLiteral("creative 42 \"broken\""));
    ASSERT_TRUE(testsupport::waitUntil([&] { return bodies().size() == 1; }));
    EXPECT_EQ(bodies().at(0), "{\"debugHeader\":\"creative 42 \\\"broken\\\"\"}");
    std::lock_guard<std::mutex> l(m_);
    EXPECT_EQ(types_.at(0), "application/json");
}

TEST_F(ReportServer, NoDebugHeaderSendsNullAndTwoReportsBothGoOut)
{
    VODBadAdUtil& util = VODBadAdUtil::sharedInstance();
    // A missing header is sent as JSON null. Each report gets a new connection, and both reports
    // must still complete after the second replaces the first.
    util.reportBadAd(std::nullopt);
    VODURLConnection* first = util.connection();
    util.reportBadAd(QStringLiteral("second"));
    EXPECT_NE(util.connection(), first);
    ASSERT_TRUE(testsupport::waitUntil([&] { return bodies().size() == 2; }));
    std::vector<std::string> got = bodies();
    // Sorted because the two reports may arrive in either order.
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"{\"debugHeader\":\"second\"}", "{\"debugHeader\":null}"}));
    // The detached connections are counted until they finish, and the count returns to 0 once they
    // do.
    ASSERT_TRUE(testsupport::waitUntil([&] { return util.detachedConnectionCount() == 0; }));
}

TEST_F(ReportServer, ReportPathFromTheUserDefaultsFollowsRedirects)
{
    // The user-defaults path wins when it is non-empty. Otherwise the config override applies, and
    // without either, kDefaultReportURL.
    EXPECT_EQ(VODBadAdUtil::badAdURL(), server_.url("/s/reportAd"));
    platform::UserDefaults::standard().setObject("bad_ad_report_path", server_.url("/moved").toString());
    EXPECT_EQ(VODBadAdUtil::badAdURL(), server_.url("/moved"));
    VODBadAdUtil::sharedInstance().reportBadAd(QStringLiteral("via redirect"));
    ASSERT_TRUE(testsupport::waitUntil([&] { return bodies().size() == 1; }));
    EXPECT_EQ(bodies().at(0), "{\"debugHeader\":\"via redirect\"}");
    platform::UserDefaults::standard().setObject("bad_ad_report_path", "");
    EXPECT_EQ(VODBadAdUtil::badAdURL(), server_.url("/s/reportAd"));
    platform::Config::clearOverrides();
    EXPECT_EQ(VODBadAdUtil::badAdURL(), QUrl(VODBadAdUtil::kDefaultReportURL));
}

TEST_F(ReportServer, TrackersStayUntilTheirReportThenGo)
{
    VODClickTrackerCollection collection;
    // Of the four entries, only the QUrl and the URL string become trackers; the integer and
    // "::bad url" are dropped, giving 2. Each tracker leaves the collection once its ping has been
    // answered.
    collection.trackURLs({server_.url("/ping?a=1"), server_.url("/ping?b=2").toString(), 42, QString("::bad url")}, false);
    EXPECT_EQ(collection.trackerCount(), 2u);
    ASSERT_TRUE(testsupport::waitUntil([&] { return pings_ == 2 && collection.trackerCount() == 0; }));
    // A tracker that never reports stays.
    collection.trackURL(QUrl("http://127.0.0.1:1/unreachable-but-slow"), false);
    // Cleanup straight after starting keeps a tracker whose request has not finished.
    collection.cleanupTrackers();
    EXPECT_EQ(collection.trackerCount(), 1u);
}

TEST(URLStash, CanonicalFormsAndWeakViews)
{
    VODAdURLStash::removeAll();
    EXPECT_FALSE(VODAdURLStash::hasStashedURLs());
    // With no port given, the canonical form drops the fragment and the trailing slash and writes
    // port 80, even for https. With an explicit port, the path keeps its trailing slash.
    EXPECT_EQ(VODAdURLStash::canonicalURLForURL(QUrl("http://ads.example/page/#top")),
              QUrl("http://ads.example:80/page"));
    EXPECT_EQ(VODAdURLStash::canonicalURLForURL(QUrl("https://ads.example/p")), QUrl("https://ads.example:80/p"));
    EXPECT_EQ(VODAdURLStash::canonicalURLForURL(QUrl("http://ads.example:8080/p/")), QUrl("http://ads.example:8080/p/"));

    auto* view = new QWidget;
    VODAdURLStash::add(QUrl("http://ads.example/page/"), view);
    EXPECT_TRUE(VODAdURLStash::hasStashedURLs());
    // Lookups are canonicalised too, so an explicit :80 or a fragment still finds the view, while
    // port 8080 is a different key.
    EXPECT_EQ(VODAdURLStash::viewForURL(QUrl("http://ads.example:80/page")), view);
    EXPECT_EQ(VODAdURLStash::viewForURL(QUrl("http://ads.example/page#x")), view);
    EXPECT_EQ(VODAdURLStash::viewForURL(QUrl("http://ads.example:8080/page")), nullptr);

    auto* other = new QWidget;
    VODAdURLStash::add(QUrl("http://ads.example:8080/p"), other);
    EXPECT_EQ(VODAdURLStash::viewForURL(QUrl("http://ads.example:8080/p")), other);
    EXPECT_EQ(VODAdURLStash::viewForURL(QUrl("http://ads.example/p")), nullptr);

    // A lookup from another thread is resolved on the main thread.
    QPointer<QObject> fromThread;
    std::atomic<bool> done{false};
    QThread* t = QThread::create([&] {
        fromThread = VODAdURLStash::viewForURL(QUrl("http://ads.example/page"));
        done = true;
    });
    t->start();
    ASSERT_TRUE(testsupport::waitUntil([&] { return done.load(); }));
    // The thread is joined only after done is seen, so the lookup has returned before the thread
    // is deleted.
    t->wait();
    delete t;
    EXPECT_EQ(fromThread, view);

    delete view; // gone without removing itself: never handed out again
    EXPECT_EQ(VODAdURLStash::viewForURL(QUrl("http://ads.example/page")), nullptr);
    // Removal also takes URLs in their written form.
    VODAdURLStash::remove(QUrl("http://ads.example/page"));
    VODAdURLStash::remove(QUrl("http://ads.example:8080/p"));
    EXPECT_FALSE(VODAdURLStash::hasStashedURLs());
    delete other;
}

TEST(SearchRequest, ParametersFromProperties)
{
    auto s = VODSearchRequest::create();
    s->query = "coffee";
    // A query alone still yields the defaults for headersize, bthick, btype and callbuttoncolor.
    EXPECT_EQ(s->parameters(), (QVariantMap{{"q", "coffee"}, {"headersize", "0"}, {"bthick", "0"},
                                            {"btype", "none"}, {"callbuttoncolor", "light"}}));
    s->setBackgroundGradientFrom(QColor(255, 0, 0), QColor(0, 0, 255));
    // A solid background set after a gradient replaces it, so bgcolor is present and gradientfrom
    // is absent.
    s->setBackgroundSolid(QColor(0x12, 0x34, 0x56));
    s->headerColor = QColor(128, 128, 128);
    s->anchorTextColor = QColor::fromHsv(120, 255, 255); // another colour space: left out
    s->borderType = kVODSearchBorderTypeDotted;
    // A value of 7 removes the callbuttoncolor key entirely, though the default writes it as
    // light.
    s->callButtonColor = 7;
    s->fontFamily = "Sans";
    s->headerTextSize = 14;
    const QVariantMap p = s->parameters();
    EXPECT_EQ(p.value("bgcolor"), "#123456");
    EXPECT_FALSE(p.contains("gradientfrom"));
    EXPECT_EQ(p.value("hcolor"), "#808080");
    EXPECT_FALSE(p.contains("acolor"));
    EXPECT_EQ(p.value("btype"), "dotted");
    EXPECT_FALSE(p.contains("callbuttoncolor"));
    EXPECT_EQ(p.value("font"), "Sans");
    EXPECT_EQ(p.value("headersize"), "14");
    // A gradient whose end colour is invalid is ignored, and the solid bgcolor remains.
    s->setBackgroundGradientFrom(QColor(255, 0, 0), QColor());
    EXPECT_EQ(s->parameters().value("bgcolor"), "#123456");
    // The parameters also reach the wrapped request's network extras.
    EXPECT_EQ(s->request()->networkExtrasAdditionalParameters()->value("q"), "coffee");
}

} // namespace
