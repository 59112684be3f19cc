#pragma once
#include "ads/core/VODStatisticsCore.h"
#include "ads/core/VODTimingManager.h"

#include <QString>

#include <memory>
#include <optional>

// Counters, flags and timings of one owner, for the mediation pings.
class VODStatistics {
public:
    VODStatistics();
    virtual ~VODStatistics();

    VODStatisticsCore& statistics() { return *statistics_; }
    VODTimingManager& timingMgr() { return *timingMgr_; }

    std::shared_ptr<VODTiming> timingNamed(const QString& name) const;
    // Replaces any timing of that name with a started one.
    void startTimingNamed(const QString& name, bool explicitEnd);
    void endTimingNamed(const QString& name);
    void removeTimingNamed(const QString& name);
    void incrementParameterCount(const QString& name);
    void resetParameterCount(const QString& name);
    quint64 valueForParameter(const QString& name) const;
    void setFlagWithParameterName(const QString& name);
    void resetFlagWithParameterName(const QString& name);

    static std::optional<QStringList> allTimingNames() { return std::nullopt; }
    static std::optional<QStringList> allCounterNames() { return std::nullopt; }
    std::optional<QVariantMap> parameters() const { return std::nullopt; }

protected:
    std::unique_ptr<VODStatisticsCore> statistics_;
    std::unique_ptr<VODTimingManager> timingMgr_;
};

// The adapter timings and exit codes of one mediated slot, persisted under
// the slot's identifier.
class VODSlotStatistics : public VODStatistics {
public:
    QString identifier() const { return identifier_; }
    void setIdentifier(const QString& identifier);

    void startTimingAdapter();
    void endTimingAdapterWithExitCode(long exitCode);
    void resetTimingAdapters();
    // The recorded values joined with ",".
    QString adapterExitCodesParameter() const;
    QString adapterDurationsParameter() const;

private:
    QString identifier_;
};
