// A mediated banner end to end in the real web engine: the test ad
// server's core page answers with an ad URL whose response is a mediation
// configuration; its first network is a test adapter that finds no ad, its
// second the HTML adapter with a coloured creative rendered in a real web
// view. Variants: the creative passes back, and a silent network times out.
#include "tests/ads_mediation/MediationFixture.h"
#include "tests/ads_slot_web/WebRoadFixture.h"
#include "tests/ads_web/WebTestSupport.h"

#include "ads/core/NSTimer+VODWeakTargetAdditions.h"
#include "ads/core/VODBannerView.h"
#include "ads/mediation/VODMAdapterHTML.h"

#include "platform/ui/ViewController.h"

#include <QImage>
#include <QWidget>

using namespace webroad;

namespace {

using mediationtest::ScriptedAdapter;

constexpr const char* kUnit = "mediated-banner";

// A page whose whole area is one colour.
const QString kGreenCreative = QStringLiteral("<html><body style='margin:0;background:#00a000'>ad</body></html>");

struct BannerLog : VODBannerViewDelegate {
    int received = 0;
    QList<int> failures;
    void adViewDidReceiveAd(VODBannerView&) override { ++received; }
    void adViewDidFailToReceiveAdWithError(VODBannerView&, const platform::Error& e) override { failures << e.code; }
    int reports() const { return received + int(failures.size()); }
};

// The share of the image's pixels that are the colour, give or take a
// little for the engine's colour handling.
double shareOf(const QImage& image, const QColor& colour)
{
    if (image.isNull())
        return 0;
    const QImage pixels = image.convertToFormat(QImage::Format_RGB32);
    qint64 matching = 0;
    for (int y = 0; y < pixels.height(); ++y)
        for (int x = 0; x < pixels.width(); ++x) {
            const QColor c = pixels.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) < 8 && std::abs(c.green() - colour.green()) < 8 &&
                std::abs(c.blue() - colour.blue()) < 8)
                ++matching;
        }
    return double(matching) / (double(pixels.width()) * pixels.height());
}

class MediationRoad : public ::testing::Test, protected SDKOnTestServer {
protected:
    void SetUp() override
    {
        emptyWebViewCache();
        ScriptedAdapter::registerTestAdapters();
        platform::Config::setOverride(QStringLiteral("mediation_ping_host"), server.hostAndPort());
        platform::Config::setOverride(QStringLiteral("mediation_html_host"), server.hostAndPort());
        window = std::make_unique<QWidget>();
        window->resize(320, 480);
        banner = VODBannerView::initWithAdSize(kVODAdSizeBanner, QPointF(0, 430), window.get());
        banner->setRootViewController(&root);
        banner->setAdUnitID(QString::fromLatin1(kUnit));
        banner->setDelegate(&events);
        window->show();
        server.answerWithAd(QString::fromLatin1(kUnit), "mediation");
    }
    void TearDown() override
    {
        window.reset();
        testsupport::flushEvents();
        ScriptedAdapter::unregisterTestAdapters();
        emptyWebViewCache();
    }

    // The ad server answers the ad URL with this mediation configuration.
    void serveConfiguration(const QVariantList& networks, int timeoutMillis = 10000)
    {
        const QVariantMap config{{"ad_type", "banner"},
                                 {"qdata", "q-42"},
                                 {"settings", QVariantMap{{"ad_network_timeout_millis", timeoutMillis}}},
                                 {"ad_networks", networks}};
        AdServer::Ad ad;
        ad.body = mediationtest::json(config).toStdString();
        ad.contentType = "application/json";
        ad.headers.emplace("X-Vure-Mediation", "true");
        server.setAd("mediation", ad);
    }
    QVariantMap htmlNetwork(const QString& html) const
    {
        return QVariantMap{{"id", "net-html"},
                           {"allocation_id", "alloc-7"},
                           {"adapters", QVariantList{"VODMAdapterHTML"}},
                           {"data", QVariantMap{{"vxtym_html", html},
                                                {"vxtym_passback_url", server.url("/other/passback/html")}}}};
    }

    std::unique_ptr<QWidget> window;
    VODBannerView* banner = nullptr;
    platform::ViewController root;
    BannerLog events;
};

TEST_F(MediationRoad, AFailingNetworkThenTheHTMLCreativeIsShownOnce)
{
    serveConfiguration({mediationtest::scripted("net-none", "no-ad-later"), htmlNetwork(kGreenCreative)});
    banner->loadRequest(VODRequest::request());
    ASSERT_TRUE(testsupport::waitUntil([&] { return events.reports() == 1; }, kDeadline));
    EXPECT_EQ(events.received, 1);
    EXPECT_EQ(banner->adNetworkClassName(), "VODMAdapterHTML");

    ASSERT_TRUE(testsupport::waitUntil([&] { return server.pings("imp").size() == 1; }, kDeadline));
    auto ping = server.pings("imp").front();
    EXPECT_EQ(ping["aec"], "1,0");
    EXPECT_EQ(ping["ad_network_id"], "net-html");
    EXPECT_EQ(ping["qdata"], "q-42");
    EXPECT_EQ(ping["ad_loc"], kUnit);
    EXPECT_EQ(QString::fromStdString(ping["adt"]).split(',').size(), 2);

    // The creative's own web view is the banner's ad, showing its colour.
    auto* shown = qobject_cast<platform::WebView*>(banner->mediatedAdView());
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->parentWidget(), banner);
    EXPECT_TRUE(shown->isVisible());
    EXPECT_TRUE(testsupport::waitUntil([&] { return shareOf(banner->grab().toImage(), QColor(0, 160, 0)) > 0.9; },
                                       kDeadline));
    EXPECT_TRUE(nothingMoreWithin([&] { return events.reports() > 1 || server.pings("imp").size() > 1; }, 1000));
    EXPECT_TRUE(server.pings("nofill").empty());
}

TEST_F(MediationRoad, ACreativeThatPassesBackIsNoAd)
{
    // To the configured passback (another query, no matter), or to any
    // "passback:" address.
    const QString targets[] = {server.url("/other/passback/html?from=creative"), QStringLiteral("passback://none")};
    size_t noFills = 0;
    for (const QString& target : targets) {
        SCOPED_TRACE(target.toStdString());
        const QString passingBack =
            QStringLiteral("<html><body style='margin:0'><script>setTimeout(function () { location.href = '%1'; }, "
                           "50);</script></body></html>")
                .arg(target);
        serveConfiguration({mediationtest::scripted("net-none", "no-ad-later"), htmlNetwork(passingBack)});
        events = BannerLog();
        banner->loadRequest(VODRequest::request());
        ASSERT_TRUE(testsupport::waitUntil([&] { return events.reports() == 1; }, kDeadline));
        EXPECT_EQ(events.failures, QList<int>{kVODErrorMediationNoFill});
        ASSERT_TRUE(testsupport::waitUntil([&] { return server.pings("nofill").size() == noFills + 1; }, kDeadline));
        auto ping = server.pings("nofill").back();
        ++noFills;
        EXPECT_EQ(ping["aec"], "1,1");
        EXPECT_EQ(ping["qdata"], "q-42");
        EXPECT_TRUE(nothingMoreWithin([&] { return events.reports() > 1; }, 1000));
    }
    // The passback was refused, never loaded; nothing was shown.
    EXPECT_TRUE(server.pings("other/passback/html").empty());
    EXPECT_TRUE(server.pings("imp").empty());
}

TEST_F(MediationRoad, ASilentNetworkTimesOutAndTheNextIsAsked)
{
    // One time-out serves every network, the HTML one too, whose page a busy
    // machine may take seconds to render: it is generous, and the silent
    // network's runs out when the test fires it.
    serveConfiguration({mediationtest::scripted("net-silent", "silent"), htmlNetwork(kGreenCreative)},
                       kRequestTimeoutSeconds * 1000);
    banner->loadRequest(VODRequest::request());
    std::shared_ptr<VODTimer> timeout;
    ASSERT_TRUE(testsupport::waitUntil([&] {
        VODMToVODGlue* glue = banner->slot()->adMediationGlue();
        timeout = glue && glue->mediationManager() && ScriptedAdapter::forNetwork(QStringLiteral("net-silent"))
                      ? glue->mediationManager()->adNetworkTimeoutTimer()
                      : nullptr;
        return timeout != nullptr;
    }, kDeadline)) << "the silent network is asked";
    EXPECT_EQ(timeout->timeInterval(), kRequestTimeoutSeconds);
    timeout->fire();

    ASSERT_TRUE(testsupport::waitUntil([&] { return events.reports() == 1; }, kDeadline));
    EXPECT_EQ(events.received, 1);
    ASSERT_TRUE(testsupport::waitUntil([&] { return server.pings("imp").size() == 1; }, kDeadline));
    auto ping = server.pings("imp").front();
    EXPECT_EQ(ping["aec"], "3,0");
    EXPECT_EQ(ping["ad_network_id"], "net-html");
    EXPECT_EQ(banner->adNetworkClassName(), "VODMAdapterHTML");
}

} // namespace
