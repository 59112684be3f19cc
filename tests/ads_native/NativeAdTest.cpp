/*
 * Tests the native ad model against the fixture's loopback AssetServer, its fake web views and its
 * recorded publisher log. The first tests cover parsing. They check which format
 * classFromAdConfigurationDictionary picks from a configuration's first ad object, whether that
 * format's make accepts the object, how fields and required assets are read, how format lookups
 * fail with their errors, and where the support page URL comes from. The impression and click
 * tests show that both wait until every required asset's getter has been called. They also show
 * that a click becomes one handleClick script carrying the ad configuration as JSON. The asset
 * tests steer loadAssets through server answers and gates, and count the finished and failed
 * reports on a LoadEvents delegate.
 */
#include "NativeFixture.h"

#include "ads/core/NSError+VODInternalErrorAdditions.h"
#include "ads/core/VODRequestError.h"

#include "platform/foundation/UserDefaults.h"
#include "platform/web/FakeWebView.h"

#include <QTemporaryDir>

using namespace nativetest;

namespace {

// The AssetServer member starts with each fixture and stops in its destructor, so every test
// begins with an empty answer map. Any image name a test has not set is answered with 404.
class NativeAds : public NativeFixture {
protected:
    // Its icon, image and attribution icon are the server's "icon.png",
    // "image.png" and "attr.png".
    std::shared_ptr<VODNativeAppInstallAd> adWithThreeImages()
    {
        // appInstallObject supplies the required fields, including app_icon. Attribution gets both
        // text and image here, because the table test shows that either one alone makes no ad.
        QVariantMap object = appInstallObject(server.image("icon.png"));
        object["image"] = urlObject(server.image("image.png"));
        object["attribution"] = QVariantMap{{"text", "Ad"}, {"image", urlObject(server.image("attr.png"))}};
        return VODNativeAppInstallAd::initWithDictionary(object);
    }
    AssetServer server;
};

// ------------------------------------------------------------ the JSON

TEST_F(NativeAds, ConfigurationsGiveTheFormatAndTheAdTheirJSONMakes)
{
    const QString icon = server.image("icon.png");
    // The table compares formats by address, which needs adFormat to return the same object on
    // every call.
    const VODNativeAdFormat* appInstall = &VODNativeAppInstallAd::adFormat();
    const VODNativeAdFormat* content = &VODNativeContentAd::adFormat();
    QVariantMap textTemplate = appInstallObject(icon);
    // A template_id given as the string "2" still selects app install. A numeric 3 selects
    // nothing.
    textTemplate["template_id"] = "2";
    QVariantMap halfTextOnly = appInstallObject(icon);
    halfTextOnly["attribution"] = QVariantMap{{"text", "Ad"}};
    QVariantMap halfImageOnly = contentObject();
    halfImageOnly["attribution"] = QVariantMap{{"image", urlObject(server.image("a.png"))}};
    QVariantMap fullPair = contentObject();
    fullPair["attribution"] = QVariantMap{{"text", "Ad"}, {"image", urlObject(server.image("a.png"))}};
    QVariantMap noClickURL = appInstallObject(icon);
    // t is reused for two rows. QVariantMap copies on assignment, so noClickURL keeps the removed
    // key even after t gets the empty URL for emptyClickURL.
    QVariantMap t = tracking();
    t.remove("dudidi_click_tracking_url");
    noClickURL["tracking_urls_and_actions"] = t;
    QVariantMap emptyClickURL = contentObject();
    t["dudidi_click_tracking_url"] = "";
    emptyClickURL["tracking_urls_and_actions"] = t;
    QVariantMap noIcon = appInstallObject(icon);
    noIcon.remove("app_icon");
    QVariantMap noBody = contentObject();
    noBody.remove("body");
    QVariantMap otherType = contentObject();
    otherType["type"] = "video";
    QVariantMap template3 = contentObject();
    template3["template_id"] = 3;

    // format is the expected result of the lookup, or null when it should find none. makesAd says
    // whether that format's make accepts the first ad object.
    struct Row {
        const char* name;
        QVariantMap configuration;
        const VODNativeAdFormat* format;
        bool makesAd;
    };
    // In the null-format rows, "ads" is not a list, is empty, or starts with a string (the valid
    // object after it doesn't help), or the type or template is unknown. The other failing rows
    // get a format but no ad: make also rejects a missing or empty click tracking URL, a missing
    // icon or body, and attribution with only one of text and image.
    const Row rows[] = {
        {"app install", configuration(appInstallObject(icon)), appInstall, true},
        {"content", configuration(contentObject()), content, true},
        {"template \"2\" as text", configuration(textTemplate), appInstall, true},
        {"\"ads\" an object", QVariantMap{{"ads", appInstallObject(icon)}}, nullptr, false},
        {"first ad a string", QVariantMap{{"ads", QVariantList{"ad", appInstallObject(icon)}}}, nullptr, false},
        {"no ads", QVariantMap{{"ads", QVariantList{}}}, nullptr, false},
        {"another type", configuration(otherType), nullptr, false},
        {"template 3", configuration(template3), nullptr, false},
        {"attribution text alone", configuration(halfTextOnly), appInstall, false},
        {"attribution image alone", configuration(halfImageOnly), content, false},
        {"attribution pair", configuration(fullPair), content, true},
        {"no click tracking URL", configuration(noClickURL), appInstall, false},
        {"empty click tracking URL", configuration(emptyClickURL), content, false},
        {"no app icon", configuration(noIcon), appInstall, false},
        {"no body", configuration(noBody), content, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const VODNativeAdFormat* format = VODNativeAd::classFromAdConfigurationDictionary(row.configuration);
        EXPECT_EQ(format, row.format);
        if (!format)
            continue;
        // Whenever the lookup found a format, there must be a first ad object to hand to make.
        // ASSERT ends the loop otherwise.
        const std::optional<QVariantMap> object = VODNativeAd::firstAdObjectInAdConfigurationDictionary(row.configuration);
        ASSERT_TRUE(object);
        const std::shared_ptr<VODNativeAd> ad = format->make(*object);
        EXPECT_EQ(ad != nullptr, row.makesAd);
        if (ad) {
            EXPECT_EQ(&ad->format(), format);
            // The ad keeps the whole first ad object as its configuration. The click test later
            // sees it sent back to the page.
            EXPECT_EQ(ad->adConfiguration(), *object);
            EXPECT_EQ(ad->dudidiClickTrackingURLString(), "http://click.example.test/c");
        }
    }
}

// Reads every field of a fully populated app-install object. Rating and attribution are then
// removed to see their defaults, and a content ad is checked last.
TEST_F(NativeAds, FieldsAreReadAsListed)
{
    QVariantMap object = appInstallObject(server.image("icon.png"), {server.ping("imp")});
    object["image"] = urlObject(server.image("image.png"));
    object["attribution"] = QVariantMap{{"text", "Ad"}, {"image", urlObject(server.image("attr.png"))}};
    const auto ad = VODNativeAppInstallAd::initWithDictionary(object);
    ASSERT_TRUE(ad);
    EXPECT_EQ(ad->body(), "An alarm that wakes gently");
    EXPECT_EQ(ad->store(), "App Store");
    EXPECT_EQ(ad->price(), "Free");
    EXPECT_DOUBLE_EQ(ad->starRating(), 4.5);
    EXPECT_EQ(ad->iconURL().toString(), server.image("icon.png"));
    EXPECT_EQ(ad->imageURL().toString(), server.image("image.png"));
    EXPECT_EQ(ad->attributionIconURL().toString(), server.image("attr.png"));
    EXPECT_EQ(ad->attributionText(), "Ad");
    EXPECT_TRUE(ad->hasAttributionInformation());
    // The impression list from the JSON comes back as a set of URLs.
    EXPECT_EQ(ad->impressionTrackingURLs(), QSet<QUrl>{QUrl(server.ping("imp"))});
    EXPECT_EQ(ad->thirdPartyClickTrackingURLs(), QSet<QUrl>{QUrl("http://third.example.test/t")});
    // App install requires headline, callToAction and icon, plus attributionIcon only when
    // attribution is present. Content requires headline and body. These lists gate impressions and
    // clicks.
    EXPECT_EQ(ad->requiredAssets(), (QStringList{"headline", "callToAction", "icon", "attributionIcon"}));
    // The numeric template_id 2 is returned as the string "2", the same value that appears as
    // "template" in a click's argument.
    EXPECT_EQ(ad->clickActionTemplateID(), "2");

    object.remove("rating");
    object.remove("attribution");
    const auto plain = VODNativeAppInstallAd::initWithDictionary(object);
    ASSERT_TRUE(plain);
    // A missing rating reads as 0.
    EXPECT_DOUBLE_EQ(plain->starRating(), 0);
    EXPECT_FALSE(plain->hasAttributionInformation());
    EXPECT_EQ(plain->requiredAssets(), (QStringList{"headline", "callToAction", "icon"}));

    const auto content = VODNativeContentAd::initWithDictionary(contentObject());
    ASSERT_TRUE(content);
    EXPECT_EQ(content->advertiser(), "Owl Daily");
    EXPECT_EQ(content->requiredAssets(), (QStringList{"headline", "body"}));
    EXPECT_EQ(content->clickActionTemplateID(), "1");
}

// The format-string lookup fails in the public domain with code 12. The type-and-template lookup
// fails in the private domain with code 3, and its message names both the type and the template.
TEST_F(NativeAds, LookupsOfUnknownFormatsFailWithTheirErrors)
{
    EXPECT_EQ(VODClassForAdFormatString(kVODAdLoaderAdTypeNativeAppInstall), &VODNativeAppInstallAd::adFormat());
    EXPECT_EQ(VODClassForAdFormatString(kVODAdLoaderAdTypeNativeContent), &VODNativeContentAd::adFormat());
    platform::Error error;
    EXPECT_EQ(VODClassForAdFormatString("3", &error), nullptr);
    EXPECT_EQ(error.domain, "com.dudidi.ads");
    EXPECT_EQ(error.code, 12);
    EXPECT_EQ(error.localizedDescription(), "Invalid ad format requested: \"3\".");
    // With no error argument, the lookup still returns null.
    EXPECT_EQ(VODClassForAdFormatString("app_install"), nullptr);

    EXPECT_EQ(VODClassForAdTypeStringAndTemplateID("native", 1), &VODNativeContentAd::adFormat());
    platform::Error privateError;
    EXPECT_EQ(VODClassForAdTypeStringAndTemplateID("video", 2, &privateError), nullptr);
    EXPECT_EQ(privateError.domain, kVODPrivateErrorDomain);
    EXPECT_EQ(privateError.code, 3);
    EXPECT_EQ(privateError.localizedDescription(), "Invalid ad format requested: \"video\", 2.");
    // privateError is reused, and the second failure replaces the description with its own type
    // and template.
    EXPECT_EQ(VODClassForAdTypeStringAndTemplateID("native", 7, &privateError), nullptr);
    EXPECT_EQ(privateError.localizedDescription(), "Invalid ad format requested: \"native\", 7.");

    // The request parameter "format" is the template number of each format: 2 for app install, 1
    // for content.
    EXPECT_EQ(VODNativeAppInstallAd::adFormat().requestParametersForAdLoader(nullptr), (QVariantMap{{"format", 2}}));
    EXPECT_EQ(VODNativeContentAd::adFormat().requestParametersForAdLoader(nullptr), (QVariantMap{{"format", 1}}));
}

// supportHTMLURL reads "native_ad_support_url" from the standard defaults. It falls back to the
// built-in page when the value doesn't parse as a URL or isn't a string.
TEST_F(NativeAds, TheSupportPageIsTheUserDefaultWhenItMakesAURL)
{
    EXPECT_EQ(VODNativeAd::supportHTMLURL().toString(),
              "http://ads.example.test/vads/static/mad/sdk/native/native_ads.html");
    platform::UserDefaults& defaults = platform::UserDefaults::standard();
    defaults.setObject("native_ad_support_url", QStringLiteral("http://pages.example.test/native.html"));
    EXPECT_EQ(VODNativeAd::supportHTMLURL().toString(), "http://pages.example.test/native.html");
    defaults.setObject("native_ad_support_url", QStringLiteral("http://[bad"));
    EXPECT_EQ(VODNativeAd::supportHTMLURL().host(), "ads.example.test");
    defaults.setObject("native_ad_support_url", 7);
    EXPECT_EQ(VODNativeAd::supportHTMLURL().host(), "ads.example.test");
    // The standard defaults outlive this test, so the key is removed before it ends.
    defaults.removeObjectForKey("native_ad_support_url");
}

// ------------------------------------------------------------ impressions, clicks

TEST_F(NativeAds, TheImpressionWaitsForEveryRequiredAssetAndPingsOnce)
{
    // Two impression URLs are given so the test can check that each one is pinged exactly once.
    QVariantMap object = appInstallObject(server.image("icon.png"), {server.ping("imp-a"), server.ping("imp-b")});
    // Attribution raises the required list to four assets, so the test can leave one of them
    // unread.
    object["attribution"] = QVariantMap{{"text", "Ad"}, {"image", urlObject(server.image("attr.png"))}};
    const auto ad = VODNativeAppInstallAd::initWithDictionary(object);
    ASSERT_TRUE(ad);

    // Headline, call to action and icon read; the attribution icon not yet.
    ad->headline();
    ad->callToAction();
    ad->icon();
    ad->body(); // not a required asset: not noted
    // readAssets notes only required assets, which is why the body getter doesn't appear.
    EXPECT_EQ(ad->readAssets(), (QSet<QString>{"headline", "callToAction", "icon"}));
    // Three of four required assets are not enough. recordImpression logs one publisher line and
    // records nothing.
    ad->recordImpression();
    EXPECT_EQ(log->lines, QStringList{"All required assets must be displayed before recording an impression."});
    EXPECT_FALSE(ad->hasRecordedImpression());

    ad->attributionIcon();
    ad->recordImpression();
    EXPECT_TRUE(ad->hasRecordedImpression());
    // Pings are sent asynchronously, so the test waits for the server's counts.
    ASSERT_TRUE(testsupport::waitUntil([&] { return server.hits("/ping/imp-a") == 1 && server.hits("/ping/imp-b") == 1; }));

    // The second one pings nothing.
    ad->recordImpression();
    // Waiting for quiet lets any late ping arrive first. The unchanged counts and single log line
    // show the repeat did nothing.
    ASSERT_TRUE(testsupport::waitUntilQuiet());
    EXPECT_EQ(server.hits("/ping/imp-a"), 1);
    EXPECT_EQ(server.hits("/ping/imp-b"), 1);
    EXPECT_EQ(log->lines.size(), 1);
}

TEST_F(NativeAds, AClickRunsInTheSlotsWebViewOnceTheAssetsWereRead)
{
    const auto ad = VODNativeContentAd::initWithDictionary(contentObject());
    ASSERT_TRUE(ad);
    VODSlot slot;
    // In this fixture the slot's web view wraps a FakeWebView, which records every script
    // evaluated in it.
    auto* page = qobject_cast<platform::FakeWebView*>(slot.webView()->webView());
    ASSERT_TRUE(page);
    // setSlot binds the ad to the page where its click scripts run.
    ad->setSlot(&slot, nullptr);

    ad->headline();
    // Only the headline has been read and body is still required, so the click is refused with a
    // log line.
    ad->performClickOnAsset("headline");
    EXPECT_EQ(log->lines, QStringList{"All required assets must be displayed before performing clicks."});
    EXPECT_TRUE(page->evaluatedScripts().filter("handleClick").isEmpty());

    ad->body();
    ad->performClickOnAsset("body");
    const QStringList clicks = page->evaluatedScripts().filter("dudidi.vure.nativeAds.handleClick(");
    ASSERT_EQ(clicks.size(), 1);
    const QString prefix = "dudidi.vure.nativeAds.handleClick(";
    ASSERT_TRUE(clicks[0].startsWith(prefix) && clicks[0].endsWith(")"));
    // The prefix and the closing ")" are cut off and the rest is parsed as JSON. A parse failure
    // gives an empty map, which fails the comparisons below.
    const QVariantMap argument =
        QJsonDocument::fromJson(clicks[0].mid(prefix.size()).chopped(1).toUtf8()).toVariant().toMap();
    EXPECT_EQ(argument.value("ad").toMap(), ad->adConfiguration());
    // The click argument pairs the template id, as a string, with the clicked asset's name.
    EXPECT_EQ(argument.value("click").toMap(), (QVariantMap{{"template", "1"}, {"asset", "body"}}));
    // A click doesn't record an impression.
    EXPECT_FALSE(ad->hasRecordedImpression());

    // Text from the ad that would close the call stays inside the string.
    QVariantMap hostile = contentObject();
    // The headline contains quotes and braces that would end the call if inserted raw, plus a
    // U+2028 line separator.
    hostile["headline"] = "\"});alert(1);({\"a\":\"\u2028";
    const auto other = VODNativeContentAd::initWithDictionary(hostile);
    other->setSlot(&slot, nullptr);
    other->headline();
    other->body();
    other->performClickOnAsset("headline");
    const QString last = page->evaluatedScripts().last();
    // The separator must not appear raw in the script, and parsing must still return the exact
    // headline.
    EXPECT_FALSE(last.contains(QChar(0x2028)));
    const QVariantMap parsed = QJsonDocument::fromJson(last.mid(prefix.size()).chopped(1).toUtf8()).toVariant().toMap();
    EXPECT_EQ(parsed.value("ad").toMap().value("headline"), hostile["headline"]);
}

// ------------------------------------------------------------ assets

TEST_F(NativeAds, ImagesLoadUnderTheirAssetNames)
{
    // Each image has a distinct size, so every asset can be matched to its own URL after loading.
    server.setImage("icon.png", QSize(48, 48));
    server.setImage("image.png", QSize(320, 180));
    server.setImage("attr.png", QSize(12, 10));
    const auto ad = adWithThreeImages();
    LoadEvents events;
    ad->setLoadingDelegate(&events);
    ad->loadAssets();
    // Assets are keyed by asset name, not JSON key: app_icon is requested as "icon".
    EXPECT_EQ(ad->requestedAssets(), (QSet<QString>{"image", "icon", "attributionIcon"}));
    // The test waits for the first report and then for quiet, so a second, late report would still
    // be counted.
    ASSERT_TRUE(testsupport::waitUntil([&] { return events.reports() > 0; }));
    ASSERT_TRUE(testsupport::waitUntilQuiet());
    EXPECT_EQ(events.finished, 1);
    EXPECT_EQ(events.failed, 0);
    EXPECT_EQ(ad->image().size(), QSize(320, 180));
    EXPECT_EQ(ad->icon().size(), QSize(48, 48));
    EXPECT_EQ(ad->attributionIcon().size(), QSize(12, 10));
}

TEST_F(NativeAds, AContentAdWithoutImagesCompletesAtOnce)
{
    // Nothing to load used to leave the load unanswered for good.
    const auto ad = VODNativeContentAd::initWithDictionary(contentObject());
    LoadEvents events;
    ad->setLoadingDelegate(&events);
    ad->loadAssets();
    // A content ad has no images to request, yet the finish report must still arrive.
    EXPECT_TRUE(ad->requestedAssets().isEmpty());
    EXPECT_EQ(events.reports(), 0); // on a later turn, never inside the call
    // flushEvents delivers the report that loadAssets posted.
    testsupport::flushEvents();
    EXPECT_EQ(events.finished, 1);
    EXPECT_EQ(events.failed, 0);
}

TEST_F(NativeAds, AFailedOptionalImageThatEndsTheLoadStillCompletesIt)
{
    // The icon arrives first; the image (optional) fails last.
    server.setImage("icon.png", QSize(48, 48));
    // The gate holds the image's 404 until open() is called. This fixes the order: the icon
    // completes first and the failing image ends the load.
    auto held = std::make_shared<testsupport::Gate>();
    server.set("image.png", 404, "<html>not here</html>", "text/html", held);
    QVariantMap object = appInstallObject(server.image("icon.png"));
    object["image"] = urlObject(server.image("image.png"));
    const auto ad = VODNativeAppInstallAd::initWithDictionary(object);
    LoadEvents events;
    ad->setLoadingDelegate(&events);
    ad->loadAssets();
    ASSERT_TRUE(testsupport::waitUntil([&] { return ad->completedAssets().contains("icon"); }));
    // The icon is done, but no report has come while the image is still pending.
    EXPECT_EQ(events.reports(), 0);
    held->open();
    ASSERT_TRUE(testsupport::waitUntil([&] { return events.reports() > 0; }));
    ASSERT_TRUE(testsupport::waitUntilQuiet());
    EXPECT_EQ(events.finished, 1);
    EXPECT_EQ(events.failed, 0);
    // The failed optional image stays null, and the ad still reports finished.
    EXPECT_TRUE(ad->image().isNull());
    EXPECT_EQ(ad->icon().size(), QSize(48, 48));
}

TEST_F(NativeAds, AnEmptyBodyFailsItsAssetAndARequiredFailureIsToldOnce)
{
    // Both answers have status 200, yet the empty body and the non-image bytes each fail their
    // asset.
    server.set("icon.png", 200, "", "image/png");
    server.set("attr.png", 200, "not an image", "image/png");
    server.setImage("image.png", QSize(10, 10));
    const auto ad = adWithThreeImages();
    LoadEvents events;
    ad->setLoadingDelegate(&events);
    ad->loadAssets();
    // completedAssets counts failed assets too, so all three count as complete.
    ASSERT_TRUE(testsupport::waitUntil([&] { return ad->completedAssets().size() == 3; }));
    ASSERT_TRUE(testsupport::waitUntilQuiet());
    // Two required assets fail (icon and attribution icon), but the delegate hears of it once.
    EXPECT_EQ(events.failed, 1);
    EXPECT_EQ(events.finished, 0);
    EXPECT_TRUE(ad->failedToLoadRequiredAssets());
    EXPECT_TRUE(ad->icon().isNull());
}

TEST_F(NativeAds, OnlyASuccessStatusLoadsAnAsset)
{
    // Every answer carries a good image: the status alone must decide.
    const std::string image = png(QSize(48, 48));
    server.set("good.png", 200, image, "image/png");
    struct Row {
        const char* name;
        int status;
        std::string location;
        bool loads;
    };
    // Row names double as server image names, so each Location points at another row. The 302 to
    // good.png is followed and loads. The 300 without Location, the 302 to itself and the 302 to
    // the 500 answer all fail.
    const Row rows[] = {{"ok", 200, "", true},
                        {"non-authoritative", 203, "", true},
                        {"redirected", 302, "/img/good.png", true},
                        {"not-found", 404, "", false},
                        {"server-error", 500, "", false},
                        {"unfollowed-redirect", 300, "", false},
                        {"redirect-loop", 302, "/img/redirect-loop", false},
                        {"redirect-to-error", 302, "/img/server-error", false}};
    for (const Row& row : rows)
        server.set(row.name, AssetServer::Answer{row.status, image, "image/png", nullptr, row.location});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // As the required icon: a failure fails the ad.
        const auto ad = VODNativeAppInstallAd::initWithDictionary(appInstallObject(server.image(row.name)));
        LoadEvents events;
        ad->setLoadingDelegate(&events);
        ad->loadAssets();
        ASSERT_TRUE(testsupport::waitUntil([&] { return events.reports() > 0; }));
        EXPECT_EQ(events.finished, row.loads ? 1 : 0);
        EXPECT_EQ(events.failed, row.loads ? 0 : 1);
        EXPECT_EQ(ad->icon().isNull(), !row.loads);
        // As the optional image: a failure leaves it out of a finished ad.
        QVariantMap object = appInstallObject(server.image("good.png"));
        object["image"] = urlObject(server.image(row.name));
        const auto withImage = VODNativeAppInstallAd::initWithDictionary(object);
        LoadEvents imageEvents;
        withImage->setLoadingDelegate(&imageEvents);
        withImage->loadAssets();
        ASSERT_TRUE(testsupport::waitUntil([&] { return imageEvents.reports() > 0; }));
        EXPECT_EQ(imageEvents.finished, 1);
        EXPECT_EQ(imageEvents.failed, 0);
        EXPECT_EQ(withImage->image().isNull(), !row.loads);
    }
    ASSERT_TRUE(testsupport::waitUntilQuiet());
}

TEST_F(NativeAds, OnlyWebURLsAreFetched)
{
    // A file the process could read, named by a file URL in the ad.
    QTemporaryDir dir;
    // QTemporaryDir removes the directory and the PNG when the test ends.
    const QString path = dir.filePath("icon.png");
    QImage(8, 8, QImage::Format_ARGB32).save(path);
    struct Row {
        const char* name;
        QString url;
    };
    const Row rows[] = {{"file", QUrl::fromLocalFile(path).toString()},
                        {"data", "data:image/png;base64,iVBORw0KGgo="},
                        {"ftp", "ftp://127.0.0.1/icon.png"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto ad = VODNativeAppInstallAd::initWithDictionary(appInstallObject(row.url));
        ASSERT_TRUE(ad);
        LoadEvents events;
        ad->setLoadingDelegate(&events);
        ad->loadAssets();
        // File, data and ftp URLs are never requested. The required icon therefore fails, and the
        // ad reports failure.
        EXPECT_FALSE(ad->requestedAssets().contains("icon"));
        ASSERT_TRUE(testsupport::waitUntil([&] { return events.reports() > 0; }));
        EXPECT_EQ(events.failed, 1);
        EXPECT_TRUE(ad->icon().isNull());
    }
}

TEST_F(NativeAds, AnAdGoneWhileLoadingHearsNothing)
{
    auto held = std::make_shared<testsupport::Gate>();
    // The gate holds the icon's answer, so the load is still in flight when the ad is destroyed.
    server.set("icon.png", 200, png(QSize(4, 4)), "image/png", held);
    LoadEvents events;
    {
        const auto ad = VODNativeAppInstallAd::initWithDictionary(appInstallObject(server.image("icon.png")));
        ad->setLoadingDelegate(&events);
        ad->loadAssets();
        // The wait ensures the request reached the server before the block ends and the ad goes
        // away.
        ASSERT_TRUE(testsupport::waitUntil([&] { return server.arrivals() == 1; }));
    }
    // Opening the gate lets the answer arrive after the ad is gone. events lives outside the
    // block, so any late report would be counted rather than lost.
    held->open();
    ASSERT_TRUE(testsupport::waitUntilQuiet());
    EXPECT_EQ(events.reports(), 0);
}

} // namespace
