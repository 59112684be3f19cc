/*
 * Collects device, app and screen facts for a signal message and keeps a little process-wide state
 * in atomics: whether the collector started, the app's start and last-active times in epoch
 * seconds, and the last touch. vod_gig starts the collector once and registers life-cycle
 * observers that update those times, and the Get functions read them or query platform services on
 * each call. The view walk flattens the key window's widget tree into maps that GetAdVisibility
 * scans. VODStackTrace formats frames into lines that CopyParentMethodFromCallStack parses back by
 * token position. The identifier helpers choose between the advertising identifier and a stored
 * UUID by OS version.
 */
#include "ads/core/VODGestureSignals.h"

#include "ads/core/VODDevice.h"
#include "ads/core/VODSignalSealing.h"

#include "platform/foundation/Application.h"
#include "platform/media/Battery.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/DeviceInfo.h"
#include "platform/foundation/NetworkReachability.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Window.h"

#include <QCryptographicHash>
#include <QMetaObject>
#include <QMutex>
#include <QUuid>
#include <QWidget>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

namespace {
// Single words written on the main thread and read where requests are
// built; a reader may see a slightly older value.
std::atomic<bool> g_started{false};
// -1 means never set; NoteAppStartedOrActive replaces only that value, so the first start time is
// kept.
std::atomic<int> g_startTime{-1};
std::atomic<int> g_lastActiveTime{-1};
std::atomic<bool> g_appActive{false};
// -1 in any of the three means no touch has been recorded; vod_htg never stores -1.
std::atomic<intptr_t> g_touchX{-1};
std::atomic<intptr_t> g_touchY{-1};
std::atomic<intptr_t> g_touchD{-1};
QMutex g_versionLock;
QString g_version;
// Any unique address can serve as the observer key; the address of g_started lets
// InitNotifications and the test reset remove exactly these observers.
const void* const kObserverOwner = &g_started;

int nowSeconds() { return static_cast<int>(platform::Clock::shared().now().toSecsSinceEpoch()); }

// This is the frame CopyParentMethodFromCallStack looks for; it has the same "-[Class method]"
// shape that VODStackTrace builds from a member name.
const QString kBannerLoadDecision = QStringLiteral("-[VODBannerWebViewDelegate webViewShouldStartLoadWithRequest]");
} // namespace

void vod_gig(const QString& sdkVersion)
{
    bool expected = false;
    // The compare-exchange lets only the first caller through, even across threads, so later calls
    // keep the first SDK version.
    if (!g_started.compare_exchange_strong(expected, true))
        return;
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    // Start and activity times are recorded at once rather than waiting for a life-cycle
    // notification.
    NoteAppStartedOrActive();
    InitNotifications();
    QMutexLocker locker(&g_versionLock);
    g_version = sdkVersion;
}

bool vod_collectorStarted() { return g_started.load(); }

QString vod_collectorSDKVersion()
{
    QMutexLocker locker(&g_versionLock);
    return g_version;
}

void InitNotifications()
{
    auto& center = platform::NotificationCenter::defaultCenter();
    // Removing first means a second call does not register the observers twice.
    center.removeObserver(kObserverOwner);
    center.addObserver(kObserverOwner, platform::Application::DidFinishLaunchingNotification,
                       [](const platform::Notification&) { NoteAppStartedOrActive(); });
    center.addObserver(kObserverOwner, platform::Application::DidBecomeActiveNotification,
                       [](const platform::Notification&) { NoteAppActive(); });
    center.addObserver(kObserverOwner, platform::Application::WillResignActiveNotification,
                       [](const platform::Notification&) { NoteAppInactive(); });
}

void NoteAppStartedOrActive()
{
    const int now = nowSeconds();
    g_lastActiveTime = now;
    g_appActive = true;
    int unset = -1;
    // The start time is set only while it is still -1, so becoming active again later leaves the
    // first start in place.
    g_startTime.compare_exchange_strong(unset, now);
}

void NoteAppActive()
{
    g_lastActiveTime = nowSeconds();
    g_appActive = true;
}

void NoteAppInactive()
{
    // -1 makes GetAppUsageTime report -1 for the seconds since active while the app is inactive.
    g_lastActiveTime = -1;
    g_appActive = false;
}

int IsAppActive() { return g_appActive ? 1 : 0; }

int GetAppUsageTime(int* startTime, int* sinceStart, int* sinceActive)
{
    const int now = nowSeconds();
    const int start = g_startTime;
    const int active = g_lastActiveTime;
    // A time that is unset, zero or later than now gives -1. For example, start 1000 and now 1090
    // give 90.
    const int fromStart = (start <= 0 || start > now) ? -1 : now - start;
    const int fromActive = (active <= 0 || active > now) ? -1 : now - active;
    if (startTime)
        *startTime = start;
    if (sinceStart)
        *sinceStart = fromStart;
    if (sinceActive)
        *sinceActive = fromActive;
    return fromActive;
}

void vod_htg(intptr_t x, intptr_t y, intptr_t duration)
{
    // The whole touch is dropped if any part is -1, since -1 is the stored "no touch" value.
    if (x == -1 || y == -1 || duration == -1)
        return;
    // These are three separate atomics, so a concurrent GetLastTouch may see a mix of old and new
    // values.
    g_touchX = x;
    g_touchY = y;
    g_touchD = duration;
}

void GetLastTouch(intptr_t* x, intptr_t* y, intptr_t* duration)
{
    if (x)
        *x = g_touchX;
    if (y)
        *y = g_touchY;
    if (duration)
        *duration = g_touchD;
}

void VODResetSignalCollectorForTesting()
{
    platform::NotificationCenter::defaultCenter().removeObserver(kObserverOwner);
    g_started = false;
    g_startTime = -1;
    g_lastActiveTime = -1;
    g_appActive = false;
    g_touchX = -1;
    g_touchY = -1;
    g_touchD = -1;
    QMutexLocker locker(&g_versionLock);
    g_version.clear();
}

int GetBatteryInfo(VODBatteryRecord* record)
{
    platform::Battery& battery = platform::Battery::shared();
    // Monitoring is switched on only for the read and then restored, so the caller's setting is
    // left as it was.
    const bool wasMonitoring = battery.isMonitoringEnabled();
    if (!wasMonitoring)
        battery.setMonitoringEnabled(true);
    const float level = battery.batteryLevel();
    const int state = battery.batteryState();
    if (!wasMonitoring)
        battery.setMonitoringEnabled(false);
    if (record) {
        // A negative level becomes -100, the unknown value; otherwise a level of 0.5 gives 50,
        // truncated toward zero.
        record->levelPercent = level < 0 ? -100 : static_cast<int>(level * 100);
        record->state = state;
    }
    return state;
}

bool VODGestureUtil::reachability(uint32_t* flags)
{
    // The zero address stands for "the internet in general".
    const std::unique_ptr<platform::NetworkReachability> r =
        platform::NetworkReachability::createWithName(QStringLiteral("0.0.0.0"));
    // Without a reachability object the call fails and flags stays untouched.
    if (!r)
        return false;
    if (flags)
        *flags = r->flags();
    return true;
}

bool IsReachable(uint32_t* flags) { return VODGestureUtil::reachability(flags); }

int GetNetworkType()
{
    uint32_t flags = 0;
    // The result is -1 when reachability fails or bit 0x2 is clear; otherwise bit 0x40000 picks 0,
    // else 1.
    if (!IsReachable(&flags) || !(flags & 0x2))
        return -1;
    return (flags & 0x40000) ? 0 : 1;
}

int GetScreenDimensions(VODScreenRecord* record)
{
    const platform::DeviceInfo& device = platform::DeviceInfo::shared();
    const QRectF bounds = device.screenBounds();
    const double scale = device.screenScale();
    // Points times scale give pixels, and abs keeps a negative bound size positive. For example,
    // 375 by 667 at scale 2 gives 750 by 1334.
    const int width = std::abs(static_cast<int>(bounds.width() * scale));
    const int height = std::abs(static_cast<int>(bounds.height() * scale));
    if (record) {
        record->width = width;
        record->height = height;
    }
    return height;
}

int GetTimeZoneUTCOffsetMinutesPlusOneDay()
{
    // The clock's "now" carries the device's zone; UTC is offset 0.
    const int offsetSeconds = platform::Clock::shared().now().offsetFromUtc();
    // Adding a day's 1440 minutes keeps the result positive: UTC-5 gives -300 + 1440 = 1140, and
    // UTC+9 gives 540 + 1440 = 1980.
    return offsetSeconds / 60 + 1440;
}

std::optional<QString> CopySystemInformation()
{
    const platform::DeviceInfo& device = platform::DeviceInfo::shared();
    QString model = device.unameMachine();
    if (device.userInterfaceIdiom() == platform::DeviceInfo::IdiomPad)
        model = QStringLiteral("iPad");
    const QString version = device.systemVersion();
    // If either part is missing the result is nothing rather than a half-filled string.
    if (model.isEmpty() || version.isEmpty())
        return std::nullopt;
    return QStringLiteral("%1 %2").arg(model, version);
}

bool ComputeDigest(const QString& string, uint8_t digest[16])
{
    if (!digest)
        return false;
    const QByteArray d = QCryptographicHash::hash(string.toUtf8(), QCryptographicHash::Md5);
    if (d.size() != 16)
        return false;
    std::memcpy(digest, d.constData(), 16);
    return true;
}

void GetDeviceID(VODDeviceIdRecord* record)
{
    if (!record)
        return;
    VODGestureIdUtil& util = VODGestureIdUtil::sharedInstance();
    record->optedOut = util.deviceOptedOut();
    record->identifierType = util.deviceIdentifierType();
    // The identifier is cleared first so that every early return below leaves none, while the
    // opt-out flag and the type are already filled.
    record->identifier.reset();
    const QString identifier = util.deviceIdentifier();
    if (identifier.isEmpty())
        return;
    // Type 0 passes the identifier through; type 4 encodes the 16 bytes of the parsed UUID; any
    // other type encodes the MD5 digest of the UTF-8 text, each through GetWebSafeEncode.
    if (record->identifierType == 0) {
        record->identifier = identifier;
    } else if (record->identifierType == 4) {
        const QUuid uuid(identifier);
        // An identifier that does not parse as a UUID leaves no identifier.
        if (uuid.isNull())
            return;
        const QByteArray bytes = uuid.toRfc4122();
        record->identifier = GetWebSafeEncode(reinterpret_cast<const uint8_t*>(bytes.constData()), bytes.size());
    } else {
        uint8_t digest[16];
        if (!ComputeDigest(identifier, digest))
            return;
        record->identifier = GetWebSafeEncode(digest, sizeof digest);
    }
}

QString VODGestureUtil::viewInheritenceHierarchy(const QObject* view, int maxSize)
{
    if (!view)
        return QString();
    QStringList names;
    // The walk goes from the object's own class up to the root, so the most derived class comes
    // first.
    for (const QMetaObject* m = view->metaObject(); m; m = m->superClass())
        names << QString::fromLatin1(m->className());
    // The string is cut after joining, so the last name may be partial.
    return names.join(QLatin1Char(':')).left(maxSize);
}

void DumpViews(const QWidget* view, QVariantList& array, const QString& viewName)
{
    // Hidden views and their whole subtrees are left out.
    if (!view || view->isHidden())
        return;
    // In points on the key window's screen, whatever the window's size:
    // the window itself stands for its screen.
    QWidget* window = platform::keyWidget();
    // The key window is measured by its screen, so its entry covers the full screen.
    const QWidget* placed = view == window ? platform::screenOf(window) : view;
    const QRectF frame = platform::screenPointsFromPixels(placed, placed->rect());
    const QString chain = VODGestureUtil::viewInheritenceHierarchy(view, 128);
    array.append(QVariantMap{{QStringLiteral("ViewName"), chain},
                             {QStringLiteral("x"), frame.x()},
                             {QStringLiteral("y"), frame.y()},
                             {QStringLiteral("w"), frame.width()},
                             {QStringLiteral("h"), frame.height()}});
    // The named view is recorded but its children are not, so nothing inside the ad counts as a
    // view above it in GetAdVisibility.
    if (chain == viewName)
        return;
    // The walk is depth-first in child order, so each view comes after its parent and after its
    // earlier siblings' subtrees. GetAdVisibility takes this as drawing order.
    for (QObject* child : view->children()) {
        if (child->isWidgetType())
            DumpViews(static_cast<const QWidget*>(child), array, viewName);
    }
}

QVariantList VODGestureUtil::walkViews(const QString& viewName)
{
    QVariantList array;
    DumpViews(platform::keyWidget(), array, viewName);
    return array;
}

QVariantList GetWalkViews(const QString& viewName) { return VODGestureUtil::walkViews(viewName); }

int GetAdVisibility(const char* viewName)
{
    if (!viewName)
        return -1;
    const QString name = QString::fromUtf8(viewName);
    const QVariantList views = GetWalkViews(name);
    auto rectOf = [](const QVariantMap& m) {
        return QRectF(m.value("x").toDouble(), m.value("y").toDouble(), m.value("w").toDouble(), m.value("h").toDouble());
    };
    std::optional<QRectF> ad;
    // The result stays -1 until the named view is found, and is 0 once it is found with nothing
    // covering it.
    int result = -1;
    for (const QVariant& v : views) {
        const QVariantMap record = v.toMap();
        if (!ad) {
            // Views before the ad in the walk are skipped, and the first match is taken as the ad.
            if (record.value("ViewName").toString() == name) {
                ad = rectOf(record);
                result = 0;
            }
            continue;
        }
        // A later view in the walk is drawn above the ad: how much of the
        // ad it covers, in whole percent rounded up.
        const QRectF above = rectOf(record);
        const double adArea = ad->width() * ad->height();
        // A zero-area ad or an empty view is skipped rather than divided by.
        if (adArea <= 0 || above.isEmpty())
            continue;
        const QRectF covered = ad->intersected(above);
        // For example, an ad of 100 by 50 (area 5000) with an overlap of 10 by 3 gives ceil(0.6) =
        // 1 percent. The first view covering at least 1 percent decides; coverage is not summed
        // across views.
        const int percent = static_cast<int>(std::ceil(covered.width() * covered.height() * 100.0 / adArea));
        if (percent >= 1)
            return std::min(percent, 100);
    }
    return result;
}

QString VODStackTrace()
{
    // At most 64 frames are taken, so deeper stacks are cut off.
    void* frames[64];
    const int count = backtrace(frames, 64);
    // Frame 0 is this function itself, so one frame or fewer leaves nothing to show.
    if (count <= 1)
        return QString();
    QStringList lines;
    for (int i = 1; i < count; ++i) {
        Dl_info info{};
        const bool found = dladdr(frames[i], &info) != 0;
        QString image = QStringLiteral("??");
        if (found && info.dli_fname && *info.dli_fname)
            image = QString::fromLocal8Bit(std::strrchr(info.dli_fname, '/') ? std::strrchr(info.dli_fname, '/') + 1
                                                                               : info.dli_fname);
        QString name = QStringLiteral("???");
        if (found && info.dli_sname) {
            int status = 0;
            char* demangled = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
            // If demangling fails the raw symbol is used; free is called on the result even when
            // it is null, which free allows.
            name = QString::fromLatin1(status == 0 && demangled ? demangled : info.dli_sname);
            std::free(demangled);
        }
        // The index, the image name padded to 35 characters and the hex address are each followed
        // by a space, so the symbol is the fourth space-separated token, the position
        // CopyParentMethodFromCallStack reads.
        const QString index = QString::asprintf("#%-2lu %-35s %#0*lX ", static_cast<unsigned long>(i - 1),
                                                image.toLocal8Bit().constData(), 10,
                                                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(frames[i])));
        // A member function reads as "-[Class method]", anything else as
        // "function()".
        QString bare = name.left(name.indexOf(QLatin1Char('(')) >= 0 ? name.indexOf(QLatin1Char('(')) : name.size());
        const qsizetype sep = bare.lastIndexOf(QStringLiteral("::"));
        // A name such as "ns::Class::method" with no spaces becomes "-[ns::Class method]". Names
        // containing spaces have their spaces stripped and "()" appended.
        if (sep > 0 && !bare.contains(QLatin1Char(' ')))
            lines << index + QStringLiteral("-[%1 %2]").arg(bare.left(sep), bare.mid(sep + 2));
        else
            lines << index + bare.remove(QLatin1Char(' ')) + QStringLiteral("()");
    }
    return lines.join(QLatin1Char('\n'));
}

QString GetHintTrace() { return VODStackTrace(); }

QString CopyParentMethodFromCallStack(const QString& stack)
{
    bool matched = false;
    // Lines are scanned from the innermost frame outward. Once the banner decision frame has been
    // seen, the next frame with a method or function name is its caller.
    for (const QString& line : stack.split(QLatin1Char('\n'))) {
        const QStringList tokens = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (tokens.size() < 4)
            continue;
        const QString& token = tokens.at(3);
        QString method;
        // A "-[Class method]" name spans several tokens, which are joined until one ends in ']'.
        if (token.startsWith(QLatin1String("-[")) || token.startsWith(QLatin1String("+["))) {
            QStringList parts{token};
            for (qsizetype i = 4; i < tokens.size() && !parts.last().endsWith(QLatin1Char(']')); ++i)
                parts << tokens.at(i);
            method = parts.join(QLatin1Char(' '));
        }
        if (matched) {
            if (!method.isEmpty())
                return method.mid(2);
            // A plain function is a single token ending in "()"; other frames are passed over.
            if (token.endsWith(QLatin1String("()")))
                return token;
            continue;
        }
        // Only an exact match starts the search; frames before it are ignored.
        if (method == kBannerLoadDecision)
            matched = true;
    }
    return QStringLiteral("INVALID");
}

QString CopyCallerMethodFromHintTrace() { return CopyParentMethodFromCallStack(GetHintTrace()); }

char* CFStringToCString(const std::optional<QString>& string, int* owned)
{
    if (owned)
        *owned = 0;
    if (!string)
        return nullptr;
    const QByteArray utf8 = string->toUtf8();
    // calloc adds one byte so the copy ends in a zero byte, and owned is set to 1 only when a copy
    // is returned.
    auto* copy = static_cast<char*>(std::calloc(static_cast<size_t>(utf8.size()) + 1, 1));
    if (!copy)
        return nullptr;
    std::memcpy(copy, utf8.constData(), static_cast<size_t>(utf8.size()));
    if (owned)
        *owned = 1;
    return copy;
}

void WipeAndFreeCString(char* string)
{
    if (!string)
        return;
    // volatile keeps the zeroing writes from being dropped before free; the writes stop at the
    // first zero byte.
    volatile char* p = string;
    while (*p)
        *p++ = 0;
    std::free(string);
}

VODGestureIdUtil& VODGestureIdUtil::sharedInstance()
{
    // A function-local static is created once, on first use, and its initialization is thread-safe
    // by the language.
    static VODGestureIdUtil instance;
    return instance;
}

void VODGestureIdUtil::getOSMajor(int* major, int* minor, int* bugFix)
{
    long ma = 0, mi = 0, bf = 0;
    // VODDevice's long components are narrowed to int.
    VODDevice::getOSMajor(&ma, &mi, &bf);
    if (major)
        *major = static_cast<int>(ma);
    if (minor)
        *minor = static_cast<int>(mi);
    if (bugFix)
        *bugFix = static_cast<int>(bf);
}

bool VODGestureIdUtil::isOSAtLeastMajor(int major, int minor, int bug)
{
    return VODDevice::isOSAtLeastMajor(major, minor, bug);
}

QString VODGestureIdUtil::osVersion() const { return platform::DeviceInfo::shared().systemVersion(); }

int VODGestureIdUtil::deviceIdentifierType() const { return isOSAtLeastMajor(6, 0, 0) ? 4 : 1; }

QString VODGestureIdUtil::deviceIdentifier() const
{
    // Before 6.0 a UUID is made once and saved in user defaults, in upper case and without braces,
    // so later calls return the same value.
    if (isOSAtLeastMajor(6, 0, 0))
        return platform::DeviceInfo::shared().advertisingIdentifier();
    platform::UserDefaults& defaults = platform::UserDefaults::standard();
    const QString key = QStringLiteral("madAppId");
    QString stored = defaults.stringForKey(key);
    if (stored.isEmpty()) {
        stored = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        defaults.setObject(key, stored);
        defaults.synchronize();
    }
    return stored;
}

bool VODGestureIdUtil::deviceOptedOut() const
{
    // Before 6.0 this is always false; from 6.0 on, it is true when advertising tracking is
    // disabled.
    return isOSAtLeastMajor(6, 0, 0) && !platform::DeviceInfo::shared().advertisingTrackingEnabled();
}
