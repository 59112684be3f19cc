#pragma once
#include "platform/foundation/NotificationCenter.h"

#include <QtGlobal>

#include <memory>

// A bounded pool of shared objects behind the serial queue
// "com.dudidi.razav.cache-set"; emptied on a memory warning.
class VODCacheSetBase {
public:
    explicit VODCacheSetBase(quint64 maxCapacity);
    virtual ~VODCacheSetBase();
    VODCacheSetBase(const VODCacheSetBase&) = delete;
    VODCacheSetBase& operator=(const VODCacheSetBase&) = delete;

    quint64 maxCapacity() const;
    void removeAllObjects();

protected:
    void addRaw(std::shared_ptr<void> object);
    std::shared_ptr<void> anyRaw();

private:
    struct State;
    std::shared_ptr<State> state_;
    platform::NotificationCenter::Token observer_ = 0;
};

template <class T>
class VODCacheSet : public VODCacheSetBase {
public:
    explicit VODCacheSet(quint64 maxCapacity) : VODCacheSetBase(maxCapacity) {}
    // Added asynchronously; dropped when the set is full.
    void addObject(std::shared_ptr<T> object) { addRaw(std::move(object)); }
    // Takes one object out; null when empty.
    std::shared_ptr<T> anyObject() { return std::static_pointer_cast<T>(anyRaw()); }
};
