/*
 * Static helpers for the analytics code: log switches and exception logging, archive loading,
 * storage folders chosen by an integer system version, device and screen facts, hashing and
 * checksums, URL query parsing, device identifiers, and named debug counters. Shared state is
 * small: the log level and the error-logging flag are atomics, and a single mutex guards both the
 * cached system version and the counter map. Identifiers follow one path: generateCFUUIDBasedUID
 * makes "ID" plus a UUID, a checksum is appended, and the text is kept on a persistent named
 * pasteboard, where getCFUUIDBasedUIDAndStatus re-checks it before reusing it. Orientation helpers
 * either read the live status bar or compare a given orientation name.
 */
#include "analytics/DuzezuUtil.h"

#include "analytics/DuzezuGlobalVariableStorage.h"
#include "analytics/DuzezuKeychainWrapper.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/DeviceInfo.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Pasteboard.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/PercentEncoding.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/SystemFacts.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/ViewFacts.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMutex>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <atomic>
#include <sys/xattr.h>
#include <zlib.h>

namespace {
// Read and written through the setters and getters below; it starts at 1 until setLogLevel changes
// it.
std::atomic<int32_t> g_logLevel{1};
// Gates every handleException overload: while false they return without logging anything.
std::atomic<bool> g_showErrors{false};
// One lock guards both g_systemVersion and the counter map; the two never need to be held
// together.
QMutex g_utilMutex;
// Zero means "not computed yet"; getSystemVersionAsAnInteger fills it lazily.
int32_t g_systemVersion = 0;

const QString kVendorKey = QStringLiteral("DuzezuDataKey");
const QString kPasteboardName = QStringLiteral("com.duzezu.pasteboard");
const QString kPasteboardUIDType = QStringLiteral("com.duzezu.UID");
constexpr qsizetype kUIDLength = 38;              // "ID" and a UUID
constexpr qsizetype kUIDWithChecksumLength = 46; // and eight hex digits

// Function-local static, so the map is built on first use; callers must hold g_utilMutex.
QMap<QString, qint64>& counters()
{
    static QMap<QString, qint64> map;
    return map;
}

// A hexadecimal number at the start of the text, as the platform's scanner
// reads one: white space, an optional "0x", then as many digits as there
// are (saturating at 2^32 - 1). Nothing without a digit.
std::optional<uint32_t> scanHexInt(const QString& text)
{
    qsizetype i = 0;
    while (i < text.size() && text[i].isSpace())
        ++i;
    // The prefix check needs two characters, so a lone "0" is read as the digit zero and not as a
    // prefix.
    if (i + 1 < text.size() && text[i] == QLatin1Char('0') && (text[i + 1] == QLatin1Char('x') || text[i + 1] == QLatin1Char('X')))
        i += 2;
    uint64_t v = 0;
    bool any = false;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        int d;
        if (c >= u'0' && c <= u'9')
            d = c - u'0';
        else if (c >= u'a' && c <= u'f')
            d = c - u'a' + 10;
        else if (c >= u'A' && c <= u'F')
            d = c - u'A' + 10;
        else
            break;
        any = true;
        // Clamping at each step keeps v at or below 2^32 - 1, so v * 16 + 15 never overflows 64
        // bits; for example "  0x1Fz" gives 31, and "0x" alone gives nothing.
        v = std::min<uint64_t>(v * 16 + uint64_t(d), 0xFFFFFFFFull);
    }
    if (!any)
        return std::nullopt;
    return uint32_t(v);
}
} // namespace

void DuzezuUtil::setLogLevel(int32_t level) { g_logLevel.store(level); }
int32_t DuzezuUtil::logLevel() { return g_logLevel.load(); }
void DuzezuUtil::setShowErrorInLogEnabled(bool on) { g_showErrors.store(on); }
bool DuzezuUtil::showErrorInLogEnabled() { return g_showErrors.load(); }

void DuzezuUtil::handleException(const std::exception& e)
{
    if (!showErrorInLogEnabled())
        return;
    DZ_LOG2(QStringLiteral("Duzezu: Caught Exception in Duzezu Analytics Code"));
    DZ_LOG2(QStringLiteral("Duzezu: -----------------------------------------"));
    // A std::exception has no domain or user info, so a fixed name and an empty "{}" fill those
    // slots.
    DZ_LOG2(QStringLiteral("Duzezu: Name:%1 Reason:%2").arg(QStringLiteral("std::exception"), QString::fromUtf8(e.what())));
    DZ_LOG2(QStringLiteral("Duzezu: %1").arg(QStringLiteral("{}")));
}

void DuzezuUtil::handleException(const platform::Error& e)
{
    if (!showErrorInLogEnabled())
        return;
    DZ_LOG2(QStringLiteral("Duzezu: Caught Error in Duzezu Analytics Code"));
    DZ_LOG2(QStringLiteral("Duzezu: -----------------------------------------"));
    DZ_LOG2(QStringLiteral("Duzezu: Code:%1 Domain:%2").arg(e.code).arg(e.domain));
    DZ_LOG2(QStringLiteral("Duzezu: %1").arg(platform::describeVariant(e.userInfo)));
}

void DuzezuUtil::handleException(const QString& other)
{
    if (!showErrorInLogEnabled())
        return;
    DZ_LOG2(QStringLiteral("Duzezu: Caught Error in Duzezu Analytics Code"));
    DZ_LOG2(QStringLiteral("Duzezu: %1").arg(other));
}

// A missing file is a silent miss; any other read failure deletes the file, so a corrupt archive
// is reported once and not re-read on later launches.
std::optional<QCborValue> DuzezuUtil::safeUnarchiveObjectWithFile(const QString& path)
{
    if (path.isEmpty())
        return std::nullopt;
    auto r = platform::KeyedArchive::readFile(path);
    if (r.status == platform::KeyedArchive::Status::Missing)
        return std::nullopt;
    if (!r.ok()) {
        QFile::remove(path);
        handleException(platform::Error(QStringLiteral("DuzezuArchive"), 1,
                                        {{platform::Error::LocalizedDescriptionKey, r.error},
                                         {platform::Error::FilePathKey, path}}));
        DZ_LOG1(QStringLiteral("Duzezu: unreadable archive %1 deleted (%2)").arg(path, r.error));
        return std::nullopt;
    }
    return r.value;
}

// Version "a.b.c" becomes a*10000 + b*100 + c, with parts past the third ignored; "5.1.1" gives
// 50101 and "14.2" gives 140200. A version that parses to 0 is recomputed on every call.
int32_t DuzezuUtil::getSystemVersionAsAnInteger()
{
    QMutexLocker l(&g_utilMutex);
    if (g_systemVersion == 0) {
        const QStringList parts = platform::DeviceInfo::shared().systemVersion().split(QLatin1Char('.'));
        const int32_t weights[3] = {10000, 100, 1};
        int32_t v = 0;
        for (int i = 0; i < parts.size() && i < 3; ++i)
            v += parts[i].toInt() * weights[i];
        g_systemVersion = v;
    }
    return g_systemVersion;
}

// Forces the next getSystemVersionAsAnInteger call to re-read the device version.
void DuzezuUtil::resetSystemVersionCache()
{
    QMutexLocker l(&g_utilMutex);
    g_systemVersion = 0;
}

QString DuzezuUtil::filePathDirectory()
{
    QString dir;
    // Below 50100 (5.1) files go to the caches folder. Otherwise they go to DuzezuFiles under the
    // data folder, which is created if absent and marked on every call.
    if (getSystemVersionAsAnInteger() < 50100) {
        dir = platform::Paths::cachesDirectory();
    } else {
        dir = QStringLiteral("%1/DuzezuFiles").arg(platform::Paths::dataDirectory());
        if (!QDir(dir).exists())
            platform::Paths::ensureDirectory(dir);
        addSkipBackupAttributeToItemAtURL(dir);
    }
    DZ_LOG3(QStringLiteral("Duzezu: DuzezuSession directory path [%1]").arg(dir));
    return dir;
}

// Uses a different cut-off (50000 and below) and the library folder, and it does not mark the
// folder for backup exclusion.
QString DuzezuUtil::oldFilePathDirectoryUptilAgentVersion109()
{
    if (getSystemVersionAsAnInteger() <= 50000)
        return platform::Paths::cachesDirectory();
    const QString dir = QStringLiteral("%1/DuzezuFiles").arg(platform::Paths::libraryDirectory());
    if (!QDir(dir).exists())
        platform::Paths::ensureDirectory(dir);
    return dir;
}

bool DuzezuUtil::addSkipBackupAttributeToItemAtURL(const QString& path)
{
    // Below 50001 nothing is written and the result is false; otherwise it is true only when
    // setxattr sets the one-byte value 1.
    if (getSystemVersionAsAnInteger() < 50001)
        return false;
    const char one = 1;
    const QByteArray p = QFile::encodeName(path);
    return setxattr(p.constData(), "user.com.apple.MobileBackup", &one, 1, 0) == 0;
}

QString DuzezuUtil::devicePlatform() { return platform::DeviceInfo::shared().unameMachine(); }

// Integer division by 2^20 turns bytes into whole mebibytes, truncating; 3221225472 bytes gives
// 3072.
quint64 DuzezuUtil::deviceMemory() { return platform::SystemFacts::shared().physicalMemory() / 1048576; }

quint64 DuzezuUtil::deviceCPUFrequency() { return platform::SystemFacts::shared().cpuFrequency(); }

bool DuzezuUtil::isIPad() { return platform::DeviceInfo::shared().userInterfaceIdiom() == platform::DeviceInfo::IdiomPad; }

// CRC-32 from zlib, fed in chunks of at most 2^30 bytes because crc32 takes a uInt length. Empty
// data returns the initial value.
uint32_t DuzezuUtil::dataChecksum(const QByteArray& data)
{
    uLong crc = crc32(0L, Z_NULL, 0);
    const auto* p = reinterpret_cast<const Bytef*>(data.constData());
    qsizetype left = data.size();
    while (left > 0) {
        const uInt chunk = uInt(std::min<qsizetype>(left, 1 << 30));
        crc = crc32(crc, p, chunk);
        p += chunk;
        left -= chunk;
    }
    return uint32_t(crc);
}

QByteArray DuzezuUtil::hashData(const QByteArray& data) { return QCryptographicHash::hash(data, QCryptographicHash::Sha1); }

// QByteArray::toHex writes lowercase, two characters per byte, so a 20-byte SHA-1 becomes 40
// characters.
QString DuzezuUtil::hashDataToHexString(const QByteArray& data) { return QString::fromLatin1(data.toHex()); }

// Returns {location, length}. Both "not found" and "empty or oversized needle" give {0, 0}, which
// a match at offset 0 avoids because its length is non-zero.
std::pair<qsizetype, qsizetype> DuzezuUtil::duzezuRangeOfData(const QByteArray& needle, const QByteArray& haystack)
{
    if (needle.isEmpty() || needle.size() > haystack.size())
        return {0, 0};
    const qsizetype at = haystack.indexOf(needle);
    if (at < 0)
        return {0, 0};
    return {at, needle.size()};
}

// For "a/b?x=1&y&&z=2=3" the header is "a/b", kv is "x=1&y&&z=2=3" and the map is {x: "1", y: "",
// z: "2"}, because only the text up to a second "=" is kept. With no "?" the whole text is the
// header, kv is left as it was, and the result is empty. A repeated key keeps its last value.
std::optional<QVariantMap> DuzezuUtil::createParamKeysDictFromUrlParams(const QString& s, QString* header, QString* kv)
{
    const qsizetype q = s.indexOf(QLatin1Char('?'));
    if (q < 0) {
        if (header)
            *header = s;
        return std::nullopt;
    }
    if (header)
        *header = s.left(q);
    const QString rest = s.mid(q + 1);
    if (kv)
        *kv = rest;
    QVariantMap out;
    for (const QString& piece : rest.split(QLatin1Char('&'))) {
        const QStringList pair = piece.split(QLatin1Char('='));
        // A piece without "=" maps its text to an empty value; empty pieces are skipped.
        if (pair.first().isEmpty())
            continue;
        out.insert(pair.first(), pair.size() > 1 ? pair.at(1) : QString());
    }
    return out;
}

QString DuzezuUtil::encodeToPercentEscapeString(const QString& s) { return platform::percentEscapedQueryValue(s); }

QString DuzezuUtil::decodeFromPercentEscapeString(const QString& s) { return QUrl::fromPercentEncoding(s.toUtf8()); }

// Each UTF-8 byte is XORed into h, which is then multiplied modulo 2^32. The result depends only
// on the bytes, not on any per-process seed; the empty string returns 2166136261.
uint32_t DuzezuUtil::stableStringHash(const QString& s)
{
    uint32_t h = 2166136261u;
    for (const char c : s.toUtf8()) {
        h ^= uint8_t(c);
        h *= 16777619u;
    }
    return h;
}

std::optional<QString> DuzezuUtil::getIdentifierForAdvertiser()
{
    const QString id = platform::DeviceInfo::shared().advertisingIdentifier();
    if (id.isEmpty())
        return std::nullopt;
    return id;
}

bool DuzezuUtil::isAdTrackingEnabled() { return platform::DeviceInfo::shared().advertisingTrackingEnabled(); }

std::optional<QString> DuzezuUtil::getIdentifierForVendor()
{
    const QString id = platform::SystemFacts::shared().vendorIdentifier();
    if (id.isEmpty())
        return std::nullopt;
    return id;
}

std::optional<QString> DuzezuUtil::getStoredIdentifierForVendor()
{
    auto kc = DuzezuKeychainWrapper::keychainWrapperWithIdentifier(kDuzezuKeychainIdentifier);
    const auto obj = kc->objectForKey(kVendorKey);
    // An absent entry or a non-string value both read as "no stored identifier".
    if (!obj || !obj->isString())
        return std::nullopt;
    DZ_LOG3(QStringLiteral("DuzezuSession: idfv [%1] from secure source").arg(obj->toString()));
    return obj->toString();
}

void DuzezuUtil::storeIdentifierForVendor(const QString& idfv)
{
    auto kc = DuzezuKeychainWrapper::keychainWrapperWithIdentifier(kDuzezuKeychainIdentifier);
    // Overwrites whatever value was stored under the same key.
    kc->setObject(QCborValue(idfv), kVendorKey);
}

std::optional<QString> DuzezuUtil::MACString()
{
    // Returns nothing while the global MAC setting is off, so both MAC-based identifiers below are
    // also off.
    if (!DuzezuGlobalVariableStorage::sharedInstance().macAddressEnabled())
        return std::nullopt;
    const QString mac = platform::SystemFacts::shared().hardwareAddress(QStringLiteral("en0"));
    if (mac.isEmpty())
        return std::nullopt;
    return mac;
}

std::optional<QByteArray> DuzezuUtil::getMACUID()
{
    const auto mac = MACString();
    if (!mac)
        return std::nullopt;
    DZ_LOG3(QStringLiteral("DuzezuSession: MacUID = %1").arg(*mac));
    // Raw 20-byte SHA-1 of the MAC text, not hex.
    return hashData(mac->toUtf8());
}

std::optional<QByteArray> DuzezuUtil::getMACBasedUID()
{
    const auto mac = MACString();
    if (!mac)
        return std::nullopt;
    const QString text = QStringLiteral("IPHONE") + *mac + devicePlatform();
    DZ_LOG3(QStringLiteral("DuzezuSession: MACBasedUID = %1").arg(text));
    return hashData(text.toUtf8());
}

// Uppercase, hyphenated and without braces: 36 characters, so generateCFUUIDBasedUID gives the 38
// that kUIDLength expects.
QString DuzezuUtil::generateCFUUID() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

QString DuzezuUtil::generateCFUUIDBasedUID() { return QStringLiteral("ID") + generateCFUUID(); }

uint32_t DuzezuUtil::generateCFUUIDBasedUIDChecksum(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    // Inputs of fewer than four UTF-8 bytes have checksum 0.
    if (bytes.size() < 4)
        return 0;
    // Long division of the bytes as one big-endian number, a byte at a time:
    // the remainder stays below D, the quotient is kept modulo 2^64.
    constexpr uint64_t D = 0xB2733599ull;
    uint64_t r = 0;
    uint64_t q = 0;
    for (const char c : bytes) {
        // r is below D, which is below 2^32, so r << 8 stays below 2^40 and cur fits with room to
        // spare.
        const uint64_t cur = (r << 8) | uint8_t(c);
        q = (q << 8) + cur / D;
        r = cur % D;
    }
    const bool qOdd = q & 1;
    // The last bitwise step's difference: r after a subtraction, r - D without.
    const int64_t last = qOdd ? int64_t(r) : int64_t(r) - int64_t(D);
    DZ_LOG3(QStringLiteral("DuzezuSession: Quotient  = %1").arg(q));
    DZ_LOG3(QStringLiteral("DuzezuSession: Remainder = %1").arg(last));
    // An even quotient gives (r - D) mod 2^32, that is r + 2^32 - D; an odd quotient gives r
    // itself.
    return uint32_t(uint64_t(last));
}

QString DuzezuUtil::getCFUUIDBasedUIDWithChecksum(const QString& identifier)
{
    const QString out =
        identifier + QStringLiteral("%1").arg(generateCFUUIDBasedUIDChecksum(identifier), 4, 16, QLatin1Char('0')).toUpper();
    DZ_LOG3(QStringLiteral("DuzezuSession: [%1] cfuuidBasedUID").arg(identifier));
    DZ_LOG3(QStringLiteral("DuzezuSession: [%1] cfuuidBasedUIDWithChecksum").arg(out));
    return out;
}

// Status values: 1 means nothing was on the pasteboard, 2 means a valid identifier was reused, 3
// means the checksum did not match, and 4 means the length was wrong. Every case except 2 makes
// and stores a fresh identifier.
QString DuzezuUtil::getCFUUIDBasedUIDAndStatus(uint32_t* status)
{
    uint32_t st = 1;
    // The pasteboard is created if it is missing and made persistent, so the identifier can
    // outlive this process.
    auto board = platform::Pasteboard::pasteboardWithName(kPasteboardName, true);
    board->setPersistent(true);
    if (const auto data = board->dataForPasteboardType(kPasteboardUIDType)) {
        const QString text = QString::fromUtf8(*data);
        DZ_LOG3(QStringLiteral("DuzezuSession: retrieving UID with checksum [%1] from pasteboard [%2]").arg(text, board->name()));
        if (text.size() == kUIDWithChecksumLength) {
            const QString identifier = text.left(kUIDLength);
            // The eight trailing characters go through scanHexInt, so text that does not start
            // with a hex digit yields nothing and counts as a mismatch.
            const auto sum = scanHexInt(text.mid(kUIDLength));
            if (sum && *sum == generateCFUUIDBasedUIDChecksum(identifier)) {
                DZ_LOG3(QStringLiteral("DuzezuSession: Valid CFUUIDBasedUID exists. not creating one. cfuuidBasedUIDWithChecksum %1")
                            .arg(text));
                if (status)
                    *status = 2;
                return identifier;
            }
            DZ_LOG3(QStringLiteral("DuzezuSession: CFUUIDBasedUID exists, but checksum mismatches. cfuuidBasedUIDWithChecksum %1")
                        .arg(text));
            st = 3;
        } else {
            DZ_LOG3(QStringLiteral("DuzezuSession: CFUUIDBasedUID exists, but length mismatches. cfuuidBasedUIDWithChecksum %1")
                        .arg(text));
            st = 4;
        }
    } else {
        DZ_LOG3(QStringLiteral("DuzezuSession: CFUUIDBasedUID does not exist on pasteboard [%1]. creating it.").arg(board->name()));
    }
    if (status)
        *status = st;
    const QString identifier = generateCFUUIDBasedUID();
    // Stored with all eight checksum digits: a shorter text would fail the
    // length check at every later read and the identifier would never last.
    const QString withChecksum = getCFUUIDBasedUIDWithChecksum(identifier);
    // For example a checksum of 0xABC gives "0ABC" from withChecksum, which is padded to
    // "00000ABC"; rightJustified never truncates, and eight digits is the most the checksum can
    // have.
    const QString stored = identifier + withChecksum.mid(identifier.size()).rightJustified(8, QLatin1Char('0'));
    DZ_LOG3(QStringLiteral("DuzezuSession: storing UID with checksum [%1] on pasteboard [%2]").arg(stored, board->name()));
    // On a failed write the new identifier is still returned, but the next call will not find it
    // and will make another.
    if (!board->setDataForPasteboardType(stored.toUtf8(), kPasteboardUIDType))
        DZ_LOG1(QStringLiteral("DuzezuSession: could not store the UID on pasteboard [%1]").arg(board->name()));
    return identifier;
}

// Fallback order: device languages, then localizations, then the AppleLanguages user default, and
// "en" if all three are empty.
QString DuzezuUtil::preferredLanguage()
{
    const platform::DeviceInfo& device = platform::DeviceInfo::shared();
    const QStringList langs = device.preferredLanguages();
    if (!langs.isEmpty())
        return langs.first();
    const QStringList localizations = device.preferredLocalizations();
    if (!localizations.isEmpty())
        return localizations.first();
    const QStringList apple = platform::UserDefaults::standard().objectForKey(QStringLiteral("AppleLanguages")).toStringList();
    return apple.isEmpty() ? QStringLiteral("en") : apple.first();
}

// Codes 1 to 4 map to names; any other code gives a null QString.
QString DuzezuUtil::getOrientationStrFromInterfaceOrientation(int orientation)
{
    switch (orientation) {
    case 1: return QStringLiteral("portrait");
    case 2: return QStringLiteral("portraitUpsideDown");
    case 3: return QStringLiteral("landscapeRight");
    case 4: return QStringLiteral("landscapeLeft");
    default: return QString();
    }
}

namespace {
int statusBarOrientation() { return platform::DeviceInfo::shared().statusBarOrientation(); }

bool sameText(const QString& a, const char* b) { return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0; }
} // namespace

bool DuzezuUtil::canvasInLandscapeRight() { return statusBarOrientation() == 3; }
bool DuzezuUtil::canvasInLandscapeLeft() { return statusBarOrientation() == 4; }
bool DuzezuUtil::canvasInPortraitUpsideDown() { return statusBarOrientation() == 2; }
bool DuzezuUtil::canvasInLandscape() { return canvasInLandscapeRight() || canvasInLandscapeLeft(); }

bool DuzezuUtil::canvasInLandscapeRight(const QString& orientation)
{
    // A null string means "use the live status bar"; any non-null text, even "", is compared
    // case-insensitively, so "" gives false.
    return orientation.isNull() ? canvasInLandscapeRight() : sameText(orientation, "landscapeRight");
}

bool DuzezuUtil::canvasInLandscapeLeft(const QString& orientation)
{
    return orientation.isNull() ? canvasInLandscapeLeft() : sameText(orientation, "landscapeLeft");
}

bool DuzezuUtil::canvasInPortraitUpsideDown(const QString& orientation)
{
    return orientation.isNull() ? canvasInPortraitUpsideDown() : sameText(orientation, "portraitUpsideDown");
}

bool DuzezuUtil::canvasInLandscape(const QString& orientation)
{
    return orientation.isNull() ? canvasInLandscape()
                                : canvasInLandscapeRight(orientation) || canvasInLandscapeLeft(orientation);
}

QString DuzezuUtil::getCanvasOrientation()
{
    if (canvasInLandscapeRight())
        return QStringLiteral("landscapeRight");
    if (canvasInLandscapeLeft())
        return QStringLiteral("landscapeLeft");
    if (canvasInPortraitUpsideDown())
        return QStringLiteral("portraitUpsideDown");
    return QStringLiteral("portrait");
}

QRectF DuzezuUtil::screenBounds() { return screenBounds(QString()); }

// Landscape swaps the sides, so the extra tenth ends up on the width: a 320 by 480 screen becomes
// 480.1 by 320.
QRectF DuzezuUtil::screenBounds(const QString& orientation)
{
    // The main screen in portrait points, a tenth of a point taller.
    const QSize screen = platform::Application::shared().mainScreenSize();
    const double width = screen.width();
    const double height = screen.height() + 0.1;
    if (canvasInLandscape(orientation))
        return QRectF(0, 0, height, width);
    return QRectF(0, 0, width, height);
}

int DuzezuUtil::currentInterfaceOrientation()
{
    const int held = platform::DeviceInfo::shared().deviceOrientation();
    // A device orientation from 1 to 4 is used as is; any other value falls back to the status
    // bar.
    return held >= 1 && held <= 4 ? held : statusBarOrientation();
}

// Only a scale of exactly 2.0 counts, so a scale of 3.0 gives false.
bool DuzezuUtil::isRetina() { return platform::DeviceInfo::shared().screenScale() == 2.0; }

bool DuzezuUtil::viewIsVisible(const QObject* view)
{
    try {
        const platform::ViewFacts* facts = platform::ViewFacts::shared();
        if (!facts || !view)
            return false;
        const QObject* key = facts->keyWindow();
        if (!key || facts->windowOf(view) != key || facts->isHidden(view))
            return false;
        const auto rect = facts->visibleRectInWindow(view);
        const auto keyRect = facts->visibleRectInWindow(key);
        if (!rect || !keyRect)
            return false;
        // The far edges are outside, as for any rectangle on the platform.
        const QPointF mid = rect->center();
        // The view counts as visible when the centre of its visible rect lies inside the key
        // window's rect. With a key rect of 0..320 wide, a centre at x = 320 is outside.
        return mid.x() >= keyRect->left() && mid.x() < keyRect->right() && mid.y() >= keyRect->top() &&
               mid.y() < keyRect->bottom();
    } catch (const std::exception& e) {
        handleException(e);
        return false;
    }
}

bool DuzezuUtil::theAppIsActive()
{
    const auto state = platform::Application::shared().state();
    // Any state other than Background or Inactive counts as active.
    if (state == platform::Application::State::Background || state == platform::Application::State::Inactive) {
        DZ_LOG2(QStringLiteral("DuzezuSession: The App is not active"));
        return false;
    }
    return true;
}

bool DuzezuUtil::isKeyWindowAlertView()
{
    const platform::ViewFacts* facts = platform::ViewFacts::shared();
    return facts && facts->showsAlert(facts->keyWindow());
}

void DuzezuUtil::removeViewFromSuperview(QObject* view)
{
    if (const platform::ViewFacts* facts = platform::ViewFacts::shared(); facts && view)
        facts->removeFromSuperview(view);
}

std::optional<double> DuzezuUtil::convertStrToNum(const QString& text)
{
    bool ok = false;
    // Parses with the default locale, so "1,5" is accepted only where a comma is the decimal mark.
    // Failure gives nothing rather than 0.
    const double value = QLocale().toDouble(text, &ok);
    if (!ok)
        return std::nullopt;
    return value;
}

QVariantMap DuzezuUtil::iTunesMetadataPlist()
{
    // Without an application object there is no app directory to look beside, so the result is an
    // empty map.
    if (!QCoreApplication::instance())
        return {};
    return iTunesMetadataPlist(QCoreApplication::applicationDirPath());
}

QVariantMap DuzezuUtil::iTunesMetadataPlist(const QString& bundleDirectory)
{
    // The plist is looked for in the parent of the given directory, not inside it.
    const QString path = QFileInfo(QDir(bundleDirectory).absolutePath()).dir().filePath(QStringLiteral("iTunesMetadata.plist"));
    QFile f(path);
    if (!QFileInfo(path).isFile() || !f.open(QIODevice::ReadOnly))
        return {};
    const QVariant root = platform::PropertyList::fromData(f.readAll());
    if (root.typeId() != QMetaType::QVariantMap)
        return {};
    const QVariantMap plist = root.toMap();
    const QVariantMap download = plist.value(QStringLiteral("com.apple.iTunesStore.downloadInfo")).toMap();
    // Missing keys become empty strings, so a readable dictionary always yields all four keys.
    auto text = [](const QVariant& v) { return v.isValid() ? platform::describeVariant(v) : QString(); };
    return {
        {QStringLiteral("store.id"), text(plist.value(QStringLiteral("itemId")))},
        {QStringLiteral("pur.date"), text(download.value(QStringLiteral("purchaseDate")))},
        {QStringLiteral("pur.price"), text(plist.value(QStringLiteral("price")))},
        {QStringLiteral("rel.date"), text(plist.value(QStringLiteral("releaseDate")))},
    };
}

namespace {
// Does nothing unless logPasses2() is true. operator[] creates a missing counter at 0 before
// adding delta, so a decrement can drive a count below zero.
void stepCounter(const QString& name, int delta, const char* operation)
{
    if (!DuzezuUtil::logPasses2())
        return;
    QMutexLocker l(&g_utilMutex);
    qint64& value = counters()[name];
    value += delta;
    DZ_LOG3(QStringLiteral("%1: counter name = %2, value = %3").arg(QLatin1String(operation), name).arg(value));
}

// "net" with location "upload" gives "net_location_upload"; a null location gives
// "net_location_(null)".
QString locatedName(const QString& name, const char* location)
{
    return QStringLiteral("%1_location_%2").arg(name, location ? QString::fromUtf8(location) : QStringLiteral("(null)"));
}
} // namespace

void DuzezuUtil::incrementCounter(const QString& name) { stepCounter(name, 1, "incrementCounter"); }
void DuzezuUtil::decrementCounter(const QString& name) { stepCounter(name, -1, "decrementCounter"); }

void DuzezuUtil::incrementCounter(const QString& name, const char* locationName)
{
    stepCounter(locatedName(name, locationName), 1, "incrementCounter");
}

void DuzezuUtil::decrementCounter(const QString& name, const char* locationName)
{
    stepCounter(locatedName(name, locationName), -1, "decrementCounter");
}

void DuzezuUtil::printCounters()
{
    // Works from a copy taken under the lock, so the console output is written without holding
    // g_utilMutex.
    if (!logPasses2())
        return;
    const QMap<QString, qint64> all = allCounters();
    platform::consoleLog(QStringLiteral("=========== Printing All Counters [name, value] ==========="));
    for (auto it = all.cbegin(); it != all.cend(); ++it)
        platform::consoleLog(QString::asprintf("[%-100s=> %5lld]", it.key().toUtf8().constData(), it.value()));
    platform::consoleLog(QStringLiteral("==========================================================="));
}

// Returned by value, so callers get a snapshot that later counter steps do not change.
QMap<QString, qint64> DuzezuUtil::allCounters()
{
    QMutexLocker l(&g_utilMutex);
    return counters();
}
