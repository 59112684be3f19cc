/*
 * Tracks the device's network type from reachability callbacks and records the last connected type
 * and how many real changes occurred. Two serial queues split the work: enableCheckingQueue_
 * guards starting and stopping checking and delivers reachability callbacks, while lockQueue_
 * serializes every read and write of the type fields. While checking is on, the object keeps
 * itself alive through selfReference_, so disableNetworkChecking() must be called to release it.
 * Setters post writes asynchronously and getters read synchronously, so a read sees every write
 * queued before it.
 */
#include "ads/core/VODNetwork.h"

#include "platform/foundation/Config.h"

// Only Wi-Fi and cellular have a code; Unknown, NotReachable and any other value give a null
// QString, which callers test with isNull() to leave the field out.
QString VODNetworkTypeStringForNetworkType(quint32 type)
{
    switch (type) {
    case kVODNetworkTypeWiFi:
        return QStringLiteral("wi");
    case kVODNetworkTypeCellular:
        return QStringLiteral("ed");
    default:
        return QString();
    }
}

// The configured value wins; the built-in host is used only when the setting is absent.
QString VODNetwork::reachabilityHost()
{
    return platform::Config::value(QStringLiteral("reachability_host"), QStringLiteral("vads.dudidi.com"));
}

// The constructor is private, so std::make_shared cannot reach it; create() is the only way to get
// the shared ownership that shared_from_this() needs.
std::shared_ptr<VODNetwork> VODNetwork::create()
{
    return std::shared_ptr<VODNetwork>(new VODNetwork);
}

VODNetwork::VODNetwork()
    : lockQueue_(platform::DispatchQueue::createSerial(QStringLiteral("com.dudidi.razav.network"))),
      enableCheckingQueue_(platform::DispatchQueue::createSerial(QStringLiteral("com.dudidi.razav.network-enable")))
{
}

VODNetwork::~VODNetwork()
{
    // Checking keeps the object alive, so here it is already off; the
    // reachability object goes with the members.
}

void VODNetwork::enableNetworkChecking()
{
    // shared_from_this() needs an existing shared owner, so this only works on objects made by
    // create().
    std::shared_ptr<VODNetwork> self = shared_from_this();
    enableCheckingQueue_->sync([this, self] {
        // Already enabled: calling again does nothing and keeps the current reachability object.
        if (networkReachabilityRef_)
            return;
        // The type is reset to Unknown, which does not count as a change, until the first callback
        // reports real flags.
        setNetworkType(kVODNetworkTypeUnknown);
        std::unique_ptr<platform::NetworkReachability> ref =
            platform::NetworkReachability::createWithName(reachabilityHost());
        // If the reachability object cannot be made, checking stays off and nothing is stored.
        if (!ref)
            return;
        // The callback holds only a weak pointer, so it never keeps the object alive; after the
        // last owner goes, callbacks do nothing.
        std::weak_ptr<VODNetwork> weak = self;
        const bool ok = ref->setDispatchQueue(enableCheckingQueue_) && ref->setCallback([weak](quint32 flags) {
            if (auto network = weak.lock())
                network->setNetworkTypeFromFlags(flags);
        });
        // If attaching the queue or the callback fails, ref is destroyed here and
        // isCheckingEnabled() stays false.
        if (!ok)
            return;
        networkReachabilityRef_ = std::move(ref);
        // This deliberate self-reference keeps the object alive while checking runs; it is broken
        // only in disableNetworkChecking().
        selfReference_ = self;
    });
}

void VODNetwork::disableNetworkChecking()
{
    // keep holds the object alive across the block, because resetting selfReference_ inside it
    // could otherwise drop the last owner while the block still uses this.
    std::shared_ptr<VODNetwork> keep = shared_from_this();
    enableCheckingQueue_->sync([this] {
        if (!networkReachabilityRef_)
            return;
        // The callback is cleared and the queue detached before destruction, so no reachability
        // event can arrive after this point.
        networkReachabilityRef_->setCallback({});
        networkReachabilityRef_->setDispatchQueue(nullptr);
        networkReachabilityRef_.reset();
        setNetworkType(kVODNetworkTypeUnknown);
        selfReference_.reset();
    });
}

bool VODNetwork::isCheckingEnabled() const
{
    return enableCheckingQueue_->syncValue([this] { return networkReachabilityRef_ != nullptr; });
}

void VODNetwork::setNetworkTypeFromFlags(quint32 flags)
{
    // The cellular bit is tested first, so flags carrying both the cellular and reachable bits
    // give Cellular, not Wi-Fi.
    if (flags & platform::kNetworkReachabilityFlagsIsWWAN)
        setNetworkType(kVODNetworkTypeCellular);
    else if (flags & platform::kNetworkReachabilityFlagsReachable)
        setNetworkType(kVODNetworkTypeWiFi);
    else
        setNetworkType(kVODNetworkTypeNotReachable);
}

void VODNetwork::setNetworkType(quint32 type)
{
    // weak_from_this() yields null instead of throwing when no shared owner exists; when it
    // succeeds, the capture keeps the object alive until the queued write runs.
    std::shared_ptr<VODNetwork> self = weak_from_this().lock();
    lockQueue_->async([this, self, type] {
        // A repeated value is ignored and is not counted as a change.
        if (type == networkType_)
            return;
        // Unknown is never counted, and only Wi-Fi or Cellular (values above NotReachable) update
        // the last known type. Example: Unknown, then Wi-Fi, then NotReachable, then Wi-Fi gives
        // changeCount 3 and last known Wi-Fi.
        if (type != kVODNetworkTypeUnknown) {
            ++changeCount_;
            if (type > kVODNetworkTypeNotReachable)
                lastKnownNetworkType_ = type;
        }
        networkType_ = type;
    });
}

quint32 VODNetwork::networkType() const
{
    return lockQueue_->syncValue([this] { return networkType_; });
}

quint32 VODNetwork::lastKnownNetworkType() const
{
    return lockQueue_->syncValue([this] { return lastKnownNetworkType_; });
}

quint64 VODNetwork::changeCount() const
{
    return lockQueue_->syncValue([this] { return changeCount_; });
}

QString VODNetwork::networkTypeString() const
{
    return VODNetworkTypeStringForNetworkType(networkType());
}

QString VODNetwork::lastKnownNetworkTypeString() const
{
    return VODNetworkTypeStringForNetworkType(lastKnownNetworkType());
}
