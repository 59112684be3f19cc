/*
 * Checks percentEscapedQueryValue: ASCII letters, digits and -._~ pass through unchanged, while
 * every other byte of the UTF-8 form, including reserved punctuation, space and control
 * characters, becomes %XX in uppercase hex.
 */
#include "platform/foundation/PercentEncoding.h"

#include <gtest/gtest.h>

// The bytes the ads and analytics requests carry in their query values.
TEST(PercentEncoding, OnlyUnreservedCharactersStay)
{
    struct Case {
        const char* text;
        const char* escaped;
    };
    const Case cases[] = {
        {"", ""},
        {"AZaz09-._~", "AZaz09-._~"},
        {"a b", "a%20b"},
        {"!*'();:@&=+$,/?%#[]", "%21%2A%27%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%25%23%5B%5D"},
        {"\"<>\\^`{|}", "%22%3C%3E%5C%5E%60%7B%7C%7D"},
        {"caf\xc3\xa9 \xe2\x82\xac", "caf%C3%A9%20%E2%82%AC"},
        {"\n\t", "%0A%09"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::percentEscapedQueryValue(QString::fromUtf8(c.text)), QLatin1String(c.escaped)) << c.text;
}
