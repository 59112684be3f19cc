#pragma once
#include "platform/foundation/NetworkReachability.h"
#include "platform/foundation/SecondTimer.h"

#include <QMutex>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <map>
#include <memory>

inline const QString kDuzezuReachabilityChangedNotification = QStringLiteral("DuzezuReachabilityChangedNotification");
inline const QString kDuzezuHeartBeatNotification = QStringLiteral("DuzezuHeartBeatNotification");

// Flags of the platform's reachability (the bits the status rule reads).
namespace DuzezuReachabilityFlags {
constexpr uint32_t TransientConnection = 0x1;
constexpr uint32_t Reachable = 0x2;
constexpr uint32_t ConnectionRequired = 0x4;
constexpr uint32_t ConnectionOnTraffic = 0x8;
constexpr uint32_t InterventionRequired = 0x10;
constexpr uint32_t ConnectionOnDemand = 0x20;
constexpr uint32_t IsLocalAddress = 0x10000;
constexpr uint32_t IsDirect = 0x20000;
constexpr uint32_t IsWWAN = 0x40000;
} // namespace DuzezuReachabilityFlags

// One reachability target and its three-valued status: 0 not reachable,
// 1 via Wi-Fi or wire, 2 via cellular. While its notifier runs, every change
// posts "DuzezuReachabilityChangedNotification" with this object.
class DuzezuReachability {
public:
    enum NetworkStatus : int32_t { NotReachable = 0, ReachableViaWiFi = 1, ReachableViaWWAN = 2 };

    static std::unique_ptr<DuzezuReachability> duzezuReachabilityWithHostName(const QString& host);
    // The address as stored in a socket address (network order).
    static std::unique_ptr<DuzezuReachability> duzezuReachabilityWithAddress(uint32_t storedAddress);
    static QString duzezuMakeAddressKey(uint32_t storedAddress);
    static std::unique_ptr<DuzezuReachability> duzezuReachabilityForInternetConnection();
    static std::unique_ptr<DuzezuReachability> duzezuReachabilityForLocalWiFi();

    ~DuzezuReachability();

    QString key() const;
    bool duzezuStartNotifier();
    void duzezuStopNotifier();

    // The status rule, first match wins; pure apart from a level-3 message
    // for flags no rule covers.
    static int32_t networkStatusForFlags(uint32_t flags, bool localWiFiTarget);
    int32_t duzezuNetworkStatusForFlags(uint32_t flags) const;
    int32_t duzezuCurrentReachabilityStatus() const;
    bool isDuzezuReachable() const { return duzezuCurrentReachabilityStatus() != NotReachable; }
    bool isDuzezuReachableViaWiFi() const { return duzezuCurrentReachabilityStatus() == ReachableViaWiFi; }
    bool isDuzezuReachableViaWWAN() const { return duzezuCurrentReachabilityStatus() == ReachableViaWWAN; }
    bool isDuzezuConnectionRequired() const;
    bool isDuzezuConnectionOnDemand() const;
    bool isDuzezuUserInterventionRequired() const;
    uint32_t duzezuReachabilityFlags() const;
    bool isDuzezuReachabilityEqual(const DuzezuReachability& other) const { return key() == other.key(); }

private:
    DuzezuReachability(std::unique_ptr<platform::NetworkReachability> r, QString key);
    static std::unique_ptr<DuzezuReachability> make(const QString& target, const QString& key);
    std::unique_ptr<platform::NetworkReachability> ref_;
    mutable QMutex mutex_;
    QString key_;
};

// Posts "DuzezuHeartBeatNotification" every interval from the main loop.
class DuzezuHeartBeater {
public:
    static DuzezuHeartBeater* createAndStartInstance(double intervalSeconds);
    static DuzezuHeartBeater* instance();
    static void resetSharedInstance(); // tests
    void heartBeat();
    ~DuzezuHeartBeater();

private:
    DuzezuHeartBeater() = default;
    void start(double intervalSeconds);
    platform::SecondTimer* timer_ = nullptr; // one second: shares the clock's wake-up
};

// Sequence numbers per kind, from 1: kind 1 errors, kind 2 events.
class DuzezuAutoIncrement {
public:
    static constexpr int32_t ErrorKind = 1;
    static constexpr int32_t EventKind = 2;
    static DuzezuAutoIncrement& instance();
    int32_t nextCountFor(int32_t kind);
    void resetAll();
    std::map<int32_t, int32_t> counters() const;

private:
    mutable QMutex mutex_;
    std::map<int32_t, int32_t> counters_;
};
