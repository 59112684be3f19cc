/*
 * Wraps a platform reachability handle for one target and turns its flag bits into a three-valued
 * network status. The target is keyed by host name, dotted address or one of two fixed keys. Once
 * duzezuStartNotifier runs, reports arrive on the main queue and each one posts the change
 * notification with this object. The same file keeps a process-wide heartbeat, created once under
 * a mutex, whose timer runs on the main loop. It also keeps per-kind sequence counters behind
 * their own mutex.
 */
#include "analytics/DuzezuReachability.h"

#include "analytics/DuzezuUtil.h"
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"

#include <QCoreApplication>

namespace {
const QString kInternetKey = QStringLiteral("InternetConnection");
const QString kLocalWiFiKey = QStringLiteral("LocalWiFiConnection");
} // namespace

DuzezuReachability::DuzezuReachability(std::unique_ptr<platform::NetworkReachability> r, QString key)
    : ref_(std::move(r)), key_(std::move(key))
{
}

DuzezuReachability::~DuzezuReachability()
{
    // Clearing the callback first stops reports that capture this from arriving while the handle
    // is torn down.
    duzezuStopNotifier();
    ref_.reset();
}

std::unique_ptr<DuzezuReachability> DuzezuReachability::make(const QString& target, const QString& key)
{
    // A null handle from the platform makes every factory return null.
    auto r = platform::NetworkReachability::createWithName(target);
    if (!r)
        return nullptr;
    return std::unique_ptr<DuzezuReachability>(new DuzezuReachability(std::move(r), key));
}

std::unique_ptr<DuzezuReachability> DuzezuReachability::duzezuReachabilityWithHostName(const QString& host)
{
    if (host.isEmpty())
        return nullptr;
    return make(host, host);
}

QString DuzezuReachability::duzezuMakeAddressKey(uint32_t storedAddress)
{
    // Storage order is memory order: first byte first.
    const auto* b = reinterpret_cast<const uint8_t*>(&storedAddress);
    return QStringLiteral("%1.%2.%3.%4").arg(int(b[0])).arg(int(b[1])).arg(int(b[2])).arg(int(b[3]));
}

std::unique_ptr<DuzezuReachability> DuzezuReachability::duzezuReachabilityWithAddress(uint32_t storedAddress)
{
    const QString key = duzezuMakeAddressKey(storedAddress);
    return make(key, key);
}

std::unique_ptr<DuzezuReachability> DuzezuReachability::duzezuReachabilityForInternetConnection()
{
    return make(QStringLiteral("0.0.0.0"), kInternetKey);
}

std::unique_ptr<DuzezuReachability> DuzezuReachability::duzezuReachabilityForLocalWiFi()
{
    // The local Wi-Fi target gets a fixed key, which duzezuNetworkStatusForFlags compares to
    // choose the IsDirect rule.
    return make(QStringLiteral("169.254.0.0"), kLocalWiFiKey);
}

QString DuzezuReachability::key() const
{
    QMutexLocker l(&mutex_);
    return key_;
}

bool DuzezuReachability::duzezuStartNotifier()
{
    if (!ref_)
        return false;
    // Reports arrive on the main loop, where the notifier was started.
    const platform::DispatchQueuePtr mainQueue(&platform::DispatchQueue::main(), [](platform::DispatchQueue*) {});
    if (!ref_->setDispatchQueue(mainQueue))
        return false;
    // The flags passed to the callback are ignored; listeners read the current status from the
    // posted object.
    return ref_->setCallback([this](quint32) {
        platform::NotificationCenter::defaultCenter().post(kDuzezuReachabilityChangedNotification, this);
    });
}

void DuzezuReachability::duzezuStopNotifier()
{
    if (ref_)
        ref_->setCallback({});
}

int32_t DuzezuReachability::networkStatusForFlags(uint32_t flags, bool localWiFiTarget)
{
    using namespace DuzezuReachabilityFlags;
    // Reachable|IsDirect (0x20002) leaves rest 0 and gives Wi-Fi.
    // Reachable|TransientConnection|ConnectionRequired (0x7) matches the first rest test and gives
    // not reachable. Reachable|ConnectionRequired|ConnectionOnTraffic (0xE) leaves rest 0xC and
    // reaches the last test, giving Wi-Fi. Reachable|InterventionRequired (0x12) matches nothing
    // and falls through to the log.
    if (!(flags & Reachable))
        return NotReachable;
    if (localWiFiTarget)
        return (flags & IsDirect) ? ReachableViaWiFi : NotReachable;
    if (flags & IsWWAN)
        return ReachableViaWWAN;
    // IsLocalAddress and IsDirect are masked off so they play no part in the tests below.
    const uint32_t rest = flags & ~(Reachable | IsLocalAddress | IsDirect);
    if (rest == (TransientConnection | ConnectionRequired))
        return NotReachable;
    if (rest == 0)
        return ReachableViaWiFi;
    if (flags & (TransientConnection | ConnectionRequired))
        return ReachableViaWiFi;
    DZ_LOG3(QStringLiteral("Uncaught reachability test. Flags: %1").arg(QString()));
    return NotReachable;
}

int32_t DuzezuReachability::duzezuNetworkStatusForFlags(uint32_t flags) const
{
    return networkStatusForFlags(flags, key() == kLocalWiFiKey);
}

uint32_t DuzezuReachability::duzezuReachabilityFlags() const { return ref_ ? ref_->flags() : 0; }

int32_t DuzezuReachability::duzezuCurrentReachabilityStatus() const
{
    if (!ref_)
        return NotReachable;
    return duzezuNetworkStatusForFlags(ref_->flags());
}

bool DuzezuReachability::isDuzezuConnectionRequired() const
{
    return duzezuReachabilityFlags() & DuzezuReachabilityFlags::ConnectionRequired;
}

bool DuzezuReachability::isDuzezuConnectionOnDemand() const
{
    using namespace DuzezuReachabilityFlags;
    const uint32_t f = duzezuReachabilityFlags();
    // Both parts must hold: a required connection, plus traffic or demand to bring it up; either
    // of those flags without ConnectionRequired gives false.
    return (f & ConnectionRequired) && (f & (ConnectionOnTraffic | ConnectionOnDemand));
}

bool DuzezuReachability::isDuzezuUserInterventionRequired() const
{
    using namespace DuzezuReachabilityFlags;
    const uint32_t f = duzezuReachabilityFlags();
    return (f & ConnectionRequired) && (f & InterventionRequired);
}

// Heartbeat ---------------------------------------------------------------

namespace {
QMutex g_beatMutex;
DuzezuHeartBeater* g_beater = nullptr;
} // namespace

DuzezuHeartBeater* DuzezuHeartBeater::createAndStartInstance(double intervalSeconds)
{
    QMutexLocker l(&g_beatMutex);
    // Only the first call creates and starts the timer; later calls return the same instance, and
    // their interval is ignored.
    if (!g_beater) {
        g_beater = new DuzezuHeartBeater;
        g_beater->start(intervalSeconds);
    }
    return g_beater;
}

DuzezuHeartBeater* DuzezuHeartBeater::instance()
{
    QMutexLocker l(&g_beatMutex);
    return g_beater;
}

void DuzezuHeartBeater::resetSharedInstance()
{
    DuzezuHeartBeater* old = nullptr;
    {
        QMutexLocker l(&g_beatMutex);
        old = g_beater;
        g_beater = nullptr;
    }
    delete old;
}

void DuzezuHeartBeater::start(double intervalSeconds)
{
    // The timer lives on the main loop whichever thread asks.
    auto make = [this, intervalSeconds] {
        timer_ = new platform::SecondTimer;
        // Seconds become whole milliseconds, truncated: 1.5 gives 1500 and 0.0004 gives 0.
        timer_->setInterval(int(intervalSeconds * 1000));
        QObject::connect(timer_, &platform::SecondTimer::timeout, [this] { heartBeat(); });
        timer_->start();
    };
    // With no application object there is no loop to post to, so the timer is made on the calling
    // thread; otherwise sync blocks until the main loop has made it.
    if (platform::DispatchQueue::isMainThread() || !QCoreApplication::instance())
        make();
    else
        platform::DispatchQueue::main().sync(make);
}

void DuzezuHeartBeater::heartBeat() { platform::NotificationCenter::defaultCenter().post(kDuzezuHeartBeatNotification); }

DuzezuHeartBeater::~DuzezuHeartBeater()
{
    if (timer_) {
        timer_->stop();
        // deleteLater hands deletion to the timer's own event loop instead of deleting it on
        // whatever thread runs this destructor.
        timer_->deleteLater();
    }
}

// Auto-increment -----------------------------------------------------------

DuzezuAutoIncrement& DuzezuAutoIncrement::instance()
{
    static DuzezuAutoIncrement a; // made once, safely, on first use
    return a;
}

int32_t DuzezuAutoIncrement::nextCountFor(int32_t kind)
{
    QMutexLocker l(&mutex_);
    auto it = counters_.find(kind);
    int32_t value;
    if (it != counters_.end()) {
        // The first call for a kind returns 1 and each later call returns one more (1, 2, 3) until
        // resetAll empties the map, after which the next call returns 1 again.
        value = it->second + 1;
        DZ_LOG3(QStringLiteral("DuzezuAutoIncrement: nextCountFor incrementing a new count for key[%1] value[%2]").arg(kind).arg(value));
    } else {
        value = 1;
        DZ_LOG3(QStringLiteral("DuzezuAutoIncrement: nextCountFor creating a new count for key[%1] value[%2]").arg(kind).arg(value));
    }
    counters_[kind] = value;
    DZ_LOG3(QStringLiteral("DuzezuAutoIncrement: nextCountFor key[%1] value[%2]").arg(kind).arg(value));
    return value;
}

void DuzezuAutoIncrement::resetAll()
{
    QMutexLocker l(&mutex_);
    DZ_LOG3(QStringLiteral("DuzezuAutoIncrement: size[%1]").arg(counters_.size()));
    counters_.clear();
}

std::map<int32_t, int32_t> DuzezuAutoIncrement::counters() const
{
    QMutexLocker l(&mutex_);
    return counters_;
}
