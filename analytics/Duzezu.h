#pragma once
#include "platform/foundation/Error.h"

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <optional>

class QObject;

struct DuzezuException;

// The analytics component's only public entry: class-level operations.
// Every operation keeps its failures to itself: the caller never sees one.
// Settings given before the start are kept and applied to every session.
class Duzezu {
public:
    Duzezu() = delete;

    // Starts analytics once per process; later calls are refused with a
    // console message. Never lets a failure reach the caller.
    static void startSession(const QString& apiKey);
    static void startSessionWithOptions(const QString& apiKey, const QVariant& launchOptions);
    static void setLaunchOptions(const QVariant& launchOptions);
    static void parsePropertyList(const QVariant& list);
    static void parseDictionary(const QVariantMap& dictionary);

    static void setAppVersion(const QString& version);
    static QString getDuzezuAgentVersion();
    static void setLogLevel(int level);
    static int logLevel();
    // Level 2 for a flag of exactly 1, else level 1.
    static void setDebugLogEnabled(int flag);
    static void setShowErrorInLogEnabled(bool on);
    static int sessionContinueSeconds();
    static void setSessionContinueSeconds(int seconds);
    static void setMaxSessionsSaved(int count);
    static void createAndSendSession();

    // A location fix for the current session.
    static void setLatitude(double latitude, double longitude, float horizontalAccuracy, float verticalAccuracy);

    // Life cycle (the application notifications call these after the start).
    static void applicationWillResignActive();
    static void pauseBackgroundSession();
    static void pauseSession();
    static void applicationWillEnterForeground();
    static void applicationDidBecomeActive();
    static void endSession();

    // Events and errors. A null name, error ID or message is refused with a
    // console message.
    static void logEvent(const QString& name);
    static void logEvent(const QString& name, const QVariantMap& parameters);
    static void logEvent(const QString& name, bool timed);
    static void logEvent(const QString& name, const QVariantMap& parameters, bool timed);
    static void endTimedEvent(const QString& name, const QVariantMap& parameters);
    static void logErrorMessageException(const QString& errorID, const QString& message,
                                         const std::optional<DuzezuException>& exception);
    static void logErrorMessageError(const QString& errorID, const QString& message,
                                     const std::optional<platform::Error>& error);

    // Page views: automatically for a navigation or tab container, or by hand.
    static void logAllPageViews(QObject* target);
    static void logPageView();

    // User facts and switches.
    static void setUserID(const QString& userID);
    static void setEventLoggingEnabled(bool on);
    static void setServerURL(const QString& url);
    static void setAppCloudServerToStaging(bool staging);
    static void setSecureTransportEnabled(bool on);
    static void setCrashReportingEnabled(bool on);
    static void setSessionReportsOnCloseEnabled(bool on);
    static void setSessionReportsOnPauseEnabled(bool on);
    static void setBackgroundSessionEnabled(bool on);
    // A null gender is refused with a console message.
    static void setGender(const QString& gender);
    static void setAge(int years);
    static void setPushToken(const QByteArray& deviceToken);
    static bool sendUsageInfo() { return true; }

    // What the start recorded (the key with every space removed).
    static QString apiKey();
    static bool startSessionCalled();

    struct Location {
        double latitude = 0, longitude = 0, altitude = 0;
        double horizontalAccuracy = 0, verticalAccuracy = 0;
        qint64 timestampMs = 0;
        bool valid = false;
    };
    // The last fix given to setLatitude.
    static Location currentLocation();

    // Tests: forget the start and every analytics singleton so it can run
    // again; waits for queued analytics work first.
    static void resetSharedInstance();
    // Tests: called at the start of every trapped operation with its name,
    // so a test can make the work fail.
    static void setFaultInjectorForTesting(std::function<void(const char*)> injector);
};
