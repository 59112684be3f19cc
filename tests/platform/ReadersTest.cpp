// Readers of files the app did not write itself: whatever they hold gives a
// value or a clear refusal, never a stopped process.
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/PropertyList.h"

#include <QCborMap>
#include <QCborValue>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <sys/stat.h>

namespace {

TEST(PropertyListReader, TextWithANulCharacterIsRefusedNotFatal)
{
    // Each case is a binary property list given in hex, plus whether it should read: a valid value
    // with an empty error, or otherwise an invalid QVariant with a non-empty error.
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
    // cases[3] is the readable case, read again without an error pointer to check the decoded
    // value.
    const QVariantList plain = platform::PropertyList::fromData(QByteArray::fromHex(cases[3].hex)).toList();
    EXPECT_EQ(plain, (QVariantList{QStringLiteral("ok"), QVariantMap{{QStringLiteral("k"), QStringLiteral("v")}}}));
}

// What may stand where an archive was written: only a regular file of a
// sane size is read; the rest is refused at once (a pipe without a writer
// would otherwise hold the reader in open for good).
TEST(KeyedArchiveFile, OnlyARegularFileOfBoundedSizeIsRead)
{
    QTemporaryDir dir;
    const QString archive = dir.filePath(QStringLiteral("kept.cbor"));
    const QCborMap value{{QStringLiteral("k"), QStringLiteral("v")}};
    // The written archive is the source that the cases copy or link to.
    ASSERT_TRUE(platform::KeyedArchive::writeFile(archive, value));
    struct Case {
        const char* name;
        std::function<bool(const QString& path)> make;
        platform::KeyedArchive::Status status;
        const char* why;
    };
    // Each case builds something at a fresh path and gives the expected status and a fragment the
    // error must contain; an empty fragment places no demand on the error text.
    const Case cases[] = {
        {"the archive", [&](const QString& p) { return QFile::copy(archive, p); }, platform::KeyedArchive::Status::Ok, ""},
        {"nothing", [](const QString&) { return true; }, platform::KeyedArchive::Status::Missing, ""},
        {"a link to the archive", [&](const QString& p) { return QFile::link(archive, p); }, platform::KeyedArchive::Status::Corrupt,
         "symbolic link"},
        {"a pipe", [](const QString& p) { return ::mkfifo(QFile::encodeName(p).constData(), 0600) == 0; },
         platform::KeyedArchive::Status::Corrupt, "not a regular file"},
        {"a folder", [](const QString& p) { return QDir().mkdir(p); }, platform::KeyedArchive::Status::Corrupt, "not a regular file"},
        {"a file past the limit", [](const QString& p) {
             QFile f(p);
             // resize makes the file one byte over the limit without writing its contents.
             return f.open(QIODevice::WriteOnly) && f.resize(platform::KeyedArchive::MaxFileSize + 1);
         }, platform::KeyedArchive::Status::Corrupt, "too large"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A distinct path per case, so cases cannot see each other's files.
        const QString path = dir.filePath(QStringLiteral("case-%1").arg(++n));
        ASSERT_TRUE(c.make(path));
        const auto r = platform::KeyedArchive::readFile(path);
        EXPECT_EQ(r.status, c.status);
        EXPECT_TRUE(r.error.contains(QLatin1String(c.why))) << r.error.toStdString();
        if (r.ok())
            EXPECT_EQ(r.value, QCborValue(value));
    }
    // The second argument lowers the size limit to 4 bytes, below the archive's size, so even the
    // real archive is refused as Corrupt.
    EXPECT_EQ(platform::KeyedArchive::readFile(archive, 4).status, platform::KeyedArchive::Status::Corrupt) << "the caller's limit";
}

TEST(CborInteger, NumbersOutOfRangeTakeTheDefault)
{
    // Far beyond the 64-bit integer range in either sign.
    const double big = 4.6e27;
    EXPECT_EQ(platform::cborInteger(QCborValue(7)), 7);
    // -7.9 truncates toward zero and gives -7.
    EXPECT_EQ(platform::cborInteger(QCborValue(-7.9)), -7);
    EXPECT_EQ(platform::cborInteger(QCborValue(big), -1), -1);
    EXPECT_EQ(platform::cborInteger(QCborValue(-big), -1), -1);
    EXPECT_EQ(platform::cborInteger(QCborValue(std::nan("")), -1), -1);
    EXPECT_EQ(platform::cborInteger(QCborValue(std::numeric_limits<double>::infinity()), -1), -1);
    // A string is not a number even when its text is numeric, so the default is returned.
    EXPECT_EQ(platform::cborInteger(QCborValue(QStringLiteral("3")), -1), -1);
}

} // namespace
