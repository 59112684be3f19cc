/*
 * Keeps registrations in one vector under a mutex, each with a unique token from a counter
 * starting at 1. post copies the matching entries under the lock and calls the handlers outside
 * it, so a handler may add or remove observers. Before each call it checks again that the token is
 * still registered. Handlers are held by shared_ptr, so a queued call keeps its handler alive
 * after removal.
 */
#include "platform/foundation/NotificationCenter.h"

#include "platform/foundation/Dispatch.h"

#include <algorithm>

namespace platform {

NotificationCenter& NotificationCenter::defaultCenter()
{
    // Never destroyed: other singletons unregister from it during exit.
    static NotificationCenter* c = new NotificationCenter;
    return *c;
}

NotificationCenter::Token NotificationCenter::addObserver(const void* owner, const QString& name, Handler handler,
                                                          const void* object, DispatchQueue* queue)
{
    std::lock_guard l(mutex_);
    const Token t = next_++;
    entries_.push_back({t, owner, name, object, std::make_shared<Handler>(std::move(handler)), queue});
    return t;
}

void NotificationCenter::removeObserver(Token token)
{
    std::lock_guard l(mutex_);
    std::erase_if(entries_, [&](const Entry& e) { return e.token == token; });
}

void NotificationCenter::removeObserver(const void* owner, const QString& name)
{
    std::lock_guard l(mutex_);
    std::erase_if(entries_, [&](const Entry& e) { return e.owner == owner && (name.isEmpty() || e.name == name); });
}

void NotificationCenter::post(const QString& name, const void* object, const QVariantMap& userInfo)
{
    post(Notification{name, object, userInfo});
}

void NotificationCenter::post(const Notification& n)
{
    std::vector<Entry> matching;
    {
        std::lock_guard l(mutex_);
        // An entry with an empty name matches every name, and one without an object matches every
        // sender.
        for (const Entry& e : entries_)
            if ((e.name.isEmpty() || e.name == n.name) && (!e.object || e.object == n.object))
                matching.push_back(e);
    }
    for (const Entry& e : matching) {
        // An observer removed by an earlier handler of this post is skipped.
        {
            std::lock_guard l(mutex_);
            if (std::none_of(entries_.begin(), entries_.end(), [&](const Entry& x) { return x.token == e.token; }))
                continue;
        }
        // A queued observer's handler runs inline when the post already happens on its queue;
        // otherwise it runs later on that queue with a copy of the notification.
        if (e.queue && !e.queue->isCurrent())
            e.queue->async([h = e.handler, n] { (*h)(n); });
        else
            (*e.handler)(n);
    }
}

std::size_t NotificationCenter::observerCount() const
{
    std::lock_guard l(mutex_);
    return entries_.size();
}

} // namespace platform
