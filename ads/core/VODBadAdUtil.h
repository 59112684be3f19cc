#pragma once
#include "ads/core/VODURLConnection.h"

#include <QByteArray>
#include <QUrl>

#include <memory>
#include <optional>

// Sends a user's "bad ad" report (the ad's debug dialog text) to the report
// endpoint as {"debugHeader": text} and ignores the answer.
class VODBadAdUtil : public VODURLConnectionDelegate {
public:
    // Setting that holds the built-in report endpoint.
    static inline const char* const kReportURLSetting = "ads.bad_ad_report_url";
    static inline const char* const kDefaultReportURL = "https://razav.dudidi.com/s/reportAd";

    static VODBadAdUtil& sharedInstance();
    ~VODBadAdUtil() override;

    void reportBadAd(const std::optional<QString>& debugHeader);
    static QByteArray jsonData(const std::optional<QString>& debugHeader);
    // "bad_ad_report_path" from the user defaults when set, else the
    // built-in endpoint.
    static QUrl badAdURL();
    VODURLConnection* connection() const { return connection_.get(); }
    std::size_t detachedConnectionCount() const { return detached_.size(); }

    // VODURLConnectionDelegate: follow redirects, never cache, ignore the rest.
    std::optional<platform::Error> connectionShouldRedirectToURL(VODURLConnection&, const QUrl&) override
    {
        return std::nullopt;
    }
    void connectionLoadDidReceiveRedirectResponse(VODURLConnection&, const platform::URLResponse&) override {}
    bool connectionLoadShouldUseCachedResponse(VODURLConnection&, const platform::URLResponse&) override { return false; }
    void connectionLoadDidReceiveCachedResponse(VODURLConnection&, const platform::URLResponse&) override {}
    void connectionLoadDidFinish(VODURLConnection&, const std::optional<QString>&, const QUrl&) override;
    void connectionLoadDidFail(VODURLConnection&, const std::optional<platform::Error>&, int) override;

private:
    void dropFinished(VODURLConnection& connection);

    std::unique_ptr<VODURLConnection> connection_;
    // Earlier reports still on their way: kept alive, no longer referenced
    // as the current one.
    std::vector<std::unique_ptr<VODURLConnection>> detached_;
};
