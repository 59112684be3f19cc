#pragma once
#include "analytics/DuzezuSessionFields.h"
#include "platform/foundation/Error.h"

#include <QByteArray>
#include <QCborValue>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <cstdint>
#include <memory>
#include <optional>

class DuzezuImpl;

inline constexpr int MAX_EVENT_COUNTS = 100;
inline constexpr int MAX_EVENT_LOG_COUNT = 1000;
inline constexpr int MAX_ERRORS = 10;

// What a host hands in as the thrown object of a logged error.
struct DuzezuException {
    QString name;
    QString reason;
};

// The session operations the proxy forwards, in the proxy's order.
class IDuzezuSession {
public:
    virtual ~IDuzezuSession() = default;
    virtual void setLatitude(double latitude, double longitude, float horizontalAccuracy, float verticalAccuracy) = 0;
    virtual void setEventLoggingEnabled(bool on) = 0;
    virtual void setUserID(const QString& userID) = 0;
    virtual void setSessionReportsOnCloseEnabled(bool on) = 0;
    virtual void setSessionReportsOnPauseEnabled(bool on) = 0;
    virtual void setCrashReportingEnabled(bool on) = 0;
    virtual void maybeIncrementPageView() = 0;
    virtual void setGenderAsString(const QString& gender) = 0;
    virtual void setAgeInYears(int32_t years) = 0;
    virtual void setPushToken(const QString& token) = 0;
    virtual void recordEvent(const QString& name, const QVariantMap& parameters) = 0;
    virtual void recordEvent(const QString& name, const QVariantMap& parameters, bool timed) = 0;
    virtual void endTimedEvent(const QString& name, const QVariantMap& parameters) = 0;
    virtual void recordErrorMessageExceptionLiveReport(const QString& errorID, const QString& message,
                                                       const std::optional<DuzezuException>& exception,
                                                       const QByteArray& liveReport) = 0;
    virtual void recordErrorMessageErrorLiveReport(const QString& errorID, const QString& message,
                                                   const std::optional<platform::Error>& error,
                                                   const QByteArray& liveReport) = 0;
    virtual void recordErrorMessageExceptionStringErrorTypeLiveReport(const QString& errorID, const QString& message,
                                                                      const QString& exceptionString, int32_t errorType,
                                                                      const QByteArray& liveReport) = 0;
    virtual void recordPurchaseItem(const QVariant& item) = 0;
    virtual void pauseSession() = 0;
    virtual void markSessionAsResuming() = 0;
    virtual void resumeSession() = 0;
    virtual void endSession() = 0;
    virtual void sendSessionsToServerForCreateSession() = 0;
};

// One usage session. It keeps itself on disk after every change, so a
// session left there by a process that died is found at the next start and
// stored as crashed. Finished sessions are kept as report records in the
// stored-sessions archive until a send files them with the data sender.
// Everything here runs on the analytics queue.
class DuzezuSession final : public IDuzezuSession, public DuzezuSessionFields {
public:
    // Class level.
    static std::shared_ptr<DuzezuSession> sessionWithApiKey(const QString& apiKey, const QDateTime& startTime);
    static void setupCurrentSessionWithKey(const QString& apiKey);
    // The proxy once a session was set up; null before.
    static DuzezuImpl* currentSession();
    static QList<QByteArray> savedSessions();
    static bool setSavedSessions(const QList<QByteArray>& sessions);
    static bool addToSavedSessions(const DuzezuSession& session);
    static QList<QByteArray>& removeOldSessionsIfNecessary(QList<QByteArray>& sessions);
    static void setMaxSessions(int32_t count);
    static int32_t maxSessions();
    static QString sessionsFilePath();
    static QString currentSessionFilePath();
    static QString initialTimestampFilePath();
    static QString oldInitialTimestampFilePathUptilAgentVersion109();
    static void removeCurrentSessionFile();
    static double reduceLocationPrecision(double value);
    static QString getAgentVersion();
    static QString getAgentVersionWithBuild();
    // Tests: no holder, default limits, no counted page view.
    static void resetSharedInstance();

    DuzezuSession(const QString& apiKey, const QString& appVersion, const QDateTime& startDate);
    void resetSessionData();
    // Archive form; null when the value is not a session of a known version.
    QCborValue encode() const;
    static std::shared_ptr<DuzezuSession> decode(const QCborValue& v);

    std::shared_ptr<DuzezuSession> sessionWithNewEventsWithApiKey(const QString& apiKey, const QDateTime& startTime);

    // Life cycle.
    void pauseSession() override;
    void markSessionAsResuming() override;
    void resumeSession() override;
    void archiveSession();
    void endSession() override;
    void finishSession();

    // Recording.
    void recordEvent(const QString& name, const QVariantMap& parameters) override;
    void recordEvent(const QString& name, const QVariantMap& parameters, bool timed) override;
    void endTimedEvent(const QString& name, const QVariantMap& parameters) override;
    void endTimedEvents();
    void putEventIntoLog(const std::shared_ptr<DuzezuEvent>& event);
    void mergePendingEventLog();
    // Moves the pending events that started before the resume time; returns how many.
    int mergeValidPendingEventLog();
    void recordErrorMessageExceptionLiveReport(const QString& errorID, const QString& message,
                                               const std::optional<DuzezuException>& exception,
                                               const QByteArray& liveReport) override;
    void recordErrorMessageErrorLiveReport(const QString& errorID, const QString& message,
                                           const std::optional<platform::Error>& error,
                                           const QByteArray& liveReport) override;
    void recordErrorMessageExceptionStringErrorTypeLiveReport(const QString& errorID, const QString& message,
                                                              const QString& exceptionString, int32_t errorType,
                                                              const QByteArray& liveReport) override;
    void recordPurchaseItem(const QVariant& item) override;
    void maybeIncrementPageView() override;

    // User data and switches.
    void setLatitude(double latitude, double longitude, float horizontalAccuracy, float verticalAccuracy) override;
    void setUserID(const QString& userID) override;
    void setPushToken(const QString& token) override;
    void setGenderAsString(const QString& gender) override;
    void setAgeInYears(int32_t years) override;
    void setEventLoggingEnabled(bool on) override;
    void setSessionReportsOnCloseEnabled(bool on) override;
    void setSessionReportsOnPauseEnabled(bool on) override;
    void setCrashReportingEnabled(bool on) override;

    // Sending. Returns whether a payload holding the current session was
    // filed with the data sender.
    void sendSessionsToServerForCreateSession() override;
    bool sendSessionsToServerIncludingCurrentSession(bool includeCurrent);
    std::optional<QByteArray> data() const;
    QByteArray dataForSessions(const QList<QByteArray>& records) const;

    // Queries.
    bool isPaused() const { return pauseTime.isValid(); }
    QDateTime initialTimestamp() const;
    static bool sentReportSuccessful();
    int64_t timeIntervalSinceSessionStart(const QDateTime& date) const;
    bool saveToDisk() const;

    QDateTime resumeTime;
    QVariantList purchaseItems;
    bool eventLoggingEnabled = true;
    bool sessionReportsOnCloseEnabled = true;
    bool sessionReportsOnPauseEnabled = false;
    bool crashReportingEnabled = false;
    // Its record as it stands was already filed with the data sender (at a
    // pause) or stored (at the end), so neither an archive nor an end stores
    // or sends it again. Any change to the record clears it.
    bool alreadyFiled() const { return alreadyFiled_; }

private:
    DuzezuSession() = default;
    void changed() { alreadyFiled_ = false; }
    bool alreadyFiled_ = false;
};
