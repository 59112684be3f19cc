#include "analytics/DuzezuUtil.h"

#include "analytics/DuzezuGlobalVariableStorage.h"
#include "analytics/DuzezuKeychainWrapper.h"
#include "platform/foundation/DeviceInfo.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/SystemFacts.h"
#include "platform/foundation/UserDefaults.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QMutex>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <atomic>
#include <sys/xattr.h>
#include <zlib.h>

namespace {
std::atomic<int32_t> g_logLevel{1};
std::atomic<bool> g_showErrors{false};
QMutex g_classMutex;
int32_t g_systemVersion = 0;

const QString kVendorKey = QStringLiteral("DuzezuDataKey");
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
        platform::consoleLog(QStringLiteral("Duzezu: unreadable archive %1 deleted (%2)").arg(path, r.error));
        return std::nullopt;
    }
    return r.value;
}

int32_t DuzezuUtil::getSystemVersionAsAnInteger()
{
    QMutexLocker l(&g_classMutex);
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

void DuzezuUtil::resetSystemVersionCache()
{
    QMutexLocker l(&g_classMutex);
    g_systemVersion = 0;
}

QString DuzezuUtil::filePathDirectory()
{
    QString dir;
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
    if (getSystemVersionAsAnInteger() < 50001)
        return false;
    const char one = 1;
    const QByteArray p = QFile::encodeName(path);
    return setxattr(p.constData(), "user.com.apple.MobileBackup", &one, 1, 0) == 0;
}

QString DuzezuUtil::devicePlatform() { return platform::DeviceInfo::shared().unameMachine(); }

bool DuzezuUtil::isIPad() { return platform::DeviceInfo::shared().userInterfaceIdiom() == platform::DeviceInfo::IdiomPad; }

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

QString DuzezuUtil::hashDataToHexString(const QByteArray& data) { return QString::fromLatin1(data.toHex()); }

std::pair<qsizetype, qsizetype> DuzezuUtil::duzezuRangeOfData(const QByteArray& needle, const QByteArray& haystack)
{
    if (needle.isEmpty() || needle.size() > haystack.size())
        return {0, 0};
    const qsizetype at = haystack.indexOf(needle);
    if (at < 0)
        return {0, 0};
    return {at, needle.size()};
}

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

QString DuzezuUtil::encodeToPercentEscapeString(const QString& s)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(s, QByteArray("-._~"), QByteArray("!*'();:@&=+$,/?%#[]")));
}

QString DuzezuUtil::decodeFromPercentEscapeString(const QString& s) { return QUrl::fromPercentEncoding(s.toUtf8()); }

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
    if (!obj || !obj->isString())
        return std::nullopt;
    DZ_LOG3(QStringLiteral("DuzezuSession: idfv [%1] from secure source").arg(obj->toString()));
    return obj->toString();
}

void DuzezuUtil::storeIdentifierForVendor(const QString& idfv)
{
    auto kc = DuzezuKeychainWrapper::keychainWrapperWithIdentifier(kDuzezuKeychainIdentifier);
    kc->setObject(QCborValue(idfv), kVendorKey);
}

std::optional<QString> DuzezuUtil::MACString()
{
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

QString DuzezuUtil::generateCFUUID() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

QString DuzezuUtil::generateCFUUIDBasedUID() { return QStringLiteral("ID") + generateCFUUID(); }

uint32_t DuzezuUtil::generateCFUUIDBasedUIDChecksum(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    if (bytes.size() < 4)
        return 0;
    // x mod 2D gives both x mod D and the parity of x div D.
    constexpr uint64_t D = 0xB2733599ull;
    uint64_t r2 = 0;
    for (const char c : bytes)
        r2 = ((r2 << 8) | uint8_t(c)) % (2 * D);
    const bool qOdd = r2 >= D;
    const uint64_t r = qOdd ? r2 - D : r2;
    return qOdd ? uint32_t(r) : uint32_t(r + 0x4D8CCA67ull);
}

QString DuzezuUtil::getCFUUIDBasedUIDWithChecksum(const QString& identifier)
{
    return identifier + QStringLiteral("%1").arg(generateCFUUIDBasedUIDChecksum(identifier), 4, 16, QLatin1Char('0')).toUpper();
}

QString DuzezuUtil::preferredLanguage()
{
    const QStringList langs = QLocale::system().uiLanguages();
    if (!langs.isEmpty())
        return langs.first();
    const QStringList apple = platform::UserDefaults::standard().objectForKey(QStringLiteral("AppleLanguages")).toStringList();
    return apple.isEmpty() ? QStringLiteral("en") : apple.first();
}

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
