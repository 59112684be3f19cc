#pragma once
#include "analytics/DuzezuSession.h"
#include "analytics/DuzezuUtil.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/Dispatch.h"

#include <QDateTime>
#include <QMutex>
#include <QString>

#include <exception>
#include <memory>

// Runs analytics work so that nothing it throws reaches the host: a failure
// goes to the exception handler and the work just ends.
template <class F>
void duzezuTrap(F&& f)
{
    try {
        f();
    } catch (const std::exception& e) {
        DuzezuUtil::handleException(e);
    } catch (const platform::Error& e) {
        DuzezuUtil::handleException(e);
    } catch (...) {
        DuzezuUtil::handleException(QStringLiteral("unknown exception"));
    }
}

// The session proxy: owns the current session and the analytics queue
// "com.Duzezu.Analytics.Session". Every operation is queued with its
// arguments and runs later, in sending order, against whatever session is
// current then; the caller never waits, except for the getters.
class DuzezuImpl final : public IDuzezuSession {
public:
    static inline const QString QueueLabel = QStringLiteral("com.Duzezu.Analytics.Session");

    // Made on first use, never destroyed.
    static DuzezuImpl& instance();

    // Replaces the current session: the running one is archived; a non-empty
    // key makes a new one that takes over the old one's pending events.
    void setupForApiKey(const QString& apiKey);
    void resetStartDate();

    QString apiKey() const;
    QDateTime startTime() const;
    bool isBackgroundSupported() const { return true; }
    const platform::DispatchQueuePtr& queue() const { return queue_; }

    void setLatitude(double latitude, double longitude, float horizontalAccuracy, float verticalAccuracy) override;
    void setEventLoggingEnabled(bool on) override;
    void setUserID(const QString& userID) override;
    void setSessionReportsOnCloseEnabled(bool on) override;
    void setSessionReportsOnPauseEnabled(bool on) override;
    void setCrashReportingEnabled(bool on) override;
    void maybeIncrementPageView() override;
    void setGenderAsString(const QString& gender) override;
    void setAgeInYears(int32_t years) override;
    void setPushToken(const QString& token) override;
    void recordEvent(const QString& name, const QVariantMap& parameters) override;
    void recordEvent(const QString& name, const QVariantMap& parameters, bool timed) override;
    void endTimedEvent(const QString& name, const QVariantMap& parameters) override;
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
    // Holds a background task (begun when called on the main thread) until
    // the queued pause has run.
    void pauseSession() override;
    void markSessionAsResuming() override;
    void resumeSession() override;
    void endSession() override;
    void sendSessionsToServerForCreateSession() override;

    // Values of the current session (0 or invalid without one). They wait
    // for the queue, except when called on it.
    double latitude();
    double longitude();
    double accuracy();
    int32_t gender();
    QDateTime age();
    int32_t pageViewCount();
    QDateTime pauseTime();

    static platform::Application::BackgroundTaskIdentifier registerBackgoundTask();
    static void unregisterBackgoundTask(platform::Application::BackgroundTaskIdentifier identifier);

    // Waits until the work queued so far has run, at most timeoutMs
    // milliseconds; false when the time ran out.
    bool waitUntilIdle(int timeoutMs);

    // Tests: the current session (read on the queue), and a reset that waits
    // for queued work and then drops the session.
    std::shared_ptr<DuzezuSession> sessionForTesting();
    static void resetSharedInstance();

private:
    DuzezuImpl();
    // Runs the block on the queue with the session of that moment; a
    // failure inside is trapped so it never reaches the process.
    void enqueue(std::function<void(DuzezuSession&)> work);
    template <class T, class F>
    T read(F&& f, T fallback);

    platform::DispatchQueuePtr queue_;
    std::shared_ptr<DuzezuSession> session_; // only touched on queue_
    mutable QMutex mutex_;
    QString apiKey_;
    QDateTime startTime_;
};
