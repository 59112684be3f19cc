#pragma once
#include "tests/ads_slot/SlotFixture.h"
#include "tests/common/LoopbackServer.h"
#include "tests/common/TestSupport.h"

#include "ads/core/NSTimer+VODWeakTargetAdditions.h"
#include "ads/core/VODMacros.h"
#include "ads/mediation/VODAdLoader.h"
#include "ads/mediation/VODNativeAd.h"
#include "ads/mediation/VODNativeAppInstallAd.h"
#include "ads/mediation/VODNativeContentAd.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QJsonDocument>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace nativetest {

// A PNG of the size.
inline std::string png(const QSize& size, QColor color = Qt::darkGreen)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// Runs the deletions asked for with deleteLater (the test body runs
// outside the application's own loop, where they would otherwise wait).
inline void runDeferredDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

inline QString json(const QVariant& value)
{
    return QString::fromUtf8(QJsonDocument::fromVariant(value).toJson(QJsonDocument::Compact));
}

// Time for the SDK's timers in a test: a timer counts from the moment the
// test says it was armed, and advancing the timeline past its interval
// fires it, as the run loop would have then.
class Timeline {
public:
    void armed(const std::shared_ptr<VODTimer>& timer)
    {
        ASSERT_TRUE(timer);
        timers_.push_back({timer, now_});
    }
    void advance(double seconds)
    {
        now_ += seconds;
        for (const Armed& a : timers_) {
            const std::shared_ptr<VODTimer> t = a.timer.lock();
            if (t && t->isValid() && a.at + t->timeInterval() <= now_ + 1e-9)
                t->fire();
        }
    }
    double now() const { return now_; }

private:
    struct Armed {
        std::weak_ptr<VODTimer> timer;
        double at;
    };
    std::vector<Armed> timers_;
    double now_ = 0;
};

// The loopback peer of the native tests: images and bodies under
// "/img/<name>", impression and click pings under "/ping/<name>", pages
// under "/page/<name>".
class AssetServer {
public:
    struct Answer {
        int status = 200;
        std::string body;
        std::string contentType = "image/png";
        std::shared_ptr<testsupport::Gate> gate;
        std::string location; // a "Location" header when not empty
    };

    AssetServer()
    {
        httplib::Server& s = server_.server();
        s.Get(R"(/(img|page)/([\w.-]+))", [this](const httplib::Request& req, httplib::Response& res) {
            Answer answer;
            {
                std::lock_guard l(mutex_);
                const auto it = answers_.find(req.matches[2]);
                if (it == answers_.end()) {
                    res.status = 404;
                    return;
                }
                answer = it->second;
            }
            if (answer.gate)
                answer.gate->wait();
            res.status = answer.status;
            if (!answer.location.empty())
                res.set_header("Location", answer.location);
            res.set_content(answer.body, answer.contentType);
        });
        s.Get(R"(/ping/([\w.-]+))", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
        server_.start();
    }
    // The handlers read the answers below, and pings and image loads may
    // still arrive while the fixture goes.
    ~AssetServer() { server_.stop(); }

    void set(const std::string& name, const Answer& answer)
    {
        std::lock_guard l(mutex_);
        answers_[name] = answer;
    }
    void set(const std::string& name, int status, const std::string& body, const std::string& contentType,
             std::shared_ptr<testsupport::Gate> gate = nullptr)
    {
        set(name, Answer{status, body, contentType, std::move(gate)});
    }
    void setImage(const std::string& name, const QSize& size) { set(name, 200, png(size), "image/png"); }
    QUrl url(const QString& path) const { return server_.url(path); }
    QString image(const QString& name) const { return url(QStringLiteral("/img/") + name).toString(); }
    QString ping(const QString& name) const { return url(QStringLiteral("/ping/") + name).toString(); }
    // Requests whose handling began (held ones too).
    size_t arrivals() const { return server_.arrivals(); }
    int hits(const std::string& path) const
    {
        int n = 0;
        for (const auto& r : server_.requests())
            n += r.path == path ? 1 : 0;
        return n;
    }

private:
    testsupport::LoopbackServer server_;
    std::mutex mutex_;
    std::map<std::string, Answer> answers_;
};

// The ad objects of the ad server's native JSON.
inline QVariantMap tracking(const QVariantList& impressions = {})
{
    return {{"dudidi_click_tracking_url", "http://click.example.test/c"},
            {"third_party_click_tracking_urls", QVariantList{"http://third.example.test/t"}},
            {"impression_tracking_urls", impressions},
            {"click_actions", QVariantList{}}};
}
inline QVariantMap urlObject(const QString& url) { return {{"url", url}}; }
inline QVariantMap appInstallObject(const QString& icon, const QVariantList& impressions = {})
{
    return {{"type", "native"},
            {"template_id", 2},
            {"tracking_urls_and_actions", tracking(impressions)},
            {"headline", "Sleep better"},
            {"call_to_action", "Install"},
            {"body", "An alarm that wakes gently"},
            {"store", "App Store"},
            {"price", "Free"},
            {"rating", 4.5},
            {"app_icon", urlObject(icon)}};
}
inline QVariantMap contentObject()
{
    return {{"type", "native"},
            {"template_id", 1},
            {"tracking_urls_and_actions", tracking()},
            {"headline", "Night news"},
            {"body", "What the night brought"},
            {"advertiser", "Owl Daily"}};
}
inline QVariantMap configuration(const QVariant& adObject) { return {{"ads", QVariantList{adObject}}}; }

// What an ad's asset loading reported.
struct LoadEvents : VODNativeAdLoadDelegate {
    int finished = 0;
    int failed = 0;
    void nativeAdDidFinishLoadingAssets(VODNativeAd&) override { ++finished; }
    void nativeAdDidFailToLoadRequiredAssets(VODNativeAd&) override { ++failed; }
    int reports() const { return finished + failed; }
};

// A publisher delegate for both formats, or one.
struct LoaderOutcomes {
    std::vector<std::shared_ptr<VODNativeAd>> ads;
    QList<platform::Error> errors;
    int reports() const { return int(ads.size()) + int(errors.size()); }
};
struct BothFormatsDelegate : VODNativeAppInstallAdLoaderDelegate, VODNativeContentAdLoaderDelegate, LoaderOutcomes {
    void adLoaderDidFailToReceiveAdWithError(VODAdLoader&, const platform::Error& e) override { errors << e; }
    void adLoaderDidReceiveNativeAppInstallAd(VODAdLoader&, const std::shared_ptr<VODNativeAppInstallAd>& ad) override
    {
        ads.push_back(ad);
    }
    void adLoaderDidReceiveNativeContentAd(VODAdLoader&, const std::shared_ptr<VODNativeContentAd>& ad) override
    {
        ads.push_back(ad);
    }
};
struct AppInstallOnlyDelegate : VODNativeAppInstallAdLoaderDelegate, LoaderOutcomes {
    void adLoaderDidFailToReceiveAdWithError(VODAdLoader&, const platform::Error& e) override { errors << e; }
    void adLoaderDidReceiveNativeAppInstallAd(VODAdLoader&, const std::shared_ptr<VODNativeAppInstallAd>& ad) override
    {
        ads.push_back(ad);
    }
};

// Fake web views and core page (the slot tests' fixture), the publisher
// log recorded, the support-page default cleared.
class NativeFixture : public slottest::SlotFixture {
protected:
    void SetUp() override
    {
        SlotFixture::SetUp();
        VODMacros::setLogChecker(log);
    }
    void TearDown() override
    {
        VODMacros::setLogChecker(nullptr);
        testsupport::waitUntilQuiet();
        SlotFixture::TearDown();
    }
    std::shared_ptr<adevents::PublisherLog> log = std::make_shared<adevents::PublisherLog>();
};

} // namespace nativetest
