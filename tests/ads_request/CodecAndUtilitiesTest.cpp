/*
 * Unit tests for standalone helpers: string encoders (Base64, Base32, Base32 hex, hex, binary,
 * Crockford) with round trips and rejected input, URL query helpers, VODLocation equality and
 * hashing, the capacity-bounded VODCacheSet, a timer that holds its target weakly, JSON, log and
 * rectangle macros, and expansion of mediation URL macros.
 */
#include "AdsRequestFixture.h"

#include "ads/core/NSTimer+VODWeakTargetAdditions.h"
#include "ads/core/NSURL+VODNSURLUtilities.h"
#include "ads/core/VODCacheSet.h"
#include "ads/core/VODLocation.h"
#include "ads/core/VODMacros.h"
#include "ads/core/VODStringEncoding.h"
#include "ads/mediation/VODMUtilities.h"

#include "platform/foundation/Application.h"

#include "tests/common/TestSupport.h"

#include <QUrl>
#include <QUrlQuery>

TEST(StringEncoding, Rfc4648Vectors)
{
    struct Vector { const char* in; const char* b64; const char* b32; const char* b32hex; const char* hex; };
    // Each row gives an input and its expected output under each encoding; outputs are padded with
    // "=" to a full block, and empty input maps to empty output.
    const Vector vectors[] = {
        {"", "", "", "", ""},
        {"f", "Zg==", "MY======", "CO======", "66"},
        {"fo", "Zm8=", "MZXQ====", "CPNG====", "666F"},
        {"foo", "Zm9v", "MZXW6===", "CPNMU===", "666F6F"},
        {"foob", "Zm9vYg==", "MZXW6YQ=", "CPNMUOG=", "666F6F62"},
        {"fooba", "Zm9vYmE=", "MZXW6YTB", "CPNMUOJ1", "666F6F6261"},
        {"foobar", "Zm9vYmFy", "MZXW6YTBOI======", "CPNMUOJ1E8======", "666F6F626172"},
    };
    auto b64 = VODStringEncoding::rfc4648Base64StringEncoding();
    auto b32 = VODStringEncoding::rfc4648Base32StringEncoding();
    auto b32hex = VODStringEncoding::rfc4648Base32HexStringEncoding();
    auto hex = VODStringEncoding::hexStringEncoding();
    for (const Vector& v : vectors) {
        const QByteArray in(v.in);
        EXPECT_EQ(b64->encode(in), v.b64) << v.in;
        EXPECT_EQ(b32->encode(in), v.b32) << v.in;
        EXPECT_EQ(b32hex->encode(in), v.b32hex) << v.in;
        EXPECT_EQ(hex->encode(in), v.hex) << v.in;
        EXPECT_EQ(b64->decode(v.b64), in) << v.in;
        EXPECT_EQ(b32->decode(v.b32), in) << v.in;
        EXPECT_EQ(b32hex->decode(v.b32hex), in) << v.in;
        // Hex encodes in upper case but also decodes lower case.
        EXPECT_EQ(hex->decode(QString(v.hex).toLower()), in) << v.in;
        // Base64 decoding also accepts input with its padding removed.
        EXPECT_EQ(b64->decode(QString(v.b64).remove('=')), in) << "unpadded " << v.in;
    }
    EXPECT_EQ(VODStringEncoding::binaryStringEncoding()->encode("\xA5"), "10100101");
    auto crockford = VODStringEncoding::crockfordBase32StringEncoding();
    // Crockford decoding treats the letter "o" like the digit "0".
    EXPECT_EQ(crockford->decode("o1"), crockford->decode("01"));
}

TEST(StringEncoding, WebSafeAndInvalidInput)
{
    auto web = VODStringEncoding::rfc4648Base64WebsafeStringEncoding();
    // Websafe with padding off: "fo" encodes as "Zm8" with no trailing "=".
    web->setDoPad(false);
    const QByteArray bytes("\xfb\xff\xbf", 3);
    EXPECT_EQ(VODStringEncoding::rfc4648Base64StringEncoding()->encode(bytes), "+/+/");
    EXPECT_EQ(web->encode(bytes), "-_-_");
    EXPECT_EQ(web->encode("fo"), "Zm8");

    auto b64 = VODStringEncoding::rfc4648Base64StringEncoding();
    EXPECT_FALSE(b64->decode("Zm=8").has_value()); // data after padding
    EXPECT_FALSE(b64->decode("Zm9").has_value());  // spare bits not zero
    EXPECT_FALSE(b64->decode("Zm 8").has_value()); // whitespace not declared
    EXPECT_FALSE(b64->decode(QString::fromUtf8("Zm\u00e98")).has_value());
    // Once space and newline are declared ignorable, decoding skips them.
    b64->ignoreCharacters(" \n");
    EXPECT_EQ(b64->decode("Zm\n8 "), QByteArray("fo"));

    // Each of these alphabets is rejected with nullptr, including "aa", which repeats a character.
    EXPECT_EQ(VODStringEncoding::stringEncodingWithString("abc"), nullptr);
    EXPECT_EQ(VODStringEncoding::stringEncodingWithString(QString(256, 'a')), nullptr);
    EXPECT_EQ(VODStringEncoding::stringEncodingWithString("aa"), nullptr);
    EXPECT_EQ(b64->description().left(28), "<Base64 StringEncoder: ABCDE");
}

TEST(URLUtilities, AppendQueryParameters)
{
    struct Case { const char* url; const char* key; const char* value; const char* expected; };
    // The value is percent-encoded (space as %20, "&" as %26); the key goes after existing
    // parameters but before adurl, which stays last; an empty value gives a bare key; a fragment
    // stays after the query; a trailing empty "?" is not kept twice.
    const Case cases[] = {
        {"http://h/p", "k", "a b&c", "http://h/p?k=a%20b%26c"},
        {"http://h/p?x=1", "k", "a b&c", "http://h/p?x=1&k=a%20b%26c"},
        {"http://h/p?x=1&adurl=http://d/", "k", "v", "http://h/p?x=1&k=v&adurl=http://d/"},
        {"http://h/p", "k", "", "http://h/p?k"},
        {"http://h/p#frag", "k", "v", "http://h/p?k=v#frag"},
        {"http://h/p?", "k", "v", "http://h/p?k=v"},
        {"http://h/p?x=1#f", "k", "/?", "http://h/p?x=1&k=%2F%3F#f"},
    };
    for (const Case& c : cases) {
        const std::optional<QUrl> out = vod_appendQueryValue(QUrl(c.url), c.value, c.key);
        ASSERT_TRUE(out.has_value()) << c.url;
        EXPECT_EQ(out->toString(QUrl::FullyEncoded), c.expected) << c.url;
    }
}

TEST(URLUtilities, QueryReadingAndTickets)
{
    const QUrl url("http://h/a/b/c/d?k=v=w&k=2&A=1;b=%20x");
    // For a repeated key the last value wins, so "2" rather than "v=w".
    EXPECT_EQ(vod_parameterValueForKey(url, "k"), QString("2"));
    EXPECT_FALSE(vod_parameterValueForKey(url, "zz").has_value());
    // ";" also separates parameters and keys are lowercased: "A=1;b=2" gives {a: 1, b: 2}.
    const QVariantMap m = vod_dictionaryFromQueryParametersAndConvertKeysToLowercase(QUrl("http://h/?A=1;b=2"), true);
    EXPECT_EQ(m, (QVariantMap{{"a", "1"}, {"b", "2"}}));
    // From the path /a/b/c/d the ticket is "b/c"; the shorter path /a/b yields none.
    EXPECT_EQ(vod_impressionTicket(url), QString("b/c"));
    EXPECT_FALSE(vod_impressionTicket(QUrl("http://h/a/b")).has_value());
    EXPECT_EQ(vod_absoluteStringWithoutFragmentComponent(QUrl("http://h/p?q#f")), "http://h/p?q");
    EXPECT_TRUE(vod_isMediationURL(QUrl("http://h/mediate?x")));
    EXPECT_TRUE(vod_isSDKJavaScriptURL(QUrl(vod_sdkJavaScriptURLString())));
}

TEST(Location, PreciseLocationsHashWhatTheyCompare)
{
    // Latitude 0 and 91 are both rejected, as is an empty description.
    EXPECT_EQ(VODLocation::initWithLatitude(0.0f, 8.0f, 1.0f), nullptr);
    EXPECT_EQ(VODLocation::initWithLatitude(91.0f, 8.0f, 1.0f), nullptr);
    EXPECT_EQ(VODLocation::initWithLocationDescription(QString()), nullptr);
    auto a = VODLocation::initWithLatitude(47.5f, -8.25f, 10.0f);
    auto b = VODLocation::initWithLatitude(47.5f, -8.25f, 10.0f);
    // The timestamps differ by 60, yet equality and hash ignore them.
    b->setTimestamp(a->timestamp() + 60);
    EXPECT_TRUE(a->isEqual(*b));
    EXPECT_EQ(a->hash(), b->hash());
    // The description prints both coordinates with six decimals.
    EXPECT_EQ(a->locationDescription(), "47.500000,-8.250000");
    auto copy = a->copy();
    EXPECT_TRUE(copy->isEqual(*a));
    EXPECT_EQ(copy->timestamp(), a->timestamp());
    auto place = VODLocation::initWithLocationDescription("Zurich");
    EXPECT_FALSE(place->isEqual(*a));
    // A location made from a description has no dictionary form, and its hash depends only on the
    // description.
    EXPECT_FALSE(place->dictionaryRepresentation().has_value());
    EXPECT_EQ(place->hash(), VODLocation::initWithLocationDescription("Zurich")->hash());
}

TEST(CacheSet, CapacityAndMemoryWarning)
{
    VODCacheSet<int> set(2);
    set.addObject(std::make_shared<int>(1));
    set.addObject(std::make_shared<int>(2));
    set.addObject(std::make_shared<int>(3));
    // anyObject removes what it returns, so after two takes from a set of capacity 2 it is empty.
    auto first = set.anyObject();
    auto second = set.anyObject();
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first + *second, 4); // 3 was dropped
    EXPECT_EQ(set.anyObject(), nullptr);
    set.addObject(std::make_shared<int>(4));
    platform::Application::shared().receiveMemoryWarning();
    EXPECT_TRUE(testsupport::waitUntil([&] {
        // Each object taken is put back, so the wait succeeds only after the memory warning has
        // emptied the set.
        auto o = set.anyObject();
        if (o)
            set.addObject(o);
        return !o;
    }));
}

TEST(WeakTimer, ReleasedTargetInvalidatesTheTimer)
{
    auto* target = new QObject;
    int fired = 0;
    // Repeats every 0.01 s; the target is held weakly.
    auto timer = vod_scheduledTimerWithTimeInterval(0.01, target, [&](QObject*, VODTimer&) { ++fired; }, {}, true);
    ASSERT_TRUE(testsupport::waitUntil([&] { return fired >= 1; }));
    // Once the target is deleted, the timer invalidates itself on a later tick.
    delete target;
    ASSERT_TRUE(testsupport::waitUntil([&] { return !timer->isValid(); }));
}

TEST(Macros, JsonLogCheckerAndRectangles)
{
    EXPECT_EQ(VODMacros::dictionaryToJSONString({{"a", 1}}), "{\"a\":1}");
    EXPECT_EQ(VODMacros::readJsonIntoDictionary("{\"a\":1}")->value("a").toInt(), 1);
    // A JSON array is rejected because the result must be a dictionary.
    EXPECT_FALSE(VODMacros::readJsonIntoDictionary("[1]").has_value());

    struct Checker : VODLogChecker {
        QStringList seen;
        void message(const QString& m) override { seen << m; }
    };
    auto checker = std::make_shared<Checker>();
    VODMacros::setLogChecker(checker);
    // While the console is captured, the checker receives the bare message and the console line
    // carries a tag before it.
    testsupport::ConsoleCapture capture;
    VODMacros::pubLog("hello");
    VODMacros::setLogChecker(nullptr);
    EXPECT_EQ(checker->seen, QStringList{"hello"});
    EXPECT_TRUE(capture.contains("<Dudidi> hello"));

    platform::Error error;
    // A width given as a string fails: the result is an empty QRectF and the error gets the
    // "cg_rect_conversion" domain.
    EXPECT_EQ(VODCGRectFromNSDictionary({{"x", 1}, {"y", 2}, {"width", "3"}, {"height", 4}}, &error), QRectF());
    EXPECT_EQ(error.domain, "cg_rect_conversion");
    EXPECT_EQ(VODCGRectFromNSDictionary(VODDictionaryFromCGRect(QRectF(1, 2, 3, 4))), QRectF(1, 2, 3, 4));
    EXPECT_FALSE(VODStringArrayToURLArray({}).has_value());
    // An empty list gives nullopt; the non-string entry is skipped, so 3 entries give 2 URLs.
    EXPECT_EQ(VODStringArrayToURLArray({"http://a/", 5, "http://b/"})->size(), 2);
}

TEST(MediationUtilities, MacrosExpand)
{
    // Traced by the output: "unit" fills adlocid, "net7" adnetid, "qd" qdata, "99" sessid, "3"
    // seqnum, the empty string devid, true gives adnetrefresh "1", and "0,1" and "12,40" fill aec
    // and adt with commas as %2C; allocid stays as written and the doubled @@ markers are not
    // expanded.
    const auto url = VODMUtilities::mediationURLFrom(
        "http://m/imp?a=@gw_adlocid@&q=@gw_qdata@&js=@gw_sdkver@&s=@gw_sessid@&n=@gw_seqnum@&d=@gw_devid@"
        "&r=@gw_adnetrefresh@&id=@gw_adnetid@&al=@gw_allocid@&e=@gw_aec@&t=@gw_adt@&keep=@@gw_qdata@@",
        "unit", true, QString(), "net7", "qd", "99", "3", "0,1", "12,40");
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->toString(), "http://m/imp?a=unit&q=qd&js=vure-sdk-i-v6.12.0&s=99&n=3&d=&r=1&id=net7"
                               "&al=@gw_allocid@&e=0%2C1&t=12%2C40&keep=@@gw_qdata@@");
    // An empty template gives nullopt.
    EXPECT_FALSE(VODMUtilities::mediationURLFrom("", "u", false, "", "", "", "", "", "", "").has_value());
    EXPECT_TRUE(VODMUtilities::defaultNoFillURLTemplate().contains("/nofill?ad_loc=@gw_adlocid@"));
}

// Values from a server or a publisher are data: "&", "#", "=" and blanks in
// them can neither add a parameter nor cut the URL short.
TEST(MediationUtilities, ValuesAreEscapedAsQueryValues)
{
    const auto url = VODMUtilities::mediationURLFrom("http://m/imp?q=@gw_qdata@&id=@gw_adnetid@&a=@gw_adlocid@&end=1",
                                                     "u=1", false, "x", "a&b#c d", "a&b#c d", "", "", "", "");
    ASSERT_TRUE(url.has_value());
    // Substituted values are fully percent-encoded, so parsing yields exactly the four items and
    // no fragment.
    EXPECT_EQ(url->toString(QUrl::FullyEncoded),
              "http://m/imp?q=a%26b%23c%20d&id=a%26b%23c%20d&a=u%3D1&end=1");
    const QUrlQuery query(*url);
    EXPECT_EQ(query.queryItems(QUrl::FullyDecoded),
              (QList<QPair<QString, QString>>{{"q", "a&b#c d"}, {"id", "a&b#c d"}, {"a", "u=1"}, {"end", "1"}}));
    EXPECT_TRUE(url->fragment().isEmpty());
}
