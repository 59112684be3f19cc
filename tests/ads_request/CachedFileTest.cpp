/*
 * Tests VODCachedFile downloads and VODClickTracker pings against a local LoopbackServer. The
 * fixture registers the routes: a script that sends Last-Modified and answers 304 to a matching
 * If-Modified-Since, an HTTP redirect to it, a redirect to a non-web scheme, a 404, a response
 * that breaks off, and a plain ping. Recorder and TrackerRecorder count delegate callbacks, and
 * paths() and ifModifiedSince() read the server's request log in order. Tests wait on the
 * recorders and then on waitUntilQuiet, so any late extra callback would still be counted.
 */
#include "AdsRequestFixture.h"

#include "ads/core/VODCachedFile.h"
#include "ads/core/VODClickTracker.h"

#include "platform/foundation/Application.h"
#include "platform/foundation/Paths.h"

#include "tests/common/LoopbackServer.h"
#include "tests/common/TestSupport.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace {

using testsupport::LoopbackServer;

struct Recorder : VODCachedFileDelegate {
    int ended = 0;
    int failed = 0;
    std::optional<platform::Error> lastError;
    void cachedFileDownloadDidEnd(VODCachedFile&) override { ++ended; }
    void cachedFileDownloadDidFail(VODCachedFile&, const std::optional<platform::Error>& e) override
    {
        ++failed;
        lastError = e;
    }
    // True after the first end or failure; tests then check the counts to see it was exactly one.
    bool done() const { return ended + failed > 0; }
};

struct TrackerRecorder : VODClickTrackerDelegate {
    std::vector<QUrl> redirects;
    int failures = 0;
    void trackerDidRedirect(VODClickTracker&, const QUrl& url) override { redirects.push_back(url); }
    void trackerDidFailWithError(VODClickTracker&, const std::optional<platform::Error>&) override { ++failures; }
};

// Sent as Last-Modified and expected back unchanged as If-Modified-Since, because the handler
// compares the strings exactly.
const char* kLastModified = "Wed, 21 Oct 2015 07:28:00 GMT";

class CachedFileTest : public AdsRequestTest {
protected:
    void SetUp() override
    {
        AdsRequestTest::SetUp();
        peer.server().Get("/script.js", [](const httplib::Request& req, httplib::Response& res) {
            // Any other value, or no header, gets the full 200 response.
            if (req.get_header_value("If-Modified-Since") == kLastModified) {
                res.status = 304;
                return;
            }
            res.set_header("Last-Modified", kLastModified);
            res.set_content("var toolbar = 1;", "application/javascript");
        });
        peer.server().Get("/moved", [this](const httplib::Request&, httplib::Response& res) {
            res.set_redirect(peer.url("/script.js").toString().toStdString());
        });
        peer.server().Get("/to-store", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("itms-apps://itunes.example/app/id1");
        });
        peer.server().Get("/missing", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
        peer.server().Get("/drop", [](const httplib::Request&, httplib::Response& res) {
            // Promises more than it sends, then the connection goes.
            res.set_content_provider(1000, "text/plain", [](size_t, size_t, httplib::DataSink& sink) {
                // Announces 1000 bytes, writes only the 7 of "partial", and returns false to end
                // the provider, so the client gets a short body.
                sink.write("partial", 7);
                return false;
            });
        });
        peer.server().Get("/ping", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
        // Started only after every route is registered.
        peer.start();
    }

    // The paths asked for, and each request's If-Modified-Since, in order.
    std::vector<std::string> paths() const
    {
        std::vector<std::string> out;
        for (const auto& r : peer.requests())
            out.push_back(r.path);
        return out;
    }
    std::vector<std::string> ifModifiedSince() const
    {
        std::vector<std::string> out;
        for (const auto& r : peer.requests())
            out.push_back(r.header("If-Modified-Since"));
        return out;
    }

    LoopbackServer peer;
};

} // namespace

TEST_F(CachedFileTest, DownloadsThenRevalidatesWithNotModified)
{
    Recorder recorder;
    VODCachedFile file(peer.url("/script.js"));
    file.setDelegate(&recorder);
    file.validate();
    // The second validate while the first is in flight sends no request, so ended stays 1 and only
    // two requests appear in total.
    file.validate(); // already fetching: nothing new
    ASSERT_TRUE(testsupport::waitUntil([&] { return recorder.done(); }));
    EXPECT_EQ(recorder.ended, 1);
    EXPECT_EQ(file.contentAsString(), "var toolbar = 1;");
    EXPECT_EQ(file.HTTPStatusCode(), 200);
    EXPECT_EQ(file.fileModificationDate(), kLastModified);
    EXPECT_TRUE(file.filePath().startsWith(platform::Paths::cachesDirectory() + "/127.0.0.1/"));

    // Revalidation sends the stored date; the 304 keeps the cached content and still reports an
    // end rather than a failure.
    file.validate();
    ASSERT_TRUE(testsupport::waitUntil([&] { return recorder.ended == 2; }));
    EXPECT_EQ(file.HTTPStatusCode(), 304);
    EXPECT_EQ(file.contentAsString(), "var toolbar = 1;");
    const auto ims = ifModifiedSince();
    ASSERT_EQ(ims.size(), 2u);
    EXPECT_EQ(ims[0], "");
    EXPECT_EQ(ims[1], kLastModified);
    EXPECT_EQ(recorder.failed, 0);
}

TEST_F(CachedFileTest, FollowsHttpRedirectsAndRefusesOtherSchemes)
{
    Recorder recorder;
    VODCachedFile file(peer.url("/moved"));
    file.setDelegate(&recorder);
    file.validate();
    ASSERT_TRUE(testsupport::waitUntil([&] { return recorder.done(); }));
    EXPECT_EQ(recorder.ended, 1);
    // HTTPDestinationURL is the final URL after the redirect, not the one requested.
    EXPECT_EQ(file.HTTPDestinationURL(), peer.url("/script.js"));
    EXPECT_EQ(file.contentAsString(), "var toolbar = 1;");

    Recorder refused;
    VODCachedFile store(peer.url("/to-store"));
    store.setDelegate(&refused);
    // The redirect to an itms-apps URL is not followed: one failure, no end, nothing stored.
    store.validate();
    ASSERT_TRUE(testsupport::waitUntil([&] { return refused.done(); }));
    ASSERT_TRUE(testsupport::waitUntilQuiet());
    EXPECT_EQ(refused.failed, 1);
    EXPECT_EQ(refused.ended, 0);
    EXPECT_FALSE(store.fileExists());
}

TEST_F(CachedFileTest, NotFoundAndDroppedConnectionFailOnce)
{
    // Both the 404 and the broken-off body fail exactly once and leave no file.
    for (const char* path : {"/missing", "/drop"}) {
        Recorder recorder;
        VODCachedFile file(peer.url(path));
        file.setDelegate(&recorder);
        file.validate();
        ASSERT_TRUE(testsupport::waitUntil([&] { return recorder.done(); })) << path;
        ASSERT_TRUE(testsupport::waitUntilQuiet()) << path;
        EXPECT_EQ(recorder.failed, 1) << path;
        EXPECT_EQ(recorder.ended, 0) << path;
        EXPECT_FALSE(file.fileExists()) << path;
    }
}

TEST_F(CachedFileTest, OnlyWebURLsAreFetchedAndHostsStayInsideTheCache)
{
    Recorder recorder;
    VODCachedFile local(QUrl("file:///etc/passwd"));
    local.setDelegate(&recorder);
    // A file URL fails synchronously, with no wait, and its path lies in the "@local" folder.
    local.validate();
    EXPECT_EQ(recorder.failed, 1);
    EXPECT_TRUE(local.filePath().contains("/@local/"));

    // Names built from these hosts are non-empty, contain no slash and are neither "." nor "..",
    // so the folder is always one level inside the cache directory.
    for (const char* host : {"..", ".", "a/b", ""}) {
        const QString name = VODCachedFile::cacheFolderNameForHost(host);
        EXPECT_FALSE(name.isEmpty());
        EXPECT_FALSE(name.contains('/'));
        EXPECT_NE(name, "..");
        EXPECT_NE(name, ".");
    }
    EXPECT_EQ(VODCachedFile::cacheFolderNameForHost("ads.example.com"), "ads.example.com");
    EXPECT_EQ(VODDateFromHTTPDateString(kLastModified)->toSecsSinceEpoch(), 1445412480);
    // Parsing and formatting give back the same HTTP date string.
    EXPECT_EQ(VODHTTPDateString(*VODDateFromHTTPDateString(kLastModified)), kLastModified);
}

TEST_F(CachedFileTest, ClickPingsReportOnceWithTheirDestination)
{
    TrackerRecorder recorder;
    VODClickTracker plain, store, missing;
    for (VODClickTracker* t : {&plain, &store, &missing}) {
        t->setDelegate(&recorder);
        // Caching is off, so each tracker makes its own request.
        t->setCacheEnabled(false);
    }
    plain.trackURL(peer.url("/ping"));
    store.trackURL(peer.url("/to-store"));
    missing.trackURL(peer.url("/missing"));
    // Each trackURL holds one background task until it finishes: three right after the calls, none
    // at the end.
    EXPECT_EQ(platform::Application::shared().pendingBackgroundTasks(), 3u);
    ASSERT_TRUE(testsupport::waitUntil([&] { return plain.hasTracked() && store.hasTracked() && missing.hasTracked(); }));
    ASSERT_TRUE(testsupport::waitUntilQuiet());
    // The 404 is the only failure; the ping reports its own URL and the store redirect reports the
    // itms-apps destination without following it.
    EXPECT_EQ(recorder.failures, 1);
    ASSERT_EQ(recorder.redirects.size(), 2u);
    EXPECT_TRUE(std::count(recorder.redirects.begin(), recorder.redirects.end(), peer.url("/ping")));
    EXPECT_TRUE(std::count(recorder.redirects.begin(), recorder.redirects.end(), QUrl("itms-apps://itunes.example/app/id1")));
    EXPECT_EQ(platform::Application::shared().pendingBackgroundTasks(), 0u);

    const auto requests = paths();
    for (const char* path : {"/ping", "/to-store", "/missing"})
        EXPECT_TRUE(std::count(requests.begin(), requests.end(), std::string(path))) << path;
}

TEST_F(CachedFileTest, ExpiredBackgroundTimeResetsWithoutReport)
{
    TrackerRecorder recorder;
    VODClickTracker tracker;
    tracker.setDelegate(&recorder);
    tracker.trackURL(peer.url("/ping"));
    // Expiring the background tasks cancels tracking: no callback of either kind, and hasTracked
    // stays false.
    platform::Application::shared().expireBackgroundTasks();
    ASSERT_TRUE(testsupport::waitUntilQuiet());
    EXPECT_FALSE(tracker.hasTracked());
    EXPECT_TRUE(recorder.redirects.empty());
    EXPECT_EQ(recorder.failures, 0);
}
