/*
 * Static facade of the analytics agent. startSession takes effect once: it sets up crash
 * reporting, stores the key, subscribes to application life-cycle notifications, starts
 * reachability, the heartbeat and the file cache, and then creates the session. Most setters write
 * to the shared global storage and, when a session exists, to its proxy, so values set before the
 * start are replayed when createAndSendSession builds the session. Most calls run inside trapped,
 * which first hands the operation name to a test fault injector. Pausing stamps a pause time, and
 * becoming active either resumes the session or starts a fresh one, depending on how long the
 * pause lasted.
 */
#include "analytics/Duzezu.h"

#include "analytics/DuzezuDataSender.h"
#include "analytics/DuzezuFileCache.h"
#include "analytics/DuzezuGlobalVariableStorage.h"
#include "analytics/DuzezuImpl.h"
#include "analytics/DuzezuNetworkUtil.h"
#include "analytics/DuzezuPageViewDelegate.h"
#include "analytics/DuzezuProtocolData.h"
#include "analytics/DuzezuReachability.h"
#include "analytics/DuzezuSession.h"
#include "analytics/DuzezuUtil.h"
#include "crashreporter/DuzezuRVCrashReporter.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"

#include <QMutex>
#include <QUrl>
#include <QVariantList>

namespace {

// Owner of the facade's notification observers.
const int g_observerOwner = 0;

// How long quitting waits for the analytics queue to store the ended session.
constexpr int kTerminateWaitMs = 3000;

// Guards the injector, so that a call on another thread reads a complete value while a test
// replaces it.
QMutex g_injectorMutex;
std::function<void(const char*)> g_faultInjector;

DuzezuGlobalVariableStorage& store() { return DuzezuGlobalVariableStorage::sharedInstance(); }

// Runs f inside duzezuTrap after passing the operation name to the fault injector, if one is set;
// the injector runs first, inside the same trap. The injector is copied under the lock and called
// outside it, so an injector may itself call setFaultInjectorForTesting without blocking on the
// non-recursive mutex.
template <class F>
void trapped(const char* operation, F&& f)
{
    duzezuTrap([&] {
        std::function<void(const char*)> inject;
        {
            QMutexLocker l(&g_injectorMutex);
            inject = g_faultInjector;
        }
        if (inject)
            inject(operation);
        f();
    });
}

// The proxy when a session was set up, else null: calls before the start
// reach no session.
DuzezuImpl* proxy() { return DuzezuSession::currentSession(); }

// Only a null string is refused; an empty but non-null name passes.
bool checkEventName(const QString& name)
{
    if (name.isNull()) {
        DZ_LOG2(QStringLiteral("Duzezu: Event not logged -- eventName must be of NSString type."));
        return false;
    }
    return true;
}

// One line per key, in the map's key order; used only for logging.
QString describeLaunchOptions(const QVariantMap& m)
{
    QStringList lines;
    for (auto it = m.cbegin(); it != m.cend(); ++it)
        lines << QStringLiteral("\"%1\" = \"%2\";").arg(it.key(), platform::describeVariant(it.value()));
    return lines.join(QLatin1Char('\n'));
}

// One launch-option value as the texts it is reported with; nothing for
// containers and data.
std::optional<QString> launchOptionText(const QVariant& v)
{
    // Numbers become their text (3 gives "3"), a date becomes its epoch milliseconds, and a bool
    // becomes "1" or "0". Maps, lists, byte arrays and any other type give nothing, and callers
    // skip them.
    switch (v.typeId()) {
    case QMetaType::QString: return v.toString();
    case QMetaType::QUrl: return v.toUrl().toString();
    case QMetaType::QDateTime: return QString::number(v.toDateTime().toMSecsSinceEpoch());
    case QMetaType::Bool: return v.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float: return v.toString();
    default: return std::nullopt;
    }
}

void subscribeToApplicationNotifications()
{
    auto& nc = platform::NotificationCenter::defaultCenter();
    // Earlier observers of this owner are removed first, so subscribing again does not register
    // every handler twice.
    nc.removeObserver(&g_observerOwner);
    using App = platform::Application;
    // On quit the session is ended first, and the main thread then blocks for up to
    // kTerminateWaitMs; a timeout is only logged.
    nc.addObserver(&g_observerOwner, App::WillTerminateNotification, [](const platform::Notification&) {
        Duzezu::endSession();
        // The process ends next: give the queue the moment it needs to store
        // the ended session, or the next start would take it for a crash.
        if (DuzezuImpl* p = proxy(); p && !p->waitUntilIdle(kTerminateWaitMs))
            DZ_LOG1(QStringLiteral("Duzezu: analytics work still running at exit"));
    });
    nc.addObserver(&g_observerOwner, App::WillResignActiveNotification,
                   [](const platform::Notification&) { Duzezu::applicationWillResignActive(); });
    // The foreground notification is observed only when getSystemVersionAsAnInteger reports at
    // least 40000.
    if (DuzezuUtil::getSystemVersionAsAnInteger() >= 40000)
        nc.addObserver(&g_observerOwner, App::WillEnterForegroundNotification,
                       [](const platform::Notification&) { Duzezu::applicationWillEnterForeground(); });
    nc.addObserver(&g_observerOwner, App::DidBecomeActiveNotification,
                   [](const platform::Notification&) { Duzezu::applicationDidBecomeActive(); });
}

} // namespace

// Start --------------------------------------------------------------------------------------------------------

void Duzezu::startSession(const QString& apiKey)
{
    DuzezuGlobalVariableStorage& s = store();
    // The flag is tested and set in one call, so any start after the first returns here and
    // changes nothing.
    if (s.testAndSetStartSessionCalled()) {
        DZ_LOG1(QStringLiteral("Duzezu: startSession has been called already. It should only be called once. Returning."));
        return;
    }
    DZ_LOG2(QStringLiteral("Duzezu: startSession called for the first time"));
    // The key identifies the app's account: it is never printed.
    DZ_LOG2(QStringLiteral("Duzezu: Start session called with apiKey[<redacted>]"));
    DZ_LOG1(QStringLiteral("Duzezu: Starting session on Agent Version [%1] ").arg(getDuzezuAgentVersion()));

    // Crash reporting is set up before the trap and outside it; a failure is logged and the start
    // continues.
    if (s.crashReportingEnabled()) {
        DZ_LOG2(QStringLiteral("Duzezu: crash reporting enabled"));
        platform::Error error;
        DuzezuRVCrashReporter* reporter = DuzezuRVCrashReporter::sharedReporter();
        if (!reporter || !reporter->enableCrashReporterAndReturnError(&error))
            DZ_LOG2(QStringLiteral("Duzezu: Failed to initialize crash reporter: %1").arg(error.description()));
    }

    // The key is stored before the file cache and createAndSendSession read it back from storage,
    // and the life-cycle observers are in place before the session exists.
    trapped("startSession", [&] {
        s.setApiKey(apiKey);
        subscribeToApplicationNotifications();
        DuzezuNetworkUtil::initNetworkReachability();
        DuzezuHeartBeater::createAndStartInstance(1.0);
        DuzezuFileCache::createInstanceWithApiKey(s.apiKey(), DuzezuSession::getAgentVersion());
        createAndSendSession();
        DZ_LOG2(QStringLiteral("Duzezu: Finish starting session with apiKey[<redacted>]"));
    });
}

void Duzezu::startSessionWithOptions(const QString& apiKey, const QVariant& launchOptions)
{
    // Options go into storage even when startSession then returns early because it was already
    // called.
    setLaunchOptions(launchOptions);
    startSession(apiKey);
}

void Duzezu::createAndSendSession()
{
    // Creates a session for the stored key, then replays each stored setting through the public
    // setters, which write storage again and forward to the new proxy. User ID and gender are
    // replayed only when not empty. Runs at start and whenever a pause outlasts the continue
    // interval.
    trapped("createAndSendSession", [] {
        DuzezuGlobalVariableStorage& s = store();
        DuzezuSession::setupCurrentSessionWithKey(s.apiKey());
        setSessionReportsOnCloseEnabled(s.sessionReportsOnCloseEnabled());
        setSessionReportsOnPauseEnabled(s.sessionReportsOnPauseEnabled());
        setBackgroundSessionEnabled(s.backgroundSessionEnabled());
        setEventLoggingEnabled(s.eventLoggingEnabled());
        setCrashReportingEnabled(s.crashReportingEnabled());
        setAge(s.age());
        if (!s.userID().isEmpty())
            setUserID(s.userID());
        if (!s.gender().isEmpty())
            setGender(s.gender());
        if (DuzezuImpl* p = proxy())
            p->sendSessionsToServerForCreateSession();
    });
}

// Launch options -----------------------------------------------------------------------------------------------

void Duzezu::setLaunchOptions(const QVariant& options)
{
    // An invalid or null variant changes nothing.
    if (!options.isValid() || options.isNull())
        return;
    DuzezuGlobalVariableStorage& s = store();
    // The count taken before lets the end tell whether any of the known keys was stored.
    const qsizetype before = s.launchOptionsCount();
    DZ_LOG2(QStringLiteral("DuzezuSession: Setting launchOptions [%1], count %2 ").arg(describeLaunchOptions(s.launchOptions())).arg(before));
    if (options.typeId() == QMetaType::QVariantMap) {
        const QVariantMap m = options.toMap();
        const QString urlKey = QStringLiteral("UIApplicationLaunchOptionsURLKey");
        const QString sourceKey = QStringLiteral("UIApplicationLaunchOptionsSourceApplicationKey");
        if (m.contains(urlKey)) {
            // URL and source application are stored wrapped in one-element lists; remote
            // notification and location are stored under their key name with Flag appended;
            // newsstand downloads keep the value as given.
            s.setLaunchOption(urlKey, QVariantList{m.value(urlKey)});
            DZ_LOG2(QStringLiteral("DuzezuSession: Getting launchOptions from UIApplicationLaunchOptionsURLKey[%1] ")
                        .arg(describeLaunchOptions(s.launchOptions())));
        }
        if (m.contains(sourceKey)) {
            s.setLaunchOption(sourceKey, QVariantList{m.value(sourceKey)});
            DZ_LOG2(QStringLiteral("DuzezuSession: Getting launchOptions from UIApplicationLaunchOptionsSourceApplicationKey[%1] ")
                        .arg(describeLaunchOptions(s.launchOptions())));
        }
        const QString remote = QStringLiteral("UIApplicationLaunchOptionsRemoteNotificationKey");
        if (m.contains(remote))
            s.setLaunchOption(remote + QStringLiteral("Flag"), QVariantList{m.value(remote)});
        const QString location = QStringLiteral("UIApplicationLaunchOptionsLocationKey");
        if (m.contains(location))
            s.setLaunchOption(location + QStringLiteral("Flag"), QVariantList{m.value(location)});
        const QString newsstand = QStringLiteral("UIApplicationLaunchOptionsNewsstandDownloadsKey");
        if (m.contains(newsstand))
            s.setLaunchOption(newsstand, m.value(newsstand));
        const QString annotation = QStringLiteral("UIApplicationLaunchOptionsAnnotationKey");
        // An annotation that is a map, or a list of maps, is flattened into further options.
        if (m.contains(annotation))
            parsePropertyList(m.value(annotation));
    }
    // When nothing was stored (a map with none of the known keys, or a plain list), the whole
    // value is parsed as a property list instead.
    if (s.launchOptionsCount() == before)
        parsePropertyList(options);
    DZ_LOG3(QStringLiteral("DuzezuSession: END:Setting launchOptions [%1]").arg(describeLaunchOptions(s.launchOptions())));
}

void Duzezu::parsePropertyList(const QVariant& list)
{
    // Only maps are read, either at the top level or as list elements; other elements and types
    // are skipped.
    if (list.typeId() == QMetaType::QVariantList) {
        for (const QVariant& e : list.toList())
            if (e.typeId() == QMetaType::QVariantMap)
                parseDictionary(e.toMap());
    } else if (list.typeId() == QMetaType::QVariantMap) {
        parseDictionary(list.toMap());
    }
}

void Duzezu::parseDictionary(const QVariantMap& dictionary)
{
    for (auto it = dictionary.cbegin(); it != dictionary.cend(); ++it) {
        QVariantList texts;
        // A list keeps its convertible elements in order: ["a", 2, a map] stores ["a", "2"]. A key
        // whose values all convert to nothing stores nothing, so an earlier option under that key
        // stays.
        if (it.value().typeId() == QMetaType::QVariantList || it.value().typeId() == QMetaType::QStringList) {
            for (const QVariant& e : it.value().toList())
                if (const auto t = launchOptionText(e))
                    texts << *t;
        } else if (const auto t = launchOptionText(it.value())) {
            texts << *t;
        }
        if (!texts.isEmpty())
            store().setLaunchOption(it.key(), texts);
    }
}

// Settings -----------------------------------------------------------------------------------------------------

void Duzezu::setAppVersion(const QString& version)
{
    // The version is stored only before a session exists; after that the call only logs a
    // reminder.
    trapped("setAppVersion", [&] {
        if (!proxy()) {
            DZ_LOG2(QStringLiteral("Duzezu: setAppVersion[%1]").arg(version));
            store().setAppVersion(version);
        } else {
            DZ_LOG1(QStringLiteral("Duzezu: Please call setAppVersion before startSession."));
        }
    });
}

QString Duzezu::getDuzezuAgentVersion() { return DuzezuSession::getAgentVersionWithBuild(); }

void Duzezu::setLogLevel(int level) { DuzezuUtil::setLogLevel(level); }
int Duzezu::logLevel() { return DuzezuUtil::logLevel(); }
// A flag of 1 selects level 2, and any other value selects level 1.
void Duzezu::setDebugLogEnabled(int flag) { DuzezuUtil::setLogLevel(flag == 1 ? 2 : 1); }
void Duzezu::setShowErrorInLogEnabled(bool on) { DuzezuUtil::setShowErrorInLogEnabled(on); }
int Duzezu::sessionContinueSeconds() { return store().pauseSecondsBeforeStartingNewSession(); }
void Duzezu::setSessionContinueSeconds(int seconds) { store().setPauseSecondsBeforeStartingNewSession(seconds); }
void Duzezu::setMaxSessionsSaved(int count) { DuzezuSession::setMaxSessions(count); }

void Duzezu::setUserID(const QString& userID)
{
    // The proxy gets the ID first; storage keeps it for the replay of the next session.
    trapped("setUserID", [&] {
        if (DuzezuImpl* p = proxy())
            p->setUserID(userID);
        // A user identifier is personal: only the debug level shows it.
        DZ_LOG3(QStringLiteral("Duzezu: setUserID[%1]").arg(userID));
        store().setUserID(userID);
    });
}

void Duzezu::setEventLoggingEnabled(bool on)
{
    trapped("setEventLoggingEnabled", [&] {
        store().setEventLoggingEnabled(on);
        if (DuzezuImpl* p = proxy())
            p->setEventLoggingEnabled(on);
    });
}

void Duzezu::setServerURL(const QString& url)
{
    trapped("setServerURL", [&] { DuzezuNetworkUtil::setServerURL(url); });
}

void Duzezu::setAppCloudServerToStaging(bool staging)
{
    trapped("setAppCloudServerToStaging", [&] { DuzezuNetworkUtil::setAppCloudServerToStaging(staging); });
}

void Duzezu::setSecureTransportEnabled(bool on)
{
    trapped("setSecureTransportEnabled", [&] { DuzezuNetworkUtil::setSecureTransportEnabled(on); });
}

// Unlike most setters, this one runs outside trapped, so the fault injector never sees it.
void Duzezu::setCrashReportingEnabled(bool on)
{
    if (DuzezuImpl* p = proxy())
        p->setCrashReportingEnabled(on);
    store().setCrashReportingEnabled(on);
}

void Duzezu::setSessionReportsOnCloseEnabled(bool on)
{
    trapped("setSessionReportsOnCloseEnabled", [&] {
        store().setSessionReportsOnCloseEnabled(on);
        if (DuzezuImpl* p = proxy())
            p->setSessionReportsOnCloseEnabled(on);
    });
}

void Duzezu::setSessionReportsOnPauseEnabled(bool on)
{
    trapped("setSessionReportsOnPauseEnabled", [&] {
        store().setSessionReportsOnPauseEnabled(on);
        if (DuzezuImpl* p = proxy())
            p->setSessionReportsOnPauseEnabled(on);
    });
}

void Duzezu::setBackgroundSessionEnabled(bool on)
{
    trapped("setBackgroundSessionEnabled", [&] {
        DZ_LOG2(QStringLiteral("Duzezu: Background session enabled[%1]").arg(int(on)));
        // Stored only, never passed to a proxy; applicationWillResignActive reads it to decide
        // whether to pause.
        store().setBackgroundSessionEnabled(on);
    });
}

void Duzezu::setGender(const QString& gender)
{
    // A null gender is refused before the trap; an empty one passes here but createAndSendSession
    // does not replay it.
    if (gender.isNull()) {
        DZ_LOG2(QStringLiteral("Duzezu: setGender failed -- gender must be of NSString type."));
        return;
    }
    trapped("setGender", [&] {
        if (DuzezuImpl* p = proxy())
            p->setGenderAsString(gender);
        DZ_LOG3(QStringLiteral("Duzezu: setGender[%1]").arg(gender));
        store().setGender(gender);
    });
}

void Duzezu::setAge(int years)
{
    trapped("setAge", [&] {
        store().setAge(years);
        if (DuzezuImpl* p = proxy())
            p->setAgeInYears(years);
    });
}

void Duzezu::setPushToken(const QByteArray& deviceToken)
{
    // A null token is ignored; the proxy gets the token as storage returns it, not the argument.
    if (deviceToken.isNull())
        return;
    store().setPushToken(deviceToken);
    if (DuzezuImpl* p = proxy())
        p->setPushToken(store().pushToken());
}

// Location -----------------------------------------------------------------------------------------------------

void Duzezu::setLatitude(double latitude, double longitude, float horizontalAccuracy, float verticalAccuracy)
{
    trapped("setLatitude", [&] {
        // Altitude is always stored as 0, and the timestamp is the clock's time at this call.
        QVariantMap location{
            {QStringLiteral("latitude"), latitude},
            {QStringLiteral("longitude"), longitude},
            {QStringLiteral("altitude"), 0.0},
            {QStringLiteral("horizontalAccuracy"), double(horizontalAccuracy)},
            {QStringLiteral("verticalAccuracy"), double(verticalAccuracy)},
            {QStringLiteral("timestamp"), platform::Clock::shared().now()},
        };
        store().setLocation(location);
        if (DuzezuImpl* p = proxy())
            p->setLatitude(latitude, longitude, horizontalAccuracy, verticalAccuracy);
    });
}

Duzezu::Location Duzezu::currentLocation()
{
    const QVariant v = store().location();
    // Without a stored map a default-constructed Location comes back. With a map, valid is true
    // even when keys are missing; missing numbers read as 0.
    if (v.typeId() != QMetaType::QVariantMap)
        return {};
    const QVariantMap m = v.toMap();
    Location l;
    l.latitude = m.value(QStringLiteral("latitude")).toDouble();
    l.longitude = m.value(QStringLiteral("longitude")).toDouble();
    l.altitude = m.value(QStringLiteral("altitude")).toDouble();
    l.horizontalAccuracy = m.value(QStringLiteral("horizontalAccuracy")).toDouble();
    l.verticalAccuracy = m.value(QStringLiteral("verticalAccuracy")).toDouble();
    l.timestampMs = m.value(QStringLiteral("timestamp")).toDateTime().toMSecsSinceEpoch();
    l.valid = true;
    return l;
}

// Life cycle ---------------------------------------------------------------------------------------------------

void Duzezu::applicationWillResignActive()
{
    // With background sessions on, resigning active does not pause the session.
    if (!store().backgroundSessionEnabled())
        pauseSession();
}

void Duzezu::pauseBackgroundSession()
{
    // Pauses when the system version integer is below 40000, or when the application is already in
    // the background.
    if (DuzezuUtil::getSystemVersionAsAnInteger() < 40000 ||
        platform::Application::shared().state() == platform::Application::State::Background)
        pauseSession();
}

void Duzezu::pauseSession()
{
    trapped("pauseSession", [] {
        // The pause time is stored even with no session; applicationDidBecomeActive measures the
        // gap from it.
        store().setPauseTime(platform::Clock::shared().now());
        if (DuzezuImpl* p = proxy())
            p->pauseSession();
    });
}

void Duzezu::applicationWillEnterForeground()
{
    trapped("applicationWillEnterForeground", [] {
        if (DuzezuImpl* p = proxy())
            p->markSessionAsResuming();
    });
}

void Duzezu::applicationDidBecomeActive()
{
    trapped("applicationDidBecomeActive", [] {
        // The continue seconds become milliseconds and are compared with the gap. With 10 seconds
        // the limit is 10000: a gap of 12000 creates a new session and resets the auto-increment
        // counters, while a gap of 8000 resumes the current session.
        const int64_t elapsed = DuzezuProtocolData::timeIntervalFrom(store().pauseTime(), platform::Clock::shared().now());
        const int32_t limit = int32_t(uint32_t(store().pauseSecondsBeforeStartingNewSession()) * 1000u);
        if (elapsed > int64_t(limit)) {
            DZ_LOG3(QStringLiteral("Duzezu: setSessionContinueSeconds exceeded. AutoIncrement is resetting"));
            createAndSendSession();
            DuzezuAutoIncrement::instance().resetAll();
        } else if (DuzezuImpl* p = proxy()) {
            p->resumeSession();
        }
    });
}

void Duzezu::endSession()
{
    // Without a session this does nothing.
    trapped("endSession", [] {
        if (DuzezuImpl* p = proxy())
            p->endSession();
    });
}

// Events, errors, page views -----------------------------------------------------------------------------------

void Duzezu::logEvent(const QString& name) { logEvent(name, QVariantMap(), false); }
void Duzezu::logEvent(const QString& name, const QVariantMap& parameters) { logEvent(name, parameters, false); }
void Duzezu::logEvent(const QString& name, bool timed) { logEvent(name, QVariantMap(), timed); }

void Duzezu::logEvent(const QString& name, const QVariantMap& parameters, bool timed)
{
    if (!checkEventName(name))
        return;
    // Before the start there is no proxy, so the event is dropped, not queued.
    trapped("logEvent", [&] {
        if (DuzezuImpl* p = proxy())
            p->recordEvent(name, parameters, timed);
    });
}

void Duzezu::endTimedEvent(const QString& name, const QVariantMap& parameters)
{
    if (!checkEventName(name))
        return;
    trapped("endTimedEvent", [&] {
        if (DuzezuImpl* p = proxy())
            p->endTimedEvent(name, parameters);
    });
}

namespace {

// Both strings must be non-null; empty ones pass.
bool checkError(const QString& errorID, const QString& message)
{
    if (errorID.isNull()) {
        DZ_LOG2(QStringLiteral("Duzezu: Error not logged -- errorId must be of NSString type."));
        return false;
    }
    if (message.isNull()) {
        DZ_LOG2(QStringLiteral("Duzezu: Error not logged -- message must be of NSString type."));
        return false;
    }
    return true;
}

// A live report is made only with crash reporting on. A missing reporter or a failed report logs
// the error and gives an empty array, as does crash reporting being off, which logs nothing.
QByteArray liveReport()
{
    if (!store().crashReportingEnabled())
        return QByteArray();
    platform::Error error;
    DuzezuRVCrashReporter* reporter = DuzezuRVCrashReporter::sharedReporter();
    const auto report = reporter ? reporter->generateLiveReportAndReturnError(&error) : std::nullopt;
    if (!report) {
        DZ_LOG2(QStringLiteral("DuzezuSession: Failed to generate crash report: %1").arg(error.description()));
        return QByteArray();
    }
    return *report;
}

} // namespace

void Duzezu::logErrorMessageException(const QString& errorID, const QString& message,
                                      const std::optional<DuzezuException>& exception)
{
    if (!checkError(errorID, message))
        return;
    trapped("logError", [&] {
        // The report is generated before the session check, so it is built even when no session
        // will take it.
        const QByteArray report = liveReport();
        if (DuzezuImpl* p = proxy())
            p->recordErrorMessageExceptionLiveReport(errorID, message, exception, report);
    });
}

void Duzezu::logErrorMessageError(const QString& errorID, const QString& message, const std::optional<platform::Error>& error)
{
    if (!checkError(errorID, message))
        return;
    trapped("logError", [&] {
        const QByteArray report = liveReport();
        if (DuzezuImpl* p = proxy())
            p->recordErrorMessageErrorLiveReport(errorID, message, error, report);
    });
}

void Duzezu::logAllPageViews(QObject* target)
{
    // Needs no session: it attaches the page-view delegate to target directly.
    trapped("logAllPageViews", [&] { DuzezuPageViewDelegate::createDelegateOnTarget(target); });
}

void Duzezu::logPageView()
{
    // Counts a page view on the current session only; before the start the call is dropped.
    trapped("logPageView", [] {
        if (DuzezuImpl* p = proxy())
            p->maybeIncrementPageView();
    });
}

// State --------------------------------------------------------------------------------------------------------

QString Duzezu::apiKey() { return store().apiKey(); }
bool Duzezu::startSessionCalled() { return store().startSessionCalled(); }

void Duzezu::setFaultInjectorForTesting(std::function<void(const char*)> injector)
{
    QMutexLocker l(&g_injectorMutex);
    // An empty function turns injection off.
    g_faultInjector = std::move(injector);
}

void Duzezu::resetSharedInstance()
{
    // Observers go first, so no life-cycle notification reaches singletons that are partly reset.
    // The log settings return to level 1 with errors hidden, and the injector is cleared.
    platform::NotificationCenter::defaultCenter().removeObserver(&g_observerOwner);
    DuzezuImpl::resetSharedInstance();
    DuzezuSession::resetSharedInstance();
    DuzezuDataSender::resetSharedInstance();
    DuzezuHeartBeater::resetSharedInstance();
    DuzezuFileCache::resetSharedInstance();
    DuzezuNetworkUtil::resetSharedInstance();
    DuzezuGlobalVariableStorage::resetSharedInstance();
    DuzezuAutoIncrement::instance().resetAll();
    DuzezuUtil::setLogLevel(1);
    DuzezuUtil::setShowErrorInLogEnabled(false);
    setFaultInjectorForTesting({});
}
