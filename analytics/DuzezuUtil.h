#pragma once
#include "platform/foundation/Error.h"

#include <QByteArray>
#include <QCborValue>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <exception>
#include <optional>

// Messages of the analytics component go through one process-wide level:
// 0 nothing, 1 notices, 2 debug, 3 everything.
#define DZ_LOG1(msg) do { if (DuzezuUtil::logPasses1()) platform::consoleLog(msg); } while (0)
#define DZ_LOG2(msg) do { if (DuzezuUtil::logPasses2()) platform::consoleLog(msg); } while (0)
#define DZ_LOG3(msg) do { if (DuzezuUtil::logPasses3()) platform::consoleLog(msg); } while (0)

inline const QString kDuzezuKeychainIdentifier = QStringLiteral("com.duzezu.analytics");

class DuzezuUtil {
public:
    // Logging and errors.
    static void setLogLevel(int32_t level);
    static int32_t logLevel();
    static bool logPasses1() { return logLevel() != 0; }
    static bool logPasses2() { return uint32_t(logLevel()) >= 2; }
    static bool logPasses3() { return logLevel() == 3; }
    static void setShowErrorInLogEnabled(bool on);
    static bool showErrorInLogEnabled();
    static void handleException(const std::exception& e);
    static void handleException(const platform::Error& e);
    static void handleException(const QString& other);
    static void assertThreadIsNotMain() {}
    // The archive at the path, or nothing. An archive that does not decode is
    // deleted and reported; a missing file is just nothing.
    static std::optional<QCborValue> safeUnarchiveObjectWithFile(const QString& path);

    // System and files.
    static int32_t getSystemVersionAsAnInteger();
    static void resetSystemVersionCache(); // tests
    static QString filePathDirectory();
    static QString oldFilePathDirectoryUptilAgentVersion109();
    static bool addSkipBackupAttributeToItemAtURL(const QString& path);
    static QString devicePlatform();
    static bool isIPad();

    // Checksums and data.
    static uint32_t dataChecksum(const QByteArray& data); // CRC-32 (zlib)
    static QByteArray hashData(const QByteArray& data);   // SHA-1, 20 bytes
    static QString hashDataToHexString(const QByteArray& data);
    // {location, length} of the first occurrence; {0, 0} when none.
    static std::pair<qsizetype, qsizetype> duzezuRangeOfData(const QByteArray& needle, const QByteArray& haystack);
    static std::optional<QVariantMap> createParamKeysDictFromUrlParams(const QString& s, QString* header = nullptr,
                                                                       QString* kv = nullptr);
    static QString encodeToPercentEscapeString(const QString& s);
    static QString decodeFromPercentEscapeString(const QString& s);
    // A stable 32-bit hash of a string for file names and data keys:
    // FNV-1a over the UTF-8 bytes (offset 2166136261, prime 16777619).
    static uint32_t stableStringHash(const QString& s);

    // Identifiers (empty optional: not available).
    static std::optional<QString> getIdentifierForAdvertiser();
    static bool isAdTrackingEnabled();
    static std::optional<QString> getIdentifierForVendor();
    static std::optional<QString> getStoredIdentifierForVendor();
    static void storeIdentifierForVendor(const QString& idfv);
    static std::optional<QString> MACString();
    static std::optional<QByteArray> getMACUID();
    static std::optional<QByteArray> getMACBasedUID();
    static QString generateCFUUID(); // 36 characters, upper-case
    static QString generateCFUUIDBasedUID();
    static uint32_t generateCFUUIDBasedUIDChecksum(const QString& text);
    static QString getCFUUIDBasedUIDWithChecksum(const QString& identifier);
    static QString preferredLanguage();

    static QString getOrientationStrFromInterfaceOrientation(int orientation);
};
