#pragma once
#include "ads/core/VODTiming.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>

// The timings of one owner by name, persisted in the user defaults under
// "dudidi_timing_<identifier>". Used from one thread at a time.
class VODTimingManager {
public:
    VODTimingManager();
    ~VODTimingManager();
    VODTimingManager(const VODTimingManager&) = delete;
    VODTimingManager& operator=(const VODTimingManager&) = delete;

    QString identifier() const { return identifier_; }
    // Saves the timings under the old identifier, then loads the new one's.
    void setIdentifier(const QString& identifier);
    QString userDefaultsKey() const;

    void loadPersistentTimings();
    void savePersistentTimings();
    void synchronize() { savePersistentTimings(); }

    void addTiming(std::shared_ptr<VODTiming> timing);
    std::shared_ptr<VODTiming> addTimingWithCategory(const QString& category);
    std::shared_ptr<VODTiming> timingForCategory(const QString& category) const;
    void removeTiming(const std::shared_ptr<VODTiming>& timing);
    void removeTimingForCategory(const QString& category);
    void removeTimingsForCategories(const QStringList& categories);
    void removeAllTimings();
    QList<std::shared_ptr<VODTiming>> timings() const;
    QStringList categories() const;

private:
    std::map<QString, std::shared_ptr<VODTiming>> timings_;
    QString identifier_;
};
