/*
 * Measures one interval on a monotonic clock read in seconds and reports it in milliseconds, and
 * carries a category and a map of user data. A zero start means never started, and a zero end
 * means still running. One mutex guards the timestamps and the end flag, another the category and
 * user data. dictionaryRepresentation takes both, the user data lock first, and the map
 * constructor reads the same keys back.
 */
#include "ads/core/VODTiming.h"

#include "platform/foundation/MonotonicClock.h"

#include <cmath>
#include <limits>

namespace {
const QString kCategory = QStringLiteral("category");
const QString kStart = QStringLiteral("start");
const QString kEnd = QStringLiteral("end");
const QString kUserData = QStringLiteral("userData");
const QString kExplicitEnd = QStringLiteral("explicitEnd");
} // namespace

double VODTiming::counter()
{
    return platform::MonotonicClock::now();
}

VODTiming::VODTiming(const QString& category)
{
    // Only a null category gets the address-based name; an empty one is kept. A map without a
    // category reads as null, so it gets the name too.
    category_ = category.isNull() ? QStringLiteral("VODTiming (%1)").arg(quintptr(this), 0, 16) : category;
}

VODTiming::VODTiming(const QVariantMap& d) : VODTiming(d.value(kCategory).toString())
{
    startTimestamp_ = d.value(kStart).toDouble();
    endTimestamp_ = d.value(kEnd).toDouble();
    explicitEnd_ = d.value(kExplicitEnd).toBool();
    userData_ = d.value(kUserData).toMap();
}

std::shared_ptr<VODTiming> VODTiming::copy() const
{
    // The copy goes through the dictionary, so it carries timestamps, end flag, category and user
    // data but has its own locks.
    return std::make_shared<VODTiming>(dictionaryRepresentation());
}

QVariantMap VODTiming::dictionaryRepresentation() const
{
    QMutexLocker m(&monitor_);
    QMutexLocker l(&timeIntervalLock_);
    QVariantMap d{{kCategory, category_}, {kStart, startTimestamp_}, {kEnd, endTimestamp_}};
    // Kept so a copied or reloaded timing still reports 0 while running.
    if (explicitEnd_)
        d.insert(kExplicitEnd, true);
    if (!userData_.isEmpty())
        d.insert(kUserData, userData_);
    return d;
}

QString VODTiming::description() const
{
    QStringList parts;
    const QVariantMap d = dictionaryRepresentation();
    for (auto it = d.begin(); it != d.end(); ++it)
        parts << QStringLiteral("%1 = %2").arg(it.key(), it.value().toString());
    return QStringLiteral("VODTiming (%1): {%2}").arg(quintptr(this), 0, 16).arg(parts.join(QStringLiteral("; ")));
}

void VODTiming::start()
{
    QMutexLocker l(&timeIntervalLock_);
    startTimestamp_ = counter();
    // Restarting clears any earlier end, so the timing runs again.
    endTimestamp_ = 0;
}

void VODTiming::end()
{
    QMutexLocker l(&timeIntervalLock_);
    // A timing that was never started keeps end 0.
    if (startTimestamp_ > 0)
        endTimestamp_ = counter();
}

void VODTiming::reset()
{
    QMutexLocker l(&timeIntervalLock_);
    startTimestamp_ = 0;
    endTimestamp_ = 0;
}

quint32 VODTiming::elapsedMilliseconds() const
{
    QMutexLocker l(&timeIntervalLock_);
    double end = endTimestamp_;
    // end < start means still running. With explicitEnd the result is 0 until end() is called;
    // otherwise the clock is read now. Started at 10.0 s and read at 12.5 s gives 2500.
    if (end < startTimestamp_) {
        if (explicitEnd_)
            return 0;
        end = counter();
    }
    // A timestamp restored from before a reboot can lie ahead of the clock,
    // and an interval can outgrow 32 bits: both clamp.
    const double ms = (end - startTimestamp_) * 1000.0;
    // Also catches NaN, since every comparison with it is false.
    if (!(ms > 0))
        return 0;
    if (ms >= double(std::numeric_limits<quint32>::max()))
        return std::numeric_limits<quint32>::max();
    return quint32(ms);
}

QString VODTiming::elapsedMillisecondsString() const
{
    return QString::number(elapsedMilliseconds());
}

bool VODTiming::isActive() const
{
    QMutexLocker l(&timeIntervalLock_);
    return startTimestamp_ > 0 && endTimestamp_ == 0;
}

void VODTiming::setValue(const QVariant& value, const QString& key)
{
    // Invalid values and null keys are ignored.
    if (!value.isValid() || key.isNull())
        return;
    QMutexLocker m(&monitor_);
    userData_.insert(key, value);
}

QVariant VODTiming::valueForKey(const QString& key) const
{
    QMutexLocker m(&monitor_);
    return userData_.value(key);
}

void VODTiming::removeValueForKey(const QString& key)
{
    QMutexLocker m(&monitor_);
    userData_.remove(key);
}

QVariantMap VODTiming::keysAndValues() const
{
    QMutexLocker m(&monitor_);
    return userData_;
}

void VODTiming::setCategory(const QString& c)
{
    QMutexLocker m(&monitor_);
    category_ = c;
}

bool VODTiming::explicitEnd() const
{
    QMutexLocker l(&timeIntervalLock_);
    return explicitEnd_;
}

void VODTiming::setExplicitEnd(bool e)
{
    QMutexLocker l(&timeIntervalLock_);
    explicitEnd_ = e;
}

double VODTiming::startTimestamp() const
{
    QMutexLocker l(&timeIntervalLock_);
    return startTimestamp_;
}

void VODTiming::setStartTimestamp(double t)
{
    QMutexLocker l(&timeIntervalLock_);
    startTimestamp_ = t;
}

double VODTiming::endTimestamp() const
{
    QMutexLocker l(&timeIntervalLock_);
    return endTimestamp_;
}

void VODTiming::setEndTimestamp(double t)
{
    QMutexLocker l(&timeIntervalLock_);
    endTimestamp_ = t;
}
