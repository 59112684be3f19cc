// Readers of files the app did not write itself: whatever they hold gives a
// value or a clear refusal, never a stopped process.
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/PropertyList.h"

#include <QCborValue>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TEST(PropertyListReader, TextWithANulCharacterIsRefusedNotFatal)
{
    struct Case {
        const char* name;
        const char* hex;
        bool readable;
    };
    const Case cases[] = {
        {"a UTF-16 key with a NUL", "62706c6973743030d101026300e9000000625178080b120000000000000101000000000000000300000000000000000000000000000014", false},
        {"a UTF-16 string with a NUL", "62706c6973743030a1016300e900000079080a0000000000000101000000000000000200000000000000000000000000000011", false},
        {"an ASCII string with a NUL", "62706c6973743030a10153780079080a000000000000010100000000000000020000000000000000000000000000000e", false},
        {"plain text", "62706c6973743030a20102526f6bd10304516b5176080b0e11130000000000000101000000000000000500000000000000000000000000000015", true},
        {"an object table past the end", "62706c6973743030a10153780079080a00000000000001010000000000000002000000000000000000000000000000ff", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString error;
        const QVariant v = platform::PropertyList::fromData(QByteArray::fromHex(c.hex), &error);
        EXPECT_EQ(v.isValid(), c.readable);
        EXPECT_EQ(error.isEmpty(), c.readable);
    }
    const QVariantList plain = platform::PropertyList::fromData(QByteArray::fromHex(cases[3].hex)).toList();
    EXPECT_EQ(plain, (QVariantList{QStringLiteral("ok"), QVariantMap{{QStringLiteral("k"), QStringLiteral("v")}}}));
}

TEST(CborInteger, NumbersOutOfRangeTakeTheDefault)
{
    const double big = 4.6e27;
    EXPECT_EQ(platform::cborInteger(QCborValue(7)), 7);
    EXPECT_EQ(platform::cborInteger(QCborValue(-7.9)), -7);
    EXPECT_EQ(platform::cborInteger(QCborValue(big), -1), -1);
    EXPECT_EQ(platform::cborInteger(QCborValue(-big), -1), -1);
    EXPECT_EQ(platform::cborInteger(QCborValue(std::nan("")), -1), -1);
    EXPECT_EQ(platform::cborInteger(QCborValue(std::numeric_limits<double>::infinity()), -1), -1);
    EXPECT_EQ(platform::cborInteger(QCborValue(QStringLiteral("3")), -1), -1);
}

} // namespace
