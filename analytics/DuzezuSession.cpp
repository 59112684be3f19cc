/*
 * Keeps one usage session on disk and turns finished sessions into report records for upload. Most
 * recording calls and setters change the fields, clear the already-filed mark through changed(),
 * and rewrite the current-session archive. A current-session archive that is still there at the
 * next start is read back by sessionWithApiKey, marked crashed, given any pending crash log, and
 * appended to the stored-sessions archive. Pause, archive and end either file the record with the
 * data sender now or append it to the stored list, which removeOldSessionsIfNecessary trims from
 * the front to the maxSessions limit. Events recorded while paused wait in pendingEventLog until a
 * resume or an archive merges them. Shared across sessions at file scope are the proxy holder, the
 * session limit, and the time of the last counted page view, each behind its own mutex or atomic.
 */
#include "analytics/DuzezuSession.h"

#include "analytics/DuzezuDataSender.h"
#include "analytics/DuzezuGlobalVariableStorage.h"
#include "analytics/DuzezuHttpAsyncTask.h"
#include "analytics/DuzezuImpl.h"
#include "analytics/DuzezuKeychainWrapper.h"
#include "analytics/DuzezuProtocolData.h"
#include "analytics/DuzezuReportWriter.h"
#include "analytics/DuzezuUtil.h"
#include "crashreporter/DuzezuRVCrashReporter.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/Log.h"

#include <QCborArray>
#include <QCborMap>
#include <QFile>
#include <QLocale>
#include <QMutex>
#include <QTimeZone>

#include <atomic>
#include <cmath>

namespace {

// Class name written into every archived session; decode rejects any archive that carries another
// name.
const QString kClassName = QStringLiteral("DuzezuSession");
// Key under which the first-seen timestamp is kept in the keychain wrapper, ahead of the legacy
// file.
const QString kInitialTimestampKey = QStringLiteral("DuzezuSessionTimestampKey");

QMutex g_classMutex; // the current-session holder
// Set by setupCurrentSessionWithKey and cleared by resetSharedInstance, and read or written only
// under g_classMutex; it points at the DuzezuImpl singleton and owns nothing.
DuzezuImpl* g_holder = nullptr;
// Limit on stored session records. It is atomic, so setMaxSessions needs no lock.
// removeOldSessionsIfNecessary treats a negative value as zero.
std::atomic<int32_t> g_maxSessions{50};
QMutex g_pageViewMutex;
// Time of the last counted page view. It sits at file scope, so a new session still debounces
// against views counted by the one before it. It is read and written only under g_pageViewMutex.
QDateTime g_lastPageView;

// Every time stamp taken in this file comes from the shared platform clock, not from QDateTime
// directly.
QDateTime now() { return platform::Clock::shared().now(); }

int32_t keyHash()
{
    // The key enters file names only as this 32-bit hash, so the key text itself never appears on
    // disk in a path.
    return int32_t(DuzezuUtil::stableStringHash(DuzezuImpl::instance().apiKey()));
}

// The pending crash log of the crash reporter, and forgetting it once a
// crashed session carries it.
std::optional<QByteArray> loadPendingCrashReport()
{
    // No reporter, or no pending report, gives nullopt without logging. A failed load is logged
    // and its result is returned as it is.
    DuzezuRVCrashReporter* reporter = DuzezuRVCrashReporter::sharedReporter();
    if (!reporter || !reporter->hasPendingCrashReport())
        return std::nullopt;
    platform::Error error;
    auto data = reporter->loadPendingCrashReportDataAndReturnError(&error);
    if (!data)
        DZ_LOG2(QStringLiteral("DuzezuSession: Could not load crash report data: %1").arg(error.description()));
    return data;
}

void purgePendingCrashReport()
{
    // A failed purge is only logged; the caller's session already holds the crash log either way.
    DuzezuRVCrashReporter* reporter = DuzezuRVCrashReporter::sharedReporter();
    platform::Error error;
    if (reporter && !reporter->purgePendingCrashReportAndReturnError(&error))
        DZ_LOG1(QStringLiteral("DuzezuSession: Could not remove the crash report already attached: %1")
                                 .arg(error.description()));
}

// Purchase items are stored in whatever CBOR form fromVariant gives them, and decode turns them
// back with toVariant. The round trip therefore keeps only what CBOR can represent.
QCborValue cborOfVariant(const QVariant& v) { return QCborValue::fromVariant(v); }

} // namespace

// Class level -------------------------------------------------------------------------------------------------

QString DuzezuSession::getAgentVersion() { return QString::number(DuzezuReportWriter::AgentVersion); }

QString DuzezuSession::getAgentVersionWithBuild()
{
    // Fills in the agent version and three fixed numbers. With AgentVersion 118 this gives
    // Duzezu_iOS_118_4.2.3, and the two %s add nothing.
    return QString::asprintf("Duzezu_iOS_%d_%d.%d.%d%s%s", DuzezuReportWriter::AgentVersion, 4, 2, 3, "", "");
}

void DuzezuSession::setupCurrentSessionWithKey(const QString& apiKey)
{
    // The holder is set and then set up under the same mutex that currentSession takes, so a
    // caller never gets a holder whose setup has not finished.
    QMutexLocker l(&g_classMutex);
    g_holder = &DuzezuImpl::instance();
    g_holder->setupForApiKey(apiKey);
}

DuzezuImpl* DuzezuSession::currentSession()
{
    QMutexLocker l(&g_classMutex);
    return g_holder;
}

void DuzezuSession::resetSharedInstance()
{
    {
        // The two locks are taken one after the other and never nested, so no lock-order problem
        // can arise with other users of either mutex.
        QMutexLocker l(&g_classMutex);
        g_holder = nullptr;
    }
    g_maxSessions.store(50);
    QMutexLocker l(&g_pageViewMutex);
    g_lastPageView = QDateTime();
}

QString DuzezuSession::sessionsFilePath()
{
    // The name depends on the key hash and the agent version. Hash 12345 and version 118 give
    // .duzezuStored12345_118.archive in the data directory. A new agent version therefore starts
    // from an empty stored list.
    return QStringLiteral("%1/.duzezuStored%2_%3.archive").arg(DuzezuUtil::filePathDirectory()).arg(keyHash()).arg(getAgentVersion());
}

QString DuzezuSession::currentSessionFilePath()
{
    // Same naming as the stored archive. sessionWithApiKey checks this path at start to find a
    // session that was never closed.
    return QStringLiteral("%1/.duzezuCurrent%2_%3.archive").arg(DuzezuUtil::filePathDirectory()).arg(keyHash()).arg(getAgentVersion());
}

QString DuzezuSession::oldInitialTimestampFilePathUptilAgentVersion109()
{
    // Same file name as initialTimestampFilePath but in the older directory; it is only read for
    // migration.
    return QStringLiteral("%1/.initialTimestamp%2.archive").arg(DuzezuUtil::oldFilePathDirectoryUptilAgentVersion109()).arg(keyHash());
}

QString DuzezuSession::initialTimestampFilePath()
{
    const QString path = QStringLiteral("%1/.initialTimestamp%2.archive").arg(DuzezuUtil::filePathDirectory()).arg(keyHash());
    const QString old = oldInitialTimestampFilePathUptilAgentVersion109();
    // A one-time move that runs only when the file exists solely at the old place. The old file is
    // removed whether or not it held a date. It is rewritten at the new path only when it
    // unarchives as a date, so a damaged old file is dropped.
    if (old != path && !QFile::exists(path) && QFile::exists(old)) {
        const auto v = DuzezuUtil::safeUnarchiveObjectWithFile(old);
        QFile::remove(old);
        if (v && platform::unarchiveDate(*v)) {
            if (platform::KeyedArchive::writeFile(path, *v))
                DuzezuUtil::addSkipBackupAttributeToItemAtURL(path);
        }
    }
    return path;
}

void DuzezuSession::removeCurrentSessionFile() { QFile::remove(currentSessionFilePath()); }

double DuzezuSession::reduceLocationPrecision(double value)
{
    // Truncates toward zero to three decimals: 37.123456 becomes 37123 and then 37.123, and
    // -12.3459 becomes -12345 and then -12.345. It never rounds up.
    const double scaled = std::trunc(value * 1000.0);
    // Out-of-range values have no 32-bit form; they keep their sign at the limit.
    const double clamped = std::clamp(scaled, double(INT32_MIN), double(INT32_MAX));
    // Example of the clamp: 1e10 scales past INT32_MAX, so it comes back as 2147483.647.
    return double(int32_t(clamped)) / 1000.0;
}

void DuzezuSession::setMaxSessions(int32_t count) { g_maxSessions.store(count); }
int32_t DuzezuSession::maxSessions() { return g_maxSessions.load(); }

QList<QByteArray> DuzezuSession::savedSessions()
{
    QList<QByteArray> out;
    // A missing or unreadable file gives an empty list. Entries that are not byte strings are
    // skipped, so a damaged entry costs only itself.
    const auto v = DuzezuUtil::safeUnarchiveObjectWithFile(sessionsFilePath());
    if (!v)
        return out;
    if (!v->isArray()) {
        DZ_LOG1(QStringLiteral("DuzezuSession: stored sessions file holds no list; ignored"));
        return out;
    }
    int skipped = 0;
    for (const QCborValue& e : v->toArray()) {
        if (e.isByteArray())
            out.append(e.toByteArray());
        else
            ++skipped;
    }
    if (skipped)
        DZ_LOG1(QStringLiteral("DuzezuSession: %1 stored entries that are no session records ignored").arg(skipped));
    return out;
}

bool DuzezuSession::setSavedSessions(const QList<QByteArray>& sessions)
{
    // Replaces the whole archive with the given list. An empty list writes an empty archive, which
    // is how a send clears the stored sessions.
    QCborArray a;
    for (const QByteArray& s : sessions)
        a.append(s);
    const QString path = sessionsFilePath();
    QString error;
    if (!platform::KeyedArchive::writeFile(path, a, &error)) {
        DZ_LOG1(QStringLiteral("DuzezuSession: could not write the stored sessions: %1").arg(error));
        return false;
    }
    DuzezuUtil::addSkipBackupAttributeToItemAtURL(path);
    return true;
}

QList<QByteArray>& DuzezuSession::removeOldSessionsIfNecessary(QList<QByteArray>& sessions)
{
    // A negative limit counts as zero, which empties the list.
    const int32_t max = std::max<int32_t>(maxSessions(), 0);
    if (sessions.size() > max) {
        const qsizetype excess = sessions.size() - max;
        DZ_LOG1(QStringLiteral("DuzezuSession: Max sessions allowed[%1] exceeded").arg(max));
        DZ_LOG1(QStringLiteral("DuzezuSession: Removing [%1] sessions from saved sessions").arg(excess));
        // Records are appended at the end, so the oldest are dropped from the front. With a limit
        // of 50 and 53 records, excess is 3 and indices 0 to 2 go. The list is changed in place
        // and also returned.
        sessions.remove(0, excess);
    }
    return sessions;
}

bool DuzezuSession::addToSavedSessions(const DuzezuSession& session)
{
    // A corrupt record stores nothing and returns false, so endSession leaves the already-filed
    // mark unset.
    const auto record = session.data();
    if (!record) {
        DZ_LOG1(QStringLiteral("DuzezuSession: session record is corrupt; not stored"));
        return false;
    }
    // Read, append, trim, write: each call rewrites the whole stored archive.
    QList<QByteArray> stored = savedSessions();
    stored.append(*record);
    removeOldSessionsIfNecessary(stored);
    return setSavedSessions(stored);
}

// Creation -----------------------------------------------------------------------------------------------------

std::shared_ptr<DuzezuSession> DuzezuSession::sessionWithApiKey(const QString& apiKey, const QDateTime& startTime)
{
    DuzezuUtil::assertThreadIsNotMain();
    const QString path = currentSessionFilePath();
    // endSession and archiveSession remove this file, and a pause that files the session removes
    // it too. A file still here therefore belongs to a session that was left paused-and-saved or
    // open when its process stopped, and it is stored as crashed.
    if (const auto v = DuzezuUtil::safeUnarchiveObjectWithFile(path)) {
        if (auto leftover = decode(*v)) {
            leftover->crashed = true;
            leftover->crashReportData = loadPendingCrashReport();
            // The crash log is purged only after the crashed session was stored with it. If
            // storing fails, the log stays pending with the reporter.
            if (addToSavedSessions(*leftover)) {
                DZ_LOG1(QStringLiteral("DuzezuSession: Add crashed former session"));
                // The crash log now travels with this session only.
                if (leftover->crashReportData)
                    purgePendingCrashReport();
            }
        } else {
            DZ_LOG1(QStringLiteral("DuzezuSession: left-over session %1 could not be read; removed").arg(path));
        }
    }
    // Removed in every case, including an unreadable file, so a damaged file is not read again at
    // each start.
    removeCurrentSessionFile();
    // The constructor runs resetSessionData, which writes the new session at once, so a
    // current-session file exists again from here on.
    auto s = std::shared_ptr<DuzezuSession>(
        new DuzezuSession(apiKey, DuzezuGlobalVariableStorage::sharedInstance().appVersion(), startTime));
    // The key identifies the app's account: it is never printed.
    DZ_LOG2(QStringLiteral("DuzezuSession: Created active session with API[<redacted>]"));
    return s;
}

DuzezuSession::DuzezuSession(const QString& key, const QString& version, const QDateTime& startDate)
{
    apiKey = key;
    appVersion = version;
    startTime = startDate;
    // New sessions log events and report on close. Reports on pause and crash reporting start off
    // until the host turns them on.
    eventLoggingEnabled = true;
    sessionReportsOnCloseEnabled = true;
    sessionReportsOnPauseEnabled = false;
    crashReportingEnabled = false;
    resetSessionData();
}

void DuzezuSession::resetSessionData()
{
    endTime = QDateTime();
    totalPauseIntervalMillis = 0;
    eventCounts.clear();
    pendingEventLog.clear();
    eventLog.clear();
    errors.clear();
    purchaseItems.clear();
    eventLogComplete = true;
    latitude = longitude = 0;
    accuracy = 0;
    crashed = false;
    gender = -1;
    age = QDateTime();
    pushToken.reset();
    pageViewCount = 0;
    // Locale and time zone are read fresh from the system at each reset, for example en_US.
    locale = QLocale::system().name();
    timeZone = QString::fromUtf8(QTimeZone::systemTimeZoneId());
    // The record changed, so it no longer counts as filed; it is then written so a crash from now
    // on finds it.
    changed();
    saveToDisk();
}

std::shared_ptr<DuzezuSession> DuzezuSession::sessionWithNewEventsWithApiKey(const QString& key, const QDateTime& start)
{
    // The new session is created first, with its own crash recovery, and only then receives this
    // session's paused events.
    auto next = sessionWithApiKey(key, start);
    for (const auto& e : pendingEventLog) {
        if (!e)
            continue;
        // Each carried event passes through the new session's limits. The start moves back to the
        // earliest event start: a new session at 10:05 with a pending event from 10:02 gets
        // startTime 10:02, so no event begins before its session.
        next->putEventIntoLog(e);
        if (e->started.isValid() && next->startTime > e->started)
            next->startTime = e->started;
    }
    pendingEventLog.clear();
    next->saveToDisk();
    return next;
}

// Archive ------------------------------------------------------------------------------------------------------

QCborValue DuzezuSession::encode() const
{
    platform::KeyedEncoder e(kClassName);
    // Layout version 1. decode accepts no higher version. Invalid dates, absent crash data and an
    // unset push token are left out, so decode can tell "absent" from "empty".
    e.encodeInt(QStringLiteral("serializationVersion"), 1);
    e.encodeDate(QStringLiteral("startTime"), startTime);
    if (endTime.isValid())
        e.encodeDate(QStringLiteral("endTime"), endTime);
    if (pauseTime.isValid())
        e.encodeDate(QStringLiteral("pauseTime"), pauseTime);
    e.encodeInt(QStringLiteral("pauseIntervalMillis"), totalPauseIntervalMillis);
    QCborMap counts;
    for (auto it = eventCounts.cbegin(); it != eventCounts.cend(); ++it)
        counts.insert(it.key(), it.value());
    e.encodeObject(QStringLiteral("eventCounts"), counts);
    // Null entries are skipped, so the archived lists hold only real events.
    auto events = [](const QList<std::shared_ptr<DuzezuEvent>>& list) {
        QCborArray a;
        for (const auto& ev : list)
            if (ev)
                a.append(ev->encode());
        return a;
    };
    e.encodeObject(QStringLiteral("pendingEventLog"), events(pendingEventLog));
    e.encodeObject(QStringLiteral("eventLog"), events(eventLog));
    e.encodeBool(QStringLiteral("eventLogComplete"), eventLogComplete);
    QCborArray errs;
    for (const auto& er : errors)
        if (er)
            errs.append(er->encode());
    e.encodeObject(QStringLiteral("errors"), errs);
    e.encodeInt(QStringLiteral("totalErrorCount"), totalErrorCount);
    QCborArray items;
    for (const QVariant& item : purchaseItems)
        items.append(cborOfVariant(item));
    e.encodeObject(QStringLiteral("purchaseItems"), items);
    e.encodeDouble(QStringLiteral("latitude"), latitude);
    e.encodeDouble(QStringLiteral("longitude"), longitude);
    e.encodeDouble(QStringLiteral("accuracy"), double(accuracy));
    e.encodeBool(QStringLiteral("crashed"), crashed);
    if (crashReportData)
        e.encodeData(QStringLiteral("crashReportData"), *crashReportData);
    e.encodeString(QStringLiteral("apiKey"), apiKey);
    e.encodeString(QStringLiteral("appVersion"), appVersion);
    e.encodeString(QStringLiteral("userID"), userID);
    e.encodeInt(QStringLiteral("pageViewCount"), pageViewCount);
    e.encodeString(QStringLiteral("locale"), locale);
    e.encodeString(QStringLiteral("timeZone"), timeZone);
    if (age.isValid())
        e.encodeDate(QStringLiteral("age"), age);
    e.encodeInt(QStringLiteral("gender"), gender);
    if (pushToken)
        e.encodeString(QStringLiteral("pushToken"), *pushToken);
    return e.value();
}

std::shared_ptr<DuzezuSession> DuzezuSession::decode(const QCborValue& v)
{
    platform::KeyedDecoder d(v);
    // Anything that is not an object of this class name yields null, and sessionWithApiKey then
    // drops the file.
    if (!d.isObject() || d.className() != kClassName)
        return nullptr;
    const auto version = d.decodeInt(QStringLiteral("serializationVersion"));
    // A missing version, or one above 1, means an unknown layout.
    if (!version || *version > 1)
        return nullptr;
    auto s = std::shared_ptr<DuzezuSession>(new DuzezuSession);
    s->serializationVersion = int32_t(*version);
    s->startTime = d.decodeDate(QStringLiteral("startTime")).value_or(QDateTime());
    s->endTime = d.decodeDate(QStringLiteral("endTime")).value_or(QDateTime());
    s->pauseTime = d.decodeDate(QStringLiteral("pauseTime")).value_or(QDateTime());
    s->totalPauseIntervalMillis = d.decodeInt(QStringLiteral("pauseIntervalMillis")).value_or(0);
    // Entries without a string key and an integer value are dropped without marking the log
    // incomplete.
    const QCborMap counts = d.decodeObject(QStringLiteral("eventCounts")).toMap();
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (it.key().isString() && it.value().isInteger())
            s->eventCounts.insert(it.key().toString(), int32_t(it.value().toInteger()));
    s->eventLogComplete = d.decodeBool(QStringLiteral("eventLogComplete")).value_or(true);
    // A damaged entry costs only itself, and the log says it is incomplete.
    auto events = [&](const QString& key, QList<std::shared_ptr<DuzezuEvent>>& out) {
        for (const QCborValue& e : d.decodeObject(key).toArray()) {
            if (auto ev = DuzezuEvent::decode(e))
                out.append(ev);
            else
                s->eventLogComplete = false;
        }
    };
    events(QStringLiteral("pendingEventLog"), s->pendingEventLog);
    events(QStringLiteral("eventLog"), s->eventLog);
    // Errors that fail to decode are dropped; totalErrorCount is read on its own, so it still
    // counts them.
    for (const QCborValue& e : d.decodeObject(QStringLiteral("errors")).toArray())
        if (auto er = DuzezuError::decode(e))
            s->errors.append(er);
    s->totalErrorCount = int32_t(d.decodeInt(QStringLiteral("totalErrorCount")).value_or(0));
    for (const QCborValue& item : d.decodeObject(QStringLiteral("purchaseItems")).toArray())
        s->purchaseItems.append(item.toVariant());
    s->latitude = d.decodeDouble(QStringLiteral("latitude")).value_or(0);
    s->longitude = d.decodeDouble(QStringLiteral("longitude")).value_or(0);
    s->accuracy = float(d.decodeDouble(QStringLiteral("accuracy")).value_or(0));
    s->crashed = d.decodeBool(QStringLiteral("crashed")).value_or(false);
    // The optional is set only when the key is present, so a record without crash data keeps
    // nullopt.
    if (d.contains(QStringLiteral("crashReportData")))
        s->crashReportData = d.decodeData(QStringLiteral("crashReportData"));
    s->apiKey = d.decodeString(QStringLiteral("apiKey")).value_or(QString());
    s->appVersion = d.decodeString(QStringLiteral("appVersion")).value_or(QString());
    // A missing user ID becomes an empty string, the same as setUserID stores for a null ID.
    s->userID = d.decodeString(QStringLiteral("userID")).value_or(QStringLiteral(""));
    s->pageViewCount = int32_t(d.decodeInt(QStringLiteral("pageViewCount")).value_or(0));
    s->locale = d.decodeString(QStringLiteral("locale")).value_or(QString());
    s->timeZone = d.decodeString(QStringLiteral("timeZone")).value_or(QString());
    s->age = d.decodeDate(QStringLiteral("age")).value_or(QDateTime());
    s->gender = int32_t(d.decodeInt(QStringLiteral("gender")).value_or(-1));
    if (d.contains(QStringLiteral("pushToken")))
        s->pushToken = d.decodeString(QStringLiteral("pushToken"));
    // Checked once after every read: any failed read rejects the whole session, not just that
    // field.
    if (d.failed())
        return nullptr;
    // A decoded session has every switch off, so events put into it are counted but not logged,
    // and no live reports are kept.
    s->eventLoggingEnabled = false;
    s->sessionReportsOnCloseEnabled = false;
    s->sessionReportsOnPauseEnabled = false;
    s->crashReportingEnabled = false;
    return s;
}

bool DuzezuSession::saveToDisk() const
{
    DuzezuUtil::assertThreadIsNotMain();
    // Overwrites the current-session file with the full record. The skip-backup attribute is set
    // only after a successful write. A failure is logged and returns false, and the callers in
    // this file ignore it.
    const QString path = currentSessionFilePath();
    QString error;
    if (!platform::KeyedArchive::writeFile(path, encode(), &error)) {
        DZ_LOG1(QStringLiteral("DuzezuSession: could not write the current session: %1").arg(error));
        return false;
    }
    DuzezuUtil::addSkipBackupAttributeToItemAtURL(path);
    return true;
}

// Life cycle ---------------------------------------------------------------------------------------------------

void DuzezuSession::finishSession()
{
    // endTime must be set first, because endTimedEvents copies it into each open event.
    endTime = now();
    endTimedEvents();
}

void DuzezuSession::pauseSession()
{
    DuzezuUtil::assertThreadIsNotMain();
    // pauseTime is set before the send, so the filed or saved record already shows the session as
    // paused.
    pauseTime = now();
    finishSession();
    // The send returns true only when the current record went into the filed payload. Only then is
    // the session marked filed and its current file removed, so it is not recovered as crashed
    // later.
    if (sessionReportsOnPauseEnabled && sendSessionsToServerIncludingCurrentSession(true)) {
        alreadyFiled_ = true;
        removeCurrentSessionFile();
    } else {
        alreadyFiled_ = false;
        // When reports on pause are off or the send did not include this session, it stays on disk
        // with its end and pause times set.
        saveToDisk();
    }
}

// The mark is set only while paused. mergeValidPendingEventLog uses it as the cutoff for which
// pending events belong to this session.
void DuzezuSession::markSessionAsResuming() { resumeTime = isPaused() ? now() : QDateTime(); }

void DuzezuSession::resumeSession()
{
    // Does nothing unless paused, so a second resume neither adds pause time nor merges anything.
    if (!isPaused())
        return;
    // Adds the span from pauseTime to now, as DuzezuProtocolData::timeIntervalFrom measures it.
    // Clearing pauseTime afterwards ends the paused state.
    totalPauseIntervalMillis += DuzezuProtocolData::timeIntervalFrom(pauseTime, now());
    pauseTime = QDateTime();
    resumeTime = QDateTime();
    mergePendingEventLog();
    changed();
    saveToDisk();
}

void DuzezuSession::archiveSession()
{
    DuzezuUtil::assertThreadIsNotMain();
    // Only pending events that started before the resume mark are moved. If none move and the
    // session was filed at its pause, it is not stored a second time.
    if (mergeValidPendingEventLog() > 0)
        changed();
    // A session filed at its pause and unchanged since went out already.
    if (!alreadyFiled_)
        addToSavedSessions(*this);
    // The resume mark is cleared and the current file removed whether or not anything was stored.
    resumeTime = QDateTime();
    removeCurrentSessionFile();
}

void DuzezuSession::endSession()
{
    DuzezuUtil::assertThreadIsNotMain();
    // The mark is read before finishSession. finishSession does not call changed(), so the value
    // stays the same either way.
    const bool alreadyFiled = alreadyFiled_;
    finishSession();
    bool filed = alreadyFiled;
    if (sessionReportsOnCloseEnabled) {
        // A session filed at its pause already went out, so only the stored sessions are sent,
        // without it, and only when there are some. The result of that send is ignored.
        if (alreadyFiled) {
            if (!savedSessions().isEmpty())
                sendSessionsToServerIncludingCurrentSession(false);
        } else {
            // Not yet filed: it is sent together with the stored sessions, and filed becomes true
            // only if the payload took it.
            filed = sendSessionsToServerIncludingCurrentSession(true);
        }
    }
    // Sent once: only a session that did not go out is kept for the next send.
    if (!filed)
        filed = addToSavedSessions(*this);
    // Set after a successful store too, so a second endSession neither stores nor sends the same
    // record again.
    alreadyFiled_ = filed;
    removeCurrentSessionFile();
}

void DuzezuSession::endTimedEvents()
{
    auto close = [this](const QList<std::shared_ptr<DuzezuEvent>>& list) {
        for (const auto& e : list) {
            // Closes events that were never ended and re-stamps those this method ended before.
            // After a pause and then an end, an automatically ended event carries the later end
            // time.
            if (e && (e->isUnterminated() || e->automaticallyEnded)) {
                e->ended = endTime;
                e->automaticallyEnded = true;
                DZ_LOG2(QStringLiteral("DuzezuSession: forcefully terminated event named[%1]").arg(e->name));
            }
        }
    };
    close(eventLog);
    close(pendingEventLog);
}

// Recording ----------------------------------------------------------------------------------------------------

void DuzezuSession::recordEvent(const QString& name, const QVariantMap& parameters)
{
    recordEvent(name, parameters, false);
}

void DuzezuSession::recordEvent(const QString& name, const QVariantMap& parameters, bool timed)
{
    // An empty name is rejected and marks the log incomplete, so the report shows something was
    // dropped.
    if (name.isEmpty()) {
        eventLogComplete = false;
        DZ_LOG1(QStringLiteral("DuzezuSession: Not logging Event eventName[%1] due to invalid eventName").arg(name));
        return;
    }
    if (parameters.size() > MAX_EVENT_PARAMETERS) {
        eventLogComplete = false;
        DZ_LOG1(QStringLiteral("DuzezuSession: Not logging Event eventName[%1] because event has more than %2 parameters "
                               "(max allowed parameters).")
                    .arg(name)
                    .arg(MAX_EVENT_PARAMETERS));
        return;
    }
    auto event = std::make_shared<DuzezuEvent>(name, timed, parameters);
    // While paused the event waits in the pending list and is neither counted nor logged until a
    // resume, an archive or a new session takes it.
    if (!isPaused()) {
        putEventIntoLog(event);
    } else {
        pendingEventLog.append(event);
        DZ_LOG2(QStringLiteral("DuzezuSession: Event log for eventName[%1] put to pending").arg(name));
    }
    saveToDisk();
}

void DuzezuSession::putEventIntoLog(const std::shared_ptr<DuzezuEvent>& event)
{
    // changed() runs even when the limits drop the event, because the incomplete flag or the
    // counts still change.
    if (!event)
        return;
    changed();
    const bool counted = eventCounts.contains(event->name);
    // A new name is counted only while fewer than 100 names are known, and a counted event is
    // logged only while the log holds fewer than 1000 and logging is on. Example: with 100 names
    // known, a new name "x" is neither counted nor logged. A known name with a full log is
    // counted, but the log is marked incomplete.
    if (counted || eventCounts.size() < MAX_EVENT_COUNTS) {
        eventCounts[event->name] += 1;
        if (eventLog.size() < MAX_EVENT_LOG_COUNT && eventLoggingEnabled) {
            eventLog.append(event);
            return;
        }
    }
    eventLogComplete = false;
}

void DuzezuSession::mergePendingEventLog()
{
    // The list is copied and cleared first, so all pending events move in their original order,
    // each under the limits.
    const auto pending = pendingEventLog;
    pendingEventLog.clear();
    for (const auto& e : pending)
        putEventIntoLog(e);
}

int DuzezuSession::mergeValidPendingEventLog()
{
    int moved = 0;
    QList<std::shared_ptr<DuzezuEvent>> later;
    for (const auto& e : pendingEventLog) {
        // Example: with a resume mark at 10:00, a pending event from 9:59 moves and one from 10:01
        // stays pending. Without a resume mark nothing moves, and null entries stay in the list.
        if (e && resumeTime.isValid() && e->started < resumeTime) {
            putEventIntoLog(e);
            ++moved;
        } else {
            later.append(e);
        }
    }
    pendingEventLog = later;
    return moved;
}

void DuzezuSession::endTimedEvent(const QString& name, const QVariantMap& parameters)
{
    // Every open event with this name, in both lists, gets the same end time and the given
    // parameters. If none matches, nothing changes, but the session is still saved.
    const QDateTime t = now();
    auto end = [&](const QList<std::shared_ptr<DuzezuEvent>>& list) {
        for (const auto& e : list) {
            if (e && e->isUnterminated() && e->name == name) {
                e->ended = t;
                e->updateParameters(parameters);
                changed();
            }
        }
    };
    end(eventLog);
    end(pendingEventLog);
    saveToDisk();
}

void DuzezuSession::recordErrorMessageExceptionLiveReport(const QString& errorID, const QString& message,
                                                          const std::optional<DuzezuException>& exception,
                                                          const QByteArray& liveReport)
{
    // The thrown object becomes "name: reason", or "nil" when there is none. Error type 2 marks
    // the exception form.
    const QString text = exception ? QStringLiteral("%1: %2").arg(exception->name, exception->reason) : QStringLiteral("nil");
    recordErrorMessageExceptionStringErrorTypeLiveReport(errorID, message, text, 2, liveReport);
}

void DuzezuSession::recordErrorMessageErrorLiveReport(const QString& errorID, const QString& message,
                                                      const std::optional<platform::Error>& error,
                                                      const QByteArray& liveReport)
{
    // A missing failure reason is written as "(null)". Error type 1 marks the error form.
    QString text = QStringLiteral("nil");
    if (error) {
        const QString reason = error->userInfo.value(QStringLiteral("NSLocalizedFailureReason")).toString();
        text = QStringLiteral("%1: %2").arg(error->localizedDescription(), reason.isNull() ? QStringLiteral("(null)") : reason);
    }
    recordErrorMessageExceptionStringErrorTypeLiveReport(errorID, message, text, 1, liveReport);
}

void DuzezuSession::recordErrorMessageExceptionStringErrorTypeLiveReport(const QString& errorID, const QString& message,
                                                                         const QString& exceptionString,
                                                                         int32_t errorType, const QByteArray& liveReport)
{
    // Every error is counted, but only the first MAX_ERRORS (10) are kept. Example: the 11th error
    // raises totalErrorCount to 11 and is only logged.
    ++totalErrorCount;
    changed();
    if (errors.size() < MAX_ERRORS) {
        // The live report is kept only when it is non-empty and crash reporting is on; otherwise
        // the error gets an empty one.
        const QByteArray report = !liveReport.isEmpty() && crashReportingEnabled ? liveReport : QByteArray();
        auto error = DuzezuError::errorWithString(errorID, message, exceptionString, errorType, report);
        errors.append(error);
        DZ_LOG2(QStringLiteral("DuzezuSession: Error id[%1] updated").arg(error->errorID));
    } else {
        DZ_LOG2(QStringLiteral("DuzezuSession: Error id[%1] not recorded").arg(errorID));
    }
    saveToDisk();
}

void DuzezuSession::recordPurchaseItem(const QVariant& item)
{
    // Items are appended in call order with no limit, and the session is saved.
    purchaseItems.append(item);
    saveToDisk();
}

void DuzezuSession::maybeIncrementPageView()
{
    const QDateTime t = now();
    {
        QMutexLocker l(&g_pageViewMutex);
        // Views within 300 ms of the last counted one, across sessions, are ignored and do not
        // move the mark. Views at 0, 200 and 450 ms count the first and the last, because 450 ms
        // is more than 300 ms after 0 ms.
        if (g_lastPageView.isValid() && g_lastPageView.msecsTo(t) <= 300)
            return;
        g_lastPageView = t;
    }
    ++pageViewCount;
    changed();
    saveToDisk();
}

// User data and switches ---------------------------------------------------------------------------------------

void DuzezuSession::setLatitude(double lat, double lon, float horizontalAccuracy, float verticalAccuracy)
{
    latitude = reduceLocationPrecision(lat);
    longitude = reduceLocationPrecision(lon);
    // Accuracy is the mean of the absolute horizontal and vertical values, reduced the same way:
    // 10.5 and -4.25 give 14.75 / 2 = 7.375.
    accuracy = float(reduceLocationPrecision((std::fabs(double(horizontalAccuracy)) + std::fabs(double(verticalAccuracy))) * 0.5));
    // Where the user is stays out of the log below the debug level.
    DZ_LOG3(QStringLiteral("DuzezuSession: New location set with lat[%1] long[%2] accuracy[%3]")
                .arg(latitude, 0, 'f', 6)
                .arg(longitude, 0, 'f', 6)
                .arg(double(accuracy), 0, 'f', 6));
    changed();
    saveToDisk();
}

void DuzezuSession::setUserID(const QString& id)
{
    // A null ID is stored as an empty string, so encode always has text to write.
    userID = id.isNull() ? QStringLiteral("") : id;
    changed();
    saveToDisk();
}

void DuzezuSession::setPushToken(const QString& token)
{
    // A null token clears the optional. An empty but non-null string counts as a set token and is
    // archived.
    if (token.isNull())
        pushToken.reset();
    else
        pushToken = token;
    DZ_LOG3(QStringLiteral("DuzezuSession: set pushToken [%1], _pushToken = [%1]").arg(token));
    changed();
    saveToDisk();
}

void DuzezuSession::setGenderAsString(const QString& g)
{
    // The match is case-sensitive: "m" gives 1, "f" gives 0, and anything else, including "M",
    // gives -1.
    gender = g == QLatin1String("m") ? 1 : g == QLatin1String("f") ? 0 : -1;
    changed();
    saveToDisk();
}

void DuzezuSession::setAgeInYears(int32_t years)
{
    // Ages outside 1 to 150 are ignored without a log and leave the age as it was.
    if (years < 1 || years > 150)
        return;
    const int year = now().date().year() - years;
    // Only the birth year is kept, as January 1 of the current year minus the given years.
    age = QDateTime(QDate(year, 1, 1), QTime(0, 0));
    changed();
    saveToDisk();
}

void DuzezuSession::setEventLoggingEnabled(bool on)
{
    // The switches are neither saved nor cause changed(); they take effect on later recording,
    // pausing or ending.
    eventLoggingEnabled = on;
    DZ_LOG2(QStringLiteral("DuzezuSession: Event logging enabled[%1]").arg(int(on)));
}

void DuzezuSession::setSessionReportsOnCloseEnabled(bool on)
{
    sessionReportsOnCloseEnabled = on;
    DZ_LOG2(QStringLiteral("DuzezuSession: Session reports on close enabled[%1]").arg(int(on)));
}

void DuzezuSession::setSessionReportsOnPauseEnabled(bool on)
{
    sessionReportsOnPauseEnabled = on;
    DZ_LOG2(QStringLiteral("DuzezuSession: Session reports on pause enabled[%1]").arg(int(on)));
}

void DuzezuSession::setCrashReportingEnabled(bool on)
{
    crashReportingEnabled = on;
    DZ_LOG2(QStringLiteral("DuzezuSession: Crash reporting enabled[%1]").arg(int(on)));
}

// Sending ------------------------------------------------------------------------------------------------------

void DuzezuSession::sendSessionsToServerForCreateSession() { sendSessionsToServerIncludingCurrentSession(false); }

bool DuzezuSession::sendSessionsToServerIncludingCurrentSession(bool includeCurrent)
{
    DuzezuUtil::assertThreadIsNotMain();
    // The snapshot of stored records is taken once, and the same list is cleared after filing.
    const QList<QByteArray> stored = savedSessions();
    QList<QByteArray> records = stored;
    bool withCurrent = false;
    if (includeCurrent) {
        // A corrupt current record is left out silently, and the call then returns false for it.
        if (const auto record = data()) {
            records.append(*record);
            withCurrent = true;
        }
    }
    const QString savedResponse = DuzezuGlobalVariableStorage::sharedInstance().savedResponseUrl();
    // While a saved response URL is set, that response is read instead and nothing is sent or
    // cleared.
    if (!savedResponse.isEmpty()) {
        DuzezuHTTPResponse::readFromURL(savedResponse);
        return false;
    }
    const QByteArray payload = dataForSessions(records);
    auto sender = DuzezuDataSender::instance();
    // The stored sessions are let go only once the payload is filed: a
    // full disk keeps them for the next send.
    const auto identifier = sender->storeData(payload);
    if (!identifier) {
        DZ_LOG1(QStringLiteral("DuzezuSession: Could not file %1 session(s) for sending; they stay stored.")
                                 .arg(records.size()));
        return false;
    }
    // The payload is handed over at once only when the sender has a task window open; otherwise it
    // waits, already filed, with the sender.
    if (sender->hasOngoingTasksWindow())
        sender->sendData(payload, *identifier);
    DZ_LOG2(QStringLiteral("DuzezuSession: Scheduled send %1 session(s).").arg(records.size()));
    // Cleared only when there were stored records, so an empty archive is not rewritten for
    // nothing.
    if (!stored.isEmpty())
        setSavedSessions({});
    return withCurrent;
}

// nullopt when the record holds a corrupt entry; addToSavedSessions and the send both skip such a
// session.
std::optional<QByteArray> DuzezuSession::data() const { return DuzezuReportWriter::sessionRecord(*this); }

QByteArray DuzezuSession::dataForSessions(const QList<QByteArray>& records) const
{
    DuzezuReportWriter::EnvelopeContext context;
    // The envelope takes whether any report was ever sent successfully and the first-seen
    // timestamp.
    context.previousReportSuccessful = sentReportSuccessful();
    context.initialTimestamp = initialTimestamp();
    QList<DuzezuReportWriter::SessionEntry> entries;
    for (const QByteArray& r : records)
        entries.append(r);
    return DuzezuReportWriter::dataForSessions(*this, context, entries);
}

// Queries ------------------------------------------------------------------------------------------------------

bool DuzezuSession::sentReportSuccessful() { return DuzezuDataSender::instance()->everSentReportSuccessfully(); }

int64_t DuzezuSession::timeIntervalSinceSessionStart(const QDateTime& date) const
{
    // Measured from startTime, which sessionWithNewEventsWithApiKey may have moved back to an
    // earlier event's start.
    return DuzezuProtocolData::timeIntervalFrom(startTime, date);
}

QDateTime DuzezuSession::initialTimestamp() const
{
    // Sources are tried in order: keychain, then the legacy file, then a new value. The first date
    // found wins.
    auto keychain = DuzezuKeychainWrapper::keychainWrapperWithIdentifier(kDuzezuKeychainIdentifier);
    if (keychain) {
        if (const auto v = keychain->objectForKey(kInitialTimestampKey)) {
            if (const auto d = platform::unarchiveDate(*v)) {
                DZ_LOG3(QStringLiteral("DuzezuSession: Initial timestamp[%1] from secure source").arg(d->toString(Qt::ISODate)));
                return *d;
            }
        }
    }
    const QString path = initialTimestampFilePath();
    if (QFile::exists(path)) {
        if (const auto v = DuzezuUtil::safeUnarchiveObjectWithFile(path)) {
            if (const auto d = platform::unarchiveDate(*v)) {
                // A date found only in the legacy file is copied into the keychain so later calls
                // find it there. The file itself is kept.
                if (keychain)
                    keychain->setObject(platform::archiveDate(*d), kInitialTimestampKey);
                DZ_LOG3(QStringLiteral("DuzezuSession: Initial timestamp[%1] from legacy source").arg(d->toString(Qt::ISODate)));
                return *d;
            }
        }
    }
    // A new timestamp is the session start, or now when the start is invalid. Without a keychain
    // wrapper it is not stored, so the next call falls back to the file or to startTime again.
    const QDateTime first = startTime.isValid() ? startTime : now();
    if (keychain)
        keychain->setObject(platform::archiveDate(first), kInitialTimestampKey);
    DZ_LOG3(QStringLiteral("DuzezuSession: Initial timestamp[%1] created and saved").arg(first.toString(Qt::ISODate)));
    return first;
}
