/*
 * Gathers device facts for ad requests, held by a lazily created shared instance. Values treated
 * as fixed are computed once through onceValue, often by running the query synchronously on the
 * main thread. Changing values (radio technology, user agent, hashed advertising ID) live in
 * fields read and written only on the serial lockQueue_. parameters combines all of it into one
 * request map, and resetSharedInstance discards both the instance and the once-values, so the next
 * calls recompute them.
 */
#include "ads/core/VODDevice.h"

#include "ads/core/NSString+VODStringNumberAdditions.h"
#include "ads/core/VODApplication.h"
#include "ads/core/VODMacros.h"

#include "platform/foundation/DeviceInfo.h"
#include "platform/foundation/UserDefaults.h"

#include <QMutex>
#include <QUrl>

#include <memory>
#include <optional>

namespace {

// Values read once per process (until a test resets them).
struct OnceValues {
    // An empty optional means not yet computed, not unknown.
    std::optional<QString> systemVersion;
    std::optional<QString> model;
    std::optional<QString> submodel;
    std::optional<QString> locale;
    std::optional<QString> baseSDKVersion;
    std::optional<double> screenDensity;
};

QMutex g_onceMutex;
OnceValues g_once;

QMutex g_deviceMutex;
std::unique_ptr<VODDevice> g_device;

// Returns the stored field or computes it; if two threads race, both compute, but the first stored
// value wins and both callers get it.
template <class T, class F>
T onceValue(std::optional<T> OnceValues::*field, F compute)
{
    {
        QMutexLocker l(&g_onceMutex);
        if ((g_once.*field))
            return *(g_once.*field);
    }
    // Computed outside the lock: it may wait for the main thread.
    T value = compute();
    QMutexLocker l(&g_onceMutex);
    if (!(g_once.*field))
        g_once.*field = value;
    return *(g_once.*field);
}

template <class F>
auto onMain(F f) -> decltype(f())
{
    // Default-constructed, then assigned on the main thread before the call returns.
    decltype(f()) out{};
    VODMacros::runSynchronouslyOnMainThreadWithBlock([&] { out = f(); });
    return out;
}

// The C and POSIX locales (with any codeset or modifier) name no language:
// a service or a container without LANG runs under them.
bool isLanguageFreeLocale(const QString& name)
{
    // Drops any modifier after '@' and then any codeset after '.', so "C.UTF-8" gives "C" and
    // "en_US.UTF-8" gives "en_US"; the match ignores case.
    const QString base = name.section(QLatin1Char('@'), 0, 0).section(QLatin1Char('.'), 0, 0);
    return base.compare(QLatin1String("C"), Qt::CaseInsensitive) == 0
        || base.compare(QLatin1String("POSIX"), Qt::CaseInsensitive) == 0;
}

platform::DeviceInfo& device()
{
    return platform::DeviceInfo::shared();
}

QRectF standardized(QRectF r)
{
    r = r.normalized();
    // In landscape on major version 8 or later, width and height are swapped: 320x568 becomes
    // 568x320.
    if (VODDevice::isOrientationLandscape() && VODDevice::isOSAtLeastMajor(8, 0, 0))
        r = QRectF(r.x(), r.y(), r.height(), r.width());
    return r;
}

} // namespace

VODDevice& VODDevice::currentDevice()
{
    // Created on first use under the mutex, with radio checking started before any caller gets it.
    QMutexLocker l(&g_deviceMutex);
    if (!g_device) {
        g_device.reset(new VODDevice);
        g_device->enableRadioAccessTechnologyChecking();
    }
    return *g_device;
}

void VODDevice::resetSharedInstance()
{
    // Moved out under the lock but destroyed after its release, so observer removal and the queue
    // drain run without holding g_deviceMutex.
    std::unique_ptr<VODDevice> old;
    {
        QMutexLocker l(&g_deviceMutex);
        old = std::move(g_device);
    }
    old.reset();
    QMutexLocker l(&g_onceMutex);
    g_once = OnceValues();
}

VODDevice::VODDevice()
    : lockQueue_(platform::DispatchQueue::createSerial(QStringLiteral("com.dudidi.razav.device"))),
      network_(VODNetwork::create())
{
    network_->enableNetworkChecking();
}

VODDevice::~VODDevice()
{
    disableRadioAccessTechnologyChecking();
    if (network_)
        network_->disableNetworkChecking();
    // Queued setter writes capture this, so the queue is drained before the fields are destroyed.
    lockQueue_->sync([] {}); // pending writes finish before the fields go
}

QString VODDevice::systemVersion()
{
    return onceValue(&OnceValues::systemVersion, [] { return onMain([] { return device().systemVersion(); }); });
}

void VODDevice::getOSMajor(long* major, long* minor, long* bugFix)
{
    // Missing or non-numeric parts read as 0: "7.1" gives 7, 1, 0.
    const QStringList parts = systemVersion().split(QLatin1Char('.'));
    auto component = [&](int i) -> long { return i < parts.size() ? parts[i].trimmed().toLong() : 0; };
    if (major)
        *major = component(0);
    if (minor)
        *minor = component(1);
    if (bugFix)
        *bugFix = component(2);
}

bool VODDevice::isOSAtLeastMajor(long major, long minor, long bug)
{
    long a = 0, b = 0, c = 0;
    getOSMajor(&a, &b, &c);
    // Major, then minor, then bug-fix decide: 7.1.0 against (7, 0, 0) is settled by the minor
    // part, 1 > 0, so true.
    if (a != major)
        return a > major;
    if (b != minor)
        return b > minor;
    return c >= bug;
}

bool VODDevice::OSIsSupported()
{
    return isOSAtLeastMajor(5, 0, 0);
}

QString VODDevice::deviceIdentifier()
{
    QString text;
    // The advertising identifier is used only on major version 6 or later with tracking enabled;
    // otherwise the text is empty.
    if (isOSAtLeastMajor(6, 0, 0) && device().advertisingTrackingEnabled())
        text = device().advertisingIdentifier();
    if (text.isNull())
        text = QString("");
    return lockQueue_->syncValue([this, &text] {
        // Rehashes only when the identifier changed or no hash exists yet; an empty identifier
        // yields "" rather than a hash.
        if (text != cachedAdvertisingID_ || cachedMD5AdvertisingID_.isNull()) {
            cachedAdvertisingID_ = text;
            cachedMD5AdvertisingID_ = text.isEmpty() ? QString("") : vod_MD5String(text);
        }
        return cachedMD5AdvertisingID_;
    });
}

QString VODDevice::deviceModel()
{
    return onceValue(&OnceValues::model, [] { return onMain([] { return device().model(); }); });
}

QString VODDevice::deviceSubmodel()
{
    return onceValue(&OnceValues::submodel, [] { return device().unameMachine(); });
}

QString VODDevice::locale()
{
    return onceValue(&OnceValues::locale, [] {
        QVariant languages = platform::UserDefaults::standard().objectForKey(QStringLiteral("AppleLanguages"));
        // The stored language list wins when it is a list; otherwise the device's preferred
        // languages are used.
        QStringList list = languages.typeId() == QMetaType::QVariantList || languages.typeId() == QMetaType::QStringList
                               ? languages.toStringList()
                               : device().preferredLanguages();
        // Null with no languages or a language-free first entry; otherwise the first entry
        // lowercased, e.g. "en-US" gives "en-us".
        if (list.isEmpty() || isLanguageFreeLocale(list.first()))
            return QString();
        return list.first().toLower();
    });
}

QString VODDevice::baseSDKVersion()
{
    return onceValue(&OnceValues::baseSDKVersion, [] {
        const QVariantMap info = device().bundleInfo();
        // Null unless the SDK name is a string; every occurrence of a non-empty platform name is
        // removed from it.
        const QVariant sdk = info.value(QStringLiteral("DTSDKName"));
        if (sdk.typeId() != QMetaType::QString)
            return QString();
        QString value = sdk.toString();
        const QVariant platformName = info.value(QStringLiteral("DTPlatformName"));
        if (platformName.typeId() == QMetaType::QString && !platformName.toString().isEmpty())
            value.remove(platformName.toString());
        return value;
    });
}

quint64 VODDevice::audioRoute()
{
    const QStringList outputs = device().audioRouteOutputs();
    if (outputs.isEmpty())
        return kVODAudioRouteNone;
    // More than one output counts as Other.
    if (outputs.size() > 1)
        return kVODAudioRouteOther;
    if (outputs.first() == platform::DeviceInfo::AudioPortHeadphones)
        return kVODAudioRouteHeadphones;
    if (outputs.first() == platform::DeviceInfo::AudioPortBuiltInSpeaker)
        return kVODAudioRouteSpeaker;
    return kVODAudioRouteOther;
}

bool VODDevice::isOrientationLandscape()
{
    return onMain([] {
        const int o = device().statusBarOrientation();
        // Only these two orientation values count as landscape.
        return o == 3 || o == 4;
    });
}

bool VODDevice::userInterfaceIdiomIsPhone()
{
    return onMain([] { return device().userInterfaceIdiom() == platform::DeviceInfo::IdiomPhone; });
}

double VODDevice::screenDensity()
{
    return onceValue(&OnceValues::screenDensity, [] {
        return onMain([] {
            const double s = device().screenScale();
            // A non-positive scale is treated as 1.
            return s > 0 ? s : 1.0;
        });
    });
}

QRectF VODDevice::standardizedScreenBounds()
{
    return standardized(onMain([] { return device().screenBounds(); }));
}

QRectF VODDevice::standardizedApplicationFrame()
{
    return standardized(onMain([] { return device().applicationFrame(); }));
}

QVariantMap VODDevice::canOpenURLs(const QStringList& urls)
{
    QVariantMap out;
    for (const QString& s : urls) {
        const QUrl url(s, QUrl::StrictMode);
        bool can = false;
        // Invalid or empty strings answer false without a trip to the main thread; each input
        // string still appears as a key.
        if (url.isValid() && !s.isEmpty())
            can = onMain([&] { return device().canOpenURL(url); });
        out.insert(s, can);
    }
    return out;
}

QString VODDevice::radioAccessTechnology() const
{
    return lockQueue_->syncValue([this] { return radioAccessTechnology_; });
}

QString VODDevice::lastKnownRadioAccessTechnology() const
{
    return lockQueue_->syncValue([this] { return lastKnownRadioAccessTechnology_; });
}

QString VODDevice::userAgentString() const
{
    return lockQueue_->syncValue([this] { return userAgentString_; });
}

void VODDevice::setRadioAccessTechnology(const QString& technology)
{
    // Empty becomes null, so the parameter is left out of the request.
    const QString value = technology.isEmpty() ? QString() : technology;
    lockQueue_->async([this, value] {
        radioAccessTechnology_ = value;
        // The last-known value keeps the last non-null technology, so it survives a drop to none.
        if (!value.isNull())
            lastKnownRadioAccessTechnology_ = value;
    });
}

void VODDevice::setUserAgentString(const QString& agent)
{
    if (agent.isEmpty())
        return;
    // Queued asynchronously; reads run synchronously on the same serial queue, so a read issued
    // later from the same thread sees the write.
    lockQueue_->async([this, agent] { userAgentString_ = agent; });
}

void VODDevice::enableRadioAccessTechnologyChecking()
{
    // Runs only on major version 7 or later, and only while no observer is registered.
    if (!isOSAtLeastMajor(7, 0, 0) || radioAccessTechnologyChangeObserver_)
        return;
    // Seeds the current value before observing changes.
    setRadioAccessTechnology(device().radioAccessTechnology());
    radioAccessTechnologyChangeObserver_ = platform::NotificationCenter::defaultCenter().addObserver(
        this, platform::DeviceInfo::RadioAccessTechnologyDidChangeNotification,
        [this](const platform::Notification&) { setRadioAccessTechnology(device().radioAccessTechnology()); });
}

void VODDevice::disableRadioAccessTechnologyChecking()
{
    if (!radioAccessTechnologyChangeObserver_)
        return;
    platform::NotificationCenter::defaultCenter().removeObserver(radioAccessTechnologyChangeObserver_);
    radioAccessTechnologyChangeObserver_ = 0;
}

QVariantMap VODDevice::parameters()
{
    QVariantMap p;
    const QString model = deviceModel();
    // Flags an "iPad" model running with the phone idiom.
    if (model == QLatin1String("iPad") && userInterfaceIdiomIsPhone())
        p.insert(QStringLiteral("ios_ipadc"), QStringLiteral("1"));
    p.insert(QStringLiteral("ios_metadata"), VODApplication::iTunesMetadata());
    const QString base = baseSDKVersion();
    if (!base.isNull())
        p.insert(QStringLiteral("ios_base_sdk"), base);

    const QVariantMap info = device().bundleInfo();
    QString appName;
    const QVariant version = info.value(QStringLiteral("CFBundleVersion"));
    // With version "42" and identifier "a.b" the name is "42.iphone.a.b"; without a version it is
    // "iphone.a.b".
    if (version.isValid() && !version.toString().isEmpty())
        appName = version.toString() + QLatin1Char('.');
    appName += QStringLiteral("iphone.") + info.value(QStringLiteral("CFBundleIdentifier")).toString();
    p.insert(QStringLiteral("app_name"), appName);

    if (!model.isNull())
        p.insert(QStringLiteral("platform"), model);
    const QString submodel = deviceSubmodel();
    if (!submodel.isNull())
        p.insert(QStringLiteral("submodel"), submodel);
    const QString hl = locale();
    if (!hl.isNull())
        p.insert(QStringLiteral("hl"), hl);
    p.insert(QStringLiteral("u_audio"), QString::number(audioRoute()));
    p.insert(QStringLiteral("u_so"), isOrientationLandscape() ? QStringLiteral("l") : QStringLiteral("p"));
    const QString radio = radioAccessTechnology();
    if (!radio.isNull())
        p.insert(QStringLiteral("ios_radio"), radio);
    const QString radioLast = lastKnownRadioAccessTechnology();
    if (!radioLast.isNull())
        p.insert(QStringLiteral("ios_radio_last"), radioLast);
    p.insert(QStringLiteral("u_sd"), vod_shortStringWithCGFloat(screenDensity()));
    const QRectF bounds = standardizedScreenBounds();
    p.insert(QStringLiteral("u_w"), vod_shortStringWithCGFloat(bounds.width()));
    p.insert(QStringLiteral("u_h"), vod_shortStringWithCGFloat(bounds.height()));

    const QString books = QStringLiteral("itms-books://");
    const QString kindle = QStringLiteral("kindle://home");
    const QVariantMap open = canOpenURLs({books, kindle});
    // A bit set: 1 for the books scheme, 2 for the other, 3 for both; left out when neither opens.
    const int capabilities = (open.value(books).toBool() ? 1 : 0) + (open.value(kindle).toBool() ? 2 : 0);
    if (capabilities)
        p.insert(QStringLiteral("cap_bs"), capabilities);
    const bool canPay = onMain([] { return device().canMakePayments(); });
    // Inverted: "1" means payments cannot be made.
    p.insert(QStringLiteral("cap_noiap"), canPay ? QStringLiteral("0") : QStringLiteral("1"));
    return p;
}
