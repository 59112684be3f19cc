#pragma once
#include <QString>

#include <list>
#include <memory>
#include <mutex>
#include <utility>

// A small cache of shared objects that keeps at most countLimit of them,
// dropping the oldest first. Safe from any thread.
class VODDiscardableCache {
public:
    explicit VODDiscardableCache(std::size_t countLimit = 0) : countLimit_(countLimit) {}

    std::size_t countLimit() const;
    // Drops the oldest entries beyond a smaller limit.
    void setCountLimit(std::size_t countLimit);
    void setObject(const QString& key, std::shared_ptr<void> object);
    std::shared_ptr<void> objectForKey(const QString& key) const;
    void removeObjectForKey(const QString& key);
    void removeAllObjects();
    std::size_t count() const;

private:
    std::size_t countLimit_; // 0: no limit
    mutable std::mutex mutex_;
    std::list<std::pair<QString, std::shared_ptr<void>>> entries_; // oldest first
};
