/*
 * Tests how ad records are read from server JSON. VODAd takes a parsed map and keeps only values
 * of the expected type and form, leaving defaults for anything missing or wrongly typed.
 * VODAdBanner and VODAdInterstitial add format-specific values. Swipe settings come from VODAd's
 * own reader unless a factory is installed. VODAdType compares and hashes banner sizes and the
 * interstitial type. Helper functions map orientation words to numbers and give a monotonic
 * millisecond clock.
 */
#include "ads/core/VODAd.h"
#include "ads/core/VODStatisticDictionary.h"
#include "ads/web/VODSwipeToViewControllerConfigurations.h"
#include "tests/common/TestSupport.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Parses the JSON text and fails the test on a syntax error. It returns the top-level object as a
// map; a non-object top level yields an empty map.
QVariantMap json(const char* text)
{
    QJsonParseError e{};
    const QJsonDocument d = QJsonDocument::fromJson(QByteArray(text), &e);
    EXPECT_EQ(e.error, QJsonParseError::NoError) << text;
    return d.object().toVariantMap();
}

TEST(AdRecord, DefaultsAfterInit)
{
    // A default-built ad has a zero size with flag 0. An ad read from a map without "ad_size" gets
    // flag 1, as in the cases below.
    VODAd ad;
    EXPECT_TRUE(ad.statistics());
    EXPECT_TRUE(ad.isScrollEnabled());
    EXPECT_FALSE(ad.isMRAIDEnabled());
    EXPECT_EQ(ad.responseType(), 0u);
    EXPECT_TRUE(ad.clickURLs().isEmpty());
    EXPECT_EQ(ad.supportedOrientations(), 0);
    EXPECT_TRUE(VODAdSizeEqualToSize(ad.size(), VODAdSize{{0, 0}, 0}));
}

TEST(AdRecord, EveryKeyOfTheAdJson)
{
    // With HTML and a valid https base URL present, "ad_url" is ignored. "320x50" equals
    // kVODAdSizeBanner and "landscape" gives 3. Click URLs form a set: the repeated c1 is kept
    // once and the unparsable entry is dropped.
    VODAd ad(json(R"({
        "ad_html": "<p>ad</p>", "ad_base_url": "https://ads.example/base/",
        "ad_url": "https://ads.example/ignored", "ad_size": "320x50", "orientation": "landscape",
        "ad_is_javascript": true, "ad_passback_url": "https://ads.example/passback",
        "debug_dialog": "debug text", "active_view": {"interval": 2},
        "click_urls": ["https://t.example/c1", "https://t.example/c1", "https://t.example/c2", "not a url %%"],
        "impression_urls": ["https://t.example/i"], "manual_impression_urls": ["https://t.example/m"]
    })"));
    EXPECT_EQ(ad.adHTML(), "<p>ad</p>");
    EXPECT_EQ(ad.adBaseURL(), QUrl("https://ads.example/base/"));
    EXPECT_TRUE(ad.adURL().isEmpty());
    EXPECT_TRUE(VODAdSizeEqualToSize(ad.size(), kVODAdSizeBanner));
    EXPECT_EQ(ad.supportedOrientations(), 3);
    EXPECT_TRUE(ad.hasAdNetworkJavaScript());
    EXPECT_EQ(ad.adNetworkPassbackURL(), QUrl("https://ads.example/passback"));
    EXPECT_EQ(ad.debugDialog(), "debug text");
    EXPECT_EQ(ad.activeViewConfigurations()->value("interval").toInt(), 2);
    EXPECT_EQ(ad.clickURLs(), (QSet<QUrl>{QUrl("https://t.example/c1"), QUrl("https://t.example/c2")}));
    EXPECT_EQ(ad.impressionURLs(), QSet<QUrl>{QUrl("https://t.example/i")});
    EXPECT_EQ(ad.manualImpressionURLs(), QSet<QUrl>{QUrl("https://t.example/m")});
}

TEST(AdRecord, MissingAndWrongTypedValues)
{
    struct Case {
        const char* json;
        QString html;
        QUrl adURL;
        VODAdSize size;
        int orientation;
        bool javaScript;
    };
    const VODAdSize zeroCustom{{0, 0}, 1};
    // The HTML is kept only as a non-empty string with an http or https base URL. Otherwise it is
    // cleared and "ad_url" is used if given. "321x50" becomes a size with flag 1. Orientation
    // defaults to 1 unless a known word is given. "ad_is_javascript" accepts the number 1 but not
    // the string "true". Wrongly typed lists, objects and texts are left empty.
    const Case cases[] = {
        {"{}", {}, {}, zeroCustom, 1, false},
        // Invalid base URL: only the URL is kept.
        {R"({"ad_html":"<p/>","ad_base_url":"::not a url","ad_url":"https://a.example/x"})", {}, QUrl("https://a.example/x"), zeroCustom, 1, false},
        // A base URL of another scheme is refused as well.
        {R"({"ad_html":"<p/>","ad_base_url":"file:///etc/","ad_url":"https://a.example/x"})", {}, QUrl("https://a.example/x"), zeroCustom, 1, false},
        {R"j({"ad_html":"<p/>","ad_base_url":"javascript:alert(1)"})j", {}, {}, zeroCustom, 1, false},
        {R"({"ad_html":"","ad_base_url":"https://a.example/"})", {}, {}, zeroCustom, 1, false},
        {R"({"ad_html":"<p/>","ad_base_url":"http://a.example/"})", "<p/>", {}, zeroCustom, 1, false},
        {R"({"ad_html":42,"ad_base_url":"https://a.example/"})", {}, {}, zeroCustom, 1, false},
        {R"({"ad_size":"321x50","orientation":"portrait"})", {}, {}, VODAdSize{{321, 50}, 1}, 2, false},
        {R"({"ad_size":[320,50],"orientation":"sideways"})", {}, {}, zeroCustom, 1, false},
        {R"({"orientation":7})", {}, {}, zeroCustom, 1, false},
        {R"({"ad_is_javascript":"true","ad_passback_url":"https://p.example/"})", {}, {}, zeroCustom, 1, false},
        {R"({"ad_is_javascript":1})", {}, {}, zeroCustom, 1, true},
        {R"({"click_urls":"https://t.example/c","active_view":[1],"debug_dialog":5})", {}, {}, zeroCustom, 1, false},
    };
    for (const Case& c : cases) {
        VODAd ad(json(c.json));
        EXPECT_EQ(ad.adHTML(), c.html) << c.json;
        EXPECT_EQ(ad.adURL(), c.adURL) << c.json;
        EXPECT_TRUE(VODAdSizeEqualToSize(ad.size(), c.size)) << c.json << NSStringFromVODAdSize(ad.size()).toStdString();
        EXPECT_EQ(ad.supportedOrientations(), c.orientation) << c.json;
        EXPECT_EQ(ad.hasAdNetworkJavaScript(), c.javaScript) << c.json;
        EXPECT_TRUE(ad.clickURLs().isEmpty()) << c.json;
        EXPECT_FALSE(ad.activeViewConfigurations()) << c.json;
        EXPECT_TRUE(ad.debugDialog().isEmpty()) << c.json;
    }
}

TEST(AdRecord, BannerAndInterstitialFormatValues)
{
    // A numeric "refresh_rate" is read as is, while the string "45" gives 0. The timeout is read
    // only by the interstitial.
    VODAdBanner banner(json(R"({"refresh_rate": 45.5, "interstitial_timeout": 3})"));
    EXPECT_EQ(banner.refreshInterval(), 45.5);
    VODAdBanner wrong(json(R"({"refresh_rate": "45"})"));
    EXPECT_EQ(wrong.refreshInterval(), 0);
    VODAdInterstitial interstitial(json(R"({"interstitial_timeout": 8})"));
    EXPECT_EQ(interstitial.interstitialTimeout(), 8);
}

TEST(AdRecord, SwipeSettingsAreReadByTheirOwnReaderOrAnInstalledFactory)
{
    const QVariantMap data = json(R"({"swipe_to_viewcontroller": {"swipe_animation_transition_duration": 0.5}})");
    const auto own = VODAd(data).swipeToViewControllerConfigurations();
    ASSERT_TRUE(own);
    EXPECT_EQ(own->swipeAnimationTransitionDuration(), 0.5);
    QVariantMap seen;
    // An installed factory receives the raw swipe map and its result is used instead. Here it
    // returns empty settings, so the duration is the default 1.0. The factory is removed
    // afterwards so later ads use the own reader again.
    VODAd::setSwipeConfigurationsFactory([&](const QVariantMap& m) {
        seen = m;
        return VODSwipeToViewControllerConfigurations::initWithSwipeConfigurations({});
    });
    const auto made = VODAd(data).swipeToViewControllerConfigurations();
    VODAd::setSwipeConfigurationsFactory(nullptr);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->swipeAnimationTransitionDuration(), 1.0);
    EXPECT_EQ(seen.value("swipe_animation_transition_duration").toDouble(), 0.5);
}

TEST(AdType, EqualityHashValidityDescription)
{
    // A 320x50 size with flag 0 equals kVODAdSizeBanner, while the same size with flag 1 does not.
    // Every interstitial type is equal to every other and hashes to 1.
    const auto a = VODAdType::bannerAdTypeForSize(kVODAdSizeBanner);
    const auto b = VODAdType::bannerAdTypeForSize(VODAdSize{{320, 50}, 0});
    const auto custom = VODAdType::bannerAdTypeForSize(VODAdSize{{320, 50}, 1});
    const auto i1 = VODAdType::interstitialAdType();
    const auto i2 = VODAdType::interstitialAdType();
    EXPECT_EQ(*a, *b);
    EXPECT_EQ(a->hash(), b->hash());
    EXPECT_NE(*a, *custom);
    EXPECT_EQ(*i1, *i2);
    EXPECT_EQ(i1->hash(), 1u);
    EXPECT_NE(*i1, VODAdType(kVODAdSizeInvalid)); // equal types hash alike
    EXPECT_TRUE(i1->isValid());
    EXPECT_TRUE(a->isValid());
    EXPECT_FALSE(VODAdType(kVODAdSizeInvalid).isValid());
    EXPECT_EQ(i1->description(), "VODAdType interstitial type");
    EXPECT_EQ(a->description(), "VODAdType banner with size: kVODAdSizeBanner");
}

TEST(AdType, OrientationWords)
{
    // Only the exact lowercase words are known; other case, any other word or a null string gives
    // 0.
    EXPECT_EQ(VODAdSupportedOrientationsFromString("any"), 1);
    EXPECT_EQ(VODAdSupportedOrientationsFromString("portrait"), 2);
    EXPECT_EQ(VODAdSupportedOrientationsFromString("landscape"), 3);
    EXPECT_EQ(VODAdSupportedOrientationsFromString("Portrait"), 0);
    EXPECT_EQ(VODAdSupportedOrientationsFromString(QString()), 0);
}

TEST(AbsoluteTime, MonotonicMilliseconds)
{
    QElapsedTimer real;
    real.start();
    // Once the ad clock shows 20 ms more, at least 19 ms must have passed on a real timer. This
    // shows the clock runs no faster than real time, with 1 ms left for rounding between the two
    // clocks.
    const quint64 a = VODAbsoluteTime::absoluteTimeInMilliseconds();
    ASSERT_TRUE(testsupport::waitUntil([&] { return VODAbsoluteTime::absoluteTimeInMilliseconds() - a >= 20; }));
    EXPECT_GE(real.elapsed(), 19) << "milliseconds, no faster";
}

} // namespace
