#include "engine/AlarmsManager.h"

#include "engine/AlarmClockAppAppDelegate.h"
#include "engine/AppNotifications.h"
#include "engine/DataModel.h"
#include "engine/DateTimeFormatter.h"
#include "engine/LocalNotificationsScheduler.h"

#include "platform/foundation/Application.h"
#include "platform/media/AudioPlayer.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Config.h"
#include "platform/media/DesktopNotifications.h"
#include "platform/foundation/Log.h"
#include "platform/media/MusicPlayer.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Resources.h"
#include "platform/media/SystemSound.h"
#include "platform/ui/Window.h"

#include <QLocale>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>

using platform::ManagedObjectPtr;

namespace {

const QString kNeverRepeat = QStringLiteral("0000000");
constexpr int kFallbackSnoozeMins = 10;
// In the user info of an alarm's local notification.
const QString kNotificationAlarmIDKey = QStringLiteral("AlarmID");
// Set in that of a snooze's re-ring.
const QString kNotificationSnoozeReRingKey = QStringLiteral("SnoozeReRing");
// And when that snooze was made, which an edit of its length does not move.
const QString kNotificationSnoozedAtKey = QStringLiteral("SnoozedAt");
// And when the ring began that the snooze ended: an edit of the snooze's
// length moves its mark (LastSnoozeDateTime) but not that.
const QString kNotificationRingBeganKey = QStringLiteral("RingBegan");

namespace A = DataModel::AlarmAttribute;

// The store may hold any number (an old or damaged file, another program's
// write). Numbers are read within what the ring arithmetic can take; the
// record itself is left as stored.
qint64 upperBoundOf(const QString& a)
{
    if (a == A::AutoSnoozeSecs)
        return 24 * 3600; // a timer's milliseconds must fit an int
    if (a == A::SnoozeMins || a == A::SoundFadeInMins)
        return 24 * 60; // a re-ring or fade-in looks at one day at most
    return std::numeric_limits<int>::max();
}

int intOf(const ManagedObjectPtr& r, const QString& a)
{
    const qint64 v = r->value(a).toLongLong();
    return int(std::clamp<qint64>(v, std::numeric_limits<int>::min(), upperBoundOf(a)));
}
bool boolOf(const ManagedObjectPtr& r, const QString& a) { return r->value(a).toBool(); }
QString stringOf(const ManagedObjectPtr& r, const QString& a) { return r->value(a).toString(); }

// Invalid when the stored time cannot be read: such an alarm never rings,
// rather than at midnight.
QTime timeOf(const ManagedObjectPtr& r)
{
    const QVariant& v = r->value(A::Time);
    QTime t = v.typeId() == QMetaType::QDateTime ? v.toDateTime().toLocalTime().time() : v.toTime();
    return t.isValid() ? QTime(t.hour(), t.minute(), t.second()) : QTime();
}
// A volume from 0 to 1; one that cannot be read rings at the defaults'
// volume, or at full volume, never in silence.
float volumeOf(const ManagedObjectPtr& r, const ManagedObjectPtr& defaults)
{
    for (const ManagedObjectPtr& source : {r, defaults}) {
        if (!source)
            continue;
        const QVariant v = source->value(A::Volume);
        const double d = v.toDouble();
        if (!v.isNull() && std::isfinite(d))
            return float(std::clamp(d, 0.0, 1.0));
    }
    return 1.0f;
}

QDateTime localNow() { return platform::Clock::shared().now().toLocalTime(); }

QTime wholeSeconds(const QTime& t) { return QTime(t.hour(), t.minute(), t.second()); }

using platform::cutToMinute;
using platform::wallClockReading;

// The seconds at the start of its minute in which the ring check rings an
// alarm (matchesNow).
constexpr int kRingWindowSecs = 5;

bool isRepeatDay(const QString& repeatDays, int weekday)
{
    return weekday >= 0 && weekday < repeatDays.size() && repeatDays.at(weekday) == QLatin1Char('1');
}

// The repeat days as the ring rules read them. A stored pattern that names
// no day (none stored, or one that cannot be read) is a one-time alarm: it
// rings once at its time, as the faces and notifications say, not never.
// The record itself is left as stored.
QString repeatDaysOf(const ManagedObjectPtr& r)
{
    const QString days = r->value(A::RepeatDays).toString();
    for (int i = 0; i < 7; ++i)
        if (isRepeatDay(days, i))
            return days;
    return kNeverRepeat;
}

// hh:mm of a and b equal, and the second of b is within n of a's.
bool approxEqual(const QTime& a, const QTime& b, int n)
{
    return a.hour() == b.hour() && a.minute() == b.minute() && std::abs(a.second() - b.second()) <= n;
}

bool matchesNow(const QTime& t, const QDateTime& now, int approxSeconds)
{
    const QTime n = now.time();
    return t.hour() == n.hour() && t.minute() == n.minute() && n.second() <= approxSeconds;
}

// An unended ring found at launch rings again when it started at most this
// long before (or, the clock set back, after).
constexpr qint64 kInterruptedRingResumeSecs = 3600;

QString firstWord(const QString& s) { return s.split(QLatin1Char(' ')).value(0); }

void setTime(const ManagedObjectPtr& r, const QTime& t) { r->setValue(A::Time, QTime(t.hour(), t.minute(), t.second())); }

// What the person sets; the ring's state is written apart (setRingState).
void writeAlarmFields(const ManagedObjectPtr& r, bool enabled, const QString& name, const QTime& time, const QString& sound,
                      const QString& repeatDays, float volume, int soundFadeInMins, int snoozeMins, bool shouldVibrate,
                      bool shuffle, const QString& music, int soundType, int autoSnoozeSecs, int autoSnoozeTotalTimes)
{
    r->setValue(A::IsEnabled, enabled);
    r->setValue(A::Name, name);
    setTime(r, time);
    r->setValue(A::Sound, sound);
    r->setValue(A::RepeatDays, repeatDays);
    r->setValue(A::Volume, double(volume));
    r->setValue(A::SoundFadeInMins, soundFadeInMins);
    r->setValue(A::SnoozeMins, snoozeMins);
    r->setValue(A::ShouldVibrate, shouldVibrate);
    r->setValue(A::ShuffleiPodMusic, shuffle);
    r->setValue(A::Music, music);
    r->setValue(A::SelectedSoundType, soundType);
    r->setValue(A::AutoSnoozeSecs, autoSnoozeSecs);
    r->setValue(A::AutoSnoozeTotalTimes, autoSnoozeTotalTimes);
}

platform::ManagedObjectContext* context()
{
    auto* d = AlarmClockAppAppDelegate::shared();
    return d ? d->managedObjectContext() : nullptr;
}

} // namespace

// ------------------------------------------------------------------ instance

AlarmsManager& AlarmsManager::sharedInstance()
{
    // Never destroyed at exit: its players must not outlive the event loop's
    // teardown in an undefined order.
    return *sharedInstanceMadeBy([] { return new AlarmsManager; });
}

AlarmsManager::AlarmsManager()
    : Singleton("AlarmsManager")
    , allAlarmSounds_{QStringLiteral("Alarm"), QStringLiteral("Bell"), QStringLiteral("Birds"), QStringLiteral("Bomb Fall"),
                      QStringLiteral("Car Alarm"), QStringLiteral("Classic"), QStringLiteral("Cuckoo"), QStringLiteral("Digital"),
                      QStringLiteral("Dog Barking"), QStringLiteral("Electronic"), QStringLiteral("High Tone"), QStringLiteral("Lullaby"),
                      QStringLiteral("Old Clock"), QStringLiteral("Rooster"), QStringLiteral("School Bell"),
                      QStringLiteral("Telephone Ring - Long"), QStringLiteral("Telephone Ring")}
    , allSnoozeIntervals_{-1, 2, 5, 10, 15, 30}
    , allSoundFadeInIntervals_{-1, 1, 2, 5, 10, 15, 30}
    , allAutoSnoozeIntervals_{-1, 2, 5, 10, 20, 30, 60}
    , allAutoLockIntervals_{-1, 5, 10, 15, 30, 60}
{
    for (int i = 1; i <= 30; ++i)
        allAutoSnoozeTimes_ << i;

    connect(&timerAlarm_, &platform::SecondTimer::timeout, this, &AlarmsManager::timerAlarmFired);
    timerVibrate_.setInterval(2000);
    connect(&timerVibrate_, &QTimer::timeout, this, &AlarmsManager::timerVibrate_Fired);
    timerAlarmSoundFadeIn_.setInterval(1000);
    connect(&timerAlarmSoundFadeIn_, &QTimer::timeout, this, &AlarmsManager::timerAlarmSoundFadeIn_Fired);
    timerAutoSnoozeAlarm_.setSingleShot(true);
    connect(&timerAutoSnoozeAlarm_, &QTimer::timeout, this, &AlarmsManager::timerAutoSnoozeAlarm_Fired);
    timerAlarm_.start();
}

AlarmsManager::~AlarmsManager()
{
    stopAllSound();
    endRing();
}

platform::MusicPlayer& AlarmsManager::musicPlayerController() const { return platform::MusicPlayer::applicationMusicPlayer(); }

void AlarmsManager::saveContext()
{
    if (auto* d = AlarmClockAppAppDelegate::shared())
        d->saveContext();
}

// ------------------------------------------------------------------ list

platform::FetchRequest AlarmsManager::launchFetchRequest()
{
    // Whole records: a ring, its stop and its snooze use nearly every
    // attribute, and what is left for later may not be readable when the
    // alarm rings (another program holding the file). Read on a thread of
    // its own while Qt starts.
    return {DataModel::AlarmEntity, std::nullopt};
}

namespace {
std::unique_ptr<platform::BackgroundFetch>& launchRead()
{
    static std::unique_ptr<platform::BackgroundFetch> read;
    return read;
}
} // namespace

void AlarmsManager::startReadingAlarms(const QString& storePath)
{
    launchRead() = std::make_unique<platform::BackgroundFetch>(storePath, DataModel::model(), launchFetchRequest());
}

void AlarmsManager::loadAlarmsFromDatabase()
{
    const std::unique_ptr<platform::BackgroundFetch> read = std::move(launchRead());
    auto* ctx = context();
    if (!ctx)
        return;
    allAlarms_ = read ? ctx->executeFetchRequest(launchFetchRequest(), *read) : ctx->executeFetchRequest(launchFetchRequest());
    ringIndex_.stamp = 0;
    // Songs are looked up when an alarm rings: have the library indexed
    // by then, off the main thread.
    if (std::any_of(allAlarms_.begin(), allAlarms_.end(), [](const ManagedObjectPtr& a) { return intOf(a, A::SelectedSoundType) == 2; }))
        platform::MusicLibrary::refreshIndexInBackground();
}

void AlarmsManager::loadDefaultAlarmSettingsFromDatabase()
{
    auto* ctx = context();
    if (!ctx)
        return;
    const auto rows = ctx->executeFetchRequest({DataModel::DefaultAlarmSettingsEntity, std::nullopt});
    defaultAlarmSettings_ = rows.isEmpty() ? nullptr : rows.first();
}

bool AlarmsManager::saveDefaultAlarmSettings(float volume, int soundFadeInMins, int snoozeMins, bool shouldVibrate,
                                             int autoSnoozeSecs, int autoSnoozeTotalTimes)
{
    const ManagedObjectPtr d = defaultAlarmSettings_;
    if (!d) {
        platform::consoleLog(QStringLiteral("No default alarm settings record; defaults not saved"));
        return false;
    }
    // Read with the length they were snoozed for, written back with the new.
    QList<std::pair<ManagedObjectPtr, AlarmRingState>> borrowing;
    for (const ManagedObjectPtr& alarm : allAlarms_)
        if (intOf(alarm, A::SnoozeMins) <= 0)
            if (const AlarmRingState state = ringStateOf(alarm); state.snoozeEnd.isValid())
                borrowing.append({alarm, state});
    d->setValue(A::Volume, double(volume));
    d->setValue(A::SoundFadeInMins, soundFadeInMins);
    d->setValue(A::SnoozeMins, snoozeMins);
    d->setValue(A::ShouldVibrate, shouldVibrate);
    d->setValue(A::AutoSnoozeSecs, autoSnoozeSecs);
    d->setValue(A::AutoSnoozeTotalTimes, autoSnoozeTotalTimes);
    for (const auto& [alarm, state] : borrowing)
        setRingState(alarm, state);
    saveContext();
    return true;
}

ManagedObjectPtr AlarmsManager::getAlarmWithID(int alarmID) const
{
    for (const ManagedObjectPtr& a : allAlarms_)
        if (intOf(a, A::ID) == alarmID)
            return a;
    return nullptr;
}

int AlarmsManager::generateNewID()
{
    auto* ctx = context();
    platform::Error error;
    const QVariant max = ctx ? ctx->maxValue(DataModel::AlarmEntity, A::ID, &error) : QVariant();
    if (ctx && error.domain.isEmpty())
        return (max.isValid() ? max.toInt() : 0) + 1;
    // The store could not answer: stay clear of every ID in the list.
    platform::consoleLog(QStringLiteral("generateNewID: %1").arg(error.description()));
    int highest = 0;
    for (const ManagedObjectPtr& a : allAlarms_)
        highest = std::max(highest, intOf(a, A::ID));
    return highest + 1;
}

void AlarmsManager::addAlarm(bool enabled, const QString& alarmName, const QTime& alarmDateTime, const QString& sound,
                             const QString& repeatDays, float volume, int soundFadeInMins, int snoozeMins, bool shouldVibrate,
                             bool shuffleiPodMusic, const QString& music, int selectedSoundType, int autoSnoozeSecs,
                             int autoSnoozeTotalTimes)
{
    auto* ctx = context();
    if (!ctx)
        return;
    const int newID = generateNewID();
    ManagedObjectPtr r = ctx->insertNewObject(DataModel::AlarmEntity);
    r->setValue(A::ID, newID);
    writeAlarmFields(r, enabled, alarmName, alarmDateTime, sound, repeatDays, volume, soundFadeInMins, snoozeMins, shouldVibrate,
                     shuffleiPodMusic, music, selectedSoundType, autoSnoozeSecs, autoSnoozeTotalTimes);
    AlarmRingState fresh;
    fresh.setAfresh(platform::Clock::shared().now());
    setRingState(r, fresh);
    r->setValue(A::AutoSnoozeExecutedTimes, 0);
    allAlarms_.append(r);
    ringIndex_.stamp = 0;
    saveContext();
}

void AlarmsManager::updateAlarmWithID(int alarmID, bool enabled, const QString& alarmName, const QTime& alarmDateTime,
                                      const QString& sound, const QString& repeatDays, float volume, int soundFadeInMins,
                                      int snoozeMins, bool shouldVibrate, bool shuffleiPodMusic, const QString& music,
                                      int selectedSoundType, int autoSnoozeSecs, int autoSnoozeTotalTimes,
                                      RingState ringState)
{
    const ManagedObjectPtr r = getAlarmWithID(alarmID);
    if (!r)
        return;
    // A snooze or a stop made after the copy was taken is not undone by it;
    // a new time, new days or the switch set the alarm anew all the same.
    const QTime stored = timeOf(r);
    const bool ringsAsBefore = enabled == boolOf(r, A::IsEnabled) && repeatDays == stringOf(r, A::RepeatDays) &&
                               stored.isValid() && QTime(stored.hour(), stored.minute()) ==
                                                       QTime(alarmDateTime.hour(), alarmDateTime.minute());
    // Read with the length it was snoozed for: a snooze kept keeps its end,
    // and a new length is for the next one.
    AlarmRingState state = ringStateOf(r);
    const QDateTime now = localNow();
    bool afresh = ringState == RingState::Afresh || !ringsAsBefore;
    // One whose end went by unrung is no snooze to keep: nothing rings it
    // any more.
    if (state.isSnoozed() && state.snoozeEnd.addSecs(kRingWindowSecs) < now)
        afresh = true;
    writeAlarmFields(r, enabled, alarmName, alarmDateTime, sound, repeatDays, volume, soundFadeInMins, snoozeMins, shouldVibrate,
                     shuffleiPodMusic, music, selectedSoundType, autoSnoozeSecs, autoSnoozeTotalTimes);
    if (afresh) {
        state.setAfresh(now);
        r->setValue(A::AutoSnoozeExecutedTimes, 0);
    }
    setRingState(r, state);
    platform::consoleLog(QStringLiteral("AutoSnooze: %1").arg(autoSnoozeSecs));
    saveContext();
}

void AlarmsManager::deleteAlarmWithID(int alarmID)
{
    const ManagedObjectPtr r = getAlarmWithID(alarmID);
    auto* ctx = context();
    if (!r || !ctx)
        return;
    if (autoSnoozeAlarmID_ == alarmID) {
        timerAutoSnoozeAlarm_.stop();
        autoSnoozeAlarmID_ = -1;
    }
    // Its ring goes with it: once the alarm is gone, Stop can no longer
    // find it to silence the sound.
    if (ring_.alarmID == alarmID)
        stopAlarmMusic(r);
    ctx->deleteObject(r);
    saveContext();
    allAlarms_.removeOne(r);
    ringIndex_.stamp = 0;
}

void AlarmsManager::relocateAlarmAtIndex(int fromIndex, int toIndex)
{
    const int n = int(allAlarms_.size());
    if (fromIndex < 0 || toIndex < 0 || fromIndex >= n || toIndex >= n) {
        platform::consoleLog(QStringLiteral("relocateAlarmAtIndex: %1 to %2 is outside the list").arg(fromIndex).arg(toIndex));
        return;
    }
    if (fromIndex < toIndex) {
        for (int i = fromIndex; i < toIndex; ++i)
            swapAlarmData(allAlarms_[i], allAlarms_[i + 1]);
    } else if (fromIndex > toIndex) {
        for (int i = fromIndex; i > toIndex; --i)
            swapAlarmData(allAlarms_[i], allAlarms_[i - 1]);
    }
    saveContext();
}

void AlarmsManager::swapAlarmData(const ManagedObjectPtr& a, const ManagedObjectPtr& b)
{
    const ManagedObjectPtr scratch = platform::ManagedObject::createUnattached(a->entity());
    copyAlarmDataOf(b, scratch);
    copyAlarmDataOf(a, b);
    copyAlarmDataOf(scratch, a);
}

void AlarmsManager::copyAlarmDataOf(const ManagedObjectPtr& source, const ManagedObjectPtr& target)
{
    for (const QString* a : {&A::RepeatDays, &A::SnoozeCounter, &A::ShuffleiPodMusic, &A::SnoozeMins, &A::ShouldVibrate, &A::Name,
                             &A::ID, &A::SelectedSoundType, &A::Sound, &A::Music, &A::LastSaveDateTime, &A::LastSnoozeDateTime,
                             &A::Time, &A::LastRungDateTime, &A::Volume, &A::IsEnabled, &A::SoundFadeInMins,
                             &A::AutoSnoozeTotalTimes, &A::AutoSnoozeExecutedTimes, &A::AutoSnoozeSecs})
        target->setValue(*a, source->value(*a));
}

// ------------------------------------------------------------------ option texts

QString AlarmsManager::getSnoozeDescriptionFromMins(int mins)
{
    return mins == -1 ? QStringLiteral("Disable") : QStringLiteral("%1 minutes").arg(mins);
}

int AlarmsManager::getSnoozeMinsFromDescription(const QString& text)
{
    return text == QStringLiteral("Disable") ? -1 : firstWord(text).toInt();
}

QString AlarmsManager::getAutoSnoozeDescriptionFromSecs(int secs)
{
    return secs == -1 ? QStringLiteral("Disable") : QStringLiteral("%1 seconds").arg(secs);
}

int AlarmsManager::getAutoSnoozeSecsFromDescription(const QString& text)
{
    return text == QStringLiteral("Disable") ? -1 : firstWord(text).toInt();
}

QString AlarmsManager::getAutoSnoozeTimesDescriptionFromTimes(int times) { return QStringLiteral("%1 Times").arg(times); }

int AlarmsManager::getAutoSnoozeTimesFromDescription(const QString& text) { return firstWord(text).toInt(); }

QString AlarmsManager::getAutoLockDescriptionFromMins(int mins)
{
    return mins == -1 ? QStringLiteral("Never") : QStringLiteral("After %1 minutes").arg(mins);
}

int AlarmsManager::getAutoLockMinsFromDescription(const QString& text)
{
    return text == QStringLiteral("Never") ? -1 : text.split(QLatin1Char(' ')).value(1).toInt();
}

QString AlarmsManager::getRepeatDaysDescriptionFromCode(const QString& code)
{
    if (code == QStringLiteral("0000000"))
        return QStringLiteral("Never Repeat");
    if (code == QStringLiteral("1111111"))
        return QStringLiteral("Everyday");
    static const char* const names[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    QStringList days;
    for (int i = 0; i < 7; ++i)
        if (isRepeatDay(code, i))
            days << QLatin1String(names[i]);
    // A code that names no day rings once, as "0000000" does.
    return days.isEmpty() ? QStringLiteral("Never Repeat") : days.join(QLatin1Char(' '));
}

// ------------------------------------------------------------------ music strings

QString AlarmsManager::getiPodMusicStringFromMediaItemCollection(const platform::MediaItemCollection& collection)
{
    QStringList ids;
    for (const platform::MediaItem& item : collection.items)
        ids << QString::number(item.persistentID);
    return ids.join(QLatin1Char(','));
}

namespace {
QList<quint64> persistentIDsOf(const QString& music)
{
    QList<quint64> ids;
    for (const QString& piece : music.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bool ok = false;
        const quint64 id = piece.trimmed().toULongLong(&ok, 0); // decimal, 0x hex or 0 octal
        if (ok)
            ids << id;
    }
    return ids;
}
} // namespace

platform::MediaItemCollection AlarmsManager::getMediaItemCollectionFromiPodMusicString(const QString& music)
{
    platform::MediaItemCollection out;
    for (quint64 id : persistentIDsOf(music))
        if (auto item = platform::MusicLibrary::itemWithPersistentID(id))
            out.items << *item;
    return out;
}

// ------------------------------------------------------------------ matching

bool AlarmsManager::isCurrentTimeApproxEqualTo(const QTime& time, int approxSeconds)
{
    return matchesNow(time, localNow(), approxSeconds);
}

bool AlarmsManager::isTime(const QTime& a, const QTime& b, int approxSeconds)
{
    return a.isValid() && b.isValid() && approxEqual(a, b, approxSeconds);
}

bool AlarmsManager::isCurrentDateEqualTo(const QDateTime& date)
{
    return date.isValid() && date.toLocalTime().date() == localNow().date();
}

int AlarmsManager::effectiveSnoozeMins(const ManagedObjectPtr& alarm) const
{
    // "Disable" on an alarm that was snoozed anyway (shake, auto-snooze):
    // re-ring after the default snooze so the alarm is not lost.
    const int own = intOf(alarm, A::SnoozeMins);
    if (own > 0)
        return own;
    const int fallback = defaultAlarmSettings_ ? intOf(defaultAlarmSettings_, A::SnoozeMins) : -1;
    return fallback > 0 ? fallback : kFallbackSnoozeMins;
}

// ------------------------------------------------------------------ ring check

void AlarmsManager::reportUnreadableTime(const ManagedObjectPtr& alarm)
{
    const int alarmID = intOf(alarm, A::ID);
    if (unreadableTimeReported_.contains(alarmID))
        return;
    unreadableTimeReported_.insert(alarmID);
    platform::consoleLog(QStringLiteral("Alarm %1 (\"%2\") has no readable time; it does not ring until it is set again")
                             .arg(alarmID)
                             .arg(platform::logExcerpt(stringOf(alarm, A::Name))));
}

void AlarmsManager::timerAlarmFired() { tick(localNow()); }

QList<ManagedObjectPtr> AlarmsManager::ringCandidates(const QTime& now)
{
    if (ringIndex_.stamp != platform::ManagedObject::changeStamp() || ringIndex_.listSize != allAlarms_.size()) {
        ringIndex_.byMinute.clear();
        ringIndex_.snoozed.clear();
        for (int i = 0; i < allAlarms_.size(); ++i) {
            const ManagedObjectPtr& alarm = allAlarms_[i];
            if (!boolOf(alarm, A::IsEnabled))
                continue;
            const QTime t = timeOf(alarm);
            if (t.isValid())
                ringIndex_.byMinute[t.hour() * 60 + t.minute()] << i;
            else
                reportUnreadableTime(alarm);
            if (ringStateOf(alarm).isSnoozed())
                ringIndex_.snoozed << i;
        }
        ringIndex_.stamp = platform::ManagedObject::changeStamp();
        ringIndex_.listSize = allAlarms_.size();
    }
    QList<int> at = ringIndex_.byMinute.value(now.hour() * 60 + now.minute()) + ringIndex_.snoozed;
    std::sort(at.begin(), at.end()); // list order, as the check goes
    at.erase(std::unique(at.begin(), at.end()), at.end());
    QList<ManagedObjectPtr> out;
    for (int i : at)
        out << allAlarms_[i];
    return out;
}

void AlarmsManager::tick(const QDateTime& now)
{
    const QDateTime previousWall = lastTickWall_;
    lastTickWall_ = wallClockReading(now);
    ringMinutesPassed(previousWall, lastTickWall_, now);
    const int weekday = DateTimeFormatter::getWeekdayFromDate(now.date());
    // Only the alarms in their minute and the snoozed ones can ring now; a
    // copy, as the delegate may change the list.
    const QList<ManagedObjectPtr> alarms = ringCandidates(now.time());
    for (const ManagedObjectPtr& alarm : alarms) {
        if (!boolOf(alarm, A::IsEnabled))
            continue;
        const QTime time = timeOf(alarm);
        if (!time.isValid())
            reportUnreadableTime(alarm);
        else if (matchesNow(time, now, kRingWindowSecs)) {
            const AlarmRingState state = ringStateOf(alarm);
            const QString repeatDays = repeatDaysOf(alarm);
            // A minute already rung never rings again, whatever was saved in
            // it, nor a minute the wall clock shows a second time.
            const bool due = !state.rangAtOrAfter(cutToMinute(now), lastTickWall_.date(), now) &&
                !state.rangOnTheWallClockFrom(cutToMinute(lastTickWall_));
            if (due && repeatDays == kNeverRepeat && !state.rangSinceSet()) {
                fireAlarmAt(alarm, now, true);
                platform::consoleLog(QStringLiteral("******FIRE ALARM*******-1"));
            } else if (due && isRepeatDay(repeatDays, weekday)) {
                fireAlarmAt(alarm, now, true);
                platform::consoleLog(QStringLiteral("******FIRE ALARM*******-2"));
            }
        }
        const AlarmRingState state = ringStateOf(alarm); // after a ring just now, if any
        const std::optional<QDateTime> end = state.pendingSnoozeEnd();
        if (end && matchesNow(end->time(), now, kRingWindowSecs)) {
            platform::consoleLog(QStringLiteral("Snoozed Alarm: %1, LastRungDateTime: %2")
                                     .arg(platform::describeVariant(*end),
                                          platform::describeVariant(state.lastRung.moment().toLocalTime())));
            fireAlarmAt(alarm, now, false);
            platform::consoleLog(QStringLiteral("******FIRE ALARM*******-3"));
        }
    }
}

void AlarmsManager::ringMinutesPassed(const QDateTime& previousWall, const QDateTime& nowWall, const QDateTime& now)
{
    // Each second's check rings an alarm in the first seconds of its
    // minute. A step of the wall clock over those seconds (a resume from
    // suspend, a clock set or stepped, a zone change eastward, the hour
    // skipped when summer time starts, a main thread held up) rings it late
    // rather than never: once, on the same rules. A step back rings nothing
    // again: the rules remember what rang.
    if (!previousWall.isValid() || previousWall.msecsTo(nowWall) <= (kRingWindowSecs + 1) * 1000)
        return;
    // An alarm's minute whose ring seconds no check saw: from after the
    // previous check up to those that this one is past.
    const auto wallMinute = [](const QDate& day, const QTime& t) { return QDateTime(day, QTime(t.hour(), t.minute()), Qt::UTC); };
    const auto passed = [&](const QDate& day, const QTime& t) {
        const QDateTime minute = wallMinute(day, t);
        return previousWall < minute && minute.addSecs(kRingWindowSecs + 1) <= nowWall;
    };
    // A week back at most: every repeat day comes round in it.
    const QDate first = std::max(previousWall.date(), nowWall.date().addDays(-7));
    const QList<ManagedObjectPtr> alarms = allAlarms_; // the delegate may change the list
    for (const ManagedObjectPtr& alarm : alarms) {
        if (!boolOf(alarm, A::IsEnabled))
            continue;
        const QString repeatDays = repeatDaysOf(alarm);
        // The last day whose minute of this alarm was passed over.
        QDate day;
        const QTime time = timeOf(alarm);
        if (time.isValid()) {
            for (QDate d = nowWall.date(); !day.isValid() && d >= first; d = d.addDays(-1))
                if (passed(d, time) &&
                    (repeatDays == kNeverRepeat || isRepeatDay(repeatDays, DateTimeFormatter::getWeekdayFromDate(d))))
                    day = d;
        }
        const AlarmRingState state = ringStateOf(alarm);
        const std::optional<QDateTime> reRing = state.pendingSnoozeEnd();
        const QDateTime reRingWall = reRing ? wallClockReading(*reRing) : QDateTime();
        const bool reRingPassed = reRing && passed(reRingWall.date(), reRingWall.time());
        if (!day.isValid() && !reRingPassed)
            continue;
        const bool dayRung = day.isValid() && (state.rangAtOrAfter(platform::wallClockMoment(day, time), day, now) ||
                                               state.rangOnTheWallClockFrom(wallMinute(day, time)));
        if (day.isValid() && !dayRung && (repeatDays != kNeverRepeat || !state.rangSinceSet())) {
            fireAlarmAt(alarm, now, true);
            platform::consoleLog(QStringLiteral("******FIRE ALARM******* late: the clock passed its minute"));
        } else if (reRingPassed) {
            fireAlarmAt(alarm, now, false);
            platform::consoleLog(QStringLiteral("******FIRE ALARM******* late: the clock passed its re-ring"));
        }
    }
}

void AlarmsManager::fireAlarm(const ManagedObjectPtr& alarm, bool resetSnoozeCounter)
{
    if (alarm)
        fireAlarmAt(alarm, localNow(), resetSnoozeCounter);
}

void AlarmsManager::fireAlarm(const ManagedObjectPtr& alarm) { fireAlarm(alarm, false); }

void AlarmsManager::fireAlarmAt(const ManagedObjectPtr& alarm, const QDateTime& now, bool resetSnoozeCounter)
{
    const int alarmID = intOf(alarm, A::ID);
    // The ring is this alarm's from here on, also while the delegate stops
    // the one it takes over from.
    endRing();
    ring_.alarmID = alarmID;
    if (delegate_)
        delegate_->fireAlarmWithID(alarmID);
    AlarmRingState state = ringStateOf(alarm);
    state.rang(now, resetSnoozeCounter);
    setRingState(alarm, state);
    const int autoSnoozeSecs = intOf(alarm, A::AutoSnoozeSecs);
    if (autoSnoozeSecs > 0 && intOf(alarm, A::AutoSnoozeExecutedTimes) < intOf(alarm, A::AutoSnoozeTotalTimes)) {
        // One auto-snooze at a time: a later ring replaces an earlier one's.
        autoSnoozeAlarmID_ = alarmID;
        timerAutoSnoozeAlarm_.start(autoSnoozeSecs * 1000);
    }
    platform::NotificationCenter::defaultCenter().post(NOTIFICATION_ALARM_RINGING_STARTS, nullptr,
                                                       {{QStringLiteral("AlarmID"), alarmID}});
    playAlarmMusic(alarm);
    // Saved at once (the sound first), as a snooze is: a ring that a kill or
    // a crash ends rings again at the next start instead of counting as done.
    saveContext();
    // Behind other windows, minimised or on another workspace, the ring
    // comes to the front: after this check, since coming back from the
    // background changes snoozes.
    QTimer::singleShot(0, this, [] { platform::raiseKeyWindow(); });
}

// ------------------------------------------------------------------ sound

QString AlarmsManager::soundFileForName(const QString& sound) const
{
    if (!allAlarmSounds_.contains(sound))
        return QString();
    const QString mp3 = platform::Resources::pathForResource(sound, QStringLiteral("mp3"));
    return mp3.isEmpty() ? platform::Resources::pathForResource(sound, QStringLiteral("wav")) : mp3;
}

void AlarmsManager::playAlarmMusic(const ManagedObjectPtr& alarm)
{
    // A ring that takes over from another ends that one's songs' answers.
    disconnectMusic();
    timerVibrate_.stop();
    if (boolOf(alarm, A::ShouldVibrate))
        timerVibrate_.start();
    timerAlarmSoundFadeIn_.stop();

    const int alarmID = intOf(alarm, A::ID);
    const QString alarmName = stringOf(alarm, A::Name);
    int soundType = intOf(alarm, A::SelectedSoundType);
    QString appSound = stringOf(alarm, A::Sound);
    if (soundType == 2) {
        // What rings in place of songs that cannot be found or played.
        if (!allAlarmSounds_.contains(appSound))
            appSound = QStringLiteral("Classic");
        // The ring never waits for the music folder: until its first scan
        // is done, the alarm rings with an app sound.
        const std::optional<QList<platform::MediaItem>> songs =
            platform::MusicLibrary::indexedItemsWithPersistentIDs(persistentIDsOf(stringOf(alarm, A::Music)));
        localMediaItemCollection_ = platform::MediaItemCollection{songs.value_or(QList<platform::MediaItem>())};
        if (localMediaItemCollection_.isEmpty()) {
            // None of the songs is in the library any more: wake the user
            // with an app sound rather than with silence.
            platform::consoleLog(songs ? QStringLiteral("None of the alarm's songs was found; playing an app sound instead")
                                       : QStringLiteral("The music library is still being indexed; playing an app sound instead "
                                                        "of the alarm's songs"));
            soundType = 1;
        } else {
            platform::MusicPlayer& music = musicPlayerController();
            music.setQueueWithItemCollection(localMediaItemCollection_);
            music.setRepeatMode(platform::MusicPlayer::RepeatMode::All);
            music.setShuffleMode(boolOf(alarm, A::ShuffleiPodMusic) ? platform::MusicPlayer::ShuffleMode::Songs
                                                                  : platform::MusicPlayer::ShuffleMode::Off);
            musicFailed_ = connect(&music, &platform::MusicPlayer::playbackFailed, this,
                                   [this, alarmID, alarmName](const QString& reason) { showSilentRing(alarmID, alarmName, reason); });
            musicHeard_ = connect(&music, &platform::MusicPlayer::heard, this, [this, alarmID] { hideSilentRing(alarmID); });
            // Each song that failed is logged by the player.
            noPlayableSong_ = connect(&music, &platform::MusicPlayer::noPlayableSong, this, [this, alarmID, alarmName, appSound] {
                platform::consoleLog(QStringLiteral("None of the alarm's songs can be played; playing an app sound instead"));
                playAppSound(alarmID, alarmName, appSound);
            });
            music.play();
        }
    }
    if (soundType != 0 && soundType != 1 && soundType != 2) {
        // A damaged record: ring it with an app sound rather than with silence.
        platform::consoleLog(QStringLiteral("Unknown sound type %1; playing an app sound instead").arg(soundType));
        soundType = 1;
    }
    if (soundType == 1)
        playAppSound(alarmID, alarmName, appSound);

    if (soundType == 0)
        return;
    const float volume = volumeOf(alarm, defaultAlarmSettings_);
    const int fadeInMins = intOf(alarm, A::SoundFadeInMins);
    if (fadeInMins > 0 && volume > 0.1f) {
        alarmSoundFadeInMinsIncrement_ = float((double(volume) - 0.1) / (double(fadeInMins) * 60.0));
        fadeInTarget_ = volume;
        musicPlayerController().setVolume(0.1f);
        timerAlarmSoundFadeIn_.start();
        return;
    }
    musicPlayerController().setVolume(volume);
}

void AlarmsManager::playAppSound(int alarmID, const QString& alarmName, const QString& sound)
{
    if (avAudioPlayer_ && avAudioPlayer_->isPlaying())
        avAudioPlayer_->stop();
    QString file = soundFileForName(sound);
    if (file.isEmpty()) {
        // Only the app's own sounds are ever opened; anything else stored
        // here wakes the user with the first of them.
        platform::consoleLog(QStringLiteral("Alarm sound \"%1\" is not one of the app's sounds; playing \"Classic\" instead").arg(sound));
        file = soundFileForName(QStringLiteral("Classic"));
    }
    if (file.isEmpty()) {
        showSilentRing(alarmID, alarmName, QStringLiteral("its sound file is missing"));
        return;
    }
    avAudioPlayer_ = std::make_unique<platform::AudioPlayer>(file);
    avAudioPlayer_->setNumberOfLoops(-1);
    avAudioPlayer_->prepareToPlay();
    avAudioPlayer_->play();
    connect(avAudioPlayer_.get(), &platform::AudioPlayer::playbackFailed, this,
            [this, alarmID, alarmName](const QString& reason) { showSilentRing(alarmID, alarmName, reason); });
    connect(avAudioPlayer_.get(), &platform::AudioPlayer::heard, this, [this, alarmID] { hideSilentRing(alarmID); });
}

void AlarmsManager::disconnectMusic()
{
    disconnect(musicFailed_);
    disconnect(musicHeard_);
    disconnect(noPlayableSong_);
}

void AlarmsManager::showSilentRing(int alarmID, const QString& alarmName, const QString& reason)
{
    if (ring_.alarmID != alarmID)
        return; // that ring is over
    // The overlay shows the ring, but someone across the room hears nothing:
    // say so where the desktop shows its notices, and where it shows none
    // (a bare window manager, VNC, a framebuffer), on the ringing screen.
    closeSilentNotice();
    const QString body = platform::DesktopNotifier::silentRingText(alarmName, reason);
    const auto unseen = [this, alarmID, body] {
        if (ring_.alarmID != alarmID)
            return;
        ring_.silentNotice = 0;
        platform::consoleLog(body);
        platform::NotificationCenter::defaultCenter().post(NOTIFICATION_ALARM_RINGING_UNHEARD, nullptr,
                                                           {{QStringLiteral("AlarmID"), alarmID}, {QStringLiteral("Text"), body}});
    };
    ring_.silentNotice = platform::DesktopNotifier::shared().showUpdatable(
        platform::Config::value(QStringLiteral("display_name"), QString()), body, QString(), QString(), unseen);
    if (!ring_.silentNotice)
        unseen();
}

void AlarmsManager::hideSilentRing(int alarmID)
{
    if (ring_.alarmID != alarmID)
        return;
    closeSilentNotice();
    platform::NotificationCenter::defaultCenter().post(NOTIFICATION_ALARM_RINGING_HEARD, nullptr,
                                                       {{QStringLiteral("AlarmID"), alarmID}});
}

void AlarmsManager::closeSilentNotice()
{
    if (ring_.silentNotice)
        platform::DesktopNotifier::shared().close(ring_.silentNotice);
    ring_.silentNotice = 0;
}

void AlarmsManager::endRing()
{
    closeSilentNotice();
    if (ring_.alarmID != -1) {
        // The alarm's own notification, shown on the desktop while the app
        // was away, is answered by this ring: it goes with it.
        platform::Application::shared().localNotifications().removeDeliveredNotifications(
            [alarmID = ring_.alarmID](const platform::LocalNotification& n) {
                return n.userInfo.contains(kNotificationAlarmIDKey) && n.userInfo.value(kNotificationAlarmIDKey).toInt() == alarmID;
            });
    }
    ring_ = {};
}

void AlarmsManager::timerAlarmSoundFadeIn_Fired()
{
    platform::MusicPlayer& music = musicPlayerController();
    music.setVolume(music.volume() + alarmSoundFadeInMinsIncrement_);
    // Float steps may land a hair under the target on the last step.
    if (music.volume() >= fadeInTarget_ - 1e-4f) {
        music.setVolume(fadeInTarget_);
        timerAlarmSoundFadeIn_.stop();
    }
    platform::consoleLog(QStringLiteral("timerAlarmSoundFadeIn FIREDDDDDDDDDD"));
}

void AlarmsManager::timerVibrate_Fired() { platform::SystemSound::play(platform::SystemSound::Vibrate); }

void AlarmsManager::timerAutoSnoozeAlarm_Fired()
{
    timerAutoSnoozeAlarm_.stop();
    autoSnoozeAlarmID_ = -1;
    platform::NotificationCenter::defaultCenter().post(NOTIFICATION_AUTO_SNOOZE_ALARM_FIRED);
}

void AlarmsManager::stopAllSound()
{
    // The music player is shared with the song previews.
    disconnectMusic();
    timerVibrate_.stop();
    timerAlarmSoundFadeIn_.stop();
    if (avAudioPlayer_ && avAudioPlayer_->isPlaying())
        avAudioPlayer_->stop();
    platform::MusicPlayer& music = musicPlayerController();
    if (music.playbackState() != platform::MusicPlayer::PlaybackState::Stopped)
        music.stop();
}

void AlarmsManager::stopAlarmMusic(const ManagedObjectPtr& alarm)
{
    // Whatever rings stops, whichever kind of sound the alarm has now: it
    // may have been edited while ringing.
    stopAllSound();
    // Stopping the alarm a new ring takes over from leaves the new ring going.
    if (alarm && intOf(alarm, A::ID) == ring_.alarmID)
        endRing();
}

// ------------------------------------------------------------------ end of ringing

ManagedObjectPtr AlarmsManager::snoozeRingingAlarm(int alarmID)
{
    const ManagedObjectPtr alarm = getAlarmWithID(alarmID);
    if (!alarm)
        return nullptr;
    stopAlarmMusic(alarm);
    AlarmRingState state = ringStateOf(alarm);
    state.snoozedUntil(cutToMinute(localNow()).addSecs(qint64(effectiveSnoozeMins(alarm)) * 60));
    setRingState(alarm, state);
    return alarm;
}

void AlarmsManager::snoozeAlarmWithID(int alarmID)
{
    const ManagedObjectPtr alarm = snoozeRingingAlarm(alarmID);
    if (!alarm)
        return;
    // A manual snooze ends automatic snoozing for this run.
    timerAutoSnoozeAlarm_.stop();
    autoSnoozeAlarmID_ = -1;
    alarm->setValue(A::AutoSnoozeExecutedTimes, intOf(alarm, A::AutoSnoozeTotalTimes));
    // Saved at once: a crash or a kill before the next save would lose the
    // re-ring.
    saveContext();
    postRingingEnded(alarmID);
}

void AlarmsManager::autoSnoozeAlarmWithID(int alarmID)
{
    if (const ManagedObjectPtr alarm = snoozeRingingAlarm(alarmID)) {
        alarm->setValue(A::AutoSnoozeExecutedTimes, qint64(intOf(alarm, A::AutoSnoozeExecutedTimes)) + 1);
        saveContext();
        postRingingEnded(alarmID);
    }
}

void AlarmsManager::stopAlarmWithID(int alarmID)
{
    const ManagedObjectPtr alarm = getAlarmWithID(alarmID);
    if (!alarm)
        return;
    stopAlarmMusic(alarm);
    AlarmRingState state = ringStateOf(alarm);
    state.stopped();
    setRingState(alarm, state);
    timerAutoSnoozeAlarm_.stop();
    autoSnoozeAlarmID_ = -1;
    alarm->setValue(A::AutoSnoozeExecutedTimes, 0);
    if (repeatDaysOf(alarm) == kNeverRepeat)
        alarm->setValue(A::IsEnabled, false);
    saveContext();
    postRingingEnded(alarmID);
}

void AlarmsManager::postRingingEnded(int alarmID)
{
    platform::NotificationCenter::defaultCenter().post(NOTIFICATION_ALARM_RINGING_ENDED, nullptr,
                                                       {{QStringLiteral("AlarmID"), alarmID}});
}

void AlarmsManager::resetSnoozeOfAllAlarms()
{
    droppedSnoozes_.clear();
    const QDateTime now = localNow();
    for (const ManagedObjectPtr& alarm : allAlarms_) {
        AlarmRingState state = ringStateOf(alarm);
        if (boolOf(alarm, A::IsEnabled) && state.isSnoozed() && state.snoozeEnd > now)
            droppedSnoozes_ << DroppedSnooze{alarm, state};
        // A ring still going on keeps its start, for a kill while minimised.
        state.dropSnooze();
        setRingState(alarm, state);
    }
}

bool AlarmsManager::restoreDroppedSnooze(const DroppedSnooze& d)
{
    const ManagedObjectPtr& alarm = d.alarm;
    if (!allAlarms_.contains(alarm) || !boolOf(alarm, A::IsEnabled))
        return false;
    const AlarmRingState stands = ringStateOf(alarm);
    if (stands.phase != AlarmRingState::Phase::Idle || stands.lastRung != d.state.lastRung || stands.setAt != d.state.setAt)
        return false;
    setRingState(alarm, d.state);
    return true;
}

void AlarmsManager::bringBackDroppedSnoozes(bool evenThoseAhead)
{
    const QDateTime now = localNow();
    QList<DroppedSnooze> left;
    for (const DroppedSnooze& d : std::exchange(droppedSnoozes_, {})) {
        const bool due = d.state.snoozeEnd <= now;
        if (!due && !evenThoseAhead) {
            left << d;
            continue;
        }
        if (restoreDroppedSnooze(d) && due)
            fireAlarm(d.alarm);
    }
    droppedSnoozes_ = left;
}

void AlarmsManager::keepDroppedSnoozesStillAhead()
{
    const QDateTime now = localNow();
    for (const DroppedSnooze& d : std::exchange(droppedSnoozes_, {}))
        if (d.state.snoozeEnd > now)
            restoreDroppedSnooze(d);
}

AlarmRingState AlarmsManager::ringStateOf(const ManagedObjectPtr& alarm) const
{
    return AlarmRingState::of(alarm, effectiveSnoozeMins(alarm));
}

void AlarmsManager::setRingState(const ManagedObjectPtr& alarm, const AlarmRingState& state) const
{
    state.writeTo(alarm, effectiveSnoozeMins(alarm));
}

QList<AlarmFireDate> AlarmsManager::pendingSnoozeReRings() const
{
    const QDateTime now = localNow();
    QList<AlarmFireDate> out;
    for (const ManagedObjectPtr& alarm : allAlarms_) {
        const std::optional<QDateTime> reRing = ringStateOf(alarm).pendingSnoozeEnd();
        if (boolOf(alarm, A::IsEnabled) && reRing && *reRing > now)
            out << AlarmFireDate{alarm, *reRing};
    }
    return out;
}

namespace {
QDateTime& takeOverMoment()
{
    static QDateTime moment;
    return moment;
}
} // namespace

void AlarmsManager::setTakeOverMoment(const QDateTime& moment) { takeOverMoment() = moment; }

void AlarmsManager::turnOffNonRepeatingAlarmsThatRungOffline()
{
    // Away is until the process took the alarms over, not until this check:
    // what came due during the launch is for the first check to ring.
    const QDateTime tookOver = std::exchange(takeOverMoment(), QDateTime());
    const QDateTime now = tookOver.isValid() ? std::min(tookOver.toLocalTime(), localNow()) : localNow();
    if (tookOver.isValid())
        lastTickWall_ = wallClockReading(now);
    const QTime T = wholeSeconds(now.time());
    const QDate N = now.date();
    const QList<platform::LocalNotification> scheduled =
        platform::Application::shared().localNotifications().scheduledLocalNotifications();
    // What the notifier rang first: that ends snoozes and one-time alarms.
    bool changed = noteRingsDelivered(platform::Application::shared().localNotifications().deliveredLocalNotifications());
    changed |= keepHandedOverReRings(scheduled, now);
    platform::LocalZone local;
    interruptedRings_.clear();
    undeliveredRings_ = undeliveredRings(scheduled, now);
    for (const ManagedObjectPtr& alarm : allAlarms_) {
        if (!boolOf(alarm, A::IsEnabled))
            continue;
        AlarmRingState state = ringStateOf(alarm);
        if (state.isRinging()) {
            const QDateTime since = state.since;
            // It rang when the app ended (a kill, a crash, a power cut), and
            // nobody stopped or snoozed it: as a snooze that is due, it rings
            // again once the app is up (resumeInterruptedRings).
            if (std::abs(since.secsTo(now)) <= kInterruptedRingResumeSecs) {
                interruptedRings_ << alarm;
                continue;
            }
            platform::consoleLog(QStringLiteral("Alarm %1 (\"%2\") was still ringing when the app ended; it began at %3, too long "
                                                "ago to ring again")
                                     .arg(intOf(alarm, A::ID))
                                     .arg(platform::logExcerpt(stringOf(alarm, A::Name)), platform::describeVariant(since.toLocalTime())));
            state.stopped();
            setRingState(alarm, state);
            changed = true;
        }
        // Nobody rang it while the app was away: it rings once the app is
        // up, and is judged then as any ring.
        if (std::any_of(undeliveredRings_.cbegin(), undeliveredRings_.cend(), [&](const AlarmFireDate& u) { return u.alarm == alarm; }))
            continue;
        if (state.isSnoozed()) {
            // A snooze whose re-ring is still ahead keeps its alarm: the ring
            // check brings it back. One that passed while the app was closed
            // is over.
            if (state.snoozeEnd > now)
                continue;
            state.stopped();
            setRingState(alarm, state);
            changed = true;
        }
        if (repeatDaysOf(alarm) != kNeverRepeat)
            continue;
        const QDateTime saved = state.setAt.isValid() ? local.reading(state.setAt) : QDateTime();
        if (!saved.isValid())
            continue; // no way to tell when it was due
        const QDate savedDay = saved.date();
        const QTime alarmTime = timeOf(alarm);
        if (!alarmTime.isValid())
            continue; // it never rang
        const QTime savedTime = wholeSeconds(saved.time());
        // The alarm was due on its save day when its time was still ahead
        // then, otherwise on the next day. It is over once that moment passed,
        // however many days ago.
        const QDate due = alarmTime > savedTime ? savedDay : savedDay.addDays(1);
        if (N > due || (N == due && T > alarmTime)) {
            alarm->setValue(A::IsEnabled, false);
            changed = true;
            platform::consoleLog(QStringLiteral("Alarm %1 (\"%2\") was due at %3, while the app was not running; it is turned off")
                                     .arg(intOf(alarm, A::ID))
                                     .arg(platform::logExcerpt(stringOf(alarm, A::Name)),
                                          platform::describeVariant(local.moment(due, alarmTime))));
        }
    }
    if (changed)
        saveContext();
}

AlarmsManager::ListedSnooze AlarmsManager::listedSnooze(const platform::LocalNotification& reRing, const ManagedObjectPtr& alarm,
                                                       const QDateTime& reRingAt) const
{
    const AlarmRingState state = ringStateOf(alarm);
    const QDateTime began = reRing.userInfo.value(kNotificationRingBeganKey).toDateTime();
    if (began.isValid() && began <= reRingAt) {
        const QDateTime b = began.toLocalTime();
        return {b, state.lastRung.isValid() && cutToMinute(state.lastRung.moment()) > cutToMinute(b),
                state.setAt.isValid() && state.setAt > b};
    }
    // A list of an earlier version: it says when the snooze was made by its
    // mark, which a longer snooze moved back, before the ring it snoozed;
    // those versions wrote LastSaveDateTime at every save, and cleared
    // LastRungDateTime only at a save that set the alarm anew. So a ring
    // the store keeps from before the re-ring is the one snoozed, or one
    // before it, and a save then ended nothing.
    QDateTime snoozed = reRing.userInfo.value(kNotificationSnoozedAtKey).toDateTime();
    if (!snoozed.isValid() || snoozed > reRingAt)
        snoozed = reRingAt.addSecs(-qint64(effectiveSnoozeMins(alarm)) * 60);
    snoozed = snoozed.toLocalTime();
    if (state.lastRung.isValid())
        return {std::max(state.lastRung.moment(), snoozed).toLocalTime(), state.rangAtOrAfter(cutToMinute(reRingAt)), false};
    return {snoozed, false, state.setAt.isValid() && state.setAt > snoozed};
}

bool AlarmsManager::ringsAsListed(const platform::LocalNotification& n, const ManagedObjectPtr& alarm,
                                  const platform::WallReading& due) const
{
    if (n.userInfo.value(kNotificationSnoozeReRingKey).toBool())
        return !listedSnooze(n, alarm, due.moment()).setAnewSince;
    const QTime time = timeOf(alarm);
    const QString repeatDays = repeatDaysOf(alarm);
    const QDateTime shown = due.shown();
    return time.isValid() && time.hour() == shown.time().hour() && time.minute() == shown.time().minute() &&
        (repeatDays == kNeverRepeat || isRepeatDay(repeatDays, DateTimeFormatter::getWeekdayFromDate(shown.date())));
}

ManagedObjectPtr AlarmsManager::unrungAlarmOf(const platform::LocalNotification& n, const platform::WallReading& due) const
{
    if (!n.userInfo.contains(kNotificationAlarmIDKey))
        return {};
    const ManagedObjectPtr alarm = getAlarmWithID(n.userInfo.value(kNotificationAlarmIDKey).toInt());
    if (!alarm || !boolOf(alarm, A::IsEnabled))
        return {};
    const QDateTime now = platform::Clock::shared().now();
    if (ringStateOf(alarm).rangAtOrAfter(due.moment(), due.shown().date(), now) || !ringsAsListed(n, alarm, due))
        return {};
    return alarm;
}

namespace {
// A listed notification's fire date on the wall clock of the zone the list
// keeps it in. The notifier moves what it holds along with the machine's
// zone before it delivers (LocalNotificationStore), so a delivered one's is
// the clock it rang on, whatever the zone is now; where that zone cannot be
// read, the launch's.
platform::WallReading fireOnItsWallClock(const platform::LocalNotification& n, platform::LocalZone& here)
{
    const QByteArray id = n.timeZoneId.toUtf8();
    if (!id.isEmpty() && id != here.id())
        if (const QTimeZone zone(id); zone.isValid())
            return platform::WallReading(n.fireDate, zone.offsetFromUtc(n.fireDate));
    return here.wallReading(n.fireDate);
}
} // namespace

bool AlarmsManager::noteRingsDelivered(const QList<platform::LocalNotification>& delivered)
{
    bool changed = false;
    platform::LocalZone zone;
    for (const platform::LocalNotification& n : delivered) {
        const platform::WallReading due = fireOnItsWallClock(n, zone);
        const ManagedObjectPtr alarm = unrungAlarmOf(n, due);
        if (!alarm)
            continue;
        // It rang then, after whatever snooze the store holds: the ring
        // check does not ring it again, that snooze is spent, and a one-time
        // alarm is over, as its stop would have it.
        AlarmRingState state = ringStateOf(alarm);
        state.rangElsewhere(due);
        setRingState(alarm, state);
        const bool over = !n.userInfo.value(kNotificationSnoozeReRingKey).toBool() && repeatDaysOf(alarm) == kNeverRepeat;
        if (over)
            alarm->setValue(A::IsEnabled, false);
        changed = true;
        platform::consoleLog(QStringLiteral("Alarm %1 (\"%2\") rang at %3 while the app was away%4")
                                 .arg(intOf(alarm, A::ID))
                                 .arg(platform::logExcerpt(stringOf(alarm, A::Name)), due.toString(),
                                      over ? QStringLiteral("; it is over") : QString()));
    }
    return changed;
}

QList<AlarmFireDate> AlarmsManager::undeliveredRings(const QList<platform::LocalNotification>& scheduled, const QDateTime& now)
{
    QList<AlarmFireDate> out;
    platform::LocalZone zone;
    const QDateTime nowUtc = now.toUTC();
    for (const platform::LocalNotification& n : scheduled) {
        if (n.fireDate > nowUtc)
            continue;
        const QDateTime due = zone.local(n.fireDate);
        const ManagedObjectPtr alarm = unrungAlarmOf(n, fireOnItsWallClock(n, zone));
        if (!alarm)
            continue; // it rang, in the app; or the list is older than an edit
        const auto same = std::find_if(out.begin(), out.end(), [&](const AlarmFireDate& u) { return u.alarm == alarm; });
        if (same != out.end()) {
            same->date = std::max(same->date, due);
            continue;
        }
        if (due.secsTo(now) > kInterruptedRingResumeSecs) {
            platform::consoleLog(QStringLiteral("Alarm %1 (\"%2\") was due at %3 while the app was away, and nothing rang it; too "
                                                "long ago to ring now")
                                     .arg(intOf(alarm, A::ID))
                                     .arg(platform::logExcerpt(stringOf(alarm, A::Name)), platform::describeVariant(due)));
            continue;
        }
        out << AlarmFireDate{alarm, due};
    }
    return out;
}

bool AlarmsManager::keepHandedOverReRings(const QList<platform::LocalNotification>& scheduled, const QDateTime& now)
{
    bool changed = false;
    platform::LocalZone zone;
    for (const platform::LocalNotification& n : scheduled) {
        if (!n.userInfo.value(kNotificationSnoozeReRingKey).toBool())
            continue;
        // One that passed while the app was away is over, as a stored one is.
        const QDateTime reRing = zone.local(n.fireDate);
        if (reRing <= now)
            continue;
        const int alarmID = n.userInfo.value(kNotificationAlarmIDKey).toInt();
        const ManagedObjectPtr alarm = getAlarmWithID(alarmID);
        AlarmRingState state = alarm ? ringStateOf(alarm) : AlarmRingState();
        const std::optional<QDateTime> stored = state.pendingSnoozeEnd();
        if (stored && *stored >= reRing)
            continue; // the store kept this snooze, or a later one
        const QString at = platform::describeVariant(reRing);
        if (!alarm || !boolOf(alarm, A::IsEnabled)) {
            platform::consoleLog(QStringLiteral("The re-ring at %1 handed over for alarm %2 is dropped: the alarm is deleted or off")
                                     .arg(at)
                                     .arg(alarmID));
            continue;
        }
        // The snooze as the list tells it. A later ring, or the alarm set
        // anew since, ended that snooze; an edit that kept it did not.
        const ListedSnooze listed = listedSnooze(n, alarm, reRing);
        const QDateTime& ringBegan = listed.ringBegan;
        const QString name = platform::logExcerpt(stringOf(alarm, A::Name));
        if (listed.rangSince || listed.setAnewSince) {
            platform::consoleLog(QStringLiteral("The re-ring at %1 handed over for alarm %2 (\"%3\") is dropped: the alarm rang or was "
                                                "changed since")
                                     .arg(at)
                                     .arg(alarmID)
                                     .arg(name));
            continue;
        }
        // It rang before it was snoozed, also when the store lost that ring:
        // started again within the ring's minute, it does not ring afresh.
        if (!state.lastRung.isValid() || cutToMinute(state.lastRung.moment()) < cutToMinute(ringBegan))
            state.lastRung = platform::WallReading::onLocalClock(ringBegan);
        state.snoozedUntil(reRing);
        setRingState(alarm, state);
        changed = true;
        platform::consoleLog(QStringLiteral("Alarm %1 (\"%2\") was snoozed until %3, a snooze the store did not keep: it is taken "
                                            "back from the notifications handed over, and re-rings then")
                                 .arg(alarmID)
                                 .arg(name, at));
    }
    return changed;
}

void AlarmsManager::resumeInterruptedRings()
{
    const QList<ManagedObjectPtr> interrupted = interruptedRings_;
    for (const AlarmFireDate& missed : std::exchange(undeliveredRings_, {})) {
        const ManagedObjectPtr& alarm = missed.alarm;
        if (interrupted.contains(alarm) || !allAlarms_.contains(alarm) || !boolOf(alarm, A::IsEnabled) ||
            ringStateOf(alarm).rangAtOrAfter(missed.date, missed.date.date(), platform::Clock::shared().now()))
            continue;
        platform::consoleLog(QStringLiteral("Alarm %1 (\"%2\") was due at %3 while the app was away, and nothing rang it; it rings now")
                                 .arg(intOf(alarm, A::ID))
                                 .arg(platform::logExcerpt(stringOf(alarm, A::Name)), platform::describeVariant(missed.date)));
        fireAlarm(alarm, true);
    }
    for (const ManagedObjectPtr& alarm : std::exchange(interruptedRings_, {})) {
        AlarmRingState state = ringStateOf(alarm);
        if (!allAlarms_.contains(alarm) || !boolOf(alarm, A::IsEnabled) || !state.isRinging())
            continue;
        platform::consoleLog(QStringLiteral("Alarm %1 (\"%2\") was ringing when the app ended, at %3; it rings again")
                                 .arg(intOf(alarm, A::ID))
                                 .arg(platform::logExcerpt(stringOf(alarm, A::Name)),
                                      platform::describeVariant(state.lastRung.moment().toLocalTime())));
        // The same ring goes on: the hour it is given counts from its start.
        state.dropSnooze();
        setRingState(alarm, state);
        fireAlarm(alarm);
    }
}

// ------------------------------------------------------------------ next fire time

AlarmsManager::WallTime AlarmsManager::nextFireWallTime(const ManagedObjectPtr& alarm, const QDate& today,
                                                        const QTime& N, bool regular) const
{
    if (!regular) {
        // A snooze rings at its end; one whose end went by unrung, no more.
        if (const std::optional<QDateTime> end = ringStateOf(alarm).pendingSnoozeEnd()) {
            const WallTime at{end->date(), wholeSeconds(end->time())};
            if (at > WallTime{today, N})
                return at;
        }
    }
    const QTime T = timeOf(alarm);
    if (!T.isValid())
        return {QDate(), QTime()}; // its time cannot be read: never
    const QString repeatDays = repeatDaysOf(alarm);
    if (repeatDays == kNeverRepeat)
        return {T > N ? today : today.addDays(1), T};
    const int w = DateTimeFormatter::getWeekdayFromDate(today);
    for (int i = 0; i < 7; ++i) {
        if (!isRepeatDay(repeatDays, (w + i) % 7))
            continue;
        if (i == 0 && !(T > N))
            continue;
        return {today.addDays(i), T};
    }
    return {today.addDays(7), T};
}

AlarmFireDate AlarmsManager::nextFireDate(const ManagedObjectPtr& alarm, const QDateTime& now, platform::LocalZone& zone,
                                         bool regular) const
{
    const WallTime next = nextFireWallTime(alarm, now.date(), wholeSeconds(now.time()), regular);
    // Where the clock skips that time or shows it twice: the moment it
    // passes it, the first still to come.
    return {alarm, zone.moment(next.first, next.second, cutToMinute(now))};
}

AlarmFireDate AlarmsManager::getNextFireDateTimeOfAlarm(const ManagedObjectPtr& alarm) const
{
    platform::LocalZone zone;
    return nextFireDate(alarm, localNow(), zone);
}

QList<AlarmFireDate> AlarmsManager::getNextFireDateTimeOfAllAlarms() const
{
    platform::LocalZone zone;
    const QDateTime now = zone.local(localNow());
    QList<AlarmFireDate> out;
    for (const ManagedObjectPtr& alarm : allAlarms_) {
        if (!boolOf(alarm, A::IsEnabled))
            continue;
        // One whose time cannot be read has no next time.
        const AlarmFireDate next = nextFireDate(alarm, now, zone);
        if (next.date.isValid())
            out << next;
    }
    return out;
}

std::optional<QDateTime> AlarmsManager::getFireDateOfNextAlarm() const
{
    // Compared on the wall clock; only the earliest becomes a date-time, so
    // the zone is looked up once however many alarms there are.
    const QDateTime now = localNow();
    const QDate today = now.date();
    const QTime N = wholeSeconds(now.time());
    std::optional<WallTime> earliest;
    int looked = 0;
    for (const ManagedObjectPtr& alarm : allAlarms_) {
        if (!boolOf(alarm, A::IsEnabled))
            continue;
        const WallTime next = nextFireWallTime(alarm, today, N);
        if (!next.first.isValid())
            continue;
        ++looked;
        if (!earliest || next < *earliest)
            earliest = next;
    }
    if (!earliest)
        return std::nullopt;
    const QDateTime date = platform::wallClockMoment(earliest->first, earliest->second, cutToMinute(now));
    // One line for all the dates looked at, not a line each.
    platform::consoleLog(QStringLiteral("getFireDateOfNextAlarm: %1 (earliest of %2)")
                             .arg(platform::describeVariant(date))
                             .arg(looked));
    return date;
}

std::optional<QString> AlarmsManager::getStringFireDateOfNextAlarm() const
{
    const std::optional<QDateTime> next = getFireDateOfNextAlarm();
    if (!next)
        return std::nullopt;
    const bool h24 = DateTimeFormatter::uses24HourFormat();
    const bool today = next->date() == localNow().date();
    QString format = h24 ? QStringLiteral("HH:mm") : QStringLiteral("h:mm Ap");
    if (!today)
        format.prepend(QStringLiteral("ddd "));
    return QLocale().toString(*next, format);
}

QString AlarmsManager::getRemainingTimeOfAlarmToFire(const ManagedObjectPtr& alarm) const
{
    if (!boolOf(alarm, A::IsEnabled))
        return QStringLiteral("Off");
    const QDateTime now = localNow();
    platform::LocalZone zone;
    const QDateTime fire = nextFireDate(alarm, now, zone).date;
    if (!fire.isValid())
        return QStringLiteral("Off"); // its time cannot be read: it never rings
    // Whole calendar days first, then what is left in hours and minutes.
    qint64 days = now.date().daysTo(fire.date());
    if (days > 0 && now.addDays(days) > fire)
        --days;
    days = std::max<qint64>(days, 0);
    const qint64 rest = std::max<qint64>(now.addDays(days).secsTo(fire), 0);
    if (days >= 1)
        return QStringLiteral("In %1d").arg(days);
    if (rest / 3600 >= 1)
        return QStringLiteral("In %1h").arg(rest / 3600);
    return QStringLiteral("In %1m").arg((rest % 3600) / 60);
}

// ------------------------------------------------------------------ local notifications

void AlarmsManager::enableLocalNotifcationForAllAlarms()
{
    // A fresh set each time: what an earlier background entry scheduled may
    // be stale (alarms edited, disabled or deleted since).
    platform::Application::shared().cancelAllLocalNotifications();
    // Each alarm at its regular time; a pending snooze is scheduled apart.
    // The zone is looked up once for all of them.
    platform::LocalZone zone;
    const QDateTime now = zone.local(localNow());
    for (const ManagedObjectPtr& alarm : allAlarms_) {
        if (!boolOf(alarm, A::IsEnabled))
            continue;
        // One whose time cannot be read has no next time.
        const AlarmFireDate next = nextFireDate(alarm, now, zone, true);
        if (!next.date.isValid())
            continue;
        const QString repeatDays = repeatDaysOf(alarm);
        if (repeatDays == kNeverRepeat || repeatDays == QStringLiteral("1111111")) {
            enableLocalNotifcationForAlarm(alarm, next.date, repeatDays == kNeverRepeat ? 0 : 1);
            continue;
        }
        // Each of its days once a week, from the next on.
        const auto [firstDay, time] = nextFireWallTime(alarm, now.date(), wholeSeconds(now.time()), true);
        for (int i = 0; i < 7; ++i) {
            const QDate day = firstDay.addDays(i);
            if (isRepeatDay(repeatDays, DateTimeFormatter::getWeekdayFromDate(day)))
                enableLocalNotifcationForAlarm(alarm, zone.moment(day, time, now), 7);
        }
    }
}

namespace {
// A snooze's re-ring: the mark of the snooze (its end less its length) and
// when the ring began that it ended; otherwise both invalid.
struct SnoozeOfReRing {
    QDateTime mark, ringBegan;
};

void scheduleAlarmNotification(const ManagedObjectPtr& alarm, const QDateTime& date, int repeatEveryDays,
                               const SnoozeOfReRing& snooze = {})
{
    // The alarm's ID, for its ring to take the notification back.
    QVariantMap info{{kNotificationAlarmIDKey, intOf(alarm, A::ID)}};
    // A re-ring says so: the next launch takes a snooze the store lost back
    // from it (keepHandedOverReRings).
    if (snooze.mark.isValid()) {
        info.insert(kNotificationSnoozeReRingKey, true);
        info.insert(kNotificationSnoozedAtKey, snooze.mark.toUTC());
        if (snooze.ringBegan.isValid())
            info.insert(kNotificationRingBeganKey, snooze.ringBegan.toUTC());
    }
    LocalNotificationsScheduler::sharedInstance().scheduleNotificationOn(date, stringOf(alarm, A::Name), QStringLiteral("View"),
                                                                         QStringLiteral("Classic.wav"), QString(), info, repeatEveryDays);
}
} // namespace

void AlarmsManager::enableLocalNotifcationForSnoozeReRings(const QList<AlarmFireDate>& reRings)
{
    for (const AlarmFireDate& pair : reRings)
        scheduleAlarmNotification(pair.alarm, pair.date, 0,
                                  {pair.date.addSecs(-qint64(effectiveSnoozeMins(pair.alarm)) * 60),
                                   ringStateOf(pair.alarm).lastRung.moment()});
}

void AlarmsManager::enableLocalNotifcationForAlarm(const ManagedObjectPtr& alarm, const QDateTime& date, int repeatEveryDays)
{
    scheduleAlarmNotification(alarm, date, repeatEveryDays);
}
