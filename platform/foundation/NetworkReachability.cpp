/*
 * Makes reachability watchers. createWithName hands creation to an installed Source when there is
 * one; otherwise it returns a DesktopReachability that turns QNetworkInformation's reachability
 * and transport medium into flags. Both kinds send each report through the callback, posted to the
 * attached dispatch queue when one is set and called directly otherwise. The fake source keeps its
 * flags, creation count, attach setting and list of live objects in one Shared block guarded by
 * its mutex. That block lets setFlags reach every object the source made, and each object holds it
 * by shared_ptr, so the block outlives the source.
 */
#include "platform/foundation/NetworkReachability.h"

#include "platform/foundation/Dispatch.h"

#include <QNetworkInformation>
#include <QObject>

#include <atomic>
#include <mutex>
#include <vector>

namespace platform {
namespace {

std::atomic<NetworkReachability::Source*> g_source{nullptr};

// Disconnected gives no flags at all. Every other state, unknown ones included, counts as
// reachable, and a cellular medium adds IsWWAN; for example, Online over Cellular gives Reachable
// | IsWWAN.
quint32 flagsFromNetworkInformation()
{
    QNetworkInformation* info = QNetworkInformation::instance();
    if (!info)
        return kNetworkReachabilityFlagsReachable; // no backend: assume reachable, medium unknown
    quint32 flags = 0;
    switch (info->reachability()) {
    case QNetworkInformation::Reachability::Disconnected:
        return 0;
    default:
        flags = kNetworkReachabilityFlagsReachable;
        break;
    }
    if (info->transportMedium() == QNetworkInformation::TransportMedium::Cellular)
        flags |= kNetworkReachabilityFlagsIsWWAN;
    return flags;
}

// Reachability from QNetworkInformation when a backend is loaded.
class DesktopReachability final : public NetworkReachability {
public:
    ~DesktopReachability() override
    {
        QObject::disconnect(reachabilityConnection_);
        QObject::disconnect(mediumConnection_);
    }

    bool setDispatchQueue(std::shared_ptr<DispatchQueue> queue) override
    {
        std::lock_guard l(mutex_);
        queue_ = std::move(queue);
        return true;
    }

    // Drops the previous connections before making new ones to the current instance, so calling
    // this twice does not deliver twice per change.
    bool setCallback(Callback callback) override
    {
        {
            std::lock_guard l(mutex_);
            callback_ = std::move(callback);
        }
        QObject::disconnect(reachabilityConnection_);
        QObject::disconnect(mediumConnection_);
        if (QNetworkInformation* info = QNetworkInformation::instance()) {
            reachabilityConnection_ = QObject::connect(info, &QNetworkInformation::reachabilityChanged,
                                                       [this] { deliver(); });
            mediumConnection_ = QObject::connect(info, &QNetworkInformation::transportMediumChanged,
                                                 [this] { deliver(); });
        }
        deliver(); // the current state is the first report
        return true;
    }

    quint32 flags() const override { return flagsFromNetworkInformation(); }

private:
    // Reads the flags and copies the callback under the mutex, so a posted closure owns its own
    // copy and a callback replaced later does not change reports already queued.
    void deliver()
    {
        std::lock_guard l(mutex_);
        if (!callback_)
            return;
        const quint32 f = flagsFromNetworkInformation();
        Callback cb = callback_;
        if (queue_)
            queue_->async([cb, f] { cb(f); });
        else
            cb(f);
    }

    std::mutex mutex_;
    std::shared_ptr<DispatchQueue> queue_;
    Callback callback_;
    QMetaObject::Connection reachabilityConnection_;
    QMetaObject::Connection mediumConnection_;
};

} // namespace

std::unique_ptr<NetworkReachability> NetworkReachability::createWithName(const QString& host)
{
    // An installed source decides alone, even for an empty host name.
    if (Source* s = g_source.load())
        return s->create(host);
    if (host.isEmpty())
        return nullptr;
    return std::make_unique<DesktopReachability>();
}

void NetworkReachability::setSource(Source* source)
{
    g_source.store(source);
}

// ---- fake -------------------------------------------------------------

class FakeReachability;

struct FakeNetworkReachabilitySource::Shared {
    std::mutex mutex;
    quint32 flags = 0;
    bool hasFlags = false; // set once a test reported flags
    int created = 0;
    bool failAttach = false;
    // Objects not yet destroyed: each adds itself in its constructor and erases itself in its
    // destructor, so setFlags only reaches existing objects.
    std::vector<FakeReachability*> live;
};

class FakeReachability final : public NetworkReachability {
public:
    explicit FakeReachability(std::shared_ptr<FakeNetworkReachabilitySource::Shared> s) : shared_(std::move(s))
    {
        std::lock_guard l(shared_->mutex);
        shared_->live.push_back(this);
    }
    ~FakeReachability() override
    {
        std::lock_guard l(shared_->mutex);
        std::erase(shared_->live, this);
    }
    bool setDispatchQueue(std::shared_ptr<DispatchQueue> queue) override
    {
        std::lock_guard l(shared_->mutex);
        if (shared_->failAttach)
            return false;
        queue_ = std::move(queue);
        return true;
    }
    bool setCallback(Callback callback) override
    {
        std::lock_guard l(shared_->mutex);
        callback_ = std::move(callback);
        if (shared_->hasFlags)
            notifyLocked(shared_->flags); // the state known so far is the first report
        return true;
    }
    quint32 flags() const override
    {
        std::lock_guard l(shared_->mutex);
        return shared_->flags;
    }
    // Called with the shared mutex held.
    void notifyLocked(quint32 f)
    {
        if (!callback_)
            return;
        Callback cb = callback_;
        if (queue_)
            queue_->async([cb, f] { cb(f); });
        else
            cb(f);
    }

private:
    std::shared_ptr<FakeNetworkReachabilitySource::Shared> shared_;
    std::shared_ptr<DispatchQueue> queue_;
    Callback callback_;
};

FakeNetworkReachabilitySource::FakeNetworkReachabilitySource() : shared_(std::make_shared<Shared>()) {}

FakeNetworkReachabilitySource::~FakeNetworkReachabilitySource() = default;

std::unique_ptr<NetworkReachability> FakeNetworkReachabilitySource::create(const QString&)
{
    {
        std::lock_guard l(shared_->mutex);
        // The setting from the latest create() is what setDispatchQueue checks on every object of
        // this source, older ones included.
        shared_->failAttach = failAttach;
        if (failCreate)
            return nullptr;
        // Counts only objects actually made; a create refused by failCreate leaves the count
        // unchanged.
        ++shared_->created;
    }
    return std::make_unique<FakeReachability>(shared_);
}

void FakeNetworkReachabilitySource::setFlags(quint32 flags)
{
    std::lock_guard l(shared_->mutex);
    shared_->flags = flags;
    shared_->hasFlags = true;
    // Each live object reports in turn with the mutex still held; a callback without a queue runs
    // right here, inside setFlags.
    for (FakeReachability* r : shared_->live)
        r->notifyLocked(flags);
}

int FakeNetworkReachabilitySource::created() const
{
    std::lock_guard l(shared_->mutex);
    return shared_->created;
}

} // namespace platform
