/*
 * Keeps one VODTiming per category in a sorted map and mirrors that map into the user defaults
 * under a key built from the identifier. setIdentifier drives the lifecycle: when the identifier
 * changes it saves and clears the old identifier's timings, then loads the new one's and registers
 * to save again on the application's will-terminate notification. The destructor saves once more.
 * Adding, looking up and removing touch only the in-memory map, and nothing reaches storage until
 * a save.
 */
#include "ads/core/VODTimingManager.h"

#include "platform/foundation/Application.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"

VODTimingManager::VODTimingManager() = default;

VODTimingManager::~VODTimingManager()
{
    // Unregistering comes first, so the callback that captures this cannot run on a destroyed
    // manager.
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    savePersistentTimings();
}

void VODTimingManager::setIdentifier(const QString& identifier)
{
    auto& center = platform::NotificationCenter::defaultCenter();
    // Dropped first, so the observer added below replaces the previous call's instead of joining
    // it.
    center.removeObserver(this);
    // Each ad unit keeps its own timings: the old unit's go back under its
    // key before the new unit's are read.
    if (!identifier_.isEmpty() && identifier_ != identifier) {
        savePersistentTimings();
        timings_.clear();
    }
    identifier_ = identifier;
    // Stored entries overwrite in-memory ones of the same category. Timings added while no
    // identifier was set stay alongside them.
    loadPersistentTimings();
    center.addObserver(this, platform::Application::WillTerminateNotification,
                       [this](const platform::Notification&) { savePersistentTimings(); });
}

QString VODTimingManager::userDefaultsKey() const
{
    if (identifier_.isEmpty())
        return QString();
    // For example, identifier "abc" gives "dudidi_timing_abc". An empty identifier gives a null
    // string, which load and save both treat as nothing to persist.
    return QStringLiteral("dudidi_timing_%1").arg(identifier_);
}

void VODTimingManager::loadPersistentTimings()
{
    const QString key = userDefaultsKey();
    if (key.isNull())
        return;
    const QVariantMap stored = platform::UserDefaults::standard().dictionaryForKey(key);
    for (auto it = stored.begin(); it != stored.end(); ++it) {
        // Values that are not dictionaries are skipped. Each one that is a dictionary is rebuilt
        // and filed under its stored key, not under the category it carries.
        if (it.value().typeId() != QMetaType::QVariantMap)
            continue;
        timings_[it.key()] = std::make_shared<VODTiming>(it.value().toMap());
    }
}

void VODTimingManager::savePersistentTimings()
{
    const QString key = userDefaultsKey();
    if (key.isNull())
        return;
    QVariantMap all;
    for (const auto& [category, timing] : timings_)
        all.insert(category, timing->dictionaryRepresentation());
    auto& defaults = platform::UserDefaults::standard();
    defaults.setObject(key, all);
    defaults.synchronize();
}

void VODTimingManager::addTiming(std::shared_ptr<VODTiming> timing)
{
    if (!timing)
        return;
    const QString category = timing->category();
    // A timing whose category is already used replaces the earlier one. The key is the category at
    // this moment, so renaming the timing later leaves it under its old key.
    timings_[category] = std::move(timing);
}

std::shared_ptr<VODTiming> VODTimingManager::addTimingWithCategory(const QString& category)
{
    auto t = std::make_shared<VODTiming>(category);
    addTiming(t);
    return t;
}

std::shared_ptr<VODTiming> VODTimingManager::timingForCategory(const QString& category) const
{
    auto it = timings_.find(category);
    return it == timings_.end() ? nullptr : it->second;
}

void VODTimingManager::removeTiming(const std::shared_ptr<VODTiming>& timing)
{
    // Removal goes by the timing's current category, so it removes whatever is stored under that
    // name, even another object.
    if (timing)
        timings_.erase(timing->category());
}

void VODTimingManager::removeTimingForCategory(const QString& category)
{
    timings_.erase(category);
}

void VODTimingManager::removeTimingsForCategories(const QStringList& categories)
{
    for (const QString& c : categories)
        timings_.erase(c);
}

void VODTimingManager::removeAllTimings()
{
    timings_.clear();
}

QList<std::shared_ptr<VODTiming>> VODTimingManager::timings() const
{
    QList<std::shared_ptr<VODTiming>> out;
    // In category order, because std::map keeps its keys sorted.
    for (const auto& [c, t] : timings_)
        out.append(t);
    return out;
}

QStringList VODTimingManager::categories() const
{
    QStringList out;
    for (const auto& [c, t] : timings_)
        out.append(c);
    return out;
}
