/*
 * Implements the bounded cache as a list kept oldest first under one mutex, and each method holds
 * the lock for its whole body. Setting a key first removes any earlier entry for it, so a key that
 * is set again moves to the newest end. Trimming pops from the front whenever a nonzero limit is
 * exceeded.
 */
#include "ads/core/VODDiscardableCache.h"

std::size_t VODDiscardableCache::countLimit() const
{
    std::lock_guard l(mutex_);
    return countLimit_;
}

void VODDiscardableCache::setCountLimit(std::size_t countLimit)
{
    std::lock_guard l(mutex_);
    countLimit_ = countLimit;
    // With a limit of 3 and 5 entries, the two oldest go; a limit of 0 trims nothing.
    while (countLimit_ > 0 && entries_.size() > countLimit_)
        entries_.pop_front();
}

void VODDiscardableCache::setObject(const QString& key, std::shared_ptr<void> object)
{
    std::lock_guard l(mutex_);
    entries_.remove_if([&](const auto& e) { return e.first == key; });
    // A null object only removes the key, because the removal above has already run.
    if (!object)
        return;
    entries_.emplace_back(key, std::move(object));
    while (countLimit_ > 0 && entries_.size() > countLimit_)
        entries_.pop_front();
}

std::shared_ptr<void> VODDiscardableCache::objectForKey(const QString& key) const
{
    std::lock_guard l(mutex_);
    for (const auto& e : entries_)
        if (e.first == key)
            return e.second;
    return nullptr;
}

void VODDiscardableCache::removeObjectForKey(const QString& key)
{
    std::lock_guard l(mutex_);
    entries_.remove_if([&](const auto& e) { return e.first == key; });
}

void VODDiscardableCache::removeAllObjects()
{
    std::lock_guard l(mutex_);
    entries_.clear();
}

std::size_t VODDiscardableCache::count() const
{
    std::lock_guard l(mutex_);
    return entries_.size();
}
