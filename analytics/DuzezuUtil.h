#pragma once
#include "platform/foundation/Error.h"

#include <QByteArray>
#include <QCborValue>
#include <QMap>
#include <QObject>
#include <QRectF>
#include <QSet>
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
    static quint64 deviceMemory();       // whole MiB
    static quint64 deviceCPUFrequency(); // Hz, 0 when unknown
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
    // The identifier kept on the shared pasteboard, made and stored when it
    // is missing or damaged. Status: 1 none stored, 2 valid, 3 checksum
    // mismatch, 4 length mismatch.
    static QString getCFUUIDBasedUIDAndStatus(uint32_t* status);
    static QString preferredLanguage();

    // Screen and orientation. A null orientation text means the status bar's.
    static QString getOrientationStrFromInterfaceOrientation(int orientation);
    static bool canvasInLandscapeRight();
    static bool canvasInLandscapeLeft();
    static bool canvasInPortraitUpsideDown();
    static bool canvasInLandscape();
    static bool canvasInLandscapeRight(const QString& orientation);
    static bool canvasInLandscapeLeft(const QString& orientation);
    static bool canvasInPortraitUpsideDown(const QString& orientation);
    static bool canvasInLandscape(const QString& orientation);
    static QString getCanvasOrientation();
    static QRectF screenBounds();
    static QRectF screenBounds(const QString& orientation);
    static int currentInterfaceOrientation();
    static bool isRetina();

    // Views and windows, through the platform's view facts (main thread).
    static bool viewIsVisible(const QObject* view);
    static bool theAppIsActive();
    static bool isKeyWindowAlertView();
    static void removeViewFromSuperview(QObject* view);

    // Small helpers.
    static std::optional<double> convertStrToNum(const QString& text); // current locale
    template <typename T>
    static bool addToSet(QSet<T>& set, const T& obj)
    {
        if (set.contains(obj))
            return false;
        set.insert(obj);
        return true;
    }
    // Store facts from "iTunesMetadata.plist" beside the app's bundle (the
    // executable's directory): "store.id", "pur.date", "pur.price",
    // "rel.date", each "" when missing; empty when the file is unreadable.
    static QVariantMap iTunesMetadataPlist();
    static QVariantMap iTunesMetadataPlist(const QString& bundleDirectory);

    // Debug counters, kept from log level 2 on.
    static void incrementCounter(const QString& name);
    static void decrementCounter(const QString& name);
    static void incrementCounter(const QString& name, const char* locationName);
    static void decrementCounter(const QString& name, const char* locationName);
    static void printCounters();
    static QMap<QString, qint64> allCounters();
};
