#pragma once
#include <QMutex>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <memory>

// One named interval on the monotonic clock with a few notes.
class VODTiming {
public:
    // Seconds of the monotonic clock.
    static double counter();

    explicit VODTiming(const QString& category = QString());
    // From the dictionary form: "category", "start", "end", "userData" and
    // "explicitEnd".
    explicit VODTiming(const QVariantMap& dictionaryRepresentation);
    VODTiming(const VODTiming&) = delete;
    VODTiming& operator=(const VODTiming&) = delete;

    std::shared_ptr<VODTiming> copy() const;
    QVariantMap dictionaryRepresentation() const;
    QString description() const;

    void start();
    void end();
    void reset();
    // Whole milliseconds, clamped to 0 .. 2^32-1; 0 for a running timing
    // with an explicit end.
    quint32 elapsedMilliseconds() const;
    QString elapsedMillisecondsString() const;
    bool isActive() const;

    void setValue(const QVariant& value, const QString& key);
    QVariant valueForKey(const QString& key) const;
    void removeValueForKey(const QString& key);
    QVariantMap keysAndValues() const;

    QString category() const { return category_; }
    void setCategory(const QString& c);
    bool explicitEnd() const;
    void setExplicitEnd(bool e);
    double startTimestamp() const;
    void setStartTimestamp(double t);
    double endTimestamp() const;
    void setEndTimestamp(double t);

private:
    QString category_;
    mutable QMutex timeIntervalLock_;
    double startTimestamp_ = 0;
    double endTimestamp_ = 0;
    bool explicitEnd_ = false;
    mutable QMutex monitor_;
    QVariantMap userData_;
};
