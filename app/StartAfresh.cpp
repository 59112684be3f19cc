/*
 * Sets aside an empty or missing SQLite store together with the local notifications still
 * scheduled from it, so that the next launch is a first one, and writes the advice that explains
 * how. asideName picks free names beside each file; storeAside and listAside recompute them on
 * every call, so the advice and a later startAfresh give the same names while the directory is
 * unchanged. startAfresh renames an empty store with its SQLite companions, writes a copy of the
 * list, cancels the scheduled notifications and checks that the list reads back empty, renaming
 * the store back at any failed step.
 */
#include "app/StartAfresh.h"

#include "engine/AlarmClockAppAppDelegate.h"

#include "platform/foundation/AtomicFile.h"
#include "platform/foundation/Paths.h"
#include "platform/media/LocalNotificationStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>

namespace {

// What SQLite may keep beside a store file, moved with it.
const QStringList kStoreFiles{QString(), QStringLiteral("-wal"), QStringLiteral("-shm"), QStringLiteral("-journal")};

bool present(const QString& path)
{
    // lstat counts a dangling symbolic link as present, so its name is not reused either.
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// The first free name beside path of the form "<name>.<tag>[-N].<suffix>".
QString asideName(const QString& path, const QString& tag)
{
    // With path /d/AlarmClock.sqlite and tag damaged it tries /d/AlarmClock.damaged.sqlite, then
    // /d/AlarmClock.damaged-2.sqlite and on; a name is free only when neither it nor its -wal,
    // -shm or -journal companion exists.
    const QFileInfo f(path);
    const QString stem = f.dir().filePath(f.completeBaseName() + u'.' + tag);
    const QString suffix = f.suffix().isEmpty() ? QString() : u'.' + f.suffix();
    for (int n = 1;; ++n) {
        const QString name = stem + (n == 1 ? QString() : QStringLiteral("-%1").arg(n)) + suffix;
        if (std::none_of(kStoreFiles.cbegin(), kStoreFiles.cend(), [&](const QString& s) { return present(name + s); }))
            return name;
    }
}

QString storeAside() { return asideName(AlarmClockAppAppDelegate::storePath(), QStringLiteral("damaged")); }
QString listAside() { return asideName(platform::LocalNotificationStore::filePath(), QStringLiteral("set-aside")); }

// A word the shell reads back as it stands.
QString shellWord(const QString& word)
{
    // Words of only these characters pass unquoted; anything else, the empty word included (which
    // gives ''), is wrapped in single quotes with each ' written as '\''.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_@%+=:,./-]+$"));
    if (plain.match(word).hasMatch())
        return word;
    QString quoted = word;
    quoted.replace(u'\'', QStringLiteral("'\\''"));
    return u'\'' + quoted + u'\'';
}

// Renames a store file with the files SQLite keeps beside it: all or none.
bool renameStore(const QString& from, const QString& to, QString* why)
{
    // Moves the files that exist in kStoreFiles order; why takes strerror before the rollback
    // renames can change errno, and the rollback moves back each file already moved, ignoring its
    // own failures.
    QStringList moved;
    for (const QString& s : kStoreFiles) {
        if (!present(from + s))
            continue;
        if (::rename(QFile::encodeName(from + s).constData(), QFile::encodeName(to + s).constData()) != 0) {
            *why = QString::fromLocal8Bit(std::strerror(errno));
            for (const QString& back : moved)
                ::rename(QFile::encodeName(to + back).constData(), QFile::encodeName(from + back).constData());
            return false;
        }
        moved << s;
    }
    return true;
}

QString repetition(int days)
{
    if (days <= 0)
        return QString();
    if (days == 1)
        return QStringLiteral(", every day");
    if (days == 7)
        return QStringLiteral(", every week");
    // For example 14 gives ", every 14 days", and 0 or less gives an empty string.
    return QStringLiteral(", every %1 days").arg(days);
}

void say(const QString& text) { std::fprintf(stderr, "alarmclock: %s\n", qPrintable(text)); }

} // namespace

QString startAfreshAdvice(const QString& program, bool storeMissing, bool ringing)
{
    const QString store = AlarmClockAppAppDelegate::storePath();
    QString text = QStringLiteral("alarmclock: the store %1 is %2, but alarms are still scheduled from it: the app does not "
                                  "start on it, as that would cancel them.\n")
                       .arg(store, storeMissing ? QStringLiteral("missing") : QStringLiteral("empty"));
    if (ringing)
        text += QStringLiteral("alarmclock: meanwhile they ring at their times from that list, as while the app is closed.\n");
    // Program and data directory are shell-quoted so the printed command can be pasted as it
    // stands.
    text += QStringLiteral("alarmclock: to start afresh, run\n    %1 --data-dir %2 --start-afresh\n")
                .arg(shellWord(program), shellWord(platform::Paths::dataDirectory()));
    // A missing store has nothing to rename, so only the list's aside name is given then.
    text += storeMissing ? QStringLiteral("alarmclock: it keeps the scheduled alarms aside in %1, names them, and starts as on a "
                                          "first launch.\n")
                               .arg(listAside())
                         : QStringLiteral("alarmclock: it keeps the empty store aside as %1 and the scheduled alarms in %2, names "
                                          "them, and starts as on a first launch.\n")
                               .arg(storeAside(), listAside());
    return text;
}

void startAfresh()
{
    const QString store = AlarmClockAppAppDelegate::storePath();
    const QFileInfo file(store);
    const bool missing = !file.exists();
    // A directory is neither missing nor empty here, since empty requires a regular file of size
    // 0.
    const bool empty = file.isFile() && file.size() == 0;
    QList<platform::LocalNotification> scheduled;
    int badge = 0;
    {
        // Read in its own scope so this store object is gone before the list is copied and
        // cancelled below.
        const platform::LocalNotificationStore list;
        scheduled = list.scheduledLocalNotifications();
        badge = list.applicationIconBadgeNumber();
    }
    // Only a missing or zero-size store with at least one scheduled alarm is set aside; every
    // other case changes nothing.
    if ((!missing && !empty) || scheduled.isEmpty()) {
        say(QStringLiteral("--start-afresh: nothing to set aside (only a store that is empty or missing while alarms are "
                           "still scheduled from it is); the app starts as usual"));
        return;
    }
    const QString oldStore = empty ? storeAside() : QString();
    QString why;
    if (empty && !renameStore(store, oldStore, &why)) {
        say(QStringLiteral("cannot start afresh: the store %1 cannot be renamed to %2 (%3); nothing was changed").arg(store, oldStore, why));
        return;
    }
    const auto undo = [&] {
        if (empty)
            renameStore(oldStore, store, &why);
    };
    const QString oldList = listAside();
    // The copy holds the alarms and the badge number, readable and writable by the owner only.
    if (!platform::writeFileAtomically(oldList, platform::LocalNotificationStore::encode(scheduled, badge), &why,
                                       QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        undo();
        say(QStringLiteral("cannot start afresh: the scheduled alarms cannot be kept in %1 (%2); nothing was changed").arg(oldList, why));
        return;
    }
    // Each store done with its writes before the list is read back.
    platform::LocalNotificationStore().cancelAllLocalNotifications();
    // A fresh store object reads the list back to confirm the cancel took effect; on failure the
    // store is renamed back and the copy stays at oldList.
    if (!platform::LocalNotificationStore().scheduledLocalNotifications().isEmpty()) {
        undo();
        say(QStringLiteral("cannot start afresh: the list %1 cannot be emptied; the alarms stay scheduled (a copy is in %2)")
                .arg(platform::LocalNotificationStore::filePath(), oldList));
        return;
    }
    if (empty)
        say(QStringLiteral("starting afresh: the empty store is kept as %1").arg(oldStore));
    say(QStringLiteral("starting afresh: the alarms scheduled from the old store are kept in %1 and are no longer set:").arg(oldList));
    // Each alarm prints as its body, its fire time in local time as yyyy-MM-dd HH:mm, and its
    // repetition.
    for (const platform::LocalNotification& n : scheduled)
        std::fprintf(stderr, "    \"%s\" at %s%s\n", qPrintable(n.alertBody),
                     qPrintable(n.fireDate.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"))),
                     qPrintable(repetition(n.repeatInterval)));
}
