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

std::atomic<DeviceInfo*> g_device{nullptr};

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
    if (!version.isEmpty())
        info.insert(QStringLiteral("CFBundleVersion"), version);
    info.insert(QStringLiteral("CFBundleIdentifier"),
                Config::value(QStringLiteral("bundle_identifier"), QCoreApplication::applicationName()));
    info.insert(QStringLiteral("DTPlatformName"), QStringLiteral("iphoneos"));
    info.insert(QStringLiteral("DTSDKName"), QStringLiteral("iphoneos8.1"));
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
    if (o == 3 || o == 4)
        return QRectF(0, 0, s.height(), s.width());
    return QRectF(0, 0, s.width(), s.height());
}

QRectF DesktopDeviceInfo::applicationFrame() const
{
    QRectF r = screenBounds();
    if (!Application::shared().isStatusBarHidden())
        r.adjust(0, kStatusBarHeight, 0, 0);
    return r;
}

int DesktopDeviceInfo::statusBarOrientation() const
{
    return Application::shared().statusBarOrientation();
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
    static QMutex mutex;
    QMutexLocker l(&mutex);
    auto& defaults = UserDefaults::standard();
    QString id = defaults.stringForKey(kAdvertisingIdentifierKey);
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

void FakeDeviceInfo::changeRadioAccessTechnology(const QString& technology)
{
    radio = technology;
    NotificationCenter::defaultCenter().post(RadioAccessTechnologyDidChangeNotification, this);
}

bool FakeDeviceInfo::canOpenURL(const QUrl& url) const
{
    return url.isValid() && !url.scheme().isEmpty()
        && (openableSchemes.contains(url.scheme(), Qt::CaseInsensitive) || openableSchemes.contains(url.toString()));
}

} // namespace platform
