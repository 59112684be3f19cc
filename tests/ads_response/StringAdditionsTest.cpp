/*
 * Tests string helpers: the extended SDK version, @-quoted keyword replacement with "@@" escapes,
 * short number formatting, MD5 and slash trimming, JSON decoding and encoding with error
 * reporting, and conditional dictionary setters.
 */
#include "ads/core/NSString+VODAtEscapeAdditions.h"
#include "ads/core/NSDictionary+VODJSONAdditions.h"
#include "ads/core/NSString+VODJSONAdditions.h"
#include "ads/core/NSMutableDictionary+VODObjectValidation.h"
#include "ads/core/NSString+VODReplaceContent.h"
#include "ads/core/NSMutableString+VODReplaceContentAdditions.h"
#include "ads/core/VODSDKVersion.h"
#include "ads/core/NSString+VODStringNumberAdditions.h"

#include <gtest/gtest.h>

#include <QDateTime>

#include <cmath>

namespace {

TEST(SDKVersion, ExtendedVersionString)
{
    // The extended version is the base version followed by the identifier and metadata parts.
    EXPECT_EQ(VODRequestVersion::sdkVersionIdentifiers(), "-rc.1");
    EXPECT_EQ(VODRequestVersion::sdkVersionMetadata(), "+5705");
    EXPECT_EQ(VODRequestVersion::extendedSDKVersionNumber(), "vure-sdk-i-v6.12.0-rc.1+5705");
}

TEST(AtKeywords, ReplacementTable)
{
    struct Case {
        QString text, pattern, replacement, expected;
    };
    const Case cases[] = {
        {"a @name@ b", "name", "Bob", "a Bob b"},
        {"@name@ @name@", "name", "x", "x x"},
        {"@name@@name@", "name", "x", "x@name@"},    // the "@@" between them reads as an escape
        {"@@name@@", "name", "x", "@@name@@"},       // escaped on both sides: no keyword
        {"@@@name@", "name", "x", "@@x"},            // "@@" kept, keyword replaced
        {"@name@@@", "name", "x", "x@@"},            // "@@" before the closing sign kept
        {"@other@", "name", "x", "@other@"},
        {"cost @price@", "price", "$1 \\2", "cost $1 \\2"}, // taken literally, not as a template
        {"@a@ and @b@", "[^@]+", "", " and "},
    };
    for (const Case& c : cases) {
        QString s = c.text;
        // The pattern is matched as a regular expression between the @ signs, while the
        // replacement is inserted as plain text.
        vod_replaceAtQuotedKeywordPattern(s, c.pattern, c.replacement);
        EXPECT_EQ(s, c.expected) << c.text.toStdString();
    }
    QString untouched = "@name@";
    // An empty pattern leaves the text unchanged.
    vod_replaceAtQuotedKeywordPattern(untouched, QString(), "x");
    EXPECT_EQ(untouched, "@name@");
}

TEST(AtKeywords, EscapeRemoveUnescape)
{
    // Each "@" is doubled so the inserted value is not taken for a keyword later.
    const QString value = vod_escapeAts("me@host");
    EXPECT_EQ(value, "me@@host");
    QString t = "to=@email@&id=@id@&x=@@y";
    vod_replaceAtQuotedKeywordPattern(t, "email", value);
    // "to=me@@host&id=@id@&x=@@y" loses the unused @id@, and unescaping then turns each "@@" back
    // into "@".
    vod_removeAtQuotedKeywords(t);
    vod_unescapeAts(t);
    EXPECT_EQ(t, "to=me@host&id=&x=@y");
}

TEST(StringNumbers, ShortFloatMd5AndSlash)
{
    // Numbers are written in their shortest form, with no trailing zeros and no decimal point for
    // whole values.
    EXPECT_EQ(vod_shortStringWithCGFloat(0), "0");
    EXPECT_EQ(vod_shortStringWithCGFloat(0.1), "0.1");
    EXPECT_EQ(vod_shortStringWithCGFloat(2.5), "2.5");
    EXPECT_EQ(vod_shortStringWithCGFloat(3), "3");
    EXPECT_EQ(vod_shortStringWithCGFloat(100), "100");
    EXPECT_EQ(vod_shortStringWithCGFloat(-7.25), "-7.25");
    // The digest is written as 32 lowercase hex digits.
    EXPECT_EQ(vod_MD5String(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(vod_MD5String("abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(vod_stripTrailingSlash("http://a/b/"), "http://a/b");
    EXPECT_EQ(vod_stripTrailingSlash("http://a/b"), "http://a/b");
    // Only one trailing slash is removed.
    EXPECT_EQ(vod_stripTrailingSlash("x//"), "x/");
}

TEST(JSON, DecodeAcceptsFragmentsAndReportsErrors)
{
    // The decoder returns an optional value and accepts top-level strings and numbers as well as
    // objects.
    EXPECT_EQ(vod_decodedJSONObjectError("{\"a\":1}")->toMap().value("a").toInt(), 1);
    EXPECT_EQ(vod_decodedJSONObjectError("\"text\"")->toString(), "text");
    EXPECT_EQ(vod_decodedJSONObjectError("42")->toInt(), 42);
    platform::Error error;
    // On failure it returns nothing and fills in the error.
    EXPECT_FALSE(vod_decodedJSONObjectError("{bad", &error));
    EXPECT_EQ(error.code, 3840);
    // Text left over after a complete value is an error, and so is empty input.
    EXPECT_FALSE(vod_decodedJSONObjectError("1] [2", &error));
    EXPECT_FALSE(vod_decodedJSONObjectError("", &error));
}

TEST(JSON, EncodeDictionary)
{
    // Output is compact when pretty is false, and a null value is written as JSON null.
    EXPECT_EQ(*vod_JSONStringPretty({{"debugHeader", QVariant::fromValue(nullptr)}}, false), "{\"debugHeader\":null}");
    EXPECT_EQ(*vod_JSONStringPretty({{"a", 1}, {"b", QVariantList{"x", true}}}, false), "{\"a\":1,\"b\":[\"x\",true]}");
    EXPECT_TRUE(vod_JSONStringPretty({{"a", 1}}, true)->contains('\n'));
    platform::Error error;
    // A value that JSON cannot hold makes encoding fail with code 2 and this message.
    EXPECT_FALSE(vod_JSONStringPretty({{"when", QDateTime::currentDateTime()}}, false, &error));
    EXPECT_EQ(error.code, 2);
    EXPECT_EQ(error.localizedDescription(), "Invalid JSON object.");
    // NaN cannot be encoded either.
    EXPECT_FALSE(vod_JSONStringPretty({{"nan", std::nan("")}}, false));
}

TEST(DictionarySetters, BooleansAndFloats)
{
    QVariantMap d;
    // A null value is not stored.
    vod_setIfNotNilObject(d, QVariant(), "none");
    vod_setIfNotNilObject(d, "v", "some");
    vod_setStringForBoolValue(d, false, "off");
    vod_setStringIfTrueForBoolValue(d, true, "flag");
    // 1.50 is written as "1.5".
    vod_setStringForCGFloat(d, 1.50, "f");
    EXPECT_EQ(d, (QVariantMap{{"some", "v"}, {"off", "0"}, {"flag", "1"}, {"f", "1.5"}}));
    // Passing false removes the key that an earlier true had set.
    vod_setStringIfTrueForBoolValue(d, false, "flag");
    EXPECT_FALSE(d.contains("flag"));
}

} // namespace
