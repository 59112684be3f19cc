/*
 * Keeps a slot's named counters, flags and timings in a statistics store and a timing manager,
 * both made by the constructor and given the same identifier. Adapter runs are recorded as two
 * appended lists, durations and exit codes, which the parameter getters join with commas into ping
 * text.
 */
#include "ads/core/VODSlotStatistics.h"

namespace {
const QString kAdapter = QStringLiteral("adapter");
const QString kAdapterDuration = QStringLiteral("adapter_duration");
const QString kAdapterExit = QStringLiteral("adapter_exit");

// A non-list value gives an empty list here; two exit codes 0 and 2 give "0,2".
QString joined(const QVariant& array)
{
    QStringList parts;
    for (const QVariant& v : array.toList())
        parts << v.toString();
    // No values is an empty text, which a ping macro takes.
    return parts.isEmpty() ? QStringLiteral("") : parts.join(QLatin1Char(','));
}
} // namespace

VODStatistics::VODStatistics()
    : statistics_(std::make_unique<VODStatisticsCore>()), timingMgr_(std::make_unique<VODTimingManager>())
{
}

VODStatistics::~VODStatistics() = default;

std::shared_ptr<VODTiming> VODStatistics::timingNamed(const QString& name) const
{
    return timingMgr_->timingForCategory(name);
}

void VODStatistics::startTimingNamed(const QString& name, bool explicitEnd)
{
    // Dropping any earlier timing of this name makes a restart begin afresh; if the manager gives
    // back no timing, nothing is started.
    timingMgr_->removeTimingForCategory(name);
    std::shared_ptr<VODTiming> timing = timingMgr_->addTimingWithCategory(name);
    if (!timing)
        return;
    timing->setExplicitEnd(explicitEnd);
    timing->start();
}

void VODStatistics::endTimingNamed(const QString& name)
{
    if (const auto timing = timingNamed(name))
        timing->end();
}

void VODStatistics::removeTimingNamed(const QString& name) { timingMgr_->removeTimingForCategory(name); }

void VODStatistics::incrementParameterCount(const QString& name) { statistics_->addValue(1, name); }

// A reset count keeps its key with 0, while a reset flag below removes its key.
void VODStatistics::resetParameterCount(const QString& name) { statistics_->setNumber(qint64(0), name); }

quint64 VODStatistics::valueForParameter(const QString& name) const
{
    return statistics_->numberForKey(name).toULongLong();
}

void VODStatistics::setFlagWithParameterName(const QString& name) { statistics_->setNumber(qint64(1), name); }

void VODStatistics::resetFlagWithParameterName(const QString& name) { statistics_->removeObjectForKey(name); }

void VODSlotStatistics::setIdentifier(const QString& identifier)
{
    // An unchanged identifier is not pushed again to either store.
    if (identifier == identifier_)
        return;
    identifier_ = identifier;
    statistics_->setIdentifier(identifier);
    timingMgr_->setIdentifier(identifier);
}

void VODSlotStatistics::startTimingAdapter() { startTimingNamed(kAdapter, true); }

void VODSlotStatistics::endTimingAdapterWithExitCode(long exitCode)
{
    endTimingNamed(kAdapter);
    // Only the exit code is always appended; the duration needs the timing to exist, so the two
    // lists can differ in length.
    if (const auto timing = timingNamed(kAdapter))
        statistics_->appendValue(timing->elapsedMillisecondsString(), kAdapterDuration);
    statistics_->appendValue(QString::number(exitCode), kAdapterExit);
}

void VODSlotStatistics::resetTimingAdapters()
{
    // Only the two lists are cleared; the adapter timing stays until the next start replaces it.
    statistics_->removeObjectForKey(kAdapterExit);
    statistics_->removeObjectForKey(kAdapterDuration);
}

QString VODSlotStatistics::adapterExitCodesParameter() const { return joined(statistics_->arrayForKey(kAdapterExit)); }

QString VODSlotStatistics::adapterDurationsParameter() const
{
    return joined(statistics_->arrayForKey(kAdapterDuration));
}
