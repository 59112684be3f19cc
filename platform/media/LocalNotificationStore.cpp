#include "platform/media/LocalNotificationStore.h"

#include "platform/foundation/AtomicFile.h"
#include "platform/foundation/Clock.h"
#include "platform/media/AudioPlayer.h"
#include "platform/foundation/Config.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/Resources.h"

#include <QCborArray>
#include <QCborMap>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QTimeZone>
#include <QTimer>

#include <algorithm>

namespace platform {
namespace {

// The name a desktop notification shows: the app's, from its settings.
QString displayName() { return Config::value(QStringLiteral("display_name"), QCoreApplication::applicationName()); }

QCborMap toCbor(const LocalNotification& n)
{
    QCborMap m;
    m.insert(QStringLiteral("fireDate"), n.fireDate.toUTC().toString(Qt::ISODateWithMs));
    m.insert(QStringLiteral("timeZone"), n.timeZoneId);
    m.insert(QStringLiteral("alertBody"), n.alertBody);
    m.insert(QStringLiteral("alertAction"), n.alertAction);
    m.insert(QStringLiteral("soundName"), n.soundName);
    m.insert(QStringLiteral("badge"), n.applicationIconBadgeNumber);
    m.insert(QStringLiteral("repeatInterval"), n.repeatInterval);
    m.insert(QStringLiteral("userInfo"), QCborValue::fromVariant(n.userInfo));
    return m;
}

// As stored: the fire date a moment in UTC, with the zone it was set in.
std::optional<LocalNotification> fromCbor(const QCborValue& v)
{
    if (!v.isMap())
        return std::nullopt;
    const QCborMap m = v.toMap();
    LocalNotification n;
    n.fireDate = QDateTime::fromString(m.value(QStringLiteral("fireDate")).toString(), Qt::ISODateWithMs);
    if (!n.fireDate.isValid())
        return std::nullopt;
    // UTC from here on: a local time would ask the C library for the zone
    // at every comparison.
    n.fireDate = n.fireDate.toUTC();
    n.timeZoneId = m.value(QStringLiteral("timeZone")).toString();
    n.alertBody = m.value(QStringLiteral("alertBody")).toString();
    n.alertAction = m.value(QStringLiteral("alertAction")).toString();
    n.soundName = m.value(QStringLiteral("soundName")).toString();
    n.applicationIconBadgeNumber = int(cborInteger(m.value(QStringLiteral("badge"))));
    n.repeatInterval = int(cborInteger(m.value(QStringLiteral("repeatInterval"))));
    n.userInfo = m.value(QStringLiteral("userInfo")).toMap().toVariantMap();
    return n;
}

// The notification at its first time after now, the same time of day a
// whole number of its intervals on; none when that cannot be told.
std::optional<LocalNotification> nextRepetition(LocalNotification n, const QDateTime& now)
{
    const QDateTime local = n.fireDate.toLocalTime();
    const QDate day = local.date();
    const QTime time = local.time();
    qint64 steps = std::max<qint64>(1, day.daysTo(now.toLocalTime().date()) / n.repeatInterval);
    for (int tries = 0; tries < 4; ++tries, ++steps) {
        const QDateTime next = wallClockMoment(day.addDays(steps * n.repeatInterval), time, now);
        if (!next.isValid())
            return std::nullopt;
        if (next > now) {
            n.fireDate = next.toUTC();
            return n;
        }
    }
    return std::nullopt;
}

bool sameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// How long a delivery is remembered: what an app that takes over from a
// notifier needs of it.
constexpr qint64 kDeliveredKeptSecs = 3600;

// The readable entries of an array of the archive.
QList<LocalNotification> notificationsIn(const QCborValue& array)
{
    QList<LocalNotification> out;
    const QCborArray list = array.toArray();
    out.reserve(list.size());
    for (const QCborValue& v : list) {
        if (auto n = fromCbor(v))
            out << *n;
    }
    return out;
}

} // namespace

bool LocalNotificationStore::FileState::operator==(const FileState& o) const
{
    return exists == o.exists && dev == o.dev && ino == o.ino && size == o.size && sameTime(mtime, o.mtime) &&
        sameTime(ctime, o.ctime);
}

LocalNotificationStore::FileState LocalNotificationStore::fileState(const QString& path)
{
    FileState f;
    struct stat st;
    if (path.isEmpty() || ::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return f;
    f.exists = true;
    f.dev = st.st_dev;
    f.ino = st.st_ino;
    f.size = st.st_size;
    f.mtime = st.st_mtim;
    f.ctime = st.st_ctim;
    return f;
}

LocalNotificationStore::LocalNotificationStore(QObject* parent)
    : QObject(parent)
{
    connect(&timer_, &WallClockTimer::timeout, this, [this] {
        const int delivered = deliverDueNotifications();
        rearm();
        if (delivered > 0)
            emit notificationsDelivered(delivered);
        if (list_.isEmpty())
            emit nothingScheduled();
    });
    refresh();
    rearm();
}

LocalNotificationStore::~LocalNotificationStore() { synchronize(); }

QString LocalNotificationStore::filePath() { return Paths::dataDirectory() + QStringLiteral("/LocalNotifications.cbor"); }

QString LocalNotificationStore::fallbackPath() const
{
    // Looked up once per data directory: every read of the list asks.
    const QString dir = Paths::dataDirectory();
    if (dir != fallbackOf_) {
        fallbackOf_ = dir;
        const QString runtime = Paths::runtimeDirectory();
        fallback_ = runtime.isEmpty() ? QString()
                                      : runtime + QStringLiteral("/LocalNotifications-") + Paths::directoryKey(dir) + QStringLiteral(".cbor");
    }
    return fallback_;
}

bool LocalNotificationStore::take(const KeyedArchive::ReadResult& r)
{
    if (!r.ok() || !r.value.isMap() || !r.value.toMap().value(QStringLiteral("notifications")).isArray())
        return false;
    list_ = notificationsFromArchive(r.value, &badge_);
    // A list of an earlier version has no record of deliveries.
    delivered_ = notificationsIn(r.value.toMap().value(QStringLiteral("delivered")));
    zone_.clear();
    followZone();
    owned_ = true;
    unsaved_ = false;
    rearm();
    return true;
}

void LocalNotificationStore::refresh()
{
    if (dirty_)
        return; // what is held is newer
    const QString path = filePath();
    if (path != path_) { // another data directory: another list
        path_ = path;
        checked_ = owned_ = unsaved_ = false;
        list_.clear();
        delivered_.clear();
        badge_ = 0;
    }
    const FileState now = fileState(filePath());
    const FileState spare = fileState(fallbackPath());
    if (checked_ && now == known_ && spare == knownFallback_)
        return;
    checked_ = true;
    known_ = now;
    knownFallback_ = spare;
    // The list that could not be written in its place is the newer one,
    // unless the file was written after it.
    const auto before = [](const timespec& a, const timespec& b) {
        return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
    };
    if (spare.exists && (!now.exists || !before(spare.mtime, now.mtime)) && take(KeyedArchive::readFile(fallbackPath(), MaxFileSize))) {
        unsaved_ = true; // still to be written in its place
        return;
    }
    const KeyedArchive::ReadResult r = now.exists ? KeyedArchive::readFile(filePath(), MaxFileSize) : KeyedArchive::ReadResult{};
    QString damage;
    if (take(r))
        return;
    if (r.ok())
        damage = QStringLiteral("not a list of notifications");
    else if (r.status == KeyedArchive::Status::Corrupt)
        damage = r.error;
    else if (owned_)
        damage = QStringLiteral("it was removed");
    else
        owned_ = true; // none was ever scheduled
    if (damage.isEmpty())
        return;
    if (!owned_ || (list_.isEmpty() && badge_ == 0)) {
        consoleLog(QStringLiteral("Scheduled notifications could not be read (%1); the file is left as it is").arg(damage));
        return;
    }
    // Another list was not put in its place: the one in memory still holds.
    consoleLog(QStringLiteral("Scheduled notifications in %1 could not be read (%2); written again from the %3 kept in memory")
                   .arg(filePath(), damage)
                   .arg(list_.size()));
    store();
}

bool LocalNotificationStore::followZone()
{
    const QByteArray here = QTimeZone::systemTimeZoneId();
    if (here == zone_)
        return false;
    zone_ = here;
    // With a zone, the fire date is a time on the wall clock: scheduled for
    // 07:30 in one zone, it comes at 07:30 in the zone the machine has now.
    const QString hereId = QString::fromUtf8(here);
    QHash<QString, QTimeZone> zones;
    for (LocalNotification& n : list_) {
        if (n.timeZoneId.isEmpty() || n.timeZoneId == hereId)
            continue;
        auto zone = zones.find(n.timeZoneId);
        if (zone == zones.end())
            zone = zones.insert(n.timeZoneId, QTimeZone(n.timeZoneId.toUtf8()));
        const QDateTime wall = zone->isValid() ? n.fireDate.toTimeZone(*zone) : QDateTime();
        const QDateTime moved = wall.isValid() ? wallClockMoment(wall.date(), wall.time()) : QDateTime();
        if (moved.isValid()) {
            n.fireDate = moved.toUTC();
            n.timeZoneId = hereId;
        }
    }
    return true;
}

QList<LocalNotification> LocalNotificationStore::notificationsFromArchive(const QCborValue& root, int* badge)
{
    const QCborMap map = root.toMap();
    if (badge)
        *badge = int(cborInteger(map.value(QStringLiteral("badge"))));
    return notificationsIn(map.value(QStringLiteral("notifications")));
}

namespace {
QCborArray cborArray(const QList<LocalNotification>& list)
{
    QCborArray arr;
    for (const LocalNotification& n : list)
        arr.append(toCbor(n));
    return arr;
}

QCborMap archiveRoot(const QList<LocalNotification>& list, int badge, const QList<LocalNotification>& delivered)
{
    QCborMap root;
    root.insert(QStringLiteral("badge"), badge);
    root.insert(QStringLiteral("notifications"), cborArray(list));
    if (!delivered.isEmpty())
        root.insert(QStringLiteral("delivered"), cborArray(delivered));
    return root;
}
} // namespace

QByteArray LocalNotificationStore::encode(const QList<LocalNotification>& list, int badge, const QList<LocalNotification>& delivered)
{
    return KeyedArchive::encode(archiveRoot(list, badge, delivered));
}

bool LocalNotificationStore::takeOver(const QByteArray& archive)
{
    synchronize();
    refresh();
    if (!take(KeyedArchive::decode(archive)))
        return false;
    dirty_ = false;
    scheduledSinceWrite_ = 0;
    store();
    return true;
}

bool LocalNotificationStore::store()
{
    const QCborMap root = archiveRoot(list_, badge_, delivered_);
    Paths::ensureDirectory(Paths::dataDirectory());
    QString error;
    const bool written = KeyedArchive::writeFile(filePath(), root, &error);
    // A file that could not be replaced is not read back over the list.
    known_ = fileState(filePath());
    checked_ = true;
    owned_ = true;
    unsaved_ = !written;
    const QString fallback = fallbackPath();
    if (written) {
        if (fileState(fallback).exists) // in its place again: the spare is done with
            QFile::remove(fallback);
    } else {
        // Kept where a notifier started meanwhile finds it; the runtime
        // directory is of this user alone, and so is the file.
        const bool handed = !fallback.isEmpty() &&
            writeFileAtomically(fallback, KeyedArchive::encode(root), nullptr, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        consoleLog(QStringLiteral("Scheduled notifications could not be written (%1); the %2 are kept in memory%3")
                       .arg(error)
                       .arg(list_.size())
                       .arg(handed ? QStringLiteral(" and in ") + fallback : QString()));
        // Nothing left needs no room: no older list stays to say that what
        // was delivered was not.
        if (!handed && list_.isEmpty() && QFile::remove(filePath())) {
            QFile::remove(fallback);
            known_ = fileState(filePath());
            unsaved_ = false;
        }
    }
    knownFallback_ = fileState(fallback);
    return written;
}

void LocalNotificationStore::scheduleLocalNotification(const LocalNotification& n)
{
    refresh();
    list_.append(n);
    list_.last().fireDate = n.fireDate.toUTC();
    ++scheduledSinceWrite_;
    if (dirty_)
        return;
    dirty_ = true;
    QMetaObject::invokeMethod(this, &LocalNotificationStore::synchronize, Qt::QueuedConnection);
}

void LocalNotificationStore::synchronize()
{
    if (!dirty_) {
        if (unsaved_) // kept in memory since a write failed
            store();
        return;
    }
    dirty_ = false;
    store();
    rearm();
    if (scheduledSinceWrite_ > 0 && !list_.isEmpty()) {
        // One line for the lot: a line per date is thousands with many alarms.
        const auto first = std::min_element(list_.cbegin(), list_.cend(),
                                            [](const LocalNotification& a, const LocalNotification& b) { return a.fireDate < b.fireDate; });
        consoleLog(QStringLiteral("Scheduled %1 local notifications, %2 in all; the next at %3")
                       .arg(scheduledSinceWrite_)
                       .arg(list_.size())
                       .arg(describeVariant(first->fireDate.toLocalTime())));
    }
    scheduledSinceWrite_ = 0;
}

void LocalNotificationStore::cancelAllLocalNotifications()
{
    refresh(); // keeps the badge
    dirty_ = false;
    scheduledSinceWrite_ = 0;
    list_.clear();
    delivered_.clear();
    owned_ = true;
    if (fileState(filePath()).exists || fileState(fallbackPath()).exists)
        store();
    rearm();
}

QList<LocalNotification> LocalNotificationStore::deliveredLocalNotifications() const
{
    const_cast<LocalNotificationStore*>(this)->refresh();
    return delivered_;
}

QList<LocalNotification> LocalNotificationStore::scheduledLocalNotifications() const
{
    // Reading may find the file changed or damaged, which the store answers.
    const_cast<LocalNotificationStore*>(this)->refresh();
    return list_;
}

void LocalNotificationStore::setApplicationIconBadgeNumber(int n)
{
    synchronize();
    refresh();
    badge_ = n;
    store();
}

int LocalNotificationStore::applicationIconBadgeNumber() const
{
    const_cast<LocalNotificationStore*>(this)->refresh();
    return badge_;
}

int LocalNotificationStore::deliverDueNotifications()
{
    synchronize();
    refresh();
    if (followZone())
        rearm();
    if (unsaved_)
        store();
    const QDateTime now = Clock::shared().now().toUTC();
    if (std::none_of(list_.cbegin(), list_.cend(), [&now](const LocalNotification& n) { return n.fireDate <= now; }))
        return 0;
    QList<LocalNotification> due, later;
    for (const LocalNotification& n : std::as_const(list_))
        (n.fireDate <= now ? due : later).append(n);
    // Remembered for an app that takes over: it rang.
    delivered_.removeIf([&now](const LocalNotification& n) { return n.fireDate.secsTo(now) > kDeliveredKeptSecs; });
    delivered_ << due;
    // A repeating one stays, at its next time still ahead: those missed
    // meanwhile (the machine asleep) are this one delivery.
    for (const LocalNotification& n : due)
        if (n.repeatInterval > 0)
            if (const auto next = nextRepetition(n, now))
                later.append(*next);
    list_ = later;
    rearm();
    Application& app = Application::shared();
    DesktopNotifier& notifier = notifier_ ? *notifier_ : DesktopNotifier::shared();
    QStringList sounds;
    QList<LocalNotification> shown;
    struct ToShow {
        LocalNotification n;
        QString sound;
        bool rings = false; // by the sound played here
    };
    QList<ToShow> toShow;
    for (LocalNotification n : std::as_const(due)) {
        n.fireDate = n.fireDate.toLocalTime(); // as the app scheduled it
        // One showing of the same text at one delivery: the days a weekly
        // one missed while the machine slept, alarms alike in name.
        const auto same = [&n](const LocalNotification& o) {
            return o.alertBody == n.alertBody && o.alertAction == n.alertAction && o.soundName == n.soundName;
        };
        if (std::any_of(shown.begin(), shown.end(), same))
            continue;
        shown << n;
        if (app.state() == Application::State::Active) {
            app.receiveLocalNotification(n);
            continue;
        }
        const QString sound = Resources::pathForResource(QFileInfo(n.soundName).completeBaseName(), QFileInfo(n.soundName).suffix());
        const bool toApp = deliversToBackgroundApp_ && app.state() == Application::State::Background;
        if (toApp)
            app.receiveLocalNotification(n);
        else if (!sounds.contains(sound))
            sounds << sound;
        toShow.append({n, sound, !toApp});
    }
    // The sound is what wakes: played here, shown or not, and before the
    // desktop is asked anything; once for all that fall due together, as
    // many as they may be (each player holds threads and files of its own).
    QHash<QString, AudioPlayer*> players;
    for (const QString& sound : sounds)
        players.insert(sound, playSound(sound));
    const bool desktopUp = !toShow.isEmpty() && notifier.isAvailable();
    forgetGone(notifier);
    for (const ToShow& s : toShow) {
        const quint64 key = desktopUp ? notifier.showUpdatable(displayName(), s.n.alertBody, s.n.alertAction, s.sound) : 0;
        if (!key) {
            consoleLog(QStringLiteral("A due notification could not be shown: no desktop notification service"));
            continue;
        }
        shown_.append({s.n, key});
        // Heard by nobody, it says so where it is seen.
        if (AudioPlayer* player = s.rings ? players.value(s.sound) : nullptr)
            connect(player, &AudioPlayer::playbackFailed, this, [&notifier, key, name = s.n.alertBody](const QString& reason) {
                notifier.update(key, DesktopNotifier::silentRingText(name, reason));
            });
    }
    // Written once they are out: a long list takes a while to write.
    store();
    return int(due.size());
}

void LocalNotificationStore::removeDeliveredNotifications(const std::function<bool(const LocalNotification&)>& which)
{
    DesktopNotifier& notifier = notifier_ ? *notifier_ : DesktopNotifier::shared();
    forgetGone(notifier);
    shown_.removeIf([&](const Shown& s) {
        if (!which(s.n))
            return false;
        notifier.close(s.key);
        return true;
    });
}

void LocalNotificationStore::forgetGone(const DesktopNotifier& notifier)
{
    shown_.removeIf([&](const Shown& s) { return !notifier.isOpen(s.key); });
}

AudioPlayer* LocalNotificationStore::playSound(const QString& file)
{
    if (file.isEmpty())
        return nullptr;
    auto* player = new AudioPlayer(file, nullptr, this);
    players_.append(player);
    auto done = [this, player] {
        if (!players_.removeAll(player))
            return;
        player->stop();
        player->deleteLater();
        if (players_.isEmpty())
            emit soundsFinished();
    };
    // Once it has played, when it cannot be heard, or after half a minute
    // (as long as a phone lets a notification's sound last), it goes.
    connect(player, &AudioPlayer::playbackFailed, this, done);
    player->play();
    auto* check = new QTimer(player);
    check->setInterval(500);
    connect(check, &QTimer::timeout, this, [player, done, started = QDateTime::currentDateTimeUtc()] {
        if (!player->isPlaying() || started.secsTo(QDateTime::currentDateTimeUtc()) >= 30)
            done();
    });
    check->start();
    return player;
}

void LocalNotificationStore::rearm()
{
    if (list_.isEmpty()) {
        timer_.stop();
        return;
    }
    const auto next = std::min_element(list_.cbegin(), list_.cend(),
                                       [](const LocalNotification& a, const LocalNotification& b) { return a.fireDate < b.fireDate; });
    timer_.start(next->fireDate);
}

} // namespace platform
