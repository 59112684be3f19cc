/*
 * Supplies device facts through one process-wide DeviceInfo: shared() returns the device installed
 * by setShared, else a desktop instance made on first use. The desktop answers come from Config
 * settings with built-in defaults, the Application's screen and status bar, the system locale and
 * uname, UserDefaults and the URL opener, and several answers are fixed values.
 * preferredLocalizations is shared by every implementation and matches the bundle's localizations
 * against the user's languages. The fake keeps each answer in a plain field and posts a
 * notification when its radio technology is changed through its setter.
 */
#include "platform/foundation/DeviceInfo.h"

#include "platform/foundation/Application.h"
#include "platform/foundation/Config.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UrlOpener.h"
#include "platform/foundation/UserDefaults.h"

#include <QCoreApplication>
#include <QLocale>
#include <QMutex>
#include <QUuid>

#include <sys/utsname.h>

#include <atomic>

namespace platform {
namespace {

// Atomic so that setShared and shared may be called from different threads; null means the desktop
// device answers.
std::atomic<DeviceInfo*> g_device{nullptr};

// Made on first call and kept for the life of the process; shared falls back to it whenever no
// device is installed.
DesktopDeviceInfo& desktop()
{
    static DesktopDeviceInfo d;
    return d;
}

constexpr double kStatusBarHeight = 20.0;
const QString kAdvertisingIdentifierKey = QStringLiteral("platform.advertisingIdentifier");
const QString kLimitAdTrackingKey = QStringLiteral("platform.limitAdTracking");

} // namespace

DeviceInfo& DeviceInfo::shared()
{
    DeviceInfo* d = g_device.load();
    return d ? *d : desktop();
}

void DeviceInfo::setShared(DeviceInfo* device)
{
    g_device.store(device);
}

QString DesktopDeviceInfo::systemVersion() const
{
    return Config::value(QStringLiteral("device_os_version"), QStringLiteral("8.1.0"));
}

QString DesktopDeviceInfo::model() const
{
    return Config::value(QStringLiteral("device_model"), QStringLiteral("iPhone"));
}

int DesktopDeviceInfo::userInterfaceIdiom() const
{
    return IdiomPhone;
}

QString DesktopDeviceInfo::unameMachine() const
{
    utsname u{};
    // When uname fails, the machine is reported as an empty string.
    if (uname(&u) != 0)
        return QString();
    return QString::fromLatin1(u.machine);
}

QStringList DesktopDeviceInfo::preferredLanguages() const
{
    return QLocale::system().uiLanguages();
}

QVariantMap DesktopDeviceInfo::bundleInfo() const
{
    QVariantMap info;
    const QString version = QCoreApplication::applicationVersion();
    // CFBundleVersion is left out, not set empty, when the application has no version.
    if (!version.isEmpty())
        info.insert(QStringLiteral("CFBundleVersion"), version);
    // The bundle_identifier setting wins; otherwise the application's name stands in.
    info.insert(QStringLiteral("CFBundleIdentifier"),
                Config::value(QStringLiteral("bundle_identifier"), QCoreApplication::applicationName()));
    info.insert(QStringLiteral("DTPlatformName"), QStringLiteral("iphoneos"));
    info.insert(QStringLiteral("DTSDKName"), QStringLiteral("iphoneos8.1"));
    const QString region = Config::value(QStringLiteral("bundle_development_region"), QStringLiteral("en"));
    info.insert(QStringLiteral("CFBundleDevelopmentRegion"), region);
    // The one localization is the development region itself, so preferredLocalizations always has
    // at least that to offer.
    info.insert(QStringLiteral("CFBundleLocalizations"), QStringList{region});
    return info;
}

double DesktopDeviceInfo::screenScale() const
{
    return Application::shared().screenScale();
}

QRectF DesktopDeviceInfo::screenBounds() const
{
    const QSize s = Application::shared().mainScreenSize();
    const int o = statusBarOrientation();
    // For orientation 3 or 4 the main screen's width and height swap: a 320x568 screen then gives
    // bounds 0,0 568x320.
    if (o == 3 || o == 4)
        return QRectF(0, 0, s.height(), s.width());
    return QRectF(0, 0, s.width(), s.height());
}

QRectF DesktopDeviceInfo::applicationFrame() const
{
    QRectF r = screenBounds();
    // With the status bar shown, its 20 points come off the top: bounds 0,0 320x568 become a frame
    // at y 20, 320 wide and 548 tall.
    if (!Application::shared().isStatusBarHidden())
        r.adjust(0, kStatusBarHeight, 0, 0);
    return r;
}

int DesktopDeviceInfo::statusBarOrientation() const
{
    return Application::shared().statusBarOrientation();
}

int DesktopDeviceInfo::deviceOrientation() const
{
    return 0;
}

QStringList DesktopDeviceInfo::audioRouteOutputs() const
{
    return {AudioPortBuiltInSpeaker};
}

bool DesktopDeviceInfo::advertisingTrackingEnabled() const
{
    return !UserDefaults::standard().boolForKey(kLimitAdTrackingKey);
}

QString DesktopDeviceInfo::advertisingIdentifier() const
{
    // The lock makes reading, making and storing one step, so two threads asking at first use get
    // one identifier rather than two.
    static QMutex mutex;
    QMutexLocker l(&mutex);
    auto& defaults = UserDefaults::standard();
    QString id = defaults.stringForKey(kAdvertisingIdentifierKey);
    // A stored value that does not parse as a non-null UUID is replaced by a fresh one,
    // upper-cased without braces, and written out at once so later runs keep it.
    if (QUuid::fromString(id).isNull()) {
        id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        defaults.setObject(kAdvertisingIdentifierKey, id);
        defaults.synchronize();
    }
    return id;
}

QString DesktopDeviceInfo::radioAccessTechnology() const
{
    return QString();
}

bool DesktopDeviceInfo::canOpenURL(const QUrl& url) const
{
    return UrlOpener::canOpenURL(url);
}

bool DesktopDeviceInfo::canMakePayments() const
{
    return false;
}

QStringList DeviceInfo::preferredLocalizations() const
{
    const QVariantMap info = bundleInfo();
    const QString region = info.value(QStringLiteral("CFBundleDevelopmentRegion")).toString();
    QStringList localizations = info.value(QStringLiteral("CFBundleLocalizations")).toStringList();
    // A bundle with no list still offers its development region; with neither, an empty list is
    // returned.
    if (localizations.isEmpty() && !region.isEmpty())
        localizations << region;
    if (localizations.isEmpty())
        return {};
    // "en-GB", "en_GB" and "en-gb" name one language; "en" also takes "en-GB".
    auto norm = [](QString s) { return s.replace(QLatin1Char('_'), QLatin1Char('-')).toLower(); };
    auto base = [](const QString& s) { return s.section(QLatin1Char('-'), 0, 0); };
    // The preferred languages come first and the AppleLanguages default after them, so the earlier
    // source decides the order of the result.
    const QStringList wanted =
        preferredLanguages() + UserDefaults::standard().objectForKey(QStringLiteral("AppleLanguages")).toStringList();
    QStringList out;
    for (const QString& w : wanted) {
        const QString lang = norm(w);
        QString hit;
        // The exact pass runs before the base pass, so for a wanted en-GB a listed en-GB beats an
        // en listed earlier.
        for (qsizetype i = 0; hit.isEmpty() && i < localizations.size(); ++i)
            if (norm(localizations[i]) == lang)
                hit = localizations[i];
        // Only when nothing matched exactly: with localizations en and fr, wanted en-GB and fr_FR
        // give en and fr by base language, and a wanted de gives nothing.
        for (qsizetype i = 0; hit.isEmpty() && i < localizations.size(); ++i)
            if (base(norm(localizations[i])) == base(lang))
                hit = localizations[i];
        // Two wanted languages that hit one localization add it only once.
        if (!hit.isEmpty() && !out.contains(hit))
            out << hit;
    }
    if (!out.isEmpty())
        return out;
    // Nothing matched: the development region if it is listed, else the first localization.
    return {localizations.contains(region) ? region : localizations.first()};
}

void FakeDeviceInfo::changeRadioAccessTechnology(const QString& technology)
{
    // Set before posting, so observers that read radioAccessTechnology see the new value.
    radio = technology;
    NotificationCenter::defaultCenter().post(RadioAccessTechnologyDidChangeNotification, this);
}

bool FakeDeviceInfo::canOpenURL(const QUrl& url) const
{
    // A scheme matches without regard to case; otherwise the whole URL text must be listed
    // exactly, compared case-sensitively.
    return url.isValid() && !url.scheme().isEmpty()
        && (openableSchemes.contains(url.scheme(), Qt::CaseInsensitive) || openableSchemes.contains(url.toString()));
}

} // namespace platform
