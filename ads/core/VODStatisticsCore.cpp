/*
 * Holds one ad unit's statistics in a map and persists them, without the transient keys, in the
 * standard user defaults under a key built from the identifier. setIdentifier saves the old unit's
 * values, loads the new unit's and subscribes to the termination notice, which saves again. The
 * destructor unsubscribes and saves once more. Typed setters store a value only when its variant
 * type matches the requested kind.
 */
#include "ads/core/VODStatisticsCore.h"

#include "platform/foundation/Application.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"

VODStatisticsCore::VODStatisticsCore() = default;

VODStatisticsCore::~VODStatisticsCore()
{
    // Unsubscribing drops the handler that captures this.
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    savePersistentStatistics();
}

void VODStatisticsCore::setIdentifier(const QString& identifier)
{
    // Setting the same identifier keeps the map and the subscription as they are.
    if (identifier == identifier_)
        return;
    auto& center = platform::NotificationCenter::defaultCenter();
    center.removeObserver(this);
    // Each ad unit keeps its own counters: the old unit's go back under its
    // key before the new unit's are read.
    if (!identifier_.isEmpty()) {
        savePersistentStatistics();
        statistics_.clear();
    }
    // With no earlier identifier the map is not cleared, so values set before this merge with the
    // stored ones.
    identifier_ = identifier;
    loadPersistentStatistics();
    center.addObserver(this, platform::Application::WillTerminateNotification,
                       [this](const platform::Notification&) { savePersistentStatistics(); });
}

QString VODStatisticsCore::userDefaultsKey() const
{
    if (identifier_.isEmpty())
        return QString();
    return QStringLiteral("dudidi_stats_%1").arg(identifier_);
}

void VODStatisticsCore::loadPersistentStatistics()
{
    const QString key = userDefaultsKey();
    if (key.isNull())
        return;
    const QVariantMap stored = platform::UserDefaults::standard().dictionaryForKey(key);
    // Stored entries overwrite in-memory ones of the same key.
    for (auto it = stored.begin(); it != stored.end(); ++it)
        statistics_.insert(it.key(), it.value());
    // Transient keys are removed from memory too, even if they were set before loading.
    for (const QString& t : transientStats_)
        statistics_.remove(t);
}

void VODStatisticsCore::savePersistentStatistics()
{
    const QString key = userDefaultsKey();
    // A null key means no identifier yet, so nothing is written.
    if (key.isNull())
        return;
    QVariantMap copy = statistics_;
    for (const QString& t : transientStats_)
        copy.remove(t);
    auto& defaults = platform::UserDefaults::standard();
    defaults.setObject(key, copy);
    defaults.synchronize();
}

// kind is the Kind enumerator's position: 0 String, 1 Number, 2 Date, 3 Array, 4 Dictionary. Bool
// and float count as numbers and a string list as an array; any other type matches no kind.
static bool isKind(const QVariant& v, int kind)
{
    switch (v.typeId()) {
    case QMetaType::QString:
        return kind == 0;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Bool:
        return kind == 1;
    case QMetaType::QDateTime:
        return kind == 2;
    case QMetaType::QVariantList:
    case QMetaType::QStringList:
        return kind == 3;
    case QMetaType::QVariantMap:
        return kind == 4;
    default:
        return false;
    }
}

void VODStatisticsCore::setObject(const QVariant& value, const QString& key, Kind kind)
{
    // A value of the wrong kind is ignored, leaving any old value under the key.
    if (isKind(value, int(kind)))
        statistics_.insert(key, value);
}

void VODStatisticsCore::setString(const QVariant& v, const QString& k) { setObject(v, k, Kind::String); }
void VODStatisticsCore::setNumber(const QVariant& v, const QString& k) { setObject(v, k, Kind::Number); }
void VODStatisticsCore::setDate(const QVariant& v, const QString& k) { setObject(v, k, Kind::Date); }
void VODStatisticsCore::setArray(const QVariant& v, const QString& k) { setObject(v, k, Kind::Array); }
void VODStatisticsCore::setDictionary(const QVariant& v, const QString& k) { setObject(v, k, Kind::Dictionary); }

qint64 VODStatisticsCore::addValue(qint64 value, const QString& key)
{
    QMutexLocker l(&lock_);
    // A missing or non-numeric value reads as 0, so addValue(3, k) on an absent k stores and
    // returns 3.
    const qint64 sum = statistics_.value(key).toLongLong() + value;
    statistics_.insert(key, sum);
    return sum;
}

void VODStatisticsCore::appendValue(const QVariant& value, const QString& key)
{
    if (!value.isValid())
        return;
    QMutexLocker l(&lock_);
    const QVariant current = statistics_.value(key);
    // An absent key becomes a one-element list; a key holding a non-list keeps its value and the
    // append is dropped.
    if (current.isValid() && current.typeId() != QMetaType::QVariantList)
        return;
    QVariantList list = current.toList();
    list.append(value);
    statistics_.insert(key, list);
}

void VODStatisticsCore::removeObjectForKey(const QString& key)
{
    statistics_.remove(key);
}

void VODStatisticsCore::removeAllObjects()
{
    statistics_.clear();
}
