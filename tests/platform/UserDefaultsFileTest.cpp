/*
 * Checks that platform::UserDefaults, when it opens a preferences file that QSettings reads only
 * in part, copies the original bytes to a ".corrupt" file beside it before its next write replaces
 * the file. Each test writes the file by hand with write(), opens it through UserDefaults, saves
 * with synchronize(), then reads the kept copy back with contents() and compares bytes. The
 * parameterised test runs every entry of kCorruptions. The other tests cover a clean file, a
 * second corruption that must not overwrite the first copy, and a disk with no room when the copy
 * is made.
 */
#include "tests/common/TestSupport.h"

#include "platform/foundation/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Returns the whole file, or the marker "<missing>" when it cannot be opened, so a comparison with
// expected bytes fails visibly instead of matching an empty file.
QByteArray contents(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Truncates first so no tail of an earlier, longer file survives; a failing ASSERT here returns
// only from this helper, and the calling test goes on.
void write(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// One damaged file: the name its test instance runs under, its raw bytes, and the keys that must
// read as valid both before the rewrite and after reopening.
struct Corruption {
    const char* name;
    QByteArray bytes;
    QStringList readable; // keys whose values QSettings still reads
};

// Damage QSettings reports as a format error; on the next write it would keep
// only what it understood.
const Corruption kCorruptions[] = {
    {"line without a value", "[General]\nisThanks=1\nthis line lost its equals sign\nInterstitialsAdTime=5\n",
     {"isThanks", "InterstitialsAdTime"}},
    {"unterminated section", "[General\nisThanks=1\n", {"isThanks"}},
    {"cut off inside a key", "[General]\nisThanks=1\nInterstitialsAd", {"isThanks"}},
    {"zeros after a crash", QByteArray("[General]\nisThanks=1\n") + QByteArray(48, '\0'), {"isThanks"}},
    {"binary garbage", QByteArray("\x7f\x45\x4c\x46\x02\x01\x01\x00\xff\xfe\n\x01\x02", 13), {}},
};

// Members are initialised in declaration order, so dir must stay declared before path and kept,
// which are built from it; each test gets a fresh temporary directory.
class UserDefaultsFile : public ::testing::TestWithParam<Corruption> {
protected:
    QTemporaryDir dir;
    QString path = dir.path() + QStringLiteral("/prefs/alarmclock.ini");
    QString kept = path + QStringLiteral(".corrupt");
    void SetUp() override { ASSERT_TRUE(QDir().mkpath(dir.path() + QStringLiteral("/prefs"))); }
};

// The readable keys are checked before the write and again after reopening, so the rewrite must
// carry over what QSettings understood, while the original is kept byte for byte and its path is
// printed to the console.
TEST_P(UserDefaultsFile, AnUnreadableFileIsKeptAsideBeforeItIsRewritten)
{
    const Corruption& c = GetParam();
    write(path, c.bytes);
    testsupport::ConsoleCapture console;
    {
        // Scoped so this instance is destroyed before the files are inspected and before a second
        // instance opens the same path.
        platform::UserDefaults defaults(path);
        for (const QString& key : c.readable)
            EXPECT_TRUE(defaults.objectForKey(key).isValid()) << qPrintable(key);
        defaults.setObject(QStringLiteral("dudidi_vod_use_https"), true);
        EXPECT_TRUE(defaults.synchronize());
    }
    // The copy must equal the bytes as written, trailing NULs and binary bytes included, not
    // QSettings' reading of them.
    EXPECT_EQ(contents(kept), c.bytes);
    EXPECT_TRUE(console.contains(kept)) << qPrintable(console.lines().join(u'\n'));

    platform::UserDefaults reopened(path);
    EXPECT_TRUE(reopened.boolForKey(QStringLiteral("dudidi_vod_use_https")));
    for (const QString& key : c.readable)
        EXPECT_TRUE(reopened.objectForKey(key).isValid()) << qPrintable(key);
}

// gtest accepts only letters, digits and underscores in instance names, so spaces become
// underscores: "line without a value" runs as line_without_a_value; every name in kCorruptions is
// letters and spaces only.
INSTANTIATE_TEST_SUITE_P(Corruptions, UserDefaultsFile, ::testing::ValuesIn(kCorruptions),
                         [](const auto& info) {
                             QString n = QString::fromLatin1(info.param.name);
                             n.replace(u' ', u'_');
                             return n.toStdString();
                         });

// A file QSettings reads without error is rewritten in place; the expected bytes put
// InterstitialsAdTime before isThanks, the order QSettings writes keys rather than the order they
// were set, and the listing, hidden files included, shows no copy was left.
TEST_F(UserDefaultsFile, ACleanFileIsRewrittenWithoutACopy)
{
    write(path, "[General]\nisThanks=1\n");
    {
        platform::UserDefaults defaults(path);
        defaults.setObject(QStringLiteral("InterstitialsAdTime"), 5);
        EXPECT_TRUE(defaults.synchronize());
    }
    EXPECT_EQ(contents(path), QByteArray("[General]\nInterstitialsAdTime=5\nisThanks=1\n"));
    EXPECT_EQ(QDir(dir.path() + QStringLiteral("/prefs")).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("alarmclock.ini")});
}

TEST_F(UserDefaultsFile, ALaterCorruptFileLeavesTheEarlierCopyAsItWas)
{
    const QByteArray first = kCorruptions[0].bytes, second = kCorruptions[2].bytes;
    write(path, first);
    // Each UserDefaults here is a temporary destroyed at the end of its statement, so the second
    // corruption is written only after the first instance is gone.
    platform::UserDefaults(path).synchronize();
    write(path, second);
    platform::UserDefaults(path).synchronize();

    EXPECT_EQ(contents(kept), first);
    // The second copy goes to ".corrupt.1" while the first stays untouched at ".corrupt".
    EXPECT_EQ(contents(kept + QStringLiteral(".1")), second);
}

// A full disk is one way the file got damaged, and may still be full when the
// app opens it: keeping the original aside must not need room.
TEST_F(UserDefaultsFile, TheOriginalIsKeptOnAFullDisk)
{
    const QByteArray bytes = kCorruptions[0].bytes;
    write(path, bytes);
    // std::optional lets the same instance outlive the full-disk scope, so its second synchronize
    // runs with room again and still holds the unsaved value.
    std::optional<platform::UserDefaults> defaults;
    {
        testsupport::FileSizeLimit full(0);
        defaults.emplace(path);
        defaults->setObject(QStringLiteral("dudidi_vod_use_https"), true);
        EXPECT_FALSE(defaults->synchronize());
    }
    // With room again (QSettings keeps reporting its first error).
    defaults->synchronize();
    // Destroying the instance before reopening ensures the checks read what reached the file.
    defaults.reset();

    EXPECT_EQ(contents(kept), bytes);
    platform::UserDefaults reopened(path);
    // Both the original's readable keys and the value set while the disk was full must survive the
    // later write.
    EXPECT_EQ(reopened.stringForKey(QStringLiteral("isThanks")), QStringLiteral("1"));
    EXPECT_EQ(reopened.stringForKey(QStringLiteral("InterstitialsAdTime")), QStringLiteral("5"));
    EXPECT_TRUE(reopened.boolForKey(QStringLiteral("dudidi_vod_use_https")));
}

} // namespace
