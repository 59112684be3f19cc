#pragma once
#include "engine/AlarmRingState.h"

#include "platform/foundation/Clock.h"
#include "platform/foundation/LocalNotification.h"
#include "platform/foundation/SecondTimer.h"
#include "platform/foundation/Singleton.h"
#include "platform/media/MusicLibrary.h"
#include "platform/store/Store.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QTime>
#include <QTimer>

#include <memory>
#include <optional>
#include <utility>

namespace platform {
class AudioPlayer;
class MusicPlayer;
} // namespace platform

// Receives the alarms that start ringing. Whoever sets itself as the
// delegate clears it again before it goes away.
class AlarmsManagerDelegate {
public:
    virtual ~AlarmsManagerDelegate() = default;
    virtual void fireAlarmWithID(int /*alarmID*/) {}
};

// An alarm with the moment it rings next.
struct AlarmFireDate {
    platform::ManagedObjectPtr alarm;
    QDateTime date;
};

// The alarm engine: the alarm list and its option tables, the ring logic
// (ring timer, sound with fade-in, vibration, snooze, auto-snooze, stop),
// next fire times and the hand-off of alarms to local notifications.
// Main thread only.
class AlarmsManager : public QObject, public platform::Singleton<AlarmsManager> {
    Q_OBJECT
public:
    static AlarmsManager& sharedInstance();
    ~AlarmsManager() override;

    AlarmsManagerDelegate* delegate() const { return delegate_; }
    void setDelegate(AlarmsManagerDelegate* delegate) { delegate_ = delegate; }

    // ---- the alarm list
    void loadAlarmsFromDatabase();
    // Starts reading the alarms of the store file at storePath on a thread
    // of their own, for the next loadAlarmsFromDatabase: a launch calls it
    // before anything else is up, and takes the list in when it needs it.
    static void startReadingAlarms(const QString& storePath);
    // What a launch reads of the alarms.
    static platform::FetchRequest launchFetchRequest();
    void loadDefaultAlarmSettingsFromDatabase();
    const QList<platform::ManagedObjectPtr>& allAlarms() const { return allAlarms_; }
    platform::ManagedObjectPtr defaultAlarmSettings() const { return defaultAlarmSettings_; }
    // Writes and saves the defaults for new alarms ("Save as Default"); false
    // where the store has no record of them. An alarm whose own snooze is
    // "Disable" snoozes for the defaults' length: a snooze of it keeps its end.
    bool saveDefaultAlarmSettings(float volume, int soundFadeInMins, int snoozeMins, bool shouldVibrate, int autoSnoozeSecs,
                                  int autoSnoozeTotalTimes);

    platform::ManagedObjectPtr getAlarmWithID(int alarmID) const;
    int generateNewID();
    void addAlarm(bool enabled, const QString& alarmName, const QTime& alarmDateTime, const QString& sound,
                  const QString& repeatDays, float volume, int soundFadeInMins, int snoozeMins, bool shouldVibrate,
                  bool shuffleiPodMusic, const QString& music, int selectedSoundType, int autoSnoozeSecs,
                  int autoSnoozeTotalTimes);
    // What an update does with what the ring logic keeps in the record
    // (the snooze, the last ring).
    enum class RingState {
        Afresh, // no snooze, no ring yet
        // For a copy of the alarm taken before a ring of it (a form open
        // meanwhile): what the ring did stays, and so does when the alarm
        // was set, unless the update changes when or whether the alarm
        // rings, which sets it anew. A snooze kept keeps its end; a new
        // snooze length is for the next snooze.
        AsRung,
    };
    // An ID that names no alarm changes nothing.
    void updateAlarmWithID(int alarmID, bool enabled, const QString& alarmName, const QTime& alarmDateTime,
                           const QString& sound, const QString& repeatDays, float volume, int soundFadeInMins,
                           int snoozeMins, bool shouldVibrate, bool shuffleiPodMusic, const QString& music,
                           int selectedSoundType, int autoSnoozeSecs, int autoSnoozeTotalTimes,
                           RingState ringState = RingState::Afresh);
    void deleteAlarmWithID(int alarmID);
    // Moves the data, not the records: the store order shows the new order.
    void relocateAlarmAtIndex(int fromIndex, int toIndex);
    static void swapAlarmData(const platform::ManagedObjectPtr& a, const platform::ManagedObjectPtr& b);
    static void copyAlarmDataOf(const platform::ManagedObjectPtr& source, const platform::ManagedObjectPtr& target);

    // ---- option tables
    const QStringList& allAlarmSounds() const { return allAlarmSounds_; }
    const QList<int>& allSnoozeIntervals() const { return allSnoozeIntervals_; }
    const QList<int>& allSoundFadeInIntervals() const { return allSoundFadeInIntervals_; }
    const QList<int>& allAutoSnoozeIntervals() const { return allAutoSnoozeIntervals_; }
    const QList<int>& allAutoSnoozeTimes() const { return allAutoSnoozeTimes_; }
    const QList<int>& allAutoLockIntervals() const { return allAutoLockIntervals_; }

    // ---- option texts (exact, case-sensitive matching)
    static QString getSnoozeDescriptionFromMins(int mins);
    static int getSnoozeMinsFromDescription(const QString& text);
    static QString getAutoSnoozeDescriptionFromSecs(int secs);
    static int getAutoSnoozeSecsFromDescription(const QString& text);
    static QString getAutoSnoozeTimesDescriptionFromTimes(int times);
    static int getAutoSnoozeTimesFromDescription(const QString& text);
    static QString getAutoLockDescriptionFromMins(int mins);
    static int getAutoLockMinsFromDescription(const QString& text);
    static QString getRepeatDaysDescriptionFromCode(const QString& code);

    // ---- music strings: persistent identifiers joined by ","
    static QString getiPodMusicStringFromMediaItemCollection(const platform::MediaItemCollection& collection);
    // Identifiers no longer in the library are skipped.
    static platform::MediaItemCollection getMediaItemCollectionFromiPodMusicString(const QString& music);

    // ---- ring logic
    // The 1-second ring check; reads the clock once.
    void timerAlarmFired();
    void tick(const QDateTime& now); // the same at a given moment
    void fireAlarm(const platform::ManagedObjectPtr& alarm, bool resetSnoozeCounter);
    void fireAlarm(const platform::ManagedObjectPtr& alarm);
    // Ring operations on an ID that names no alarm do nothing.
    void snoozeAlarmWithID(int alarmID);
    void autoSnoozeAlarmWithID(int alarmID);
    void stopAlarmWithID(int alarmID);
    // Drops every snooze. Those whose re-ring is still to come are kept
    // aside for bringBackDroppedSnoozes: the process may run on (minimised)
    // and be there when they are due.
    void resetSnoozeOfAllAlarms();
    // The snoozes the last reset dropped come back: each whose re-ring is
    // due by now rings at once; with evenThoseAhead, the others wait for
    // their re-ring again. Alarms rung, snoozed, switched off or deleted
    // since keep theirs dropped.
    void bringBackDroppedSnoozes(bool evenThoseAhead);
    // Ending in the background: the dropped snoozes still ahead hold again,
    // without ringing, so the store keeps them for the next launch.
    void keepDroppedSnoozesStillAhead();
    // The moment this process took the alarms over, its start, for the next
    // launch check: what came due before it rang (or was missed) while the
    // app was away; what came due since is rung by the first check, which
    // takes that moment as its earlier reading, unless a notifier says it
    // rang it meanwhile.
    static void setTakeOverMoment(const QDateTime& moment);
    // Also drops snoozes whose re-ring passed while the app was not running,
    // and keeps a one-time alarm whose re-ring is still ahead. A ring that
    // was going on when the app ended, neither stopped nor snoozed, is kept
    // for resumeInterruptedRings when it started within the hour; an older
    // one is logged and judged by the rule. A snooze's re-ring still ahead
    // in the scheduled notifications (the list the app handed over as it
    // closed) is kept when the store lost that snooze (keepHandedOverReRings).
    // A notification of that list that came due before the take-over and is
    // still on it was delivered by nobody (the notifier takes what it
    // delivers off the list): its alarm is kept for resumeInterruptedRings
    // too, when it came due within the hour. One that was delivered (the
    // notifier's record) counts as rung then.
    void turnOffNonRepeatingAlarmsThatRungOffline();
    // Rings again, at once, what the launch check found interrupted or not
    // delivered; called once the faces are up.
    void resumeInterruptedRings();
    // Snoozed enabled alarms with the moment of their re-ring, when still ahead.
    QList<AlarmFireDate> pendingSnoozeReRings() const;
    void playAlarmMusic(const platform::ManagedObjectPtr& alarm);
    void stopAlarmMusic(const platform::ManagedObjectPtr& alarm);

    // Matching tests against the clock.
    static bool isCurrentTimeApproxEqualTo(const QTime& time, int approxSeconds);
    static bool isTime(const QTime& a, const QTime& b, int approxSeconds); // same hour and minute, seconds within
    static bool isCurrentDateEqualTo(const QDateTime& date);              // absent: never today

    // Timer bodies (public so tests can step them).
    void timerVibrate_Fired();
    void timerAlarmSoundFadeIn_Fired();
    void timerAutoSnoozeAlarm_Fired();

    // Tells the person that an alarm rings but its sound cannot be heard:
    // through a desktop notification, or, where the desktop shows none, on
    // the ringing screen (NOTIFICATION_ALARM_RINGING_UNHEARD). The
    // notification goes when its sound is heard after all
    // (NOTIFICATION_ALARM_RINGING_HEARD), or when that ring ends (stopped,
    // snoozed, replaced by another ring, or its alarm deleted).
    void showSilentRing(int alarmID, const QString& alarmName, const QString& reason);
    // The alarm whose ring is going on, or -1: from its start (before the
    // delegate hears of it) to its stop, snooze or replacement.
    int ringingAlarmID() const { return ring_.alarmID; }

    // The minutes a snooze lasts: the alarm's own, else the defaults', else 10.
    int effectiveSnoozeMins(const platform::ManagedObjectPtr& alarm) const;
    // Where the alarm stands in its rings, read from its record, and written
    // back: the only reading and writing of what the ring logic keeps there.
    AlarmRingState ringStateOf(const platform::ManagedObjectPtr& alarm) const;
    void setRingState(const platform::ManagedObjectPtr& alarm, const AlarmRingState& state) const;

    // Ring state, for the faces and tests.
    platform::SecondTimer* timerAlarm() { return &timerAlarm_; }
    bool isVibrating() const { return timerVibrate_.isActive(); }
    bool isFadingIn() const { return timerAlarmSoundFadeIn_.isActive(); }
    float fadeInTargetVolume() const { return fadeInTarget_; }
    float alarmSoundFadeInMinsIncrement() const { return alarmSoundFadeInMinsIncrement_; }
    bool isAutoSnoozeScheduled() const { return timerAutoSnoozeAlarm_.isActive(); }
    int autoSnoozeScheduledAlarmID() const { return autoSnoozeAlarmID_; }
    platform::AudioPlayer* avAudioPlayer() const { return avAudioPlayer_.get(); }
    platform::MusicPlayer& musicPlayerController() const;
    const platform::MediaItemCollection& localMediaItemCollection() const { return localMediaItemCollection_; }
    // The sound file an app sound name plays, or empty for names outside the table.
    QString soundFileForName(const QString& sound) const;

    // ---- next fire time and remaining-time texts
    AlarmFireDate getNextFireDateTimeOfAlarm(const platform::ManagedObjectPtr& alarm) const;
    QList<AlarmFireDate> getNextFireDateTimeOfAllAlarms() const; // enabled alarms, list order
    std::optional<QDateTime> getFireDateOfNextAlarm() const;
    std::optional<QString> getStringFireDateOfNextAlarm() const;
    QString getRemainingTimeOfAlarmToFire(const platform::ManagedObjectPtr& alarm) const;

    // ---- local notifications
    // Replaces the scheduled notifications with those of the enabled alarms
    // at their regular times (a snooze does not move them): a one-time
    // alarm's next, a repeating one's on each of its days, again each day
    // or week, so that they ring for as long as the app stays away.
    void enableLocalNotifcationForAllAlarms();
    // Adds one notification per re-ring (see pendingSnoozeReRings).
    void enableLocalNotifcationForSnoozeReRings(const QList<AlarmFireDate>& reRings);
    // repeatEveryDays: again every that many days at that time (0: once).
    void enableLocalNotifcationForAlarm(const platform::ManagedObjectPtr& alarm, const QDateTime& date, int repeatEveryDays = 0);

private:
    AlarmsManager();
    void fireAlarmAt(const platform::ManagedObjectPtr& alarm, const QDateTime& now, bool resetSnoozeCounter);
    void stopAllSound();
    // Plays an app sound (or "Classic" for a name outside the table) in a loop.
    void playAppSound(int alarmID, const QString& alarmName, const QString& sound);
    void disconnectMusic();
    // The ring going on is over: what was shown of it on the desktop goes.
    void endRing();
    void closeSilentNotice();
    void hideSilentRing(int alarmID); // its sound is heard after all
    platform::ManagedObjectPtr snoozeRingingAlarm(int alarmID); // stops it, counts the snooze
    static void postRingingEnded(int alarmID);
    // regular: the alarm's own time, as if it were not snoozed.
    AlarmFireDate nextFireDate(const platform::ManagedObjectPtr& alarm, const QDateTime& now, platform::LocalZone& zone,
                               bool regular = false) const;
    using WallTime = std::pair<QDate, QTime>; // a day and a time of day on the wall clock
    WallTime nextFireWallTime(const platform::ManagedObjectPtr& alarm, const QDate& today, const QTime& now,
                              bool regular = false) const;
    // Rings, late, what a step of the wall clock since the previous check
    // passed over (the walls: both checks' readings, see tick).
    void ringMinutesPassed(const QDateTime& previousWall, const QDateTime& nowWall, const QDateTime& now);
    // The alarms the ring check looks at this second, in list order.
    QList<platform::ManagedObjectPtr> ringCandidates(const QTime& now);
    void saveContext();
    // Brings back, from the scheduled notifications, the snoozes whose
    // re-ring is still ahead of now that the store does not hold (a save
    // that failed, a kill while minimised), unless the alarm rang, was
    // changed or switched off since. True when one came back.
    bool keepHandedOverReRings(const QList<platform::LocalNotification>& scheduled, const QDateTime& now);
    // The scheduled notification is of what the alarm still says (a list
    // may be older than an edit made in front after a minimise); due: its
    // fire date on its wall clock.
    bool ringsAsListed(const platform::LocalNotification& n, const platform::ManagedObjectPtr& alarm,
                       const platform::WallReading& due) const;
    // The enabled alarm a listed ring due then is of, unless it rang since
    // or no longer rings as listed; else null.
    platform::ManagedObjectPtr unrungAlarmOf(const platform::LocalNotification& n, const platform::WallReading& due) const;
    // The alarms of notifications delivered while the app was away rang
    // then. True when one changed.
    bool noteRingsDelivered(const QList<platform::LocalNotification>& delivered);
    // The alarms of the scheduled notifications due by now that nobody
    // delivered, with when each was due: those of the last hour that still
    // ring then and did not ring since.
    QList<AlarmFireDate> undeliveredRings(const QList<platform::LocalNotification>& scheduled, const QDateTime& now);
    // The snooze a scheduled re-ring tells of: when the ring began that it
    // ended, and whether a later ring, or a save that set the alarm anew,
    // has ended it since.
    struct ListedSnooze {
        QDateTime ringBegan;
        bool rangSince = false;
        bool setAnewSince = false;
    };
    ListedSnooze listedSnooze(const platform::LocalNotification& reRing, const platform::ManagedObjectPtr& alarm,
                              const QDateTime& reRingAt) const;
    // Logs, once per alarm, that its stored time cannot be read.
    void reportUnreadableTime(const platform::ManagedObjectPtr& alarm);

    AlarmsManagerDelegate* delegate_ = nullptr;
    QList<platform::ManagedObjectPtr> allAlarms_;
    // Enabled alarms by the minute of the day they ring in, and the snoozed
    // ones (positions in allAlarms_), rebuilt only after a record or the list
    // changed: a second costs the same for one alarm or ten thousand.
    struct RingIndex {
        quint64 stamp = 0;
        qsizetype listSize = -1;
        QHash<int, QList<int>> byMinute;
        QList<int> snoozed;
    } ringIndex_;
    platform::ManagedObjectPtr defaultAlarmSettings_;
    QStringList allAlarmSounds_;
    QList<int> allSnoozeIntervals_, allSoundFadeInIntervals_, allAutoSnoozeIntervals_, allAutoSnoozeTimes_,
        allAutoLockIntervals_;

    platform::SecondTimer timerAlarm_; // shares the face tick's wake-up
    QDateTime lastTickWall_; // the wall time the last check saw, as if UTC
    QTimer timerVibrate_;
    QTimer timerAlarmSoundFadeIn_;
    QTimer timerAutoSnoozeAlarm_;
    int autoSnoozeAlarmID_ = -1;
    float fadeInTarget_ = 0.0f;
    float alarmSoundFadeInMinsIncrement_ = 0.0f;
    std::unique_ptr<platform::AudioPlayer> avAudioPlayer_;
    QMetaObject::Connection musicFailed_, musicHeard_, noPlayableSong_;
    struct Ring {
        int alarmID = -1;
        quint64 silentNotice = 0; // the desktop notifier's key
    } ring_;
    platform::MediaItemCollection localMediaItemCollection_;
    QSet<int> unreadableTimeReported_;
    struct DroppedSnooze {
        platform::ManagedObjectPtr alarm;
        AlarmRingState state; // as it stood snoozed
    };
    QList<DroppedSnooze> droppedSnoozes_;
    QList<platform::ManagedObjectPtr> interruptedRings_;
    QList<AlarmFireDate> undeliveredRings_;
    // False when the alarm was rung, changed or removed since.
    bool restoreDroppedSnooze(const DroppedSnooze& d);
};
