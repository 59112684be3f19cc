/*
 * Holds the process-wide analytics settings in memory behind one mutex, with defaults set in the
 * constructor. It also keeps the app-cloud user identifier in the standard user defaults. Setters
 * sanitise or convert their input before taking the lock, so only the final assignment is
 * serialised. testAndSetStartSessionCalled returns false only to the first caller after
 * construction, or after setStartSessionCalled(false).
 */
#include "analytics/DuzezuGlobalVariableStorage.h"

#include "analytics/DuzezuUtil.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"

#include <QCoreApplication>
#include <QStringList>

namespace {
// The app declares background modes through its "UIBackgroundModes"
// application property (a string list); none by default on the desktop.
bool appDeclaresBackgroundModes()
{
    const QCoreApplication* app = QCoreApplication::instance();
    // Without an application object, background sessions stay off.
    if (!app)
        return false;
    const QVariant v = app->property("UIBackgroundModes");
    // Any value that converts to a non-empty string list turns background sessions on.
    return !v.toStringList().isEmpty();
}
} // namespace

DuzezuGlobalVariableStorage& DuzezuGlobalVariableStorage::sharedInstance()
{
    return *sharedInstanceMadeBy([] { return new DuzezuGlobalVariableStorage; });
}

// age_ starts at -1; pauseTime, userID, gender, location and savedResponseUrl start
// default-constructed.
DuzezuGlobalVariableStorage::DuzezuGlobalVariableStorage()
    : Singleton("DuzezuGlobalVariableStorage"),
      appVersion_(QCoreApplication::applicationVersion()),
      pauseSecondsBeforeStartingNewSession_(10),
      sessionReportsOnCloseEnabled_(true),
      sessionReportsOnPauseEnabled_(true),
      backgroundSessionEnabled_(appDeclaresBackgroundModes()),
      crashReportingEnabled_(false),
      eventLoggingEnabled_(true),
      age_(-1),
      startSessionCalled_(false),
      macAddressEnabled_(true),
      udidEnabled_(true)
{
}

void DuzezuGlobalVariableStorage::setApiKey(const QString& key)
{
    QString trimmed = key;
    // Only U+0020 is removed: " a b" becomes "ab", while tabs and newlines stay.
    trimmed.remove(QLatin1Char(' '));
    // The key identifies the app's account: never printed.
    DZ_LOG2(QStringLiteral("Duzezu: Trim white space and use apiKey[%1]").arg(QStringLiteral("<redacted>")));
    QMutexLocker l(&mutex_);
    // A null key stays null instead of becoming the trimmed empty string, keeping "never set"
    // distinct from an empty key.
    apiKey_ = key.isNull() ? QString() : trimmed;
}

QString DuzezuGlobalVariableStorage::apiKey() const
{
    QMutexLocker l(&mutex_);
    return apiKey_;
}

void DuzezuGlobalVariableStorage::setPushToken(const QByteArray& token)
{
    // Bytes 0x0A 0xFF become "0aff": two lower-case digits per byte, and an empty token gives an
    // empty string.
    const QString hex = QString::fromLatin1(token.toHex());
    DZ_LOG2(QStringLiteral("Duzezu: setPushToken[%1]").arg(QStringLiteral("<redacted>")));
    QMutexLocker l(&mutex_);
    pushToken_ = hex;
}

QString DuzezuGlobalVariableStorage::pushToken() const
{
    QMutexLocker l(&mutex_);
    return pushToken_;
}

QVariantMap DuzezuGlobalVariableStorage::launchOptions() const
{
    QMutexLocker l(&mutex_);
    return launchOptions_;
}

void DuzezuGlobalVariableStorage::setLaunchOption(const QString& key, const QVariant& value)
{
    QMutexLocker l(&mutex_);
    // insert replaces any value already under the key, so one key holds one QVariant, which may
    // itself be a list.
    launchOptions_.insert(key, value);
}

qsizetype DuzezuGlobalVariableStorage::launchOptionsCount() const
{
    QMutexLocker l(&mutex_);
    return launchOptions_.size();
}

bool DuzezuGlobalVariableStorage::testAndSetStartSessionCalled()
{
    QMutexLocker l(&mutex_);
    // The read and the write happen under one lock, so two concurrent callers cannot both see
    // false.
    const bool was = startSessionCalled_;
    startSessionCalled_ = true;
    return was;
}

DuzezuSharedData& DuzezuSharedData::instance()
{
    // A function-local static, built once on first use; since C++11 its construction is
    // thread-safe.
    static DuzezuSharedData d;
    return d;
}

void DuzezuSharedData::storeAppCloudUserID(const QString& id)
{
    auto& d = platform::UserDefaults::standard();
    // Empty and null ids both remove the key, so an empty value is never stored.
    if (id.isEmpty())
        d.removeObjectForKey(Key);
    else
        d.setObject(Key, id);
}

QVariant DuzezuSharedData::storedAppCloudUserID() const { return platform::UserDefaults::standard().objectForKey(Key); }
