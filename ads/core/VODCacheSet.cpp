/*
 * Keeps the pool's data in a shared State object, so queued blocks and the memory-warning observer
 * are not tied to the owner's lifetime. Adds are posted asynchronously to the serial queue and
 * dropped when the set is full. Takes run synchronously and remove one arbitrary element. A memory
 * warning, observed on the main queue, clears the set.
 */
#include "ads/core/VODCacheSet.h"

#include "platform/foundation/Application.h"
#include "platform/foundation/Dispatch.h"

#include <unordered_set>

struct VODCacheSetBase::State {
    quint64 maxCapacity = 0;
    platform::DispatchQueuePtr lockQueue;
    std::unordered_set<std::shared_ptr<void>> set;

    void removeAll()
    {
        lockQueue->sync([this] { set.clear(); });
    }
};

VODCacheSetBase::VODCacheSetBase(quint64 maxCapacity) : state_(std::make_shared<State>())
{
    state_->maxCapacity = maxCapacity;
    state_->lockQueue = platform::DispatchQueue::createSerial(QStringLiteral("com.dudidi.razav.cache-set"));
    // The observer holds only a weak reference, so a warning after the pool is gone does nothing,
    // and the observer keeps no State alive.
    std::weak_ptr<State> weak = state_;
    observer_ = platform::NotificationCenter::defaultCenter().addObserver(
        this, platform::Application::DidReceiveMemoryWarningNotification,
        [weak](const platform::Notification&) {
            if (auto s = weak.lock())
                s->removeAll();
        },
        nullptr, &platform::DispatchQueue::main());
}

VODCacheSetBase::~VODCacheSetBase()
{
    platform::NotificationCenter::defaultCenter().removeObserver(observer_);
}

quint64 VODCacheSetBase::maxCapacity() const
{
    return state_->maxCapacity;
}

void VODCacheSetBase::removeAllObjects()
{
    state_->removeAll();
}

void VODCacheSetBase::addRaw(std::shared_ptr<void> object)
{
    if (!object)
        return;
    // The queued block holds its own reference to State, so an add still queued when the pool is
    // destroyed runs on live state.
    auto s = state_;
    s->lockQueue->async([s, object = std::move(object)]() mutable {
        // Capacity is checked when the block runs, not at the call. A maxCapacity of 0 keeps
        // nothing, and an object already present is not stored twice.
        if (s->set.size() < s->maxCapacity)
            s->set.insert(std::move(object));
    });
}

std::shared_ptr<void> VODCacheSetBase::anyRaw()
{
    auto s = state_;
    return s->lockQueue->syncValue([s]() -> std::shared_ptr<void> {
        if (s->set.empty())
            return nullptr;
        // Which element comes out is unspecified: it is whatever begin() of the hash set yields.
        auto it = s->set.begin();
        std::shared_ptr<void> o = *it;
        s->set.erase(it);
        return o;
    });
}
