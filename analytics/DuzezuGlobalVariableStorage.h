#pragma once
#include "platform/foundation/Singleton.h"

#include <QByteArray>
#include <QDateTime>
#include <QMutex>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <memory>

// The process-wide analytics settings. Written by the facade on the
// caller's thread and read from the analytics queue, so every access holds
// the store's lock, and a reset retires the old one. Nothing here is
// persisted.
class DuzezuGlobalVariableStorage
    : public platform::Singleton<DuzezuGlobalVariableStorage, platform::SingletonReset::Retire> {
public:
    static DuzezuGlobalVariableStorage& sharedInstance();

    // The key with every space removed (other white space stays).
    void setApiKey(const QString& key);
    QString apiKey() const;
    // Kept as lower-case hex digits.
    void setPushToken(const QByteArray& token);
    QString pushToken() const;

#define DZ_PROPERTY(Type, name, Setter)                                                                              \
public:                                                                                                              \
    Type name() const                                                                                                \
    {                                                                                                                \
        QMutexLocker l(&mutex_);                                                                                     \
        return name##_;                                                                                              \
    }                                                                                                                \
    void Setter(const Type& v)                                                                                       \
    {                                                                                                                \
        QMutexLocker l(&mutex_);                                                                                     \
        name##_ = v;                                                                                                 \
    }                                                                                                                \
                                                                                                                     \
private:                                                                                                             \
    Type name##_;

    DZ_PROPERTY(QString, appVersion, setAppVersion)
    DZ_PROPERTY(int32_t, pauseSecondsBeforeStartingNewSession, setPauseSecondsBeforeStartingNewSession)
    DZ_PROPERTY(QDateTime, pauseTime, setPauseTime)
    DZ_PROPERTY(bool, sessionReportsOnCloseEnabled, setSessionReportsOnCloseEnabled)
    DZ_PROPERTY(bool, sessionReportsOnPauseEnabled, setSessionReportsOnPauseEnabled)
    DZ_PROPERTY(bool, backgroundSessionEnabled, setBackgroundSessionEnabled)
    DZ_PROPERTY(bool, crashReportingEnabled, setCrashReportingEnabled)
    DZ_PROPERTY(bool, eventLoggingEnabled, setEventLoggingEnabled)
    DZ_PROPERTY(QString, userID, setUserID)
    DZ_PROPERTY(int32_t, age, setAge)
    DZ_PROPERTY(QString, gender, setGender)
    DZ_PROPERTY(bool, startSessionCalled, setStartSessionCalled)
    DZ_PROPERTY(QVariant, location, setLocation)
    DZ_PROPERTY(bool, macAddressEnabled, setMacAddressEnabled)
    DZ_PROPERTY(bool, udidEnabled, setUdidEnabled)
    DZ_PROPERTY(QString, savedResponseUrl, setSavedResponseUrl)
#undef DZ_PROPERTY

public:
    // The launch options: key -> list of values (one key may hold a single
    // value). Filled in place by the facade, read by the payload writer.
    QVariantMap launchOptions() const;
    void setLaunchOption(const QString& key, const QVariant& value);
    qsizetype launchOptionsCount() const;

    // Startup checks a test-and-set on startSessionCalled under the lock.
    bool testAndSetStartSessionCalled();

private:
    DuzezuGlobalVariableStorage();

    mutable QMutex mutex_;
    QString apiKey_;
    QString pushToken_;
    QVariantMap launchOptions_;
};

// One optional app-cloud user identifier kept in the user defaults.
class DuzezuSharedData {
public:
    static DuzezuSharedData& instance();
    static inline const QString Key = QStringLiteral("com.duzezu.appclouduser");
    // Non-empty: stored; empty: removed.
    void storeAppCloudUserID(const QString& id);
    QVariant storedAppCloudUserID() const;
};
