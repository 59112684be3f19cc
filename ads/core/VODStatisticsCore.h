/*
 * Declares the per-unit statistics store: a variant map with typed setters that check the value's
 * kind, untyped getters, read-modify-write helpers and a load/save pair tied to the identifier.
 */
#pragma once
#include <QDateTime>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

// Counters persisted in the user defaults under "dudidi_stats_<identifier>"
// (transient keys excepted). Used from one thread at a time; the
// read-modify-write operations are locked.
class VODStatisticsCore {
public:
    VODStatisticsCore();
    ~VODStatisticsCore();
    VODStatisticsCore(const VODStatisticsCore&) = delete;
    VODStatisticsCore& operator=(const VODStatisticsCore&) = delete;

    QString identifier() const { return identifier_; }
    // Saves the values under the old identifier, then loads the new one's.
    void setIdentifier(const QString& identifier);
    // Null when the identifier is empty, which turns loading and saving into no-ops.
    QString userDefaultsKey() const;
    QStringList transientStats() const { return transientStats_; }
    // Transient keys live only in memory: they are stripped on load and left out on save.
    void setTransientStats(const QStringList& keys) { transientStats_ = keys; }

    void loadPersistentStatistics();
    void savePersistentStatistics();
    void synchronize() { savePersistentStatistics(); }

    void setString(const QVariant& value, const QString& key);
    void setNumber(const QVariant& value, const QString& key);
    void setDate(const QVariant& value, const QString& key);
    void setArray(const QVariant& value, const QString& key);
    void setDictionary(const QVariant& value, const QString& key);

    // These getters do no kind check; each returns whatever the key holds, or an invalid variant.
    QVariant stringForKey(const QString& key) const { return statistics_.value(key); }
    QVariant numberForKey(const QString& key) const { return statistics_.value(key); }
    QVariant dateForKey(const QString& key) const { return statistics_.value(key); }
    QVariant arrayForKey(const QString& key) const { return statistics_.value(key); }
    QVariant dictionaryForKey(const QString& key) const { return statistics_.value(key); }

    qint64 addValue(qint64 value, const QString& key);
    void appendValue(const QVariant& value, const QString& key);
    void removeObjectForKey(const QString& key);
    void removeAllObjects();

    // Returns a copy of the map.
    QVariantMap statistics() const { return statistics_; }

private:
    enum class Kind { String, Number, Date, Array, Dictionary };
    void setObject(const QVariant& value, const QString& key, Kind kind);

    QVariantMap statistics_;
    QString identifier_;
    QStringList transientStats_;
    // Taken only by addValue and appendValue.
    mutable QMutex lock_;
    quint64 observer_ = 0;
};
