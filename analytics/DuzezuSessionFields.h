#pragma once
#include "analytics/DuzezuEvent.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

// The recorded state of one session: what its report record is written
// from. The session class keeps these fields and adds its life cycle.
// Invalid dates stand for "not set".
struct DuzezuSessionFields {
    int32_t serializationVersion = 1;
    QString apiKey;
    QString appVersion;
    QDateTime startTime;
    QDateTime endTime;   // invalid while the session runs
    QDateTime pauseTime; // valid while paused
    int64_t totalPauseIntervalMillis = 0;
    QString locale;
    QString timeZone;
    QString userID; // "" while unset
    double latitude = 0;
    double longitude = 0;
    float accuracy = 0;
    int32_t pageViewCount = 0;
    int32_t gender = -1; // 1 male, 0 female, -1 unknown
    QDateTime age;       // 1 January of the birth year, or invalid
    QMap<QString, int32_t> eventCounts;
    QList<std::shared_ptr<DuzezuEvent>> eventLog; // a null entry marks a corrupt record
    QList<std::shared_ptr<DuzezuEvent>> pendingEventLog;
    bool eventLogComplete = true;
    int32_t totalErrorCount = 0;
    QList<std::shared_ptr<DuzezuError>> errors; // a null entry marks a corrupt record
    bool crashed = false;
    std::optional<QByteArray> crashReportData; // the crash log attached to a crashed session
    std::optional<QString> pushToken;

    // Milliseconds from start to end; -1 while there is no end.
    int64_t sessionLength() const;
};
