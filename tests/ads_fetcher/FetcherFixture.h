/*
 * Shared fixture for the fetcher tests: a loopback server, a delegate that records reports, one
 * request and one fetcher per test. Tests register routes with serve, build ads with adWithURL,
 * start a fetch with fetch, and call recorder_.waitForReport before checking the recorder's
 * counts, stored ad or error. SetUp clears the connection cache and the two fetcher defaults keys,
 * so cache entries and stored preferences from one test never reach the next.
 */
#pragma once
#include "tests/common/LoopbackServer.h"
#include "tests/common/TestSupport.h"

#include "ads/core/VODAd.h"
#include "ads/core/VODAdFetcher.h"
#include "ads/core/VODRequest.h"
#include "ads/core/VODRequestError.h"
#include "ads/core/VODTiming.h"
#include "ads/core/VODURLConnection.h"

#include "platform/foundation/UserDefaults.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

// Records what a fetcher reports and where.
struct FetchRecorder : VODAdFetcherDelegate {
    int fetched = 0;
    int failed = 0;
    bool reportedOffMainThread = false;
    // ad and error hold the most recently reported value; the two counters show how many reports
    // of each kind came in.
    std::shared_ptr<VODAd> ad;
    std::optional<platform::Error> error;
    // Runs after the count and value are stored. Tests use it to act inside the delegate call, for
    // example by destroying the fetcher.
    std::function<void()> onReport;

    void adFetcherDidFetchAd(VODAdFetcher&, const std::shared_ptr<VODAd>& a) override
    {
        ++fetched;
        ad = a;
        reported();
    }
    void adFetcherDidFailToFetchAdWithError(VODAdFetcher&, const platform::Error& e) override
    {
        ++failed;
        error = e;
        reported();
    }
    int reports() const { return fetched + failed; }

    // Waits for the first report, then until nothing is left that could
    // send a second one.
    void waitForReport()
    {
        ASSERT_TRUE(testsupport::waitUntil([this] { return reports() > 0; }));
        ASSERT_TRUE(testsupport::waitUntilQuiet());
    }

private:
    void reported()
    {
        // Compares the calling thread with the thread that owns the application object, which the
        // tests treat as the main thread.
        if (QThread::currentThread() != QCoreApplication::instance()->thread())
            reportedOffMainThread = true;
        if (onReport)
            onReport();
    }
};

class FetcherTest : public ::testing::Test {
public:
    using Headers = std::multimap<std::string, std::string>;

protected:
    void SetUp() override
    {
        VODURLConnection::clearCache();
        platform::UserDefaults::standard().removeObjectForKey(VODAdFetcher::kUseHTTPSDefaultsKey);
        platform::UserDefaults::standard().removeObjectForKey(VODAdFetcher::kApplicationTimeoutDefaultsKey);
    }

    // A route answering with the status, headers, body and content type.
    void serve(const std::string& path, int status, const Headers& headers, const std::string& body,
               const std::string& contentType = "text/html")
    {
        // The lambda captures by copy because the route outlives this call and its arguments.
        server_.server().Get(path, [=](const httplib::Request&, httplib::Response& res) {
            res.status = status;
            for (const auto& [name, value] : headers)
                res.set_header(name, value);
            res.set_content(body, contentType);
        });
    }

    static std::shared_ptr<VODAd> adWithURL(const QUrl& url)
    {
        auto ad = std::make_shared<VODAd>();
        ad->setAdURL(url);
        return ad;
    }

    // Starts a fetch of the ad; the fetch's own result is checked.
    void fetch(const std::shared_ptr<VODAd>& ad, const std::optional<QVariantMap>& headers = std::nullopt)
    {
        platform::Error error;
        ASSERT_TRUE(fetcher_->fetchRemainingContentForAd(ad, headers, &recorder_, request_, &error))
            << error.description().toStdString();
    }

    static int statusOf(const platform::Error& error)
    {
        const QString text = error.userInfo.value(VODRequestError::HttpStatusKey).toString();
        // Takes the third space-separated word of the status text and drops its last character.
        // For example, a text whose third word is "404," gives 404. A missing or empty text gives
        // -1.
        return text.isEmpty() ? -1 : text.section(u' ', 2, 2).chopped(1).toInt();
    }

    testsupport::LoopbackServer server_;
    FetchRecorder recorder_;
    std::shared_ptr<VODRequest> request_ = VODRequest::request();
    // Declared last, so it is destroyed first, before the recorder_ it reports to and the server
    // it fetched from.
    std::unique_ptr<VODAdFetcher> fetcher_ = std::make_unique<VODAdFetcher>();
};
