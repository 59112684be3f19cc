// The native road in the real web engine against the test ad server: the
// ad loader's hidden banner asks the core page, loads the creative, and the
// creative sends the ad configuration as an app event; the images come
// from the server, and the ad's clicks run in the creative's page.
#include "tests/ads_slot_web/WebRoadFixture.h"

#include "ads/mediation/VODAdLoader.h"
#include "ads/mediation/VODNativeAppInstallAd.h"

#include "platform/ui/ViewController.h"

#include <QBuffer>
#include <QImage>
#include <QJsonDocument>

using namespace webroad;

namespace {

std::string png(const QSize& size)
{
    QImage image(size, QImage::Format_ARGB32);
    image.fill(Qt::darkBlue);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

struct Publisher : VODNativeAppInstallAdLoaderDelegate {
    std::vector<std::shared_ptr<VODNativeAppInstallAd>> ads;
    QList<platform::Error> errors;
    void adLoaderDidReceiveNativeAppInstallAd(VODAdLoader&, const std::shared_ptr<VODNativeAppInstallAd>& ad) override
    {
        ads.push_back(ad);
    }
    void adLoaderDidFailToReceiveAdWithError(VODAdLoader&, const platform::Error& e) override { errors << e; }
    int reports() const { return int(ads.size()) + int(errors.size()); }
};

class NativeRoad : public ::testing::Test, protected SDKOnTestServer {
protected:
    // A creative that, once loaded, sends the app-install configuration
    // whose icon is at iconPath, and carries out the ad's clicks by
    // reporting them to the server.
    void serveCreative(const QString& iconPath)
    {
        const QVariantMap adObject{
            {"type", "native"},
            {"template_id", 2},
            {"tracking_urls_and_actions",
             QVariantMap{{"dudidi_click_tracking_url", server.url("/other/click")},
                         {"impression_tracking_urls", QVariantList{server.url("/impression/native")}}}},
            {"headline", "Sleep better"},
            {"call_to_action", "Install"},
            {"app_icon", QVariantMap{{"url", server.url(iconPath)}}},
            {"image", QVariantMap{{"url", server.url("/files/image.png")}}}};
        const QByteArray config =
            QJsonDocument::fromVariant(QVariantMap{{"ads", QVariantList{adObject}}}).toJson(QJsonDocument::Compact);
        AdServer::Ad creative;
        creative.body = R"(<html><body><p>native</p><script>
window.dudidi = { vure: { nativeAds: { handleClick: function (click) {
  var r = new XMLHttpRequest();
  r.open('POST', '/vads/record/click', true);
  r.setRequestHeader('Content-Type', 'application/json');
  r.send(JSON.stringify(click));
} } } };
var configuration = )" + config.toStdString() + R"(;
window.addEventListener('load', function () {
  setTimeout(function () {
    location.href = 'vmsg://ad/appEvent?name=native_ad_content&info=' +
        encodeURIComponent(JSON.stringify(configuration));
  }, 0);
});
</script></body></html>)";
        server.setAd("native-creative", creative);
        server.answerWithAd("native-unit", "native-creative");
        server.setFile("icon.png", png(QSize(48, 48)), "image/png");
        server.setFile("image.png", png(QSize(320, 180)), "image/png");
    }

    // Loads one ad and waits for the one outcome.
    void load()
    {
        loader = VODAdLoader::initWithAdUnitID("native-unit", &root, {kVODAdLoaderAdTypeNativeAppInstall});
        ASSERT_TRUE(loader);
        loader->setDelegate(&publisher);
        ASSERT_EQ(loader->delegate(), static_cast<VODAdLoaderDelegate*>(&publisher));
        loader->loadRequest(VODRequest::request());
        ASSERT_TRUE(testsupport::waitUntil([&] { return publisher.reports() > 0; }, kDeadline));
        ASSERT_TRUE(testsupport::waitUntilQuiet());
        ASSERT_EQ(publisher.reports(), 1);
    }

    platform::ViewController root;
    Publisher publisher;
    std::unique_ptr<VODAdLoader> loader;
};

TEST_F(NativeRoad, TheCreativesAppEventBecomesAnAppInstallAdWithItsImages)
{
    serveCreative("/files/icon.png");
    load();
    ASSERT_EQ(publisher.ads.size(), 1u) << publisher.errors.value(0).description().toStdString();
    const std::shared_ptr<VODNativeAppInstallAd> ad = publisher.ads[0];
    EXPECT_EQ(server.buildsFor("native-unit"), 1);
    EXPECT_EQ(server.builds()[0].value("native_templates"), "2");
    EXPECT_EQ(ad->headline(), "Sleep better");
    EXPECT_EQ(ad->callToAction(), "Install");
    EXPECT_EQ(ad->icon().size(), QSize(48, 48));
    EXPECT_EQ(ad->image().size(), QSize(320, 180));
    EXPECT_EQ(server.fileRequests("icon.png"), 1);
    EXPECT_EQ(server.fileRequests("image.png"), 1);
    EXPECT_TRUE(loader->appEventAdLoaders().isEmpty());

    // The publisher shows it: one impression, and a click that the
    // creative's page, still alive behind the ad, carries out.
    ad->recordImpression();
    ad->recordImpression();
    ad->performClickOnAsset("callToAction");
    ASSERT_TRUE(testsupport::waitUntil([&] { return !server.records("click").empty(); }, kDeadline));
    const QVariantMap click = server.records("click")[0];
    EXPECT_EQ(click.value("click").toMap(), (QVariantMap{{"template", "2"}, {"asset", "callToAction"}}));
    EXPECT_EQ(click.value("ad").toMap().value("headline"), "Sleep better");
    ASSERT_TRUE(testsupport::waitUntil([&] { return server.impressions("native") == 1; }, kDeadline));
    ASSERT_TRUE(testsupport::waitUntilQuiet());
    EXPECT_EQ(server.impressions("native"), 1);
}

TEST_F(NativeRoad, AnIconTheServerDoesNotHaveFailsTheLoadWithCode2)
{
    serveCreative("/files/missing.png");
    load();
    ASSERT_EQ(publisher.errors.size(), 1);
    EXPECT_EQ(publisher.errors[0].domain, kVODErrorDomain);
    EXPECT_EQ(publisher.errors[0].code, kVODErrorNetworkError);
    EXPECT_EQ(publisher.errors[0].localizedDescription(), "Couldn't load native ad assets.");
    EXPECT_TRUE(publisher.ads.empty());
    EXPECT_EQ(server.fileRequests("missing.png"), 1);
}

} // namespace
