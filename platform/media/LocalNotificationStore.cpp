#include "platform/media/LocalNotificationStore.h"

#include "platform/foundation/Clock.h"
#include "platform/media/AudioPlayer.h"
#include "platform/foundation/Config.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/Resources.h"

#include <QCborArray>
#include <QCborMap>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>

#include <algorithm>

namespace platform {
namespace {

// Never sleep longer than this, so a changed system clock is noticed.
constexpr qint64 kMaxWaitMs = 60 * 1000;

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

std::optional<LocalNotification> fromCbor(const QCborValue& v)
{
    if (!v.isMap())
        return std::nullopt;
    const QCborMap m = v.toMap();
    LocalNotification n;
    n.fireDate = QDateTime::fromString(m.value(QStringLiteral("fireDate")).toString(), Qt::ISODateWithMs);
    if (!n.fireDate.isValid())
        return std::nullopt;
    n.fireDate = n.fireDate.toLocalTime();
    n.timeZoneId = m.value(QStringLiteral("timeZone")).toString();
    // With a zone, the fire date is a time on the wall clock: scheduled for
    // 07:30 in one zone, it comes at 07:30 in the zone the machine has now.
    const QByteArray here = QTimeZone::systemTimeZoneId();
    if (!n.timeZoneId.isEmpty() && n.timeZoneId.toUtf8() != here) {
        const QTimeZone zone(n.timeZoneId.toUtf8());
        const QDateTime wall = zone.isValid() ? n.fireDate.toTimeZone(zone) : QDateTime();
        const QDateTime moved = wall.isValid() ? wallClockMoment(wall.date(), wall.time()) : QDateTime();
        if (moved.isValid()) {
            n.fireDate = moved;
            n.timeZoneId = QString::fromUtf8(here);
        }
    }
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
            n.fireDate = next;
            return n;
        }
    }
    return std::nullopt;
}

} // namespace

LocalNotificationStore::LocalNotificationStore(QObject* parent)
    : QObject(parent)
{
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] {
        const int delivered = deliverDueNotifications();
        const QList<LocalNotification> left = held_ ? *held_ : load();
        rearm(left);
        if (delivered > 0)
            emit notificationsDelivered(delivered);
        if (left.isEmpty())
            emit nothingScheduled();
    });
    rearm(load());
}

LocalNotificationStore::~LocalNotificationStore() { synchronize(); }

QString LocalNotificationStore::filePath() const { return Paths::dataDirectory() + QStringLiteral("/LocalNotifications.cbor"); }

QList<LocalNotification> LocalNotificationStore::load() const
{
    QList<LocalNotification> out;
    const KeyedArchive::ReadResult r = KeyedArchive::readFile(filePath());
    if (r.status == KeyedArchive::Status::Missing)
        return out;
    if (!r.ok() || !r.value.isMap()) {
        consoleLog(QStringLiteral("Scheduled notifications could not be read (%1); the file is left as it is").arg(r.error));
        return out;
    }
    return notificationsFromArchive(r.value, &badge_);
}

QList<LocalNotification> LocalNotificationStore::notificationsFromArchive(const QCborValue& root, int* badge)
{
    QList<LocalNotification> out;
    const QCborMap map = root.toMap();
    if (badge)
        *badge = int(cborInteger(map.value(QStringLiteral("badge"))));
    for (const QCborValue& v : map.value(QStringLiteral("notifications")).toArray()) {
        if (auto n = fromCbor(v))
            out << *n;
    }
    return out;
}

void LocalNotificationStore::store(const QList<LocalNotification>& list)
{
    QCborArray arr;
    for (const LocalNotification& n : list)
        arr.append(toCbor(n));
    QCborMap root;
    root.insert(QStringLiteral("badge"), badge_);
    root.insert(QStringLiteral("notifications"), arr);
    Paths::ensureDirectory(Paths::dataDirectory());
    QString error;
    if (KeyedArchive::writeFile(filePath(), root, &error))
        return;
    // A full disk or a read-only file system: the list in memory is the
    // one that counts, and goes to the file at the next write.
    consoleLog(QStringLiteral("Scheduled notifications could not be written (%1); %2 kept in memory until they can be")
                   .arg(error)
                   .arg(list.size()));
    held_ = list;
}

void LocalNotificationStore::scheduleLocalNotification(const LocalNotification& n)
{
    if (!held_)
        held_ = load();
    held_->append(n);
    if (writeQueued_)
        return;
    writeQueued_ = true;
    QMetaObject::invokeMethod(this, &LocalNotificationStore::synchronize, Qt::QueuedConnection);
}

void LocalNotificationStore::synchronize()
{
    writeQueued_ = false;
    if (!held_)
        return;
    const QList<LocalNotification> list = std::move(*held_);
    held_.reset();
    store(list);
    rearm(list);
}

void LocalNotificationStore::cancelAllLocalNotifications()
{
    held_.reset();
    if (!QFileInfo::exists(filePath()))
        return;
    load(); // keeps the badge
    store({});
    rearm({});
}

QList<LocalNotification> LocalNotificationStore::scheduledLocalNotifications() const { return held_ ? *held_ : load(); }

void LocalNotificationStore::setApplicationIconBadgeNumber(int n)
{
    synchronize();
    const QList<LocalNotification> list = held_ ? *held_ : load();
    badge_ = n;
    store(list);
}

int LocalNotificationStore::applicationIconBadgeNumber() const
{
    if (!held_) // else the badge was read with the held list
        load();
    return badge_;
}

int LocalNotificationStore::deliverDueNotifications()
{
    synchronize();
    const QList<LocalNotification> list = held_ ? *held_ : load();
    const QDateTime now = Clock::shared().now();
    QList<LocalNotification> due, later;
    for (const LocalNotification& n : list)
        (n.fireDate <= now ? due : later).append(n);
    if (due.isEmpty())
        return 0;
    // A repeating one stays, at its next time still ahead: those missed
    // meanwhile (the machine asleep) are this one delivery.
    for (const LocalNotification& n : due)
        if (n.repeatInterval > 0)
            if (const auto next = nextRepetition(n, now))
                later.append(*next);
    store(later);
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
    for (const LocalNotification& n : due) {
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
    for (const ToShow& s : toShow) {
        const quint64 key = desktopUp ? notifier.showUpdatable(displayName(), s.n.alertBody, s.n.alertAction, s.sound) : 0;
        if (!key) {
            consoleLog(QStringLiteral("A due notification could not be shown: no desktop notification service"));
            continue;
        }
        // Heard by nobody, it says so where it is seen.
        if (AudioPlayer* player = s.rings ? players.value(s.sound) : nullptr)
            connect(player, &AudioPlayer::playbackFailed, this, [&notifier, key, name = s.n.alertBody](const QString& reason) {
                notifier.update(key, DesktopNotifier::silentRingText(name, reason));
            });
    }
    return int(due.size());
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

void LocalNotificationStore::rearm(const QList<LocalNotification>& list)
{
    if (list.isEmpty()) {
        timer_.stop();
        return;
    }
    const QDateTime now = Clock::shared().now();
    qint64 wait = kMaxWaitMs;
    for (const LocalNotification& n : list)
        wait = std::min(wait, std::max<qint64>(now.msecsTo(n.fireDate), 0));
    timer_.start(int(wait));
}

} // namespace platform
