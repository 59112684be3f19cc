/*
 * Tests the analytics utility and storage layer: log-level gates, the system version as an
 * integer, checksums and hashes, the identifier checksum, the settings store, keychain wrappers
 * over the shared and file-backed stores, the MAC-based identifier, and recovery from damaged
 * archives. bitwiseDivision recomputes the identifier checksum bit by bit, so both the library's
 * result and its logged quotient and remainder are checked against code that shares nothing with
 * it. The damaged-file tests write bad bytes straight to the paths the library reads, then check
 * both the fallback value and what reaches the log at each level.
 */
#include "AnalyticsFixture.h"

#include "analytics/DuzezuDataSender.h"
#include "analytics/DuzezuKeychainWrapper.h"
#include "analytics/DuzezuSession.h"
#include "platform/foundation/KeyedArchive.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

namespace {

class SettingsAndIdentifiersTest : public AnalyticsTest {};

TEST_F(SettingsAndIdentifiersTest, LogLevelsGateMessages)
{
    struct Case {
        int32_t level;
        bool one, two, three;
    };
    const Case cases[] = {{0, false, false, false}, {1, true, false, false}, {2, true, true, false},
                          {3, true, true, true},    {-1, true, true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.level);
        DuzezuUtil::setLogLevel(c.level);
        EXPECT_EQ(DuzezuUtil::logPasses1(), c.one);
        EXPECT_EQ(DuzezuUtil::logPasses2(), c.two);
        EXPECT_EQ(DuzezuUtil::logPasses3(), c.three);
    }
}

TEST_F(SettingsAndIdentifiersTest, SystemVersionAsAnInteger)
{
    const std::pair<const char*, int32_t> cases[] = {{"4", 40000}, {"4.3.5.1", 40305}, {"5.0.1", 50001}, {"5.1", 50100}};
    for (const auto& [text, value] : cases) {
        SCOPED_TRACE(text);
        device.version = QString::fromLatin1(text);
        // The parsed version is cached, so it must be reset for each new version string.
        DuzezuUtil::resetSystemVersionCache();
        EXPECT_EQ(DuzezuUtil::getSystemVersionAsAnInteger(), value);
    }
    // The default device is new enough for the current file directory.
    platform::DeviceInfo::setShared(nullptr);
    DuzezuUtil::resetSystemVersionCache();
    EXPECT_GE(DuzezuUtil::getSystemVersionAsAnInteger(), 50100);
    EXPECT_TRUE(DuzezuUtil::filePathDirectory().startsWith(dataDir->path()));
    EXPECT_TRUE(DuzezuUtil::filePathDirectory().endsWith(QStringLiteral("/DuzezuFiles")));
}

TEST_F(SettingsAndIdentifiersTest, ChecksumsAndHashes)
{
    EXPECT_EQ(DuzezuUtil::dataChecksum(QByteArray()), 0u);
    EXPECT_EQ(DuzezuUtil::dataChecksum("123456789"), 0xCBF43926u);
    EXPECT_EQ(DuzezuUtil::hashData("abc").toHex(), "a9993e364706816aba3e25717850c26c9cd0d89d");
    // FNV-1a, fixed so file names and data keys stay the same across runs.
    EXPECT_EQ(DuzezuUtil::stableStringHash(QString()), 2166136261u);
    EXPECT_EQ(DuzezuUtil::stableStringHash(QStringLiteral("a")), 0xE40C292Cu);
    EXPECT_EQ(DuzezuUtil::stableStringHash(QStringLiteral("foobar")), 0xBF9CF968u);
    // Returns the location and length of the first match: "cd" in "abcdcd" starts at 2 with length
    // 2, and no match gives {0, 0}.
    const auto range = DuzezuUtil::duzezuRangeOfData("cd", "abcdcd");
    EXPECT_EQ(range, (std::pair<qsizetype, qsizetype>{2, 2}));
    EXPECT_EQ(DuzezuUtil::duzezuRangeOfData("zz", "abc"), (std::pair<qsizetype, qsizetype>{0, 0}));
}

// The identifier checksum by plain bitwise long division, with the quotient
// (modulo 2^64) and the last step's signed difference.
struct LongDivision {
    // The low 32 bits of last.
    uint32_t checksum = 0;
    // One bit per step, the newest in the lowest bit.
    uint64_t quotient = 0;
    // Window minus divisor at the final step, taken before any subtraction, so it is negative when
    // that step did not subtract.
    int64_t last = 0;
};

// Bits are read most significant first in each byte. A 32-bit window starts with the first 32
// bits; each later step shifts in the next bit, then subtracts the divisor when the window is at
// least as large and records a quotient bit. Inputs under 4 bytes return all zeros, and exactly 4
// bytes take a single step.
LongDivision bitwiseDivision(const QByteArray& bytes)
{
    const int n = int(bytes.size()) * 8;
    LongDivision out;
    if (bytes.size() < 4)
        return out;
    auto bit = [&](int i) { return (uint8_t(bytes[i / 8]) >> (7 - i % 8)) & 1; };
    const uint64_t D = 0xB2733599ull;
    uint64_t window = 0;
    for (int i = 0; i < 32; ++i)
        window = (window << 1) | bit(i);
    for (int i = 0; i <= n - 32; ++i) {
        // After a subtraction the window is below the divisor, so one shifted-in bit keeps it
        // within 33 bits.
        if (i > 0)
            window = ((window << 1) | bit(i + 31)) & 0x1FFFFFFFFull;
        out.last = int64_t(window) - int64_t(D);
        const bool subtract = window >= D;
        if (subtract)
            window -= D;
        out.quotient = (out.quotient << 1) | (subtract ? 1 : 0);
    }
    // A negative last difference wraps into the unsigned 32-bit checksum.
    out.checksum = uint32_t(uint64_t(out.last));
    return out;
}

uint32_t bitwiseChecksum(const QByteArray& bytes) { return bitwiseDivision(bytes).checksum; }

TEST_F(SettingsAndIdentifiersTest, IdentifierChecksumMatchesLongDivision)
{
    // Three bytes are too few for a single division step, so the checksum is 0, as bitwiseDivision
    // gives too.
    EXPECT_EQ(DuzezuUtil::generateCFUUIDBasedUIDChecksum(QStringLiteral("abc")), 0u);
    for (int i = 0; i < 20; ++i) {
        const QString id = DuzezuUtil::generateCFUUIDBasedUID();
        ASSERT_EQ(id.size(), 38);
        EXPECT_EQ(DuzezuUtil::generateCFUUIDBasedUIDChecksum(id), bitwiseChecksum(id.toUtf8())) << id.toStdString();
    }
    // Both sides get the UTF-8 bytes of the Latin-1 text, so 0xff becomes two bytes for each.
    for (const char* text : {"abcd", "\xff\xff\xff\xff", "IDFFFFFFFF"})
        EXPECT_EQ(DuzezuUtil::generateCFUUIDBasedUIDChecksum(QString::fromLatin1(text)), bitwiseChecksum(QString::fromLatin1(text).toUtf8()));
    const QString uuid = DuzezuUtil::generateCFUUID();
    EXPECT_EQ(uuid.size(), 36);
    EXPECT_EQ(uuid, uuid.toUpper());
}

TEST_F(SettingsAndIdentifiersTest, ChecksumMessagesCarryQuotientAndRemainder)
{
    DuzezuUtil::setLogLevel(3);
    // Until both signs of the last difference (odd and even quotients) were seen.
    bool seen[2] = {false, false};
    for (int i = 0; i < 200 && !(seen[0] && seen[1] && i >= 8); ++i) {
        const QString id = DuzezuUtil::generateCFUUIDBasedUID();
        const LongDivision d = bitwiseDivision(id.toUtf8());
        seen[d.last < 0] = true;
        // A fresh capture per identifier, so exactly four lines must appear.
        testsupport::ConsoleCapture capture;
        const QString withChecksum = DuzezuUtil::getCFUUIDBasedUIDWithChecksum(id);
        // The quotient is printed as unsigned, modulo 2^64, and the remainder as the signed last
        // difference.
        EXPECT_EQ(capture.lines(), (QStringList{QStringLiteral("DuzezuSession: Quotient  = %1").arg(d.quotient),
                                                QStringLiteral("DuzezuSession: Remainder = %1").arg(d.last),
                                                QStringLiteral("DuzezuSession: [%1] cfuuidBasedUID").arg(id),
                                                QStringLiteral("DuzezuSession: [%1] cfuuidBasedUIDWithChecksum").arg(withChecksum)}))
            << id.toStdString();
    }
    EXPECT_TRUE(seen[0] && seen[1]);
}

TEST_F(SettingsAndIdentifiersTest, SettingsStoreKeepsKeysAndTokensClean)
{
    auto& s = DuzezuGlobalVariableStorage::sharedInstance();
    // Defaults of a fresh store.
    EXPECT_EQ(s.pauseSecondsBeforeStartingNewSession(), 10);
    EXPECT_EQ(s.age(), -1);
    EXPECT_TRUE(s.sessionReportsOnCloseEnabled());
    EXPECT_FALSE(s.crashReportingEnabled());
    EXPECT_FALSE(s.backgroundSessionEnabled()); // no background modes declared

    testsupport::ConsoleCapture capture;
    DuzezuUtil::setLogLevel(3);
    // Spaces are removed from anywhere in the key but the tab stays: " AB CD\tEF " becomes
    // "ABCD\tEF".
    s.setApiKey(QStringLiteral(" AB CD\tEF "));
    EXPECT_EQ(s.apiKey(), QStringLiteral("ABCD\tEF"));
    // The token bytes are kept as lowercase hex text.
    s.setPushToken(QByteArray::fromHex("a1b2c3d4e5f6"));
    EXPECT_EQ(s.pushToken(), "a1b2c3d4e5f6");
    // Neither secret reaches the log.
    for (const QString& line : capture.lines()) {
        EXPECT_FALSE(line.contains(QStringLiteral("ABCD"))) << line.toStdString();
        EXPECT_FALSE(line.contains(QStringLiteral("a1b2c3"))) << line.toStdString();
    }

    // Returns the old flag and sets it, so only the first call sees false.
    EXPECT_FALSE(s.testAndSetStartSessionCalled());
    EXPECT_TRUE(s.testAndSetStartSessionCalled());

    DuzezuSharedData::instance().storeAppCloudUserID(QStringLiteral("u1"));
    EXPECT_EQ(DuzezuSharedData::instance().storedAppCloudUserID().toString(), "u1");
    // Storing a null string clears the value, which then reads as an invalid QVariant.
    DuzezuSharedData::instance().storeAppCloudUserID(QString());
    EXPECT_FALSE(DuzezuSharedData::instance().storedAppCloudUserID().isValid());
}

TEST_F(SettingsAndIdentifiersTest, KeychainItemsReplaceAndStaySeparate)
{
    auto kc = DuzezuKeychainWrapper::keychainWrapperWithIdentifier(kDuzezuKeychainIdentifier);
    ASSERT_TRUE(kc);
    // An empty identifier gives no wrapper.
    EXPECT_FALSE(DuzezuKeychainWrapper::keychainWrapperWithIdentifier(QString()));
    EXPECT_TRUE(kc->setString(QStringLiteral("one"), QStringLiteral("k")));
    // A second write to the same key replaces the first.
    EXPECT_TRUE(kc->setString(QStringLiteral("two"), QStringLiteral("k")));
    EXPECT_EQ(kc->stringForKey(QStringLiteral("k")), "two");
    // A null value and an empty key are both refused.
    EXPECT_FALSE(kc->setObject(QCborValue(), QStringLiteral("k")));
    EXPECT_FALSE(kc->setData("x", QString()));
    // An empty key matches any item of the service.
    EXPECT_TRUE(kc->dataForKey(QString()).has_value());

    // Another app's bundle identifier makes another service.
    const QString domain = QCoreApplication::organizationDomain();
    QCoreApplication::setOrganizationDomain(QStringLiteral("org.other"));
    auto other = DuzezuKeychainWrapper::keychainWrapperWithIdentifier(kDuzezuKeychainIdentifier);
    QCoreApplication::setOrganizationDomain(domain);
    EXPECT_NE(other->identifier(), kc->identifier());
    EXPECT_FALSE(other->dataForKey(QStringLiteral("k")).has_value());

    // The stored vendor identifier is only ever a string.
    EXPECT_FALSE(DuzezuUtil::getStoredIdentifierForVendor().has_value());
    // A non-string value and bytes that are not an archive both read as no stored identifier.
    kc->setObject(QCborValue(5), QStringLiteral("DuzezuDataKey"));
    EXPECT_FALSE(DuzezuUtil::getStoredIdentifierForVendor().has_value());
    kc->setData("not an archive \xff", QStringLiteral("DuzezuDataKey"));
    EXPECT_FALSE(DuzezuUtil::getStoredIdentifierForVendor().has_value());
    DuzezuUtil::storeIdentifierForVendor(QStringLiteral("V"));
    EXPECT_EQ(DuzezuUtil::getStoredIdentifierForVendor(), "V");
    kc->removeObjectForKey(QStringLiteral("DuzezuDataKey"));
    EXPECT_FALSE(DuzezuUtil::getStoredIdentifierForVendor().has_value());
}

TEST_F(SettingsAndIdentifiersTest, MacIdentifierOnlyWhileEnabled)
{
    // The fixture starts with no hardware address; once one is set the identifier is 20 bytes, and
    // turning the setting off removes both MAC-based values.
    EXPECT_FALSE(DuzezuUtil::getMACUID().has_value()); // no such interface
    system.address = QStringLiteral("00:11:22:33:44:55");
    ASSERT_TRUE(DuzezuUtil::getMACUID().has_value());
    EXPECT_EQ(DuzezuUtil::getMACUID()->size(), 20);
    DuzezuGlobalVariableStorage::sharedInstance().setMacAddressEnabled(false);
    EXPECT_FALSE(DuzezuUtil::getMACUID().has_value());
    EXPECT_FALSE(DuzezuUtil::getMACBasedUID().has_value());
}

TEST_F(SettingsAndIdentifiersTest, FileKeychainIsPrivateAndSurvivesCorruption)
{
    const QString path = dataDir->path() + QStringLiteral("/keychain.items");
    {
        // A file-backed store replaces the shared one for this block.
        platform::FileKeychainStore store(path);
        platform::KeychainStore::setShared(&store);
        auto kc = DuzezuKeychainWrapper::keychainWrapperWithIdentifier(kDuzezuKeychainIdentifier);
        EXPECT_TRUE(kc->setString(QStringLiteral("kept"), QStringLiteral("a")));
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &st), 0);
        // Only the owner may read or write the item file.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(kc->stringForKey(QStringLiteral("a")), "kept");

        // A damaged file reads as empty, is kept aside, and the store goes on.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("\x9f garbage");
        f.close();
        testsupport::ConsoleCapture capture;
        EXPECT_FALSE(kc->stringForKey(QStringLiteral("a")).has_value());
        EXPECT_TRUE(capture.contains(QStringLiteral("keychain: item file")));
        EXPECT_TRUE(kc->setString(QStringLiteral("new"), QStringLiteral("b")));
        // The damaged file is moved aside with a .corrupt suffix before the new item is written.
        EXPECT_TRUE(QFileInfo::exists(path + QStringLiteral(".corrupt")));
        EXPECT_EQ(kc->stringForKey(QStringLiteral("b")), "new");
        // The fixture's store is restored before store leaves scope, so the shared pointer never
        // outlives the object.
        platform::KeychainStore::setShared(&keychain);
    }
}

TEST_F(SettingsAndIdentifiersTest, UnreadableArchivesAreDeletedNotFatal)
{
    const QString path = dataDir->path() + QStringLiteral("/x.archive");
    // A missing file reads as absent, a valid archive reads back, and a truncated one reads as
    // absent and is deleted.
    EXPECT_FALSE(DuzezuUtil::safeUnarchiveObjectWithFile(path).has_value());
    ASSERT_TRUE(platform::KeyedArchive::writeFile(path, QCborValue(QStringLiteral("fine"))));
    EXPECT_EQ(DuzezuUtil::safeUnarchiveObjectWithFile(path)->toString(), "fine");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("\x7f\x01", 2); // a string that stops short
    f.close();
    EXPECT_FALSE(DuzezuUtil::safeUnarchiveObjectWithFile(path).has_value());
    EXPECT_FALSE(QFileInfo::exists(path));
}

// Damaged files are reported like every other analytics message: through
// the log level, so level 0 prints nothing.
TEST_F(SettingsAndIdentifiersTest, DamagedArchivesAreReportedOnlyFromLevelOne)
{
    DuzezuGlobalVariableStorage::sharedInstance().setApiKey(QStringLiteral("damaged-archives"));
    auto damage = [&] {
        // Writes the bytes over whatever file is at the path.
        auto write = [](const QString& path, const QByteArray& bytes) {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(bytes);
        };
        // Four damaged inputs: a truncated archive, a garbage sender index, a sessions file
        // holding a number instead of a list, and keychain data that is not an archive.
        write(dataDir->path() + QStringLiteral("/x.archive"), QByteArray("\x7f\x01", 2));
        write(DuzezuDataSenderIndex::indexPath(), QByteArray("\x9f garbage"));
        // Decodes, but holds no list of sessions.
        ASSERT_TRUE(platform::KeyedArchive::writeFile(DuzezuSession::sessionsFilePath(), QCborValue(7)));
        DuzezuKeychainWrapper::keychainWrapperWithIdentifier(kDuzezuKeychainIdentifier)
            ->setData("not an archive \xff", QStringLiteral("DuzezuDataKey"));
    };
    // Every damaged input must read back as empty or absent.
    auto readAll = [&] {
        EXPECT_FALSE(DuzezuUtil::safeUnarchiveObjectWithFile(dataDir->path() + QStringLiteral("/x.archive")).has_value());
        EXPECT_TRUE(DuzezuDataSenderIndex::instantiatedIndex()->indexMap.isEmpty());
        EXPECT_TRUE(DuzezuSession::savedSessions().isEmpty());
        EXPECT_FALSE(DuzezuUtil::getStoredIdentifierForVendor().has_value());
    };

    damage();
    DuzezuUtil::setLogLevel(0);
    {
        testsupport::ConsoleCapture capture;
        readAll();
        EXPECT_TRUE(capture.lines().isEmpty()) << capture.lines().join(QLatin1Char('\n')).toStdString();
    }
    // The reads delete at least the damaged archive, so the damage is written again before the
    // level-1 pass.
    damage();
    DuzezuUtil::setLogLevel(1);
    testsupport::ConsoleCapture capture;
    readAll();
    for (const char* text : {"Duzezu: unreadable archive", "stored sessions file holds no list", "is not a readable archive"})
        EXPECT_TRUE(capture.contains(QString::fromLatin1(text))) << text;
}

} // namespace
