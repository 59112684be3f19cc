#pragma once
#include "platform/foundation/Dispatch.h"
#include "platform/foundation/NetworkReachability.h"

#include <QString>

#include <memory>

enum VODNetworkType : quint32 {
    kVODNetworkTypeUnknown = 0,
    kVODNetworkTypeNotReachable = 1,
    kVODNetworkTypeWiFi = 2,
    kVODNetworkTypeCellular = 3,
};

// "wi" for Wi-Fi, "ed" for cellular, null otherwise.
QString VODNetworkTypeStringForNetworkType(quint32 type);

// Follows reachability: the current network type, the last connected type
// and how often it changed. Make it with create().
class VODNetwork : public std::enable_shared_from_this<VODNetwork> {
public:
    static std::shared_ptr<VODNetwork> create();
    ~VODNetwork();

    void enableNetworkChecking();
    void disableNetworkChecking();
    bool isCheckingEnabled() const;

    void setNetworkTypeFromFlags(quint32 flags);
    void setNetworkType(quint32 type);
    quint32 networkType() const;
    quint32 lastKnownNetworkType() const;
    quint64 changeCount() const;
    QString networkTypeString() const;
    QString lastKnownNetworkTypeString() const;

    // The host whose reachability is watched (setting "reachability_host").
    static QString reachabilityHost();

private:
    VODNetwork();
    platform::DispatchQueuePtr lockQueue_;
    platform::DispatchQueuePtr enableCheckingQueue_;
    quint32 networkType_ = kVODNetworkTypeUnknown;
    quint32 lastKnownNetworkType_ = kVODNetworkTypeUnknown;
    quint64 changeCount_ = 0;
    std::unique_ptr<platform::NetworkReachability> networkReachabilityRef_;
    std::shared_ptr<VODNetwork> selfReference_;
};
