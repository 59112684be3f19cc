/*
 * Table tests for the helpers that turn raw header values into flags, numbers and text, and that
 * look headers up by name. Each row pairs an input with its expected result, and the row's input
 * is printed when a row fails.
 */
#include "ads/core/VODAdHeaderValues.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(AdHeaderValues, BoolValueReadsTheServersFlags)
{
    // In these rows, nonzero numeric text (including "-1" and "  +0007") counts as true, and so
    // does text starting with Y or T. A non-string variant counts by its own value, while a map
    // and an invalid variant are false.
    const struct {
        QVariant value;
        bool expected;
    } cases[] = {
        {"1", true},        {"YES", true},   {"yes", true},  {"true", true},  {"T", true},
        {"  +0007", true},  {"-1", true},    {"0", false},   {"000", false},  {"no", false},
        {"false", false},   {"", false},     {"  ", false},  {"x1", false},   {true, true},
        {false, false},     {2, true},       {0.0, false},   {QVariantMap{{"a", 1}}, false},
        {QVariant(), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vod_boolValue(c.value), c.expected) << c.value.toString().toStdString();
}

TEST(AdHeaderValues, DoubleValueTakesTheLeadingNumber)
{
    const struct {
        const char* text;
        double expected;
    } cases[] = {
        {"30", 30},   {" 7.5 ", 7.5}, {"-5", -5},   {"+2", 2},    {".5", 0.5}, {"5.", 5},
        {"1e2", 100}, {"1e", 1},      {"12abc", 12}, {"abc", 0},  {"", 0},     {"-", 0},
        {"1,5", 1},   {"nan", 0},
    };
    for (const auto& c : cases) {
        const double value = vod_doubleValue(QString::fromLatin1(c.text));
        // Checked apart from the equality below because a NaN result never compares equal; text
        // such as "nan" must give 0.
        EXPECT_FALSE(std::isnan(value)) << c.text;
        EXPECT_EQ(value, c.expected) << c.text;
    }
}

TEST(AdHeaderValues, HeaderNamesMatchExactlyFirstThenInAnyCase)
{
    // Both the exact and the lower-case spelling are present, so the lookup must prefer the exact
    // one.
    const QVariantMap headers{{"X-Vure-Ad-Size", "exact"}, {"x-vure-ad-size", "lower"}, {"CONTENT-TYPE", "text/html"}};
    EXPECT_EQ(vod_headerValue(headers, "X-Vure-Ad-Size").toString(), "exact");
    EXPECT_EQ(vod_headerString(headers, "Content-Type"), QStringLiteral("text/html"));
    EXPECT_FALSE(vod_headerValue(headers, "X-Vure-Orientation").isValid());
    const QVariantMap typed{{"n", 3}, {"m", QVariantMap()}};
    // headerString yields only string variants. headerText also turns the number 3 into text, but
    // gives nothing for a map.
    EXPECT_FALSE(vod_headerString(typed, "n").has_value());
    EXPECT_EQ(vod_headerText(typed, "n"), QStringLiteral("3"));
    EXPECT_FALSE(vod_headerText(typed, "m").has_value());
}
